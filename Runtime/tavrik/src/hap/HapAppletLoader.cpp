/*
 * Takes an opened design to a running applet in a fixed order: the board type is checked, the
 * runtime folder chosen, the library loaded, its free function bound, and only then is an entry
 * point called. Steps before the entry call return at once through failStep. From the entry lookup
 * on, failures gather in errorWord and the thread's last error, and the end of loadHapApplet turns
 * the two into one code. The module and the interface object hang on the control object, so they
 * outlive a failed load until the caller destroys it.
 */
#include "hap/HapAppletLoader.h"
#include "HalCalls.h"
#include "core/BoardHolder.h"
#include "core/HalRefusals.h"

#include "TweakProperties.h"
#include "api/ExportFrame.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ErrorTable.h"
#include "core/ZuControl.h"
#include "applet/BoardChecks.h"
#include "hap/OmsRtInterfaceImpl.h"
#include "startup/TavrikInitSingleton.h"

#include <outside/modrun.h>
#include <outside/oms.h>
#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace quon::runtime::hap {

namespace {

using OmEntryIf = void* (*)(OmsRtInterface*);
using OmEntrySlave = void* (*)(QHalDevice*, int32_t*, const char*, HapDesign*, int32_t);
using OmEntry = void* (*)(QHalDevice*, int32_t*, const char*, HapDesign*);

constexpr const char* OmsFileName = "liboms.so";
// The name the messages give the design-tool runtime.
constexpr const char* OmsMessageName = "oms.dll";

// Fails a step: the code becomes the thread's last error and one failure
// record is written.
int32_t failStep(const TraceContext& context, int32_t code, const std::string& text)
{
    // The null handle directs the error to the calling thread instead of a grabber's record.
    recordLastError(nullptr, code);
    writeFailureRecord(context, code, text);
    return code;
}

// Whether the design has a configuration for the board; a board whose type
// cannot be read is refused, not taken for another board.
HalResult<bool> designFitsBoard(QHalDevice* device, HapDesign* design)
{
    const HalResult<int32_t> typeRead = templates::hal::boardInfoInt(device, QHAL_INFO_BOARD_TYPE);
    if (!typeRead.ok())
        return typeRead.refusal();
    int32_t boardType = typeRead.value();
    const int maxIndex = HapGetMaxConfigIndex(design);
    // A negative highest index means there are no configurations to compare, and the design is
    // accepted for this board.
    if (maxIndex < 0)
        return true;
    boardType = comparedBoardType(boardType);
    for (int index = 0; index <= maxIndex; ++index) {
        // Only whether a configuration is found matters here; the value written to scratch is
        // dropped.
        uint32_t scratch = 0;
        if (HapGetConfigData(design, index, boardType, &scratch))
            return true;
    }
    return false;
}

// A setting that cannot be read counts as off, so a failed read never aborts a load.
bool readSetting(const char* name)
{
    try {
        return templates::platform::readTweakBool(name);
    } catch (...) {
        return false;
    }
}

// The folder of the design-tool runtime, or nullopt with the reason.
std::optional<std::string> operatorFolder(HapDesign* design, std::string& reason)
{
    // The environment variable counts only while the setting is on. With the setting off, or the
    // variable unset, the folder comes from the design; an overlong override is refused and does
    // not fall back to it.
    if (readSetting("Internal::ForceExternalRuntimeModules")) {
        if (const char* overrideFolder = std::getenv("OMSRUNTIMEPLATTFORMDIR")) {
            if (std::strlen(overrideFolder) > MaxOverrideFolderLength) {
                reason = "Failed to expand HAP file: OMSRUNTIMEPLATTFORMDIR is too long";
                return std::nullopt;
            }
            return std::string(overrideFolder);
        }
    }
    const char* folder = HapGetOperatorDir(design);
    if (!folder || !*folder) {
        reason = "Failed to expand HAP file: design names no operator folder";
        return std::nullopt;
    }
    return std::string(folder);
}

std::string copyId(const char* text)
{
    // Ids live in 64-character buffers.
    return text ? std::string(text, strnlen(text, 63)) : std::string();
}

// A design other than the board's running one is about to be loaded: the
// generic service has to give the board up first.
void suspendServiceOnNewDesign(const Zu_Struct_s& record, ServiceBoardGuard* boardGuard)
{
    const HalResult<int32_t> boardType = templates::hal::boardInfoInt(record.device, QHAL_INFO_BOARD_TYPE);
    // A readable type outside the applet-id class ends here without suspending the service, since
    // such a board has no running id to compare.
    if (boardType.ok() && !boardHasAppletUuid(boardType.value()))
        return;
    // A board whose type or running design cannot be read may run another
    // design: the service gives it up as for one.
    const HalResult<const char*> running = templates::hal::boardInfoString(record.device, QHAL_INFO_APPLET_UUID);
    const std::string boardId = running.ok() ? copyId(running.value()) : std::string();
    const std::string fileId =
        copyId(static_cast<const char*>(HapGetUserInfoByName(record.hapHandle, HAP_INFO_BITSTREAM_ID)));
    std::string ignored;
    // All three conditions must hold to leave the service alone. A design without an id gives an
    // empty fileId, which compareBitstreamIds rejects, so the service is suspended in that case
    // too.
    const bool same = boardType.ok() && running.ok() && compareBitstreamIds(boardId.c_str(), fileId.c_str(), ignored);
    if (!same && boardGuard)
        boardGuard->suspendService();
}

}  // namespace

