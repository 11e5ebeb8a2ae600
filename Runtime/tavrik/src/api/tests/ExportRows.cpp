/*
 * Holds a table of calls into the library and checks that the table, with two lists of exceptions,
 * covers the export list in the library's version script. A row gives the state it starts from, an
 * optional preparing step, the call itself, which answers a code and a text of the work done, and
 * an optional step afterwards that reads the effect or releases what was made. The steps capture
 * nothing, so they pass handles to one another through globals such as openedHere,
 * acquisitionMemory and shadingObject. Rows therefore have to run one at a time with their steps
 * in that order, and cellFolder has to be set before a row that saves or loads a file.
 */
#include "ExportRows.h"

#include "OpenGrabber.h"

#include <quon_sim_control.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quon::testing::TestDesign;

namespace quon::testing::exportrows {

// Library starts made by rows and not yet given back: started() and startLibraries() add one for a
// start that answered 0, and the Zu_FreeLibraries row takes one away. It stands outside the
// unnamed namespace, so that code in other files can read how many frees are still owed.
int librariesHeld = 0;
// Folder for saved.mcf and f.mfs. Left empty, it would make both names relative to the working
// directory.
fs::path cellFolder;

namespace {



// A failed opening leaves no handle to ask, so a null grabber falls back to the error number that
// needs none.
int32_t lastError(Zu_Struct_s* fg) { return fg ? Zu_getLastErrorNumber(fg) : getLastErrorNumber(); }

// The comparison turns the simulator's answer into 1 or 0, so the text is "switched-on 1" whether
// one event or several are on, and a negative answer reads as 0.
std::string switchedOn()
{
    return "switched-on " + std::to_string(quonSimEventsSwitchedOn(0, frameQueue, 1) > 0);
}

// Puts a record into the same queue that switchedOn() asks about. The result is dropped here; a
// row that waits for the record reports its arrival instead.
void injectFrameStart()
{
    (void)quonSimInjectEvent(0, frameQueue, 1, nullptr, 0, false, 0, false);
}

// A record left in the queue: a whole enable or clear drains it, so that a
// wait right after finds nothing.
std::string drained(Zu_Struct_s* fg)
{
    // The third argument is 0, as in the time-out row, where the row that expects a record passes
    // 1. The number answered goes into the text, so a record that survived the enable or clear
    // would change it.
    return "then-waits " + std::to_string(Zu_eventWait(fg, 1, 0, 0, nullptr));
}

// For calls whose effect is not in their answer: the work text stays empty and the row's last
// step, where it has one, reads the effect back.
Outcome codeOnly(int32_t code) { return {code, ""}; }

// One buffer is 65536 bytes. The rows ask for FrameBytes * 4 with 4 buffers, 262144 bytes in all,
// or for FrameBytes * 2 with 2, so that a buffer comes out at this size in both cases.
constexpr size_t FrameBytes = size_t{1} << 16;
// Memory handle that the Ex calls of a row share. It is not reset when a row ends, so a row has to
// allocate its own before it uses it; an old value belongs to an earlier row's grabber.
dma_mem* acquisitionMemory = nullptr;

// The grabber an opening made: freed after the call, outside its measure.
Zu_Struct_s* openedHere = nullptr;

// Opens board 0 and leaves the grabber in openedHere, so a row that uses this needs freeOpened
// afterwards or has to free the grabber in its own call. The text names the result and not the
// pointer, which would differ between runs.
Outcome opened(const std::string& applet)
{
    openedHere = Zu_InitEx(applet.c_str(), 0, 0);
    return {openedHere ? 0 : getLastErrorNumber(), openedHere ? "opened" : ""};
}

// Frees the grabber the call opened and leaves the row's own grabber, the ignored argument, alone.
// The exchange sets the global to null before the free runs, so a failed opening or a second call
// does nothing.
std::string freeOpened(Zu_Struct_s*)
{
    if (openedHere)
        Zu_FreeGrabber(std::exchange(openedHere, nullptr));
    return {};
}

// Gives the code and the value together, so that a failed read cannot pass for a width: after a
// successful set to 512 the text is "width 0/512".
std::string parameterWidth(Zu_Struct_s* fg)
{
    uint32_t width = 0;
    const int32_t code = Zu_getParameterWithType(fg, WidthParameter, &width, 0, ZU_PARAM_TYPE_UINT32_T);
    return "width " + std::to_string(code) + "/" + std::to_string(width);
}

// A negative count is the error code, while zero is a success with the text "items 0". The
// iterator is released here, so its release is part of the call, unlike the grabbers, which are
// freed in a later step.
Outcome listing(int32_t source)
{
    AppletIterator* iterator = nullptr;
    const int32_t count = Zu_getAppletIterator(0, source, &iterator, 0);
    Outcome o{count < 0 ? count : 0, "items " + std::to_string(count)};
    if (iterator)
        Zu_freeAppletIterator(iterator);
    return o;
}

// A value of the system information: board selectors read the board.
Outcome systemInformation(Zu_Struct_s* fg, int32_t selector)
{
    // Zeroed, so that a call that fails without writing leaves an empty value in the text. The
    // size goes in by address and starts as the buffer's 128 bytes.
    char text[128] = {};
    uint32_t size = sizeof text;
    const int32_t code = Zu_getSystemInformation(fg, selector, 0, 0, text, &size);
    return {code, std::string("value ") + text};
}

// Joins code and value in one text for steps that can answer only a string: code 0 with the value
// 2 becomes "0 value 2".
std::string systemInformationText(Zu_Struct_s* fg, int32_t selector)
{
    const Outcome o = systemInformation(fg, selector);
    return std::to_string(o.code) + " " + o.work;
}


// The save, load and open-from-configuration rows share this one name, so a row that reads it has
// to write it first in its preparing step.
std::string configFile() { return (cellFolder / "saved.mcf").string(); }

// A file that cannot be opened gives an empty string and no error, so a save that wrote nothing
// shows up as an empty work text.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result is dropped, because the rows that depend on the width show it later, in the text of
// parameterWidth or in the saved file.
void setWidth(Zu_Struct_s* fg, uint32_t width)
{
    (void)Zu_setParameterWithType(fg, WidthParameter, &width, 0, ZU_PARAM_TYPE_UINT32_T);
}

// A memory head with its buffers added by the caller.
std::vector<std::vector<char>> headBuffers;

// Needs acquisitionMemory to be a head made for two buffers. The library is given raw pointers, so
// the storage is a global that outlives this function; the next assign to headBuffers releases it,
// and must not come while a head in use still points there.
void addBuffers(Zu_Struct_s* fg)
{
    headBuffers.assign(2, std::vector<char>(FrameBytes));
    for (int32_t i = 0; i < 2; ++i)
        (void)Zu_AddMem(fg, headBuffers[i].data(), FrameBytes, i, acquisitionMemory);
}

// Waits for picture 2 with a time-out of 5. An error code is not separated out but appears in the
// text as a negative number.
std::string pictures(Zu_Struct_s* fg)
{
    return "pictures " + std::to_string(Zu_getLastPicNumberBlocking(fg, 2, 0, 5));
}

// Brings the grabber to a point where pictures can be asked for: four buffers, an acquisition of
// two pictures, and a wait for the second. The memory is not kept in a global, because the calls
// without Ex find it through the DMA index 0.
void acquiredTwo(Zu_Struct_s* fg)
{
    (void)Zu_AllocMem(fg, FrameBytes * 4, 4, 0);
    (void)Zu_Acquire(fg, 0, 2);
    (void)Zu_getLastPicNumberBlocking(fg, 2, 0, 5);
}

// The same state for the Ex calls, which name their memory, so the handle goes into
// acquisitionMemory for the row's call.
void acquiredTwoEx(Zu_Struct_s* fg)
{
    acquisitionMemory = Zu_AllocMemEx(fg, FrameBytes * 4, 4);
    (void)Zu_AcquireEx(fg, 0, 2, ZU_ACQ_STANDARD, acquisitionMemory);
    (void)Zu_getLastPicNumberBlockingEx(fg, 2, 0, 5, acquisitionMemory);
}

// A number an export answers, or its error code.
Outcome numberOrCode(const char* what, int32_t value)
{
    // A value of 2 gives code 0 and "pictures 2"; a value of -5 gives code -5 and "pictures -5".
    // Zero counts as an answer, not as an error.
    return {value < 0 ? value : 0, std::string(what) + " " + std::to_string(value)};
}

// A configuration of Zarnex_A1 saved by a grabber already freed.
void savedConfiguration(Zu_Struct_s*)
{
    if (Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0)) {
        // A width chosen here travels through the file, so the opening that follows can prove it
        // applied the configuration by reading 512 back.
        setWidth(fg, 512);
        (void)Zu_saveConfig(fg, configFile().c_str());
        // Freed within the preparing step, so that the row's own call is the one that opens board
        // 0 from the file.
        Zu_FreeGrabber(fg);
    }
}

// Takes over a grabber just opened, for freeOpened to free. Unlike opened(), it also reads the
// width within the call, which for the configuration rows gives "width 0/512" when the file took
// effect.
Outcome openedFrom(Zu_Struct_s* fg)
{
    openedHere = fg;
    return {fg ? 0 : getLastErrorNumber(), fg ? parameterWidth(fg) : ""};
}

AppletIterator* fileListing = nullptr;
// Number of FPGA loads before the attaching row's call. The simulator's counter runs on from
// earlier rows, so the row reports the difference and not the counter itself.
uint64_t fpgaLoads = 0;

// Source 1, as in the files row of the table. The count is dropped; the rows test fileListing for
// null before they use it, which works because freeListing sets it back to null.
void listFiles(Zu_Struct_s*) { (void)Zu_getAppletIterator(0, 1, &fileListing, 0); }

std::string freeListing(Zu_Struct_s*)
{
    if (fileListing)
        Zu_freeAppletIterator(std::exchange(fileListing, nullptr));
    return {};
}


// ---- Library start and end ----

Outcome started(int32_t code)
{
    // A start that failed owes no Zu_FreeLibraries, so it is not counted.
    if (code == 0)
        ++librariesHeld;
    return codeOnly(code);
}

// Prepares the Zu_FreeLibraries row, which starts from P::Unstarted and would otherwise have
// nothing to free. The one added here is taken away again in that row's call.
void startLibraries(Zu_Struct_s*)
{
    if (Zu_InitLibraries(nullptr) == 0)
        ++librariesHeld;
}

// The library's use, read by a query that needs it started: a freed library
// answers its own code.
std::string boardCount(Zu_Struct_s*) { return "boards " + systemInformationText(nullptr, 1000); }

// ---- Callbacks ----

int32_t ignoreEvent(uint32_t, uint32_t, void*, EventInfoBlock*) { return 0; }
// Registering and unregistering both pass this function with a null context, so the two calls name
// the same registration.
int ignoreNotification(uint32_t, uint32_t, uint32_t, void*) { return 0; }
int32_t ignorePicture(int32_t, void*) { return 0; }
// A global because the registration is given its address: the structure stays valid however long
// the handler is registered. The Zu_registerApcHandler row removes the handler again by
// registering null.
ApcControl pictureHandler{0, &ignorePicture, nullptr, 1, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP};

// ---- Shading ----

void* shadingObject = nullptr;

// If the allocation fails, the object is null and the shading rows still make their call with it;
// those rows name the error code that belongs to them as their last entry.
void allocShading(Zu_Struct_s* fg) { shadingObject = Zu_AllocShading(fg, 0, 0); }

// The access is taken on the object, so the allocation has to come first.
void shadingAccess(Zu_Struct_s* fg)
{
    allocShading(fg);
    (void)Shad_GetAccess(fg, shadingObject);
}

// Undoes allocShading and shadingAccess in reverse: the access goes first, while the object it
// names still exists. Without an object it does nothing, so it also fits a row whose allocation
// failed.
std::string freeShading(Zu_Struct_s* fg)
{
    if (shadingObject) {
        (void)Shad_FreeAccess(fg, shadingObject);
        (void)Zu_FreeShading(fg, std::exchange(shadingObject, nullptr));
    }
    return {};
}

// ---- Handles on a device and design the caller holds ----

Outcome handleOn(Zu_Struct_s* fg, bool slaveAware)
{
    // The new handle is built on the applet name, device and design handle of the row's own
    // grabber. That grabber therefore has to stay open until freeOpened has freed the new one.
    openedHere = slaveAware ? Zu_InitHandleSlaveAware(fg->appletName, fg->device, fg->hapHandle, 1)
                            : Zu_InitHandle(fg->appletName, fg->device, fg->hapHandle);
    return {openedHere ? 0 : getLastErrorNumber(), openedHere ? "opened" : ""};
}

// ---- Triggers ----

constexpr int32_t AreaTriggerMode = 300200;  // ZU_AREATRIGGERMODE of Zarnex_A1
constexpr int32_t TriggerState = 300201;     // ZU_TRIGGERSTATE
// Written to AreaTriggerMode by softwareTriggered(), between stopping the trigger and making it
// active again.
constexpr int32_t SoftwareTriggerMode = 4;   // the software trigger
constexpr int32_t TriggerActive = 0;
constexpr int32_t TriggerSyncStop = 2;

void softwareTriggered(Zu_Struct_s* fg)
{
    // The pairs are written in this order: the trigger state goes to TriggerSyncStop, then the
    // mode changes to 4, then the state goes back to TriggerActive. The mode is thus changed while
    // the trigger is stopped.
    for (const auto& [id, value] : {std::pair{TriggerState, TriggerSyncStop}, std::pair{AreaTriggerMode, SoftwareTriggerMode},
                                    std::pair{TriggerState, TriggerActive}}) {
        // The setter takes an address and a type, so the value is copied into a variable of
        // exactly the type named in the call.
        int32_t v = value;
        (void)Zu_setParameterWithType(fg, id, &v, 0, ZU_PARAM_TYPE_INT32_T);
    }
    // Comes last, so that the acquisition starts with the trigger mode already in force.
    acquiredTwo(fg);
}

// ---- NUMA ----

void* numaBuffer = nullptr;

// The buffer goes back through the grabber it was allocated with, so this step has to run before
// that grabber is freed. A failed allocation leaves nothing to do.
std::string freeNumaBuffer(Zu_Struct_s* fg)
{
    if (numaBuffer)
        (void)Zu_NumaFreeDmaBuffer(fg, std::exchange(numaBuffer, nullptr));
    return {};
}

}  // namespace

