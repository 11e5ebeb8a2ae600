/* The outside logging back-end "common-logging-quon"
 * (lib/libcommon-logging-quon.so of the installation), which the logging
 * front library quon_log loads and forwards to. It chooses where the records
 * that the logging dispatcher receives go, and hands them to an application's
 * callback.
 *
 * Result codes: 0 success, QUONLOG_ERROR_* below on failure.
 */
#ifndef QUON_OUTSIDE_LOGGING_BACKEND_H
#define QUON_OUTSIDE_LOGGING_BACKEND_H

#include <stdint.h>

/* The modes (QUONLOG_MODE_*) and the callback type (QuonLogMsgCallback) are
 * those of the public header, since the front library hands them on
 * untouched. */
#include "quon_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUONLOG_ERROR_ARGUMENT (-10)        /* unknown mode, null path or null out-pointer */
#define QUONLOG_ERROR_FILE (-11)            /* the log file cannot be opened */
#define QUONLOG_ERROR_NOT_INITIALISED (-12) /* QuonLogInit has not been called */

/* Counted: each QuonLogInit needs one QuonLogDeinit. */
int32_t QuonLogInit(void);
/* The last one removes the callback; the mode stays. */
int32_t QuonLogDeinit(void);

/* path is read only for QUONLOG_MODE_FILE. */
int32_t QuonLog_SetMode(int32_t mode, const char* path);
int32_t QuonLog_GetMode(int32_t* mode);
/* One callback at a time; null removes it. When this returns, the previous
 * callback is no longer running. */
int32_t QuonLog_RegisterLogMsgCallback(QuonLogMsgCallback callback, void* context);

/* The entries as the front library looks them up. */
typedef int32_t (*QuonLogInitFn)(void);
typedef int32_t (*QuonLogDeinitFn)(void);
typedef int32_t (*QuonLogSetModeFn)(int32_t mode, const char* path);
typedef int32_t (*QuonLogGetModeFn)(int32_t* mode);
typedef int32_t (*QuonLogRegisterLogMsgCallbackFn)(QuonLogMsgCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
