#pragma once
// Applet register addresses of a CoaXPress port, looked up by name in the
// loaded design; 0 or below: the design has no such register.
#include "CxpPort.h"

namespace quon::genicam {

struct CCxpPort::Registers {
    // Transceivers of the board (one bit per board port) and of this port.
    int32_t rxReset = 0;
    int32_t rxPllDetect = 0;
    int32_t rxResetDone = 0;
    int32_t drpReady = 0;
    int32_t setBitRateDone = 0;
    int32_t rxStatus = 0;
    int32_t packetSent = 0;
    int32_t streamPacketSize = 0;
    int32_t boardControlCoreReset = 0;
    int32_t notInTable = 0;
    int32_t drpAddress = 0;
    int32_t drpWriteData = 0;
    int32_t setBitRate = 0;
    int32_t status = 0;
    int32_t downlinkBitRate = 0;
    int32_t uplinkBitRate = 0;
    // Control registers of the applet port.
    int32_t controlCoreReset = 0;
    int32_t commandWriteData = 0;
    int32_t ackData = 0;
    int32_t ledWrite = 0;
    int32_t ledRead = 0;
};

}  // namespace quon::genicam
