/*
 * Presents Aravis feature nodes as GenApi objects: MakeEngineNode tests what a node is and builds
 * the wrapper class that offers the matching interface. The wrappers hold no values; a read or
 * write opens a Call on the map, checks the access mode and then runs a lambda on the engine
 * through the map's Run family. The Call makes the check and the transfer one locked, budgeted
 * access. Lambdas report failure through the GError slot, and the map throws it after they return,
 * so whatever a lambda returns beside an error is discarded.
 */
#include "EngineNodes.h"

#include "DescriptionNodes.h"
#include "EngineNodeMap.h"

#include <arv.h>

#include <algorithm>

#include <cstring>
#include <string>

namespace GenApi::engine {

namespace {

// Lets callers ask for optional texts, such as a tooltip or a unit, without handling null: a
// missing one reads as empty.
gcstring text(const char* value)
{
    return gcstring(value ? value : "");
}

// The first matching test wins. Were integers tested before enumerations, an enumeration would be
// wrapped as a plain integer and lose its entries.
EInterfaceType interfaceOf(ArvGcNode* node)
{
    // Order matters: the engine's enumerations also offer its integer and
    // string interfaces, and its integer nodes its selector interface.
    if (ARV_IS_GC_CATEGORY(node))
        return intfICategory;
    if (ARV_IS_GC_ENUMERATION(node))
        return intfIEnumeration;
    if (ARV_IS_GC_ENUM_ENTRY(node))
        return intfIEnumEntry;
    if (ARV_IS_GC_COMMAND(node))
        return intfICommand;
    if (ARV_IS_GC_BOOLEAN(node))
        return intfIBoolean;
    if (ARV_IS_GC_PORT(node))
        return intfIPort;
    if (ARV_IS_GC_INTEGER(node))
        return intfIInteger;
    if (ARV_IS_GC_FLOAT(node))
        return intfIFloat;
    if (ARV_IS_GC_STRING(node))
        return intfIString;
    // Integer, float and string registers have been taken by the tests above, so this matches
    // registers that offer raw bytes only.
    if (ARV_IS_GC_REGISTER(node))
        return intfIRegister;
    return intfIValue;
}

}  // namespace

// The map wraps feature nodes only.
EngineNode::EngineNode(const EngineNodeMap& map, ArvGcNode* node, EInterfaceType type)
    : map_(map), node_(node), feature_(ARV_GC_FEATURE_NODE(node)), type_(type)
{
}

// Remembers the engine's answer, but only when Quiet() held both before and after asking. An
// answer given amid complaints is returned without being kept, so the next caller asks again. The
// callers here run it inside a map call, whose lock guards the remembered value.
int EngineNode::DeclaredAccessMode() const
{
    if (declaredAccessMode_ != kNotAsked)
        return declaredAccessMode_;
    const bool quietBefore = EngineComplaints::Quiet();
    const ArvGcAccessMode mode = arv_gc_feature_node_get_actual_access_mode(Feature());
    if (quietBefore && EngineComplaints::Quiet())
        declaredAccessMode_ = mode;
    return mode;
}

gcstring EngineNode::GetName(bool fullQualified) const
{
    gcstring name = text(arv_gc_feature_node_get_name(Feature()));
    if (!fullQualified)
        return name;
    // Whatever is not in the standard name space counts as custom: a standard Gain gives
    // Std::Gain, any other Cust::Gain.
    const bool standard = arv_gc_feature_node_get_name_space(Feature()) == ARV_GC_NAME_SPACE_STANDARD;
    return gcstring(standard ? "Std::" : "Cust::") + name;
}

gcstring EngineNode::GetDisplayName() const
{
    return text(arv_gc_feature_node_get_display_name(Feature()));
}

gcstring EngineNode::GetToolTip() const
{
    return text(arv_gc_feature_node_get_tooltip(Feature()));
}

gcstring EngineNode::GetDescription() const
{
    return text(arv_gc_feature_node_get_description(Feature()));
}

// The list is emptied before the link type is looked at, so an unsupported link type, or a node
// that is neither category nor enumeration, gives an empty list rather than the caller's old
// content. The children are borrowed from the map.
void EngineNode::GetChildren(NodeList_t& children, ELinkType linkType) const
{
    const EngineNodeMap::Call call(map_);
    children.clear();
    if (linkType != ctFeatures && linkType != ctReadingChildren)
        return;
    if (ARV_IS_GC_CATEGORY(node_)) {
        // A walk over the categories is the caller's work too: each child
        // listed counts, before the listing is made.
        map_.Spend(node_, map_.ListingWork(node_));
        // Listed names that the map cannot resolve are left out, so the result may be shorter than
        // the category's list.
        for (const std::string& name : ListedFeatures(node_))
            if (INode* child = map_.GetNode(name.c_str()))
                children.push_back(child);
    } else if (ARV_IS_GC_ENUMERATION(node_)) {
        // The engine keeps the entries newest first; callers expect the
        // order of the description.
        for (const GSList* e = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(node_)); e; e = e->next)
            if (INode* child = map_.Wrap(static_cast<ArvGcNode*>(e->data)))
                children.push_back(child);
        // The whole list can be reversed because it was cleared above and holds nothing but these
        // entries: C, B, A becomes A, B, C.
        std::reverse(children.begin(), children.end());
    }
}

