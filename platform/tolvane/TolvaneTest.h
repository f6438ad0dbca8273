#ifndef TOLVANE_TEST_H
#define TOLVANE_TEST_H
/* Control interface of the stand-in SDK, for tests only. */

#include "platform/tolvane/TolvaneClient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cleans up as TolvaneCleanUp does and restores every setting and counter below. */
TOLVANE_API void TolvaneTestReset(void);
/* Status that the next initialisations report (an empty token always fails). */
TOLVANE_API void TolvaneTestSetInitStatus(TolvaneStatus status);
TOLVANE_API void TolvaneTestSetInitDelayMs(uint32_t delayMs);
TOLVANE_API void TolvaneTestSetStatisticsDelayMs(uint32_t delayMs);
/* How many times each statistics request is answered (default 1). */
TOLVANE_API void TolvaneTestSetStatisticsRepeat(uint32_t times);
/* Reply text used instead of measured points; NULL goes back to measuring. */
TOLVANE_API void TolvaneTestSetStatisticsReply(const char* json);
/* Results of TolvaneStart, TolvaneStop and TolvaneIsStarted (0 means: behave normally). */
TOLVANE_API void TolvaneTestSetStartResult(int result);
TOLVANE_API void TolvaneTestSetStopResult(int result);
TOLVANE_API void TolvaneTestSetIsStartedResult(int result);
/* Raises a service notification on an SDK thread and waits for its callback:
 * 0 unavailable, 1 available, 2 stopped via taskbar, 3 started via taskbar. */
TOLVANE_API void TolvaneTestFireServiceEvent(int event);
/* Calls of an export by name ("TolvaneStart" ...) since the last reset. */
TOLVANE_API uint32_t TolvaneTestCallCount(const char* exportName);
/* Waits until no callback runs or is pending; 1 when idle within the time. */
TOLVANE_API int TolvaneTestWaitIdle(uint32_t timeoutMs);
/* Copies the token of the last initialisation (NUL-terminated, cut to size). */
TOLVANE_API void TolvaneTestLastToken(char* buffer, size_t size);
/* The arguments of TolvaneShowTrayIcon and TolvaneShowStatusDialog last seen (-1: never called). */
TOLVANE_API int TolvaneTestTrayIconShown(void);
TOLVANE_API int TolvaneTestStatusDialogShown(void);
/* The window of the last statistics request. */
TOLVANE_API void TolvaneTestLastStatisticsRequest(int64_t* from, int64_t* to, uint16_t* points);

#ifdef __cplusplus
}
#endif

#endif
