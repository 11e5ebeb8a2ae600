#include "RegisterCache.h"

#include "DescriptionNodes.h"
#include "LoadBudget.h"
#include "RegisterIntervals.h"
#include "RegistersReached.h"

#include <arv.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>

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

RegisterFacts workOutFacts(ArvGcNode* node)
{
    RegisterFacts facts;
    uint64_t address = 0;
    std::optional<uint64_t> length;
    bool computed = false;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        LoadBudget::Charge(1, node);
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

// Each register's facts, worked out once: many commands, polled features
// and invalidators may reach one register, and its address text may be long.
class RegisterFactsOnce {
public:
    const RegisterFacts& operator()(ArvGcNode* reg)
    {
        const auto [known, added] = known_.try_emplace(reg);
        if (added)
            known->second = workOutFacts(reg);
        return known->second;
    }

private:
    std::unordered_map<ArvGcNode*, RegisterFacts> known_;
};

// What a property says of where a node's value goes: down one pValue link,
// somewhere a fixed register can not stand for (a value the engine keeps, an
// indexed or defaulted one, a selected address), or nowhere.
enum class ValueLink { passes, other, none };

ValueLink valueLinkOf(ArvGcPropertyNode* property)
{
    switch (arv_gc_property_node_get_node_type(property)) {
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE:
        return ValueLink::passes;
    case ARV_GC_PROPERTY_NODE_TYPE_VALUE:
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_INDEXED:
    case ARV_GC_PROPERTY_NODE_TYPE_VALUE_INDEXED:
    case ARV_GC_PROPERTY_NODE_TYPE_P_VALUE_DEFAULT:
    case ARV_GC_PROPERTY_NODE_TYPE_VALUE_DEFAULT:
    case ARV_GC_PROPERTY_NODE_TYPE_P_INDEX:
        return ValueLink::other;
    default:
        return ValueLink::none;
    }
}

// The fixed registers that writing a node writes: the node itself when it is
// a register, else what its value links lead to. Nothing when a write of the
// node might change something without a fixed register (a value kept by the
// engine, a selected or computed address).
std::optional<std::vector<Interval>> writtenBy(ArvGcNode* node, std::set<ArvGcNode*>& seen, RegisterFactsOnce& factsOf)
{
    if (!node || !seen.insert(node).second)
        return std::nullopt;
    LoadBudget::Charge(1, node);
    if (ARV_IS_GC_REGISTER_NODE(node)) {
        const RegisterFacts& facts = factsOf(node);
        if (!facts.fixed)
            return std::nullopt;
        return std::vector<Interval>{*facts.fixed};
    }
    std::vector<Interval> written;
    bool linked = false;
    bool unknown = false;
    forEachProperty(node, [&](ArvGcPropertyNode* property) {
        switch (valueLinkOf(property)) {
        case ValueLink::passes: {
            linked = true;
            auto more = writtenBy(arv_gc_property_node_get_linked_node(property), seen, factsOf);
            if (!more) {
                unknown = true;
            } else {
                LoadBudget::Charge(more->size(), node);
                written.insert(written.end(), more->begin(), more->end());
            }
            break;
        }
        case ValueLink::other:
            unknown = true;
            break;
        case ValueLink::none:
            break;
        }
    });
    if (unknown || !linked)
        return std::nullopt;
    return written;
}

// What writtenBy answers for each node, worked out once: many invalidators
// may write through one node to many registers. A node that only passes its
// value down one pValue writes what that node writes: the walk from it meets
// the same nodes, and where one of them leads back to it the walk from below
// meets a node twice and answers nothing, as the walk from above does. A
// node of other links is walked as writtenBy walks it.
class WrittenOnce {
public:
    using Written = std::shared_ptr<const std::vector<Interval>>;  // null: not only fixed registers

    explicit WrittenOnce(RegisterFactsOnce& factsOf) : factsOf_(factsOf) {}

    Written operator()(ArvGcNode* node)
    {
        if (!node)
            return nullptr;
        // Entered with nothing yet: met again below itself, it is on a circle.
        const auto [known, added] = known_.try_emplace(node);
        if (!added)
            return known->second;
        Written written;
        if (ArvGcNode* below = onlyPassesTo(node)) {
            LoadBudget::Charge(1, node);
            written = (*this)(below);
        } else {
            std::set<ArvGcNode*> seen;
            if (auto found = writtenBy(node, seen, factsOf_))
                written = std::make_shared<const std::vector<Interval>>(std::move(*found));
        }
        return known_[node] = written;
    }

private:
    // The one node a node's value links name, when it has nothing but one pValue.
    static ArvGcNode* onlyPassesTo(ArvGcNode* node)
    {
        if (ARV_IS_GC_REGISTER_NODE(node))
            return nullptr;
        ArvGcNode* only = nullptr;
        int values = 0;
        bool other = false;
        forEachProperty(node, [&](ArvGcPropertyNode* property) {
            switch (valueLinkOf(property)) {
            case ValueLink::passes:
                ++values;
                only = arv_gc_property_node_get_linked_node(property);
                break;
            case ValueLink::other:
                other = true;
                break;
            case ValueLink::none:
                break;
            }
        });
        return values == 1 && !other ? only : nullptr;
    }

    RegisterFactsOnce& factsOf_;
    std::unordered_map<ArvGcNode*, Written> known_;
};

}  // namespace

