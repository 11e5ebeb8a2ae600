// The README's table of the camera library's errors, row by row: each code is
// provoked by the call its row names, on the boards the README names, in a
// process of its own with the error records on (QUON_LOG='*=5'); the code
// has the row's text, and the failing call writes exactly one error record,
// which names the cause and carries the advice the row gives. A row without a case here, or a case whose row is
// gone, fails.
#include "ChildProcess.h"
#include "ReadmeTable.h"
#include "RecordFile.h"
#include "TempDir.h"

#include <genicam.h>
#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The ways a row names run each in a process of its own: the simulated
// boards are read once per process. Each makes one call that fails, whose
// one error record names the cause (when given) and carries the advice.
struct Way {
    template <class Call>
    Way(Call call) : call(std::move(call))
    {
    }
    template <class Call>
    Way(const char* cause, Call call) : cause(cause), call(std::move(call))
    {
    }
    // A way whose record carries other words of the row's advice than the case's.
    template <class Call>
    Way(const char* cause, const char* advice, Call call) : cause(cause), advice(advice), call(std::move(call))
    {
    }
    const char* cause = "";
    const char* advice = nullptr;
    std::function<int32_t()> call;
};
struct Case {
    const char* call;    // the call the row's "what happened" names
    const char* advice;  // words of the row's advice that the call's record carries too (none: any record)
    std::vector<Way> ways;
};

std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path installed(const char* relative) { return quon::testing::sdkDir() / relative; }

std::string design(const char* folder, const char* name)
{
    return (quon::testing::sdkDir() / "Hardware Applets" / folder / name).string();
}

// A board handle on an applet of a board of the board file; body's code, or a
// positive number when the way there failed.
int32_t onBoard(const fs::path& boards, const std::string& applet, int32_t index,
                const std::function<int32_t(QgcBoardHandle*)>& body)
{
    ::setenv("QUON_SIM_CONFIG", boards.c_str(), 1);
    Zu_InitLibraries(nullptr);
    Zu_Struct_s* fg = Zu_InitEx(applet.c_str(), index, 0);
    if (!fg)
        return 1;
    QgcBoardHandle* board = nullptr;
    const int32_t opened = Qgc_initBoardEx(fg, 0, &board, 0x1, 0);
    const int32_t code = opened == 0 ? body(board) : 2;
    if (board)
        Qgc_freeBoard(board);
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return code;
}

// The README's camera: board 0 of etc/quon-sim-camera.json (or of a board
// file like it), powered, scanned and found at index 0.
int32_t onCamera(const std::function<int32_t(QgcBoardHandle*, QgcCameraHandle*)>& body,
                 const fs::path& boards = installed("etc/quon-sim-camera.json"))
{
    return onBoard(boards, "Zarnex_A1", 0, [&](QgcBoardHandle* board) {
        QgcCameraHandle* camera = nullptr;
        if (Qgc_powerSwitchExt(board, 0x1, 1) != 0 || Qgc_scanPorts(board, 0x1, 0, 0) != 0 ||
            Qgc_getCameraByIndex(board, 0, &camera) != 0)
            return 3;
        return body(board, camera);
    });
}

int32_t onConnectedCamera(const std::function<int32_t(QgcCameraHandle*)>& body)
{
    return onCamera([&](QgcBoardHandle*, QgcCameraHandle* camera) {
        return Qgc_connectCamera(camera) == 0 ? body(camera) : 4;
    });
}

// The README's camera with a description of its own: the simulated camera's
// with nodes added and, when named, one more feature of the root category.
int32_t onCameraDescribedWith(const std::string& nodes, const std::string& rootFeature,
                              const std::function<int32_t(QgcCameraHandle*)>& body)
{
    std::string xml = readAll(QUON_SIM_CAMERA_XML);
    const size_t port = xml.find("  <Port Name=\"Device\"");
    const std::string root = "<Category Name=\"Root\" NameSpace=\"Standard\">";
    if (port == std::string::npos || xml.find(root) == std::string::npos)
        return 5;
    xml.insert(port, nodes);
    if (!rootFeature.empty())
        xml.insert(xml.find(root) + root.size(), "<pFeature>" + rootFeature + "</pFeature>");
    const fs::path folder = std::getenv("QUON_RUNTIME_DIR");
    std::ofstream(folder / "described.xml") << xml;
    std::string json = readAll(installed("etc/quon-sim-camera.json"));
    const size_t serial = json.find("\"serial\"");
    if (serial == std::string::npos)
        return 6;
    json.insert(serial, "\"description\": \"described.xml\", ");
    std::ofstream(folder / "described-boards.json") << json;
    return onCamera([&](QgcBoardHandle*, QgcCameraHandle* camera) { return body(camera); },
                    folder / "described-boards.json");
}

