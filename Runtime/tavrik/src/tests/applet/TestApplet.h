/* A test applet library whose entries can be told what to do, to exercise
 * the runtime's guarded applet calls. Built for the tests only, never
 * installed. */
#ifndef TAVRIK_TEST_APPLET_H
#define TAVRIK_TEST_APPLET_H

#include <tavrik5_handle.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum TestAppletAction {
    TEST_APPLET_RETURN = 0,       /* return the configured code (or pointer) */
    TEST_APPLET_THROW = 1,        /* throw a C++ exception out of the entry */
    TEST_APPLET_DIVIDE_BY_ZERO = 2,
    TEST_APPLET_NULL_POINTER = 3, /* write through a null pointer */
    TEST_APPLET_BREAKPOINT = 4,
    TEST_APPLET_CALLBACK = 5,     /* call the configured callback, return its result */
    TEST_APPLET_STACK_OVERFLOW = 6,
    TEST_APPLET_CLOBBER_AND_FAULT = 7 /* overwrite every callee-saved register, then write through null */
};

typedef int32_t (*TestAppletCallback)(Zu_Struct_s* handle, void* context);

/* What the next entry calls on the calling thread do. */
typedef void (*TestApplet_SetActionFn)(int32_t action, int32_t code);
typedef void (*TestApplet_SetCallbackFn)(TestAppletCallback callback, void* context);
/* Runs an action outside any entry (a fault outside a guard). */
typedef int32_t (*TestApplet_PerformFn)(int32_t action);

/* Answers of Info by code (set answers win over the action of the calling
 * thread); text may be null. A hapHandle set here is what code 0x1040 hands
 * out. Process-wide, not thread-local: the runtime asks from its own code. */
typedef void (*TestApplet_SetInfoFn)(int32_t code, int32_t result, const char* text);
typedef void (*TestApplet_SetHapHandleFn)(void* hapHandle);
/* Std_entry returns null and stores errorWord (0 included) until reset. */
typedef void (*TestApplet_FailStdEntryFn)(int32_t errorWord);
/* Forgets every answer, failure and count set above. */
typedef void (*TestApplet_ResetFn)(void);
/* What the applet saw: calls of Std_entry and Info, the last Std_entry
 * device and flags, the object behind the text pointer of code 0x1040. */
typedef struct TestAppletSeen {
    int32_t stdEntryCalls;
    int32_t infoCalls;
    void* stdEntryDevice;
    uint32_t stdEntryFlags;
    void* hapQueryObject;
} TestAppletSeen;
typedef const TestAppletSeen* (*TestApplet_SeenFn)(void);

typedef int32_t (*TestApplet_AcquireExFn)(Zu_Struct_s*, uint32_t dma, int32_t frames, int32_t flags, void* memory);
typedef void* (*TestApplet_GetImagePtrExFn)(Zu_Struct_s*, int32_t picture, uint32_t dma, void* memory);
typedef uint64_t (*TestApplet_GetEventMaskFn)(Zu_Struct_s*, const char* name);
typedef void* (*TestApplet_StdEntryFn)(void* device, int32_t* error, uint32_t flags);
typedef int32_t (*TestApplet_InfoFn)(int32_t code, int32_t index, int32_t selector, int32_t* value, const char** text);
typedef int32_t (*TestApplet_HandleFn)(Zu_Struct_s*);

#ifdef __cplusplus
}
#endif

#endif
