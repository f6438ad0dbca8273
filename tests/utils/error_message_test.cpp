/*
 * Checks that error messages are looked up by Win32 code, with 0 reported as success and a code
 * without system text giving an empty message, and that errno values map to Win32 codes where a
 * counterpart exists.
 */
#include "utils/ErrorMessage.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ErrorMessage, TextsOfCodes) {
    struct Case {
        std::uint32_t code;
        std::wstring text;
        bool success;
    };
    const Case cases[] = {
        {0, L"Success", true},
        {2, L"The system cannot find the file specified.", false},
        {5, L"Access is denied.", false},
        {234, L"More data is available.", false},
        {1630, L"Data of this type is not supported.", false},
        {987654, L"", false},
    };
    for (const auto& c : cases) {
        const utils::ErrorMessage message(c.code);
        EXPECT_EQ(c.code, message.code());
        // Compared as wide strings, so the text must match exactly, trailing period included.
        EXPECT_EQ(c.text, message.message());
        EXPECT_EQ(c.success, message.isSuccess());
    }
}

TEST(ErrorMessage, ErrnoValuesMapToWin32Codes) {
    EXPECT_EQ(2u, utils::win32FromErrno(ENOENT));
    EXPECT_EQ(5u, utils::win32FromErrno(EACCES));
    EXPECT_EQ(0u, utils::win32FromErrno(0));
    // Without a Win32 counterpart: the system's own text.
    const utils::ErrorMessage other(utils::win32FromErrno(EPIPE));
    EXPECT_FALSE(other.isSuccess());
    EXPECT_EQ(L"Broken pipe", other.message());
}

}  // namespace