// A node names one that is not there.
int32_t cameraWithFaultyDescription()
{
    return onCameraDescribedWith("  <Integer Name=\"BX\"><pValue>NoSuchNode</pValue></Integer>\n", "",
                                 [](QgcCameraHandle* camera) { return Qgc_connectCamera(camera); });
}

// A thousand features over one formula of 2^15 reads, saved.
int32_t savedCameraWithCostlyFeatures()
{
    std::string nodes = "  <Category Name=\"Many\">";
    for (int i = 0; i < 1000; ++i)
        nodes += "<pFeature>Many" + std::to_string(i) + "</pFeature>";
    nodes += "</Category>\n";
    for (int i = 0; i < 1000; ++i)
        nodes += "  <Integer Name=\"Many" + std::to_string(i) + "\"><pValue>H0</pValue></Integer>\n";
    for (int i = 0; i < 14; ++i)
        nodes += "  <IntSwissKnife Name=\"H" + std::to_string(i) + "\"><pVariable Name=\"A\">H" + std::to_string(i + 1) +
                 "</pVariable><pVariable Name=\"B\">H" + std::to_string(i + 1) + "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
    nodes += "  <Integer Name=\"H14\"><Value>1</Value></Integer>\n";
    return onCameraDescribedWith(nodes, "Many", [](QgcCameraHandle* camera) {
        if (Qgc_connectCamera(camera) != 0)
            return 4;
        const fs::path folder = std::getenv("QUON_RUNTIME_DIR");
        return Qgc_SaveCameraParameters(camera, (folder / "parameters.txt").c_str());
    });
}

