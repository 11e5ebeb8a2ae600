#pragma once
// Steps shared by the forms of grabber initialisation.
#include "hap/HapRecords.h"

#include "core/ApiThreadState.h"
#include "core/ZuControl.h"
#include "Logging.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quon::runtime::init {

// One opening in progress: the grabber object it builds and where its
// failure records go.
struct Opening {
    const hap::TraceContext& context;
    std::unique_ptr<ZuControl> control;
    // The thread's count of failure causes when the opening began: a cause
    // noted since (a refusal of the board, a lock's holder) is named in the
    // failure record.
    uint32_t causesAtStart = apiThreadState().failureCauses;

    Zu_Struct_s& record() { return control->handle; }

    // Fails the opening: the grabber object goes first (its destructor
    // releases what was opened so far), then the code becomes the thread's
    // last error and one failure record is written at the level.
    Zu_Struct_s* fail(int32_t code, const std::string& text, int level = tools::logging::LevelError);
    // The same for a step that has written its own record.
    Zu_Struct_s* failRecorded(int32_t code);
};

// A new grabber object for the board with the record's logging switch and
// owner mode set. Throws std::bad_alloc.
std::unique_ptr<ZuControl> newGrabberObject(int32_t boardIndex, uint8_t ownerMode);

// A C-heap copy (the record's texts are freed with free). Throws std::bad_alloc.
char* copyText(const std::string& text);

// The last steps of an opening on an applet: entries bound from the loaded
// module, NUMA node, event tables, RAM calibration of the boards that need
// it, the "loaded" record; the thread's last error becomes 0.
Zu_Struct_s* finishOpening(Opening& opening);

// An export of this library by name (exports that other parts of the
// runtime add), or null.
void* ownExportAddress(const char* name);
template <typename F>
F ownExport(const char* name)
{
    return reinterpret_cast<F>(ownExportAddress(name));
}

}  // namespace quon::runtime::init
