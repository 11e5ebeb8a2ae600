// libgenicam.so as an application sees it: loaded with dlopen beside
// libtavrik5.so from the installation tree, its exports looked up by name,
// its records captured by the logging dispatcher stand-in.
#include "TavrikLibrary.h"
#include "TempDir.h"
#include "logging_dispatcher_test.h"
#include "outside/logging_dispatcher.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <algorithm>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using quon::testing::sdkDir;

// Tests the installed shared library from outside, through its ELF symbol table, its functions
// looked up by name and the text of its log records. The three libraries are held in
// function-local statics, so each is loaded at its first use and then shared by the tests that
// follow. Tests that read records do so through a scoped capture, which sets the log levels for as
// long as it lives. The last test needs all three libraries at once: a grabber from one, a second
// device from another, and the board calls under test.
const std::filesystem::path kLibrary = sdkDir() / "lib" / "libgenicam.so";

// The camera-control functions, exactly.
const std::set<std::string> kExports = {
    "Qgc_initBoard", "Qgc_freeBoard", "Qgc_scanPorts", "Qgc_isCameraAvailable", "Qgc_getCameraInfo",
    "Qgc_getCamera", "Qgc_connectCamera", "Qgc_connectCameraWithExternalXml", "Qgc_disconnectCamera",
    "GenICamDeinit", "GenICamInit", "Qgc_powerSwitch", "Qgc_CxpConnect", "Qgc_powerSwitchExt",
    "Qgc_RegisterEventCallback", "Qgc_LinkConnect", "Qgc_LinkDisconnect", "Qgc_CxpDisconnect", "Qgc_initBoardEx",
    "Qgc_scanPortsEx", "Qgc_LoadConnectionProfile", "Qgc_UnloadConnectionProfile", "Qgc_getCameraCount",
    "Qgc_getCameraByIndex", "Qgc_setIntegerValue", "Qgc_getIntegerValue", "Qgc_setBooleanValue",
    "Qgc_getBooleanValue", "Qgc_setFloatValue", "Qgc_getFloatValue", "Qgc_setStringValue", "Qgc_getStringValue",
    "Qgc_setEnumerationValue", "Qgc_getEnumerationValue", "Qgc_executeCommand", "Qgc_isCommandDone",
    "Qgc_getEnumerationValueAsString", "Qgc_startAcquisition", "Qgc_stopAcquisition", "Qgc_getGenICamXML",
    "Qgc_setGenICamXML", "Qgc_getErrorDescription", "Qgc_registerReadFromCamera", "Qgc_registerWriteToCamera",
    "Qgc_stringReadFromCamera", "Qgc_DirectRegisterRead", "Qgc_DirectRegisterWrite", "Qgc_memoryReadFromCamera",
    "Qgc_memoryWriteToCamera", "Qgc_memoryReadFromCameraWithTimeout", "Qgc_memoryWriteToCameraWithTimeout",
    "Qgc_DirectRegisterReadMem", "Qgc_DirectRegisterWriteMem", "Qgc_DirectRegisterReadMemWithTimeOut",
    "Qgc_DirectRegisterWriteMemWithTimeOut", "Qgc_setBoardPropertyWithType", "Qgc_getBoardPropertyWithType",
    "Qgc_setCameraPropertyWithType", "Qgc_getCameraPropertyWithType", "Qgc_SaveBoardConfiguration",
    "Qgc_LoadBoardConfiguration", "Qgc_SaveCameraParameters", "Qgc_LoadCameraParameters",
    "Qgc_callInternalFunction", "Qgc_DirectRegisterRead64", "Qgc_DirectRegisterWrite64",
    "Qgc_DirectRegisterWriteMem64", "Qgc_DirectRegisterReadMem64", "Qgc_DirectRegisterReadMemWithTimeOut64",
    "Qgc_DirectRegisterWriteMemWithTimeOut64", "Qgc_StoreLowLevelLinkProfile", "Qgc_RestoreLowLevelLinkProfile",
    "Qgc_isCameraAvailableAtIndex", "Qgc_loadCameraXml", "Qgc_updateCameraInfos",
    "Qgc_registerBoardEventCallback", "Qgc_registerCameraEventCallback",
};

