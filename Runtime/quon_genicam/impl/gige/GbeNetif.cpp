// The GigE port's side of lwIP: the stack's thread, the port's network
// interface (start, stop, output callbacks, frames in), AutoIP and DHCP, and
// the UDP exchange of the GVCP client. Every call into lwIP's core holds the
// stack's core lock; the sockets take it themselves.
#include "GbePort.h"

#include "RecursiveMutex.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include "lwip/autoip.h"
#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/autoip.h"
#include "lwip/prot/dhcp.h"
#include "lwip/sockets.h"
#include "lwip/tcpip.h"
}

namespace quon::genicam {

namespace gige {
struct LwipRecords {
    struct netif netif;
    struct autoip autoip;
    struct dhcp dhcp;
    bool added;
};
void LwipRecordsDeleter::operator()(LwipRecords* records) const { delete records; }
}  // namespace gige

using namespace gige;

namespace {

class CoreLock {
public:
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

constexpr int kBoundChecks = 2000;
constexpr auto kBoundCheckInterval = std::chrono::milliseconds(10);

}  // namespace

// The stack's thread runs for the rest of the process once started.
void CGbePort::lwipInit()
{
    static std::once_flag once;
    std::call_once(once, [] { tcpip_init(nullptr, nullptr); });
}

int8_t CGbePort::InitNetif(struct netif* n)
{
    n->output = reinterpret_cast<netif_output_fn>(&CGbePort::NetifOutput);
    n->linkoutput = &CGbePort::NetifLinkOutput;
    n->mtu = 1500;
    n->hwaddr_len = 6;
    n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    n->name[0] = 'g';
    n->name[1] = 'e';
    return ERR_OK;
}

// IPv4 out without address resolution: to the camera's MAC (the Ethernet
// broadcast address until the camera is known), whatever the IP destination.
int8_t CGbePort::NetifOutput(struct netif* n, struct pbuf* p, const struct ip4_addr* destination)
{
    (void)destination;
    auto* port = static_cast<CGbePort*>(n->state);
    if (!port || !p)
        return ERR_OK;
    std::vector<uint8_t> frame(14 + size_t{p->tot_len});
    {
        // Not the port mutex: its holders call into the stack, and this runs
        // with the stack's core lock held.
        std::lock_guard<std::mutex> guard(port->cameraMacMutex_);
        std::memcpy(frame.data(), port->cameraMac_, 6);
    }
    // A camera whose discovery answer names no unicast MAC (all zeros, or a
    // group address other than broadcast) would get frames addressed to
    // nobody: it is reached through address resolution instead.
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const uint8_t kZero[6] = {};
    if (destination && (std::memcmp(frame.data(), kZero, 6) == 0
                        || ((frame[0] & 1) && std::memcmp(frame.data(), kBroadcast, 6) != 0)))
        return etharp_output(n, p, reinterpret_cast<const ip4_addr_t*>(destination));
    std::memcpy(frame.data() + 6, n->hwaddr, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    pbuf_copy_partial(p, frame.data() + 14, p->tot_len, 0);
    port->TransmitFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    return ERR_OK;
}

int8_t CGbePort::NetifLinkOutput(struct netif* n, struct pbuf* p)
{
    auto* port = static_cast<CGbePort*>(n->state);
    if (!port || !p)
        return ERR_OK;
    std::vector<uint8_t> frame(p->tot_len);
    pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
    port->TransmitFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    return ERR_OK;
}

void CGbePort::deliverFrame(const std::vector<uint8_t>& frame)
{
    if (frame.empty() || frame.size() > 0xFFFF)
        return;
    CoreLock core;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(frame.size()), PBUF_POOL);
    if (!p)
        return;
    pbuf_take(p, frame.data(), static_cast<u16_t>(frame.size()));
    // Before the first network start (and after a stop) the frame is only
    // captured; networkUp_ changes under the core lock, so the interface
    // cannot go away under the input.
    if (networkUp_ && lwip_ && lwip_->added) {
        if (lwip_->netif.input(p, &lwip_->netif) != ERR_OK)
            pbuf_free(p);
    } else {
        pbuf_free(p);
    }
}

void CGbePort::StartNetwork()
{
    {
        std::lock_guard<std::mutex> network(networkMutex_);
        if (networkUp_)
            return;
        if (!lwip_)
            lwip_.reset(new LwipRecords());
        CoreLock core;
        std::memset(&lwip_->netif, 0, sizeof lwip_->netif);
        std::memset(&lwip_->autoip, 0, sizeof lwip_->autoip);
        std::memset(&lwip_->dhcp, 0, sizeof lwip_->dhcp);
        std::memcpy(lwip_->netif.hwaddr, mac_, 6);
        netif_add(&lwip_->netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, this, &CGbePort::InitNetif, netif_input);
        lwip_->added = true;
        netif_set_default(&lwip_->netif);
        netif_set_up(&lwip_->netif);
        autoip_set_struct(&lwip_->netif, &lwip_->autoip);
        dhcp_set_struct(&lwip_->netif, &lwip_->dhcp);
        networkUp_ = true;
    }
    const Registers& r = *registers_;
    if (r.txDisableCrc > 0)
        writeRegister(r.txDisableCrc, 0);
    readRegister(r.recvPktCnt);
    if (r.recvErrCnt > 0)
        crcErrorBaseline_ = readRegister(r.recvErrCnt);
    readRegister(r.ctrlPktReceivedCnt);
    readRegister(r.gvspOverflow);
    readRegister(r.gvcpNotEmpty);
    ConfigureIp();
}

void CGbePort::StopNetwork()
{
    std::lock_guard<std::mutex> network(networkMutex_);
    if (lwip_ && lwip_->added) {
        CoreLock core;
        networkUp_ = false;
        netif_set_link_down(&lwip_->netif);
        netif_set_down(&lwip_->netif);
        netif_remove(&lwip_->netif);
        autoip_stop(&lwip_->netif);
        dhcp_stop(&lwip_->netif);
        // The records are the port's own: detach them (lwIP's cleanup would
        // free them as if it had allocated them).
        netif_set_client_data(&lwip_->netif, LWIP_NETIF_CLIENT_DATA_INDEX_AUTOIP, nullptr);
        dhcp_remove_struct(&lwip_->netif);
        std::memset(&lwip_->netif, 0, sizeof lwip_->netif);
        std::memset(&lwip_->autoip, 0, sizeof lwip_->autoip);
        std::memset(&lwip_->dhcp, 0, sizeof lwip_->dhcp);
        lwip_->added = false;
    }
    networkUp_ = false;
    forgetCamera();
}

void CGbePort::interfaceAddresses(uint32_t& ip, uint32_t& mask, uint32_t& gateway)
{
    ip = mask = gateway = 0;
    if (!lwip_)
        return;
    CoreLock core;
    if (!lwip_->added)
        return;
    ip = lwip_ntohl(ip4_addr_get_u32(netif_ip4_addr(&lwip_->netif)));
    mask = lwip_ntohl(ip4_addr_get_u32(netif_ip4_netmask(&lwip_->netif)));
    gateway = lwip_ntohl(ip4_addr_get_u32(netif_ip4_gw(&lwip_->netif)));
}

uint32_t CGbePort::interfaceIp()
{
    uint32_t ip, mask, gateway;
    interfaceAddresses(ip, mask, gateway);
    return ip;
}

// Starts AutoIP or DHCP afresh and checks for the bound state, 10 ms apart.
bool CGbePort::waitBound(bool dhcp)
{
    if (!lwip_)
        return false;
    {
        CoreLock core;
        if (!lwip_->added)
            return false;
        if (dhcp) {
            dhcp_stop(&lwip_->netif);
            dhcp_start(&lwip_->netif);
        } else {
            autoip_stop(&lwip_->netif);
            autoip_start(&lwip_->netif);
        }
    }
    for (int i = 0; i < kBoundChecks && networkUp_ && receiveRun_; ++i) {
        {
            CoreLock core;
            const bool bound = dhcp ? lwip_->dhcp.state == DHCP_STATE_BOUND
                                    : lwip_->autoip.state == AUTOIP_STATE_BOUND;
            if (bound)
                return true;
        }
        std::this_thread::sleep_for(kBoundCheckInterval);
    }
    return false;
}

int32_t CGbePort::exchange(const uint8_t* packet, size_t size, uint16_t requestId, uint8_t* reply, size_t replySize,
                           uint32_t timeoutMs)
{
    const int s = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return kGvcpBindFailed;
    struct sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = lwip_htons(kLocalUdpPort);
    local.sin_addr.s_addr = lwip_htonl(interfaceIp());
    if (lwip_bind(s, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
        lwip_close(s);
        return kGvcpBindFailed;
    }
    uint32_t cameraIp;
    {
        templates::patterns::RecursiveMutexGuard guard(mutex_.get());
        cameraIp = cameraIp_;
    }
    struct sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = lwip_htons(kCameraUdpPort);
    remote.sin_addr.s_addr = lwip_htonl(cameraIp);
    int32_t result = kGvcpFailed;
    const auto sent = lwip_sendto(s, packet, size, 0, reinterpret_cast<struct sockaddr*>(&remote), sizeof remote);
    if (sent == static_cast<ssize_t>(size)) {
        // The time value of this platform (16 bytes): lwIP refuses a shorter
        // one and would then wait for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            struct timeval tv {};
            tv.tv_sec = left / 1000;
            tv.tv_usec = (left % 1000) * 1000;
            lwip_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            lwip_setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            std::memset(reply, 0, replySize);
            const auto got = lwip_recv(s, reply, replySize, 0);
            if (got <= 0)
                break;
            // A late acknowledge of an earlier request is not this one's.
            if (got >= 8 && (uint16_t{reply[6]} << 8 | reply[7]) == requestId) {
                result = static_cast<int32_t>(got);
                break;
            }
        }
    }
    lwip_close(s);
    return result;
}

}  // namespace quon::genicam
