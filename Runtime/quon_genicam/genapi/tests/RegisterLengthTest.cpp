// Register lengths that no camera register can have, from the description or
// from the camera itself, are refused as GenICam exceptions before the engine
// allocates a buffer of that length (a failed allocation aborts the process).
#include "GenApi.h"
#include "MemoryPort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

std::string description(const std::string& textLength, const std::string& wideLength = "<pLength>WideLength</pLength>")
{
    return R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="LengthCamera" VendorName="Tarvex" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000021" VersionGuid="00000000-0000-0000-0000-000000000022"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>Text</pFeature><pFeature>Shown</pFeature></Category>
  <StringReg Name="Text"><Address>0x100</Address>)xml" +
           textLength + R"xml(<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <Integer Name="Sixteen"><Value>16</Value></Integer>
  <Integer Name="Terabyte"><Value>1099511627776</Value></Integer>
  <IntReg Name="TextLength"><Address>0x10</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="WideLength"><Address>0x18</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Shown"><pValue>Wide</pValue></Integer>
  <IntReg Name="Wide"><Address>0x20</Address>)xml" +
           wideLength + R"xml(<AccessMode>RO</AccessMode>
    <pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)xml";
}

// A big-endian 64-bit register the camera sets by itself.
void set64(CameraMemory& memory, uint64_t address, uint64_t value)
{
    memory.Set32BE(address, static_cast<uint32_t>(value >> 32));
    memory.Set32BE(address + 4, static_cast<uint32_t>(value));
}

// The exception's text, or "" when nothing was thrown.
template <class Code>
std::string invalidArgument(Code&& code)
{
    try {
        code();
    } catch (const GenICam::InvalidArgumentException& e) {
        return e.GetDescription();
    }
    return "";
}

}  // namespace

TEST(RegisterLengthTest, DescriptionLengthsNoRegisterCanHaveAreRefusedAtLoading)
{
    const struct {
        std::string textLength;
        std::string wideLength;
        std::string refusal;
    } refused[] = {
        // The engine saturates what does not fit 64 bits.
        {"<Length>" + std::string(99, '2') + "8</Length>", "<Length>8</Length>", "'Text' has a length of 9223372036854775807"},
        {"<Length>-1</Length>", "<Length>8</Length>", "'Text' has a length of -1"},
        {"<Length>16777217</Length>", "<Length>8</Length>", "'Text' has a length of 16777217"},
        {"<Length>0</Length>", "<Length>8</Length>", "'Text' has a length of 0"},
        {"<pLength>Terabyte</pLength>", "<Length>8</Length>", "'Text' has a length of 1099511627776"},
        // A number's register: 1 to 8 bytes.
        {"<Length>16</Length>", "<Length>0</Length>", "'Wide' has a length of 0"},
        {"<Length>16</Length>", "<Length>9</Length>", "'Wide' has a length of 9"},
        {"<Length>16</Length>", "<pLength>Sixteen</pLength>", "'Wide' has a length of 16"},
        // The engine finds a node nested in another one by its name too.
        {"<Length>16</Length><IntReg Name=\"Nested\"><Address>0x40</Address><Length>0</Length><pPort>Device</pPort>"
         "</IntReg>",
         "<Length>8</Length>", "'Nested' has a length of 0"},
        // A length held by a register that comes later in the document: that
        // register's own length is checked before the engine reads it.
        {"<pLength>Later</pLength><IntReg Name=\"Later\"><Address>0x40</Address><Length>" + std::string(99, '5') +
             "8</Length><pPort>Device</pPort></IntReg>",
         "<Length>8</Length>", "'Later' has a length of 9223372036854775807"},
        {"<pLength>Via</pLength><Integer Name=\"Via\"><pValue>Deep</pValue></Integer><IntReg Name=\"Deep\">"
         "<Address>0x40</Address><Length>-1</Length><pPort>Device</pPort></IntReg>",
         "<Length>8</Length>", "'Deep' has a length of -1"},
    };
    for (const auto& row : refused) {
        CNodeMapRef map;
        const std::string why =
            invalidArgument([&] { map._LoadXMLFromString(description(row.textLength, row.wideLength).c_str()); });
        EXPECT_NE(why.find("Register " + row.refusal + " bytes"), std::string::npos)
            << row.textLength << row.wideLength << ": " << why;
    }

    // The longest register loads; shorter ones read.
    for (const char* length : {"<Length>16</Length>", "<pLength>Sixteen</pLength>", "<Length>16777216</Length>"}) {
        CNodeMapRef map;
        map._LoadXMLFromString(description(length).c_str());
        CameraMemory memory(0x1000);
        memory.SetText(0x100, "camera");
        MemoryPort camera(memory);
        ASSERT_TRUE(map._Connect(&camera, "Device"));
        if (std::string(length) != "<Length>16777216</Length>") {
            EXPECT_EQ(std::string(CStringPtr(map._GetNode("Text"))->GetValue().c_str()), "camera") << length;
        }
    }
}

TEST(RegisterLengthTest, LengthsTheCameraDecidesAreCheckedBeforeEachAccess)
{
    CameraMemory memory(0x1000);
    memory.SetText(0x100, "camera");
    set64(memory, 0x10, 16);
    set64(memory, 0x18, 4);
    set64(memory, 0x20, 0x01020304'00000000);
    MemoryPort camera(memory);
    CNodeMapRef map;
    map._LoadXMLFromString(description("<pLength>TextLength</pLength>").c_str());
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    CStringPtr text(map._GetNode("Text"));
    CIntegerPtr shown(map._GetNode("Shown"));
    EXPECT_EQ(text->GetValue(), "camera");
    EXPECT_EQ(shown->GetValue(), 0x01020304);

    // The camera now reports lengths no register can have: the accesses are
    // refused, directly and through a feature whose value is such a register.
    set64(memory, 0x10, uint64_t{1} << 40);
    set64(memory, 0x18, ~uint64_t{0});
    EXPECT_NE(invalidArgument([&] { text->GetValue(); }).find("Register 'Text' has a length of 1099511627776"),
              std::string::npos);
    EXPECT_NE(invalidArgument([&] { shown->GetValue(); }).find("Register 'Wide' has a length of -1"),
              std::string::npos);

    // A number's register of no bytes would be read as whatever the
    // engine's buffer held; of nine, past the number.
    for (uint64_t wide : {uint64_t{0}, uint64_t{9}}) {
        set64(memory, 0x18, wide);
        EXPECT_NE(invalidArgument([&] { shown->GetValue(); })
                      .find("Register 'Wide' has a length of " + std::to_string(wide) + " bytes"),
                  std::string::npos);
    }

    // And served again once the camera's lengths are sound.
    set64(memory, 0x10, 16);
    set64(memory, 0x18, 8);
    EXPECT_EQ(text->GetValue(), "camera");
    EXPECT_EQ(shown->GetValue(), 0x0102030400000000);
}
