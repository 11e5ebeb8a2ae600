/*
 * Turns command-line arguments into an EventOptions. parseEventOptions walks them once, with
 * number reading each numeric value and payloadWords splitting the comma list. The first bad
 * argument ends the walk with false and a message in the caller's string, and the options may then
 * be partly filled. Settings not given keep the values the caller passed in. Exactly one group is
 * required, before, between or after the options.
 */
#include "EventOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quon::sim::event {

const char* const eventUsage =
    "usage: quon-sim-event [-b board] [-m member-bits] [-p word,word,...] [-t time-stamp] [-l] [-w seconds] group\n"
    "  puts one event record into the data queue of the group (0 to 63) on a simulated board (default 0):\n"
    "  -m  bit k for member k of the group (up to 0xffff; default 0: the group's sole member)\n"
    "  -p  payload words (0 to 0xffff each, up to 254 of them)\n"
    "  -t  a time stamp in the record\n"
    "  -l  marks the record as following lost ones\n"
    "  -w  waits up to this many seconds (default 10, at most 3600) until a grabber in the same runtime\n"
    "      folder has switched the group's events on; 0 puts the record in at once\n";

namespace {

// A whole number of base 10, 16 (0x) or 8 (0) up to `limit`.
bool number(const char* text, uint64_t limit, uint64_t& out)
{
    // strtoull accepts a sign and would turn "-1" into 2^64 - 1, which passes the time stamp's
    // limit, so signs are refused beforehand.
    if (!text || !*text || *text == '-' || *text == '+' || *text == ' ')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // The end check refuses trailing text such as "12x" and text without digits. The errno check
    // matters for a limit of UINT64_MAX: an overflow yields that same value, which is not above
    // the limit.
    if (errno != 0 || *end != '\0' || value > limit)
        return false;
    out = value;
    return true;
}

bool payloadWords(const char* text, std::vector<uint16_t>& out, std::string& problem)
{
    std::string list = text;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        // Two commas in a row, a comma at the end or an empty list give an empty word, which
        // number refuses.
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint64_t value = 0;
        if (!number(word.c_str(), 0xFFFF, value)) {
            problem = "-p: '" + word + "' is not a payload word (0 to 0xffff)";
            return false;
        }
        out.push_back(static_cast<uint16_t>(value));
        // Checked after each word is added, so 254 words pass and the 255th ends the parse.
        if (out.size() > maxPayloadWords) {
            problem = "-p: more than 254 payload words";
            return false;
        }
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

}  // namespace

bool parseEventOptions(int argc, char** argv, EventOptions& options, std::string& problem)
{
    bool haveGroup = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // The length test comes first because strchr also finds the terminating zero, so a lone
        // "-" would otherwise count as an option with a value.
        const bool takesValue = std::strlen(arg) == 2 && arg[0] == '-' && std::strchr("bmptw", arg[1]);
        // Checked once here, so that the branches below can step to argv[++i] without running past
        // the end.
        if (takesValue && i + 1 >= argc) {
            problem = std::string(arg) + " needs a value";
            return false;
        }
        uint64_t value = 0;
        if (std::strcmp(arg, "-b") == 0) {
            // The step moves i on to the value, which is why the message prints argv[i]. The next
            // argument is taken as the value even if it looks like an option: "-b -m" refuses '-m'
            // as a board index.
            if (!number(argv[++i], 63, value)) {
                problem = std::string("-b: '") + argv[i] + "' is not a board index (0 to 63)";
                return false;
            }
            options.board = static_cast<uint32_t>(value);
        } else if (std::strcmp(arg, "-m") == 0) {
            if (!number(argv[++i], 0xFFFF, value)) {
                problem = std::string("-m: '") + argv[i] + "' is not a set of member bits (0 to 0xffff)";
                return false;
            }
            options.memberBits = static_cast<uint16_t>(value);
        } else if (std::strcmp(arg, "-p") == 0) {
            // A repeated -p replaces the earlier list instead of adding to it.
            options.payload.clear();
            if (!payloadWords(argv[++i], options.payload, problem))
                return false;
        } else if (std::strcmp(arg, "-t") == 0) {
            if (!number(argv[++i], UINT64_MAX, value)) {
                problem = std::string("-t: '") + argv[i] + "' is not a time stamp (0 to 2^64 - 1)";
                return false;
            }
            // A flag of its own tells a time stamp of 0 from none given.
            options.timestamp = true;
            options.timestampValue = value;
        } else if (std::strcmp(arg, "-w") == 0) {
            if (!number(argv[++i], maxWaitSeconds, value)) {
                problem = std::string("-w: '") + argv[i] + "' is not a number of seconds (0 to 3600)";
                return false;
            }
            options.waitSeconds = static_cast<uint32_t>(value);
        } else if (std::strcmp(arg, "-l") == 0) {
            options.lost = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            problem = std::string("unknown option ") + arg;
            return false;
        } else if (haveGroup) {
            problem = std::string("one group only ('") + arg + "' after it)";
            return false;
        } else {
            // A lone "-" or an empty argument also lands here and is refused as a group, since
            // number accepts neither.
            if (!number(arg, 63, value)) {
                problem = std::string("'") + arg + "' is not a group (0 to 63)";
                return false;
            }
            options.group = static_cast<uint32_t>(value);
            haveGroup = true;
        }
    }
    if (!haveGroup) {
        problem = "no group given";
        return false;
    }
    return true;
}

}  // namespace quon::sim::event