// Built at the first call and not changed afterwards, so references and pointers into it stay good
// until the program ends.
const std::vector<Scenario>& scenarios()
{
    using P = Scenario::Prepared;
    // A row lists its name, the starting state, the preparing step, the call, the step afterwards
    // and, where the call is meant to be refused, the error code. Empty braces mean no step. The
    // part of a name before "(" has to be the exact name of the export, since exportsInRows cuts
    // it there; the part in brackets keeps variants of one export apart.
    static const std::vector<Scenario> table = {
        {"Zu_InitEx(design)", P::None, {},
         [](Zu_Struct_s*) { return opened(quon::testing::testDesignArgument(TestDesign::QuadDmaEvents)); },
         freeOpened},
        {"Zu_InitEx(Zarnex_A1)", P::None, {}, [](Zu_Struct_s*) { return opened("Zarnex_A1"); }, freeOpened},
        {"Zu_FreeGrabber", P::None, [](Zu_Struct_s*) { (void)opened("Zarnex_A1"); },
         [](Zu_Struct_s*) {
             // If the preparing step could not open a grabber, the row answers 1 instead of
             // calling with null. The text is "freed" in either case, so the code alone tells the
             // result.
             const int32_t code = openedHere ? Zu_FreeGrabber(std::exchange(openedHere, nullptr)) : 1;
             return Outcome{code, "freed"};
         },
         {}},
        {"Zu_getParameterWithType", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             uint32_t width = 0;
             const int32_t code = Zu_getParameterWithType(fg, WidthParameter, &width, 0, ZU_PARAM_TYPE_UINT32_T);
             return Outcome{code, "width " + std::to_string(width)};
         },
         {}},
        {"Zu_setParameterWithType", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             uint32_t width = 512;
             return codeOnly(Zu_setParameterWithType(fg, WidthParameter, &width, 0, ZU_PARAM_TYPE_UINT32_T));
         },
         parameterWidth},
        {"Zu_AcquireEx", P::Zarnex, [](Zu_Struct_s* fg) { acquisitionMemory = Zu_AllocMemEx(fg, FrameBytes * 4, 4); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_AcquireEx(fg, 0, 2, ZU_ACQ_STANDARD, acquisitionMemory)); },
         [](Zu_Struct_s* fg) {
             // The wait stands outside the call, which is the start alone. The number is taken
             // before the stop, so the text tells how far the acquisition came by itself.
             const int32_t last = Zu_getLastPicNumberBlockingEx(fg, 2, 0, 5, acquisitionMemory);
             (void)Zu_stopAcquireEx(fg, 0, acquisitionMemory, 0);
             return "pictures " + std::to_string(last);
         }},
        {"Zu_getLastPicNumberBlockingEx", P::Zarnex,
         [](Zu_Struct_s* fg) {
             // The acquisition is started but not waited for, so the row's call can still meet
             // pictures on their way and has to wait for the second.
             acquisitionMemory = Zu_AllocMemEx(fg, FrameBytes * 4, 4);
             (void)Zu_AcquireEx(fg, 0, 2, ZU_ACQ_STANDARD, acquisitionMemory);
         },
         [](Zu_Struct_s* fg) {
             const int32_t last = Zu_getLastPicNumberBlockingEx(fg, 2, 0, 5, acquisitionMemory);
             return Outcome{last < 0 ? last : 0, "pictures " + std::to_string(last)};
         },
         [](Zu_Struct_s* fg) {
             (void)Zu_stopAcquireEx(fg, 0, acquisitionMemory, 0);
             // Written out as a string because the lambda's return type is deduced from it; empty
             // braces would not compile here.
             return std::string();
         }},
        {"Zu_stopAcquireEx", P::Zarnex,
         [](Zu_Struct_s* fg) {
             // With -1 instead of 2 the acquisition does not end by itself, so it is still running
             // when the call stops it. The step afterwards then expresses the simulator's channel
             // state as "running 0" or "running 1".
             acquisitionMemory = Zu_AllocMemEx(fg, FrameBytes * 4, 4);
             (void)Zu_AcquireEx(fg, 0, -1, ZU_ACQ_STANDARD, acquisitionMemory);
         },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_stopAcquireEx(fg, 0, acquisitionMemory, 0)); },
         [](Zu_Struct_s*) { return "running " + std::to_string(quonSimChannelWriter(0, 0) > 0); }},
        {"Zu_readUserDataArea", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             char bytes[16] = {};
             const int32_t code = Zu_readUserDataArea(fg, -1, 0, sizeof bytes, bytes);
             // Takes all 16 bytes by length, because a text built from the pointer alone would end
             // at the first zero byte.
             return Outcome{code, "read " + std::string(bytes, sizeof bytes)};
         },
         {}},
        {"Zu_writeUserDataArea", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             // The 13 characters are followed by three zero bytes, which are written too. That is
             // why the step afterwards can read 16 bytes back and use them as an ended string.
             const char bytes[16] = "written whole";
             return codeOnly(Zu_writeUserDataArea(fg, -1, 0, sizeof bytes, bytes));
         },
         [](Zu_Struct_s* fg) {
             char bytes[16] = {};
             (void)Zu_readUserDataArea(fg, -1, 0, sizeof bytes, bytes);
             return std::string(bytes);
         }},
        {"Zu_findApplet", P::None, {},
         [](Zu_Struct_s*) {
             char path[4096] = {};
             const int32_t code = Zu_findApplet(0, path, sizeof path);
             return Outcome{code, path};
         },
         {}},
        {"Zu_setAsyncNotify", P::Zarnex, {}, [](Zu_Struct_s* fg) { return codeOnly(Zu_setAsyncNotify(fg, 1, 2, 3)); },
         {}},
        {"Zu_AllocMemEx", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             dma_mem* memory = Zu_AllocMemEx(fg, size_t{1} << 16, 2);
             // The outcome is made before the memory is freed, so the error number is read
             // directly after the allocation. The free that follows belongs to the row's call as
             // well.
             Outcome o{memory ? 0 : lastError(fg), memory ? "memory" : ""};
             if (memory)
                 Zu_FreeMemEx(fg, memory);
             return o;
         },
         {}},
        {"Zu_getSerialNumber", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             const uint32_t serial = Zu_getSerialNumber(fg);
             // The serial number is unsigned and has no room for an error code, so the code comes
             // from the grabber's last error.
             return Outcome{lastError(fg), "serial " + std::to_string(serial)};
         },
         {}},
        {"Zu_getBoardType", P::None, {},
         [](Zu_Struct_s*) {
             const int32_t type = Zu_getBoardType(0);
             return Outcome{type < 0 ? type : 0, "type " + std::to_string(type)};
         },
         {}},
        {"Zu_getSystemInformation(board count)", P::None, {}, [](Zu_Struct_s*) { return systemInformation(nullptr, 1000); },
         {}},
        {"Zu_getSystemInformation(firmware)", P::Zarnex, {}, [](Zu_Struct_s* fg) { return systemInformation(fg, 1015); },
         {}},
        {"Zu_getImagePtrEx", P::Zarnex, [](Zu_Struct_s* fg) { acquisitionMemory = Zu_AllocMemEx(fg, FrameBytes * 4, 4); },
         [](Zu_Struct_s* fg) {
             // No acquisition has run: the call is asked for the address of picture 2 in memory
             // that was merely allocated. The text says "picture" and leaves out the address,
             // which would differ between runs.
             void* picture = Zu_getImagePtrEx(fg, 2, 0, acquisitionMemory);
             return Outcome{picture ? 0 : lastError(fg), picture ? "picture" : ""};
         },
         {}},
        {"Zu_getAppletIterator(partitions)", P::None, {}, [](Zu_Struct_s*) { return listing(0); }, {}},
        {"Zu_getAppletIterator(files)", P::None, {}, [](Zu_Struct_s*) { return listing(1); }, {}},
        {"Zu_activateEvents(on)", P::Events, [](Zu_Struct_s*) { injectFrameStart(); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_activateEvents(fg, allDesignEvents, 1)); },
         [](Zu_Struct_s* fg) { return switchedOn() + " " + drained(fg); }},
        {"Zu_activateEvents(off)", P::Events, [](Zu_Struct_s* fg) { (void)Zu_activateEvents(fg, allDesignEvents, 1); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_activateEvents(fg, allDesignEvents, 0)); },
         [](Zu_Struct_s*) { return switchedOn(); }},
        {"Zu_clearEvents", P::Events,
         [](Zu_Struct_s* fg) {
             (void)Zu_activateEvents(fg, allDesignEvents, 1);
             // Injected after the events are switched on, because switching them on drains the
             // queue and would take the record away. The row that switches events on injects
             // before its call for that very reason.
             injectFrameStart();
         },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_clearEvents(fg, 1)); }, [](Zu_Struct_s* fg) { return drained(fg); }},
        {"Zu_eventWait(record)", P::Events,
         [](Zu_Struct_s* fg) {
             (void)Zu_activateEvents(fg, allDesignEvents, 1);
             // The order matters here too: a record injected before the enable would be drained,
             // and the wait would find nothing.
             injectFrameStart();
         },
         [](Zu_Struct_s* fg) {
             const uint64_t arrived = Zu_eventWait(fg, 1, 1, 0, nullptr);
             return Outcome{lastError(fg), "arrived " + std::to_string(arrived)};
         },
         {}},
        {"Zu_eventWait(time-out)", P::Events, [](Zu_Struct_s* fg) { (void)Zu_activateEvents(fg, allDesignEvents, 1); },
         [](Zu_Struct_s* fg) {
             // Nothing was injected, so the wait meets an empty queue and the third argument of 0
             // leaves it no time for a record to come.
             const uint64_t arrived = Zu_eventWait(fg, 1, 0, 0, nullptr);
             return Outcome{lastError(fg), "arrived " + std::to_string(arrived)};
         },
         {}},
        {"Zu_getEventCount", P::Events, {},
         [](Zu_Struct_s* fg) { return numberOrCode("count", Zu_getEventCount(fg)); }, {}},
        {"Zu_getEventMask", P::Events, {},
         [](Zu_Struct_s* fg) {
             // The mask is looked up by the name the library itself gives for mask 1, so the row
             // does not depend on a name written here. Both calls are part of the row's call.
             const uint64_t mask = Zu_getEventMask(fg, Zu_getEventName(fg, 1));
             return Outcome{mask ? 0 : lastError(fg), "mask " + std::to_string(mask)};
         },
         {}},
        {"Zu_getEventName", P::Events, {},
         [](Zu_Struct_s* fg) {
             const char* name = Zu_getEventName(fg, 1);
             // A null name is replaced by an empty one, since adding a null pointer to a string is
             // undefined.
             return Outcome{name ? 0 : lastError(fg), std::string("name ") + (name ? name : "")};
         },
         {}},
        {"Zu_saveConfig", P::Zarnex, [](Zu_Struct_s* fg) { setWidth(fg, 512); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_saveConfig(fg, configFile().c_str())); },
         [](Zu_Struct_s*) { return fileText(configFile()); }},
        {"Zu_loadConfig", P::Zarnex,
         [](Zu_Struct_s* fg) {
             setWidth(fg, 512);
             (void)Zu_saveConfig(fg, configFile().c_str());
             // The width is moved away from the saved 512, so the load has something to change:
             // "width 0/512" afterwards shows that the file was applied, while "width 0/256" would
             // show that it was not.
             setWidth(fg, 256);
         },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_loadConfig(fg, configFile().c_str())); }, parameterWidth},
        {"Zu_getParameter", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             uint32_t width = 0;
             const int32_t code = Zu_getParameter(fg, WidthParameter, &width, 0);
             return Outcome{code, "width " + std::to_string(width)};
         },
         {}},
        {"Zu_setParameter", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             uint32_t width = 512;
             return codeOnly(Zu_setParameter(fg, WidthParameter, &width, 0));
         },
         parameterWidth},
        {"Zu_getParameterInfo", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             const ParameterInfoNode* info = Zu_getParameterInfo(fg, 0);
             return Outcome{info ? 0 : lastError(fg), info ? "info" : ""};
         },
         {}},
        {"Zu_FreeMemEx", P::Zarnex, [](Zu_Struct_s* fg) { acquisitionMemory = Zu_AllocMemEx(fg, FrameBytes * 4, 4); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_FreeMemEx(fg, acquisitionMemory)); }, {}},
        {"Zu_AllocMemHead", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             acquisitionMemory = Zu_AllocMemHead(fg, FrameBytes * 2, 2);
             return Outcome{acquisitionMemory ? 0 : lastError(fg), acquisitionMemory ? "head" : ""};
         },
         {}},
        {"Zu_AddMem", P::Zarnex, [](Zu_Struct_s* fg) { acquisitionMemory = Zu_AllocMemHead(fg, FrameBytes * 2, 2); },
         [](Zu_Struct_s* fg) {
             // One buffer for a head made for two. The storage is the global, so that it is still
             // there after the call has returned.
             headBuffers.assign(1, std::vector<char>(FrameBytes));
             return codeOnly(Zu_AddMem(fg, headBuffers[0].data(), FrameBytes, 0, acquisitionMemory));
         },
         {}},
        {"Zu_DelMem", P::Zarnex,
         [](Zu_Struct_s* fg) {
             acquisitionMemory = Zu_AllocMemHead(fg, FrameBytes * 2, 2);
             addBuffers(fg);
         },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_DelMem(fg, acquisitionMemory, 1)); }, {}},
        {"Zu_FreeMemHead", P::Zarnex,
         [](Zu_Struct_s* fg) {
             // The head is filled and both of its buffers are deleted again, so the row's call
             // frees a head that has been used but is empty.
             acquisitionMemory = Zu_AllocMemHead(fg, FrameBytes * 2, 2);
             addBuffers(fg);
             (void)Zu_DelMem(fg, acquisitionMemory, 0);
             (void)Zu_DelMem(fg, acquisitionMemory, 1);
         },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_FreeMemHead(fg, acquisitionMemory)); }, {}},
        {"Zu_AllocMem", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             void* memory = Zu_AllocMem(fg, FrameBytes * 4, 4, 0);
             return Outcome{memory ? 0 : lastError(fg), memory ? "memory" : ""};
         },
         {}},
        {"Zu_FreeMem", P::Zarnex, [](Zu_Struct_s* fg) { (void)Zu_AllocMem(fg, FrameBytes * 4, 4, 0); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_FreeMem(fg, 0)); }, {}},
        {"Zu_Acquire", P::Zarnex, [](Zu_Struct_s* fg) { (void)Zu_AllocMem(fg, FrameBytes * 4, 4, 0); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_Acquire(fg, 0, 2)); },
         [](Zu_Struct_s* fg) {
             // Read before the acquisition is stopped, and kept in a variable so that the stop can
             // still come before the return.
             const std::string work = pictures(fg);
             (void)Zu_stopAcquire(fg, 0);
             return work;
         }},
        {"Zu_stopAcquire", P::Zarnex,
         [](Zu_Struct_s* fg) {
             (void)Zu_AllocMem(fg, FrameBytes * 4, 4, 0);
             (void)Zu_Acquire(fg, 0, -1);
         },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_stopAcquire(fg, 0)); },
         [](Zu_Struct_s*) { return "running " + std::to_string(quonSimChannelWriter(0, 0) > 0); }},
        {"Zu_getLastPicNumberBlocking", P::Zarnex,
         [](Zu_Struct_s* fg) {
             (void)Zu_AllocMem(fg, FrameBytes * 4, 4, 0);
             (void)Zu_Acquire(fg, 0, 2);
         },
         [](Zu_Struct_s* fg) { return numberOrCode("pictures", Zu_getLastPicNumberBlocking(fg, 2, 0, 5)); }, {}},
        {"Zu_getLastPicNumber", P::Zarnex, acquiredTwo,
         [](Zu_Struct_s* fg) { return numberOrCode("pictures", Zu_getLastPicNumber(fg, 0)); }, {}},
        {"Zu_getLastPicNumberEx", P::Zarnex, acquiredTwoEx,
         [](Zu_Struct_s* fg) { return numberOrCode("pictures", Zu_getLastPicNumberEx(fg, 0, acquisitionMemory)); },
         {}},
        {"Zu_getImagePtr", P::Zarnex, acquiredTwo,
         [](Zu_Struct_s* fg) {
             void* picture = Zu_getImagePtr(fg, 2, 0);
             return Outcome{picture ? 0 : lastError(fg), picture ? "picture" : ""};
         },
         {}},
        {"Zu_getImage", P::Zarnex, acquiredTwo,
         [](Zu_Struct_s* fg) { return numberOrCode("picture", Zu_getImage(fg, ZU_IMAGE_NEWEST, 0, 0, 0)); }, {}},
        {"Zu_getImageEx", P::Zarnex, acquiredTwoEx,
         [](Zu_Struct_s* fg) {
             return numberOrCode("picture", Zu_getImageEx(fg, ZU_IMAGE_NEWEST, 0, 0, 0, acquisitionMemory));
         },
         {}},
        {"Zu_getStatus", P::Zarnex, acquiredTwo,
         [](Zu_Struct_s* fg) { return numberOrCode("value", Zu_getStatus(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0)); },
         {}},
        {"Zu_getStatusEx", P::Zarnex, acquiredTwoEx,
         [](Zu_Struct_s* fg) {
             return numberOrCode("value", Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, acquisitionMemory));
         },
         {}},
        {"Zu_Init", P::None, {}, [](Zu_Struct_s*) { return openedFrom(Zu_Init("Zarnex_A1", 0)); }, freeOpened},
        {"Zu_InitConfig", P::None, savedConfiguration,
         [](Zu_Struct_s*) { return openedFrom(Zu_InitConfig(configFile().c_str(), 0)); }, freeOpened},
        {"Zu_InitConfigEx", P::None, savedConfiguration,
         [](Zu_Struct_s*) { return openedFrom(Zu_InitConfigEx(configFile().c_str(), 0, 0)); }, freeOpened},
        {"Zu_getParameterEx", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             uint64_t frequency = 0;
             const int32_t code = Zu_getParameterEx(fg, ZU_TIMESTAMP_LONG_FREQUENCY, &frequency, 0, nullptr, 0);
             return Outcome{code, "frequency " + std::to_string(frequency)};
         },
         {}},
        {"Zu_getParameterInfoXML", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             uint32_t size = 0;
             // No buffer is passed, so what the call achieves is seen in the size it stores.
             const int32_t code = Zu_getParameterInfoXML(fg, 0, nullptr, &size);
             return Outcome{code, "size " + std::to_string(size)};
         },
         {}},
        {"Zu_getAppletIteratorItem", P::None, listFiles,
         [](Zu_Struct_s*) {
             AppletRecord* item = fileListing ? Zu_getAppletIteratorItem(fileListing, 0) : nullptr;
             return Outcome{item ? 0 : getLastErrorNumber(), item ? "item" : ""};
         },
         freeListing},
        {"Zu_resetAsyncNotify", P::Zarnex, {},
         [](Zu_Struct_s* fg) { return codeOnly(Zu_resetAsyncNotify(fg, 1, 2, 3)); }, {}},
        {"Zu_getEventPayload", P::Events, {},
         [](Zu_Struct_s* fg) { return numberOrCode("payload", Zu_getEventPayload(fg, 1)); }, {}},
        {"Zu_InitTrampoline", P::None, {},
         [](Zu_Struct_s*) {
             openedHere = Zu_InitTrampoline(0);
             return Outcome{openedHere ? 0 : getLastErrorNumber(), openedHere ? "opened" : ""};
         },
         freeOpened},
        {"Zu_getSystemInformation(firmware, no grabber)", P::None, {},
         [](Zu_Struct_s*) { return systemInformation(nullptr, 1015); }, {}},
        {"Zu_getAppletId", P::Zarnex, {}, [](Zu_Struct_s* fg) { return numberOrCode("id", Zu_getAppletId(fg, 0)); },
         {}},
        {"Zu_setStatusEx", P::Zarnex, acquiredTwoEx,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_setStatusEx(fg, ZU_STATUS_UNLOCK_ALL, 0, 0, acquisitionMemory)); },
         {}},
        {"Zu_setStatus", P::Zarnex, acquiredTwo,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_setStatus(fg, ZU_STATUS_UNLOCK_ALL, 0, 0)); }, {}},
        {"Zu_findAppletIteratorItem", P::None, listFiles,
         [](Zu_Struct_s*) {
             AppletRecord* item = fileListing ? Zu_findAppletIteratorItem(fileListing, "Acq_QuadDmaEvents.hap") : nullptr;
             return Outcome{item ? 0 : getLastErrorNumber(), item ? "item" : ""};
         },
         freeListing},
        {"Zu_InitTrampoline(attach)", P::Zarnex,
         [](Zu_Struct_s*) { fpgaLoads = quonSimCallCount("QHalConfigureFpga"); },
         [](Zu_Struct_s*) {
             // The row's own grabber is already open with its design on the board. If the counter
             // stood at 3 before and stands at 3 after, the text is "opened loads 0".
             openedHere = Zu_InitTrampoline(0);
             // Attached to the design that runs: nothing loaded over it.
             const uint64_t loads = quonSimCallCount("QHalConfigureFpga") - fpgaLoads;
             return Outcome{openedHere ? 0 : getLastErrorNumber(),
                            std::string(openedHere ? "opened" : "") + " loads " + std::to_string(loads)};
         },
         freeOpened},
        {"Zu_InitLibraries", P::Unstarted, {}, [](Zu_Struct_s*) { return started(Zu_InitLibraries(nullptr)); },
         boardCount},
        {"Zu_InitLibrariesEx", P::Unstarted, {},
         [](Zu_Struct_s*) { return started(Zu_InitLibrariesEx(nullptr, 0, nullptr, 0)); }, boardCount},
        {"Zu_AbortInitLibraries", P::None, {},
         [](Zu_Struct_s*) {
             Zu_AbortInitLibraries();
             // The export gives no result, so 0 stands for having returned, and boardCount
             // afterwards shows whether the library is still usable.
             return codeOnly(0);
         },
         boardCount},
        {"Zu_InitLibrariesStartNextSlave", P::None, {},
         [](Zu_Struct_s*) {
             Zu_InitLibrariesStartNextSlave();
             return codeOnly(0);
         },
         boardCount},
        {"Zu_FreeLibraries", P::Unstarted, startLibraries,
         [](Zu_Struct_s*) {
             Zu_FreeLibraries();
             // Gives back the start that startLibraries counted, so that nobody frees the library
             // a second time for it.
             --librariesHeld;
             return codeOnly(0);
         },
         boardCount},
        {"Zu_registerEventCallback", P::Events, {},
         [](Zu_Struct_s* fg) {
             // The registration's thread polls the queue: its first poll is
             // part of the work, so that the measure always sees it.
             const uint64_t polls = quonSimCallCount("QHalDataQueuePoll");
             // The number of polls is noted before the registration, since the new thread may poll
             // before the registration returns. The loop below gives up after 2000 sleeps of 1 ms,
             // about two seconds or somewhat more, and does not wait after a failed registration.
             const int32_t code = Zu_registerEventCallback(fg, allDesignEvents, ignoreEvent, nullptr, 0, nullptr);
             for (int i = 0; i < 2000 && code == 0 && quonSimCallCount("QHalDataQueuePoll") == polls; ++i)
                 std::this_thread::sleep_for(1ms);
             return codeOnly(code);
         },
         [](Zu_Struct_s* fg) {
             // Read while the callback is still registered; the registration with a null function
             // that follows removes it and could change the answer.
             const std::string work = switchedOn();
             (void)Zu_registerEventCallback(fg, allDesignEvents, nullptr, nullptr, 0, nullptr);
             return work;
         }},
        {"Zu_registerAsyncNotifyCallback", P::Zarnex, {},
         [](Zu_Struct_s* fg) { return codeOnly(Zu_registerAsyncNotifyCallback(fg, ignoreNotification, nullptr)); },
         [](Zu_Struct_s* fg) {
             return "unregistered " + std::to_string(Zu_unregisterAsyncNotifyCallback(fg, ignoreNotification, nullptr));
         }},
        {"Zu_unregisterAsyncNotifyCallback", P::Zarnex,
         [](Zu_Struct_s* fg) { (void)Zu_registerAsyncNotifyCallback(fg, ignoreNotification, nullptr); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_unregisterAsyncNotifyCallback(fg, ignoreNotification, nullptr)); },
         [](Zu_Struct_s* fg) {
             // A second removal of the same callback: its code in the text shows how the library
             // answers once the registration is gone.
             return "again " + std::to_string(Zu_unregisterAsyncNotifyCallback(fg, ignoreNotification, nullptr));
         }},
        {"Zu_registerApcHandler", P::Zarnex, [](Zu_Struct_s* fg) { (void)Zu_AllocMem(fg, FrameBytes * 4, 4, 0); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_registerApcHandler(fg, 0, &pictureHandler, 0)); },
         [](Zu_Struct_s* fg) {
             (void)Zu_registerApcHandler(fg, 0, nullptr, 0);
             return std::string();
         }},
        {"Zu_AllocShading", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             shadingObject = Zu_AllocShading(fg, 0, 0);
             return Outcome{shadingObject ? 0 : lastError(fg), shadingObject ? "shading" : ""};
         },
         freeShading, ZU_ERR_ERROR},
        {"Zu_FreeShading", P::Zarnex, allocShading,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_FreeShading(fg, std::exchange(shadingObject, nullptr))); }, {},
         ZU_ERR_NOT_IMPLEMENTED},
        {"Shad_GetAccess", P::Zarnex, allocShading,
         [](Zu_Struct_s* fg) { return codeOnly(Shad_GetAccess(fg, shadingObject)); }, freeShading,
         ZU_ERR_NOT_IMPLEMENTED},
        {"Shad_FreeAccess", P::Zarnex, shadingAccess,
         [](Zu_Struct_s* fg) { return codeOnly(Shad_FreeAccess(fg, shadingObject)); },
         [](Zu_Struct_s* fg) {
             (void)Zu_FreeShading(fg, std::exchange(shadingObject, nullptr));
             return std::string();
         },
         ZU_ERR_NOT_IMPLEMENTED},
        {"Shad_SetSubValueLine", P::Zarnex, shadingAccess,
         [](Zu_Struct_s* fg) { return codeOnly(Shad_SetSubValueLine(fg, shadingObject, 0, 0, 1.0f)); }, freeShading,
         ZU_ERR_NOT_IMPLEMENTED},
        {"Shad_SetMultValueLine", P::Zarnex, shadingAccess,
         [](Zu_Struct_s* fg) { return codeOnly(Shad_SetMultValueLine(fg, shadingObject, 0, 0, 1.0f)); }, freeShading,
         ZU_ERR_NOT_IMPLEMENTED},
        {"Shad_SetFixedPatternNoiseLine", P::Zarnex, shadingAccess,
         [](Zu_Struct_s* fg) { return codeOnly(Shad_SetFixedPatternNoiseLine(fg, shadingObject, 0, 0, 1)); },
         freeShading, ZU_ERR_NOT_IMPLEMENTED},
        {"Shad_WriteActLine", P::Zarnex, shadingAccess,
         [](Zu_Struct_s* fg) { return codeOnly(Shad_WriteActLine(fg, shadingObject, 0)); }, freeShading,
         ZU_ERR_NOT_IMPLEMENTED},
        {"Zu_InitHandle", P::Events, {}, [](Zu_Struct_s* fg) { return handleOn(fg, false); }, freeOpened},
        {"Zu_InitHandleSlaveAware", P::Events, {}, [](Zu_Struct_s* fg) { return handleOn(fg, true); }, freeOpened},
        {"Zu_addAppletIteratorItem", P::None, listFiles,
         [](Zu_Struct_s*) {
             int32_t count = 0;
             const std::string path = quon::testing::testDesignArgument(TestDesign::QuadDmaEvents);
             AppletRecord* item = fileListing ? Zu_addAppletIteratorItem(fileListing, path.c_str(), &count) : nullptr;
             return Outcome{item ? 0 : getLastErrorNumber(), item ? "items " + std::to_string(count) : ""};
         },
         freeListing},
        {"Zu_saveFieldParameterToFile", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             // The width is refused here, as the row's code says, so this row is not a source of
             // f.mfs for the loading row below.
             return codeOnly(Zu_saveFieldParameterToFile(fg, WidthParameter, 0, (cellFolder / "f.mfs").c_str()));
         },
         {}, ZU_ERR_INVALID_PARAMETER},
        {"Zu_loadFieldParameterFromFile", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             // The code named for this row depends on there being no f.mfs in cellFolder, so no
             // other row may leave a file of that name there.
             return codeOnly(Zu_loadFieldParameterFromFile(fg, WidthParameter, 0, (cellFolder / "f.mfs").c_str()));
         },
         {}, ZU_ERR_FILE_NOT_FOUND},
        {"Zu_sendSoftwareTrigger", P::Zarnex, softwareTriggered,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_sendSoftwareTrigger(fg, 0)); }, pictures},
        {"Zu_sendSoftwareTriggerEx", P::Zarnex, softwareTriggered,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_sendSoftwareTriggerEx(fg, 0, 1)); }, pictures},
        {"Zu_setExsync", P::Zarnex, {}, [](Zu_Struct_s* fg) { return codeOnly(Zu_setExsync(fg, 1, 0)); }, {},
         ZU_ERR_INVALID_PARAMETER},
        {"Zu_setFlash", P::Zarnex, {}, [](Zu_Struct_s* fg) { return codeOnly(Zu_setFlash(fg, 3, 0)); }, {},
         ZU_ERR_INVALID_PARAMETER},
        {"Zu_NumaAllocDmaBuffer", P::Zarnex, {},
         [](Zu_Struct_s* fg) {
             // Kept in the global, so that the buffer is released in the later step and the row's
             // call is the allocation alone.
             numaBuffer = Zu_NumaAllocDmaBuffer(fg, FrameBytes);
             return Outcome{numaBuffer ? 0 : lastError(fg), numaBuffer ? "buffer" : ""};
         },
         freeNumaBuffer},
        {"Zu_NumaFreeDmaBuffer", P::Zarnex, [](Zu_Struct_s* fg) { numaBuffer = Zu_NumaAllocDmaBuffer(fg, FrameBytes); },
         [](Zu_Struct_s* fg) { return codeOnly(Zu_NumaFreeDmaBuffer(fg, std::exchange(numaBuffer, nullptr))); }, {}},
        {"Zu_NumaPinThread", P::Zarnex, {}, [](Zu_Struct_s* fg) { return codeOnly(Zu_NumaPinThread(fg)); }, {}},
        {"Zu_sendImage", P::Zarnex, acquiredTwo,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_sendImage(fg, 1, 1, 0, 0)); }, {}, ZU_ERR_NOT_IMPLEMENTED},
        {"Zu_sendImageEx", P::Zarnex, acquiredTwoEx,
         [](Zu_Struct_s* fg) { return codeOnly(Zu_sendImageEx(fg, 1, 1, 0, 0, acquisitionMemory)); }, {},
         ZU_ERR_NOT_IMPLEMENTED},
    };
    return table;
}

