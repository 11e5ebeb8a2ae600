// What real cameras describe, through the exports on the simulated CoaXPress
// camera: a command whose register can only be written, description URLs
// in the other forms the GenICam standard allows (any letter case of the
// scheme, a query naming the schema version), a description of a megabyte,
// descriptions whose links name no node or whose names are too long, and
// one that makes a call too costly as a whole.
#include "CallBudget.h"
#include "CxpCameraRig.h"
#include "DescriptionSize.h"
#include "LogCapture.h"
#include "NodeOperations.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <string>
#include <vector>

namespace quon::genicam::testing {
namespace {

constexpr uint64_t kRegTriggerSoftware = 0x6050;  // write-only
constexpr uint64_t kRegXmlUrlAddress = 0x0018;
constexpr size_t kUrlBytes = 256;

TEST(CameraDescriptionForms, WriteOnlyCommandIsDoneOnceExecuted)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    uint32_t done = 7;
    ASSERT_EQ(Qgc_isCommandDone(camera, "TriggerSoftware", &done), 0);
    EXPECT_EQ(done, 1u) << "nothing pending before the first trigger";
    for (int i = 0; i < 2; ++i) {
        const uint32_t cleared = 0;
        ASSERT_EQ(quonSimCxpWriteCamera(rig.index(), 0, kRegTriggerSoftware, &cleared, 4), 0);
        ASSERT_EQ(Qgc_executeCommand(camera, "TriggerSoftware"), 0);
        EXPECT_EQ(rig.reg32(kRegTriggerSoftware), 1u) << i;
        const uint64_t packets = rig.packets();
        done = 7;
        ASSERT_EQ(Qgc_isCommandDone(camera, "TriggerSoftware", &done), 0) << i;
        EXPECT_EQ(done, 1u) << i;
        EXPECT_EQ(rig.packets(), packets) << "a write-only register is never read back";
    }
}

// The camera's own URL of manifest entry 0 ("Local:" name ";" address ";"
// length) with the scheme replaced and a suffix added.
std::string rewriteUrl(const CxpCameraBoard& rig, const std::string& scheme, const std::string& suffix)
{
    const uint32_t at = rig.reg32(kRegXmlUrlAddress);
    const std::string url = rig.regText(at, kUrlBytes);
    EXPECT_EQ(url.rfind("Local:", 0), 0u) << url;
    std::string rewritten = scheme + url.substr(6) + suffix;
    char text[kUrlBytes] = {};
    rewritten.copy(text, kUrlBytes - 1);
    EXPECT_EQ(quonSimCxpWriteCamera(rig.index(), 0, at, text, kUrlBytes), 0);
    return rewritten;
}

TEST(CameraDescriptionForms, DescriptionUrlsOfTheStandardConnect)
{
    struct Row {
        const char* scheme;
        const char* suffix;
        int32_t connected;
    };
    const Row rows[] = {
        {"Local:", "", 0},
        {"local:", "", 0},
        {"LOCAL:", "", 0},
        {"Local:", "?SchemaVersion=1.1.0", 0},
        {"local:///", "?SchemaVersion=1.0.0", 0},
        {"File:", "", -1998},  // only the camera's own memory is read
    };
    for (const Row& row : rows) {
        CxpCameraBoard rig;
        QgcCameraHandle* camera = rig.camera();
        const std::string url = rewriteUrl(rig, row.scheme, row.suffix);
        EXPECT_EQ(Qgc_connectCamera(camera), row.connected) << url;
        if (row.connected != 0)
            continue;
        int64_t width = 0;
        EXPECT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0) << url;
        EXPECT_EQ(width, 1024) << url;
    }
}

TEST(CameraDescriptionForms, ADescriptionOfAMegabyteComesZippedAndConnects)
{
    CxpCameraBoard rig(kLargeCamera);
    QgcCameraHandle* camera = rig.camera();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    const std::string xml = largeCameraXml();
    std::vector<char> held(xml.size());
    uint32_t length = static_cast<uint32_t>(held.size());
    ASSERT_EQ(Qgc_getGenICamXML(camera, held.data(), &length), 0);
    EXPECT_TRUE(std::string(held.data(), length) == xml) << "the description as the file holds it";
    // The last feature of the list reads the camera's width.
    const std::string last = xml.substr(xml.rfind("<Integer Name=\"Pad") + 15);
    int64_t width = 0;
    ASSERT_EQ(Qgc_getIntegerValue(camera, last.substr(0, last.find('"')).c_str(), &width), 0) << last.substr(0, 20);
    EXPECT_EQ(static_cast<uint64_t>(width), rig.reg32(0x6000));
}

