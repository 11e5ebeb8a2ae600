// The handle pieces of the argument texts: the grabber or board handle with
// the board's index, serial number and type as the hardware-abstraction
// library reports them.
#include "api/ExportFrame.h"
#include "HalCalls.h"
#include "NeverDestroyed.h"

#include <outside/quon_hal.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace quon::runtime {
namespace {

std::string readableTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && name ? name.get() : type.name();
}

std::string boardPieces(QHalDevice* device)
{
    const quon::templates::platform::HalResult<int> index = quon::templates::hal::checked::QHalGetBoardIndex(device, 0);
    return (index.ok() ? tracePiece("board-index", static_cast<uint32_t>(index.value()))
                       : tracePiece("board-index", "(" + index.refusal().text() + ")")) +
           traceBoardInfo(device, "board-serial", QHAL_INFO_BOARD_SERIAL) +
           traceBoardInfo(device, "board-type", QHAL_INFO_BOARD_TYPE);
}

}  // namespace

// A value the board would not give reads as its refusal, never as a number.
std::string traceBoardInfo(QHalDevice* device, const char* key, const char* infoKey)
{
    const quon::templates::platform::HalResult<int32_t> n = quon::templates::hal::boardInfoInt(device, infoKey);
    return n.ok() ? tracePieceHex(key, static_cast<uint32_t>(n.value()))
                  : tracePiece(key, "(" + n.refusal().text() + ")");
}

std::string traceGrabberHandle(const Zu_Struct_s* handle)
{
    if (!handle)
        return {};
    static const quon::templates::NeverDestroyed<std::string> typeName{readableTypeName(typeid(const Zu_Struct_s*))};
    return ",handle=(" + *typeName + ")" + tracePointer(handle) + boardPieces(handle->device);
}

std::string traceBoardHandle(QHalDevice* device)
{
    if (!device)
        return {};
    static const quon::templates::NeverDestroyed<std::string> typeName{readableTypeName(typeid(QHalDevice*))};
    return ",handle=(" + *typeName + ")" + tracePointer(device) + boardPieces(device);
}

}  // namespace quon::runtime
