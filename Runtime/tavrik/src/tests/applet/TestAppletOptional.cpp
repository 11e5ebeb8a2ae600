// The optional entries that the plain test applet leaves out, so that one
// variant exports all 40 names the runtime binds. Only their names matter to
// the binding; each answers "not implemented" when called.
#include "TestApplet.h"

#define TEST_APPLET_EXPORT extern "C" __attribute__((visibility("default")))
#define TEST_APPLET_OPTIONAL(name) \
    TEST_APPLET_EXPORT int32_t name(Zu_Struct_s*) { return -2130; }

TEST_APPLET_OPTIONAL(Zu_setParameter)
TEST_APPLET_OPTIONAL(Zu_setParameterWithType)
TEST_APPLET_OPTIONAL(Zu_getNrOfParameter)
TEST_APPLET_OPTIONAL(Zu_getParameterName)
TEST_APPLET_OPTIONAL(Zu_getParameterId)
TEST_APPLET_OPTIONAL(Zu_getParameterIdByName)
TEST_APPLET_OPTIONAL(Zu_getParameter)
TEST_APPLET_OPTIONAL(Zu_getParameterWithType)
TEST_APPLET_OPTIONAL(Zu_getParameterInfoXML)
TEST_APPLET_OPTIONAL(Zu_saveConfig)
TEST_APPLET_OPTIONAL(Zu_loadConfig)
TEST_APPLET_OPTIONAL(Zu_getLastPicNumberBlockingEx)
TEST_APPLET_OPTIONAL(Zu_getLastPicNumberEx)
TEST_APPLET_OPTIONAL(Zu_FreeMemEx)
TEST_APPLET_OPTIONAL(Zu_AllocMemHead)
TEST_APPLET_OPTIONAL(Zu_AllocMemEx)
TEST_APPLET_OPTIONAL(Zu_AddMem)
TEST_APPLET_OPTIONAL(Zu_DelMem)
TEST_APPLET_OPTIONAL(Zu_FreeMemHead)
TEST_APPLET_OPTIONAL(Zu_getStatusEx)
TEST_APPLET_OPTIONAL(Zu_stopAcquireEx)
TEST_APPLET_OPTIONAL(Zu_sendImage)
TEST_APPLET_OPTIONAL(Zu_sendImageEx)
TEST_APPLET_OPTIONAL(Zu_getParameterInfo)
TEST_APPLET_OPTIONAL(Zu_AllocShading)
TEST_APPLET_OPTIONAL(Zu_FreeShading)
TEST_APPLET_OPTIONAL(Shad_SetSubValueLine)
TEST_APPLET_OPTIONAL(Shad_SetMultValueLine)
TEST_APPLET_OPTIONAL(Shad_SetFixedPatternNoiseLine)
TEST_APPLET_OPTIONAL(Shad_GetMaxLine)
TEST_APPLET_OPTIONAL(Shad_GetAccess)
TEST_APPLET_OPTIONAL(Shad_FreeAccess)
TEST_APPLET_OPTIONAL(Shad_WriteActLine)
TEST_APPLET_OPTIONAL(Zu_getEventName)
TEST_APPLET_OPTIONAL(Zu_freeParameterStringWithType)
