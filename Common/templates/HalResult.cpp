#include "HalResult.h"

#include <cstring>

namespace quon::templates::platform {

std::string HalRefusal::text() const
{
    std::string t = std::string(entry) + " answered ";
    if (code != 0)
        t += std::to_string(code);
    else
        t += "no result (errno " + std::to_string(error) + ": " + std::strerror(error) + ")";
    // Without the holder's id the export's record names it where it can.
    if (boardHeld() && holder > 0)
        t += ", the board held by process " + std::to_string(holder) + ", which is stopped";
    return t;
}

}  // namespace quon::templates::platform
