#include "common/UserStartupHandler.h"

#include "platform/log/Log.h"
#include "utils/Paths.h"
#include "utils/Text.h"

namespace common {
namespace {

namespace reg = platform::registry;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::vector<std::string> toUtf8(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(utils::toUtf8(text));
    return out;
}

}  // namespace

UserStartupHandler::UserStartupHandler(const std::wstring& valueName, const std::wstring& programPath,
                                       const std::vector<std::wstring>& arguments)
    : key_(reg::HKEY_CURRENT_USER, kRunKey, valueName, reg::KEY_READ | reg::KEY_CREATE_SUB_KEY | reg::KEY_SET_VALUE),
      autostart_(utils::toUtf8(valueName), utils::fromWide(programPath), toUtf8(arguments)) {
    if (programPath.empty()) {
        LOG_ERROR << "Cannot handle startup for empty launch command";
        return;
    }
    command_ = L"\"" + programPath + L"\"";
    for (const auto& argument : arguments) command_ += L" " + argument;
    if (!key_.isOpen()) {
        LOG_ERROR << "Reg key is not valid. Startup modification will not be available";
        return;
    }
    if (key_.exist()) checkRegisteredPath();
}

bool UserStartupHandler::isEnabled() { return key_.exist(); }

bool UserStartupHandler::setEnabled(bool enabled) {
    if (!enabled) {
        if (key_.isOpen()) {
            key_.deleteValue();
            autostart_.remove();
        }
        return true;
    }
    if (command_.empty()) {
        LOG_ERROR << "Failed to get module path";
        return false;
    }
    if (key_.isOpen() && key_.setValue({}, command_)) autostart_.write();
    return true;
}

bool UserStartupHandler::toggle() { return setEnabled(!isEnabled()); }

void UserStartupHandler::checkRegisteredPath() {
    if (!key_.isOpen() || command_.empty()) return;
    if (key_.getStringValue() != command_) {
        LOG_WARNING << "Module path and registry paths are different. Update registry path";
        // An entry the user removed in the session's own settings is not brought back.
        if (key_.setValue({}, command_) && autostart_.exists()) autostart_.write();
    }
}

}  // namespace common
