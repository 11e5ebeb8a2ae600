// Commands and enumeration entries as real cameras describe them: command
// registers that can only be written, and entries whose availability hangs on
// another feature.
#include "MemoryPort.h"

#include <gtest/gtest.h>

#include <utility>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

// Loads one description into a node map and plays the camera behind it: the tests change register
// memory directly and check what commands and enumeration entries report through the map. For each
// test the fixture builds fresh memory, a port over it and a map connected to that port, so no
// register value carries over between tests. The addresses here repeat those written in the
// description's text and nothing ties the two together, so a register has to be moved in both
// places.
enum Register : unsigned {
    RegTriggerSoftware = 0x10,  // write-only, the camera never clears it
    RegCounterReset = 0x18,     // write-only, reached through an integer
    RegUserSetSave = 0x14,      // read back: the camera clears it when done
    RegSensorMode = 0x20,
    RegHdrCapable = 0x24,       // 1 when the sensor offers its HDR mode
    MemorySize = 0x100,
};

// The registers the tests read back or change from outside the map are marked NoCache, so that a
// value set in memory is seen at the next access. Binned hangs on a constant 0 and so is never
// implemented, while Hdr follows a register and can change during a test.
constexpr const char* kXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Commands" VendorName="Tarvex" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000003"
    VersionGuid="00000000-0000-0000-0000-000000000004" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>TriggerSoftware</pFeature>
    <pFeature>UserSetSave</pFeature>
    <pFeature>SensorMode</pFeature>
  </Category>
  <Command Name="TriggerSoftware" NameSpace="Standard">
    <pValue>TriggerSoftwareReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="TriggerSoftwareReg">
    <Address>0x10</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="CounterReset" NameSpace="Standard">
    <pValue>CounterResetValue</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <Integer Name="CounterResetValue">
    <pValue>CounterResetReg</pValue>
  </Integer>
  <IntReg Name="CounterResetReg">
    <Address>0x18</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="UserSetSave" NameSpace="Standard">
    <pValue>UserSetSaveReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="UserSetSaveReg">
    <Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Enumeration Name="SensorMode" NameSpace="Custom">
    <EnumEntry Name="Linear"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Hdr"><pIsAvailable>HdrCapable</pIsAvailable><Value>1</Value></EnumEntry>
    <EnumEntry Name="Binned"><pIsImplemented>Never</pIsImplemented><Value>2</Value></EnumEntry>
    <pValue>SensorModeReg</pValue>
  </Enumeration>
  <IntReg Name="SensorModeReg">
    <Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="HdrCapable">
    <Address>0x24</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="Never"><Value>0</Value></Integer>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)xml";

class CameraCommandsAndEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        map._LoadXMLFromString(kXml);
        // The name is that of the Port node which every register gives as its pPort. A failure
        // here is fatal, so the test body does not run on an unconnected map.
        ASSERT_TRUE(map._Connect(&port, "Device"));
    }

    // The order of these three matters: the port is built from the memory, and on destruction the
    // map goes first, while the port it is connected to still exists.
    CameraMemory memory{MemorySize};
    MemoryPort port{memory};
    CNodeMapRef map{"Device"};
};

TEST_F(CameraCommandsAndEntries, WriteOnlyCommandIsDoneOnceExecuted)
{
    // On its register, or through an integer in front of it.
    for (const auto& [name, address] : {std::pair{"TriggerSoftware", RegTriggerSoftware},
                                        std::pair{"CounterReset", RegCounterReset}}) {
        CCommandPtr command(map._GetNode(name));
        ASSERT_TRUE(command.IsValid()) << name;
        EXPECT_EQ(command->GetAccessMode(), WO) << name;
        EXPECT_TRUE(command->IsDone(true)) << name << ": nothing pending before the first execution";
        for (int i = 0; i < 2; ++i) {
            // Nothing else clears this register, so without the reset the second round would find
            // the 1 left by the first and pass even if Execute wrote nothing.
            memory.Set32BE(address, 0);
            command->Execute(true);
            EXPECT_EQ(memory.Get32BE(address), 1u) << name;
            // Taken after the test's own look at the memory, so that only a read made by IsDone
            // can change the count.
            const int readsBefore = memory.reads;
            EXPECT_TRUE(command->IsDone(true)) << name << " " << i;
            EXPECT_EQ(memory.reads, readsBefore) << name << ": a write-only register is never read";
        }
    }

    // A command whose register can be read back still waits for the camera.
    CCommandPtr save(map._GetNode("UserSetSave"));
    save->Execute(true);
    // The register still holds the 1 that Execute wrote; the test then clears it in the camera's
    // place, and the command counts as done.
    EXPECT_FALSE(save->IsDone(true));
    memory.Set32BE(RegUserSetSave, 0);
    EXPECT_TRUE(save->IsDone(true));
}

TEST_F(CameraCommandsAndEntries, EntriesReportTheirOwnAvailability)
{
    CEnumerationPtr mode(map._GetNode("SensorMode"));
    ASSERT_TRUE(mode.IsValid());
    struct Row {
        const char* entry;
        uint32_t hdrCapable;
        EAccessMode expected;
    };
    // Hdr goes from NA to RO as the register goes from 0 to 1, on the same map, so an availability
    // worked out once and kept would fail the fifth row. Binned stays NI in both halves.
    const Row rows[] = {
        {"Linear", 0, RO}, {"Hdr", 0, NA}, {"Binned", 0, NI},
        {"Linear", 1, RO}, {"Hdr", 1, RO}, {"Binned", 1, NI},
    };
    for (const Row& row : rows) {
        memory.Set32BE(RegHdrCapable, row.hdrCapable);
        IEnumEntry* entry = mode->GetEntryByName(row.entry);
        ASSERT_NE(entry, nullptr) << row.entry;
        EXPECT_EQ(entry->GetAccessMode(), row.expected) << row.entry << " with HdrCapable " << row.hdrCapable;
    }
    NodeList_t entries;
    mode->GetEntries(entries);
    EXPECT_EQ(entries.size(), 3u) << "every entry is listed, whatever its availability";
}

TEST_F(CameraCommandsAndEntries, AnEntryThatIsNotAvailableCannotBeSelected)
{
    CEnumerationPtr mode(map._GetNode("SensorMode"));
    memory.Set32BE(RegHdrCapable, 0);
    // 1 is Hdr, unavailable while the register reads 0, and 2 is Binned, which is not implemented.
    for (int64_t value : {1, 2}) {
        try {
            // Only an AccessException counts as the refusal; an exception of another type leaves
            // the loop and fails the test.
            mode->SetIntValue(value, true);
            ADD_FAILURE() << "entry " << value << " selected";
        } catch (const GenICam::AccessException&) {
        }
    }
    EXPECT_EQ(memory.Get32BE(RegSensorMode), 0u) << "a refused entry reached the camera";

    memory.Set32BE(RegHdrCapable, 1);
    // The value refused above is now accepted with only HdrCapable changed, which shows that the
    // refusal came from the entry's availability and not from the value or the register.
    mode->SetIntValue(1, true);
    EXPECT_EQ(memory.Get32BE(RegSensorMode), 1u);
    EXPECT_EQ(mode->GetCurrentEntry(false, false)->GetSymbolic(), "Hdr");
}

}  // namespace
