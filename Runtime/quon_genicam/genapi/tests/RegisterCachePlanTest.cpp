// The register cache's plan of invalidators and commands, worked out once per
// node, against a walk per invalidator and per command over a model of the
// description: random small descriptions of registers (fixed, computed,
// overlapping), features writing through chains, diamonds and circles of
// pValue links or links to no node, registers invalidated by them and
// commands reaching them. Which registers are kept, and which a write or a
// finished command drops, must be what the plain walks say.
#include "DescriptionText.h"
#include "RegisterCache.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using GenApi::engine::RegisterCache;
using quon::genicam::testing::DescriptionDocument;

namespace {

// Draws a model that holds one description twice, as a map of nodes and as XML text, and compares
// two answers taken from it. The XML goes through Aravis into a RegisterCache, while plainPlan and
// plainDropped work the result out from the nodes by recursive walks and linear searches. The test
// fills the cache, tells it of one write or one finished command, and probes with Read which
// registers are still there. Both sides must describe the same registers, so a change to the XML
// in randomModel needs the same change in ModelNode and the walks.
struct Span {
    uint64_t address = 0;
    uint64_t length = 0;
    bool overlaps(const Span& other) const
    {
        // Both ranges are half open, so neighbours that only touch do not overlap: 0x100 with
        // length 4 ends where 0x104 starts. With length 8 the first one runs to 0x108 and does
        // overlap the second.
        return address < other.address + other.length && other.address < address + length;
    }
};

// isRegister tells the walks where to stop. An empty fixed alone cannot, since it is empty both
// for a register with a computed address and for a feature or command.
struct ModelNode {
    bool isRegister = false;
    std::optional<Span> fixed;            // a register's, unless its address is computed
    std::vector<std::string> values;      // pValue links of a feature or command
    bool keepsValue = false;              // a feature with a value of its own besides
    std::vector<std::string> invalidators;
};

struct Model {
    std::map<std::string, ModelNode> nodes;
    std::vector<std::string> commands;
    std::string xml;
};

std::string pick(std::mt19937& random, const std::vector<std::string>& names)
{
    return names[random() % names.size()];
}

// Every choice is drawn from the one generator in a fixed order, so a seed repeats the same
// models. Adding or moving a draw changes all the draws after it, and so the later rounds.
Model randomModel(std::mt19937& random)
{
    Model model;
    std::vector<std::string> registers;
    std::vector<std::string> features;
    for (int i = 0; i < 8; ++i)
        registers.push_back("R" + std::to_string(i));
    for (int i = 0; i < 4; ++i)
        registers.push_back("T" + std::to_string(i));
    for (int i = 0; i < 6; ++i)
        features.push_back("N" + std::to_string(i));
    std::vector<std::string> linkable = registers;
    linkable.insert(linkable.end(), features.begin(), features.end());
    // No node gets this name, so a link or an invalidator that picks it leads nowhere, and what a
    // write through it reaches is unknown.
    linkable.push_back("Missing");
    std::string body;
    for (size_t i = 0; i < registers.size(); ++i) {
        ModelNode& node = model.nodes[registers[i]];
        node.isRegister = true;
        const bool computed = random() % 8 == 0;
        // R0 to R7 lie 4 bytes apart from 0x100 and T0 to T3 from 0x200. An 8-byte register
        // therefore covers the start of the next one in its group, such as R0 over R1 at 0x104,
        // while the two groups never meet.
        const uint64_t address = (i < 8 ? 0x100 : 0x200) + 4 * (i % 8);
        const uint64_t length = random() % 4 == 0 ? 8 : 4;
        // A computed register keeps fixed empty, and the walks take that as an address nobody can
        // bound.
        if (!computed)
            node.fixed = Span{address, length};
        std::string more;
        for (uint32_t n = random() % 3; n > 0; --n) {
            node.invalidators.push_back(pick(random, linkable));
            more += "<pInvalidator>" + node.invalidators.back() + "</pInvalidator>";
        }
        body += "<IntReg Name=\"" + registers[i] + "\">" +
                (computed ? std::string("<pAddress>R0</pAddress>") : "<Address>" + std::to_string(address) + "</Address>") +
                "<Length>" + std::to_string(length) + "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + more +
                "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    }
    // Appends the same links to the node and to the text. A third of the picks come from the
    // features alone, which makes longer chains and circles more frequent than an even pick would.
    auto links = [&](ModelNode& node) {
        std::string text;
        for (uint32_t n = 1 + random() % 3; n > 0; --n) {
            node.values.push_back(pick(random, random() % 3 == 0 ? features : linkable));
            text += "<pValue>" + node.values.back() + "</pValue>";
        }
        return text;
    };
    for (const std::string& name : features) {
        ModelNode& node = model.nodes[name];
        node.keepsValue = random() % 10 == 0;
        body += "<Integer Name=\"" + name + "\">" + links(node) + (node.keepsValue ? "<Value>1</Value>" : "") +
                "</Integer>\n";
    }
    for (int i = 0; i < 2; ++i) {
        const std::string name = "C" + std::to_string(i);
        model.commands.push_back(name);
        // Commands are not in linkable, so no pValue and no pInvalidator names one. Only
        // reachedRegisters starts from them.
        ModelNode& node = model.nodes[name];
        body += "<Command Name=\"" + name + "\">" + links(node) + "<CommandValue>1</CommandValue></Command>\n";
    }
    model.xml = DescriptionDocument(body);
    return model;
}

// The registers a write of name writes, walked from it alone, each node
// met once: nothing when a node is met twice or leads to anything but fixed
// registers.
std::optional<std::vector<Span>> plainWritten(const Model& model, const std::string& name, std::set<std::string>& seen)
{
    const auto found = model.nodes.find(name);
    // seen covers the whole walk and not just the current path, so a diamond counts as unknown
    // just as a circle does. With N0 linking to N1 and R1, and N1 linking to R1 too, R1 is met
    // twice and N0 has no known spans.
    if (found == model.nodes.end() || !seen.insert(name).second)
        return std::nullopt;
    const ModelNode& node = found->second;
    if (node.isRegister)
        return node.fixed ? std::optional<std::vector<Span>>({*node.fixed}) : std::nullopt;
    std::vector<Span> written;
    // A feature with a value of its own, or with no links, has a write that cannot be told from
    // registers alone, even when its links are all known.
    bool unknown = node.keepsValue || node.values.empty();
    for (const std::string& linked : node.values) {
        const auto more = plainWritten(model, linked, seen);
        if (!more)
            unknown = true;
        else
            written.insert(written.end(), more->begin(), more->end());
    }
    if (unknown)
        return std::nullopt;
    return written;
}

// The registers name's value leads to, each once.
void reachedRegisters(const Model& model, const std::string& name, std::set<std::string>& seen,
                      std::vector<const ModelNode*>& registers)
{
    const auto found = model.nodes.find(name);
    // Unlike plainWritten, a missing or repeated node is just skipped and the walk goes on. The
    // registers found on the other links still count, because a command may change them.
    if (found == model.nodes.end() || !seen.insert(name).second)
        return;
    if (found->second.isRegister) {
        registers.push_back(&found->second);
        return;
    }
    for (const std::string& linked : found->second.values)
        reachedRegisters(model, linked, seen, registers);
}

struct Plan {
    std::set<std::string> kept;
    // By invalidator name: what a write of it writes, when that is known.
    std::map<std::string, std::vector<Span>> written;
};

Plan plainPlan(const Model& model)
{
    Plan plan;
    std::vector<Span> changing;
    // Set once any command reaches a register with a computed address. Such a command may change
    // bytes anywhere, so no register can be kept.
    bool unbounded = false;
    for (const std::string& command : model.commands) {
        std::set<std::string> seen;
        std::vector<const ModelNode*> registers;
        reachedRegisters(model, command, seen, registers);
        for (const ModelNode* reg : registers) {
            if (reg->fixed)
                changing.push_back(*reg->fixed);
            else
                unbounded = true;
        }
    }
    for (const auto& [name, node] : model.nodes) {
        for (const std::string& invalidator : node.invalidators) {
            std::set<std::string> seen;
            // An invalidator without an entry in written is one whose effect is unknown. The test
            // for kept and plainDropped both read the missing entry that way.
            if (const auto written = plainWritten(model, invalidator, seen))
                plan.written[invalidator] = *written;
        }
    }
    // The return comes after written is filled but leaves kept empty, so the test expects every
    // Read to miss for such a model.
    if (unbounded)
        return plan;
    for (const auto& [name, node] : model.nodes) {
        if (!node.isRegister || !node.fixed)
            continue;
        bool keep = true;
        // One unknown invalidator is enough to rule the register out, since the cache could not
        // tell which write should drop it.
        for (const std::string& invalidator : node.invalidators)
            keep = keep && plan.written.count(invalidator);
        // Registers that a command reaches can be changed by the camera while it runs, and so can
        // neighbours whose bytes overlap them. If a command writes R0 with length 8, R1 at 0x104
        // is not kept either.
        for (const Span& span : changing)
            keep = keep && !span.overlaps(*node.fixed);
        if (keep)
            plan.kept.insert(name);
    }
    return plan;
}

// The registers a write of the spans written drops, and those the spans
// firing only (a finished command's) drop through invalidators, to the end
// of the chain.
std::set<std::string> plainDropped(const Model& model, const Plan& plan, std::vector<Span> pending,
                                   const std::vector<Span>& firing)
{
    std::set<std::string> dropped;
    // Holds pairs of register and invalidator that have already fired. Each pair adds to pending
    // at most once, which is what ends the loop below when invalidators form a circle.
    std::set<std::string> fired;
    auto fire = [&](const Span& at) {
        for (const auto& [name, node] : model.nodes)
            for (const std::string& invalidator : node.invalidators) {
                const auto written = plan.written.find(invalidator);
                if (written == plan.written.end() || !node.fixed)
                    continue;
                // The invalidator need not be the register that was written. It fires when any
                // span it writes shares a byte with the span at hand.
                for (const Span& source : written->second)
                    if (source.overlaps(at) && fired.insert(name + "/" + invalidator).second)
                        pending.push_back(*node.fixed);
            }
    };
    // These spans start the chain but never enter pending themselves, so registers lying on them
    // are not dropped for that reason alone.
    for (const Span& at : firing)
        fire(at);
    while (!pending.empty()) {
        // Taken by value before the pop, because fire appends to pending and could move its
        // storage.
        const Span at = pending.back();
        pending.pop_back();
        for (const auto& [name, node] : model.nodes)
            if (node.fixed && node.fixed->overlaps(at))
                dropped.insert(name);
        // A dropped register counts as changed itself, so what it invalidates goes too. If R1
        // invalidates R2 and R2 invalidates R3, a write of R1 drops all three.
        fire(at);
    }
    return dropped;
}

TEST(RegisterCachePlan, InvalidatorsAndCommandsDropWhatAWalkForEachDrops)
{
    std::mt19937 random(105);
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Model model = randomModel(random);
        std::unique_ptr<ArvGc, decltype(&g_object_unref)> gc(arv_gc_new(nullptr, model.xml.data(), model.xml.size()),
                                                              g_object_unref);
        ASSERT_TRUE(gc);
        // The cache gets a plain pointer to the description and is declared after gc, so it is
        // destroyed first.
        RegisterCache cache(gc.get());
        const Plan plan = plainPlan(model);
        // Eight bytes is the longest length randomModel draws, so one buffer serves every
        // register.
        const std::vector<uint8_t> bytes(8, 5);
        std::vector<uint8_t> back(8);
        // Offers every fixed register, also those the plan rules out. The cache itself has to
        // refuse these, and keptNow shows whether it did.
        auto storeAll = [&] {
            for (const auto& [name, node] : model.nodes)
                if (node.fixed)
                    cache.Store(node.fixed->address, node.fixed->length, bytes.data());
        };
        auto keptNow = [&] {
            std::set<std::string> kept;
            for (const auto& [name, node] : model.nodes)
                if (node.fixed && cache.Read(node.fixed->address, node.fixed->length, back.data()))
                    kept.insert(name);
            return kept;
        };
        storeAll();
        // Registers of one address with two lengths are both kept by neither.
        std::set<std::string> expected = plan.kept;
        for (const auto& [name, node] : model.nodes)
            for (const auto& [other, otherNode] : model.nodes)
                if (node.fixed && otherNode.fixed && node.fixed->address == otherNode.fixed->address &&
                    node.fixed->length != otherNode.fixed->length)
                    expected.erase(name);
        ASSERT_EQ(keptNow(), expected) << model.xml;

        for (const auto& [written, writtenNode] : model.nodes) {
            if (!writtenNode.fixed)
                continue;
            storeAll();
            // Only registers kept before the event are judged after it, so one that was never kept
            // cannot pass as dropped.
            const std::set<std::string> before = keptNow();
            cache.Written(writtenNode.fixed->address, writtenNode.fixed->length, bytes.data());
            const std::set<std::string> dropped = plainDropped(model, plan, {*writtenNode.fixed}, {});
            for (const std::string& name : before) {
                // A register written through keeps what was written.
                if (model.nodes.at(name).fixed->address == writtenNode.fixed->address)
                    continue;
                EXPECT_EQ(keptNow().count(name), dropped.count(name) ? 0u : 1u)
                    << name << " after a write of " << written << "\n" << model.xml;
            }
        }
        for (const std::string& command : model.commands) {
            storeAll();
            const std::set<std::string> before = keptNow();
            cache.CommandDone(arv_gc_get_node(gc.get(), command.c_str()));
            std::set<std::string> seen;
            std::vector<const ModelNode*> registers;
            reachedRegisters(model, command, seen, registers);
            std::vector<Span> firing;
            for (const ModelNode* reg : registers)
                if (reg->fixed)
                    firing.push_back(*reg->fixed);
            const std::set<std::string> dropped = plainDropped(model, plan, {}, firing);
            for (const std::string& name : before)
                EXPECT_EQ(keptNow().count(name), dropped.count(name) ? 0u : 1u)
                    << name << " after " << command << " is done\n" << model.xml;
        }
    }
}

}  // namespace