INodeMap* EngineNode::GetNodeMap() const
{
    // Wrappers know the map as const, while the interface hands out a mutable pointer.
    return const_cast<EngineNodeMap*>(&map_);
}

// Asks in order of dependence: a feature that is not implemented is not asked for availability,
// and one that is not available not for its lock. Categories and ports are answered without the
// engine and cost no budget.
EAccessMode EngineNode::GetAccessMode() const
{
    switch (type_) {
    case intfICategory:
        return RO;
    case intfIPort:
        return RW;
    default:
        break;
    }
    return map_.RunAccess(node_, [&](GError** error) -> EAccessMode {
        // The engine also answers false when the question itself failed. NI is then returned only
        // to leave the lambda; the map throws the error, so a failed transfer is not reported as a
        // missing feature.
        if (!arv_gc_feature_node_is_implemented(Feature(), error) || *error)
            return NI;
        if (!arv_gc_feature_node_is_available(Feature(), error) || *error)
            return NA;
        // An entry is a constant of its enumeration: readable once it is there.
        if (type_ == intfIEnumEntry)
            return RO;
        // The lock matters only to a feature that could be written and read;
        // its chain is not asked otherwise.
        switch (DeclaredAccessMode()) {
        case ARV_GC_ACCESS_MODE_WO:
            return WO;
        case ARV_GC_ACCESS_MODE_RW: {
            const bool locked = arv_gc_feature_node_is_locked(Feature(), error);
            if (*error)
                return NA;
            // A lock takes away writing only: a read-write feature that is locked reports RO, and
            // RequireAccess(true) then refuses it as not writable.
            return locked ? RO : RW;
        }
        default:
            return RO;
        }
    });
}

// Meant to be called inside the caller's Call, so that no other user of the map gets between the
// check and the transfer. NI and NA fail in both directions; RO fails only for a write, and WO
// only for a read, as "not readable".
void EngineNode::RequireAccess(bool write) const
{
    const EAccessMode mode = GetAccessMode();
    const bool allowed = write ? (mode == RW || mode == WO) : (mode == RW || mode == RO);
    if (allowed)
        return;
    const char* what = mode == NI ? "not implemented" : mode == NA ? "not available" : write ? "not writable" : "not readable";
    throw GenICam::AccessException("Node '" + GetName().str() + "' is " + what);
}

// The access check comes first, so an unreadable node throws an AccessException naming it instead
// of an engine error.
gcstring EngineNode::ToString(bool, bool)
{
    const EngineNodeMap::Call call(map_);
    RequireAccess(false);
    return map_.Run(node_, [&](GError** error) {
        const char* value = arv_gc_feature_node_get_value_as_string(Feature(), error);
        return *error ? gcstring() : text(value);
    });
}

