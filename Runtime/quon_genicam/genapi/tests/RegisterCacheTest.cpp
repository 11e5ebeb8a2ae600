// The node map's register cache over a camera that counts its reads: what
// the description lets it keep, what writes and invalidators change, and
// the nodes that share one register.
#include "DescriptionText.h"
#include "GenApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace GenApi;
using quon::genicam::testing::DescriptionDocument;
using quon::genicam::testing::RegisterText;

namespace {

// Runs a node map against a port backed by plain memory, so that a test can tell a value taken
// from the cache from one read from the camera. Node calls pass through the map to CountingPort,
// which counts reads by address and logs writes, while tests change the same memory directly to
// play the camera. A stale answer then shows as an old value, and a needless read as a count. The
// fixture tests share the description below; the rows at the end each load a small one into a new
// map and port. A port has to be connected after the description is loaded.
constexpr const char* kXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="CacheCamera" VendorName="Tarvex" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000011" VersionGuid="00000000-0000-0000-0000-000000000012"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>Gain</pFeature></Category>
  <Integer Name="Gain">
    <pIsAvailable>GainAvailable</pIsAvailable>
    <pIsLocked>Running</pIsLocked>
    <pValue>GainReg</pValue>
    <Min>0</Min>
    <Max>1000</Max>
  </Integer>
  <IntReg Name="GainReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntSwissKnife Name="GainAvailable">
    <pVariable Name="MODE">ModeReg</pVariable>
    <Formula>MODE = 1</Formula>
  </IntSwissKnife>
  <Integer Name="Mode"><pValue>ModeReg</pValue><Min>0</Min><Max>10</Max></Integer>
  <IntReg Name="ModeReg"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Running"><Address>0x108</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <pInvalidator>Start</pInvalidator><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StartReg"><Address>0x10C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="SizeByMode"><Address>0x110</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <pInvalidator>ModeReg</pInvalidator><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Around"><Address>0x114</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>WriteAround</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Polled"><Address>0x118</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <PollingTime>1000</PollingTime><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Word"><Address>0x120</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Status"><Address>0x120</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <MaskedIntReg Name="FieldA"><Address>0x130</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>31</LSB><MSB>24</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="FieldB"><Address>0x130</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>23</LSB><MSB>16</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <Integer Name="Selector"><pValue>SelectorReg</pValue><Min>0</Min><Max>3</Max></Integer>
  <IntReg Name="SelectorReg"><Address>0x140</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Indexed"><Address>0x150</Address><pIndex Offset="4">SelectorReg</pIndex><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)xml";

// Camera memory that counts the reads and writes of each address.
class CountingPort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        // Throws before counting or copying, so a failed access leaves the memory, the counts and
        // the log as they were.
        if (failing)
            throw GenICam::RuntimeException("link down");
        ++reads[address];
        std::memcpy(buffer, bytes.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        if (failing)
            throw GenICam::RuntimeException("link down");
        ++writes[address];
        std::memcpy(bytes.data() + address, buffer, static_cast<size_t>(length));
        // Get decodes exactly four bytes, so writes of other lengths are counted and logged but
        // not listed here.
        if (length == 4)
            written.emplace_back(address, Get(static_cast<uint64_t>(address)));
        // The node map's own writes go into the log as well as those made past it. The map must
        // still keep what it wrote through a WriteThrough register, as the Mode row below expects
        // no read after its write.
        log.Record(static_cast<uint64_t>(address), static_cast<uint64_t>(length));
    }
    PortWriteLog* GetWriteLog() override { return &log; }
    // A write that the library makes past the node map.
    void WritePast(uint64_t address, uint32_t value)
    {
        // Changes memory and log but neither writes nor written, so these two hold only what came
        // through Write.
        Set(address, value);
        log.Record(address, 4);
    }
    // The camera changes a register by itself.
    void Set(uint64_t address, uint32_t value)
    {
        // The descriptions declare their registers BigEndian, so the value is swapped on a
        // little-endian host before it is stored. Nothing goes into the log, which leaves the
        // cache no sign of the change.
        const uint32_t raw = __builtin_bswap32(value);
        std::memcpy(bytes.data() + address, &raw, 4);
    }
    uint32_t Get(uint64_t address) const
    {
        uint32_t raw;
        std::memcpy(&raw, bytes.data() + address, 4);
        return __builtin_bswap32(raw);
    }
    // Reads since the last call, by address.
    std::map<int64_t, int> TakeReads() { return std::exchange(reads, {}); }

