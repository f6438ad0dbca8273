/*
 * Checks common::TrayIcon against a RecordingTrayHost, which keeps each notify call as an action
 * with its data and answers with a settable result. The icon adds itself when built and removes
 * itself when destroyed. Tip changes, balloons and updates go out as modify calls. Wide-string
 * text is cut to a character limit and sent as UTF-8.
 */
#include "common/TrayIcon.h"

#include "platform/tray/RecordingTrayHost.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform::tray;

namespace {

class TrayIconTest : public ::testing::Test {
protected:
    // The pointer is shared so the test can still read the recorded calls after the icon is gone.
    std::shared_ptr<RecordingTrayHost> host = std::make_shared<RecordingTrayHost>();
    static constexpr platform::ui::WindowId kWindow = 17;
    static constexpr unsigned kCallback = 2025;
};

TEST_F(TrayIconTest, AddsOnConstructionAndRemovesOnDestruction) {
    {
        common::TrayIcon icon(host, kWindow, "orbelin", kCallback, L"Orbelin");
        // The first icon gets id 0, and the add call carries that same id.
        EXPECT_EQ(icon.id(), 0u);
        ASSERT_EQ(host->calls.size(), 1u);
        const auto& [action, data] = host->calls[0];
        EXPECT_EQ(action, NotifyAction::add);
        EXPECT_EQ(data.window, kWindow);
        EXPECT_EQ(data.id, 0u);
        EXPECT_EQ(data.flags, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
        EXPECT_EQ(data.callbackMessage, kCallback);
        EXPECT_EQ(data.icon, "orbelin");
        EXPECT_EQ(data.tip, "Orbelin");
    }
    // Leaving the block destroyed the icon, which appended a remove call for the same window.
    ASSERT_EQ(host->calls.size(), 2u);
    EXPECT_EQ(host->calls[1].action, NotifyAction::remove);
    EXPECT_EQ(host->calls[1].data.window, kWindow);
}

TEST_F(TrayIconTest, TooltipIsCutTo63CharactersAndAnEmptyOneKeepsTheOld) {
    host->answer = false;  // a refusing host changes nothing here
    common::TrayIcon icon(host, kWindow, "orbelin", kCallback, L"");
    EXPECT_EQ(host->calls[0].data.tip, "");
    // The cut counts characters, not bytes: 70 wide characters become 63 both in tip() and in the
    // data sent.
    icon.setTip(std::wstring(70, L'é'));
    EXPECT_EQ(icon.tip(), std::wstring(63, L'é'));
    EXPECT_EQ(host->calls.back().action, NotifyAction::modify);
    EXPECT_EQ(host->calls.back().data.tip.size(), 63u * 2);  // two UTF-8 bytes each
    // An empty tip still sends a modify call, the third call in all, but the stored 63-character
    // tip stays.
    icon.setTip(L"");
    EXPECT_EQ(host->calls.size(), 3u);
    EXPECT_EQ(host->calls.back().action, NotifyAction::modify);
    EXPECT_EQ(icon.tip(), std::wstring(63, L'é'));
}

TEST_F(TrayIconTest, BalloonIsSentApartAndNotRepeatedByUpdates) {
    common::TrayIcon icon(host, kWindow, "orbelin", kCallback, L"Tip");
    // The 300 characters are cut to 255 in the info text. The call carries NIF_INFO alone, so it
    // does not resend the tip or icon.
    icon.showBalloon("orbelin-large", std::wstring(300, L'x'));
    const auto& balloon = host->calls.back();
    EXPECT_EQ(balloon.action, NotifyAction::modify);
    EXPECT_EQ(balloon.data.flags, NIF_INFO);
    EXPECT_EQ(balloon.data.infoFlags, NIIF_USER | NIIF_RESPECT_QUIET_TIME);
    EXPECT_EQ(balloon.data.balloonIcon, "orbelin-large");
    EXPECT_EQ(balloon.data.info, std::string(255, 'x'));
    EXPECT_EQ(balloon.data.window, kWindow);

    // update() sends no balloon flag and an empty info text, so the balloon is not shown again,
    // while the tip "Tip" is still sent.
    icon.update();
    const auto& update = host->calls.back();
    EXPECT_EQ(update.data.flags & NIF_INFO, 0u);
    EXPECT_EQ(update.data.info, "");
    EXPECT_EQ(update.data.tip, "Tip");
}

}  // namespace
