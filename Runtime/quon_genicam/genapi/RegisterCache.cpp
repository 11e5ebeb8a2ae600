#include "RegisterCache.h"

#include "DescriptionNodes.h"
#include "RegisterIntervals.h"
#include "RegistersReached.h"

#include <arv.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace GenApi::engine {

namespace {

// What the description says of one register node.
struct RegisterFacts {
    std::optional<Interval> fixed;  // none: the address or length is computed when read
    // The standard's default for every register kind (the engine's own
    // default differs for some).
    ArvGcCachable cachable = ARV_GC_CACHABLE_WRITE_THROUGH;
    bool polled = false;
    std::vector<ArvGcNode*> invalidators;
};

template <class Visit>
void forEachProperty(ArvGcNode* node, Visit&& visit)
{
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child))
        if (ARV_IS_GC_PROPERTY_NODE(child))
            visit(ARV_GC_PROPERTY_NODE(child));
}

// Whether node has a property of this kind.
bool hasProperty(ArvGcNode* node, ArvGcPropertyNodeType type)
{
    bool found = false;
    forEachProperty(node, [&](ArvGcPropertyNode* property) {
        found = found || arv_gc_property_node_get_node_type(property) == type;
    });
    return found;
}

RegisterFacts factsOf(ArvGcNode* node)
{
    RegisterFacts facts;
    uint64_t address = 0;
    std::optional<uint64_t> length;
    bool computed = false;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        // Nodes embedded in a register (swiss knives) add to its address; a
        // structure's entries are fields of it.
        if (ARV_IS_GC_NODE(child) && !ARV_IS_GC_PROPERTY_NODE(child) && !ARV_IS_GC_STRUCT_ENTRY_NODE(child))
            computed = true;
    }
    forEachProperty(node, [&](ArvGcPropertyNode* property) {
        switch (arv_gc_property_node_get_node_type(property)) {
        case ARV_GC_PROPERTY_NODE_TYPE_ADDRESS: {
            GError* error = nullptr;
            address += static_cast<uint64_t>(arv_gc_property_node_get_int64(property, &error));
            if (error) {
                computed = true;
                g_error_free(error);
            }
            break;
        }
        case ARV_GC_PROPERTY_NODE_TYPE_LENGTH: {
            GError* error = nullptr;
            length = static_cast<uint64_t>(arv_gc_property_node_get_int64(property, &error));
            if (error) {
                computed = true;
                g_error_free(error);
            }
            break;
        }
        case ARV_GC_PROPERTY_NODE_TYPE_P_ADDRESS:
        case ARV_GC_PROPERTY_NODE_TYPE_P_INDEX:
        case ARV_GC_PROPERTY_NODE_TYPE_P_LENGTH:
            computed = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_CACHABLE:
            facts.cachable = arv_gc_property_node_get_cachable(property, facts.cachable);
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_POLLING_TIME:
            facts.polled = true;
            break;
        case ARV_GC_PROPERTY_NODE_TYPE_P_INVALIDATOR:
            facts.invalidators.push_back(arv_gc_property_node_get_linked_node(property));
            break;
        default:
            break;
        }
    });
    if (!computed && length && *length > 0)
        facts.fixed = Interval{address, *length};
    return facts;
}

// The fixed registers that writing a node writes: the node itself when it is
// a register, else what its value links lead to. Nothing when a write of the
// node might change something without a fixed register (a value kept by the
// engine, a selected or computed address).
std::optional<std::vector<Interval>> writtenBy(ArvGcNode* node, std::set<ArvGcNode*>& seen)
{
    if (!node || !seen.insert(node).second)
        return std::nullopt;
    if (ARV_IS_GC_REGISTER_NODE(node)) {
        const RegisterFacts facts = factsOf(node);
        if (!facts.fixed)
            return std::nullopt;
        return std::vector<Interval>{*facts.fixed};
    }
    std::vector<Interval> written;
    bool linked = false;
    bool unknown = false;
    forEachProperty(node, [&](ArvGcPropertyNode* property) {
        switch (arv_gc_property_node_get_node_type(property)) {
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE: {
            linked = true;
            auto more = writtenBy(arv_gc_property_node_get_linked_node(property), seen);
            if (!more)
                unknown = true;
            else
                written.insert(written.end(), more->begin(), more->end());
            break;
        }
        case ARV_GC_PROPERTY_NODE_TYPE_VALUE:
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_INDEXED:
        case ARV_GC_PROPERTY_NODE_TYPE_VALUE_INDEXED:
        case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_DEFAULT:
        case ARV_GC_PROPERTY_NODE_TYPE_VALUE_DEFAULT:
        case ARV_GC_PROPERTY_NODE_TYPE_P_INDEX:
            unknown = true;
            break;
        default:
            break;
        }
    });
    if (unknown || !linked)
        return std::nullopt;
    return written;
}

}  // namespace

