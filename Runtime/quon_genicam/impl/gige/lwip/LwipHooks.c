/* The functions our lwIP options name: random numbers and routing by
 * source address. */
#include "lwip/ip4.h"
#include "lwip/netif.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t quon_lwip_random(void)
{
    uint32_t v;
    /* Four bytes from the kernel's pool never come short once it is
     * seeded; a signal may interrupt the wait for the seeding. */
    ssize_t got;
    do
        got = getrandom(&v, sizeof v, 0);
    while (got < 0 && errno == EINTR);
    if (got != (ssize_t)sizeof v)
        abort(); /* no kernel randomness: no safe addresses either */
    return v;
}

struct netif* quon_lwip_route_by_source(const struct ip4_addr* src, const struct ip4_addr* dest)
{
    struct netif* n;
    (void)dest;
    if (src == NULL || ip4_addr_isany(src))
        return NULL;
    NETIF_FOREACH(n)
    {
        if (netif_is_up(n) && ip4_addr_cmp(src, netif_ip4_addr(n)))
            return n;
    }
    return NULL;
}