const std::map<int32_t, Case>& cases()
{
    static const std::map<int32_t, Case> table = {
        {-1210,
         {"Qgc_scanPorts", "scan again",
          {[] {
              // Board 0 of the installation's board file has no camera.
              return onBoard(installed("etc/quon-sim.json"), "Zarnex_A1", 0,
                             [](QgcBoardHandle* board) { return Qgc_scanPorts(board, 0x1, 0, 0); });
          }}}},
        {-1208,
         {"Qgc_scanPorts", "0x3",
          {[] {
              // Camera Link: connector 0 alone, though it has a camera.
              return onBoard(installed("etc/quon-sim.json"), design("TS-GBE", "Acq_ClDualAreaGray.hap"), 3,
                             [](QgcBoardHandle* board) {
                                 const int32_t alone = Qgc_scanPorts(board, 0x1, 0, 0);
                                 return Qgc_scanPorts(board, 0x3, 0, 0) == 0 && Qgc_getCameraCount(board) == 2
                                            ? alone
                                            : 7;
                             });
           },
           [] {
               // No connector named: the record names the board's connectors.
               return onBoard(installed("etc/quon-sim.json"), design("TS-GBE", "Acq_ClDualAreaGray.hap"), 3,
                              [](QgcBoardHandle* board) { return Qgc_scanPorts(board, 0, 0, 0); });
           },
           [] {
               // A connector the board does not have.
               return onBoard(installed("etc/quon-sim.json"), design("TS-GBE", "Acq_ClDualAreaGray.hap"), 3,
                              [](QgcBoardHandle* board) { return Qgc_scanPorts(board, 0x10, 0, 0); });
           }}}},
        {-1206,
         {"Qgc_scanPorts", "scan again",
          {[] {
              // A Camera Link HS camera of one link where the design takes two:
              // the scan answers the layout and still lists the camera.
              const fs::path boards = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "clhs-boards.json";
              std::ofstream(boards) << R"({ "boards": [ { "index": 0, "type": 2658, "folder": "CLHS-2", )"
                                       R"("dmaChannels": 2, "cameras": [ { "link": "clhs", "port": 0 } ] } ] })";
              return onBoard(boards, design("CLHS-2", "Acq_ClhsDualGtx.hap"), 0, [](QgcBoardHandle* board) {
                  const int32_t code = Qgc_scanPorts(board, 0x3, 0, 0);
                  QgcCameraHandle* camera = nullptr;
                  return Qgc_getCameraCount(board) == 1 && Qgc_getCameraByIndex(board, 0, &camera) == 0 ? code : 14;
              });
          }}}},
        {-1991,
         {"Qgc_getCameraByIndex", "Qgc_getCameraCount",
          {[] {
               return onCamera([](QgcBoardHandle* board, QgcCameraHandle*) {
                   QgcCameraHandle* camera = nullptr;
                   return Qgc_getCameraByIndex(board, 5, &camera);
               });
           },
           Way("NoSuchEntry", "entries",
               [] {
                   return onConnectedCamera([](QgcCameraHandle* camera) {
                       return Qgc_setEnumerationValue(camera, "PixelFormat", "NoSuchEntry");
                   });
               }),
           [] {
               // A GigE board without a camera: its scan finds none and says 0.
               return onBoard(installed("etc/quon-sim.json"), design("MX-CXP-4", "Acq_MarinXGray.hap"), 2,
                              [](QgcBoardHandle* board) {
                                  QgcCameraHandle* camera = nullptr;
                                  if (Qgc_scanPorts(board, 0x1, 0, 0) != 0 || Qgc_getCameraCount(board) != 0)
                                      return 8;
                                  return Qgc_getCameraByIndex(board, 0, &camera);
                              });
           }}}},
        {-1000, {"Qgc_connectCamera", "", {[] { return Qgc_connectCamera(nullptr); }}}},
        {-1001, {"Qgc_initBoardEx", "", {[] { return Qgc_scanPorts(nullptr, 0x1, 0, 0); }}}},
        {-1011,
         {"Qgc_initBoardEx", "CoaXPress",
          {[] {
              ::setenv("QUON_SIM_CONFIG", installed("etc/quon-sim.json").c_str(), 1);
              Zu_InitLibraries(nullptr);
              Zu_Struct_s* fg = Zu_InitEx(design("TB12-CXP-4", "Acq_QuadCxpArea.hap").c_str(), 1, 0);
              if (!fg)
                  return 9;
              QgcBoardHandle* board = nullptr;
              const int32_t code = Qgc_initBoardEx(fg, 0, &board, 0x1, 0);
              if (board)
                  Qgc_freeBoard(board);
              Zu_FreeGrabber(fg);
              Zu_FreeLibraries();
              return code;
          }}}},
        {-1211,
         {"Qgc_connectCamera", "scan again",
          {[] {
              return onCamera([](QgcBoardHandle* board, QgcCameraHandle* camera) {
                  if (quonSimSetCameraPresent(0, 0, false) != 0)
                      return 10;
                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                  while (Qgc_isCameraAvailable(board, 0) != 0 && std::chrono::steady_clock::now() < end)
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  return Qgc_connectCamera(camera);
              });
           },
           [] {
               // At once after the pull, before the board's link monitor noticed.
               return onCamera([](QgcBoardHandle*, QgcCameraHandle* camera) {
                   return quonSimSetCameraPresent(0, 0, false) == 0 ? Qgc_connectCamera(camera) : 10;
               });
           }}}},
        {-1010, {"Qgc_connectCamera", "description", {cameraWithFaultyDescription}}},
        {-1198, {"Qgc_SaveCameraParameters", "", {savedCameraWithCostlyFeatures}}},
        {-1100,
         {"Qgc_getIntegerValue", "Qgc_connectCamera",
          {[] {
              return onCamera([](QgcBoardHandle*, QgcCameraHandle* camera) {
                  int64_t width = 0;
                  return Qgc_getIntegerValue(camera, "Width", &width);
              });
          }}}},
        {-1102,
         {"Qgc_setFloatValue", "Qgc_setIntegerValue",
          {[] {
               return onConnectedCamera(
                   [](QgcCameraHandle* camera) { return Qgc_setFloatValue(camera, "Width", 640.0); });
           },
           // A write-only integer read with the call of another kind: its kind counts first.
           [] {
               return onConnectedCamera([](QgcCameraHandle* camera) {
                   double value = 0;
                   return Qgc_getFloatValue(camera, "TestPendingAck", &value);
               });
           },
           [] {
               return onConnectedCamera([](QgcCameraHandle* camera) {
                   bool value = false;
                   return Qgc_getBooleanValue(camera, "TriggerSoftwareReg", &value);
               });
           },
           [] {
               return onConnectedCamera([](QgcCameraHandle* camera) {
                   int64_t value = 0;
                   return Qgc_getEnumerationValue(camera, "TestPendingAck", &value);
               });
           }}}},
        {-1104,
         {"Qgc_getIntegerValue", "written, not read",
          {Way("TestPendingAck",
               [] {
                   return onConnectedCamera([](QgcCameraHandle* camera) {
                       int64_t value = 0;
                       return Qgc_getIntegerValue(camera, "TestPendingAck", &value);
                   });
               }),
           Way("TriggerSoftwareReg", [] {
               return onConnectedCamera([](QgcCameraHandle* camera) {
                   int64_t value = 0;
                   return Qgc_getIntegerValue(camera, "TriggerSoftwareReg", &value);
               });
           })}}},
        {-1105,
         {"Qgc_setIntegerValue", "read, not written",
          {[] {
              return onConnectedCamera([](QgcCameraHandle* camera) {
                  return Qgc_setIntegerValue(camera, "SensorWidth", 100);
              });
          }}}},
        {-1999,
         {"Qgc_setIntegerValue", "",
          {Way("Width",
               [] {
                   return onConnectedCamera(
                       [](QgcCameraHandle* camera) { return Qgc_setIntegerValue(camera, "Width", 641); });
               }),
           Way("Width", [] {
               return onConnectedCamera(
                   [](QgcCameraHandle* camera) { return Qgc_setIntegerValue(camera, "Width", 1048576); });
           })}}},
    };
    return table;
}

}  // namespace

