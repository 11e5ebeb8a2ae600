#pragma once
// Test descriptions written in a few lines: the document around a body of
// nodes (an empty Root category and the port "Device"), and a 4-byte
// big-endian register node.
#include <string>
#include <vector>

namespace quon::genicam::testing {

inline std::string DescriptionDocument(const std::string& body)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Test" VendorName="Tarvex" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000031" VersionGuid="00000000-0000-0000-0000-000000000032"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"/>
)" + body + R"(
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)";
}

// A description whose root category lists the features named.
inline std::string DescriptionWithRoot(const std::vector<std::string>& features, const std::string& nodes)
{
    std::string listed;
    for (const std::string& name : features)
        listed += "<pFeature>" + name + "</pFeature>";
    std::string xml = DescriptionDocument(nodes);
    const std::string root = "<Category Name=\"Root\" NameSpace=\"Standard\"/>";
    xml.replace(xml.find(root), root.size(), "<Category Name=\"Root\" NameSpace=\"Standard\">" + listed + "</Category>");
    return xml;
}

// kind is IntReg or MaskedIntReg; more goes inside before the sign.
inline std::string RegisterText(const char* kind, const char* name, const char* address, const char* more = "",
                                const char* access = "RW")
{
    return std::string("  <") + kind + " Name=\"" + name + "\"><Address>" + address + "</Address><Length>4</Length>" +
           "<AccessMode>" + access + "</AccessMode><pPort>Device</pPort>" + more +
           "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></" + kind + ">\n";
}

}  // namespace quon::genicam::testing