    // Addresses index this memory directly, so each register in a test's description has to end at
    // or below 0x200.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x200, 0);
    std::map<int64_t, int> reads, writes;
    std::vector<std::pair<int64_t, uint32_t>> written;  // 4-byte writes: address, value as the camera holds it
    PortWriteLog log;
    bool failing = false;
};

class RegisterCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gain starts at 7 and the mode at 1, which makes the formula MODE = 1 true and Gain
        // available. Running at 0x108 stays 0, so Gain is not locked.
        port.Set(0x100, 7);
        port.Set(0x104, 1);
        map._LoadXMLFromString(kXml);
        // Device is the Port node that every pPort in the description names, so it exists only
        // once the XML is loaded.
        ASSERT_TRUE(map._Connect(&port, "Device"));
    }
    CIntegerPtr integer(const char* name) { return CIntegerPtr(map._GetNode(name)); }

    // Declared before map and so destroyed after it, since the map is given this port's address.
    CountingPort port;
    CNodeMapRef map{"Device"};
};

using Reads = std::map<int64_t, int>;

TEST_F(RegisterCacheTest, AFeatureAccessReadsEachRegisterOfItsChainsAtMostOnce)
{
    CIntegerPtr gain = integer("Gain");
    // Access mode and value, as the feature workers ask them.
    EXPECT_EQ(gain->GetAccessMode(), RW);
    EXPECT_EQ(gain->GetValue(), 7);
    // 0x100 is the value, 0x104 feeds the availability formula and 0x108 the lock. Asking for the
    // access mode and then for the value must not read any of them twice.
    EXPECT_EQ(port.TakeReads(), (Reads{{0x100, 1}, {0x104, 1}, {0x108, 1}}));
    // The chains' registers are kept; the NoCache value is read every time.
    EXPECT_EQ(gain->GetAccessMode(), RW);
    EXPECT_EQ(gain->GetValue(), 7);
    EXPECT_EQ(port.TakeReads(), (Reads{{0x100, 1}}));
    gain->SetValue(9, true);
    EXPECT_EQ(port.Get(0x100), 9u);
    // SetValue checks access and range first. The mode and lock registers are still kept and the
    // limits are constants, so the write costs no read.
    EXPECT_EQ(port.TakeReads(), Reads{});

    // The lock's register is read again once the command that invalidates it ran.
    port.Set(0x108, 1);
    CCommandPtr(map._GetNode("Start"))->Execute(true);
    // Drops whatever Execute itself read, so that the count below covers the access mode alone.
    port.TakeReads();
    EXPECT_EQ(gain->GetAccessMode(), RO);
    // Only the lock is read again. The mode register at 0x104 is not tied to Start and must
    // survive the command.
    EXPECT_EQ(port.TakeReads(), (Reads{{0x108, 1}}));
}

TEST_F(RegisterCacheTest, WritesRefreshWhatTheyWroteAndWhatTheyInvalidate)
{
    struct Row {
        const char* node;
        uint64_t address;
        int readsAfterWrite;  // of the register, by a read right after the write
    };
    // WriteThrough keeps what it wrote; WriteAround reads it back.
    const Row rows[] = {{"Mode", 0x104, 0}, {"Around", 0x114, 1}, {"Word", 0x120, 1}};
    for (const Row& row : rows) {
        CIntegerPtr node = integer(row.node);
        node->SetValue(3, true);
        port.TakeReads();
        EXPECT_EQ(node->GetValue(), 3) << row.node;
        // Indexing the returned map gives 0 for an address that was not read, which is what the
        // Mode row expects.
        EXPECT_EQ(port.TakeReads()[static_cast<int64_t>(row.address)], row.readsAfterWrite) << row.node;
    }
    // A register whose invalidator is written is read again, once.
    CIntegerPtr size = integer("SizeByMode");
    port.Set(0x110, 100);
    EXPECT_EQ(size->GetValue(), 100);
    port.Set(0x110, 200);
    EXPECT_EQ(size->GetValue(), 100) << "kept: nothing said it changed";
    // The feature writes ModeReg, and it is ModeReg that SizeByMode names as its invalidator. The
    // rule must follow the register written, whichever node the write came through.
    integer("Mode")->SetValue(2, true);
    EXPECT_EQ(size->GetValue(), 200);
    EXPECT_EQ(size->GetValue(), 200);
    // Of the four reads of the node, the first and the one after the mode write reach the camera;
    // the other two are answered from the cache.
    EXPECT_EQ(port.TakeReads()[0x110], 2);
}