RegisterCache::RegisterCache(ArvGc* gc)
{
    std::vector<ArvGcNode*> nodes;
    CollectNodes(ARV_DOM_NODE(arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc))), nodes);

    // Registers the camera changes by itself keep every register they
    // overlap out of the cache; one whose address is computed, all of them.
    // A command's value is cleared (or changed) by the camera once it is
    // done; a polled feature changes by itself.
    std::vector<ArvGcNode*> changing;
    std::vector<ArvGcNode*> commands;
    for (ArvGcNode* node : nodes) {
        if (ARV_IS_GC_COMMAND(node))
            commands.push_back(node);
        if (ARV_IS_GC_COMMAND(node) ||
            (!ARV_IS_GC_REGISTER_NODE(node) && hasProperty(node, ARV_GC_PROPERTY_NODE_TYPE_POLLING_TIME)))
            changing.push_back(node);
    }
    std::vector<Interval> volatileIntervals;
    bool unbounded = false;
    for (ArvGcNode* reg : RegistersReachedByAny(changing)) {
        if (const auto at = factsOf(reg).fixed)
            volatileIntervals.push_back(*at);
        else
            unbounded = true;
    }
    // Commands on one node share what it reaches.
    RegistersReached reached;
    std::map<const std::vector<ArvGcNode*>*, std::shared_ptr<const std::vector<Span>>> spansOf;
    for (ArvGcNode* command : commands) {
        const RegistersReached::Registers& registers = reached.Of(command);
        auto& spans = spansOf[registers.get()];
        if (!spans) {
            std::vector<Span> fixed;
            for (ArvGcNode* reg : *registers)
                if (const auto at = factsOf(reg).fixed)
                    fixed.push_back({at->address, at->length});
            std::sort(fixed.begin(), fixed.end(), [](const Span& a, const Span& b) {
                return a.address != b.address ? a.address < b.address : a.length < b.length;
            });
            spans = std::make_shared<const std::vector<Span>>(std::move(fixed));
        }
        commands_.emplace(command, spans);
    }

    std::map<uint64_t, Register> candidates;
    std::set<uint64_t> refused;
    std::vector<std::pair<Interval, std::vector<ArvGcNode*>>> invalidated;
    for (ArvGcNode* node : nodes) {
        if (!ARV_IS_GC_REGISTER_NODE(node))
            continue;
        const RegisterFacts facts = factsOf(node);
        // A structure's entries may each say NoCache.
        const bool changesByItself = facts.polled || facts.cachable == ARV_GC_CACHABLE_NO_CACHE
                                     || ARV_IS_GC_STRUCT_REG_NODE(node);
        if (!facts.fixed) {
            unbounded = unbounded || changesByItself;
            continue;
        }
        const Interval at = *facts.fixed;
        if (!facts.invalidators.empty())
            invalidated.emplace_back(at, facts.invalidators);
        if (changesByItself) {
            volatileIntervals.push_back(at);
            continue;
        }
        // Nodes of one register must agree on its length.
        auto [it, added] = candidates.try_emplace(at.address, Register{at.length, true});
        if (!added && it->second.length != at.length)
            refused.insert(at.address);
        if (facts.cachable == ARV_GC_CACHABLE_WRITE_AROUND)
            it->second.writeThrough = false;
    }

    // Invalidators: each must come down to fixed registers, whose writes then
    // drop the invalidated register (and what that one invalidates).
    for (const auto& [at, invalidators] : invalidated) {
        for (ArvGcNode* invalidator : invalidators) {
            std::set<ArvGcNode*> seen;
            const auto written = writtenBy(invalidator, seen);
            if (!written) {
                refused.insert(at.address);
                continue;
            }
            for (const Interval& source : *written)
                triggers_.push_back({source.address, source.length, at.address, at.length});
        }
    }

    if (unbounded)
        return;
    const IntervalSet changedByCamera(std::move(volatileIntervals));
    for (auto& [address, reg] : candidates) {
        if (!refused.count(address) && !changedByCamera.Overlaps(address, reg.length)) {
            plan_.emplace(address, reg);
            longest_ = std::max(longest_, reg.length);
        }
    }
}

bool RegisterCache::Read(uint64_t address, uint64_t length, void* buffer) const
{
    const auto value = values_.find(address);
    if (value == values_.end() || value->second.size() != length)
        return false;
    std::memcpy(buffer, value->second.data(), length);
    return true;
}

void RegisterCache::Store(uint64_t address, uint64_t length, const void* buffer)
{
    const auto reg = plan_.find(address);
    if (reg == plan_.end() || reg->second.length != length)
        return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    values_[address].assign(bytes, bytes + length);
}

void RegisterCache::Written(uint64_t address, uint64_t length, const void* buffer)
{
    Forget(address, length);
    const auto reg = plan_.find(address);
    if (reg != plan_.end() && reg->second.writeThrough)
        Store(address, length, buffer);
}

void RegisterCache::Forget(uint64_t address, uint64_t length)
{
    // The written bytes, then every register invalidated by one dropped.
    std::vector<std::pair<uint64_t, uint64_t>> pending{{address, length}};
    std::set<uint64_t> done;
    while (!pending.empty()) {
        const Interval at{pending.back().first, pending.back().second};
        pending.pop_back();
        if (!values_.empty()) {
            // Entries that start within longest_ bytes before the interval may reach into it.
            auto it = values_.lower_bound(at.address > longest_ ? at.address - longest_ : 0);
            while (it != values_.end() && it->first < at.address + at.length) {
                if (at.overlaps(it->first, it->second.size()))
                    it = values_.erase(it);
                else
                    ++it;
            }
        }
        for (const Trigger& trigger : triggers_)
            if (at.overlaps(trigger.source, trigger.sourceLength) && done.insert(trigger.target).second)
                pending.emplace_back(trigger.target, trigger.targetLength);
    }
}

void RegisterCache::CommandDone(ArvGcNode* command)
{
    // What the command invalidated was dropped when it was written; what was
    // read while it ran may have changed when it ended.
    const auto spans = commands_.find(command);
    if (spans == commands_.end())
        return;
    for (const Span& span : *spans->second)
        for (const Trigger& trigger : triggers_)
            if (Interval{span.address, span.length}.overlaps(trigger.source, trigger.sourceLength))
                Forget(trigger.target, trigger.targetLength);
}

}  // namespace GenApi::engine
