// The simulated CoaXPress camera as the host reaches it: command packets
// written through the quon_hal stand-in, on the board's camera-control core
// (data queues) and on a design's register core (command and acknowledge
// registers), with the CRC computed here independently (zlib).
#include "CxpState.h"
#include "Deflate.h"
#include "Description.h"
#include "SimHal.h"
#include "quon_sim_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

using namespace std::chrono;

// Board 0: the single-connector 2915 with a CoaXPress 2.0 camera (plain
// description first). Board 1: a four-connector 2660 with a CoaXPress 1.1
// camera on connector 2 whose manifest names the zipped description first.
const char* kConfig = R"({
  "boards": [
    { "index": 0, "type": 2915, "cameras": [ { "port": 0, "speed": 6250, "links": 1, "userId": "first" } ] },
    { "index": 1, "type": 2660, "cameras": [
        { "port": 2, "revision": "0x10001", "zipped": true, "controlPacketSizeMax": 512, "serial": "S-1" } ] }
  ]
})";

void useConfig()
{
    // The initialiser of a static runs once per process, so later calls cost nothing. openBoard
    // calls this ahead of its first use of the library, so that the variable is set before a
    // configuration is looked up.
    static const bool done = [] {
        const auto dir = quon::testing::programRuntimeDir();
        std::filesystem::create_directories(dir);
        const auto path = dir / "quon-sim-cxp-test.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the variable points to it.
        std::ofstream(path) << kConfig;
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        return true;
    }();
    (void)done;
}

// CRC over the bytes of the words as they lie in memory. zlib inverts its result at the end and
// the outer inversion takes that back, which leaves the plain register value that the link
// carries. The count is in words, hence the factor 4.
uint32_t jamCrc(const uint32_t* words, size_t count)
{
    return ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(words), static_cast<uInt>(4 * count)));
}

// Swaps between host order and the big-endian order of the link; being its own inverse, it serves
// both directions. On a little-endian host be(4) is 0x04000000, which lies in memory as 00 00 00
// 04.
uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

// Both test boards in their initial state; a device on one of them.
QHalDevice* openBoard(uint32_t index)
{
    useConfig();
    quon::sim::testing::halLibrary();
    // Both boards are reset whichever one is opened, so that no packet count, fault or link rate
    // of an earlier test reaches the next.
    EXPECT_EQ(quonSimResetBoard(0), 0);
    EXPECT_EQ(quonSimResetBoard(1), 0);
    return HAL(QHalInitDevice)(index);
}

enum class Core { Queues, Registers };

// An acknowledge as the host gets it: the words after its packet type
// (without the register core's CRC word), and whether that CRC was right.
struct Ack {
    // In order: the repeated tag if the packet is tagged, the code word, then for a successful
    // read the size and the data. The words stay as received, so size and data still need be().
    std::vector<uint32_t> words;
    bool crcOk = true;
    // The code is the low byte of its word, which a tag moves from place 0 to place 1. An
    // acknowledge without words gives 0xFF, the value write32 also returns when nothing came. A
    // tagged one must hold at least two words.
    uint8_t code() const { return words.empty() ? 0xFF : static_cast<uint8_t>(words[tagged ? 1 : 0]); }
    bool tagged = false;
};

// The host side of one connector, on either core.
class Wire {
public:
    Wire(QHalDevice* device, Core core, int port) : device_(device), core_(core), port_(port) {}

    // Sends a command: the words after the packet type.
    void send(const std::vector<uint32_t>& body, bool tagged)
    {
        if (core_ == Core::Queues) {
            // The queue header has the tagged flag in bit 21 and the number of following words
            // below it. A plain read is 2 followed by size and address; with a tag it is
            // 0x00200003 followed by three words. The core adds the CRC, so none is sent here.
            std::vector<uint32_t> packet{(tagged ? 1u << 21 : 0u) | static_cast<uint32_t>(body.size())};
            packet.insert(packet.end(), body.begin(), body.end());
            const int bytes = static_cast<int>(4 * packet.size());
            // A connector owns four queues: commands go into 4 * port + 3 and acknowledges come
            // out of 4 * port, so connector 2 uses 11 and 8. The time-out of 100 is the one the
            // tag test looks for in the camera's log.
            ASSERT_EQ(HAL(QHalDataQueueWriteBufferLong)(device_, 4 * port_ + 3, packet.data(), bytes, 100), bytes);
            return;
        }
        const int reg = QUON_SIM_CXP_PORT_REG(port_, QUON_SIM_CXP_TX_COMMAND);
        // On the register core the host frames the packet itself: a start word with bit 32 set,
        // the packet type, the body, its CRC, and an end word with bits 32 and 33 set. The order
        // of these writes is the packet.
        HAL(QHalRegisterWrite)(device_, reg, 0x00000001FBFBFBFBull);
        HAL(QHalRegisterWrite)(device_, reg, tagged ? 0x05050505u : 0x02020202u);
        for (uint32_t w : body)
            HAL(QHalRegisterWrite)(device_, reg, w);
        // The CRC covers the body, with the tag if there is one, but not the packet type written
        // before it.
        HAL(QHalRegisterWrite)(device_, reg, corruptCrc_ ? jamCrc(body.data(), body.size()) ^ 1
                                                        : jamCrc(body.data(), body.size()));
        HAL(QHalRegisterWrite)(device_, reg, 0x00000003FDFDFDFDull);
        uint64_t sent = 0;
        // The status has one bit per connector; it must be set once the end word is written.
        ASSERT_EQ(HAL(QHalRegisterRead)(device_, QUON_SIM_CXP_REG_PACKET_SENT, &sent), 0);
        ASSERT_TRUE((sent >> port_) & 1);
    }