TEST_F(RegisterCacheTest, RegistersTheCameraChangesAreReadEveryTime)
{
    // NoCache, a polling time, and a register that a NoCache node shares.
    for (const char* name : {"Polled", "Word"}) {
        CIntegerPtr node = integer(name);
        // Gives the cache a chance to keep the old value, without which the check after the change
        // would prove nothing.
        node->GetValue();
        port.Set(name == std::string("Polled") ? 0x118 : 0x120, 42);
        EXPECT_EQ(node->GetValue(), 42) << name;
    }
}

TEST_F(RegisterCacheTest, NodesOnOneRegisterSeeEachOthersWrites)
{
    CIntegerPtr a = integer("FieldA");
    CIntegerPtr b = integer("FieldB");
    EXPECT_EQ(a->GetValue() + b->GetValue(), 0);
    a->SetValue(0x11, true);
    b->SetValue(0x22, true);
    a->SetValue(0x33, true);
    // Bit 31 is the lowest bit here, so FieldA is the low byte and FieldB the byte above it. The
    // register goes from 0x11 to 0x2211 to 0x2233. Each write reads, changes and writes the whole
    // register, so a stale copy in the last one would wipe out the 0x22.
    EXPECT_EQ(port.Get(0x130), 0x2233u) << "a field's write kept the other field";
    EXPECT_EQ(a->GetValue(), 0x33);
    EXPECT_EQ(b->GetValue(), 0x22);

    // A selector's indexed registers: each value its own register.
    port.Set(0x150, 10);
    port.Set(0x154, 11);
    CIntegerPtr selector = integer("Selector");
    CIntegerPtr indexed = integer("Indexed");
    selector->SetValue(0, true);
    EXPECT_EQ(indexed->GetValue(), 10);
    selector->SetValue(1, true);
    EXPECT_EQ(indexed->GetValue(), 11);
    indexed->SetValue(12, true);
    selector->SetValue(0, true);
    // The write of 12 went to 0x154 while the selector was 1, so the value at 0x150 must be
    // untouched by it.
    EXPECT_EQ(indexed->GetValue(), 10);
    EXPECT_EQ(port.Get(0x154), 12u);
}

TEST_F(RegisterCacheTest, InvalidatingAndFailedWritesForgetTheKeptValues)
{
    CIntegerPtr mode = integer("Mode");
    EXPECT_EQ(mode->GetValue(), 1);
    port.Set(0x104, 5);  // changed past the node map
    EXPECT_EQ(mode->GetValue(), 1);
    map._InvalidateNodes();
    EXPECT_EQ(mode->GetValue(), 5);

    // A write that failed may have landed: the next read asks the camera.
    port.failing = true;
    // The cache holds 5 at this point, and neither 5 nor 6 may be trusted after the error.
    EXPECT_THROW(mode->SetValue(6, true), GenICam::RuntimeException);
    port.failing = false;
    // The port throws before it copies, so this plays the case where the write reached the camera
    // though the call failed. A cache that kept 5 would fail the next check.
    port.Set(0x104, 6);
    EXPECT_EQ(mode->GetValue(), 6);

    // A new port starts with nothing kept.
    CountingPort other;
    other.Set(0x104, 8);
    // The map still holds 6 from the first port, and the same address has 8 on the new one.
    ASSERT_TRUE(map._Connect(&other, "Device"));
    EXPECT_EQ(mode->GetValue(), 8);
}

