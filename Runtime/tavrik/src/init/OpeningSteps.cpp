/*
 * Builds the grabber object, carries it through the closing steps of an opening, and tears it down
 * when a step fails. The opening owns the object until finishOpening succeeds; both failure paths
 * destroy it and return null, so a record reference taken earlier must not be used after them. The
 * remaining helpers copy text for the record and look up exports in the library's own loaded
 * module.
 */
#include "init/OpeningSteps.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"

#include "LibraryEnd.h"
#include "TweakProperties.h"
#include "core/ApiThreadState.h"
#include "hap/NumaSupport.h"
#include "hap/RamCalibration.h"

#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <dlfcn.h>

#include <cstring>
#include <new>

namespace quon::runtime::init {

namespace {
constexpr int32_t RamCalibratedBoardType = 2624;
}

Zu_Struct_s* Opening::fail(int32_t code, const std::string& text, int level)
{
    control.reset();
    recordLastError(nullptr, code);
    const std::string named = text + failureCauseSince(causesAtStart);
    // Below error level the code travels in the context instead: -2020 appends ",error=-2020".
    if (level == tools::logging::LevelError)
        hap::writeFailureRecord(context, code, named);
    else
        hap::writeStepRecord(level, [&] { return context() + ",error=" + std::to_string(code); }, named);
    return nullptr;
}

Zu_Struct_s* Opening::failRecorded(int32_t code)
{
    control.reset();
    recordLastError(nullptr, code);
    return nullptr;
}

std::unique_ptr<ZuControl> newGrabberObject(int32_t boardIndex, uint8_t ownerMode)
{
    // A tweak read that throws leaves recursive logging off rather than failing the opening.
    bool logRecursive = false;
    try {
        logRecursive = templates::platform::readTweakBool("Internal::LogRecursive");
    } catch (...) {
    }
    auto control = std::make_unique<ZuControl>();
    control->handle.logRecursive = logRecursive ? 1 : 0;
    control->handle.ownerMode = ownerMode;
    control->handle.boardIndex = boardIndex;
    return control;
}

char* copyText(const std::string& text)
{
    // Copying stops at the first zero byte in the text.
    char* copy = ::strdup(text.c_str());
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

Zu_Struct_s* finishOpening(Opening& opening)
{
    Zu_Struct_s& record = opening.record();
    opening.control->bindAppletEntries();
    hap::setupNumaSupport(&record, opening.context);
    try {
        opening.control->finishInit();  // the turbo-DMA result is not looked at
        const HalResult<int32_t> boardType = templates::hal::boardInfoInt(record.device, QHAL_INFO_BOARD_TYPE);
        // The device is read from the record while the arguments are evaluated, before fail
        // destroys the object holding it.
        if (!boardType.ok())
            return opening.fail(halRefusalCode(boardType.refusal(), record.device),
                                "Failed to initialize applet: the board's type could not be read");
        if (boardType.value() == RamCalibratedBoardType)
            hap::calibrateBoardRam(&record, opening.context);
    } catch (const std::bad_alloc& e) {
        return opening.fail(ZU_ERR_OUT_OF_MEMORY, std::string("Failed to initialize applet: ") + e.what());
    }
    hap::writeStepRecord(tools::logging::LevelInfo, opening.context,
                         std::string("Applet ") + (record.appletName ? record.appletName : "") + " loaded");
    recordLastError(nullptr, 0);
    // Ownership leaves the unique_ptr here, so the opening's end no longer destroys the object
    // behind the returned handle.
    return &opening.control.release()->handle;
}

void* ownExportAddress(const char* name)
{
    Dl_info self{};
    // The function's own address leads to the path of the module containing it.
    if (!dladdr(reinterpret_cast<void*>(&ownExportAddress), &self) || !self.dli_fname)
        return nullptr;
    // RTLD_NOLOAD yields a handle only for a module already in the process, so no second copy is
    // loaded.
    void* module = templates::platform::openLibraryUnlessEnded(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!module)
        return nullptr;
    void* address = dlsym(module, name);
    dlclose(module);  // only drops the reference taken above
    return address;
}

}  // namespace quon::runtime::init
