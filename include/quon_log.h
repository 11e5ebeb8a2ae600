/* quon_log: the logging front library (libquon_log.so).
 *
 * Gives an application the installation's logging back-end: where the records
 * of every library of the system go (off, standard error or a file), and a
 * callback that receives each record. Which loggers write at which level is
 * chosen with the environment variable QUON_LOG, for example
 * QUON_LOG='quon.tavrik.lib=1,quon.*=4' (first matching rule wins; '*' matches
 * any run of characters; a name without a rule writes nothing).
 *
 * Call QuonLog_InitLibrary first and QuonLog_FreeLibrary at the end, from one
 * thread at a time. Result codes of the five functions: */
#ifndef QUON_LOG_H
#define QUON_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUONLOG_OK 0
#define QUONLOG_NOT_LOADED (-2)     /* the back-end is not loaded */
#define QUONLOG_ALREADY_LOADED (-3) /* QuonLog_InitLibrary only */
#define QUONLOG_NO_ENTRY (-4)       /* the back-end lacks the function */
/* Any other code comes from the back-end's function itself. */

/* Modes: where records go. */
#define QUONLOG_MODE_OFF 0    /* nowhere but the callback */
#define QUONLOG_MODE_STDERR 1 /* one line per record on standard error */
#define QUONLOG_MODE_FILE 2   /* one line per record, appended to a file */

/* One record: wall-clock time in microseconds since 1970, the logger's name,
 * its level (1..6) and text. The strings are valid only during the call. Runs
 * on the thread that wrote the record; it must not call the logging functions. */
typedef void (*QuonLogMsgCallback)(void* context, int64_t timeMicros, const char* loggerName, int32_t level,
                                   const char* text);

/* Loads the back-end: 0, or -2 when it cannot be loaded, -3 when loaded. */
int32_t QuonLog_InitLibrary(void);
/* Releases the library: 0, or -2 when the back-end is not loaded. */
int32_t QuonLog_FreeLibrary(void);
/* path is read only for QUONLOG_MODE_FILE. */
int32_t QuonLog_SetMode(int32_t mode, const char* path);
int32_t QuonLog_GetMode(int32_t* mode);
/* One callback at a time; null removes it. */
int32_t QuonLog_RegisterLogMsgCallback(QuonLogMsgCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
