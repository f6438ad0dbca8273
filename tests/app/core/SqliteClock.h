#pragma once
// SQLite's clock ('now' in SQL) for every connection opened while it lives: the default file layer
// (VFS) with a clock of its own, the real time until a case fixes an instant. A case that compares
// what the store wrote with std::time() compares two clocks: time() reads the kernel's coarse
// clock, which lags SQLite's by up to a tick at the turn of a second.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace store_testing {

class SqliteClock {
public:
    SqliteClock() : base_(sqlite3_vfs_find(nullptr)) {
        if (!base_) throw std::runtime_error("SQLite has no default VFS");
        layer_.vfs = *base_;
        layer_.vfs.zName = "orbelin-test-clock";
        layer_.vfs.xCurrentTime = &currentTime;
        layer_.vfs.xCurrentTimeInt64 = &currentTimeInt64;
        layer_.clock = this;
        if (sqlite3_vfs_register(&layer_.vfs, 1) != SQLITE_OK) throw std::runtime_error("VFS not registered");
    }
    // After the connections that use it are closed.
    ~SqliteClock() {
        sqlite3_vfs_unregister(&layer_.vfs);
        sqlite3_vfs_register(base_, 1);
    }
    SqliteClock(const SqliteClock&) = delete;
    SqliteClock& operator=(const SqliteClock&) = delete;

    // From now on SQLite's 'now' is this instant.
    void fix(std::chrono::system_clock::time_point when) {
        fixedMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    }

private:
    struct Layer {
        sqlite3_vfs vfs;  // first: SQLite hands back its address
        SqliteClock* clock;
    };
    // SQLite's time is in milliseconds since noon of the Julian day zero.
    static constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000LL;
    static constexpr std::int64_t kReal = INT64_MIN;

    static int currentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* julianMs) {
        const SqliteClock& self = *reinterpret_cast<Layer*>(vfs)->clock;
        const std::int64_t fixed = self.fixedMs_;
        if (fixed != kReal) {
            *julianMs = kUnixEpochJulianMs + fixed;
            return SQLITE_OK;
        }
        if (self.base_->iVersion >= 2 && self.base_->xCurrentTimeInt64)
            return self.base_->xCurrentTimeInt64(self.base_, julianMs);
        double days = 0;
        const int rc = self.base_->xCurrentTime(self.base_, &days);
        *julianMs = static_cast<sqlite3_int64>(days * 86400000.0);
        return rc;
    }

    static int currentTime(sqlite3_vfs* vfs, double* julianDays) {
        sqlite3_int64 ms = 0;
        const int rc = currentTimeInt64(vfs, &ms);
        *julianDays = static_cast<double>(ms) / 86400000.0;
        return rc;
    }

    sqlite3_vfs* base_;
    Layer layer_{};
    std::atomic<std::int64_t> fixedMs_{kReal};
};

}  // namespace store_testing