// A file far longer than the longest description (mostly a hole) is
// refused at its opening, naming its size and the bound: neither the file
// nor a copy of it is read.
TEST(CameraDescriptionForms, ADescriptionFileLongerThanTheLongestIsRefusedWithoutBeingHeld)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    quon::testing::TempDir dir;
    const auto file = dir.write("long.xml", simCameraXml() + std::string(GenApi::kMostDescriptionBytes, ' '));
    std::filesystem::resize_file(file, uint64_t{8} << 30);
    LogCapture capture("quon.genicam.lib=5");
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(Qgc_connectCameraWithExternalXml(camera, file.c_str()), -1003);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024 * 1024) << "KB more at the peak";
    std::string records;
    for (const std::string& text : capture.texts("quon.genicam.lib"))
        records += text + "\n";
    EXPECT_NE(records.find("holds 8589934592 bytes, more than the 67108864 a camera description may hold"),
              std::string::npos)
        << records.substr(0, 400);
}

std::string repeated(const char* piece, size_t times)
{
    std::string text;
    text.reserve(std::strlen(piece) * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// n registers whose length reads a doubling chain of formulas: each within
// what the loader takes for one value, all of them far past its load budget.
std::string costlyLengths(size_t n)
{
    std::string nodes = "<IntSwissKnife Name=\"CostlyK0\"><Formula>1</Formula></IntSwissKnife>";
    for (int i = 1; i <= 12; ++i)
        nodes += "<IntSwissKnife Name=\"CostlyK" + std::to_string(i) + "\"><pVariable Name=\"A\">CostlyK" +
                 std::to_string(i - 1) + "</pVariable><pVariable Name=\"B\">CostlyK" + std::to_string(i - 1) +
                 "</pVariable><Formula>A*B</Formula></IntSwissKnife>";
    for (size_t j = 0; j < n; ++j)
        nodes += "<IntReg Name=\"CostlyLength" + std::to_string(j) + "\"><Address>" + std::to_string(0x100000 + 8 * j) +
                 "</Address><pLength>CostlyK12</pLength><pPort>Device</pPort></IntReg>";
    return nodes;
}

TEST(CameraDescriptionForms, LinksToNoNodeAndOverlongNamesAreRefusedWithTheNodeInTheRecord)
{
    const std::string longName(2000, 'L');
    const struct {
        const char* what;
        std::string node;
        std::string record;
    } rows[] = {
        {"a link to no node", "<Integer Name=\"BX\"><pValue>NoSuchNode</pValue></Integer>",
         "node 'BX' names 'NoSuchNode' in its pValue"},
        {"a name of 2,000 bytes", "<Integer Name=\"" + longName + "\"><Value>1</Value></Integer>",
         "Integer named '" + longName.substr(0, 64) + "...': the name is longer than 1024 bytes"},
        {"9,000,000 elements the engine does not know", repeated("<Junk/>", 9000000),
         "GenICam description is too costly to read: it has more than 1500000 parts"},
        {"2,000 registers each of a length that takes 8,000 node reads", costlyLengths(2000),
         "GenICam description is too costly to load: the work on node 'CostlyLength"},
    };
    for (const auto& row : rows) {
        CxpCameraBoard rig;
        QgcCameraHandle* camera = rig.camera();
        quon::testing::TempDir dir;
        std::string xml = simCameraXml();
        xml.insert(xml.find("  <Port Name=\"Device\""), "  " + row.node + "\n");
        const auto file = dir.write("refused.xml", xml);
        LogCapture capture("quon.genicam.QGCCameraInterface=5");
        EXPECT_EQ(Qgc_connectCameraWithExternalXml(camera, file.c_str()), -1010) << row.what;
        std::string records;
        for (const std::string& text : capture.texts("quon.genicam.QGCCameraInterface"))
            records += text + "\n";
        EXPECT_NE(records.find(row.record), std::string::npos) << row.what << ": " << records.substr(0, 400);
        EXPECT_LT(records.size(), 600u) << row.what;
    }
}

// The simulated camera's description with n more features, Many0 ..,
// each the camera's width doubled 14 times through a chain of formulas: a
// read of one takes 2^15 node reads, within what the loader takes for one
// value, and a save of them all far more than a call may take.
std::string manyCostlyFeatures(int n)
{
    std::string nodes = "  <Category Name=\"Many\">";
    for (int i = 0; i < n; ++i)
        nodes += "<pFeature>Many" + std::to_string(i) + "</pFeature>";
    nodes += "</Category>\n";
    for (int i = 0; i < n; ++i)
        nodes += "  <Integer Name=\"Many" + std::to_string(i) + "\"><pValue>H0</pValue></Integer>\n";
    for (int i = 0; i < 14; ++i)
        nodes += "  <IntSwissKnife Name=\"H" + std::to_string(i) + "\"><pVariable Name=\"A\">H" + std::to_string(i + 1) +
                 "</pVariable><pVariable Name=\"B\">H" + std::to_string(i + 1) + "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
    nodes += "  <IntReg Name=\"H14\"><Address>0x6000</Address><Length>4</Length><AccessMode>RO</AccessMode>"
             "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    std::string xml = simCameraXml();
    const std::string root = "<Category Name=\"Root\" NameSpace=\"Standard\">";
    xml.insert(xml.find(root) + root.size(), "<pFeature>Many</pFeature>");
    xml.insert(xml.find("  <Port Name=\"Device\""), nodes);
    return xml;
}

// A save that the description makes too costly stops at the call's budget
// with -1198 and a record that names the feature, in well under a second,
// and leaves the dump that was there; the single features it covers read
// as before, each call with a budget of its own, and two threads each
// spend their own.
TEST(CameraDescriptionForms, ACallTheDescriptionMakesTooCostlyStopsAtItsBudget)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    quon::testing::TempDir dir;
    const auto file = dir.write("many.xml", manyCostlyFeatures(1000));
    ASSERT_EQ(Qgc_connectCameraWithExternalXml(camera, file.c_str()), 0);
    const int64_t doubled = static_cast<int64_t>(rig.reg32(0x6000)) << 14;

    const auto dump = dir.write("parameters.txt", "# the dump before\n");
    LogCapture capture;
    const double start = ThreadCpuSeconds();
    EXPECT_EQ(Qgc_SaveCameraParameters(camera, dump.c_str()), -1198);
    EXPECT_LT(ThreadCpuSeconds() - start, kCpuSecond);
    std::string records;
    for (const std::string& text : capture.texts("quon.genicam.lib"))
        records += text + "\n";
    EXPECT_NE(records.find("feature 'Many"), std::string::npos) << records;
    EXPECT_NE(records.find("makes this call too costly"), std::string::npos) << records;
    std::ifstream kept(dump);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "# the dump before\n");

    // Each call spends its own budget, a thread's calls one after another
    // and two threads' at once: none of them is stopped.
    auto readAll = [&](int from, int to, std::vector<int32_t>& codes) {
        for (int i = from; i < to; ++i) {
            int64_t value = 0;
            codes.push_back(Qgc_getIntegerValue(camera, ("Many" + std::to_string(i)).c_str(), &value));
            if (value != doubled)
                codes.back() = -1;
        }
    };
    std::vector<int32_t> first, second;
    std::thread other(readAll, 0, 20, std::ref(first));
    readAll(20, 40, second);
    other.join();
    EXPECT_EQ(first, std::vector<int32_t>(20, 0));
    EXPECT_EQ(second, std::vector<int32_t>(20, 0));
    int64_t width = 0;
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);
    EXPECT_EQ(width, rig.reg32(0x6000));
}