struct ErrorRow {
    int32_t code;
    const char* text;
};

// Rows of the library's error table, one or two of each family (general,
// link and discovery, GenCP, Camera Link HS, CoaXPress), as the exports'
// documentation gives them; the codes the link layers hand up unchanged
// have no row.
const ErrorRow kErrorTable[] = {
    {0, "No error"},
    {-1000, "Invalid camera handle"},
    {-1006, "Error when accessing the file"},
    {-1013, "Access denied"},
    {-1211, "No physical layer connection"},
    {-1212, "No master was detected or set for the camera"},
    {-1991, "Invalid function argument"},
    {-1998, "An internal error occurred"},
    {-2000, "Not implemented"},
    {-40020, "Underlaying library not loaded"},
    {-1602, "Timeout occurred after 3 retrials"},
    {-1610, "An unknown GenCP error code was detected on finalizing pending Ack."},
    {-32771, "GenCP: Attempt to access a not existing register address"},
    {-32783, "GenCP: The current receiver configuration does not allow the execution of the sent command"},
    {-36863, "GenCP: Generic error"},
    {-1507, "LLDeviceID read back from camera failed (CLHS)"},
    {-256, "CXP: Acknowledgment timeout"},
    {-64, "CXP: Invalid address"},
    {-70, "CXP: Incorrect size received, Message size is inconsistent with message size indication"},
};

// The defined, visible symbols of a shared object's dynamic symbol table.
std::set<std::string> dynamicExports(const std::filesystem::path& path)
{
    // The whole file is read into memory and parsed in place, without loading the library, so the
    // result is what the file defines and not what its dependencies add.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A file that cannot be opened gives an empty image and so an empty set, which then differs
    // from the expected names.
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    // The casts take the file as 64-bit ELF in the byte order of the machine that runs the test.
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // For a dynamic symbol section, sh_link is the index of the section that holds its names;
        // each st_name is a byte offset into that string table.
        const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        // The entry count is the section size over the entry size: 240 bytes at 24 bytes an entry
        // are 10 symbols.
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
            const Elf64_Sym& symbol = symbols[s];
            // Undefined entries are imports from other libraries, and an st_name of 0 means no
            // name, as in the reserved first entry. Weak symbols stay in, since other libraries
            // can bind to them too.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || !symbol.st_name)
                continue;
            if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC || ELF64_ST_TYPE(symbol.st_info) == STT_OBJECT)
                names.insert(strings + symbol.st_name);
        }
    }
    return names;
}

using Library = quon::testing::TavrikLibrary;

const Library& genicam()
{
    // Loaded at the first call and not at program start, so a test that does not need the library
    // does not load it.
    static const Library library(kLibrary);
    return library;
}

const Library& tavrik()
{
    static const Library library(sdkDir() / "lib" / "libtavrik5.so");
    return library;
}

const Library& hal()
{
    static const Library library(sdkDir() / "lib" / "libquon_hal.so");
    return library;
}

// Captures the records of "quon.genicam.lib" while it lives.
class Capture {
public:
    // The levels are set before the capture starts, so the first captured record already obeys
    // them. Level 1 lets the Entering and Leaving trace through, while level 5 leaves it out and
    // keeps the error records.
    explicit Capture(const char* levels)
    {
        LoggingDispatcher_SetLevels(levels);
        LoggingDispatcherTest_StartCapture();
    }
    ~Capture()
    {
        LoggingDispatcherTest_StopCapture();
        LoggingDispatcherTest_ClearLevels();
    }
    // Returns the texts in the order of their capture. Records of other loggers are dropped here,
    // so the tests can count records exactly even when other libraries log as well.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        LoggingCapturedRecord record{};
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
            if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && std::string(record.loggerName) == "quon.genicam.lib")
                out.push_back(record.text);
        return out;
    }
};

