// Every save of the camera library with each hardware-library entry it calls
// made to refuse (the simulator's fault table): 0 only with the file as a
// save without the refusal writes it, else the refusal's own code with one
// record and the old file byte for byte.
#include "CxpCameraRig.h"
#include "TempDir.h"

#include <logging_dispatcher_test.h>
#include "outside/logging_dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quon::genicam::testing::CxpCameraBoard;

namespace {

constexpr int32_t kRefusal = -77;
const std::string kOld = "the old file, kept byte for byte\n";

std::string textOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeOld(const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << kOld; }

std::vector<std::string> failureRecords()
{
    std::vector<std::string> texts;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && record.level >= 5)
            texts.emplace_back(record.text);
    return texts;
}

// The hardware-library entries called since the log was cleared.
std::map<std::string, int> entriesCalled()
{
    std::vector<QuonSimCall> calls(4096);
    calls.resize(quonSimCallLog(calls.data(), calls.size()));
    std::map<std::string, int> entries;
    for (const QuonSimCall& c : calls)
        if (c.processId == ::getpid())
            ++entries[c.entry];
    return entries;
}

struct Save {
    const char* name;
    std::function<int32_t(const CxpCameraBoard&, const std::string&)> run;
};

const Save kSaves[] = {
    {"Qgc_SaveCameraParameters",
     [](const CxpCameraBoard& rig, const std::string& file) { return Qgc_SaveCameraParameters(rig.camera(), file.c_str()); }},
    {"Qgc_StoreLowLevelLinkProfile",
     [](const CxpCameraBoard& rig, const std::string& file) { return Qgc_StoreLowLevelLinkProfile(rig.board(), file.c_str()); }},
    {"Qgc_SaveBoardConfiguration",
     [](const CxpCameraBoard& rig, const std::string& file) { return Qgc_SaveBoardConfiguration(rig.board(), file.c_str()); }},
};

}  // namespace

class CameraSaveRefusal : public ::testing::TestWithParam<Save> {};

TEST_P(CameraSaveRefusal, EachEntryItCallsRefusedAnswersTheRefusalWithTheOldFileOrSavesWhole)
{
    const Save& save = GetParam();
    quon::testing::TempDir dir;
    const fs::path clean = dir.path() / "clean.txt";
    std::map<std::string, int> entries;
    std::string whole;
    {
        // A fresh rig for every cell: no register cached by an earlier save.
        CxpCameraBoard rig;
        ASSERT_EQ(Qgc_connectCamera(rig.camera()), 0);
        quonSimClearCallLog();
        ASSERT_EQ(save.run(rig, clean.string()), 0);
        entries = entriesCalled();
        whole = textOf(clean);
    }
    ASSERT_FALSE(whole.empty());
    int refusedCells = 0;
    for (const auto& [entry, count] : entries) {
        SCOPED_TRACE(entry);
        CxpCameraBoard rig;
        ASSERT_EQ(Qgc_connectCamera(rig.camera()), 0);
        const fs::path file = dir.path() / "saved.txt";
        writeOld(file);
        quonSimInjectFailure(entry.c_str(), kRefusal, 1000000, -1);
        LoggingDispatcher_SetLevels("*=5");
        LoggingDispatcherTest_StartCapture();
        const int32_t code = save.run(rig, file.string());
        LoggingDispatcherTest_StopCapture();
        LoggingDispatcherTest_ClearLevels();
        quonSimClearFailures();
        const std::vector<std::string> records = failureRecords();
        std::string shown;
        for (const std::string& r : records)
            shown += r + "\n";
        if (code == 0) {
            EXPECT_EQ(textOf(file), whole) << "0 only with the whole file";
            EXPECT_TRUE(records.empty()) << shown;
            continue;
        }
        ++refusedCells;
        // The refusal's own code; a camera transfer it failed answers as
        // every failed feature access does, with the refusal in its record.
        EXPECT_TRUE(code == kRefusal || (code == -1999 && shown.find("(" + std::to_string(kRefusal) + ")") != std::string::npos))
            << code << "\n" << shown;
        EXPECT_EQ(records.size(), 1u) << "one failure, one record\n" << shown;
        EXPECT_EQ(textOf(file), kOld) << "the old file byte for byte";
    }
    std::printf("%s: %zu entries called, %d refused cells\n", save.name, entries.size(), refusedCells);
}

INSTANTIATE_TEST_SUITE_P(EverySave, CameraSaveRefusal, ::testing::ValuesIn(kSaves),
                         [](const ::testing::TestParamInfo<Save>& info) { return std::string(info.param.name); });