// A call past its CPU bound answers -1198 with one record naming the
// feature and the bound, whatever its units; the next call has a bound of
// its own.
TEST(CameraDescriptionForms, ACallPastItsCpuBoundAnswersTooCostlyNamingTheFeature)
{
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    quon::testing::TempDir dir;
    const auto file = dir.write("many.xml", manyCostlyFeatures(1));
    ASSERT_EQ(Qgc_connectCameraWithExternalXml(camera, file.c_str()), 0);
    int64_t value = 0;
    {
        // A read of 2^15 node reads takes far more than a microsecond.
        const GenApi::engine::CallBudget::BoundsForTests bound(0, 1e-6);
        LogCapture capture;
        EXPECT_EQ(Qgc_getIntegerValue(camera, "Many0", &value), -1198);
        const std::vector<std::string> records = capture.texts("quon.genicam.lib");
        std::string all;
        for (const std::string& text : records)
            all += text + "\n";
        ASSERT_EQ(records.size(), 1u) << all;
        EXPECT_NE(records[0].find("feature 'Many0'"), std::string::npos) << records[0];
        EXPECT_NE(records[0].find("ms of CPU time"), std::string::npos) << records[0];
    }
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Many0", &value), 0);
    EXPECT_EQ(value, static_cast<int64_t>(rig.reg32(0x6000)) << 14);
}