TEST_F(RegisterCacheTest, WritesPastTheNodeMapAreForgottenAtTheNextAccess)
{
    CIntegerPtr mode = integer("Mode");
    EXPECT_EQ(mode->GetValue(), 1);
    // Unlike Set, this leaves a record in the log, which the map has to look at before it answers
    // from the cache.
    port.WritePast(0x104, 4);
    EXPECT_EQ(mode->GetValue(), 4);
    // What the written register invalidates goes too.
    CIntegerPtr size = integer("SizeByMode");
    port.Set(0x110, 30);
    EXPECT_EQ(size->GetValue(), 30);
    // This change alone would go unseen. The logged write to 0x104 in the next step is what drops
    // the kept 30, because ModeReg invalidates SizeByMode.
    port.Set(0x110, 31);
    port.WritePast(0x104, 5);
    EXPECT_EQ(size->GetValue(), 31);
    // The camera may have changed anything.
    port.Set(0x104, 6);
    // The entry names no address, so every kept value has to go, not just those near a known
    // write.
    port.log.RecordEverything();
    EXPECT_EQ(mode->GetValue(), 6);
}

// Cases where the cache once answered what the camera no longer held, each
// on a description of its own.
std::string intReg(const char* name, const char* address, const char* more = "")
{
    // more takes further child elements of the register, such as a pInvalidator.
    return RegisterText("IntReg", name, address, more);
}

// body holds just the nodes a case needs and is wrapped into a full description before loading.
// run does the checks and gets the port too, to play the camera.
struct CacheRow {
    const char* what;
    std::string body;
    std::function<void(CountingPort&, CNodeMapRef&)> run;
};