    // The next acknowledge, or none within the time.
    std::optional<Ack> receive(int timeoutMs, bool tagged)
    {
        const auto end = steady_clock::now() + milliseconds(timeoutMs);
        Ack ack;
        ack.tagged = tagged;
        if (core_ == Core::Queues) {
            // The queue is looked at before the clock, so even a time of 0 gets one look. A
            // waiting acknowledge is taken even if the time has run out.
            while (HAL(QHalDataQueueGetNrOfWords)(device_, 4 * port_) == 0) {
                if (steady_clock::now() > end)
                    return std::nullopt;
                std::this_thread::sleep_for(microseconds(200));
            }
            uint32_t header = 0;
            if (HAL(QHalDataQueueReadBufferLong)(device_, 4 * port_, &header, 4, 0) != 4)
                return std::nullopt;
            // The low 16 bits of the header count the words that follow. An acknowledge of 0 words
            // skips the second read below.
            ack.words.resize(header & 0xFFFF);
            const int bytes = static_cast<int>(4 * ack.words.size());
            if (bytes && HAL(QHalDataQueueReadBufferLong)(device_, 4 * port_, ack.words.data(), bytes, 100) != bytes)
                return std::nullopt;
            // crcOk keeps its default here: this core checks the CRC itself and drops a damaged
            // acknowledge, so the host sees a time-out instead.
            return ack;
        }
        const int reg = QUON_SIM_CXP_PORT_REG(port_, QUON_SIM_CXP_RX_ACK);
        // One register read takes one word. Bit 32 marks the end of the packet and bit 33 that
        // nothing is there yet; a value with neither is a data word. Words already gathered are
        // kept while waiting for the rest.
        for (;;) {
            uint64_t v = 0;
            if (HAL(QHalRegisterRead)(device_, reg, &v) != 0)
                return std::nullopt;
            if (v & (1ull << 32))
                break;
            if (v & (1ull << 33)) {
                if (steady_clock::now() > end)
                    return std::nullopt;
                std::this_thread::sleep_for(microseconds(200));
                continue;
            }
            ack.words.push_back(static_cast<uint32_t>(v));
        }
        if (ack.words.empty())
            return std::nullopt;
        // The last word before the end mark is the CRC. It is taken off, so that callers find the
        // same words on both cores, and is compared over what remains.
        const uint32_t crc = ack.words.back();
        ack.words.pop_back();
        ack.crcOk = crc == jamCrc(ack.words.data(), ack.words.size());
        return ack;
    }

    // One read or write, tagged with `tag` when given; the acknowledge.
    std::optional<Ack> transact(bool write, uint32_t address, std::vector<uint32_t> data, uint32_t size,
                                std::optional<uint8_t> tag = std::nullopt, int timeoutMs = 100)
    {
        std::vector<uint32_t> body;
        // The tag fills all four bytes of its word: 9 becomes 0x09090909.
        if (tag)
            body.push_back(*tag * 0x01010101u);
        // The operation code shares a word with the size, which must stay below 2^24 to leave its
        // byte free. A write of 4 bytes is 0x04000001, in memory 01 00 00 04.
        body.push_back(be(size) | (write ? 1u : 0u));
        body.push_back(be(address));
        body.insert(body.end(), data.begin(), data.end());
        send(body, tag.has_value());
        return receive(timeoutMs, tag.has_value());
    }

    // Succeeds only for code 0 with exactly three words: code, size and value. No acknowledge and
    // a refusal both give an empty result, so tests that expect silence can use it too.
    std::optional<uint32_t> read32(uint32_t address)
    {
        auto ack = transact(false, address, {}, 4);
        if (!ack || ack->code() != 0 || ack->words.size() != 3)
            return std::nullopt;
        return be(ack->words[2]);
    }

    // Reads any length through packets of at most `chunk` bytes.
    std::optional<std::string> readBytes(uint32_t address, uint32_t size, uint32_t chunk = 480)
    {
        std::string out;
        // 1000 bytes go as 480, 480 and 40. The default chunk stays under the 512-byte packet
        // limit configured for the camera of board 1. One failed packet discards what was gathered
        // so far.
        for (uint32_t done = 0; done < size; done += chunk) {
            const uint32_t n = std::min(chunk, size - done);
            auto ack = transact(false, address + done, {}, n);
            if (!ack || ack->code() != 0 || be(ack->words[1]) != n)
                return std::nullopt;
            // The bytes are taken as they lie in memory, without a swap: text and files have no
            // word order.
            out.append(reinterpret_cast<const char*>(ack->words.data() + 2), n);
        }
        return out;
    }

    // Returns the acknowledge code, 1 for a write that was done, or 0xFF when no acknowledge came
    // in time.
    uint8_t write32(uint32_t address, uint32_t value)
    {
        auto ack = transact(true, address, {be(value)}, 4);
        return ack ? ack->code() : 0xFF;
    }

    void corruptCrc(bool on) { corruptCrc_ = on; }

private:
    // Borrowed: the fixture opens the device and frees it in TearDown.
    QHalDevice* device_;
    Core core_;
    int port_;
    bool corruptCrc_ = false;
};

