#pragma once
// A camera description built like a real camera's, at any size: for the
// tests that hold the loader's and the calls' bounds far above what real
// cameras need.
#include "DescriptionText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quon::genicam::testing {

inline std::string realLikeRegister(const std::string& name, uint64_t address, const char* access = "RO")
{
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>4</Length>"
           "<AccessMode>" + access + "</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
           "<Endianess>BigEndian</Endianess></IntReg>\n";
}

// A description built like a real camera's, of groups of features, each
// group a category of 87 at most: per group a selector (an enumeration of 16
// entries) over indexed registers, ranged Integers with increments, one of
// them checked by its access formulas (a SwissKnife over the selector and a
// register), a Float over a converter with a formula, an enumeration of 100
// entries, a command, a string register, registers invalidated by the
// selector.
inline std::string RealLikeCameraDescription(int groups)
{
    std::vector<std::string> categories;
    std::string nodes;
    for (int g = 0; g < groups; ++g) {
        const std::string p = "G" + std::to_string(g) + "_";
        const uint64_t base = 0x100 + 0x100 * static_cast<uint64_t>(g % 32);
        std::string listed = "<pFeature>" + p + "Selector</pFeature>";
        std::string selector = "<Enumeration Name=\"" + p + "Selector\">";
        for (int e = 0; e < 16; ++e)
            selector += "<EnumEntry Name=\"" + p + "S" + std::to_string(e) + "\"><Value>" + std::to_string(e) + "</Value></EnumEntry>";
        nodes += selector + "<pValue>" + p + "SelectorReg</pValue>";
        for (int i = 0; i < 8; ++i)
            nodes += "<pSelected>" + p + "I" + std::to_string(i) + "</pSelected>";
        nodes += "</Enumeration>\n" + realLikeRegister(p + "SelectorReg", base, "RW") +
                 "<IntSwissKnife Name=\"" + p + "Usable\"><pVariable Name=\"S\">" + p + "SelectorReg</pVariable>"
                 "<pVariable Name=\"M\">" + p + "ModeReg</pVariable><Formula>(S&lt;16) &amp;&amp; (M=4)</Formula>"
                 "</IntSwissKnife>\n" + realLikeRegister(p + "ModeReg", base + 4, "RW");
        for (int i = 0; i < 40; ++i) {
            const std::string name = p + "I" + std::to_string(i);
            listed += "<pFeature>" + name + "</pFeature>";
            const std::string access = i == 0 ? "<pIsAvailable>" + p + "Usable</pIsAvailable><pIsLocked>" + p +
                                                    "Locked</pIsLocked>"
                                              : "";
            nodes += "<Integer Name=\"" + name + "\">" + access + "<pValue>" + name + "Reg</pValue><Min>0</Min>"
                     "<Max>65535</Max><Inc>4</Inc></Integer>\n"
                     "<IntReg Name=\"" + name + "Reg\"><Address>" + std::to_string(base + 8 + 4 * (i % 8)) +
                     "</Address>" + (i < 8 ? "<pIndex Offset=\"64\">" + p + "SelectorReg</pIndex>" : std::string()) +
                     "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><pInvalidator>" + p +
                     "Selector</pInvalidator><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
        }
        nodes += "<IntSwissKnife Name=\"" + p + "Locked\"><pVariable Name=\"M\">" + p +
                 "ModeReg</pVariable><Formula>M=9</Formula></IntSwissKnife>\n";
        listed += "<pFeature>" + p + "Exposure</pFeature><pFeature>" + p + "Mode</pFeature><pFeature>" + p +
                  "Go</pFeature><pFeature>" + p + "Name</pFeature>";
        nodes += "<Float Name=\"" + p + "Exposure\"><pValue>" + p + "ExposureRaw</pValue><Min>0</Min><Max>1e6</Max></Float>\n"
                 "<Converter Name=\"" + p + "ExposureRaw\"><pVariable Name=\"K\">" + p + "ModeReg</pVariable>"
                 "<FormulaTo>FROM*10/(K+1)</FormulaTo><FormulaFrom>TO*(K+1)/10</FormulaFrom><pValue>" + p + "I1</pValue>"
                 "</Converter>\n";
        std::string mode = "<Enumeration Name=\"" + p + "Mode\">";
        for (int e = 0; e < 100; ++e)
            mode += "<EnumEntry Name=\"" + p + "M" + std::to_string(e) + "\"><Value>" + std::to_string(e) + "</Value></EnumEntry>";
        nodes += mode + "<pValue>" + p + "ModeReg</pValue></Enumeration>\n"
                 "<Command Name=\"" + p + "Go\"><pValue>" + p + "GoReg</pValue><CommandValue>1</CommandValue></Command>\n" +
                 realLikeRegister(p + "GoReg", base + 0xf0, "RW") +
                 "<StringReg Name=\"" + p + "Name\"><Address>" + std::to_string(0x4000 + 64 * g) + "</Address>"
                 "<Length>64</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>\n";
        nodes += "<Category Name=\"" + p + "Features\">" + listed + "</Category>\n";
        categories.push_back(p + "Features");
    }
    return DescriptionWithRoot(categories, nodes);
}

}  // namespace quon::genicam::testing
