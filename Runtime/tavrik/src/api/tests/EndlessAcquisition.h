#pragma once
// Channel 0 of an open grabber acquiring without end into four buffers of
// 4 MiB, as an application that leaves it running does.
#include <tavrik5.h>

#include <cstddef>

namespace quon::testing {

// Allocates the memory, registers the frame callback if one is given, and
// starts; true once the first picture came.
inline bool acquireWithoutEnd(Zu_Struct_s* grabber, dma_mem*& memory, ApcControl* callback = nullptr)
{
    if (!grabber)
        return false;
    memory = Zu_AllocMemEx(grabber, size_t{16} << 20, 4);
    if (memory && callback && Zu_registerApcHandler(grabber, 0, callback, 0) != 0)
        return false;
    return memory && Zu_AcquireEx(grabber, 0, 0, ZU_ACQ_STANDARD, memory) == 0 &&
           Zu_getLastPicNumberBlockingEx(grabber, 1, 0, 10, memory) >= 1;
}

}  // namespace quon::testing