// Compares the full name with its bracketed part, so "Zu_eventWait(record)" is found and
// "Zu_eventWait" is not. An unknown name gives null, and the pointer belongs to the table, so the
// caller must not delete it.
const Scenario* scenarioNamed(const std::string& name)
{
    for (const Scenario& s : scenarios())
        if (name == s.name)
            return &s;
    return nullptr;
}
// Exports not yet in the table (each calls the board or takes a shared lock,
// or may): a new export of the library must go into the table or here.
const std::set<std::string> notYetInTable = {};

// Exports that reach neither the board nor a lock shared with other
// processes: texts and values the library keeps.
const std::set<std::string> neverReachTheBoard = {
    "getErrorDescription", "getLastErrorNumber", "Zu_getErrorDescription", "Zu_getLastErrorNumber",
    "Zu_getLastErrorDescription", "Zu_getAppletVersion", "Zu_getBoardNameByType", "Zu_getSWVersion",
    "Zu_freeParameterStringWithType", "Zu_getNrOfParameter", "Zu_getParameterId", "Zu_getParameterName",
    "Zu_getParameterType", "Zu_getParameterIdByName", "Zu_getParameterNameById", "Zu_getParameterTypeById",
    "Zu_getParameterPropertyEx", "Zu_getParameterProperty", "Shad_GetMaxLine", "Zu_freeAppletIterator",
    "Zu_getAppletIntProperty", "Zu_getAppletStringProperty", "Zu_getBitsPerPixel"};

