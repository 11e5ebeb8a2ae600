// Connecting a camera reads its description twice: the loader's check as
// the parser streams it, then the engine, which builds a node for each
// element it knows. Each shape here is grown to the check's limits (or far
// past them) and must be refused or loaded and connected within a bound of
// CPU time and memory, measured in a child process of its own: the check
// cannot stop the engine's reading, so its limits must bound that too.
#include "CameraMemory.h"
#include "GenApi.h"
#include "LoadInChild.h"
#include "MemoryPort.h"
#include "NodeOperations.h"
#include "RealLikeDescription.h"
#include "RegisterDescriptionCheck.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

// Past these, connecting is not bounded. The costliest shapes take about
// 4 s of CPU and 450 MB in a Debug build (an enumeration of 990,000 links,
// nameless converters); on a machine busy with other work the same work
// takes up to three times the CPU time (shared caches and cores), so the
// CPU bound grows with the slowdown of a reference connect measured beside
// the shapes: a description built like a real camera's of 15,000 features,
// which connects in about kReferenceSeconds on an idle machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMostSeconds = 30.0;
constexpr long kMostMegabytes = 3072;  // the sanitizer keeps freed blocks for a while
constexpr double kReferenceSeconds = 3.0;
#else
constexpr double kMostSeconds = 10.0;
constexpr long kMostMegabytes = 1024;
constexpr double kReferenceSeconds = 1.0;
#endif

std::string simulatedCamera()
{
    std::ifstream file(QUON_SIM_CAMERA_XML);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The simulated camera's description with more before its end, and a
// document type before its root.
std::string grown(const std::function<void(std::string&)>& more, const std::string& docType = "")
{
    std::string xml = simulatedCamera();
    std::string body;
    more(body);
    xml.insert(xml.rfind("</RegisterDescription>"), body);
    if (!docType.empty())
        xml.insert(xml.find("<RegisterDescription"), docType);
    return xml;
}

std::string n(size_t i)
{
    return std::to_string(i);
}

}  // namespace

