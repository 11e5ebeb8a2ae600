// The field parameters of a configuration: every camera port of every
// process to and from the ".mfs" file next to the ".mcf" file.
#include "FakeGrabber.h"
#include "McfFieldTransfer.h"
#include "TempDir.h"
#include "FileText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace quon::runtime;
using namespace quon::runtime::testing;

namespace {

// No test creates camera.mcf; only its name matters, as the path of the field file is derived from
// it. That is why mfs has the same stem and folder.
class McfFieldTransfer : public ::testing::Test {
protected:
    McfFieldTransfer()
    {
        // Each entry covers one rule: 200 is no field, 203 can be saved but not loaded, and
        // 1000005 is a writable field that only its id keeps out.
        grabber.parameters = {
            {200, "ZU_WIDTH", ZU_PARAM_TYPE_UINT32_T, true, 0, {}},
            {201, "ZU_LUT", ZU_PARAM_TYPE_FIELD_UINT32, true, 4, {}},
            {202, "ZU_OFFSETS", ZU_PARAM_TYPE_FIELD_DOUBLE, true, 2, {}},
            {203, "ZU_HISTOGRAM", ZU_PARAM_TYPE_FIELD_UINT64, false, 2, {}},
            {1000005, "DRA_SOMETHING", ZU_PARAM_TYPE_FIELD_UINT32, true, 1, {}},
        };
        // Prepares three DMA indices, enough for the two-process test. The index is part of the
        // values, so swapped ports would be noticed.
        for (uint32_t dma = 0; dma < 3; ++dma) {
            grabber.valuesOf(201, dma) = {dma, 0xFFFFFFFFu, 7, 8};
            grabber.valuesOf(202, dma) = {bitsOf(0.5 + dma), bitsOf(-1e300)};
            grabber.valuesOf(203, dma) = {dma, 3};
            grabber.valuesOf(1000005, dma) = {1};
        }
    }

    // Overwrites every stored value, read-only ones included, so that a later match must come from
    // the file, and a remaining 99 shows that nothing was loaded.
    void scramble()
    {
        for (auto& p : grabber.parameters)
            for (auto& [dma, values] : p.values)
                std::fill(values.begin(), values.end(), 99);
    }

    // Saves when the flag is true and loads otherwise. The text is cleared first, so an error from
    // an earlier transfer cannot be taken for a new one.
    int32_t transfer(bool save)
    {
        error.clear();
        return transferConfigFieldParameters(grabber, mcf, save, error);
    }

    quon::testing::TempDir dir;
    std::string mcf = dir.str() + "/camera.mcf";
    std::string mfs = dir.str() + "/camera.mfs";
    std::string error;
    FakeGrabber grabber;
};

TEST_F(McfFieldTransfer, SingleProcessApplet_SavesAndRestoresItsFields)
{
    ASSERT_EQ(transfer(true), 0) << error;
    const std::string text = fileText(mfs);
    EXPECT_NE(text.find("[ZU_LUT:0]"), std::string::npos);
    EXPECT_NE(text.find("[ZU_OFFSETS:0]"), std::string::npos);
    EXPECT_NE(text.find("[ZU_HISTOGRAM:0]"), std::string::npos) << "read-only fields are saved";
    EXPECT_EQ(text.find("DRA_SOMETHING"), std::string::npos) << "design ids are passed over";
    // Matches the end of any section header for index 1. The default of one process with one
    // camera leaves index 0 only.
    EXPECT_EQ(text.find(":1]"), std::string::npos) << "one port only";

    const auto saved = grabber.parameters;
    scramble();
    ASSERT_EQ(transfer(false), 0) << error;
    // The copy is const, so its map is read with at, as operator[] could insert.
    EXPECT_EQ(grabber.valuesOf(201, 0), saved[1].values.at(0));
    EXPECT_EQ(grabber.valuesOf(202, 0), saved[2].values.at(0));
    EXPECT_EQ(grabber.valuesOf(203, 0), (std::vector<uint64_t>{99, 99})) << "read-only fields are not loaded";
}

// The DMA index runs on across processes: with {2, 1}, process 0 has ports 0 and 1, and process 1
// has port 2. Restarting at 0 for each process would lose section 2.
TEST_F(McfFieldTransfer, EveryProcessCountsItsPorts)
{
    grabber.camsPerProcess = {2, 1};
    ASSERT_EQ(transfer(true), 0) << error;
    const auto saved = grabber.parameters;
    const std::string text = fileText(mfs);
    for (const char* header : {"[ZU_LUT:0]", "[ZU_LUT:1]", "[ZU_LUT:2]"})
        EXPECT_NE(text.find(header), std::string::npos) << header;
    scramble();
    ASSERT_EQ(transfer(false), 0) << error;
    for (uint32_t dma = 0; dma < 3; ++dma)
        EXPECT_EQ(grabber.valuesOf(201, dma), saved[1].values.at(dma)) << dma;
}

// Unlike the save of a single parameter, which keeps the other sections, saving a configuration
// drops whatever the file held. The braces close the stream, so the old text is on disk before the
// transfer.
TEST_F(McfFieldTransfer, SavingStartsTheFileAfresh)
{
    { std::ofstream(mfs) << "[ZU_STALE:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=1\ncontents={0:1};\n"; }
    ASSERT_EQ(transfer(true), 0) << error;
    EXPECT_EQ(fileText(mfs).find("ZU_STALE"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mfs + ".tmp"));
}

TEST_F(McfFieldTransfer, LoadingWithoutFieldFileChangesNothing)
{
    // A leftover code, set to show that loading without a field file resets the last error.
    grabber.lastError = -77;
    const auto before = grabber.parameters;
    ASSERT_EQ(transfer(false), 0);
    EXPECT_EQ(grabber.lastError, 0);
    EXPECT_EQ(grabber.sets, 0);
    EXPECT_FALSE(std::filesystem::exists(mfs)) << "loading creates no file";
}

TEST_F(McfFieldTransfer, AppletWithoutProcessCountTransfersNothing)
{
    // Only this refusal means that there is nothing to transfer. Another code for the same query,
    // such as -2031 in the failure cases below, is reported.
    grabber.processesResult = -2070;
    ASSERT_EQ(transfer(true), 0);
    EXPECT_EQ(fileText(mfs), "");
    EXPECT_EQ(grabber.lastError, 0);
}

TEST_F(McfFieldTransfer, SectionsMissingFromTheFileAreNoFailure)
{
    ASSERT_EQ(transfer(true), 0);
    // Added after the save, so the file has no section for it. The load passes over it, and the 5
    // set below stays.
    grabber.parameters.push_back({204, "ZU_NEW_FIELD", ZU_PARAM_TYPE_FIELD_UINT32, true, 1, {}});
    grabber.valuesOf(204, 0) = {5};
    ASSERT_EQ(transfer(false), 0) << error;
    EXPECT_EQ(grabber.valuesOf(204, 0), (std::vector<uint64_t>{5}));
}

struct FailureCase {
    const char* title;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*arrange)(FakeGrabber&, const std::string& mfs);
    bool save;
    int32_t code;
    const char* errorStart;
};