TEST(GenICamLibrary, ExportsExactlyTheCameraControlFunctions)
{
    const std::set<std::string> exported = dynamicExports(kLibrary);
    // A set swallows duplicates: a name entered twice in place of another would leave 76 entries
    // and fail here, before the comparison is puzzled over.
    EXPECT_EQ(kExports.size(), 77u);
    EXPECT_EQ(exported, kExports);
    // The symbol table shows that a name is defined; this shows that the dynamic loader resolves
    // it too. Opening the same path again returns the library already loaded.
    for (const std::string& name : kExports)
        EXPECT_NE(dlsym(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL), name.c_str()), nullptr) << name;
}

TEST(GenICamLibrary, ErrorDescriptions)
{
    auto describe = genicam().fn<const char* (*)(int32_t)>("Qgc_getErrorDescription");
    for (const ErrorRow& row : kErrorTable)
        EXPECT_STREQ(describe(row.code), row.text) << row.code;
    // Codes without a row get one common text and not a null pointer. Two of them lie right beside
    // listed codes, -1014 after -1013 and -1007 after -1006, so a lookup that picks the nearest
    // row would fail.
    for (int32_t code : {-1014, -2130, -1, 1, -1007, 2147483647})
        EXPECT_STREQ(describe(code), "Unknown Error.") << code;
}

TEST(GenICamLibrary, ReservedExportsAnswerAlikeAndWriteNothing)
{
    Capture capture("quon.genicam.lib=1,*=7");
    auto internal = genicam().fn<int32_t (*)(void*, int32_t, void*)>("Qgc_callInternalFunction");
    auto boardEvents = genicam().fn<int32_t (*)(QgcBoardHandle*, QgcEventCallback, void*)>(
        "Qgc_registerBoardEventCallback");
    auto cameraEvents =
        genicam().fn<int32_t (*)(QgcCameraHandle*, void*, void*)>("Qgc_registerCameraEventCallback");
    // The first round runs before this test has initialised the library and the second after it,
    // so the answers must not depend on that state. Each round ends with one init, which the two
    // deinit calls below balance.
    for (int round = 0; round < 2; ++round) {
        int dummy = 0;
        EXPECT_EQ(internal(&dummy, 7, nullptr), -1);
        // The handle is the address of a plain int, so the export has to answer without using it
        // as a board.
        EXPECT_EQ(boardEvents(reinterpret_cast<QgcBoardHandle*>(&dummy), nullptr, &dummy), -2000);
        EXPECT_EQ(cameraEvents(nullptr, &dummy, nullptr), -2000);
        genicam().fn<void (*)()>("GenICamInit")();
    }
    genicam().fn<void (*)()>("GenICamDeinit")();
    genicam().fn<void (*)()>("GenICamDeinit")();
    // At level 1 a traced export would leave records here, so an empty list shows that neither the
    // reserved exports nor init and deinit write any.
    EXPECT_TRUE(capture.texts().empty());
}

TEST(GenICamLibrary, FailedChecksAreRecordedAroundTheTrace)
{
    Capture capture("quon.genicam.lib=1,*=7");
    genicam().fn<void (*)(QgcBoardHandle*)>("Qgc_freeBoard")(nullptr);
    // Both arguments are wrong, a null board and an empty mask. The answer is -1208 for the mask
    // and not -1001 for the board, which fixes the order of the checks.
    EXPECT_EQ(genicam().fn<int32_t (*)(QgcBoardHandle*, uint32_t, int32_t, int32_t, uint32_t)>("Qgc_scanPortsEx")(
                  nullptr, 0, 0, 0, 0),
              -1208);
    const auto texts = capture.texts();
    // Each call gives three records: entering, the failed check, leaving. The loop below indexes
    // all six, so a shorter list must stop the test here.
    ASSERT_EQ(texts.size(), 6u);
    const std::string prefix = "source-file=Runtime/quon_genicam/impl/genicam/[A-Za-z]+\\.cpp,source-line=[0-9]+,"
                               "thread-id=[0-9]+";
    const std::string board = "handle=\\(struct QgcBoardHandle \\*\\)0000000000000000";
    // The records of the failed checks carry no source position, so their patterns start at the
    // thread id. The match covers the whole text, so an added or reordered field fails as well.
    const std::vector<std::string> expected = {
        prefix + "," + board + "\\|Entering Qgc_freeBoard",
        "thread-id=[0-9]+," + board + "\\|Invalid board handle",
        prefix + ",return=-1001," + board + "\\|Leaving Qgc_freeBoard",
        prefix + ",port-mask=0," + board + "\\|Entering Qgc_scanPortsEx; Speed: 0; Flags: 0",
        "thread-id=[0-9]+,port-mask=0," + board + "\\|Invalid Port Mask 0x0: the mask names no connector; bit k of the mask stands for connector k",
        prefix + ",return=-1208,port-mask=0," + board + "\\|Leaving Qgc_scanPortsEx",
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(texts[i], std::regex(expected[i]))) << i << ": " << texts[i];
}

