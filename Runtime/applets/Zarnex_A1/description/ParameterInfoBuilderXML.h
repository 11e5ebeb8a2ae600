#pragma once
// The applet's parameters as a GenApi register description: every described
// parameter of a written kind becomes a feature backed by a register at
// address = parameter id on the port "DevicePort", grouped in categories
// directly below "Root". Built on request from the current tree.
#include "ParameterInfoTable.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quon::applet::zarnex {

// Keeps ASCII letters, and digits and '_' except as the first character of
// the input; drops everything else ("Camera Simulator" -> "CameraSimulator").
std::string toGenICamName(std::string_view text);

// Escapes the five XML special characters. Texts are in the Windows code
// page; bytes above 0x7F come out as UTF-8 and control characters that XML
// cannot carry are dropped, so the document stays well-formed.
std::string escapeXml(std::string_view text);

// Writes one document per builder; the builder reads the table, never changes it.
class ParameterInfoBuilderXML {
public:
    ParameterInfoBuilderXML(const quon::templates::patterns::ParameterInfoTable& table, std::string appletName,
                            int32_t port);
    virtual ~ParameterInfoBuilderXML();
    ParameterInfoBuilderXML(const ParameterInfoBuilderXML&) = delete;
    ParameterInfoBuilderXML& operator=(const ParameterInfoBuilderXML&) = delete;

    std::string writeDocument();

private:
    struct XmlCategory {
        std::string name;
        std::vector<std::unique_ptr<XmlCategory>> children;
        std::vector<std::string> features;
    };

    void writeRegisterDescriptionHeader(std::ostream& out) const;
    void writeNodeList(std::ostream& out, const ParameterInfoNode* node, const ParameterInfoNode* parent);
    void writeNode(std::ostream& out, const ParameterInfoNode& node, const ParameterInfoNode* parent);
    void addFeature(std::string_view categoryDisplayName, std::string featureName);
    static void writeCategory(std::ostream& out, const XmlCategory& category, bool isRoot);

    const quon::templates::patterns::ParameterInfoTable& table_;
    std::string appletName_;
    int32_t port_;
    XmlCategory root_;
};

// The applet's XML query: with a null buffer sets *length to the size the
// document needs (its length + 1) and returns 0; with a buffer copies the
// document when it fits in *length bytes, zero-fills the rest and sets
// *length the same way. -2070 without a length, -500 for a buffer of length
// 0 or one too small (length left unchanged), -2075 for a port without tree.
int32_t copyParameterInfoXML(const quon::templates::patterns::ParameterInfoTable& table, const char* appletName,
                             int32_t port, char* buffer, uint32_t* length);

}  // namespace quon::applet::zarnex