TEST(RegisterCacheRows, EachReadReturnsWhatTheCameraHolds)
{
    const CacheRow rows[] = {
        {"a command on a WriteThrough register is done once the camera clears it",
         R"(<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>)" +
             intReg("StartReg", "0x10"),
         [](CountingPort& port, CNodeMapRef& map) {
             CCommandPtr start(map._GetNode("Start"));
             start->Execute(true);
             // The register still holds the 1 that Execute wrote. If the cache kept it as an
             // ordinary written value, IsDone would go on seeing 1 after the camera cleared it and
             // the command would never finish.
             EXPECT_FALSE(start->IsDone(true));
             port.Set(0x10, 0);
             EXPECT_TRUE(start->IsDone(true));
             EXPECT_EQ(CIntegerPtr(map._GetNode("StartReg"))->GetValue(), 0);
         }},
        {"a field beside a command bit does not send the command again",
         R"(<Command Name="Start"><pValue>StartBit</pValue><CommandValue>1</CommandValue></Command>
  <MaskedIntReg Name="StartBit"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Bit>31</Bit><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <MaskedIntReg Name="Mode"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><LSB>23</LSB><MSB>21</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>)",
         [](CountingPort& port, CNodeMapRef& map) {
             CCommandPtr(map._GetNode("Start"))->Execute(true);
             port.Set(0x20, 0);  // acquisition stopped
             CIntegerPtr(map._GetNode("Mode"))->SetValue(5, true);
             // Mode covers bits 23 to 21, which lie 8 above the lowest bit, so 5 becomes 0x500.
             // Building the write on the 1 left from Execute would send 0x501 and start the
             // command again.
             EXPECT_EQ(port.written.back(), (std::pair<int64_t, uint32_t>{0x20, 0x500}));
         }},
        {"a register invalidated by one whose address an embedded swiss knife makes",
         intReg("Target", "0x30", "<pInvalidator>Shifted</pInvalidator>") +
             R"(<IntReg Name="Shifted"><Address>0x40</Address>
    <IntSwissKnife Name="ShiftedOffset"><pVariable Name="O">OffsetReg</pVariable><Formula>O</Formula></IntSwissKnife>
    <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>)" +
             intReg("OffsetReg", "0x58"),
         [](CountingPort& port, CNodeMapRef& map) {
             // Shifted lies at 0x40 plus the value of OffsetReg, so at 0x50 now. Its fixed part
             // alone gives the wrong place, so the cache must not tie Target to writes at 0x40.
             port.Set(0x58, 0x10);
             port.Set(0x30, 0x8000);
             CIntegerPtr target(map._GetNode("Target"));
             EXPECT_EQ(target->GetValue(), 0x8000);
             CIntegerPtr(map._GetNode("Shifted"))->SetValue(1, true);
             EXPECT_EQ(port.Get(0x50), 1u) << "written at the address the swiss knife makes";
             port.Set(0x30, 0x8100);  // the write changed it
             EXPECT_EQ(target->GetValue(), 0x8100);
         }},
        {"a NoCache register reached through an index on a cached register's address",
         intReg("Plain", "0x64") +
             R"(<IntReg Name="Status"><Address>0x60</Address><pIndex Offset="4">Selector</pIndex><Length>4</Length>
    <AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess></IntReg>)" +
             intReg("Selector", "0x70"),
         [](CountingPort& port, CNodeMapRef& map) {
             port.Set(0x64, 768);
             CIntegerPtr plain(map._GetNode("Plain"));
             EXPECT_EQ(plain->GetValue(), 768);
             // Status lies at 0x60 plus 4 times Selector, so index 1 puts it on Plain's address.
             // Selector is 0 throughout this case, and Plain must still be read each time because
             // the index could get there.
             port.Set(0x64, 800);  // the camera's status at index 1
             EXPECT_EQ(plain->GetValue(), 800);
         }},
        {"a FloatReg without Cachable is WriteThrough",
         R"(<FloatReg Name="Gain"><Address>0x80</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>)",
         [](CountingPort& port, CNodeMapRef& map) {
             CFloatPtr gain(map._GetNode("Gain"));
             gain->SetValue(2.5, true);
             port.TakeReads();
             // 2.5 has an exact 4-byte float form, so plain equality holds after the round trip.
             EXPECT_EQ(gain->GetValue(), 2.5);
             EXPECT_EQ(port.TakeReads(), (std::map<int64_t, int>{})) << "kept what it wrote";
         }},
        {"a register invalidated by a command is read again once the command is done",
         R"(<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>)" +
             intReg("StartReg", "0x90") + intReg("Running", "0x94", "<pInvalidator>Start</pInvalidator>"),
         [](CountingPort& port, CNodeMapRef& map) {
             CIntegerPtr running(map._GetNode("Running"));
             CCommandPtr start(map._GetNode("Start"));
             EXPECT_EQ(running->GetValue(), 0);
             start->Execute(true);
             port.Set(0x94, 1);
             // Execute has written the command's register but the command is not done, so the 0
             // read earlier must already be gone.
             EXPECT_EQ(running->GetValue(), 1) << "while the command runs";
             port.Set(0x90, 0);
             port.Set(0x94, 2);
             // Asking IsDone is how the map learns that the command finished. A 1 kept from the
             // read above has to be dropped here, as no write marks the change.
             EXPECT_TRUE(start->IsDone(true));
             EXPECT_EQ(running->GetValue(), 2) << "after it";
             port.TakeReads();
             EXPECT_EQ(running->GetValue(), 2);
             EXPECT_EQ(port.TakeReads(), (std::map<int64_t, int>{})) << "kept again";
         }},
        {"an increment counted from the lowest minimum",
         R"(<Integer Name="Wide"><pValue>WideReg</pValue><Min>-9223372036854775808</Min>
    <Max>9223372036854775807</Max><Inc>3</Inc></Integer>
  <IntReg Name="WideReg"><Address>0xA0</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>)",
         [](CountingPort&, CNodeMapRef& map) {
             // 1 - INT64_MIN = 2^63 + 1, a multiple of 3.
             CIntegerPtr wide(map._GetNode("Wide"));
             // The distance does not fit a signed 64-bit integer, so it has to be counted
             // unsigned: 9223372036854775809 is 3 times 3074457345618258603. For the value 2 the
             // distance is one more, which leaves a remainder of 1 and is refused.
             EXPECT_NO_THROW(wide->SetValue(1, true));
             EXPECT_THROW(wide->SetValue(2, true), GenICam::OutOfRangeException);
             EXPECT_EQ(wide->GetValue(), 1);
         }},
    };
    for (const CacheRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new port and map, so no kept value, count or log entry passes from one
        // case to the next. The port comes first so that it outlives the map.
        CountingPort port;
        CNodeMapRef map("Device");
        map._LoadXMLFromString(DescriptionDocument(row.body));
        ASSERT_TRUE(map._Connect(&port, "Device"));
        // A GenApi exception becomes a failure of its own row, and the rows after it still run.
        try {
            row.run(port, map);
        } catch (const GenICam::GenericException& e) {
            ADD_FAILURE() << e.GetDescription();
        }
    }
}

}  // namespace
