/*
 * Decides whether an applet library or a design file may run on a given board, and offers a few
 * board queries and a port reset beside that. The type test reduces both sides to a base type and
 * compares them. The identifier test asks first whether checking is switched on, then whether the
 * board's family takes part, and only then reads the board's identifier. Board reads come back as
 * HalResult, so a refusal by the board travels up separately from a mismatch, which is false with
 * a text.
 */
#include "applet/BoardChecks.h"

#include "HalCalls.h"

#include "NamedPipe.h"
#include "TweakProperties.h"
#include "applet/CompareNoCase.h"
#include "boards/BoardTypes.h"
#include "core/ApiThreadState.h"
#include "core/HalRefusals.h"

#include <tavrik5_errors.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quon::runtime {

namespace {

// The values above 0xFFF carry their base type in the upper digits, such as 30097 = 0x7591 for
// 0x759 = 1881. The base types are listed too and pass through comparedBoardType unchanged.
constexpr std::array<int32_t, 23> shiftedTypes = {1873,  1876,  1881,  2896,  2903,  2904,  2905,  2910,
                                                  29968, 29969, 30016, 30017, 30097, 46336, 46337, 46448,
                                                  46449, 46464, 46465, 46480, 46481, 46560, 46561};
constexpr std::array<int32_t, 9> appletUuidTypes = {2657, 2658, 2660, 2661, 2662, 2663, 2913, 2915, 2920};

template <std::size_t N>
bool contains(const std::array<int32_t, N>& list, int32_t type)
{
    return std::find(list.begin(), list.end(), type) != list.end();
}

bool bitstreamCheckDisabled()
{
    try {
        return templates::platform::readTweakBool("Internal::DisableBitstreamCheck");
    } catch (...) {
        return false;  // an unreadable setting keeps the check on
    }
}

// An opening brace anywhere counts as already braced, so abc and {abc} both end as {abc}; an empty
// id becomes {}.
std::string braced(const char* id)
{
    if (std::strchr(id, '{'))
        return id;
    return std::string("{") + id + "}";
}

}  // namespace

bool isShiftedBoardType(int32_t type) { return contains(shiftedTypes, type); }

bool normaliseBoardType(int32_t type)
{
    return (type >= 1872 && type <= 1881) || (type >= 2641 && type <= 2650) || (type >= 2896 && type <= 2899)
           || type == 2911 || type == 29968 || type == 29969 || type == 30016 || type == 30017 || type == 30097
           || type == 46336 || type == 46337;
}

bool boardHasAppletUuid(int32_t type) { return contains(appletUuidTypes, type); }

// The mask leaves three-digit base types alone: 29968 = 0x7510 becomes 0x751 = 1873, while 1873
// stays 1873. A large type that is missing from the list is not shifted either.
int32_t comparedBoardType(int32_t type)
{
    return (isShiftedBoardType(type) && (type & 0xF000)) ? (type >> 4) : type;
}

BoardTypeMatch matchAppletBoardType(int32_t appletType, int32_t boardType)
{
    if (appletType == boardType)
        return {true, appletType, boardType};
    const int32_t applet = comparedBoardType(appletType);
    const int32_t board = comparedBoardType(boardType);
    return {applet == board, applet, board};
}

std::string boardTypeMismatchMessage(const BoardTypeMatch& match)
{
    // A type without a short name (such as 2882) must still give a message.
    return std::string("Applet was built for ") + boardShortNameForMessage(match.appletType) + " but board is a "
           + boardShortNameForMessage(match.boardType);
}

HalResult<bool> isBitstreamCheckedBoard(QHalDevice* device)
{
    const HalResult<int32_t> type = templates::hal::boardInfoInt(device, "board/type");
    if (!type.ok())
        return type.refusal();
    return normaliseBoardType(type.value());
}

HalResult<std::string> readBoardAppletId(QHalDevice* device)
{
    if (!device)
        return std::string();
    const HalResult<const char*> id = templates::hal::boardInfoString(device, "applet/uuid");
    if (!id.ok())
        return id.refusal();
    // A null id becomes an empty text; compareBitstreamIds braces it to {} and so reports a
    // mismatch against an applet that names an id.
    return std::string(id.value() ? id.value() : "");
}

bool compareBitstreamIds(const char* boardId, const char* appletId, std::string& message)
{
    if (!boardId || !appletId) {
        message = std::string("FPGA design has no bitstream ID; Applet ID ") + (appletId ? appletId : "");
        return false;
    }
    // The empty applet id is caught before bracing; otherwise an empty id on both sides would
    // become {} twice and match.
    if (appletId[0] == '\0') {
        message = std::string("Applet has no bitstream ID; FPGA design ID ") + boardId;
        return false;
    }
    if (compareNoCase(braced(boardId).c_str(), braced(appletId).c_str()) == 0)
        return true;
    message = std::string("Applet and FPGA design bitstream IDs don't match; Applet ID ") + appletId + "; FPGA ID "
              + boardId;
    return false;
}

namespace {

// The board's id against the applet's, where the board's family checks it.
HalResult<bool> compareWithBoard(QHalDevice* device, const char* appletId, std::string& message)
{
    // The type is read first so that boards outside the checked families pass without their id
    // being read; a refused id read cannot fail them.
    const HalResult<bool> checked = isBitstreamCheckedBoard(device);
    if (!checked.ok())
        return checked.refusal();
    if (!checked.value())
        return true;
    const HalResult<std::string> boardId = readBoardAppletId(device);
    if (!boardId.ok())
        return boardId.refusal();
    return compareBitstreamIds(boardId.value().c_str(), appletId, message);
}

}  // namespace