void EngineNode::FromString(const gcstring& value, bool)
{
    const EngineNodeMap::Call call(map_);
    RequireAccess(true);
    map_.RunWrite(node_, [&](GError** error) { arv_gc_feature_node_set_value_from_string(Feature(), value.c_str(), error); });
}

namespace {

// Adds to the engine's own range check a test that the value lies on the increment grid.
class IntegerNode final : public EngineNode, public IInteger {
public:
    IntegerNode(const EngineNodeMap& map, ArvGcNode* node, EInterfaceType type)
        : EngineNode(map, node, type), integer_(ARV_GC_INTEGER(node))
    {
    }
    void SetValue(int64_t value, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(true);
        map_.RunWrite(node_, [&](GError** error) {
            // The engine checks the range but not the increment.
            GError* ignored = nullptr;
            // The grid test is an extra, so its queries use an error slot of their own: when
            // increment or minimum cannot be had, the test is skipped and the engine alone decides
            // about the write.
            const gint64 increment = arv_gc_integer_get_inc(integer(), &ignored);
            // Asked only if the increment came back without error, since GLib does not allow a set
            // GError to be passed on to another call.
            const gint64 minimum = ignored ? 0 : arv_gc_integer_get_min(integer(), &ignored);
            // The distance in unsigned arithmetic: it may exceed the signed range.
            const uint64_t above = static_cast<uint64_t>(value) - static_cast<uint64_t>(minimum);
            // With minimum 10 and increment 4, value 18 lies 8 above and passes, while 19 lies 9
            // above, leaves 1 and is refused. Requiring an increment above 1 also keeps zero and
            // negative ones out of the modulo. A value below the minimum is left to the engine's
            // range check.
            if (!ignored && increment > 1 && value >= minimum && above % static_cast<uint64_t>(increment) != 0) {
                g_set_error(error, ARV_GC_ERROR, ARV_GC_ERROR_OUT_OF_RANGE,
                            "[%s] Value %" G_GINT64_FORMAT " is not a multiple of the increment %" G_GINT64_FORMAT
                            " above the minimum %" G_GINT64_FORMAT,
                            GetName().c_str(), static_cast<gint64>(value), increment, minimum);
                // Nothing has been written yet, and the map throws the error just set. The
                // condition above required ignored to be null, so there is nothing to free.
                return;
            }
            g_clear_error(&ignored);
            arv_gc_integer_set_value(integer(), value, error);
        });
    }
    int64_t GetValue(bool, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(false);
        // RunEvaluation rather than Run: after a successful read the map tells its length guard
        // that this node's formula has been parsed.
        return map_.RunEvaluation(node_, [&](GError** error) { return arv_gc_integer_get_value(integer(), error); });
    }
    int64_t GetMin() override
    {
        // Limits are asked without RequireAccess, so a write-only or locked feature can still tell
        // its range.
        return map_.Run(node_, [&](GError** error) { return arv_gc_integer_get_min(integer(), error); });
    }
    int64_t GetMax() override
    {
        return map_.Run(node_, [&](GError** error) { return arv_gc_integer_get_max(integer(), error); });
    }
    int64_t GetInc() override
    {
        return map_.Run(node_, [&](GError** error) { return arv_gc_integer_get_inc(integer(), error); });
    }

private:
    ArvGcInteger* integer() const { return integer_; }

