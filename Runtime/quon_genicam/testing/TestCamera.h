/*
 * Defines one camera in two matching halves: an XML description for a GenICam node map, and the
 * register values that PowerUpTestCamera() writes into a CameraMemory. The enum gives the
 * addresses to C++ code while the XML repeats them as literals, so a register that moves must be
 * changed in both. Byte order must agree as well: each numeric Set call has to use the order that
 * the register's Endianess element names, or the feature reads a swapped value.
 */
#pragma once
#include "CameraMemory.h"

// The GenICam description of the small test camera that the tests of the
// node-map layer and of the camera model put into an in-memory port. It uses
// what real cameras use: registers of both byte orders, a converter, a
// SwissKnife, a selector over indexed registers, masked bit fields sharing one
// register, string registers, a self-clearing command, and features that are
// write-only, not available or not implemented.
namespace quon::genicam::testing {

// Register addresses of the test camera.
enum TestCameraRegister : unsigned {
    RegWidth = 0x100,          // 32-bit big-endian
    // The opposite order to its neighbour Width: 480 is 0x1E0 and is stored as E0 01 00 00, which
    // a big-endian read would take for 0xE0010000.
    RegHeight = 0x104,         // 32-bit little-endian
    // ExposureTime multiplies by 10 on writing and divides by 10 on reading, so 250 microseconds
    // are stored as 2500. The raw limits of 10 and 1000000 therefore mean 1 to 100000
    // microseconds.
    RegExposureRaw = 0x108,    // 32-bit big-endian, tenths of a microsecond
    RegGain = 0x110,           // IEEE float, 32-bit big-endian
    // TriggerMode, ReverseX and TestPattern share this word, so writing one must keep the bits of
    // the others. Trigger on, reverse-x on and pattern 5 together give 0x001 + 0x010 + 0x500 =
    // 0x511.
    RegControlBits = 0x120,    // 32-bit little-endian: bit 0 trigger, bit 4 reverse-x, bits 8-11 pattern
    // The AcquisitionStart command writes its CommandValue, 1, here. PowerUpTestCamera() does not
    // set this register.
    RegAcquisitionStart = 0x130,
    RegTemperature = 0x140,    // IEEE double, 64-bit little-endian
    // The CounterReset feature cannot be read through the node map, so a test has to look at the
    // memory itself to see what was written.
    RegResetCounter = 0x150,   // write-only
    // The feature is the register itself, with no Min, Max or Inc around it. Being signed,
    // 0xFFFFFFF0 reads as -16.
    RegOffsetX = 0x160,        // 32-bit big-endian, signed
    // The selected register lies at 0x200 + 4 * GainSelector: All is 0x200, Red 0x204, Green 0x208
    // and Blue 0x20C.
    RegBlackLevel = 0x200,     // four 32-bit big-endian registers, one per GainSelector entry
    // The 32 bytes end exactly where RegUserId begins, so a longer vendor field would overlap the
    // user id.
    RegVendorName = 0x1000,    // 32 bytes
    RegUserId = 0x1020,        // 16 bytes
    // A size in bytes, not a register: it must stay above the end of the last field, which is
    // 0x1030 for the user id.
    TestCameraMemorySize = 0x2000,
};

// The text starts right after the opening parenthesis because an XML declaration must be the very
// first thing in a document; a line break before it would make the document ill-formed. Most
// features are an outer node with limits or a formula over an inner register node, as Width is
// over WidthReg. GainSelector is different: it keeps its value in the node map, so changing it
// writes no camera register. LegacyMode and FutureMode both point at the constant 0 in Never,
// which makes the first not available and the second not implemented.
inline constexpr const char* kTestCameraXml = R"xml(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="QuonTestCamera" VendorName="Tarvex" ToolTip="Test camera"
    StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000001"
    VersionGuid="00000000-0000-0000-0000-000000000002"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>AcquisitionControl</pFeature>
    <pFeature>AnalogControl</pFeature>
    <pFeature>DeviceControl</pFeature>
  </Category>
  <Category Name="ImageFormatControl" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>OffsetX</pFeature>
    <pFeature>PayloadSize</pFeature>
    <pFeature>ReverseX</pFeature>
    <pFeature>TestPattern</pFeature>
  </Category>
  <Category Name="AcquisitionControl" NameSpace="Standard">
    <pFeature>AcquisitionStart</pFeature>
    <pFeature>ExposureTime</pFeature>
    <pFeature>TriggerMode</pFeature>
  </Category>
  <Category Name="AnalogControl" NameSpace="Standard">
    <pFeature>GainSelector</pFeature>
    <pFeature>BlackLevel</pFeature>
    <pFeature>Gain</pFeature>
  </Category>
  <Category Name="DeviceControl" NameSpace="Standard">
    <pFeature>DeviceVendorName</pFeature>
    <pFeature>DeviceUserID</pFeature>
    <pFeature>DeviceTemperature</pFeature>
    <pFeature>CounterReset</pFeature>
    <pFeature>LegacyMode</pFeature>
    <pFeature>FutureMode</pFeature>
  </Category>

  <Integer Name="Width" NameSpace="Standard">
    <ToolTip>Width of the image in pixels</ToolTip>
    <pValue>WidthReg</pValue>
    <Min>16</Min>
    <Max>4096</Max>
    <Inc>16</Inc>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x100</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>

  <Integer Name="Height" NameSpace="Standard">
    <pValue>HeightReg</pValue>
    <Min>1</Min>
    <Max>4096</Max>
  </Integer>
  <IntReg Name="HeightReg">
    <Address>0x104</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </IntReg>

