/* The application's block filled by the event wait and the event callbacks:
 * 322 32-bit words. Set `version` before use: 1 = flags and time stamps,
 * 2 or more = also the payload. */
#ifndef QUON_EVENT_INFO_H
#define QUON_EVENT_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EVENT_INFO_DISCARDED 0x1u /* further records of this bit were discarded */
#define EVENT_INFO_TIMESTAMP 0x2u /* timestamps[k] holds a time stamp */
#define EVENT_INFO_PAYLOAD 0x4u   /* payload delivered */
#define EVENT_INFO_LOST 0x8u      /* records of this bit were lost before the delivered one */

#pragma pack(push, 4)
typedef struct EventInfoBlock {
    uint32_t version;
    uint32_t spare;
    uint32_t eventFlags[64];
    uint64_t timestamps[64]; /* low word first */
    uint32_t payloadCount;
    uint16_t payload[254];
} EventInfoBlock;
#pragma pack(pop)

typedef int32_t (*Zu_EventCallback)(uint32_t maskLow, uint32_t maskHigh, void* userData, EventInfoBlock* info);

#ifdef __cplusplus
}
static_assert(sizeof(EventInfoBlock) == 322 * 4, "EventInfoBlock is 322 words");
static_assert(offsetof(EventInfoBlock, timestamps) == 66 * 4, "EventInfoBlock layout");
static_assert(offsetof(EventInfoBlock, payloadCount) == 194 * 4, "EventInfoBlock layout");
#endif

#endif
