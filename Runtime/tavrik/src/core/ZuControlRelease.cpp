// The part of a grabber's release that runs before the grabber object is
// destroyed, while the applet and the board can still be called.
#include "core/ZuControl.h"

#include "events/EventEngine.h"

void ZuControl::releaseForFree()
{
    // Callback threads end and the board stops raising events before the
    // applet's own release unloads the design they come from.
    if (events)
        events->releaseAll();
}