// args: code, way, folder. Provokes the row's code in that way with the
// error records on and writes what came; each has a runtime folder of its own.
QUON_TEST_CHILD(provokeCameraRow)
{
    const fs::path folder = args[2];
    ::setenv("QUON_RUNTIME_DIR", (folder / "rt").c_str(), 1);
    quon::testing::recordTo(folder / "records.log", 5);
    const int32_t code = cases().at(std::stoi(args[0])).ways.at(std::stoul(args[1])).call();
    std::ofstream(folder / "code") << code;
    return 0;
}

namespace {

// A feature call as a row names it ("`Qgc_setIntegerValue` of `SensorWidth`"),
// made on the README's connected camera with a value of the call's kind.
int32_t featureCall(const std::string& call, const std::string& feature)
{
    return onConnectedCamera([&](QgcCameraHandle* camera) -> int32_t {
        const char* name = feature.c_str();
        int64_t integer = 100;
        double number = 1.0;
        bool flag = false;
        const char* text = nullptr;
        if (call == "Qgc_getIntegerValue")
            return Qgc_getIntegerValue(camera, name, &integer);
        if (call == "Qgc_getFloatValue")
            return Qgc_getFloatValue(camera, name, &number);
        if (call == "Qgc_getBooleanValue")
            return Qgc_getBooleanValue(camera, name, &flag);
        if (call == "Qgc_getStringValue")
            return Qgc_getStringValue(camera, name, &text);
        if (call == "Qgc_getEnumerationValue")
            return Qgc_getEnumerationValue(camera, name, &integer);
        if (call == "Qgc_setIntegerValue")
            return Qgc_setIntegerValue(camera, name, integer);
        if (call == "Qgc_setFloatValue")
            return Qgc_setFloatValue(camera, name, number);
        if (call == "Qgc_setBooleanValue")
            return Qgc_setBooleanValue(camera, name, 1);
        if (call == "Qgc_setStringValue")
            return Qgc_setStringValue(camera, name, "x");
        if (call == "Qgc_setEnumerationValue")
            return Qgc_setEnumerationValue(camera, name, "x");
        return 13;
    });
}

}  // namespace

