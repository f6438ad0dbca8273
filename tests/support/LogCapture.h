#pragma once

#include "platform/log/Log.h"

#include <mutex>
#include <string_view>
#include <vector>

namespace testing_support {

// Records every log record written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<platform::log::Entry> entries() const;
    // True when a record of this severity contains the text.
    bool contains(platform::log::Severity severity, std::string_view text) const;
    // True when some record (any severity) contains the text.
    bool contains(std::string_view text) const;
    std::size_t count() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<platform::log::Entry> entries_;
    int id_;
};

}  // namespace testing_support
