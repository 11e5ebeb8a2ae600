#pragma once
/* The plain functions through which the runtime reaches the generic service.
 * Every function returns 0 or a client error code (gsErrorText gives its
 * text), never lets an exception out, and runs under one process-wide lock,
 * so the facade performs one call at a time. Not to be called from inside a
 * notification callback. */
#include "GsFrozenRecords.h"
#include "GsUserEvent.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Used by the runtime. */
int32_t gsOpenServiceConnection(uint64_t* handle);
int32_t gsCloseHandle(uint64_t handle);
int32_t gsGetServiceBoardState(int32_t boardIndex, uint32_t* state);
int32_t gsGetServiceState(uint32_t* state);
int32_t gsShutdownService(void);
int32_t gsToggleServiceBoardState(int32_t boardIndex, int32_t enable);

/* The rest of the client's interface. */
int32_t gsCheckServiceConnection(uint64_t service);
int32_t gsChangeLogLevel(uint64_t service, const char* loggerName, uint8_t level);
int32_t gsConnectCamera(uint64_t service, uint64_t* cameraHandle, uint64_t cameraUid, uint32_t boardIndex,
                        uint32_t portGroupIndex, uint32_t flags);
int32_t gsConnectStreamChannel(uint64_t camera, uint32_t cameraChannelIndex, uint32_t cameraInterfaceIndex,
                               uint32_t boardIndex, uint32_t portGroupIndex, uint32_t boardChannelIndex,
                               uint32_t flags);
int32_t gsConnectUdpSocket(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t* localUdpPort,
                           uint32_t flags);
int32_t gsDisconnectCamera(uint64_t camera, uint32_t flags);
int32_t gsDisconnectStreamChannel(uint64_t camera, uint32_t cameraChannelIndex, uint32_t flags);
int32_t gsDisconnectUdpSocket(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort);
int32_t gsDiscoverCameras(uint64_t service);
int32_t gsSetResourceAnnounced(uint64_t service, uint64_t resourceUid, bool on);
int32_t gsSetLogging(uint64_t service, bool enable);
int32_t gsFreezeState(uint64_t service, uint64_t* frozenHandle);
int32_t gsInvalidateCameraFeature(uint64_t camera, const char* feature);
int32_t gsSetLinkConfiguration(uint64_t service, uint32_t boardIndex, const char* fileName);
int32_t gsGetLinkConfiguration(uint64_t service, uint32_t boardIndex, const char* fileName);
int32_t gsRecvUdpPayload(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort,
                         void* buffer, uint32_t* length, int32_t timeout);
int32_t gsSetCallback(uint64_t service, GsEventCallback callback, void* context);
int32_t gsRegisterRead(uint64_t camera, void* buffer, uint64_t address, uint32_t length);
int32_t gsRegisterWrite(uint64_t camera, const void* data, uint64_t address, uint32_t length);
int32_t gsRemoveCxpCameras(uint64_t service, uint32_t boardIndex);
int32_t gsRestartCxpDiscoveryCycle(uint64_t service, uint32_t boardIndex, uint32_t linkMask, int32_t timeout,
                                   int32_t linkSpeed, uint8_t powerCycle, uint32_t powerCycleBootupWaitingTime,
                                   uint32_t mode, uint64_t pollingSequenceId, bool* first, bool* second,
                                   bool* third);
int32_t gsRestartIpConfiguration(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex);
int32_t gsSendActionCommand(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, uint32_t targetIp,
                            uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask);
int32_t gsSendForceIpCommand(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, uint64_t cameraMac,
                             uint32_t staticIp, uint32_t staticIpMask, uint32_t staticIpGateway);
int32_t gsSendUdpPayload(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort,
                         uint32_t remoteIp, uint16_t remoteUdpPort, const void* data, uint32_t length);
int32_t gsSetIpConfiguration(uint64_t service, uint32_t boardIndex, uint32_t portGroupIndex, bool dhcpEnabled,
                             bool staticIpEnabled, uint32_t staticIp, uint32_t staticIpMask,
                             uint32_t staticIpGateway);
int32_t gsSetProperty(uint64_t service, uint64_t resourceUid, const char* name, const char* value);
int32_t gsToggleServiceState(bool enable);

/* The frozen tree of a frozen-state handle, or null. */
const FrozenRoot* gsGetFrozenState(uint64_t frozenHandle);
/* The constant text of a code; "unknown error code" for codes not in the table. */
const char* gsErrorText(uint32_t code);

#ifdef __cplusplus
}
#endif
