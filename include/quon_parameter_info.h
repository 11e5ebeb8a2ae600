/* Parameter descriptions that an applet, the design-tool runtime and the
 * runtime library hand to each other: a tree of categories and parameter
 * nodes. The layout is a contract between separately built libraries; the
 * builder owns every node and text until the grabber is freed, readers never
 * free or change anything. */
#ifndef QUON_PARAMETER_INFO_H
#define QUON_PARAMETER_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum ParameterInfoKind {
    ParameterInfoKind_Category = 0,
    ParameterInfoKind_UInt32 = 1,
    ParameterInfoKind_Enumeration = 3,
    ParameterInfoKind_String = 5,
    ParameterInfoKind_Double = 6,
    ParameterInfoKind_UInt32Field = 7,
    ParameterInfoKind_DoubleField = 8,
    ParameterInfoKind_UInt64 = 9,
    ParameterInfoKind_UInt64Field = 10,
    ParameterInfoKind_Int32 = 11,
    ParameterInfoKind_Int64 = 12,
    ParameterInfoKind_Int32Field = 13,
    ParameterInfoKind_Int64Field = 14
};

/* Access bits. */
#define PARAMETER_INFO_READ 0x1u
#define PARAMETER_INFO_WRITE 0x2u
#define PARAMETER_INFO_EXTRA 0x4u

#define PARAMETER_INFO_LAYOUT_VERSION 3

typedef struct ParameterInfoNode ParameterInfoNode;

struct ParameterInfoNode {
    uint32_t kind;
    int32_t position;          /* index in the parent's children; 0 at top level */
    char* displayName;         /* never null */
    char* name;                /* the ZU_ name looked up by the runtime; may be null for a category */
    uint32_t access;           /* PARAMETER_INFO_READ | _WRITE | _EXTRA */
    uint32_t attribute1;
    uint32_t attribute2;       /* 0: left out of the GenICam register description */
    int32_t id;                /* 0 on categories */
    union {
        struct {
            int32_t childCount;
            int32_t nextChildPosition;
            ParameterInfoNode** children;
        } category;
        struct {
            uint32_t minimum, maximum, increment;
        } u32; /* kind 1 */
        struct {
            int32_t minimum, maximum, increment;
        } i32; /* kind 11 */
        struct {
            int32_t entryCount;
            char** entryDisplayNames;
            int32_t* entryValues;
            char** entrySymbols;
        } enumeration; /* kind 3 */
        struct {
            char* defaultValue; /* may be null */
            int32_t maxLength;  /* 0: not fixed */
        } string; /* kind 5 */
        struct {
            double minimum, maximum, increment;
        } dbl; /* kind 6 */
        struct {
            uint64_t minimum, maximum, increment;
        } u64; /* kind 9 */
        struct {
            int64_t minimum, maximum, increment;
        } i64; /* kind 12 */
        struct {
            uint32_t minimum, maximum, elementCount, reserved, initialValue;
        } u32Field; /* kinds 7 and 13 (signed for 13) */
        struct {
            double minimum, maximum;
            uint32_t elementCount, reserved;
            double initialValue;
        } dblField; /* kind 8 */
        struct {
            uint64_t minimum, maximum;
            uint32_t elementCount;
        } u64Field; /* kinds 10 and 14 (signed for 14) */
    } value;
    ParameterInfoNode* next;     /* next top-level node of the port */
    ParameterInfoNode* previous; /* previous top-level node */
    int32_t depth;
    char* parentName;            /* copy of the parent's display name; null at top level */
    char* unit;
    int32_t port;
    uint32_t recordSize;         /* sizeof(ParameterInfoNode) */
    int32_t layoutVersion;       /* PARAMETER_INFO_LAYOUT_VERSION */
    char* description;
    char* shortDescription;
    char* featureName;
    uint32_t tier;
    uint8_t storedInConfig;
    uint8_t reserved[3];
    char** extraStrings;
    uint32_t extraStringCount;
    uint32_t extraStringCapacity;
    uint32_t commandRole;        /* 2: a write performs an action; 1: reports whether it is busy */
    char** entryDescriptions;    /* enumerations: entryCount texts */
    char** entryToolTips;
    char** entryFeatureNames;
};

#ifdef __cplusplus
}
static_assert(offsetof(ParameterInfoNode, id) == 36, "ParameterInfoNode layout");
static_assert(offsetof(ParameterInfoNode, value) == 40, "ParameterInfoNode layout");
static_assert(offsetof(ParameterInfoNode, next) == 72, "ParameterInfoNode layout");
static_assert(offsetof(ParameterInfoNode, port) == 112, "ParameterInfoNode layout");
static_assert(offsetof(ParameterInfoNode, entryFeatureNames) == 200, "ParameterInfoNode layout");
static_assert(sizeof(ParameterInfoNode) == 208, "ParameterInfoNode layout");
#endif

#endif
