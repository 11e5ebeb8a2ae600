/* Compiler and platform glue of lwIP on Linux (in place of the Debian
 * port's own cc.h): glibc's errno and time types, and random numbers from
 * the kernel (AutoIP timing and addresses, DHCP transaction ids and the
 * first local port must not be guessable from the C library's rand()). */
#ifndef QUON_LWIP_ARCH_CC_H
#define QUON_LWIP_ARCH_CC_H

#define LWIP_UNIX_LINUX
#define LWIP_TIMEVAL_PRIVATE 0
#include <sys/time.h>
#include <sys/types.h>
#define LWIP_ERRNO_INCLUDE <errno.h>
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS

#include <stdint.h>
uint32_t quon_lwip_random(void);
#define LWIP_RAND() ((u32_t)quon_lwip_random())

struct sio_status_s;
typedef struct sio_status_s sio_status_t;
#define sio_fd_t sio_status_t*
#define __sio_fd_t_defined

typedef unsigned int sys_prot_t;

/* lwIP's diagnostics and failed assertions, in place of its printf: on
 * standard error through the file-size limit (LwipMessages.cpp). */
#ifdef __cplusplus
extern "C" {
#endif
void quon_lwip_diagnostic(const char* format, ...) __attribute__((__format__(__printf__, 1, 2)));
void quon_lwip_assertion_failed(const char* message, int line, const char* file) __attribute__((__noreturn__));
#ifdef __cplusplus
}
#endif
#define LWIP_PLATFORM_DIAG(x) quon_lwip_diagnostic x
#define LWIP_PLATFORM_ASSERT(x) quon_lwip_assertion_failed((x), __LINE__, __FILE__)

#endif /* QUON_LWIP_ARCH_CC_H */