int32_t loadHapApplet(Zu_Struct_s* record, const char* hapFile, int32_t slaveFlag, ServiceBoardGuard* boardGuard,
                      TraceContext traceContext)
{
    // The control object is needed from here on because it owns the library and the interface
    // object; without it there is nowhere to keep either.
    ZuControl* control = ZuControl::fromHandle(record);
    if (!control || !hapFile)
        return failStep(traceContext, ZU_ERR_NOT_INITIALIZED, "Failed to expand HAP file: no grabber");

    // A failed read and a mismatch stay apart: the first returns the code of the board's refusal,
    // the second ZU_ERR_INVALID_DESIGN.
    const HalResult<bool> fits = designFitsBoard(record->device, record->hapHandle);
    if (!fits.ok())
        return failStep(traceContext, halRefusalCode(fits.refusal()),
                        "Failed to expand HAP file: the board's type could not be read (" + fits.refusal().text() + ")");
    if (!fits.value())
        return failStep(traceContext, ZU_ERR_INVALID_DESIGN,
                        "Failed to expand HAP file: HAP file was built for different board type");

    std::string reason;
    const std::optional<std::string> folder = operatorFolder(record->hapHandle, reason);
    if (!folder)
        return failStep(traceContext, ZU_ERR_OMS_NOT_LOADED, reason);
    const std::string libraryPath = *folder + "/" + OmsFileName;
    // PATH_MAX counts the terminating null, so a path of exactly that many characters is already
    // too long.
    if (libraryPath.size() >= PATH_MAX)
        return failStep(traceContext, ZU_ERR_OMS_NOT_LOADED,
                        "Failed to expand HAP file: operator folder path too long");

    templates::platform::SharedLibrary& module = *control->appletLibrary;
    module.open(libraryPath);
    if (!module.loaded())
        return failStep(traceContext, ZU_ERR_OMS_NOT_LOADED,
                        "Failed to expand HAP file while opening shared library " + libraryPath + ": " +
                            module.errorText());

    // Cleared before any entry runs, because a non-null value is the only sign of success further
    // down.
    record->appletObject = nullptr;
    void* freeGrabber = module.symbol("Zu_FreeGrabber");
    // Bound before an applet can exist, so a library that could create one without offering a way
    // to free it is turned away first. The slot is written even when the symbol is missing, which
    // removes an older pointer.
    setEntry(record, EntrySlot::Zu_FreeGrabber, freeGrabber);
    if (!freeGrabber)
        return failStep(traceContext, ZU_ERR_OMS_NOT_LOADED,
                        std::string("Failed to expand HAP file: function Zu_FreeGrabber not found in ") +
                            OmsMessageName);

    auto entry = module.function<OmEntry>("OM_entry");
    auto entrySlave = module.function<OmEntrySlave>("OM_entrySlave");
    auto entryIf = module.function<OmEntryIf>("OM_entryIf");
    int32_t errorWord = 0;
    if (!entry && !entrySlave && !entryIf) {
        // With none of the three entries present, this export separates a library of an
        // unsupported applet version from a file that is no applet at all.
        if (module.symbol("Zu_InitialiseCamera")) {
            writeFailureRecord(traceContext, ZU_ERR_VERSION_MISMATCH,
                               "Failed to expand HAP file: This applet version is not supported anymore");
            errorWord = ZU_ERR_VERSION_MISMATCH;
        } else {
            writeFailureRecord(traceContext, ZU_ERR_NOT_IMPLEMENTED,
                               "Failed to expand HAP file: Not a valid applet file");
            errorWord = ZU_ERR_NOT_IMPLEMENTED;
        }
        // Neither entered: the thread's last error is not an entry's fault.
        apiThreadState().threadLastError = 0;
    } else {
        // Must come before the entry call, since the entry may load the new design onto a board
        // the service still holds.
        suspendServiceOnNewDesign(*record, boardGuard);
        try {
            // Cleared so that a ZU_ERR_APPLET_EXCEPTION found after the call can only stem from
            // this entry and not from earlier work on the thread.
            apiThreadState().threadLastError = 0;
            if (entryIf) {
                auto* runtimeInterface = new OmsRtInterfaceImpl(control, hapFile, slaveFlag == 1);
                // The pointer and its destroy function are stored before the entry is called, so
                // the object has an owner even if the entry throws.
                record->omsInterface = runtimeInterface;
                control->destroyOmsInterface = &OmsRtInterfaceImpl::destroy;
                record->appletObject =
                    callAppletEntry_OM_entryIf(entryIf, static_cast<OmsRtInterface*>(runtimeInterface));
                // This entry has no error word to fill; the library reports through the
                // interface's setError, and the code is fetched from there. It stays 0 if nothing
                // was reported.
                if (!record->appletObject)
                    errorWord = runtimeInterface->lastErrorCode();
            } else if (entrySlave) {
                // Here the slave flag travels as a number, while the interface above is told only
                // whether it equals 1. OM_entry, the last choice, has no parameter for it, so the
                // flag is dropped there.
                record->appletObject = callAppletEntry_OM_entrySlave(entrySlave, record->device, &errorWord,
                                                                     hapFile, record->hapHandle, slaveFlag);
            } else {
                record->appletObject =
                    callAppletEntry_OM_entry(entry, record->device, &errorWord, hapFile, record->hapHandle);
            }
        } catch (const std::exception& e) {
            // This text goes to the log only; errorWord carries the failure on to the common end,
            // which writes a second record.
            writeFailureRecord(traceContext, ZU_ERR_HAP_LOAD_EXCEPTION,
                               std::string("Failed to expand HAP file while calling entry point in ") +
                                   OmsMessageName + ": " + e.what());
            errorWord = ZU_ERR_HAP_LOAD_EXCEPTION;
        }
    }

    // The object alone decides: an errorWord set beside a valid object is ignored.
    if (record->appletObject) {
        record->dmaCount = 1;
        writeStepRecord(tools::logging::LevelInfo, traceContext, std::string("HAP file ") + hapFile + " loaded");
        return 0;
    }
    // A recorded applet exception is more exact than the error word and must not be overwritten.
    // Otherwise the error word becomes the thread's error, and a null object with an error word of
    // 0 is reported as ZU_ERR_NOT_INITIALIZED, so the failure cannot pass as success.
    if (apiThreadState().threadLastError != ZU_ERR_APPLET_EXCEPTION)
        recordLastError(nullptr, errorWord ? errorWord : ZU_ERR_NOT_INITIALIZED);
    // Read back so that the returned code, the log record and the thread's last error agree
    // whichever branch set it.
    const int32_t code = readLastError(nullptr);
    // The design library's own answer: the board's refusals inside it reach
    // here as their code alone.
    std::string answered =
        errorWord != 0 ? " (the design library's entry answered " + std::to_string(errorWord) + ")" : std::string();
    // Its -27 names no one: the board tells who holds it.
    if (code == ZU_ERR_BOARD_LOCKED)
        if (const BoardHolderName holder = boardHolderName(record->device); !holder.text.empty())
            answered += " (" + holder.text + (holder.stopped ? " is stopped while it holds the board)" : " holds the board)");
    writeFailureRecord(traceContext, code, std::string("Failed to initialize applet: ") + describeError(code) + answered);
    return code;
}

}  // namespace quon::runtime::hap