// Runs its tests once per core against the camera of board 0, with power on and the link locked at
// 1250 when a test begins. What differs between the cores is kept in Wire and in the helpers here.
class CxpCamera : public ::testing::TestWithParam<Core> {
protected:
    void SetUp() override
    {
        device_ = openBoard(0);
        ASSERT_NE(device_, nullptr);
        // Until this reset the data queues are plain board queues and no camera answers on them,
        // so it has to come before the first command.
        if (GetParam() == Core::Queues) {
            ASSERT_EQ(HAL(QHalCameraCtrlIsAvailable)(device_), 0);
            ASSERT_EQ(HAL(QHalCameraCtrlReset)(device_), 0);
        }
        wire_.emplace(device_, GetParam(), 0);
        // The camera starts at 1250 after power-up; with the receiver at another rate its
        // acknowledges would be lost.
        linkUp(1250);
    }
    void TearDown() override { EXPECT_EQ(HAL(QHalFreeDevice)(device_), 0); }

    // Power on and the receiver at a rate, through the core's own controls.
    void linkUp(uint32_t rate)
    {
        if (GetParam() == Core::Queues) {
            // State 2 is on and 1, in powerOff, is off. Repeating it while the power is on must
            // not restart the camera: the link test calls linkUp(6250) only to move the receiver,
            // and expects the camera's rate to be kept.
            ASSERT_EQ(HAL(QHalCameraCtrlSetPortPowerState)(device_, 0, 2), 0);
            ASSERT_EQ(HAL(QHalCameraCtrlSetPortDataPathSpeed)(device_, 0, rate), 0);
            return;
        }
        HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_REG_POWER_ENABLE_W, 1);
        static const uint32_t rates[] = {1250, 2500, 3125, 5000, 6250, 10000, 12500};
        // The register takes the place of the rate in the table: 1250 is 0 and 6250 is 4. The rate
        // must be one of the table's.
        const auto code = std::find(std::begin(rates), std::end(rates), rate) - std::begin(rates);
        HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_PORT_REG(0, QUON_SIM_CXP_DOWNLINK_BIT_RATE), code);
    }

    void powerOff()
    {
        if (GetParam() == Core::Queues)
            ASSERT_EQ(HAL(QHalCameraCtrlSetPortPowerState)(device_, 0, 1), 0);
        else
            HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_REG_POWER_ENABLE_W, 0);
    }

    // A fresh snapshot on every call, taken from the simulator and not over the link, so it also
    // works while the camera cannot be reached.
    QuonSimCxpLink link()
    {
        QuonSimCxpLink l{};
        EXPECT_EQ(quonSimCxpLinkState(0, 0, &l), 0);
        return l;
    }

    QHalDevice* device_ = nullptr;
    std::optional<Wire> wire_;
};

TEST_P(CxpCamera, AnswersBootstrapRegistersAndServesItsDescriptionPlainAndZipped)
{
    EXPECT_EQ(wire_->read32(0x0000), 0xC0A79AE5u);
    EXPECT_EQ(wire_->read32(0x0004), 0x20000u);
    EXPECT_EQ(wire_->read32(0x4044), 0x6u);
    EXPECT_EQ(wire_->read32(0x4018), (1u << 16) | 0x48);  // one link at 6250 Mbit/s
    EXPECT_EQ(wire_->read32(0x4014), (1u << 16) | 0x28);  // after power-up: discovery rate
    const auto vendor = wire_->readBytes(0x2000, 32);
    ASSERT_TRUE(vendor);
    // The name is padded with zeros to its 32 bytes; c_str() ends the comparison at the first one.
    EXPECT_STREQ(vendor->c_str(), "Quon Simulation");

    ASSERT_EQ(wire_->read32(0x0008), 2u);  // plain and zipped
    for (uint32_t entry : {0u, 1u}) {
        // This write selects the manifest entry whose URL address the next read returns, so it
        // must come first. A successful write answers 1, not 0.
        ASSERT_EQ(wire_->write32(0x000C, entry), 1);
        const auto urlAddress = wire_->read32(0x0018);
        ASSERT_TRUE(urlAddress);
        const auto url = wire_->readBytes(*urlAddress, 256);
        ASSERT_TRUE(url);
        const std::string text = url->c_str();
        ASSERT_EQ(text.rfind("Local:", 0), 0u) << text;
        // The URL has three parts parted by semicolons, the last two in hexadecimal without a
        // prefix. "Local:cam.xml;100000;2A0", for example, would mean 672 bytes from address
        // 0x100000.
        const size_t a = text.find(';'), b = text.find(';', a + 1);
        ASSERT_NE(b, std::string::npos) << text;
        const uint32_t start = static_cast<uint32_t>(std::stoul(text.substr(a + 1, b - a - 1), nullptr, 16));
        const uint32_t length = static_cast<uint32_t>(std::stoul(text.substr(b + 1), nullptr, 16));
        const auto file = wire_->readBytes(start, length);
        ASSERT_TRUE(file) << text;
        if (entry == 0) {
            EXPECT_NE(text.find(".xml;"), std::string::npos) << text;
            EXPECT_NE(file->find("<RegisterDescription"), std::string::npos);
            // The closing tag shows that the length in the URL reaches the end of the file and
            // that the last, shorter chunk arrived.
            EXPECT_NE(file->find("</RegisterDescription>"), std::string::npos);
        } else {
            EXPECT_NE(text.find(".zip;"), std::string::npos) << text;
            EXPECT_EQ(file->substr(0, 4), std::string("PK\x03\x04", 4));
        }
    }
}