// The simulated camera's description with nodes added under the root.
std::string withSimCamera(const std::string& listed, const std::string& nodes)
{
    std::string xml = simCameraXml();
    const std::string root = "<Category Name=\"Root\" NameSpace=\"Standard\">";
    xml.insert(xml.find(root) + root.size(), listed);
    xml.insert(xml.find("  <Port Name=\"Device\""), nodes);
    return xml;
}

// n writable Integers, each implemented, available and locked by formulas
// of 2^14 reads that all of them share.
std::string sharedAccessFormulas(int n)
{
    std::string listed = "<pFeature>Shared</pFeature>";
    std::string nodes = "  <Category Name=\"Shared\">";
    for (int i = 0; i < n; ++i)
        nodes += "<pFeature>Shared" + std::to_string(i) + "</pFeature>";
    nodes += "</Category>\n";
    for (int i = 0; i < n; ++i)
        nodes += "  <Integer Name=\"Shared" + std::to_string(i) + "\"><pIsImplemented>Yes</pIsImplemented>"
                 "<pIsAvailable>Yes</pIsAvailable><pIsLocked>No</pIsLocked><pValue>SharedReg</pValue></Integer>\n";
    nodes += "  <IntReg Name=\"SharedReg\"><Address>0x6000</Address><Length>4</Length><AccessMode>RW</AccessMode>"
             "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
             "  <IntSwissKnife Name=\"Yes\"><pVariable Name=\"A\">H0</pVariable><Formula>A>0</Formula></IntSwissKnife>\n"
             "  <IntSwissKnife Name=\"No\"><pVariable Name=\"A\">H0</pVariable><Formula>0>A</Formula></IntSwissKnife>\n";
    for (int i = 0; i < 13; ++i)
        nodes += "  <IntSwissKnife Name=\"H" + std::to_string(i) + "\"><pVariable Name=\"A\">H" + std::to_string(i + 1) +
                 "</pVariable><pVariable Name=\"B\">H" + std::to_string(i + 1) + "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
    nodes += "  <IntReg Name=\"H13\"><Address>0x6000</Address><Length>4</Length><AccessMode>RO</AccessMode>"
             "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    return withSimCamera(listed, nodes);
}

// The root lists the camera's width register n times more.
std::string widthListed(int n)
{
    std::string listed;
    for (int i = 0; i < n; ++i)
        listed += "<pFeature>Width</pFeature>";
    return withSimCamera(listed, "");
}

// n Integers listed under the root, Shape0 .., each with its value from node.
std::string integersOn(int n, const std::string& node, const std::string& nodes)
{
    std::string listed = "<pFeature>Shapes</pFeature>";
    std::string all = "  <Category Name=\"Shapes\">";
    for (int i = 0; i < n; ++i)
        all += "<pFeature>Shape" + std::to_string(i) + "</pFeature>";
    all += "</Category>\n";
    for (int i = 0; i < n; ++i)
        all += "  <Integer Name=\"Shape" + std::to_string(i) + "\"><pValue>" + node + "</pValue></Integer>\n";
    return withSimCamera(listed, all + nodes);
}

