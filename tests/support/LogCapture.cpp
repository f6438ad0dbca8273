/*
 * Collects log entries through a listener registered at construction and removed at destruction;
 * the listener and every query lock the same mutex, so entries arriving from other threads can be
 * read or cleared meanwhile.
 */
#include "tests/support/LogCapture.h"

namespace testing_support {

LogCapture::LogCapture()
    : id_(platform::log::addListener([this](const platform::log::Entry& entry) {
          std::lock_guard lock(mutex_);
          entries_.push_back(entry);
      })) {}

LogCapture::~LogCapture() { platform::log::removeListener(id_); }

std::vector<platform::log::Entry> LogCapture::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool LogCapture::contains(platform::log::Severity severity, std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.severity == severity && e.message.find(text) != std::string::npos) return true;
    }
    return false;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.message.find(text) != std::string::npos) return true;
    }
    return false;
}

std::size_t LogCapture::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace testing_support