// args: call, feature, folder. The call on the feature, its code written.
QUON_TEST_CHILD(provokeFeatureCall)
{
    const fs::path folder = args[2];
    ::setenv("QUON_RUNTIME_DIR", (folder / "rt").c_str(), 1);
    std::ofstream(folder / "code") << featureCall(args[0], args[1]);
    return 0;
}

// Every "`<feature call>` of ... `<feature>`" that a row's "what happened"
// names gives that row's code: an example of another code cannot stand in a row.
TEST(ReadmeCameraErrorTable, EveryFeatureCallARowNamesGivesTheRowsCode)
{
    const auto rows = quon::testing::readmeErrorTable(std::getenv("QUON_README"), -1000);
    ASSERT_GE(rows.size(), 13u) << "the README's table of the camera library's errors was not found";
    const std::regex named(R"(`(Qgc_[gs]et(?:Integer|Float|Boolean|String|Enumeration)Value)` of (?:[\w' -]{0,60} )?`(\w+)`)");
    quon::testing::TempDir dir;
    size_t calls = 0;
    for (const quon::testing::ReadmeErrorRow& row : rows) {
        for (auto it = std::sregex_iterator(row.happened.begin(), row.happened.end(), named);
             it != std::sregex_iterator(); ++it) {
            const std::string call = (*it)[1], feature = (*it)[2];
            SCOPED_TRACE("row " + std::to_string(row.code) + ": " + call + " of " + feature);
            const fs::path folder = dir.path() / ("call" + std::to_string(calls++));
            fs::create_directories(folder / "rt");
            const pid_t child = quon::testing::spawnChild("provokeFeatureCall", {call, feature, folder.string()});
            ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(90)), 0);
            int32_t came = 0;
            std::ifstream(folder / "code") >> came;
            EXPECT_EQ(came, row.code);
        }
    }
    // The rows of -1102, -1104 and -1105 name such calls.
    EXPECT_GE(calls, 4u);
}

TEST(ReadmeCameraErrorTable, EveryRowsCodeComesFromItsCallWithItsTextAndARecordThatSaysWhatToDo)
{
    const auto rows = quon::testing::readmeErrorTable(std::getenv("QUON_README"), -1000);
    ASSERT_GE(rows.size(), 13u) << "the README's table of the camera library's errors was not found";
    quon::testing::TempDir dir;
    std::map<int32_t, bool> named;
    for (const quon::testing::ReadmeErrorRow& row : rows) {
        named[row.code] = true;
        SCOPED_TRACE("row " + std::to_string(row.code) + " (" + row.text + ")");
        const auto found = cases().find(row.code);
        ASSERT_NE(found, cases().end()) << "no case provokes this row's code";
        const Case& c = found->second;
        EXPECT_EQ(std::string(Qgc_getErrorDescription(row.code)).rfind(row.text, 0), 0u)
            << Qgc_getErrorDescription(row.code);
        EXPECT_NE(row.happened.find(std::string("`") + c.call), std::string::npos) << row.happened;
        EXPECT_NE(row.advice.find(c.advice), std::string::npos) << row.advice;

        for (size_t way = 0; way < c.ways.size(); ++way) {
            SCOPED_TRACE("way " + std::to_string(way));
            const fs::path folder = dir.path() / ("row" + std::to_string(-row.code) + "-" + std::to_string(way));
            fs::create_directories(folder / "rt");
            const pid_t child = quon::testing::spawnChild(
                "provokeCameraRow", {std::to_string(row.code), std::to_string(way), folder.string()});
            ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(90)), 0);
            int32_t came = 0;
            std::ifstream(folder / "code") >> came;
            EXPECT_EQ(came, row.code);
            const std::string records = readAll(folder / "records.log");
            // One failure, one error record: a layer above the one that
            // made it passes its code on without writing again.
            const std::vector<std::string> errors = quon::testing::recordsAtLeast(folder / "records.log", 5);
            EXPECT_EQ(errors.size(), 1u) << "one failure, one error record; they were:\n" << records;
            const char* advice = c.ways[way].advice ? c.ways[way].advice : c.advice;
            EXPECT_NE(row.advice.find(advice), std::string::npos) << row.advice;
            EXPECT_NE(records.find(advice), std::string::npos) << records;
            EXPECT_NE(records.find(c.ways[way].cause), std::string::npos)
                << "the record does not name \"" << c.ways[way].cause << "\": " << records;
            // A record says what happened, never in the words of another code.
            std::istringstream lines(records);
            for (std::string line; std::getline(lines, line);) {
                const std::string message = line.substr(line.find('|') + 1);
                for (const quon::testing::ReadmeErrorRow& other : rows)
                    EXPECT_TRUE(other.code == row.code || message.rfind(other.text, 0) != 0)
                        << "the record reads as " << other.code << ": " << line;
            }
        }
    }
    for (const auto& [code, c] : cases())
        EXPECT_TRUE(named.count(code)) << "a case for " << code << ", which the README's table no longer names";
}

