// What real cameras describe, through the exports on the simulated CoaXPress
// camera: a command whose register can only be written, description URLs
// in the other forms the GenICam standard allows (any letter case of the
// scheme, a query naming the schema version), a description of a megabyte,
// and descriptions whose links name no node or whose names are too long.
#include "CxpCameraRig.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quon::genicam::testing
