/* lwIP options of the GigE ports' IPv4 stack. One network interface per
 * board GigE port; the GVCP client speaks UDP through lwIP's sockets from
 * application threads while the stack's own thread runs timers, ARP, AutoIP
 * and DHCP. */
#ifndef QUON_LWIPOPTS_H
#define QUON_LWIPOPTS_H

#define NO_SYS 0
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define SYS_LIGHTWEIGHT_PROT 1

#define LWIP_SOCKET 1
#define LWIP_NETCONN 1
#define LWIP_COMPAT_SOCKETS 0 /* lwip_ names only: nothing shadows libc */
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_SOCKET_SELECT 0
#define LWIP_SOCKET_POLL 0
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define LWIP_SO_RCVBUF 1
#define SO_REUSE 1
#define LWIP_TIMEVAL_PRIVATE 0
/* The socket types and constants are the C library's (the Debian port's
 * posix headers): one set of address records for the whole library. */
#define LWIP_SOCKET_EXTERNAL_HEADERS 1
#define LWIP_SOCKET_EXTERNAL_HEADER_SOCKETS_H "posix/sockets.h"
#define LWIP_SOCKET_EXTERNAL_HEADER_INET_H "posix/inet.h"

#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define IP_FORWARD 0
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define LWIP_ICMP 1
#define LWIP_IGMP 1
#define LWIP_RAW 0
#define LWIP_UDP 1
#define LWIP_TCP 0
#define LWIP_DNS 0
#define LWIP_AUTOIP 1
#define LWIP_DHCP 1
#define LWIP_DHCP_AUTOIP_COOP 0
#define LWIP_DHCP_CHECK_LINK_UP 1
#define LWIP_HAVE_LOOPIF 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_SINGLE_NETIF 0
#define LWIP_NUM_NETIF_CLIENT_DATA 0

/* A datagram bound to a port's interface address leaves through that port,
 * also when it goes to the limited broadcast address (lwIP would otherwise
 * take the default interface, the port started last). */
struct netif;
struct ip4_addr;
struct netif* quon_lwip_route_by_source(const struct ip4_addr* src, const struct ip4_addr* dest);
#define LWIP_HOOK_IP4_ROUTE_SRC(src, dest) quon_lwip_route_by_source(src, dest)

/* Memory: plain malloc for heap and pools; Ethernet frames up to 1518 bytes. */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8
#define PBUF_POOL_BUFSIZE 1536
#define PBUF_POOL_SIZE 64
#define MEMP_NUM_NETCONN 32
#define MEMP_NUM_UDP_PCB 36
#define MEMP_NUM_NETBUF 32
#define TCPIP_MBOX_SIZE 64
#define DEFAULT_UDP_RECVMBOX_SIZE 16
#define DEFAULT_ACCEPTMBOX_SIZE 8
#define TCPIP_THREAD_STACKSIZE 0
#define TCPIP_THREAD_PRIO 1
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define ETH_PAD_SIZE 0
#define ARP_QUEUEING 1
#define ARP_TABLE_SIZE 16
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1

#define LWIP_STATS 0
#define LWIP_STATS_DISPLAY 0
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_NOASSERT_ON_ERROR 1

#if !NO_SYS
void sys_check_core_locking(void);
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
void sys_mark_tcpip_thread(void);
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()
void sys_lock_tcpip_core(void);
#define LOCK_TCPIP_CORE() sys_lock_tcpip_core()
void sys_unlock_tcpip_core(void);
#define UNLOCK_TCPIP_CORE() sys_unlock_tcpip_core()
#endif

#endif /* QUON_LWIPOPTS_H */