class McfFieldTransferFailure : public McfFieldTransfer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(McfFieldTransferFailure, ReportsTheStepThatFailed)
{
    // A load needs a good file first. It is saved here before arrange damages it, while the save
    // cases go straight to their fault.
    if (!GetParam().save) {
        ASSERT_EQ(transfer(true), 0);
    }
    GetParam().arrange(grabber, mfs);
    EXPECT_EQ(transfer(GetParam().save), GetParam().code);
    // A search backwards from position 0 can match only at the start. The rest of the message
    // varies and is left unchecked.
    EXPECT_EQ(error.rfind(GetParam().errorStart, 0), 0u) << error;
}

// The texts are compared literally, so their spelling and double blanks count. With one extra
// process the grabber reports two: process 0 answers, and process 1 fails with -61. A negative
// parameter count yields -1 and appears only in the message.
INSTANTIATE_TEST_SUITE_P(
    Steps, McfFieldTransferFailure,
    ::testing::Values(
        FailureCase{"process count", [](FakeGrabber& g, const std::string&) { g.processesResult = -2031; }, true,
                    -2031, "There was a failure while getting number of processes for dam index 0, "},
        FailureCase{"camera count", [](FakeGrabber& g, const std::string&) { g.extraProcesses = 1; }, true, -61,
                    "There was a failure while getting  number of cams for process 1, "},
        FailureCase{"parameter count", [](FakeGrabber& g, const std::string&) { g.countOverride = -2130; }, true, -1,
                    "There was a failure while getting number of parameters. Number of parameters -2130"},
        FailureCase{"malformed section", [](FakeGrabber&, const std::string& mfs) {
                        // Opening the stream empties the saved file and leaves this one section,
                        // whose 99 elements exceed the 4 of parameter 201.
                        std::ofstream(mfs) << "[ZU_LUT:0]\ntype=ZU_PARAM_TYPE_UINT32_T\nsize=99\ncontents={0:1};\n";
                    }, false, -5000, "There was a failure while loading field parameter 201, "}));

TEST_F(McfFieldTransfer, ConfigurationWithoutExtensionIsRefused)
{
    mcf = "camera";  // the last "." of the whole path counts, so no folder may hold one
    EXPECT_EQ(transfer(true), -101);
    EXPECT_EQ(error, "File name is invalid there is no extension");
    // The code must be left in the grabber's last error as well as being returned.
    EXPECT_EQ(grabber.lastError, -101);
}

TEST_F(McfFieldTransfer, PortsEndAtTheChannelLimit)
{
    // Without the limit this count would mean over four billion ports. Saving stops after index 7;
    // ports 3 to 7 have no prepared values, so valuesOf supplies zeros for them.
    grabber.camsPerProcess = {0xFFFFFFFFu};
    ASSERT_EQ(transfer(true), 0) << error;
    const std::string text = fileText(mfs);
    EXPECT_NE(text.find("[ZU_LUT:7]"), std::string::npos);
    EXPECT_EQ(text.find("[ZU_LUT:8]"), std::string::npos);
}

}  // namespace