// The library's exports, as its version script lists them.
std::vector<std::string> libraryExports()
{
    // A map file that cannot be opened gives an empty list and no error here; the check on the
    // number of exports catches that.
    std::ifstream map(QUON_TAVRIK_MAP);
    std::vector<std::string> names;
    // Takes an indented line with one identifier and a semicolon: "    Zu_Init;" gives Zu_Init,
    // while "local:", "*;" and a closing "};" do not match. An export that shares its line with
    // another name or a comment would be passed over, so the map has to keep one name to a line.
    const std::regex line(R"(^\s+([A-Za-z_][A-Za-z_0-9]*);\s*$)");
    // The match refers to the line it was made from, so names are copied out before the next line
    // is read.
    std::smatch m;
    for (std::string text; std::getline(map, text);)
        if (std::regex_match(text, m, line) && m[1] != "local")
            names.push_back(m[1]);
    return names;
}

// Empty lines are dropped, so "a\n\nb\n" gives two entries and an index in the result is not a
// line number of the text.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::set<std::string> exportsInRows()
{
    std::set<std::string> named;
    for (const Scenario& s : scenarios()) {
        const std::string name = s.name;
        // Without a bracket, find answers npos and the whole name is kept. The two Zu_InitEx rows
        // both become "Zu_InitEx", which the set holds once.
        named.insert(name.substr(0, name.find('(')));
    }
    return named;
}

// Fails for an export that is in no list, where the sum is 0, and for one that is in two, where it
// is 2. The argument is merely the label of the printed summary.
void expectEveryExportInRowsOrLeftOut(const char* table)
{
    const std::set<std::string> inTable = exportsInRows();
    const std::vector<std::string> exports = libraryExports();
    // Without this, an unreadable or wrongly parsed map would give few names or none, and the loop
    // below would pass having checked next to nothing. The assertion leaves this function but not
    // its caller.
    ASSERT_GT(exports.size(), 100u) << QUON_TAVRIK_MAP;
    for (const std::string& e : exports)
        EXPECT_EQ(inTable.count(e) + notYetInTable.count(e) + neverReachTheBoard.count(e), 1u)
            << e << ": in the table, or in one of the lists of exports left out (and in one place only)";
    // The table's number counts distinct exports, not rows, since variants of one export were
    // merged.
    std::printf("%s: %zu exports: %zu in the table, %zu not yet, %zu never reach the board or a shared lock\n", table,
                exports.size(), inTable.size(), notYetInTable.size(), neverReachTheBoard.size());
}

}  // namespace quon::testing::exportrows