    ArvGcInteger* integer_;  // cast once
};

// Leaves range checking to the engine, whose range policy the map switches on at loading.
class FloatNode final : public EngineNode, public IFloat {
public:
    FloatNode(const EngineNodeMap& map, ArvGcNode* node, EInterfaceType type)
        : EngineNode(map, node, type), number_(ARV_GC_FLOAT(node))
    {
    }
    void SetValue(double value, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(true);
        map_.RunWrite(node_, [&](GError** error) { arv_gc_float_set_value(number(), value, error); });
    }
    double GetValue(bool, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(false);
        // As for integers, a successful evaluation is reported to the length guard.
        return map_.RunEvaluation(node_, [&](GError** error) { return arv_gc_float_get_value(number(), error); });
    }
    double GetMin() override
    {
        return map_.Run(node_, [&](GError** error) { return arv_gc_float_get_min(number(), error); });
    }
    double GetMax() override
    {
        return map_.Run(node_, [&](GError** error) { return arv_gc_float_get_max(number(), error); });
    }
    // Answered without the map's Run: the call has no error slot and charges nothing to the
    // budget.
    gcstring GetUnit() const override { return text(arv_gc_float_get_unit(number())); }

private:
    ArvGcFloat* number() const { return number_; }

    ArvGcFloat* number_;  // cast once
};

class BooleanNode final : public EngineNode, public IBoolean {
public:
    BooleanNode(const EngineNodeMap& map, ArvGcNode* node, EInterfaceType type)
        : EngineNode(map, node, type), flag_(ARV_GC_BOOLEAN(node))
    {
    }
    void SetValue(bool value, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(true);
        map_.RunWrite(node_, [&](GError** error) { arv_gc_boolean_set_value(flag(), value, error); });
    }
    bool GetValue(bool, bool) const override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(false);
        // The engine's gboolean is an int; the comparison makes the lambda, and with it Run,
        // return a real bool.
        return map_.Run(node_, [&](GError** error) { return arv_gc_boolean_get_value(flag(), error) != FALSE; });
    }

private:
    ArvGcBoolean* flag() const { return flag_; }

    ArvGcBoolean* flag_;  // cast once
};

// Bounds text by the length that the engine reports for the node, both when writing and when
// reading.
class StringNode final : public EngineNode, public IString {
public:
    StringNode(const EngineNodeMap& map, ArvGcNode* node, EInterfaceType type)
        : EngineNode(map, node, type), string_(ARV_GC_STRING(node))
    {
    }
    void SetValue(const gcstring& value, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(true);
        map_.RunWrite(node_, [&](GError** error) {
            // The engine copies a string register's whole length and fails
            // for text that does not fit; say so in our own words.
            const gint64 capacity = arv_gc_string_get_max_length(string(), error);
            if (*error)
                return;
            // A capacity of 16 accepts 16 bytes of text and refuses 17 before anything is sent. A
            // negative capacity is taken as no limit.
            if (capacity >= 0 && static_cast<gint64>(value.length()) > capacity) {
                g_set_error(error, ARV_GC_ERROR, ARV_GC_ERROR_OUT_OF_RANGE, "'%s' is longer than the %" G_GINT64_FORMAT
                            " characters of %s", value.c_str(), capacity, GetName().c_str());
                return;
            }
            arv_gc_string_set_value(string(), value.c_str(), error);
        });
    }
    gcstring GetValue(bool, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(false);
        return map_.Run(node_, [&](GError** error) -> gcstring {
            // After a failed read the engine's buffer is not terminated; and
            // a register filled to its end has no terminator of its own.
            const char* value = arv_gc_string_get_value(string(), error);
            if (*error || !value)
                return gcstring();
            // The value has already been read, so a failing length query gets its own error slot
            // and does not turn a good read into an exception.
            GError* ignored = nullptr;
            const gint64 capacity = arv_gc_string_get_max_length(string(), &ignored);
            if (ignored) {
                g_error_free(ignored);
                return text(value);
            }
            // With a capacity of 8, a register full of 8 characters yields exactly those 8, and
            // strnlen looks no further; one holding ABC and a terminator yields 3. A capacity of
            // zero or less sets no bound.
            return capacity > 0 ? gcstring(value, strnlen(value, static_cast<size_t>(capacity))) : text(value);
        });
    }
    int64_t GetMaxLength() override
    {
        return map_.Run(node_, [&](GError** error) { return arv_gc_string_get_max_length(string(), error); });
    }

private:
    ArvGcString* string() const { return string_; }

