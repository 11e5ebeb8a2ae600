/*
 * Reads and writes parameters that are answered from channel state, the HAL, the design's
 * registers and picture memory. Two predicates tell a caller whether an id is handled in the
 * wanted direction, two more functions give its fixed type, and the typed get and set then
 * dispatch on the id. Some reads use value in both directions: it brings a picture number or a
 * selector and is overwritten with the answer. When a read returns an error code, value still
 * holds what the caller put there.
 */
#include "params/RuntimeHandledIds.h"

#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "core/ZuControl.h"
#include "params/ParamValueConversion.h"
#include "params/ParameterHooks.h"
#include "params/UserLeds.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <stdexcept>

namespace quon::runtime {
namespace {

constexpr int32_t ZU_DMA_PARAM_2 = 22040;
constexpr int32_t ZU_BOARD_INFO = 42042;
constexpr int dmaParamCurrentPicture = 1;
constexpr int dmaParamSecond = 2;

bool validDma(uint32_t dmaIndex) { return dmaIndex < ZU_MAX_DMA_CHANNELS; }

// Null means either no control for the handle or an index outside the channels; callers turn both
// into an error code. The index is unsigned, so -1 arrives as a huge number and fails validDma
// too.
DmaChannelState* channelOf(Zu_Struct_s* handle, uint32_t dmaIndex)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    return control && validDma(dmaIndex) ? &control->channels[dmaIndex] : nullptr;
}

// Values of one picture of the channel's current or last acquisition: the
// value holds the 1-based picture number on the way in.
int32_t readPictureValue(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type,
                         std::string& errorText)
{
    DmaChannelState* channel = channelOf(handle, dmaIndex);
    // Loaded once, so that the check and the calls below use the same pointer even if the
    // channel's memory is exchanged meanwhile.
    dma_mem* memory = channel ? channel->acquireMemory.load() : nullptr;
    if (!memory) {
        errorText = id == ZU_TRANSFER_LEN || id == ZU_TIMESTAMP_LONG ? "Invalid dma index" : " Invalid dma index";
        return ZU_ERR_NO_BUFFER;
    }
    // Must come before the result is stored, since that overwrites value.
    const int32_t picture = static_cast<int32_t>(paramValueToInt64(value, type));
    if (id == ZU_TIMESTAMP_LONG) {
        uint64_t result = 0;
        const int32_t code = Zu_getParameterEx(handle, id, &result, dmaIndex, memory, picture);
        if (code == 0)
            int64ToParamValue(static_cast<int64_t>(result), value, type);
        return code;
    }
    uint32_t result = 0;
    const int32_t code = Zu_getParameterEx(handle, id, &result, dmaIndex, memory, picture);
    if (code == 0)
        int64ToParamValue(result, value, type);
    return code;
}

// The selector in value is 0 for the board type, 1 for QHAL_INFO_POCL and 2 for the PCI Express
// payload size. The conversion's exception is caught here so that the failure gets the board
// information text and a code.
int32_t readBoardInfo(Zu_Struct_s* handle, void* value, int32_t type, std::string& errorText)
{
    int64_t selector = 0;
    try {
        selector = paramValueToInt64(value, type);
    } catch (const std::runtime_error& e) {
        errorText = std::string("Could not get board info, ") + e.what();
        return ZU_ERR_INVALID_PARAMETER;
    }
    int64_t answer = 0;
    switch (selector) {
    case 0:
    case 1: {
        const HalResult<int32_t> read =
            templates::hal::boardInfoInt(handle->device, selector == 0 ? QHAL_INFO_BOARD_TYPE : QHAL_INFO_POCL);
        if (!read.ok()) {
            errorText = "Could not get board info, " + read.refusal().text();
            return halRefusalCode(read.refusal(), handle->device);
        }
        answer = read.value();
        break;
    }
    case 2:
        answer = pciePayloadSize(handle);
        // A negative answer is the code of a failed register read, not a size; 0 passes as an
        // answer.
        if (answer < 0) {
            errorText = "Could not get board info, the payload size register was refused";
            return static_cast<int32_t>(answer);
        }
        break;
    default:
        errorText = "Could not get board info, requested feature is invalid";
        return ZU_ERR_INVALID_PARAMETER;
    }
    // This list decides which types the answer may take, whatever the conversion accepted for the
    // selector. An answer of -1 becomes 4294967295 in a 64-bit type.
    switch (type) {
    case ZU_PARAM_TYPE_INT32_T:
    case ZU_PARAM_TYPE_UINT32_T:
    case ZU_PARAM_TYPE_INT64_T:
    case ZU_PARAM_TYPE_UINT64_T:
        // The 64-bit forms carry the 32-bit answer with the upper half 0.
        int64ToParamValue(static_cast<uint32_t>(answer), value, type);
        return 0;
    default:
        errorText = "Could not get board info, parameter type is invalid";
        return ZU_ERR_INVALID_PARAMETER;
    }
}

}  // namespace

