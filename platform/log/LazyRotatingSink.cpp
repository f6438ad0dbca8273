#include "platform/log/LazyRotatingSink.h"

#include <spdlog/pattern_formatter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform::log {

LazyRotatingSink::LazyRotatingSink(std::filesystem::path path, std::size_t maxBytes, std::size_t maxFiles)
    : path_(std::move(path)), maxBytes_(maxBytes), maxFiles_(maxFiles) {}

void LazyRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!inner_) {
        if (failed_) return;
        try {
            // spdlog counts only the older copies.
            const std::size_t older = maxFiles_ > 0 ? maxFiles_ - 1 : 0;
            // The log goes with crash reports and names the user's files: readable by the user
            // only, as the settings are. spdlog opens with fopen, so each file is made first.
            spdlog::file_event_handlers handlers;
            handlers.before_open = [](const spdlog::filename_t& name) {
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd >= 0) ::close(fd);
            };
            handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
                ::fchmod(::fileno(file), 0600);
            };
            inner_ = std::make_unique<spdlog::sinks::rotating_file_sink_st>(path_.string(), maxBytes_, older,
                                                                            false, handlers);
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
