/*
 * Reads and writes a port's two active-low LED bits in one 16-bit word. A read ANDs the two words
 * from QHalGetLEDs and decodes the port's bits. A write starts from the same ANDed word, lets the
 * board type choose the positions and sends the whole word back, so the other ports' bits survive.
 */
#include "params/UserLeds.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"

#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <utility>

namespace quon::runtime {
namespace {

// Bit k of the word; positions outside the word count as "off".
bool ledOn(uint16_t word, int32_t position)
{
    return position >= 0 && position < 16 && ((word >> position) & 1u) == 0;
}

}  // namespace

int32_t ledValueOf(uint16_t word, uint32_t port)
{
    // Clamping comes before the signed cast; at 16 both positions are negative, which ledOn counts
    // as off, so the result is 0.
    const int32_t p = port > 16 ? 16 : static_cast<int32_t>(port);
    return (ledOn(word, 8 - p) ? 1 : 0) | (ledOn(word, 12 - p) ? 2 : 0);
}

int32_t ledWordFor(int32_t boardType, uint16_t current, uint32_t port, uint32_t value, uint16_t& word)
{
    int32_t first, second;
    const int32_t p = static_cast<int32_t>(port);
    if (boardType >= 2897 && boardType <= 2899) {
        first = 8 - p;
        second = 12 - p;
    } else if (boardType == 2913) {
        first = p + 1;
        second = p + 5;
    } else {
        return ZU_ERR_NOT_IMPLEMENTED;
    }
    uint32_t w = current;
    // Ports 0 to 3 keep both shifts inside the word. Port 0 with value 1 on type 2913 clears bit 1
    // and sets bit 5.
    for (auto [position, bit] : {std::pair{first, 1u}, std::pair{second, 2u}}) {
        if (value & bit)
            w &= ~(1u << position);  // active low: a set value bit lights the LED
        else
            w |= 1u << position;
    }
    // Bit 0 is set on every write; no LED of ports 0 to 3 sits there.
    word = static_cast<uint16_t>(w | 1u);
    return 0;
}

int32_t readUserLeds(QHalDevice* device, uint32_t port, int64_t& value)
{
    uint16_t first = 0, second = 0;
    const int32_t code = QHalGetLEDs(device, &first, &second);
    if (code != 0)
        return code;
    value = ledValueOf(static_cast<uint16_t>(first & second), port);
    return 0;
}

int32_t writeUserLeds(QHalDevice* device, uint32_t port, int64_t value)
{
    if (port > 3)
        return ZU_ERR_INVALID_PORT;
    // Only the low 16 bits count: 0x10001 is taken as 1, while -1 becomes 0xFFFF and is refused.
    const uint32_t bits = static_cast<uint32_t>(value) & 0xFFFFu;
    if (bits > 3)
        return ZU_ERR_INVALID_VALUE;
    uint16_t first = 0, second = 0;
    int32_t code = QHalGetLEDs(device, &first, &second);
    if (code != 0)
        return code;
    const templates::platform::HalResult<int32_t> typeRead = templates::hal::boardInfoInt(device, QHAL_INFO_BOARD_TYPE);
    if (!typeRead.ok())
        return halRefusalCode(typeRead.refusal(), device);
    const int32_t boardType = typeRead.value();
    if (boardType <= 0)
        return ZU_ERR_INVALID_HANDLE;
    if (boardType < 2897)
        return ZU_ERR_NOT_IMPLEMENTED;
    uint16_t word = 0;
    code = ledWordFor(boardType, static_cast<uint16_t>(first & second), port, bits, word);
    if (code != 0)
        return code;
    return QHalSetLEDs(device, word);
}

}  // namespace quon::runtime