using InitBoardEx = int32_t (*)(Zu_Struct_s*, uint32_t, QgcBoardHandle**, uint32_t, uint32_t);

TEST(GenICamLibrary, BoardsOnTavrikGrabbers)
{
    auto initEx = tavrik().fn<Zu_Struct_s* (*)(const char*, int32_t, uint32_t)>("Zu_InitEx");
    auto freeGrabber = tavrik().fn<int32_t (*)(Zu_Struct_s*)>("Zu_FreeGrabber");
    const auto design = sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_QuadDmaEvents.hap";
    Zu_Struct_s* grabber = initEx(design.c_str(), 0, 0);
    // There is no grabber to ask when the init fails, so the error number and its text are fetched
    // with a null handle.
    ASSERT_NE(grabber, nullptr) << tavrik().fn<const char* (*)(Zu_Struct_s*, int32_t)>("Zu_getErrorDescription")(
        nullptr, tavrik().fn<int32_t (*)(Zu_Struct_s*)>("Zu_getLastErrorNumber")(nullptr));
    auto initBoardEx = genicam().fn<InitBoardEx>("Qgc_initBoardEx");
    {
        Capture capture("quon.genicam.lib=5,*=7");
        // Only the place for the result is missing. The board type in the record is hexadecimal:
        // b63 is 2915.
        EXPECT_EQ(initBoardEx(grabber, 0, nullptr, 7, 0), -1991);
        const auto texts = capture.texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(std::regex_match(
            texts[0], std::regex("thread-id=[0-9]+,handle=\\(struct Zu_Struct_s const \\*\\)[0-9A-F]{16},"
                                 "board-index=0,board-serial=[0-9a-f]+,board-type=b63,port-mask=7,"
                                 "handle=\\(struct Zu_Struct_s \\*\\)[0-9A-F]{16}\\|Invalid board handle pointer")))
            << texts[0];
    }
    // The same grabber record on the device of board 1, whose type (2911)
    // no controller serves.
    Zu_Struct_s onUnknownBoard = *grabber;
    // The copy is shallow: only the device differs, and what else the record points to still
    // belongs to the grabber, which therefore has to outlive the copy.
    onUnknownBoard.device = hal().fn<QHalDevice* (*)(uint32_t)>("QHalInitDevice")(1);
    ASSERT_NE(onUnknownBoard.device, nullptr);
    // Starts as a non-null pointer, so the null check after the call shows that the failed init
    // cleared the variable.
    QgcBoardHandle* board = reinterpret_cast<QgcBoardHandle*>(&onUnknownBoard);
    EXPECT_EQ(initBoardEx(&onUnknownBoard, 1, &board, 0xF, 0), -1011);
    EXPECT_EQ(board, nullptr);
    // The test opened this device itself, so it frees it itself; freeing the grabber does not
    // cover it.
    hal().fn<void (*)(QHalDevice*)>("QHalFreeDevice")(onUnknownBoard.device);
    EXPECT_EQ(freeGrabber(grabber), 0);
}

}  // namespace
