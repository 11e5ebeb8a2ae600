/* The outside logging dispatcher "common-logging-dispatcher"
 * (lib/libcommon-logging-dispatcher.so of the installation).
 *
 * Every library of the system registers its logging registry with the
 * dispatcher through the data export "logging_dispatcher_descriptor" and then
 * writes its records through the two functions that registration hands back.
 * The dispatcher decides per logger name which handle and which level
 * threshold a logger gets (levels 1..6; threshold 7 passes nothing), may change
 * a threshold later and may detach a client; both callbacks may come on any
 * thread at any time after register. When unregister returns, no callback to
 * that client is running and none will come. A set-level callback comes after
 * the change: get-logger already answers with the new threshold.
 *
 * The control functions below the descriptor serve the logging back-end and
 * tools; the libraries of the system use only the descriptor.
 */
#ifndef QUON_OUTSIDE_LOGGING_DISPATCHER_H
#define QUON_OUTSIDE_LOGGING_DISPATCHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the handle and the threshold for a logger name; the caller sets both
 * to 0 first. */
typedef void (*LoggingGetLoggerFn)(const char* name, uint32_t* handle, int32_t* threshold);
/* One record; text is valid only during the call; both reserved words are 0. */
typedef void (*LoggingLogFn)(uint32_t handle, int32_t level, const char* text, uint32_t reserved1,
                             uint32_t reserved2);
/* The dispatcher lets go of the client: no further records are expected. */
typedef void (*LoggingDetachCallback)(void);
/* A new threshold for every logger of the client with that handle. */
typedef void (*LoggingSetLevelCallback)(uint32_t handle, int32_t threshold);

typedef struct LoggingDispatcherDescriptor {
    /* Fills *getLogger and *log; 0 on success. client is an opaque identity. */
    int32_t (*registerClient)(void* client, LoggingDetachCallback onDetach, LoggingSetLevelCallback onSetLevel,
                              LoggingGetLoggerFn* getLogger, LoggingLogFn* log);
    void (*unregisterClient)(void* client);
} LoggingDispatcherDescriptor;

#define LOGGING_DISPATCHER_DESCRIPTOR_NAME "logging_dispatcher_descriptor"

/* ---- Control of the dispatcher (back-end and tools) ---------------------- */

/* Where records go. */
enum LoggingDispatcherOutput {
    LOGGING_OUTPUT_OFF = 0,    /* records reach only the listener, if any */
    LOGGING_OUTPUT_STDERR = 1, /* one line per record on standard error */
    LOGGING_OUTPUT_FILE = 2    /* one line per record, appended to a file */
};

/* Selects the output; path is read only for LOGGING_OUTPUT_FILE.
 * 0 on success, -1 for an unknown mode or a null path, -2 when the file
 * cannot be opened (the output is then unchanged). */
int32_t LoggingDispatcher_SetOutput(int32_t mode, const char* path);
int32_t LoggingDispatcher_GetOutput(void);

/* Receives every record that passes its logger's threshold, on the thread
 * that writes it. time is wall-clock time in microseconds since 1970. One
 * listener at a time; null removes it. When this returns, the previous
 * listener is no longer running. */
typedef void (*LoggingRecordListener)(void* context, int64_t timeMicros, const char* loggerName, int32_t level,
                                      const char* text);
void LoggingDispatcher_SetListener(LoggingRecordListener listener, void* context);

/* Adds rules in the form of $QUON_LOG ("name=level,prefix.*=level,*=level")
 * in front of the current ones, and tells every client whose loggers change.
 * 0 on success, -1 for a malformed text (nothing changes). */
int32_t LoggingDispatcher_SetLevels(const char* rules);

/* The threshold that a logger name has now (7 when no rule matches). */
int32_t LoggingDispatcher_GetLevel(const char* name);

/* Detaches every registered client (each gets its detach callback). */
void LoggingDispatcher_DetachAll(void);

/* Number of registered clients. */
int32_t LoggingDispatcher_ClientCount(void);

#ifdef __cplusplus
}
#endif

#endif