RegisterCache::RegisterCache(ArvGc* gc)
{
    std::vector<ArvGcNode*> nodes;
    CollectNodes(ARV_DOM_NODE(arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc))), nodes);
    LoadBudget::Charge(nodes.size(), nullptr);
    RegisterFactsOnce factsOf;

    // Registers the camera changes by itself keep every register they
    // overlap out of the cache; one whose address is computed, all of them.
    // A command's value is cleared (or changed) by the camera once it is
    // done; a polled feature changes by itself.
    std::vector<ArvGcNode*> changing;
    std::vector<ArvGcNode*> commands;
    for (ArvGcNode* node : nodes) {
        LoadBudget::Charge(1, node);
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
    // A command reaches what its links reach, each node's registers kept
    // once for all the commands that reach them: one merged copy per command
    // would take the commands times the registers.
    RegistersReached reached;
    std::map<const std::vector<ArvGcNode*>*, std::shared_ptr<const std::vector<Span>>> spansOf;
    auto fixedSpans = [&](const RegistersReached::Registers& registers, ArvGcNode* command) {
        auto& spans = spansOf[registers.get()];
        if (spans)
            return spans;
        LoadBudget::Charge(registers->size(), command);
        std::vector<Span> fixed;
        for (ArvGcNode* reg : *registers)
            if (const auto at = factsOf(reg).fixed)
                fixed.push_back({at->address, at->length});
        std::sort(fixed.begin(), fixed.end(), [](const Span& a, const Span& b) {
            return a.address != b.address ? a.address < b.address : a.length < b.length;
        });
        spans = std::make_shared<const std::vector<Span>>(std::move(fixed));
        return spans;
    };
    for (ArvGcNode* command : commands) {
        auto& lists = commands_[command];
        std::set<const std::vector<Span>*> listed;
        for (ArvGcNode* below : ValueLinkedNodes(command)) {
            LoadBudget::Charge(1, command);
            const auto spans = fixedSpans(reached.Of(below), command);
            if (listed.insert(spans.get()).second)
                lists.push_back(spans);
        }
    }

    std::map<uint64_t, Register> candidates;
    std::set<uint64_t> refused;
    std::vector<std::pair<Interval, std::vector<ArvGcNode*>>> invalidated;
    for (ArvGcNode* node : nodes) {
        if (!ARV_IS_GC_REGISTER_NODE(node))
            continue;
        const RegisterFacts& facts = factsOf(node);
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
        auto [it, added] = candidates.try_emplace(at.address, Register{at.address, at.length, true});
        if (!added && it->second.length != at.length)
            refused.insert(at.address);
        if (facts.cachable == ARV_GC_CACHABLE_WRITE_AROUND)
            it->second.writeThrough = false;
    }

    // Invalidators: each must come down to fixed registers, whose writes then
    // drop the invalidated register (and what that one invalidates). Many
    // registers may name one invalidator, and many invalidators may write
    // through one node: the registers written are found once for each, and
    // invalidators that write the same registers are one group.
    WrittenOnce writtenOnce(factsOf);
    std::map<const std::vector<Interval>*, size_t> groupOf;
    std::vector<WrittenOnce::Written> writtenByGroup;
    for (const auto& [at, invalidators] : invalidated) {
        for (ArvGcNode* invalidator : invalidators) {
            LoadBudget::Charge(1, invalidator);
            const WrittenOnce::Written written = writtenOnce(invalidator);
            if (!written) {
                refused.insert(at.address);
                continue;
            }
            const auto [group, added] = groupOf.try_emplace(written.get(), targets_.size());
            if (added) {
                writtenByGroup.push_back(written);
                targets_.emplace_back();
            }
            targets_[group->second].push_back({at.address, at.length});
        }
    }
    std::vector<std::pair<Interval, size_t>> sources;
    for (size_t group = 0; group < targets_.size(); ++group) {
        LoadBudget::Charge(writtenByGroup[group]->size(), nullptr);
        for (const Interval& source : *writtenByGroup[group])
            sources.emplace_back(source, group);
    }
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a.first.address < b.first.address; });
    std::vector<Interval> sourceIntervals;
    for (const auto& [source, group] : sources) {
        sourceIntervals.push_back(source);
        invalidatorOf_.push_back(group);
    }
    triggers_ = OverlapIndex(std::move(sourceIntervals), true);
    fired_.assign(targets_.size(), false);

    if (unbounded)
        return;
    const IntervalSet changedByCamera(std::move(volatileIntervals));
    std::vector<Interval> kept;
    for (auto& [address, reg] : candidates) {
        LoadBudget::Charge(1, nullptr);
        if (!refused.count(address) && !changedByCamera.Overlaps(address, reg.length)) {
            plan_.push_back(reg);
            kept.push_back({address, reg.length});
        }
    }
    cached_ = OverlapIndex(std::move(kept), false);
    values_.resize(plan_.size());
}