// The camera's width register, at an address that is the sum of n parts.
std::string widthAddressedBy(const std::string& name, int n)
{
    std::string place = "<Address>0x6000</Address>";
    for (int i = 1; i < n; ++i)
        place += "<Address>0x0</Address>";
    return "  <IntReg Name=\"" + name + "\">" + place + "<Length>4</Length><AccessMode>RO</AccessMode>"
           "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

// A doubling chain of formulas D0 .. D(depth-1) over the node D(depth) that
// below describes, each formula within parentheses as deep as asked.
std::string doublingOver(int depth, const std::string& below, int parentheses = 0)
{
    std::string nodes;
    const std::string open(static_cast<size_t>(parentheses), '('), close(static_cast<size_t>(parentheses), ')');
    for (int i = 0; i < depth; ++i)
        nodes += "  <IntSwissKnife Name=\"D" + std::to_string(i) + "\"><pVariable Name=\"A\">D" + std::to_string(i + 1) +
                 "</pVariable><pVariable Name=\"B\">D" + std::to_string(i + 1) + "</pVariable><Formula>" + open + "A+B" +
                 close + "</Formula></IntSwissKnife>\n";
    return nodes + below;
}

// A pValue chain of Integers C0 .. C(depth-2) over the camera's width register C(depth-1).
std::string pValueChain(int depth)
{
    std::string nodes;
    for (int i = 0; i + 1 < depth; ++i)
        nodes += "  <Integer Name=\"C" + std::to_string(i) + "\"><pValue>C" + std::to_string(i + 1) + "</pValue></Integer>\n";
    return nodes + widthAddressedBy("C" + std::to_string(depth - 1), 1);
}

// n string registers of 16 MiB listed under the root.
std::string bigStrings(int n)
{
    std::string listed, nodes;
    for (int i = 0; i < n; ++i) {
        listed += "<pFeature>Big" + std::to_string(i) + "</pFeature>";
        nodes += "  <StringReg Name=\"Big" + std::to_string(i) + "\"><Address>0x0</Address><Length>16777216</Length>"
                 "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n";
    }
    return withSimCamera(listed, nodes);
}

// The costly shapes at their long sizes on the simulated camera, as the
// camera example meets them: connecting, a setting, a read of the shape
// and a save end within 20 s, the save with a dump or with -1198 and its
// record; each call within a second of CPU. A shape may be refused at
// loading instead; one the engine reads in milliseconds may not.
TEST(CameraDescriptionForms, CostlyShapesConnectAndSaveWithinTwentySecondsOnTheSimulatedCamera)
{
    const char* soak = std::getenv("QUON_SOAK");
    if (!soak || std::string(soak) != "long")
        GTEST_SKIP() << "in the long runs (QUON_SOAK=long)";
    const struct {
        const char* what;
        std::string xml;
        bool mayBeRefused;
        const char* read;  // a feature of the shape, or ""
    } rows[] = {
        {"1,000 features sharing access formulas of 2^14 reads", sharedAccessFormulas(1000), false, "Shared999"},
        {"the width listed 160,000 times more", widthListed(160000), false, ""},
        {"4,000 Integers on one register of 100,000 address parts",
         integersOn(4000, "Wide", widthAddressedBy("Wide", 100000)), true, "Shape3999"},
        {"an address of 16,384 parts read through 15 doubling levels",
         integersOn(1, "D0", doublingOver(15, widthAddressedBy("D15", 16384))), true, "Shape0"},
        {"1,000 Integers on the head of a 255-level pValue chain", integersOn(1000, "C0", pValueChain(254)), true,
         "Shape999"},
        {"200 string registers of 16 MiB", bigStrings(200), true, "Big199"},
        {"10 doubling levels whose formulas are in 1,000 parentheses",
         integersOn(1, "D0", doublingOver(10, widthAddressedBy("D10", 1), 1000)), false, "Shape0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CxpCameraBoard rig;
        QgcCameraHandle* camera = rig.camera();
        quon::testing::TempDir dir;
        const auto file = dir.write("costly.xml", row.xml);
        const auto dump = dir.write("parameters.txt", "# the dump before\n");
        LogCapture capture;
        const auto start = std::chrono::steady_clock::now();
        const int32_t connected = Qgc_connectCameraWithExternalXml(camera, file.c_str());
        if (row.mayBeRefused && connected == -1010) {
            std::printf("%s: refused at connecting\n", row.what);
            continue;
        }
        ASSERT_EQ(connected, 0);
        double cpu = ThreadCpuSeconds();
        EXPECT_EQ(Qgc_setIntegerValue(camera, "Width", 512), 0);
        EXPECT_LT(ThreadCpuSeconds() - cpu, kCpuSecond);
        if (*row.read) {
            int64_t value = 0;
            const char* text = nullptr;
            cpu = ThreadCpuSeconds();
            const int32_t read = std::string(row.read).rfind("Big", 0) == 0 ? Qgc_getStringValue(camera, row.read, &text)
                                                                           : Qgc_getIntegerValue(camera, row.read, &value);
            EXPECT_LT(ThreadCpuSeconds() - cpu, kCpuSecond);
            EXPECT_TRUE(read == 0 || read == -1198) << read;
        }
        cpu = ThreadCpuSeconds();
        const int32_t saved = Qgc_SaveCameraParameters(camera, dump.c_str());
        EXPECT_LT(ThreadCpuSeconds() - cpu, kCpuSecond);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 20.0);
        EXPECT_TRUE(saved == 0 || saved == -1198) << saved;
        std::printf("%s: the save answered %d, all within %.1f s\n", row.what, saved, took.count());
        if (saved == -1198) {
            std::string records;
            for (const std::string& text : capture.texts("quon.genicam.lib"))
                records += text + "\n";
            EXPECT_NE(records.find("makes this call too costly"), std::string::npos) << records;
        }
    }
}

}  // namespace
}  // namespace quon::genicam::testing