TEST_P(CxpCamera, WorkedExampleCarriesTheCrcOfTheStandard)
{
    // A 4-byte read at 0: 00 00 00 04 | 00 00 00 00 has the CRC 0x6F5D8656.
    const uint32_t body[] = {be(4), 0};
    // Ties jamCrc to a known value first, as the CRC checks of the register core rest on it.
    EXPECT_EQ(jamCrc(body, 2), 0x6F5D8656u);
    const auto ack = wire_->transact(false, 0, {}, 4);
    ASSERT_TRUE(ack);
    // Only the register core can fail here; on the data queues the flag is never cleared.
    EXPECT_TRUE(ack->crcOk);
    ASSERT_EQ(ack->words.size(), 3u);
    EXPECT_EQ(ack->words[0], 0u);
    EXPECT_EQ(be(ack->words[1]), 4u);
}

TEST_P(CxpCamera, WritesReadBackAndRefusalsCarryTheirCodes)
{
    EXPECT_EQ(wire_->write32(0x6000, 640), 1);  // Width
    EXPECT_EQ(wire_->read32(0x6000), 640u);
    uint32_t raw = 0;
    // Reads the camera's memory past the link, so the value comes back as the raw big-endian bytes
    // and needs the swap.
    ASSERT_EQ(quonSimCxpReadCamera(0, 0, 0x6000, &raw, 4), 0);
    EXPECT_EQ(be(raw), 640u);

    struct Case {
        const char* what;
        bool write;
        uint32_t address;
        std::vector<uint32_t> data;
        uint32_t size;
        uint8_t code;
    };
    // Both length cases with 0x46 contradict themselves: a read brings no data, and a write of 4
    // bytes brings one word, not two. The refused write of 17 has the right form and fails on its
    // value alone.
    const Case cases[] = {
        {"invalid address", false, 0x7000, {}, 4, 0x40},
        {"invalid data (width 17)", true, 0x6000, {be(17)}, 4, 0x41},
        {"write to read-only", true, 0x0000, {be(1)}, 4, 0x43},
        {"write to the description", true, 0x100000, {be(1)}, 4, 0x43},
        {"size too large", false, 0x100000, {}, 2048, 0x45},
        {"read with data words", false, 0x6000, {0}, 4, 0x46},
        {"write size and data differ", true, 0x6000, {0, 0}, 4, 0x46},
        {"size 0", false, 0x6000, {}, 0, 0x46},
        {"unknown connection config speed", true, 0x4014, {be(0x10099)}, 4, 0x41},
    };
    for (const auto& c : cases) {
        const auto ack = wire_->transact(c.write, c.address, c.data, c.size);
        ASSERT_TRUE(ack) << c.what;
        EXPECT_EQ(ack->code(), c.code) << c.what;
        // A refusal is the code word alone, without size or data.
        EXPECT_EQ(ack->words.size(), 1u) << c.what;
    }
    EXPECT_EQ(wire_->read32(0x6000), 640u);  // refused writes changed nothing

    // An unknown operation code.
    wire_->send({be(4) | 0x07, 0}, false);
    const auto ack = wire_->receive(200, false);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code(), 0x42);
}

TEST_P(CxpCamera, TaggedPacketsGetTheirTagBackAndA11CameraIgnoresThem)
{
    // Tag 0 is a tag like the others: what makes a packet tagged is its packet type, or the header
    // bit on the queues, not the value.
    for (uint8_t tag : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
        const auto ack = wire_->transact(false, 0, {}, 4, tag);
        ASSERT_TRUE(ack);
        ASSERT_EQ(ack->words.size(), 4u);
        EXPECT_EQ(ack->words[0], tag * 0x01010101u);
        EXPECT_EQ(ack->code(), 0);
        EXPECT_EQ(be(ack->words[3]), 0xC0A79AE5u);
    }
    QuonSimCxpPacket log[4];
    // The log is filled oldest first. It has room for four but returns three, since the reset in
    // SetUp emptied it; entry 1 is therefore the packet with tag 0x7F.
    ASSERT_EQ(quonSimCxpReceived(0, 0, log, 4), 3u);
    EXPECT_EQ(log[1].tag, 0x7F);
    EXPECT_TRUE(log[1].tagged);
    // The camera-control core hands the packet over with the send's time-out;
    // the register core takes none.
    EXPECT_EQ(log[1].timeoutMs, GetParam() == Core::Queues ? 100u : QUON_SIM_CXP_NO_TIMEOUT);
}