TEST(DescriptionReadingCostTest, EveryShapeIsRefusedOrConnectedWithinItsBound)
{
    constexpr size_t kMB = 1 << 20;
    const struct {
        const char* what;
        std::function<std::string()> make;
    } shapes[] = {
        {"9,000,000 unknown elements (63 MB)", [] { return grown([](std::string& b) { b.reserve(63 * kMB); for (int i = 0; i < 9000000; ++i) b += "<Junk/>"; }); }},
        {"unknown elements to the limit", [] { return grown([](std::string& b) { b = "<Junk>"; for (int i = 0; i < 1990000; ++i) b += "<J/>"; b += "</Junk>"; }); }},
        {"Integers to the limit",
         [] { return grown([](std::string& b) { for (size_t i = 0; i < 166000; ++i) b += "<Integer Name=\"N" + n(i) + "\"><Value>1</Value></Integer>\n"; }); }},
        {"Integers of many properties to the limit", [] {
             return grown([](std::string& b) {
                 for (size_t i = 0; i < 64000; ++i)
                     b += "<Integer Name=\"N" + n(i) + "\"><ToolTip>t</ToolTip><Description>d</Description><DisplayName>x</DisplayName>"
                          "<Visibility>Beginner</Visibility><Value>1</Value><Min>0</Min><Max>10</Max><Inc>1</Inc><Unit>u</Unit></Integer>\n";
             });
         }},
        {"a category listing 90,000 Integers", [] {
             return grown([](std::string& b) {
                 b += "<Category Name=\"Many\">";
                 for (size_t i = 0; i < 90000; ++i)
                     b += "<pFeature>N" + n(i) + "</pFeature>";
                 b += "</Category>";
                 for (size_t i = 0; i < 90000; ++i)
                     b += "<Integer Name=\"N" + n(i) + "\"><Value>1</Value></Integer>\n";
             });
         }},
        {"an enumeration of 60,000 entries", [] {
             return grown([](std::string& b) {
                 b += "<Enumeration Name=\"Choice\"><Value>0</Value>";
                 for (size_t i = 0; i < 60000; ++i)
                     b += "<EnumEntry Name=\"E" + n(i) + "\"><Value>" + n(i) + "</Value></EnumEntry>";
                 b += "</Enumeration>";
             });
         }},
        {"one tooltip of 60 MB", [] { return grown([](std::string& b) { b = "<Integer Name=\"T\"><ToolTip>" + std::string(60 * kMB, 'x') + "</ToolTip><Value>1</Value></Integer>"; }); }},
        {"1,000 tooltips of 60 KB", [] { return grown([](std::string& b) { for (size_t i = 0; i < 1000; ++i) b += "<Integer Name=\"T" + n(i) + "\"><ToolTip>" + std::string(60000, 'x') + "</ToolTip><Value>1</Value></Integer>"; }); }},
        {"tags of 256 attributes to the limit", [] {
             return grown([](std::string& b) {
                 std::string attributes;
                 for (int a = 0; a < 255; ++a)
                     attributes += " a" + n(a) + "=\"\"";
                 for (size_t i = 0; i < 7400; ++i)
                     b += "<Junk Name=\"J" + n(i) + "\"" + attributes + "/>";
             });
         }},
        {"one tag of 100,000 attributes", [] {
             return grown([](std::string& b) {
                 b = "<Junk";
                 for (int a = 0; a < 100000; ++a)
                     b += " a" + n(a) + "=\"\"";
                 b += "/>";
             });
         }},
        {"elements nested 250 deep to the limit", [] {
             return grown([](std::string& b) {
                 std::string nest;
                 for (int d = 0; d < 250; ++d)
                     nest += "<J>";
                 for (int d = 0; d < 250; ++d)
                     nest += "</J>";
                 for (int i = 0; i < 7400; ++i)
                     b += nest;
             });
         }},
        {"nameless converters to the limit", [] { return grown([](std::string& b) { for (int i = 0; i < 124000; ++i) b += "<IntConverter/>"; }); }},
        {"499,000 nameless converters", [] { return grown([](std::string& b) { for (int i = 0; i < 499000; ++i) b += "<IntConverter/>"; }); }},
        {"character references to the limit", [] {
             return grown([](std::string& b) {
                 b = "<Integer Name=\"T\"><ToolTip>";
                 for (int i = 0; i < 990000; ++i)
                     b += "x&#9;";
                 b += "</ToolTip><Value>1</Value></Integer>";
             });
         }},
        {"12,000,000 character references (60 MB)", [] {
             return grown([](std::string& b) {
                 b.reserve(61 * kMB);
                 b = "<Integer Name=\"T\"><ToolTip>";
                 for (int i = 0; i < 12000000; ++i)
                     b += "x&#9;";
                 b += "</ToolTip><Value>1</Value></Integer>";
             });
         }},
        {"1,000,000 converters nested in a register", [] {
             return grown([](std::string& b) {
                 b = "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>";
                 for (int i = 0; i < 1000000; ++i)
                     b += "<IntConverter/>";
                 b += "</IntReg>";
             });
         }},
        {"990,000 invalidators of one enumeration", [] {
             return grown([](std::string& b) {
                 b = "<Enumeration Name=\"Many\"><EnumEntry Name=\"Only\"><Value>0</Value></EnumEntry><Value>0</Value>";
                 for (int i = 0; i < 990000; ++i)
                     b += "<pInvalidator>Root</pInvalidator>";
                 b += "</Enumeration>";
             });
         }},
        {"a formula of 10,000,000 parentheses", [] {
             return grown([](std::string& b) {
                 b = "<IntReg Name=\"R\"><Address>0</Address><pLength>S</pLength><AccessMode>RO</AccessMode><pPort>Device</pPort>"
                     "</IntReg><IntSwissKnife Name=\"S\"><Formula>" + std::string(10000000, '(') + "4" +
                     std::string(10000000, ')') + "</Formula></IntSwissKnife>";
             });
         }},
        {"a comment of 60 MB", [] { return grown([](std::string& b) { b = "<!--" + std::string(60 * kMB, 'c') + "-->"; }); }},
        {"an entity grown by references", [] {
             return grown([](std::string& b) { for (int i = 0; i < 1000; ++i) b += "<Integer Name=\"T" + n(i) + "\"><ToolTip>&big;</ToolTip><Value>1</Value></Integer>"; },
                          "<!DOCTYPE RegisterDescription [<!ENTITY big \"" + std::string(60000, 'y') + "\">]>\n");
         }},
        {"namespace defaults a document type gives every tag", [] {
             std::string declared;
             for (int a = 0; a < 20000; ++a)
                 declared += " xmlns:n" + n(a) + " CDATA 'urn:" + n(a) + "'";
             return grown([](std::string& b) { for (int i = 0; i < 1000; ++i) b += "<Junk/>"; },
                          "<!DOCTYPE RegisterDescription [<!ATTLIST Junk" + declared + ">]>\n");
         }},
    };
    // The reference before the shapes, halfway and after them: the slowest
    // tells how much the machine's load stretches CPU time in this run.
    double slowest = 0;
    auto reference = [&] {
        const LoadOutcome outcome = LoadInChild([] { return RealLikeCameraDescription(334); });
        EXPECT_TRUE(outcome.loaded) << outcome.refusal;
        slowest = std::max(slowest, outcome.seconds);
    };
    std::vector<LoadOutcome> outcomes;
    reference();
    for (const auto& shape : shapes) {
        outcomes.push_back(LoadInChild(shape.make));
        if (outcomes.size() == std::size(shapes) / 2)
            reference();
    }
    reference();
    const double mostSeconds = kMostSeconds * std::max(1.0, slowest / kReferenceSeconds);
    std::printf("reference connect: %.2f s of CPU at the slowest; CPU bound %.1f s\n", slowest, mostSeconds);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const auto& shape = shapes[i];
        const LoadOutcome& outcome = outcomes[i];
        std::printf("%s: %s in %.2f s of CPU, %ld MB%s%s\n", shape.what, outcome.loaded ? "connected" : "refused",
                    outcome.seconds, outcome.megabytes, outcome.refusal[0] ? ": " : "", outcome.refusal);
        EXPECT_LT(outcome.seconds, mostSeconds) << shape.what;
        EXPECT_LT(outcome.megabytes, kMostMegabytes) << shape.what;
        EXPECT_EQ(std::string(outcome.refusal).find("not a GenICam exception"), std::string::npos) << shape.what;
        EXPECT_EQ(std::string(outcome.refusal).find("the child ended"), std::string::npos) << shape.what;
    }
}

