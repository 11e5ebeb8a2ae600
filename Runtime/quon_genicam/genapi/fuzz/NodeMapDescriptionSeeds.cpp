// Seed descriptions: the test camera (converters, SwissKnife, selector,
// masked fields), registers of each cache kind with their invalidators, and
// register lengths no camera register can have (a length of 100 digits once
// made the engine allocate 2^63 bytes and abort) or that the camera decides,
// from a register that may itself be no number register; a polled feature
// and a command on one formula, and names made of entities.
#include "TestCamera.h"

#include <string>
#include <vector>

std::vector<std::string> quonFuzzSeeds()
{
    const std::string head = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000021" VersionGuid="00000000-0000-0000-0000-000000000022"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>A</pFeature><pFeature>B</pFeature></Category>
)";
    const std::string tail = R"(  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)";
    const std::string cached = R"(  <Integer Name="A"><pIsAvailable>Reg2</pIsAvailable><pValue>Reg1</pValue><Min>0</Min><Max>9</Max></Integer>
  <IntReg Name="Reg1"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <pInvalidator>A</pInvalidator><Cachable>WriteAround</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Reg2"><Address>0x12</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <pInvalidator>Reg1</pInvalidator><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <MaskedIntReg Name="B"><Address>0x10</Address><pIndex Offset="4">Reg2</pIndex><Length>4</Length>
    <AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>3</Bit><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
)";
    const std::string lengths = R"(  <StringReg Name="A"><Address>0x10</Address><Length>)" + std::string(99, '2') +
                                R"(8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <StringReg Name="B"><Address>0x20</Address><pLength>BLength</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
  <IntReg Name="BLength"><Address>0x30</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
)";
    // A length read from an integer register of no bytes: the engine read
    // nothing and took the old contents of its buffer as the length.
    std::string emptyLength = lengths;
    emptyLength.replace(emptyLength.find("<Length>8</Length>"), 18, "<Length>0</Length>");
    // A polled feature and a command sharing one formula.
    const std::string shared = R"(  <Integer Name="A"><PollingTime>10</PollingTime><pValue>Sum</pValue></Integer>
  <Command Name="B"><pValue>Sum</pValue><CommandValue>1</CommandValue></Command>
  <IntSwissKnife Name="Sum"><pVariable Name="X">Reg2</pVariable><pVariable Name="Y">Reg1</pVariable><Formula>X+Y</Formula></IntSwissKnife>
  <IntReg Name="Reg2"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Reg1"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
)";
    // Names made of entities: counted as expanded (the engine refuses them).
    std::string entities = head + shared + tail;
    entities.insert(entities.find("<RegisterDescription"),
                    "<!DOCTYPE RegisterDescription [<!ENTITY n \"Reg\"><!ENTITY nn \"&n;&n;\">]>\n");
    entities.replace(entities.find("Reg2</pVariable>"), 4, "&nn;");
    return {quon::genicam::testing::kTestCameraXml, head + cached + tail, head + lengths + tail,
            head + emptyLength + tail, head + shared + tail, entities};
}