TEST_P(CxpCamera, FaultsSilenceErrorsPendingAndDamage)
{
    // Silent for two packets, then answers again.
    ASSERT_EQ(quonSimCxpSilent(0, 0, 2), 0);
    // Each unanswered packet uses up one of the two silences, so the third is answered without
    // clearing the fault.
    EXPECT_FALSE(wire_->transact(false, 0, {}, 4, std::nullopt, 50));
    EXPECT_FALSE(wire_->transact(false, 0, {}, 4, std::nullopt, 50));
    EXPECT_EQ(wire_->read32(0), 0xC0A79AE5u);

    // Error acknowledges instead of the work.
    ASSERT_EQ(quonSimCxpErrorAck(0, 0, 0x47, 5), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(wire_->write32(0x6004, 100), 0x47) << i;
    // 768 is the value before any write: the five refused writes did not reach the register. The
    // fault is used up by then, so the same write now succeeds.
    EXPECT_EQ(wire_->read32(0x6004), 768u);
    EXPECT_EQ(wire_->write32(0x6004, 100), 1);

    // A damaged command: the camera finds the CRC wrong, answers 0x47, writes nothing.
    ASSERT_EQ(quonSimCxpCorrupt(0, 0, true, 1), 0);
    EXPECT_EQ(wire_->write32(0x6004, 200), 0x47);
    EXPECT_EQ(wire_->read32(0x6004), 100u);
    QuonSimCxpPacket log[2];
    // More than two packets were received, and a log of two gets the latest, still oldest first:
    // the damaged write, then the read that followed it.
    ASSERT_EQ(quonSimCxpReceived(0, 0, log, 2), 2u);
    EXPECT_FALSE(log[0].crcOk);
    EXPECT_EQ(log[0].answer, 0x47u);
    EXPECT_TRUE(log[1].crcOk);

    // A damaged acknowledge: a wrong CRC word on the register core, lost on
    // the camera-control core (which checks the link CRC itself).
    ASSERT_EQ(quonSimCxpCorrupt(0, 0, false, 1), 0);
    const auto damaged = wire_->transact(false, 0, {}, 4, std::nullopt, 50);
    if (GetParam() == Core::Registers) {
        ASSERT_TRUE(damaged);
        EXPECT_FALSE(damaged->crcOk);
    } else {
        EXPECT_FALSE(damaged);
    }
    EXPECT_EQ(wire_->read32(0), 0xC0A79AE5u);
}

TEST_P(CxpCamera, PendingAcknowledgesComeFirstAndTheFinalOneLater)
{
    // One packet gets code 4 with the value 3000 first, and its real acknowledge 150 ms later.
    // 3000 is only what the camera announces; the delay is set apart from it.
    ASSERT_EQ(quonSimCxpPendingAck(0, 0, 4, 3000, 150, 1), 0);
    const auto start = steady_clock::now();
    wire_->send({be(4), be(0x6000)}, false);
    const auto wait = wire_->receive(100, false);
    ASSERT_TRUE(wait);
    ASSERT_EQ(wait->words.size(), 3u);
    EXPECT_EQ(wait->code(), 4);
    EXPECT_EQ(be(wait->words[2]), 3000u);
    EXPECT_FALSE(wire_->receive(20, false));  // the final one is not there yet
    const auto final = wire_->receive(2000, false);
    ASSERT_TRUE(final);
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
    EXPECT_EQ(final->code(), 0);

    ASSERT_EQ(quonSimCxpPendingAck(0, 0, 2, 0, 0, 1), 0);
    const auto tentative = wire_->transact(true, 0x6004, {be(99)}, 4, uint8_t{9});
    ASSERT_TRUE(tentative);
    // Unlike code 4, this acknowledge has no size or value, only the tag and a code word with 2 in
    // all four bytes. The final one carries the tag again and the code of the write.
    EXPECT_EQ(tentative->words, (std::vector<uint32_t>{0x09090909u, 0x02020202u}));
    const auto done = wire_->receive(200, true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code(), 1);

    // A late final acknowledge: blocking queue reads wake when it becomes due.
    // (Measured from before the send only: a loaded machine may take long to send.)
    ASSERT_EQ(quonSimCxpAckDelay(0, 0, 120), 0);
    const auto t0 = steady_clock::now();
    wire_->send({be(4), 0}, false);
    const auto late = wire_->receive(2000, false);
    ASSERT_TRUE(late);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(120));
}

TEST_P(CxpCamera, LinkNeedsPowerPresenceAndTheCamerasRate)
{
    EXPECT_TRUE(link().locked);
    // The camera moves to 6250 Mbit/s: its acknowledge already leaves at the
    // new rate, which the board does not receive yet.
    EXPECT_FALSE(wire_->transact(true, 0x4014, {be(0x10048)}, 4));
    EXPECT_FALSE(link().locked);
    EXPECT_EQ(link().cameraRate, 6250u);
    EXPECT_FALSE(wire_->read32(0));
    linkUp(6250);
    EXPECT_TRUE(link().locked);
    EXPECT_EQ(wire_->read32(0x4014), 0x10048u);

    // The user-defined name survives a power cycle, the features do not.
    const uint32_t name[4] = {0x6F6C6568, 0, 0, 0};  // "helo"
    // Text goes out unswapped: the word 0x6F6C6568 lies in little-endian memory as 68 65 6C 6F,
    // the bytes of "helo".
    auto ack = wire_->transact(true, 0x20C0, {name[0], name[1], name[2], name[3]}, 16);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code(), 1);
    EXPECT_EQ(wire_->write32(0x6000, 320), 1);
    powerOff();
    EXPECT_FALSE(link().cameraPowered);
    EXPECT_FALSE(wire_->read32(0));
    linkUp(1250);
    // 1024 is the power-up value; the 320 written before the power cut is gone.
    EXPECT_EQ(wire_->read32(0x6000), 1024u);
    const auto userId = wire_->readBytes(0x20C0, 16);
    ASSERT_TRUE(userId);
    EXPECT_STREQ(userId->c_str(), "helo");

    // Pulled out and plugged in again: powered up afresh at the discovery rate.
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, false), 0);
    EXPECT_FALSE(wire_->read32(0));
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, true), 0);
    // No linkUp is needed: the connector kept its power and its receiver rate of 1250, which is
    // also where the camera starts again.
    EXPECT_EQ(wire_->read32(0), 0xC0A79AE5u);

    // A connection reset returns to the discovery rate.
    EXPECT_EQ(wire_->write32(0x4014, 0x10048), 0xFF);  // ack lost at the new rate
    linkUp(6250);
    EXPECT_TRUE(link().locked);
    // The camera falls back to 1250 while the receiver stays at 6250. The test therefore does not
    // wait for an acknowledge but asks the simulator for the camera's rate.
    wire_->send({be(4) | 1, be(0x4000), be(1)}, false);
    EXPECT_EQ(link().cameraRate, 1250u);
}

