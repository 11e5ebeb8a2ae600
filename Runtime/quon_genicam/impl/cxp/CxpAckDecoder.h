#pragma once
// The acknowledges a CoaXPress camera sent for one command packet, as the
// port received them: decoded one after the other, their payload copied, the
// waits they ask for and whether the packet is done, to be sent again or
// failed. No I/O: the port collects the words and writes the records.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quon::genicam {

class CCxpBufferRW;

struct AckDecoding {
    // The packet and where its data go.
    bool tagged = false;
    bool registerCore = false;  // each acknowledge is followed by its CRC word
    bool write = false;
    uint8_t tag = 0;
    uint32_t* buffer = nullptr;  // the transaction's words (reads)
    uint32_t words = 0;
    // State of the transaction and of this packet's waiting.
    uint32_t done = 0;           // words read into buffer
    uint32_t waitTime = 0;       // ms to wait for the next acknowledge
    int waitsLeft = 4;
    int32_t repeatBudget = 4;    // packets that may still be sent again
    bool goOn = true;            // false: the budget is spent
    bool keepWaiting = false;    // a wait or tentative acknowledge came
    bool finished = false;       // a final, error or send-again acknowledge came
    bool resend = false;         // the packet is to be sent again
    // Records to write: level and text; level-1 records only when traced.
    bool traced = true;
    std::vector<std::pair<int, std::string>> records;
};

// Decodes the acknowledges in words[0, count); returns the status (0 while
// nothing failed).
int32_t DecodeAcknowledges(const CCxpBufferRW& codec, const uint32_t* words, size_t count, AckDecoding& d);

}  // namespace quon::genicam
