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

#endif /* QUON_LWIP_ARCH_CC_H */
