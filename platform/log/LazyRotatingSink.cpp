#include "platform/log/LazyRotatingSink.h"

#include <spdlog/pattern_formatter.h>

namespace platform::log {

LazyRotatingSink::LazyRotatingSink(std::filesystem::path path, std::size_t maxBytes, std::size_t maxFiles)
    : path_(std::move(path)), maxBytes_(maxBytes), maxFiles_(maxFiles) {}

void LazyRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!inner_) {
        if (failed_) return;
        try {
            // spdlog counts only the older copies.
            const std::size_t older = maxFiles_ > 0 ? maxFiles_ - 1 : 0;
            inner_ = std::make_unique<spdlog::sinks::rotating_file_sink_st>(path_.string(), maxBytes_, older);
            inner_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
                "%v", spdlog::pattern_time_type::local, std::string("\n")));
        } catch (const spdlog::spdlog_ex&) {
            // A log file that cannot be opened drops records; there is nowhere to report it.
            failed_ = true;
            return;
        }
    }
    try {
        inner_->log(msg);
    } catch (const spdlog::spdlog_ex&) {
    }
}

void LazyRotatingSink::flush_() {
    if (inner_) inner_->flush();
}

}  // namespace platform::log