TEST_P(CxpCamera, ReceivedLogKeepsTheLastPackets)
{
    ASSERT_EQ(quonSimCxpClearFaults(0, 0), 0);
    for (uint32_t i = 0; i < 20; ++i)
        wire_->write32(0x6000, 16 * (i + 1));
    EXPECT_EQ(quonSimCxpReceivedCount(0, 0), 20u);
    QuonSimCxpPacket log[32];
    // The log keeps 16 packets while the count goes on. Sequence numbers start at 1, so after 20
    // packets the entries are 5 to 20.
    ASSERT_EQ(quonSimCxpReceived(0, 0, log, 32), 16u);
    EXPECT_EQ(log[0].sequence, 5u);
    EXPECT_EQ(log[15].sequence, 20u);
    EXPECT_TRUE(log[15].write);
    EXPECT_EQ(log[15].address, 0x6000u);
    EXPECT_EQ(log[15].size, 4u);
    EXPECT_EQ(log[15].answer, 1u);
    // The three words are size with operation code, address and value; the last value written is
    // 16 * 20 = 320.
    ASSERT_EQ(log[15].wordCount, 3u);
    EXPECT_EQ(be(log[15].words[2]), 320u);
}

// Runs every CxpCamera test on both cores. The names become part of the test names, so they may
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cores, CxpCamera, ::testing::Values(Core::Queues, Core::Registers),
                         [](const auto& info) { return info.param == Core::Queues ? "DataQueues" : "Registers"; });

// Opens board 1 and leaves it as the reset made it: no power, no rate set, and the camera-control
// core not yet reset. The tests bring up what they need themselves.
class CxpBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = openBoard(1);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(HAL(QHalFreeDevice)(device_), 0); }
    QHalDevice* device_ = nullptr;
};

TEST_F(CxpBoard, ConnectorsCamerasAndTheControlCoreFollowTheBoardDescription)
{
    QuonSimCxpLink l{};
    // Connector 3 exists without a camera, which the link state reports as a success with
    // cameraPlaced false. Connector 4 is past the last of four and is an error. Setting a fault
    // needs a camera, so an empty connector is refused there.
    EXPECT_EQ(quonSimCxpLinkState(1, 3, &l), 0);
    EXPECT_FALSE(l.cameraPlaced);
    EXPECT_EQ(quonSimCxpLinkState(1, 4, &l), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(quonSimCxpSilent(1, 0, 1), QHAL_ERR_INVALID_ARGUMENT);  // no camera there
    EXPECT_EQ(HAL(QHalCameraCtrlSetPortPowerState)(device_, 4, 2), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalCameraCtrlSetPortDataPathSpeed)(device_, 2, 1000), QHAL_ERR_INVALID_ARGUMENT);

    // Before the camera-control core is reset, the queues are plain board queues.
    const uint32_t word = 5;
    // Queue 11 is the command queue of connector 2 (4 * 2 + 3). Before the reset the word just
    // stays in it; the reset then empties the queue, so that old words are not taken for a
    // command.
    ASSERT_EQ(HAL(QHalDataQueueWriteBufferLong)(device_, 11, &word, 4, 0), 4);
    EXPECT_EQ(HAL(QHalDataQueueGetNrOfWords)(device_, 11), 1);
    ASSERT_EQ(HAL(QHalCameraCtrlReset)(device_), 0);
    EXPECT_EQ(HAL(QHalDataQueueGetNrOfWords)(device_, 11), 0);

    ASSERT_EQ(HAL(QHalCameraCtrlSetPortPowerState)(device_, 2, 2), 0);
    ASSERT_EQ(HAL(QHalCameraCtrlSetPortDataPathSpeed)(device_, 2, 1250), 0);
    ASSERT_EQ(HAL(QHalCameraCtrlSetPortDataPathState)(device_, 2, 5), 0);
    ASSERT_EQ(HAL(QHalCameraCtrlSetPortCxpLedState)(device_, 2, 4), 0);
    ASSERT_EQ(quonSimCxpLinkState(1, 2, &l), 0);
    EXPECT_TRUE(l.locked);
    EXPECT_EQ(l.dataPathState, 5u);
    EXPECT_EQ(l.ledState, 4u);

    Wire wire(device_, Core::Queues, 2);
    // These values follow the revision and packet size limit in the configuration of this camera.
    EXPECT_EQ(wire.read32(0x0004), 0x10001u);
    EXPECT_EQ(wire.read32(0x4044), 0x2u);
    EXPECT_EQ(wire.read32(0x400C), 512u);
    // A tagged packet gets silence from this camera, not an error code, so a host learns of it
    // only by the time-out.
    EXPECT_FALSE(wire.transact(false, 0, {}, 4, uint8_t{1}, 50));  // 1.1: tags unknown
    ASSERT_EQ(wire.write32(0x000C, 0), 1);
    const auto url = wire.readBytes(*wire.read32(0x0018), 256);
    ASSERT_TRUE(url);
    EXPECT_NE(std::string(url->c_str()).find(".zip;"), std::string::npos) << url->c_str();
    const auto serial = wire.readBytes(0x20B0, 16);
    ASSERT_TRUE(serial);
    EXPECT_STREQ(serial->c_str(), "S-1");
}