HalResult<bool> checkAppletBitstream(QHalDevice* device, const char* appletId, std::string& message)
{
    if (bitstreamCheckDisabled())
        return true;
    return compareWithBoard(device, appletId, message);
}

HalResult<bool> checkHapBitstream(QHalDevice* device, HapDesign* design, std::string& message)
{
    if (bitstreamCheckDisabled())
        return true;
    if (design) {
        // A design marked with the value 1 fits without comparison; a missing mark or another
        // value goes on to the id.
        const auto* generic = static_cast<const uint32_t*>(HapGetUserInfoByName(design, "__GENERIC__"));
        if (generic && *generic == 1)
            return true;
    }
    const char* designId =
        design ? static_cast<const char*>(HapGetUserInfoByName(design, ":0HAP_MULTI_DATA_ID__")) : nullptr;
    // A null design or one without an id goes in as empty text: it fails on a checked board and
    // passes on others.
    return compareWithBoard(device, designId ? designId : "", message);
}

int32_t getBoardInfoParameter(Zu_Struct_s* handle, void* value, int32_t valueType, std::string& message)
{
    auto fail = [&](const std::string& text) {
        message = "Could not get board info, " + text;
        return recordLastError(handle, ZU_ERR_INVALID_PARAMETER);
    };
    if (!handle || !value)
        return fail("parameter type is invalid");
    int64_t item = 0;
    // The value type decides how many bytes of the caller's buffer are read, so it is settled
    // before the item is known. Type 7 can bring a request but is turned down for the answer
    // below.
    switch (valueType) {
    case 1:
    case 2:
    case 7:
        item = *static_cast<const int32_t*>(value);
        break;
    case 3:
    case 4:
        item = *static_cast<const int64_t*>(value);
        break;
    default:
        return fail("Invalid parameter type, failed to cast from parameter value");
    }
    int32_t answer = 0;
    // A board value that could not be read is no value: the refusal's code.
    auto boardValue = [&](const char* key) -> bool {
        const HalResult<int32_t> read = templates::hal::boardInfoInt(handle->device, key);
        if (!read.ok()) {
            answer = halRefusalCode(read.refusal());
            return false;
        }
        answer = read.value();
        return true;
    };
    switch (item) {
    case 0:
        if (!boardValue("board/type"))
            return recordLastError(handle, answer);
        break;
    case 1:
        if (!boardValue("pocl"))
            return recordLastError(handle, answer);
        break;
    case 2:
        answer = getPciePayloadSize(handle->hapHandle, handle->device);
        if (answer < 0)
            return recordLastError(handle, answer);
        break;
    default:
        return fail("requested feature is invalid");
    }
    // The answer overwrites the item in the same buffer, so a caller must set the item again
    // before the next call.
    switch (valueType) {
    case -1:
    case 1:
    case 2:
        *static_cast<int32_t*>(value) = answer;
        break;
    // The 64-bit answer is widened through uint32_t, so its upper half is zero.
    case 3:
    case 4:
        *static_cast<uint64_t*>(value) = static_cast<uint32_t>(answer);
        break;
    default:
        return fail("parameter type is invalid");
    }
    return recordLastError(handle, 0);
}

int32_t getPciePayloadSize(HapDesign* design, QHalDevice* device)
{
    if (!design || HapGetRegisterByName(design, "PcieMaxPayloadSize") <= 0)
        return 0;
    const int configured = HapGetRegisterByName(design, "PCIeConfiguredPayloadSize");
    // Without the configured-size register the answer is 128 bytes, the smallest size the formula
    // below gives.
    if (configured <= 0)
        return 128;
    uint64_t registerValue = 0;
    // A refused read answers the library's code, never a size it did not read.
    if (const int code = QHalRegisterRead(device, configured, &registerValue); code < 0)
        return code;
    // The low three bits give a power of two: 0 is 128 bytes, 2 is 128 << 2 = 512, 5 is 4096. The
    // values 6 and 7 answer 0.
    const unsigned code = registerValue & 7;
    return code <= 5 ? (128 << code) : 0;
}

void resetGigEPortsWithoutService(QHalDevice* device, HapDesign* design)
{
    if (!device || !design)
        return;
    // A board whose type cannot be read is left as it is.
    const HalResult<int32_t> type = templates::hal::boardInfoInt(device, "board/type");
    if (!type.ok() || (type.value() != 3650 && type.value() != 3652))
        return;
    {
        templates::platform::NamedPipe pipe;
        if (pipe.connect("quon-generic-service", 10000)) {
            pipe.close();
            return;  // the service looks after the ports
        }
    }
    // The pulse is write 0, wait, write 15, wait, so the call blocks for at least 200 ms when the
    // design has the register and the first write is accepted.
    const int resetRegister = HapGetRegisterByName(design, "GigE_Reset");
    if (resetRegister <= 0)
        return;
    // After a successful opening: a refused pulse is left to the GigE
    // library, which pulses the reset again at its start and answers a refusal.
    if (QHalRegisterWrite(device, resetRegister, 0) < 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)QHalRegisterWrite(device, resetRegister, 15);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace quon::runtime
