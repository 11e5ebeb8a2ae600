#include "core/HalRefusals.h"

#include "core/ApiThreadState.h"

#include <tavrik5_errors.h>

#include <cerrno>

namespace quon::runtime {

int32_t halRefusalCode(const HalRefusal& refusal) noexcept
{
    try {
        noteFailureCause(refusal.text());
    } catch (...) {
        noteFailureCause(refusal.entry);
    }
    if (refusal.boardHeld())
        return ZU_ERR_BOARD_LOCKED;
    if (refusal.code < 0)
        return refusal.code;
    if (refusal.error == ENOMEM)
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    return ZU_ERR_ERROR;
}

}  // namespace quon::runtime
