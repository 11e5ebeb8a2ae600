// A simulated GigE Vision camera: the GVCP front end (ARP, discovery,
// register and memory access, control channel and heartbeat) over the camera
// model of the CoaXPress cameras, which holds the feature registers and the
// description file. Works on the camera's shared state only; the board side
// (GigeBoard) moves the frames.
#pragma once

#include "GigeState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon::sim {

struct CameraConfig;

namespace gige {

// Bootstrap registers of the GigE Vision standard that the camera serves.
constexpr uint32_t kVersion = 0x0000;
constexpr uint32_t kDeviceMode = 0x0004;
constexpr uint32_t kMacHigh = 0x0008;
constexpr uint32_t kMacLow = 0x000C;
constexpr uint32_t kIpConfigOptions = 0x0010;
constexpr uint32_t kIpConfigCurrent = 0x0014;
constexpr uint32_t kCurrentIp = 0x0024;
constexpr uint32_t kCurrentMask = 0x0034;
constexpr uint32_t kCurrentGateway = 0x0044;
constexpr uint32_t kUserName = 0x00E8;
constexpr uint32_t kFirstUrl = 0x0200;
constexpr uint32_t kSecondUrl = 0x0400;
constexpr uint32_t kNetworkInterfaces = 0x0600;
constexpr uint32_t kMessageChannels = 0x0900;
constexpr uint32_t kStreamChannels = 0x0904;
constexpr uint32_t kGvcpCapability = 0x0934;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kControlChannelPrivilege = 0x0A00;
constexpr uint32_t kStreamChannelPort = 0x0D00;
constexpr uint32_t kStreamChannelPacketSize = 0x0D04;
constexpr uint32_t kStreamChannelDelay = 0x0D08;
constexpr uint32_t kStreamChannelDestination = 0x0D18;
constexpr uint32_t kDiscoveryBytes = 0xF8;

// GVCP status codes the camera answers with.
constexpr uint16_t kStatusNotImplemented = 0x8001;
constexpr uint16_t kStatusInvalidParameter = 0x8002;
constexpr uint16_t kStatusInvalidAddress = 0x8003;
constexpr uint16_t kStatusWriteProtect = 0x8004;
constexpr uint16_t kStatusBadAlignment = 0x8005;
constexpr uint16_t kStatusAccessDenied = 0x8006;
constexpr uint16_t kStatusError = 0x8FFF;

constexpr uint16_t kGvcpUdpPort = 3956;

// Sets the camera up as the board description places it (identity,
// registers, description, its link-local address).
void placeCamera(GigeCamera& cam, const CameraConfig& config, uint32_t board, uint32_t port);
// The camera's answer frames to one Ethernet frame from the port (none for
// frames that are not for it).
std::vector<std::vector<uint8_t>> handleFrame(GigeCamera& cam, const uint8_t* frame, size_t length, uint64_t nowNs);

bool peek(const GigeCamera& cam, uint64_t address, void* out, size_t size);
bool poke(GigeCamera& cam, uint64_t address, const void* data, size_t size);

// Internet checksum (one's complement sum) over bytes, seeded with sum.
uint16_t internetChecksum(const uint8_t* data, size_t size, uint32_t sum = 0);
// An Ethernet frame with an IPv4 UDP datagram.
std::vector<uint8_t> udpFrame(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t srcIp, uint16_t srcPort,
                              uint32_t dstIp, uint16_t dstPort, const uint8_t* payload, size_t size);

}  // namespace gige
}  // namespace quon::sim