    ArvGcString* string_;  // cast once
};

// Splits a command into issuing it and polling for its end: Execute returns once the engine has
// made the write, and IsDone compares what the camera holds now.
class CommandNode final : public EngineNode, public ICommand {
public:
    using EngineNode::EngineNode;
    void Execute(bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(true);
        map_.RunWrite(node_, [&](GError** error) { arv_gc_command_execute(ARV_GC_COMMAND(node_), error); });
    }
    // The engine has no notion of a finished command: read the command's
    // value back; the camera clears it (or changes it) once it is done. A
    // value that cannot be read back (a write-only register, common for
    // commands) tells nothing more: such a command is done once issued.
    // Once done, what the command invalidates is read again.
    bool IsDone(bool) override
    {
        // Does not call RequireAccess: a write-only command would throw there, whereas it has to
        // be answered with true.
        const bool done = map_.Run(node_, [&](GError** error) -> bool {
            // Both properties may be given as a constant or as a link to another node; either form
            // is accepted.
            ArvGcPropertyNode* value = property(ARV_GC_PROPERTY_NODE_TYPE_VALUE, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
            ArvGcPropertyNode* command =
                property(ARV_GC_PROPERTY_NODE_TYPE_COMMAND_VALUE, ARV_GC_PROPERTY_NODE_TYPE_P_COMMAND_VALUE);
            if (!value || !command
                || DeclaredAccessMode() == ARV_GC_ACCESS_MODE_WO)
                return true;
            const gint64 current = arv_gc_property_node_get_int64(value, error);
            // The false here is not an answer to the caller, since the map throws the read error
            // instead.
            if (*error)
                return false;
            const gint64 commandValue = arv_gc_property_node_get_int64(command, error);
            if (*error)
                return false;
            // With a command value of 1, a register that still reads 1 means running, and 0 or any
            // other value means done.
            return current != commandValue;
        });
        // Reached only if the read did not throw. CommandDone takes the map's lock itself, as the
        // one held by Run is gone by now. It is called for each true answer, so polling a finished
        // command again invalidates again.
        if (done)
            map_.CommandDone(node_);
        return done;
    }

private:
    // Searches the node's direct children only and returns the first of either kind, or null when
    // the description gives neither. Children that are not property nodes are passed over.
    ArvGcPropertyNode* property(ArvGcPropertyNodeType plain, ArvGcPropertyNodeType linked) const
    {
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node_)); child;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_PROPERTY_NODE(child))
                continue;
            const ArvGcPropertyNodeType kind = arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child));
            if (kind == plain || kind == linked)
                return ARV_GC_PROPERTY_NODE(child);
        }
        return nullptr;
    }
};

class EnumEntryNode final : public EngineNode, public IEnumEntry {
public:
    using EngineNode::EngineNode;
    // No access check: an entry that is currently unavailable still tells its value, which
    // EnumerationNode::GetEntry needs to find it.
    int64_t GetValue() override
    {
        return map_.Run(node_, [&](GError** error) { return arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(node_), error); });
    }
    gcstring GetSymbolic() const override { return GetName(); }
};