  <IntReg Name="OffsetX" NameSpace="Standard">
    <Address>0x160</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Signed</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>

  <IntSwissKnife Name="PayloadSize" NameSpace="Standard">
    <pVariable Name="W">Width</pVariable>
    <pVariable Name="H">Height</pVariable>
    <Formula>W*H*2</Formula>
  </IntSwissKnife>

  <Boolean Name="ReverseX" NameSpace="Standard">
    <pValue>ReverseXReg</pValue>
    <OnValue>1</OnValue>
    <OffValue>0</OffValue>
  </Boolean>
  <MaskedIntReg Name="ReverseXReg">
    <Address>0x120</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Bit>4</Bit>
    <Endianess>LittleEndian</Endianess>
  </MaskedIntReg>

  <MaskedIntReg Name="TestPattern" NameSpace="Custom">
    <Address>0x120</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <LSB>8</LSB>
    <MSB>11</MSB>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </MaskedIntReg>

  <Enumeration Name="TriggerMode" NameSpace="Standard">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <pValue>TriggerModeReg</pValue>
  </Enumeration>
  <MaskedIntReg Name="TriggerModeReg">
    <Address>0x120</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Bit>0</Bit>
    <Endianess>LittleEndian</Endianess>
  </MaskedIntReg>

  <Command Name="AcquisitionStart" NameSpace="Standard">
    <pValue>AcquisitionStartReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="AcquisitionStartReg">
    <Address>0x130</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>

  <Converter Name="ExposureTime" NameSpace="Standard">
    <FormulaTo>FROM*10</FormulaTo>
    <FormulaFrom>TO/10</FormulaFrom>
    <pValue>ExposureRaw</pValue>
  </Converter>
  <Integer Name="ExposureRaw">
    <pValue>ExposureRawReg</pValue>
    <Min>10</Min>
    <Max>1000000</Max>
  </Integer>
  <IntReg Name="ExposureRawReg">
    <Address>0x108</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>

  <Enumeration Name="GainSelector" NameSpace="Standard">
    <EnumEntry Name="All"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Red"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Green"><Value>2</Value></EnumEntry>
    <EnumEntry Name="Blue"><Value>3</Value></EnumEntry>
    <Value>0</Value>
    <pSelected>BlackLevel</pSelected>
  </Enumeration>
  <IntReg Name="BlackLevel" NameSpace="Standard">
    <Address>0x200</Address>
    <pIndex Offset="4">GainSelector</pIndex>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>

  <Float Name="Gain" NameSpace="Standard">
    <pValue>GainReg</pValue>
    <Min>0</Min>
    <Max>24</Max>
    <Unit>dB</Unit>
  </Float>
  <FloatReg Name="GainReg">
    <Address>0x110</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Endianess>BigEndian</Endianess>
  </FloatReg>

  <StringReg Name="DeviceVendorName" NameSpace="Standard">
    <Address>0x1000</Address>
    <Length>32</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceUserID" NameSpace="Standard">
    <Address>0x1020</Address>
    <Length>16</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
  </StringReg>

  <FloatReg Name="DeviceTemperature" NameSpace="Standard">
    <Address>0x140</Address>
    <Length>8</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Endianess>LittleEndian</Endianess>
  </FloatReg>

  <IntReg Name="CounterReset" NameSpace="Custom">
    <Address>0x150</Address>
    <Length>4</Length>
    <AccessMode>WO</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>

  <Integer Name="LegacyMode" NameSpace="Custom">
    <pIsAvailable>Never</pIsAvailable>
    <Value>0</Value>
  </Integer>
  <Integer Name="FutureMode" NameSpace="Custom">
    <pIsImplemented>Never</pIsImplemented>
    <Value>0</Value>
  </Integer>
  <Integer Name="Never">
    <Value>0</Value>
  </Integer>

  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)xml";

// The camera's state after power-up.
inline void PowerUpTestCamera(CameraMemory& memory)
{
    // Starting values have to satisfy the XML's limits: 640 is 16 + 39 * 16, so it fits Width's
    // minimum and increment. With a height of 480, PayloadSize computes 640 * 480 * 2 = 614400.
    memory.Set32BE(RegWidth, 640);
    memory.Set32LE(RegHeight, 480);
    // Reads as an ExposureTime of 100 microseconds.
    memory.Set32BE(RegExposureRaw, 1000);
    // Inside Gain's range of 0 to 24 dB.
    memory.SetFloatBE(RegGain, 6.0f);
    // Clears all the shared bit fields at once: TriggerMode is Off, ReverseX false and TestPattern
    // 0.
    memory.Set32LE(RegControlBits, 0);
    // DeviceTemperature is read-only in the XML, so its value can only come from the memory side.
    memory.SetDoubleLE(RegTemperature, 41.5);
    memory.Set32BE(RegOffsetX, 0);
    // Gives the entries 10, 20, 30 and 40, all different, so that a read through the wrong
    // selector entry shows: Blue must give 40.
    for (unsigned i = 0; i < 4; ++i)
        memory.Set32BE(RegBlackLevel + 4 * i, 10 * (i + 1));
    // The XML does not mark this register NoCache, unlike the user id, so a node map may keep the
    // first text it read after the memory changes.
    memory.SetText(RegVendorName, "Tarvex");
    memory.SetText(RegUserId, "cam-1");
}

}  // namespace quon::genicam::testing
