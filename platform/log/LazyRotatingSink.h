#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace platform::log {

// A rotating file sink that opens its file only when the first record arrives,
// so a run that writes nothing leaves no log file behind.
class LazyRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // maxFiles counts the current file and its older copies.
    LazyRotatingSink(std::filesystem::path path, std::size_t maxBytes, std::size_t maxFiles);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::filesystem::path path_;
    std::size_t maxBytes_;
    std::size_t maxFiles_;
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> inner_;
    bool failed_ = false;
};

}  // namespace platform::log