size_t RegisterCache::planned(uint64_t address) const
{
    const auto it = std::lower_bound(plan_.begin(), plan_.end(), address,
                                     [](const Register& reg, uint64_t at) { return reg.address < at; });
    return it != plan_.end() && it->address == address ? static_cast<size_t>(it - plan_.begin()) : plan_.size();
}

bool RegisterCache::Read(uint64_t address, uint64_t length, void* buffer) const
{
    const size_t at = planned(address);
    if (at == plan_.size() || !cached_.On(at) || values_[at].size() != length)
        return false;
    std::memcpy(buffer, values_[at].data(), length);
    return true;
}

void RegisterCache::Store(uint64_t address, uint64_t length, const void* buffer)
{
    const size_t at = planned(address);
    if (at == plan_.size() || plan_[at].length != length)
        return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    values_[at].assign(bytes, bytes + length);
    cached_.Set(at, true);
}

void RegisterCache::Written(uint64_t address, uint64_t length, const void* buffer)
{
    Forget(address, length);
    const size_t at = planned(address);
    if (at != plan_.size() && plan_[at].writeThrough)
        Store(address, length, buffer);
}

void RegisterCache::Clear()
{
    cached_.AllOff();
}

void RegisterCache::Forget(uint64_t address, uint64_t length)
{
    drop({{address, length}}, {});
}

void RegisterCache::CommandDone(ArvGcNode* command)
{
    // What the command invalidated was dropped when it was written; what was
    // read while it ran may have changed when it ended.
    const auto lists = commands_.find(command);
    if (lists == commands_.end())
        return;
    std::vector<Span> spans;
    for (const auto& some : lists->second)
        spans.insert(spans.end(), some->begin(), some->end());
    drop({}, spans);
}

void RegisterCache::drop(std::vector<Span> pending, const std::vector<Span>& invalidating)
{
    // A trigger met is switched off for the rest of the walk, and an
    // invalidator's targets are queued once: each is worth one step.
    std::vector<size_t> found;
    std::vector<size_t> metTriggers;
    std::vector<size_t> firedGroups;
    auto fire = [&](const Span& at) {
        found.clear();
        triggers_.Overlapping(at.address, at.length, found);
        for (const size_t trigger : found) {
            triggers_.Set(trigger, false);
            metTriggers.push_back(trigger);
            const size_t group = invalidatorOf_[trigger];
            if (!fired_[group]) {
                fired_[group] = true;
                firedGroups.push_back(group);
                pending.insert(pending.end(), targets_[group].begin(), targets_[group].end());
            }
        }
    };
    for (const Span& span : invalidating)
        fire(span);
    while (!pending.empty()) {
        const Span at = pending.back();
        pending.pop_back();
        found.clear();
        cached_.Overlapping(at.address, at.length, found);
        for (const size_t entry : found) {
            cached_.Set(entry, false);
            values_[entry].clear();
        }
        fire(at);
    }
    for (const size_t trigger : metTriggers)
        triggers_.Set(trigger, true);
    for (const size_t group : firedGroups)
        fired_[group] = false;
}

}  // namespace GenApi::engine
