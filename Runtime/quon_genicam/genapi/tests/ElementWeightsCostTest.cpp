// Each kind of element costs the engine what it builds for it (an object
// for each property element, a piece for each CDATA section, an attribute
// checked against its tag's others) and the loader what its analyses add
// (a selector's selected nodes, an invalidator's group). Each family here is
// grown to the largest the reading limits accept and must connect within
// 3 s of CPU and 600 MB, or be refused within 1 s, measured in a child
// process of its own; past the limits it is refused.
#include "LoadInChild.h"
#include "RegisterDescriptionCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace quon::genicam::testing;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double kScale = 6.0;  // NOLINT: the sanitizers' slowdown
constexpr long kMostMegabytes = 2400;
#else
constexpr double kScale = 1.0;  // NOLINT
constexpr long kMostMegabytes = 600;
#endif
constexpr double kMostSeconds = 3.0 * kScale;
constexpr double kMostRefusalSeconds = 1.0 * kScale;

std::string document(const std::string& nodes)
{
    return "<?xml version=\"1.0\"?>\n<RegisterDescription><Category Name=\"Root\"/>" + nodes +
           "<Port Name=\"Device\"/></RegisterDescription>\n";
}

std::string reg(const std::string& name, const std::string& more = "")
{
    return "<IntReg Name=\"" + name + "\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>" + more +
           "</IntReg>\n";
}

struct Family {
    const char* what;
    std::function<std::string(size_t)> make;  // of n elements
    size_t issued;                             // the size the reproduction had
};

const Family kFamilies[] = {
    {"a register with n invalidators",
     [](size_t n) {
         std::string links;
         for (size_t i = 0; i < n; ++i)
             links += "<pInvalidator>R</pInvalidator>";
         return document(reg("R") + reg("S", links));
     },
     990000},
    {"an enumeration with n invalidators",
     [](size_t n) {
         std::string nodes = reg("R") + "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>";
         for (size_t i = 0; i < n; ++i)
             nodes += "<pInvalidator>R</pInvalidator>";
         return document(nodes + "<pValue>R</pValue></Enumeration>\n");
     },
     960000},
    {"n/100 selectors of 100 selected registers each",
     [](size_t n) {
         std::string nodes;
         for (size_t s = 0; s < n / 100; ++s) {
             nodes += "<Integer Name=\"S" + std::to_string(s) + "\"><Value>0</Value>";
             for (size_t r = 0; r < 100; ++r)
                 nodes += "<pSelected>R" + std::to_string(s * 100 + r) + "</pSelected>";
             nodes += "</Integer>\n";
             for (size_t r = 0; r < 100; ++r)
                 nodes += reg("R" + std::to_string(s * 100 + r), "<pInvalidator>S" + std::to_string(s) + "</pInvalidator>");
         }
         return document(nodes);
     },
     80000},
    {"n/2 registers with an Integer each",
     [](size_t n) {
         std::string nodes;
         for (size_t i = 0; i < n / 2; ++i)
             nodes += reg("R" + std::to_string(i), "<AccessMode>RW</AccessMode><Sign>Unsigned</Sign>") +
                      "<Integer Name=\"I" + std::to_string(i) + "\"><ToolTip>The value</ToolTip><pValue>R" +
                      std::to_string(i) + "</pValue><Min>0</Min><Max>100</Max></Integer>\n";
         return document(nodes);
     },
     90000},
    {"n CDATA pieces in tooltips",
     [](size_t n) {
         std::string nodes;
         for (size_t i = 0; i < n / 100; ++i) {
             nodes += "<Integer Name=\"T" + std::to_string(i) + "\"><ToolTip>";
             for (int c = 0; c < 100; ++c)
                 nodes += "<![CDATA[x]]>";
             nodes += "</ToolTip><Value>1</Value></Integer>\n";
         }
         return document(nodes);
     },
     950000},
    {"n/256 tags of 256 attributes with 60-character names",
     [](size_t n) {
         std::string attributes;
         for (int a = 0; a < 255; ++a)
             attributes += " a" + std::string(56, 'x') + (a < 100 ? "0" : "") + (a < 10 ? "0" : "") +
                           std::to_string(a) + "=\"\"";
         std::string nodes;
         for (size_t i = 0; i < n / 256; ++i)
             nodes += "<Junk Name=\"J" + std::to_string(i) + "\"" + attributes + "/>";
         return document(nodes);
     },
     3800 * 256},
    {"a selector of n selected registers",
     [](size_t n) {
         std::string nodes = "<Integer Name=\"S\"><Value>0</Value>";
         for (size_t r = 0; r < n; ++r)
             nodes += "<pSelected>R</pSelected>";
         return document(nodes + "</Integer>\n" + reg("R"));
     },
     1000000},
    {"a register of n addresses",
     [](size_t n) {
         std::string more;
         for (size_t i = 0; i < n; ++i)
             more += "<Address>0</Address>";
         return document(reg("R", more));
     },
     750000},
    {"a formula of n variables",
     [](size_t n) {
         std::string nodes = "<Integer Name=\"X\"><Value>1</Value></Integer><IntSwissKnife Name=\"K\">";
         for (size_t i = 0; i < n; ++i)
             nodes += "<pVariable Name=\"V" + std::to_string(i) + "\">X</pVariable>";
         return document(nodes + "<Formula>V0</Formula></IntSwissKnife>\n");
     },
     500000},
};

// The largest n the reading limits accept, to 1/512 of below.
size_t largestAccepted(const Family& family, size_t below)
{
    auto accepted = [&](size_t n) {
        const std::string xml = family.make(n);
        try {
            GenApi::engine::RequireRegisterDescription(xml.data(), xml.size());
            return true;
        } catch (const GenICam::GenericException&) {
            return false;
        }
    };
    size_t low = 0, high = below;
    while (high - low > below / 512) {
        const size_t middle = low + (high - low) / 2;
        (accepted(middle) ? low : high) = middle;
    }
    return low;
}

}  // namespace

TEST(ElementWeightsCostTest, EachFamilyConnectsWithinItsBoundOrIsRefusedAtOnce)
{
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.what);
        const size_t worst = largestAccepted(family, 2 * family.issued);
        for (size_t n : {worst, family.issued, 2 * family.issued}) {
            const LoadOutcome outcome = LoadInChild([&] { return family.make(n); });
            std::printf("%s, n = %zu: %s in %.2f s of CPU, %ld MB%s%.150s\n", family.what, n,
                        outcome.loaded ? "connected" : "refused", outcome.seconds, outcome.megabytes,
                        outcome.refusal[0] ? ": " : "", outcome.refusal);
            EXPECT_EQ(std::string(outcome.refusal).find("the child ended"), std::string::npos);
            // The largest size accepted may stand at the reading's CPU-time bound, which a loaded
            // machine reaches sooner on the second load; any other refusal of it is a fault.
            if (n == worst && std::string(outcome.refusal).find("ms of CPU time") == std::string::npos) {
                EXPECT_TRUE(outcome.loaded) << outcome.refusal;
            }
            EXPECT_LT(outcome.seconds, outcome.loaded ? kMostSeconds : kMostRefusalSeconds) << n;
            EXPECT_LT(outcome.megabytes, kMostMegabytes) << n;
        }
    }
}
