/* Test interface of the logging dispatcher stand-in. Only tests call it; the
 * libraries of the system never do. */
#ifndef QUON_SIM_LOGGING_DISPATCHER_TEST_H
#define QUON_SIM_LOGGING_DISPATCHER_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoggingCapturedRecord {
    uint32_t handle;
    int32_t level;
    char loggerName[128]; /* cut to fit, always NUL-terminated */
    char text[2048];      /* cut to fit, always NUL-terminated */
} LoggingCapturedRecord;

/* Starts keeping every record that passes its threshold in memory (earlier
 * captures are dropped); the normal output goes on as before. */
void LoggingDispatcherTest_StartCapture(void);
void LoggingDispatcherTest_StopCapture(void);
int32_t LoggingDispatcherTest_CapturedCount(void);
/* 0 and *out filled, or -1 for an index out of range. */
int32_t LoggingDispatcherTest_GetCaptured(int32_t index, LoggingCapturedRecord* out);

/* Starts a thread inside the dispatcher that switches the rule "pattern"
 * between thresholdA and thresholdB as fast as it can, telling the clients each
 * time, and detaches every client after detachAfterMs milliseconds (never
 * when negative). -1 when a churn thread already runs or an argument is bad. */
int32_t LoggingDispatcherTest_StartChurn(const char* pattern, int32_t thresholdA, int32_t thresholdB,
                                         int32_t detachAfterMs);
/* Stops and joins the churn thread; returns the number of switches it made
 * (-1 when none ran). */
int32_t LoggingDispatcherTest_StopChurn(void);
/* The switches the running (or last) churn thread has made so far. */
int32_t LoggingDispatcherTest_ChurnSwitches(void);

/* Drops every rule (everything silent again) and tells the clients. */
void LoggingDispatcherTest_ClearLevels(void);

#ifdef __cplusplus
}
#endif

#endif
