/*
 * Checks an event record's group, member bits and payload length against the events of the design
 * on a board, and words the reason when they do not match. eventRefusal narrows down from the
 * design to the group, its members and their payload, and returns at the first mismatch; an empty
 * string means the record fits. The helpers before it select events or build text. No state is
 * kept between calls.
 */
#include "EventFit.h"

#include <map>
#include <sstream>
#include <vector>

namespace quon::sim::event {
namespace {

// Two marks with the same value for different fields: kSole is compared with an event's member
// number, kVariable with its payload word count.
constexpr uint8_t kSole = 255;
constexpr uint8_t kVariable = 255;

std::string hex(uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::string words(size_t count) { return std::to_string(count) + (count == 1 ? " payload word" : " payload words"); }

std::string payloadText(uint8_t payload)
{
    if (payload == kVariable)
        return "0 to 254 payload words";
    return payload == 0 ? "no payload" : words(payload);
}

std::vector<const BoardEvent*> groupEvents(const DesignOnBoard& design, uint32_t group)
{
    // The pointers lead into design.events, so they hold only while the design lives and its
    // events stay unchanged. The design's order is kept.
    std::vector<const BoardEvent*> found;
    for (const BoardEvent& e : design.events)
        if (e.group == group)
            found.push_back(&e);
    return found;
}

std::string groupText(uint32_t group, const std::vector<const BoardEvent*>& events)
{
    // A sole member is worded apart from the loop below: its number 255 is a mark, not a bit
    // position, and must not reach the shift by e.member.
    if (events.size() == 1 && events[0]->member == kSole)
        return "group " + std::to_string(group) + " has " + events[0]->name + " as its sole member (member bits 0), " +
               payloadText(events[0]->payloadWords);
    std::string text = "group " + std::to_string(group) + " has";
    for (size_t i = 0; i < events.size(); ++i) {
        const BoardEvent& e = *events[i];
        // The separator depends on the position: of three events the first follows a space, the
        // second a comma and the third " and ".
        text += std::string(i == 0 ? " " : i + 1 == events.size() ? " and " : ", ") + e.name + " (member " +
                std::to_string(e.member) + ", bit " + hex(1u << e.member) + ", " + payloadText(e.payloadWords) + ")";
    }
    return text;
}

std::string designText(const DesignOnBoard& design, uint32_t board)
{
    return "the design " + design.name + " on board " + std::to_string(board);
}

// The groups of the design, each with its events' names.
std::string groupsText(const DesignOnBoard& design)
{
    // The map lists the groups in ascending number, whatever order the events come in; the names
    // inside a group keep the design's order.
    std::map<uint32_t, std::string> groups;
    for (const BoardEvent& e : design.events)
        groups[e.group] += (groups[e.group].empty() ? "" : ", ") + std::string(e.name);
    std::string text;
    for (const auto& [group, names] : groups)
        text += (text.empty() ? "" : "; ") + std::to_string(group) + " (" + names + ")";
    return text;
}

// The payload as the event takes it: its fixed count, or any for a variable one.
std::string payloadRefusal(const BoardEvent& e, size_t given)
{
    // A variable payload has no upper bound here; the limit of 254 words is kept where the command
    // line is parsed.
    if (e.payloadWords == kVariable || e.payloadWords == given)
        return {};
    return std::string(e.name) + " takes " + payloadText(e.payloadWords) + ", not " + words(given);
}

}  // namespace

std::string eventRefusal(const DesignOnBoard& design, uint32_t board, const EventOptions& options)
{
    if (!design.loaded)
        return "board " + std::to_string(board) + " has no design on it, so no event of it can arrive";
    if (design.events.empty())
        return designText(design, board) + " has no events";
    const std::vector<const BoardEvent*> events = groupEvents(design, options.group);
    if (events.empty())
        return designText(design, board) + " has no event group " + std::to_string(options.group) +
               " (its groups: " + groupsText(design) + ")";
    const std::string has = "; " + groupText(options.group, events);
    const uint32_t bits = options.memberBits;
    const size_t given = options.payload.size();
    // A lone event with an ordinary member number does not take this path: its record must name it
    // by its bit, like those of a larger group.
    if (events.size() == 1 && events[0]->member == kSole) {
        if (bits != 0)
            return "member bits " + hex(bits) + " on a group without members" + has;
        const std::string payload = payloadRefusal(*events[0], given);
        // An empty result is returned bare, since adding the group's description would turn a fit
        // into a refusal.
        return payload.empty() ? payload : payload + has;
    }
    if (bits == 0)
        return "member bits 0 name none of the members of group " + std::to_string(options.group) + has;
    // Mask of the bits the group knows. Members 0 and 1 give 0x3, so member bits 0x5 leave 0x4 as
    // unknown.
    uint32_t members = 0;
    for (const BoardEvent* e : events)
        members |= 1u << e->member;
    if (const uint32_t unknown = bits & ~members)
        return "member bits " + hex(bits) + ": " + hex(unknown) + " names no member of group " +
               std::to_string(options.group) + has;
    // Each named member must accept the one payload the record carries. If one takes none and
    // another a variable one, naming both passes only with no payload words.
    for (const BoardEvent* e : events) {
        const uint32_t bit = 1u << e->member;
        if (!(bits & bit))
            continue;
        if (const std::string payload = payloadRefusal(*e, given); !payload.empty())
            return payload + has;
        // A member with a fixed payload takes only records that name it alone.
        if (e->payloadWords != 0 && e->payloadWords != kVariable && bits != bit)
            return std::string(e->name) + " (" + payloadText(e->payloadWords) + ") takes only records of its own, " +
                   "not member bits " + hex(bits) + has;
    }
    return {};
}

}  // namespace quon::sim::event
