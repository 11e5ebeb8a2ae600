#pragma once
/* A frozen copy of a connection's resource tree: plain records, pointer
 * arrays (null when empty; an element is null where a link had expired),
 * counts and zero-terminated texts. Owned by its frozen-state handle and
 * freed with it; never changes. Links reproduce the live tree's cycles. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrozenProperty {
    const char* name;
    const char* value;
    uint32_t flags;
} FrozenProperty;

struct FrozenBoard;
struct FrozenApplet;
struct FrozenCamera;
struct FrozenPortGroup;
struct FrozenControlChannel;
struct FrozenStreamChannel;

typedef struct FrozenRoot {
    uint64_t uid;
    struct FrozenBoard** boards;
    struct FrozenApplet** applets;
    struct FrozenCamera** cameras;
    FrozenProperty** properties;
    uint32_t boardCount, appletCount, cameraCount, propertyCount;
} FrozenRoot;

typedef struct FrozenBoard {
    uint64_t uid;
    struct FrozenApplet** applets;
    struct FrozenPortGroup** portGroups;
    struct FrozenStreamChannel** streamChannels;
    struct FrozenBoard* parentBoard;
    struct FrozenBoard* childBoard;
    FrozenProperty** properties;
    uint32_t serial, index, availability;
    uint32_t appletCount, portGroupCount, streamChannelCount, propertyCount;
} FrozenBoard;

typedef struct FrozenApplet {
    uint64_t uid;
    struct FrozenBoard** boards;
    FrozenProperty** properties;
    uint32_t boardCount, propertyCount;
} FrozenApplet;

typedef struct FrozenCamera {
    uint64_t uid;
    struct FrozenPortGroup** portGroups;
    struct FrozenControlChannel* controlChannel;
    struct FrozenStreamChannel** streamChannels;
    FrozenProperty** properties;
    uint32_t portGroupCount, streamChannelCount, propertyCount;
} FrozenCamera;

typedef struct FrozenControlChannel {
    uint64_t uid;
    struct FrozenCamera* camera;
    struct FrozenPortGroup* portGroup;
    FrozenProperty** properties;
    uint32_t propertyCount;
} FrozenControlChannel;

typedef struct FrozenPortGroup {
    uint64_t uid;
    struct FrozenBoard* board;
    struct FrozenCamera** cameras;
    FrozenProperty** properties;
    uint32_t index;
    uint32_t cameraCount, propertyCount;
} FrozenPortGroup;

typedef struct FrozenStreamChannel {
    uint64_t uid;
    struct FrozenCamera* camera;
    struct FrozenPortGroup* portGroup;
    FrozenProperty** properties;
    uint32_t cameraChannelIndex, boardChannelIndex;
    uint32_t propertyCount;
} FrozenStreamChannel;

#ifdef __cplusplus
}
#endif
