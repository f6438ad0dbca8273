#pragma once
// Per-thread COM apartment guard. There is no COM here: the guard keeps the same bookkeeping
// (models, nesting, results) so callers behave as they would with it.

#include <cstdint>

namespace utils {

class ComInitializer {
public:
    static constexpr std::int32_t kOk = 0;                                           // S_OK
    static constexpr std::int32_t kFalse = 1;                                        // S_FALSE
    static constexpr std::int32_t kChangedMode = static_cast<std::int32_t>(0x80010106);  // RPC_E_CHANGED_MODE

    // 0: CoInitialize, 1: apartment threaded, 2: multithreaded. Any other mode raises
    // std::runtime_error "Unable to initialize COM library".
    explicit ComInitializer(int mode);
    ~ComInitializer();
    ComInitializer(const ComInitializer&) = delete;
    ComInitializer& operator=(const ComInitializer&) = delete;

    bool isInitialized() const { return initialized_; }
    std::int32_t result() const { return result_; }

private:
    bool initialized_ = false;
    std::int32_t result_ = 0;
};

}  // namespace utils