namespace {

// Failing calls of codes the table does not name, each with the words its
// one record names the cause in: the same rule, one failure, one record.
struct OtherFailure {
    const char* what;
    int32_t code;
    const char* cause;
    std::function<int32_t()> call;
};

const std::vector<OtherFailure>& otherFailures()
{
    static const std::vector<OtherFailure> table = {
        {"Qgc_LoadCameraParameters of a missing file", -1003, "missing.txt",
         [] {
             return onConnectedCamera([](QgcCameraHandle* camera) {
                 const fs::path file = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "missing.txt";
                 return Qgc_LoadCameraParameters(camera, file.c_str(), 0);
             });
         }},
        {"Qgc_LoadCameraParameters of a folder", -1003, "is a folder, not a file",
         [] {
             return onConnectedCamera([](QgcCameraHandle* camera) {
                 return Qgc_LoadCameraParameters(camera, std::getenv("QUON_RUNTIME_DIR"), 0);
             });
         }},
        {"Qgc_LoadBoardConfiguration of a missing file", -1003, "missing.json",
         [] {
             return onCamera([](QgcBoardHandle* board, QgcCameraHandle*) {
                 const fs::path file = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "missing.json";
                 return Qgc_LoadBoardConfiguration(board, file.c_str());
             });
         }},
    };
    return table;
}

}  // namespace

// args: index, folder. The failure's call with the error records on.
QUON_TEST_CHILD(provokeOtherFailure)
{
    const fs::path folder = args[1];
    ::setenv("QUON_RUNTIME_DIR", (folder / "rt").c_str(), 1);
    quon::testing::recordTo(folder / "records.log", 5);
    std::ofstream(folder / "code") << otherFailures().at(std::stoul(args[0])).call();
    return 0;
}

TEST(ReadmeCameraErrorTable, AFailingCallOfACodeOutsideTheTableWritesOneRecordNamingTheCause)
{
    quon::testing::TempDir dir;
    for (size_t i = 0; i < otherFailures().size(); ++i) {
        const OtherFailure& failure = otherFailures()[i];
        SCOPED_TRACE(failure.what);
        const fs::path folder = dir.path() / ("other" + std::to_string(i));
        fs::create_directories(folder / "rt");
        const pid_t child = quon::testing::spawnChild("provokeOtherFailure", {std::to_string(i), folder.string()});
        ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(90)), 0);
        int32_t came = 0;
        std::ifstream(folder / "code") >> came;
        const std::vector<std::string> errors = quon::testing::recordsAtLeast(folder / "records.log", 5);
        std::string all;
        for (const std::string& record : errors)
            all += record + "\n";
        EXPECT_EQ(came, failure.code) << all;
        ASSERT_EQ(errors.size(), 1u) << "one failure, one error record; they were:\n" << readAll(folder / "records.log");
        EXPECT_NE(errors[0].find(failure.cause), std::string::npos) << errors[0];
    }
}