// A list of its own, not derived from runtimeReadType, because ZU_BOARD_INFO is handled here yet
// has type 0 there. A new readable id also needs a case in getRuntimeHandledParameter.
bool isRuntimeHandledRead(int32_t id)
{
    switch (id) {
    case ZU_APC_STOP_TIMEOUT:
    case ZU_STOP_TIMEOUT:
    case ZU_DMA_STARTED:
    case ZU_TRANSFER_LEN:
    case ZU_USER_LEDS:
    case ZU_IMAGE_TAG:
    case ZU_TIMESTAMP:
    case ZU_TIMESTAMP_LONG:
    case ZU_TIMESTAMP_LONG_FREQUENCY:
    case ZU_BOARD_INFO:
    case ZU_CURRENT_FRAME:
        return true;
    default:
        return false;
    }
}

// Derived from the type, so an id added to runtimeWriteType counts as handled at once; without a
// case in setRuntimeHandledParameter, writing it ends in ZU_ERR_INVALID_PARAMETER.
bool isRuntimeHandledWrite(int32_t id) { return runtimeWriteType(id) != 0; }

int32_t runtimeReadType(int32_t id)
{
    switch (id) {
    case ZU_APC_STOP_TIMEOUT:
    case ZU_IMAGE_TAG:
    case ZU_TIMESTAMP:
        return ZU_PARAM_TYPE_UINT32_T;
    case ZU_STOP_TIMEOUT:
    case ZU_DMA_STARTED:
    case ZU_USER_LEDS:
        return ZU_PARAM_TYPE_INT32_T;
    case ZU_TRANSFER_LEN:
        return ZU_PARAM_TYPE_SIZE_T;
    case ZU_TIMESTAMP_LONG:
    case ZU_TIMESTAMP_LONG_FREQUENCY:
        return ZU_PARAM_TYPE_UINT64_T;
    case ZU_CURRENT_FRAME:
        return ZU_PARAM_TYPE_INT64_T;
    default:
        return 0;  // ZU_BOARD_INFO has no fixed type and goes to the applet
    }
}

int32_t runtimeWriteType(int32_t id)
{
    switch (id) {
    case ZU_APC_STOP_TIMEOUT:
    case ZU_LOGGING:
    case ZU_LOG_FLUSH:
    case ZU_LOG_CONSOLE:
        return ZU_PARAM_TYPE_UINT32_T;
    case ZU_STOP_TIMEOUT:
    case ZU_USER_LEDS:
        return ZU_PARAM_TYPE_INT32_T;
    case ZU_DMA_PARAM_2:
    case ZU_CURRENT_FRAME:
        return ZU_PARAM_TYPE_INT64_T;
    case ZU_CREATE_DUMP:
        return ZU_PARAM_TYPE_CHAR_PTR;
    default:
        return 0;
    }
}

// Only the picture values and the board information set errorText; the other cases return just a
// code.
int32_t getRuntimeHandledParameter(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type,
                                   std::string& errorText)
{
    switch (id) {
    case ZU_APC_STOP_TIMEOUT:
    case ZU_STOP_TIMEOUT:
    case ZU_DMA_STARTED: {
        DmaChannelState* channel = channelOf(handle, dmaIndex);
        if (!channel)
            return ZU_ERR_INVALID_PORT;
        // Started means that neither stopping nor stopped is set. The two flags are loaded one
        // after the other, so the answer is not a single snapshot of both.
        int64_t answer;
        if (id == ZU_APC_STOP_TIMEOUT)
            answer = channel->apcStopTimeout.load();  // zero-extended
        else if (id == ZU_STOP_TIMEOUT)
            answer = channel->stopTimeout.load();  // sign-extended
        else
            answer = !channel->stopping.load() && !channel->stopped.load() ? 1 : 0;
        int64ToParamValue(answer, value, type);
        return 0;
    }
    case ZU_TRANSFER_LEN:
    case ZU_IMAGE_TAG:
    case ZU_TIMESTAMP:
    case ZU_TIMESTAMP_LONG:
        return readPictureValue(handle, id, value, dmaIndex, type, errorText);
    case ZU_TIMESTAMP_LONG_FREQUENCY: {
        uint64_t frequency = 0;
        // The frequency belongs to no picture, hence the null memory and picture number 0.
        const int32_t code = Zu_getParameterEx(handle, id, &frequency, dmaIndex, nullptr, 0);
        if (code == 0)
            int64ToParamValue(static_cast<int64_t>(frequency), value, type);
        return code;
    }
    case ZU_USER_LEDS: {
        int64_t answer = 0;
        const int32_t code = readUserLeds(handle->device, dmaIndex, answer);
        if (code == 0)
            int64ToParamValue(answer, value, type);
        return code;
    }
    case ZU_CURRENT_FRAME: {
        uint64_t answer = 0;
        const int32_t code = QHalGetDmaParam(handle->device, dmaIndex, dmaParamCurrentPicture, &answer);
        if (code == 0)
            int64ToParamValue(static_cast<int64_t>(answer), value, type);
        return code;
    }
    case ZU_BOARD_INFO:
        return readBoardInfo(handle, value, type, errorText);
    default:
        return ZU_ERR_INVALID_PARAMETER;
    }
}