TEST_F(CxpBoard, RegisterCoreTransceiversReportRateLockAndErrors)
{
    auto read = [&](int reg) {
        uint64_t v = 0;
        EXPECT_EQ(HAL(QHalRegisterRead)(device_, reg, &v), 0);
        return v;
    };
    const int status = QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_STATUS);
    const int nit = QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_NOT_IN_TABLE);
    // Five bits are written but the board has four connectors, so 0x1F reads back as 0xF.
    HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_REG_POWER_ENABLE_W, 0x1F);
    EXPECT_EQ(read(QUON_SIM_CXP_REG_POWER_ENABLE_R), 0xFu);  // four connectors
    EXPECT_TRUE(read(status) & (1ull << 49));
    // Bit 48 is the lock. It is clear because the connector has power but its receiver has not
    // been set to the camera's rate.
    EXPECT_FALSE(read(status) & (1ull << 48));
    const uint64_t errors = read(nit);
    EXPECT_GT(read(nit), errors);  // errors grow without lock

    // Each transceiver kind selects 1250 Mbit/s its own way.
    struct Select {
        const char* kind;
        std::vector<std::pair<int, uint64_t>> writes;
    };
    // The first two kinds are set through an address and a data register. The address says where
    // the next data word goes, so the pairs below must be written in their order.
    const int drpAddress = QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_DRP_ADDRESS);
    const int drpData = QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_DRP_WRITE_DATA);
    const Select selects[] = {
        {"core 1", {{drpAddress, 0x1b}, {drpData, 0x78c0}, {drpAddress, 0x1c}, {drpData, 0x20}}},
        {"core 2", {{drpAddress, 0xa9}, {drpData, 0x1010}, {drpAddress, 0x5e}, {drpData, 0x1082}}},
        {"cores 3 and 6", {{QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_SET_BIT_RATE), 0}}},
        {"core 10", {{QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_DOWNLINK_BIT_RATE), 0}}},
    };
    for (const auto& s : selects) {
        // Code 4 moves the receiver to 6250, away from the camera's 1250, and breaks the lock.
        // Without this step a kind whose writes do nothing would pass on the lock left by the one
        // before it.
        HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_PORT_REG(2, QUON_SIM_CXP_DOWNLINK_BIT_RATE), 4);
        EXPECT_FALSE(read(status) & (1ull << 48)) << s.kind;
        for (const auto& [reg, value] : s.writes)
            HAL(QHalRegisterWrite)(device_, reg, value);
        EXPECT_TRUE(read(status) & (1ull << 48)) << s.kind;
        EXPECT_EQ(read(status) & 0xFFFFFF, 0u) << s.kind;
        EXPECT_EQ(read(nit), 0u) << s.kind;
        // This register has two bits per connector, so those of connector 2 are bits 4 and 5.
        EXPECT_EQ((read(QUON_SIM_CXP_REG_RX_STATUS) >> 4) & 3, 3u) << s.kind;
    }

    // Receive reset: the done bit is clear while the reset bit is set.
    HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_REG_RX_RESET, 1u << 2);
    EXPECT_FALSE((read(QUON_SIM_CXP_REG_RX_RESET_DONE) >> 2) & 1);
    HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_REG_RX_RESET, 0);
    EXPECT_TRUE((read(QUON_SIM_CXP_REG_RX_RESET_DONE) >> 2) & 1);

    // Applet port 0 routed to connector 2: its command register reaches that camera.
    HAL(QHalRegisterWrite)(device_, QUON_SIM_CXP_REG_DISCOVERY_SELECT_W, 0x7654321276543012ull);
    EXPECT_EQ(read(QUON_SIM_CXP_REG_DISCOVERY_SELECT_R), 0x7654321276543012ull);
    Wire wire(device_, Core::Registers, 0);
    EXPECT_EQ(wire.read32(0), 0xC0A79AE5u);
    // The packet was sent on port 0 but counts at connector 2, where the power and the rate were
    // set above.
    EXPECT_EQ(quonSimCxpReceivedCount(1, 2), 1u);
}

// data inflated by zlib from a raw deflate stream, or "<broken>".
std::string inflated(const std::string& packed, size_t size)
{
    // One byte more than expected: empty data still has room for output, and a stream that yields
    // too much ends in a different length instead of passing.
    std::string out(size + 1, '\0');
    z_stream z{};
    // Negative window bits mean a raw stream without zlib's header and checksum, as ZIP archives
    // hold it; 15 allows the largest window.
    if (inflateInit2(&z, -15) != Z_OK)
        return "<broken>";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The whole input is there, so a single call has to reach the end of the stream. A cut stream,
    // or one that needs more than the room given, does not return Z_STREAM_END.
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : "<broken>";
}