// Looks its entries up anew for each question, through GetChildren; the entry objects themselves
// are the map's wrappers, so returned pointers are borrowed and stay the same between calls.
class EnumerationNode final : public EngineNode, public IEnumeration {
public:
    using EngineNode::EngineNode;
    void GetEntries(NodeList_t& entries) override { GetChildren(entries, ctFeatures); }
    // Compares with the plain name, without the Std:: or Cust:: prefix, and returns null when no
    // entry matches.
    IEnumEntry* GetEntryByName(const gcstring& symbolic) override
    {
        NodeList_t entries;
        GetEntries(entries);
        for (INode* entry : entries)
            if (entry->GetName() == symbolic)
                return dynamic_cast<IEnumEntry*>(entry);
        return nullptr;
    }
    // Goes through the entries in the order of the description, so if two share a value the
    // earlier one is returned. Each comparison is an engine call of its own and may throw; no
    // match gives null.
    IEnumEntry* GetEntry(int64_t value) override
    {
        NodeList_t entries;
        GetEntries(entries);
        for (INode* entry : entries)
            if (auto* e = dynamic_cast<IEnumEntry*>(entry); e && e->GetValue() == value)
                return e;
        return nullptr;
    }
    IEnumEntry* GetCurrentEntry(bool verify, bool ignoreCache) override
    {
        // Gives null when the camera holds a value that no entry of the description has.
        return GetEntry(GetIntValue(verify, ignoreCache));
    }
    int64_t GetIntValue(bool, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(false);
        return map_.Run(node_, [&](GError** error) { return arv_gc_enumeration_get_int_value(enumeration(), error); });
    }
    // Checks in three steps under one Call: the enumeration must be writable, the value must
    // belong to an entry, and that entry must be available now. With entries 0, 1 and 2, a value
    // of 5 throws an InvalidArgumentException before anything is written.
    void SetIntValue(int64_t value, bool) override
    {
        const EngineNodeMap::Call call(map_);
        RequireAccess(true);
        // Only the values of the enumeration's entries are accepted, and of
        // those only the entries the camera offers now.
        IEnumEntry* entry = GetEntry(value);
        if (!entry)
            throw GenICam::InvalidArgumentException("Enumeration '" + GetName().str() + "' has no entry of value " +
                                                    std::to_string(value));
        // The entry's own access mode is asked here, apart from the enumeration's: a writable
        // enumeration may have entries that the camera does not offer at the moment.
        if (const EAccessMode mode = entry->GetAccessMode(); mode == NI || mode == NA)
            throw GenICam::AccessException("Entry '" + entry->GetSymbolic().str() + "' of enumeration '" +
                                           GetName().str() + "' is not available");
        map_.RunWrite(node_, [&](GError** error) { arv_gc_enumeration_set_int_value(enumeration(), value, error); });
    }

private:
    ArvGcEnumeration* enumeration() const { return ARV_GC_ENUMERATION(node_); }
};

class CategoryNode final : public EngineNode, public ICategory {
public:
    using EngineNode::EngineNode;
    // Fills a local list first and clears the caller's only afterwards, so a listing that throws,
    // for want of budget say, leaves the caller's list as it was.
    void GetFeatures(FeatureList_t& features) const override
    {
        NodeList_t children;
        GetChildren(children, ctFeatures);
        features.clear();
        // The two lists hold different interfaces of the same objects, hence the cast; a child
        // that does not offer IValue is left out.
        for (INode* child : children)
            if (auto* value = dynamic_cast<IValue*>(child))
                features.push_back(value);
    }
};

}  // namespace

// The caller owns the new object; the map keeps it in a unique_ptr. The node must be a feature
// node, which Wrap has checked. The type that selects the class is also stored in the object,
// where GetAccessMode relies on it, so both must come from the same interfaceOf answer.
EngineNode* MakeEngineNode(const EngineNodeMap& map, ArvGcNode* node)
{
    const EInterfaceType type = interfaceOf(node);
    switch (type) {
    case intfIInteger:
        return new IntegerNode(map, node, type);
    case intfIFloat:
        return new FloatNode(map, node, type);
    case intfIBoolean:
        return new BooleanNode(map, node, type);
    case intfIString:
        return new StringNode(map, node, type);
    case intfICommand:
        return new CommandNode(map, node, type);
    case intfIEnumEntry:
        return new EnumEntryNode(map, node, type);
    case intfIEnumeration:
        return new EnumerationNode(map, node, type);
    case intfICategory:
        return new CategoryNode(map, node, type);
    default:
        // Ports, raw registers and nodes of no special kind get the base class: name, access mode
        // and text conversion, but no typed value.
        return new EngineNode(map, node, type);
    }
}

}  // namespace GenApi::engine
