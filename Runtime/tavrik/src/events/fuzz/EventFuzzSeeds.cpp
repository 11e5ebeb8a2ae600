// Seeds of the event-records harness: well-formed traffic of the usual group
// shapes, so that the fuzzer starts from records the reader accepts.
#include "EventFuzzInput.h"
#include "EventRecords.h"
#include "FuzzSupport.h"

using namespace quon::fuzz;
using namespace quon::runtime::eventword;

std::vector<std::string> quonFuzzSeeds()
{
    return {
        // Two payload-free members, one record for both and one with a time stamp.
        encodeEventInput({{0, 0, 4, 1}, {1, 0, 4, 0}}, 0, {0x3 | end, 0x1 | timestamp, 0, 0, 1, 2 | end}),
        // Fixed payload of two words, a broken record, then a good one.
        encodeEventInput({{1, 2, 8, 1}}, 2, {0x2, 10 | end, 0x2, 20, 21 | end, 0x2 | lost, 30, 31 | end}),
        // Sole member, variable payload without a header.
        encodeEventInput({{240, 255, 40, 1}}, 0, {0xAAAA, 0xBBBB, 0xCCCC | end, 0x1 | end}),
        // Variable payload with a time stamp; one-word reads.
        encodeEventInput({{3, 255, 40, 1}, {5, 1, 0, 0}}, 1,
                         {0x8 | timestamp, 1, 2, 3, 4 | end, 0x20, 9 | end, 0x28, 7, 8 | end}),
        // A FIFO too small for any record, and a member without a slot.
        encodeEventInput({{0, 0, 0, 1}, {255, 0, 0, 0}}, 4, {0x1 | end, 0x1 | end, 0x1 | lost | end}),
    };
}
