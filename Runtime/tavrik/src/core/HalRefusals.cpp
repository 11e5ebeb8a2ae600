/*
 * Notes a refusal's cause for the calling thread, then picks its code by the first test that
 * matches; the overload with a device reuses that code and only refines the cause.
 */
#include "core/HalRefusals.h"

#include "core/ApiThreadState.h"
#include "core/BoardHolder.h"

#include <tavrik5_errors.h>

#include <cerrno>

namespace quon::runtime {

int32_t halRefusalCode(const HalRefusal& refusal) noexcept
{
    // Building the text may throw, which would end the process in a noexcept function; the bare
    // entry is noted instead.
    try {
        noteFailureCause(refusal.text());
    } catch (...) {
        noteFailureCause(refusal.entry);
    }
    // Tested first, so a held board wins over a negative refusal.code.
    if (refusal.boardHeld())
        return ZU_ERR_BOARD_LOCKED;
    if (refusal.code < 0)
        return refusal.code;
    if (refusal.error == ENOMEM)
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    return ZU_ERR_ERROR;
}

int32_t halRefusalCode(const HalRefusal& refusal, QHalDevice* device) noexcept
{
    const int32_t code = halRefusalCode(refusal);
    if (!refusal.boardHeld() || !device)
        return code;
    // If the lookup throws or finds no name, the cause noted above stands.
    try {
        const BoardHolderName holder = boardHolderName(device);
        if (!holder.text.empty())
            noteFailureCause(refusal.text() + ", the board held by " + holder.text +
                             (holder.stopped ? ", which is stopped" : ""));
    } catch (...) {
    }
    return code;
}

}  // namespace quon::runtime