// Descriptions built like real cameras' stay far below every limit: a
// large camera's (1,800 features) below a quarter of each, one of 15,000
// features below them all.
TEST(DescriptionReadingCostTest, RealLikeDescriptionsReadFarBelowTheLimits)
{
    using GenApi::engine::DescriptionReadingLimits;
    using GenApi::engine::RequireRegisterDescription;
    auto partsOf = [](const std::string& xml) {
        uint64_t low = 0, high = uint64_t{1} << 24;
        while (low + 1 < high) {
            const uint64_t middle = (low + high) / 2;
            DescriptionReadingLimits limits;
            limits.mostParts = middle;
            limits.mostCpuSeconds = 1e9;
            bool read = true;
            try {
                RequireRegisterDescription(xml.data(), xml.size(), limits);
            } catch (const GenICam::GenericException&) {
                read = false;
            }
            (read ? high : low) = middle;
        }
        return high;
    };
    DescriptionReadingLimits quarter;
    quarter.mostBytes /= 4;
    quarter.mostParts /= 4;
    quarter.mostTextBytes /= 4;
    quarter.mostCpuSeconds /= 4;
    const struct {
        const char* what;
        std::string xml;
        DescriptionReadingLimits limits;
    } descriptions[] = {
        {"the simulated camera", simulatedCamera(), quarter},
        {"like a real camera, 1,800 features", RealLikeCameraDescription(40), quarter},
        {"like a real camera, 15,000 features", RealLikeCameraDescription(334), DescriptionReadingLimits{}},
    };
    for (const auto& [what, xml, limits] : descriptions) {
        const double start = ThreadCpuSeconds();
        EXPECT_NO_THROW(RequireRegisterDescription(xml.data(), xml.size(), limits)) << what;
        const double checked = ThreadCpuSeconds() - start;
        const LoadOutcome loaded = LoadInChild([&xml = xml] { return xml; });
        EXPECT_TRUE(loaded.loaded) << what << ": " << loaded.refusal;
        std::printf("%s: %zu bytes, %llu parts, checked in %.3f s of CPU, connected in %.2f s and %ld MB\n", what,
                    xml.size(), static_cast<unsigned long long>(partsOf(xml)), checked, loaded.seconds, loaded.megabytes);
    }
}
