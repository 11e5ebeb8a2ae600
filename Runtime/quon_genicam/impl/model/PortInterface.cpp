#include "PortInterface.h"

namespace quon::genicam {

namespace {

// Whether [address, address + length) lies in the 32-bit camera address
// space, worked out without a sum that could overflow.
bool inCameraSpace(int64_t address, int64_t length)
{
    constexpr uint64_t kSpace = uint64_t{1} << 32;
    if (address < 0 || length < 0)
        return false;
    const auto start = static_cast<uint64_t>(address);
    return start < kSpace && static_cast<uint64_t>(length) <= kSpace - start;
}

}  // namespace

void IPortInterface::Read(void* buffer, int64_t address, int64_t length)
{
    if (!inCameraSpace(address, length))
        return ThrowFailure(kErrRangeBeyondAddressSpace, "read", address);
    ReadRange(buffer, static_cast<uint32_t>(address), static_cast<uint32_t>(length));
}

void IPortInterface::Write(const void* buffer, int64_t address, int64_t length)
{
    if (!inCameraSpace(address, length))
        return ThrowFailure(kErrRangeBeyondAddressSpace, "write", address);
    WriteRange(buffer, static_cast<uint32_t>(address), static_cast<uint32_t>(length));
}

}  // namespace quon::genicam
