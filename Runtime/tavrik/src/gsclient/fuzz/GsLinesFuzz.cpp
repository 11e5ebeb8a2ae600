// Lines of the generic service's pipes: every line goes through the event
// dispatcher of a connection without a service (building and tearing down the
// resource tree, with or without an application callback) and through the
// reply-status reader. After the lines the tree is frozen and walked, fully
// announced, and every resource is removed again by events, so that each
// link the lines made is also undone. ASan's leak check then sees any record
// kept alive by the tree after the connection went.
#include "FuzzSupport.h"
#include "GsCameraConnection.h"
#include "GsFrozenRecords.h"
#include "GsProtocol.h"
#include "GsServiceConnection.h"
#include "GsServiceConnectionD.h"
#include "LibraryInitController.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace quon::gsclient;

namespace {

// Reads everything a record offers, as an application would.
void touch(uint64_t, const UserEventRecord* record, void* context)
{
    size_t& sum = *static_cast<size_t*>(context);
    sum += static_cast<size_t>(record->type) + record->propertyCount;
    for (uint32_t i = 0; i < record->propertyCount; ++i) {
        QUON_FUZZ_CHECK(record->propertyNames && record->propertyValues && record->propertyFlags,
                        "a property count without its arrays");
        sum += std::strlen(record->propertyNames[i]) + std::strlen(record->propertyValues[i]) +
               record->propertyFlags[i];
    }
    if (record->text)
        sum += std::strlen(record->text);
}

size_t walkProperties(FrozenProperty** properties, uint32_t count)
{
    size_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += std::strlen(properties[i]->name) + std::strlen(properties[i]->value) + properties[i]->flags;
    return sum;
}

// Every pointer of the snapshot must lead to a readable record.
size_t walkFrozen(const FrozenRoot& root)
{
    size_t sum = walkProperties(root.properties, root.propertyCount);
    for (uint32_t i = 0; i < root.boardCount; ++i) {
        const FrozenBoard& b = *root.boards[i];
        sum += b.uid + walkProperties(b.properties, b.propertyCount);
        for (uint32_t j = 0; j < b.portGroupCount; ++j) {
            const FrozenPortGroup& p = *b.portGroups[j];
            QUON_FUZZ_CHECK(p.board == &b, "a port group of a board points elsewhere");
            sum += p.uid + walkProperties(p.properties, p.propertyCount);
            for (uint32_t k = 0; k < p.cameraCount; ++k)
                sum += p.cameras[k]->uid;
        }
        for (uint32_t j = 0; j < b.streamChannelCount; ++j)
            sum += b.streamChannels[j]->uid + walkProperties(b.streamChannels[j]->properties,
                                                             b.streamChannels[j]->propertyCount);
        for (uint32_t j = 0; j < b.appletCount; ++j)
            sum += b.applets[j]->uid;
        if (b.childBoard)
            sum += b.childBoard->uid;
        if (b.parentBoard)
            sum += b.parentBoard->uid;
    }
    for (uint32_t i = 0; i < root.appletCount; ++i) {
        const FrozenApplet& a = *root.applets[i];
        sum += a.uid + walkProperties(a.properties, a.propertyCount);
        for (uint32_t j = 0; j < a.boardCount; ++j)
            sum += a.boards[j]->uid;
    }
    for (uint32_t i = 0; i < root.cameraCount; ++i) {
        const FrozenCamera& c = *root.cameras[i];
        sum += c.uid + walkProperties(c.properties, c.propertyCount);
        if (c.controlChannel) {
            QUON_FUZZ_CHECK(c.controlChannel->camera == &c, "a control channel of a camera points elsewhere");
            sum += walkProperties(c.controlChannel->properties, c.controlChannel->propertyCount);
            if (c.controlChannel->portGroup)
                sum += c.controlChannel->portGroup->uid;
        }
        for (uint32_t j = 0; j < c.portGroupCount; ++j)
            sum += c.portGroups[j]->uid;
        for (uint32_t j = 0; j < c.streamChannelCount; ++j)
            sum += c.streamChannels[j]->uid + (c.streamChannels[j]->portGroup ? 1 : 0);
    }
    return sum;
}

// A writer's line read back: what CommandLine writes, ArgumentReader returns.
void checkArgumentRoundTrip(std::string_view bytes)
{
    const uint64_t number = bytes.size() >= 8 ? [&] {
        uint64_t v;
        std::memcpy(&v, bytes.data(), 8);
        return v;
    }()
                                              : bytes.size();
    const std::string line = CommandLine("9 -").number("n", number).text("t", bytes).number("m", 0).finish();
    const std::string arguments = textAfter(line, "-");  // the reader keeps a view of it
    ArgumentReader reader(arguments);
    QUON_FUZZ_CHECK(reader.readUint64Argument("n") == number, "a number read back differently");
    QUON_FUZZ_CHECK(reader.readStringArgument("t") == bytes, "a text read back differently");
    QUON_FUZZ_CHECK(reader.readUint32Argument("m") == 0, "a zero read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static quon::templates::patterns::LibraryInitController use;
    if (size == 0)
        return 0;
    // First byte: bit 0 an application callback, bit 1 the root announced
    // from the start (notifications for everything that follows).
    const uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    checkArgumentRoundTrip(text.substr(0, 64));

    size_t sum = 0;
    auto connection = GsServiceConnection::create();
    auto& d = connection->d();
    if (mode & 1) {
        std::lock_guard<std::mutex> guard(d.callbackLock);
        d.callback = &touch;
        d.context = &sum;
    }
    if (mode & 2) {
        d.state->announced = true;
        d.announceResource(d.state);
    }

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        d.dispatchServiceEvent(line);
        ReplyStatus reply;
        if (parseReplyLine(line, reply))
            sum += reply.status + reply.transactionId;
    }

    GsFrozenState frozen;
    frozen.freeze(d.state);
    QUON_FUZZ_CHECK(frozen.root() != nullptr, "no snapshot of the tree");
    sum += walkFrozen(*frozen.root());

    // Everything announced, then everything removed: every link undone.
    std::vector<uint64_t> uids;
    for (auto& [uid, record] : d.resources) {
        record->announced = true;
        uids.push_back(uid);
    }
    d.announceResource(d.state);
    for (uint64_t uid : uids) {
        std::string line;
        CommandLine removal("2 -");
        removal.number("uid", uid);
        line = removal.finish();
        line.pop_back();
        d.dispatchServiceEvent(line);
    }
    QUON_FUZZ_CHECK(d.resources.size() == 1 && d.resources.count(0) == 1, "a resource left after its removal");
    QUON_FUZZ_CHECK(d.state->boards.empty() && d.state->cameras.empty() && d.state->applets.empty(),
                    "the root keeps a removed resource");
    connection.reset();
    asm volatile("" : : "g"(sum) : "memory");  // keeps the walks from being optimised away
    return 0;
}