int32_t setRuntimeHandledParameter(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dmaIndex,
                                   int32_t type)
{
    switch (id) {
    case ZU_APC_STOP_TIMEOUT:
    case ZU_STOP_TIMEOUT: {
        DmaChannelState* channel = channelOf(handle, dmaIndex);
        // Made unsigned so that one upper bound also rejects negative input: -1 becomes
        // 0xFFFFFFFFFFFFFFFF. The conversion precedes the channel check, so a type it does not
        // take throws even for an invalid channel.
        const uint64_t v = static_cast<uint64_t>(paramValueToInt64(value, type));
        if (!channel)
            return ZU_ERR_INVALID_PORT;
        if (id == ZU_APC_STOP_TIMEOUT) {
            if (v > 0xFFFFFFFFull)
                return ZU_ERR_INVALID_PARAMETER;
            channel->apcStopTimeout.store(static_cast<uint32_t>(v));
        } else {
            // The value is stored as int32_t, so 2147483647 is the largest that fits.
            if (v > 0x7FFFFFFFull)
                return ZU_ERR_INVALID_PARAMETER;
            channel->stopTimeout.store(static_cast<int32_t>(v));
        }
        return 0;
    }
    case ZU_USER_LEDS: {
        const int64_t v = paramValueToInt64(value, type);
        return writeUserLeds(handle->device, dmaIndex, v);
    }
    case ZU_DMA_PARAM_2:
        return QHalSetDmaParam(handle->device, dmaIndex, dmaParamSecond,
                               static_cast<uint64_t>(paramValueToInt64(value, type)));
    case ZU_CURRENT_FRAME:
        return QHalSetDmaParam(handle->device, dmaIndex, dmaParamCurrentPicture,
                               static_cast<uint64_t>(paramValueToInt64(value, type)));
    case ZU_LOGGING:
    case ZU_LOG_FLUSH:
    case ZU_LOG_CONSOLE:
        return ZU_ERR_NOT_IMPLEMENTED;
    case ZU_CREATE_DUMP:
        // The value is the text pointer itself, so any other type has to be turned away before the
        // cast.
        if (type != ZU_PARAM_TYPE_CHAR_PTR)
            return ZU_ERR_INVALID_TYPE;
        return writeCrashDump(static_cast<const char*>(value));
    default:
        return ZU_ERR_INVALID_PARAMETER;
    }
}

// Gives 0 without a hapHandle or a PcieMaxPayloadSize register, and 128 when only
// PCIeConfiguredPayloadSize is absent. A failed register read returns its negative code.
int32_t pciePayloadSize(const Zu_Struct_s* handle)
{
    if (!handle->hapHandle || HapGetRegisterByName(handle->hapHandle, "PcieMaxPayloadSize") == 0)
        return 0;
    const int configured = HapGetRegisterByName(handle->hapHandle, "PCIeConfiguredPayloadSize");
    if (configured == 0)
        return 128;
    uint64_t raw = 0;
    if (const int code = QHalRegisterRead(handle->device, configured, &raw); code < 0)
        return code;
    // The low three bits are an exponent over 128 bytes: 2 gives 128 << 2 = 512 and 5 gives 4096,
    // while 6 and 7 give 0.
    const uint32_t e = static_cast<uint32_t>(raw & 7u);
    return e <= 5 ? 128 << e : 0;
}

}  // namespace quon::runtime