TEST(CxpDescription, ArchivesHoldTheDescriptionDeflatedWithItsCrc)
{
    // The built-in one deflated when the simulator is built, a file's one
    // when it is read.
    const auto builtIn = quon::sim::cxp::loadDescription("");
    // 30 bytes is the fixed part of a ZIP local file header; the name and then the data follow it.
    ASSERT_GT(builtIn.zip.size(), 30u);
    EXPECT_EQ(builtIn.zip[8], 8);  // deflated
    quon::testing::TempDir dir;
    const auto file = dir.path() / "cam.xml";
    // The temporary stream closes here, so the loader below finds the whole file.
    std::ofstream(file) << "<RegisterDescription MajorVersion=\"3\" MinorVersion=\"4\"/>";
    const auto d = quon::sim::cxp::loadDescription(file.string());
    EXPECT_EQ(d.name, "cam.xml");
    EXPECT_EQ(d.zipName(), "cam.zip");
    EXPECT_EQ(d.version[0], 3u);
    EXPECT_EQ(d.version[1], 4u);
    const std::string& z = d.zip;
    ASSERT_GT(z.size(), 30 + d.name.size());
    EXPECT_EQ(z.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(z[8], 8);  // deflated
    uint32_t crc = 0;
    uint32_t packedSize = 0;
    // In the local file header the CRC stands at offset 14 and the packed size at 18, both
    // little-endian, so a plain copy is right on a little-endian host.
    std::memcpy(&crc, z.data() + 14, 4);
    std::memcpy(&packedSize, z.data() + 18, 4);
    EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(d.xml.data()),
                                                 static_cast<uInt>(d.xml.size()))));
    // The data starts right behind the name: for "cam.xml" at 30 + 7 = 37.
    EXPECT_EQ(inflated(z.substr(30 + d.name.size(), packedSize), d.xml.size()), d.xml);
}

TEST(CxpDescription, OwnDeflateIsWhatZlibInflates)
{
    // Repeats at every distance and length the format has, runs longer than
    // one match, text without repeats, and a description of a megabyte.
    std::mt19937 random(7);
    std::vector<std::string> inputs = {"", "a", "abc", std::string(1000, 'x'), quon::sim::cxp::loadDescription("").xml};
    std::string large;
    // Refers into the vector, so it is used only up to the next push_back, which may move the
    // strings.
    const std::string& xml = inputs.back();
    // Pieces of 100 to 4099 bytes from random places give repeats at many distances, and the
    // number after each breaks up the match. A start in the first half is always inside the text.
    while (large.size() < (1u << 20))
        large += xml.substr(random() % (xml.size() / 2), 100 + random() % 4000) + std::to_string(random());
    inputs.push_back(large);
    // Two letters repeat nearly everywhere, 256 almost nowhere. With at least 40000 bytes the
    // texts are longer than the 32768 bytes a deflate match can reach back.
    for (const int alphabet : {2, 16, 256}) {
        std::string text(40000 + random() % 40000, '\0');
        for (char& c : text)
            c = static_cast<char>(random() % alphabet);
        inputs.push_back(text);
    }
    for (const std::string& input : inputs) {
        const std::string packed = quon::sim::cxp::deflateFixed(input);
        // Compared inside EXPECT_TRUE, so that a failure prints the length and not a megabyte of
        // text.
        EXPECT_TRUE(inflated(packed, input.size()) == input) << input.size() << " bytes";
    }
    // A stream without any matches would inflate correctly too; only the size shows that the
    // repeats are found.
    EXPECT_LT(quon::sim::cxp::deflateFixed(large).size(), large.size() / 5);
}

TEST(CxpDescription, TheFormsThatFitAreStoredInTheOrderAsked)
{
    quon::sim::cxp::Description d;
    d.name = "cam.xml";
    d.xml = std::string(1000, 'x');
    d.zip = std::string(100, 'z');
    // The second form starts at the next multiple of 16: behind 1000 bytes at 1008, behind 100
    // bytes at 112. With the archive first and room for 1100, the plain form would end at 1112 and
    // is left out. A form may fill the room exactly, as 1000 in 1000 does.
    const struct {
        bool zippedFirst;
        size_t room;
        std::vector<std::pair<std::string, size_t>> stored;  // name, offset
    } rows[] = {
        {false, 4096, {{"cam.xml", 0}, {"cam.zip", 1008}}},
        {true, 4096, {{"cam.zip", 0}, {"cam.xml", 112}}},
        {false, 1000, {{"cam.xml", 0}}},       // the archive no longer fits behind it
        {false, 999, {{"cam.zip", 0}}},        // the plain form does not fit at all
        {true, 1100, {{"cam.zip", 0}}},
        {false, 99, {}},
    };
    for (const auto& row : rows) {
        std::vector<std::pair<std::string, size_t>> stored;
        for (const auto& form : quon::sim::cxp::storedForms(d, row.zippedFirst, row.room))
            stored.emplace_back(form.name, form.offset);
        EXPECT_EQ(stored, row.stored) << row.zippedFirst << " " << row.room;
    }
}

}  // namespace
