/*
 * Maps error codes to message text. Zero is success, a code carrying kErrnoBit gets strerror's
 * text for the errno beneath, and any other code is looked up in a fixed table of system texts.
 * win32FromErrno turns an errno into a table code where one matches and otherwise tags the raw
 * errno with kErrnoBit, so every errno still reads back as text through ErrorMessage.
 */
#include "utils/ErrorMessage.h"

#include "utils/Text.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace utils {
namespace {

// Codes with this bit are ours (the system never uses it): they carry an errno value.
constexpr std::uint32_t kErrnoBit = 0x20000000;

const std::unordered_map<std::uint32_t, const wchar_t*>& systemTexts() {
    // The table is built once, on first use, as a function-local static. Codes absent from it give
    // an empty message.
    static const std::unordered_map<std::uint32_t, const wchar_t*> texts = {
        {1, L"Incorrect function."},
        {2, L"The system cannot find the file specified."},
        {3, L"The system cannot find the path specified."},
        {4, L"The system cannot open the file."},
        {5, L"Access is denied."},
        {6, L"The handle is invalid."},
        {8, L"Not enough memory resources are available to process this command."},
        {13, L"The data is invalid."},
        {17, L"The system cannot move the file to a different disk drive."},
        {19, L"The media is write protected."},
        {32, L"The process cannot access the file because it is being used by another process."},
        {80, L"The file exists."},
        {87, L"The parameter is incorrect."},
        {112, L"There is not enough space on the disk."},
        {122, L"The data area passed to a system call is too small."},
        {123, L"The filename, directory name, or volume label syntax is incorrect."},
        {126, L"The specified module could not be found."},
        {145, L"The directory is not empty."},
        {170, L"The requested resource is in use."},
        {183, L"Cannot create a file when that file already exists."},
        {206, L"The filename or extension is too long."},
        {234, L"More data is available."},
        {259, L"No more data is available."},
        {1009, L"The configuration registry database is corrupt."},
        {1010, L"The configuration registry key is invalid."},
        {1011, L"The configuration registry key could not be opened."},
        {1012, L"The configuration registry key could not be read."},
        {1013, L"The configuration registry key could not be written."},
        {1016, L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, "
               L"or write out, or flush, one of the files that contain the system's image of the registry."},
        {1117, L"The request could not be performed because of an I/O device error."},
        {1630, L"Data of this type is not supported."},
        {1921, L"The name of the file cannot be resolved by the system."},
    };
    return texts;
}

std::wstring textOf(std::uint32_t code) {
    if (code == 0) return L"Success";
    // Masking the bit off recovers the errno. For example, ENOENT becomes 2 and reads from the
    // table, while an unmapped errno n becomes kErrnoBit|n and reads back through strerror(n).
    if ((code & kErrnoBit) != 0) return toWide(std::strerror(static_cast<int>(code & ~kErrnoBit)));
    const auto& texts = systemTexts();
    const auto it = texts.find(code);
    return it == texts.end() ? std::wstring() : std::wstring(it->second);
}

}  // namespace

// The text is computed once at construction, and message() returns copies of it.
ErrorMessage::ErrorMessage(std::uint32_t code) : code_(code), message_(textOf(code)) {}

std::uint32_t win32FromErrno(int error) {
    switch (error) {
    // Zero stays zero so that success is never tagged as an errno.
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    // Several errno values share one code: both open-file limits give 4, and EACCES and EPERM both
    // give 5.
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    case EROFS: return 19;
    case EINVAL: return 87;
    case ENOSPC: return 112;
    case ENOTEMPTY: return 145;
    case EBUSY: return 170;
    case EEXIST: return 183;
    case ENAMETOOLONG: return 206;
    case EIO: return 1117;
    case ELOOP: return 1921;
    // An unmapped errno keeps its value below the tag bit, which assumes errno values are smaller
    // than kErrnoBit.
    default: return kErrnoBit | static_cast<std::uint32_t>(error);
    }
}

}  // namespace utils
