// The node map's register cache over a camera that counts its reads: what
// the description lets it keep, what writes and invalidators change, and
// the nodes that share one register.
#include "GenApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

using namespace GenApi;

namespace {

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
    }
    // The camera changes a register by itself.
    void Set(uint64_t address, uint32_t value)
    {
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

    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x200, 0);
    std::map<int64_t, int> reads, writes;
    bool failing = false;
};

class RegisterCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.Set(0x100, 7);
        port.Set(0x104, 1);
        map._LoadXMLFromString(kXml);
        ASSERT_TRUE(map._Connect(&port, "Device"));
    }
    CIntegerPtr integer(const char* name) { return CIntegerPtr(map._GetNode(name)); }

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
    EXPECT_EQ(port.TakeReads(), (Reads{{0x100, 1}, {0x104, 1}, {0x108, 1}}));
    // The chains' registers are kept; the NoCache value is read every time.
    EXPECT_EQ(gain->GetAccessMode(), RW);
    EXPECT_EQ(gain->GetValue(), 7);
    EXPECT_EQ(port.TakeReads(), (Reads{{0x100, 1}}));
    gain->SetValue(9, true);
    EXPECT_EQ(port.Get(0x100), 9u);
    EXPECT_EQ(port.TakeReads(), Reads{});

    // The lock's register is read again once the command that invalidates it ran.
    port.Set(0x108, 1);
    CCommandPtr(map._GetNode("Start"))->Execute(true);
    port.TakeReads();
    EXPECT_EQ(gain->GetAccessMode(), RO);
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
        EXPECT_EQ(port.TakeReads()[static_cast<int64_t>(row.address)], row.readsAfterWrite) << row.node;
    }
    // A register whose invalidator is written is read again, once.
    CIntegerPtr size = integer("SizeByMode");
    port.Set(0x110, 100);
    EXPECT_EQ(size->GetValue(), 100);
    port.Set(0x110, 200);
    EXPECT_EQ(size->GetValue(), 100) << "kept: nothing said it changed";
    integer("Mode")->SetValue(2, true);
    EXPECT_EQ(size->GetValue(), 200);
    EXPECT_EQ(size->GetValue(), 200);
    EXPECT_EQ(port.TakeReads()[0x110], 2);
}

TEST_F(RegisterCacheTest, RegistersTheCameraChangesAreReadEveryTime)
{
    // NoCache, a polling time, and a register that a NoCache node shares.
    for (const char* name : {"Polled", "Word"}) {
        CIntegerPtr node = integer(name);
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
    EXPECT_THROW(mode->SetValue(6, true), GenICam::RuntimeException);
    port.failing = false;
    port.Set(0x104, 6);
    EXPECT_EQ(mode->GetValue(), 6);

    // A new port starts with nothing kept.
    CountingPort other;
    other.Set(0x104, 8);
    ASSERT_TRUE(map._Connect(&other, "Device"));
    EXPECT_EQ(mode->GetValue(), 8);
}

}  // namespace
