#pragma once
/* The record handed to an application's generic-service callback. It lives on
 * the notifying thread's stack and is valid only during the callback. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UserEventRecord {
    int32_t type;
    int32_t value;
    uint64_t uids[4];    /* all-ones when unused */
    int32_t numbers[4];  /* -1 when unused */
    uint32_t propertyCount;
    uint32_t reserved;
    const char* const* propertyNames;
    const char* const* propertyValues;
    const uint32_t* propertyFlags;
    const char* text;
} UserEventRecord;

typedef void (*GsEventCallback)(uint64_t connectionHandle, const UserEventRecord* record, void* context);

#ifdef __cplusplus
}
static_assert(offsetof(UserEventRecord, uids) == 8);
static_assert(offsetof(UserEventRecord, numbers) == 40);
static_assert(offsetof(UserEventRecord, propertyCount) == 56);
static_assert(offsetof(UserEventRecord, propertyNames) == 64);
static_assert(offsetof(UserEventRecord, text) == 88);
static_assert(sizeof(UserEventRecord) == 96);
#endif
