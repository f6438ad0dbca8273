#ifndef TOLVANE_CLIENT_H
#define TOLVANE_CLIENT_H
/* The compute SDK's C interface (libTolvaneClient.so).
 * Every callback runs on a thread of the SDK, never inside the call that requests it.
 * After TolvaneCleanUp has returned no callback runs and none is pending. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(TOLVANE_CLIENT_BUILD)
#define TOLVANE_API __attribute__((visibility("default")))
#else
#define TOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of an initialisation. Every value other than TolvaneStatusFailed means initialised. */
typedef int TolvaneStatus;
enum {
    TolvaneStatusInitialized = 0,
    TolvaneStatusAlreadyInitialized = 1,
    TolvaneStatusFailed = 255
};

typedef void (*TolvaneInitCallback)(TolvaneStatus status, void* context);
typedef void (*TolvaneServiceCallback)(void* context);
/* json: UTF-8 JSON array of points, length bytes long; valid only during the call. */
typedef void (*TolvaneStatisticsCallback)(const char* json, size_t length, void* context);

/* Calls callback once with the result, on an SDK thread. 0 when the request was taken. */
TOLVANE_API int TolvaneInitWithAPIToken(const char* token, int flags, TolvaneInitCallback callback, void* context);
/* 0 on success. */
TOLVANE_API int TolvaneStart(void);
TOLVANE_API int TolvaneStop(void);
/* 0 on success; *started then tells whether the computations run. */
TOLVANE_API int TolvaneIsStarted(bool* started);
TOLVANE_API int TolvaneShowTrayIcon(int show);
TOLVANE_API int TolvaneShowStatusDialog(int show);
/* Calls callback once with points evenly spread over [from, to] (Unix seconds), on an SDK thread.
 * Each point: "timestamp", "cpuUsage", "totalCpuUsage" (percent), "memoryUsage", "totalMemoryUsage"
 * (bytes), "gpuUsedTotal" (0..1), "networkTraffic" (bytes in the point's interval). */
TOLVANE_API int TolvaneGetComputationStatistics(int64_t from, int64_t to, uint16_t points,
                                                TolvaneStatisticsCallback callback, void* context);
TOLVANE_API const char* TolvaneGetVersion(void);
/* Waits for running callbacks, drops every pending one and every registration; the SDK can be
 * initialised again afterwards. Must not be called from inside a callback. */
TOLVANE_API void TolvaneCleanUp(void);
TOLVANE_API int TolvaneSetServiceAvailableCallback(TolvaneServiceCallback callback, void* context);
TOLVANE_API int TolvaneSetServiceUnavailableCallback(TolvaneServiceCallback callback, void* context);
TOLVANE_API int TolvaneStartedViaTaskbarCallback(TolvaneServiceCallback callback, void* context);
TOLVANE_API int TolvaneStoppedViaTaskbarCallback(TolvaneServiceCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
