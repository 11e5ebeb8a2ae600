/*
 * Turns the applet's constant category and parameter rows into nodes of a ParameterInfoTable. The
 * categories are added first and each node is remembered under its row number, so that later rows
 * can find their parent. One node per parameter follows, where createParameter picks the table
 * call by the row's kind and fills in enumeration entries. Once a node exists, its texts, tier and
 * flags are set and it goes to the caller's enter callback. The direct-access callback runs last,
 * after both loops.
 */
#include "ParameterDescriptionTree.h"

#include "ParameterDescriptions.h"

#include <array>
#include <string>

namespace quon::applet::zarnex {
namespace {

using quon::templates::patterns::ParameterInfoTable;

constexpr int32_t kPort = 0;
constexpr uint32_t kDescribedByApplet = 1;  // attribute2: part of the GenICam description
constexpr uint32_t kActionRole = 2;
constexpr uint32_t kBusyRole = 1;
// Entry display names pass a formatting buffer of this size.
constexpr size_t kEntryNameLimit = 255;

// Gives null for a kind outside the switch as well as when the table returns no node; the caller
// then skips the row, and enter does not hear of it.
ParameterInfoNode* createParameter(ParameterInfoTable& table, ParameterInfoNode* parent,
                                   const ParameterDescription& p)
{
    const ParameterLimits& l = p.limits;
    const uint32_t a2 = kDescribedByApplet;
    switch (p.kind) {
    case ParameterInfoKind_UInt32:
        // The limits are held in 64 bits and narrowed here: a maximum of 2^32 would arrive as 0,
        // so a row with larger bounds needs the UInt64 kind.
        return table.addUInt32Parameter(parent, p.displayName, p.name, static_cast<uint32_t>(l.intMinimum),
                                        static_cast<uint32_t>(l.intMaximum), static_cast<uint32_t>(l.intIncrement),
                                        p.access, p.attribute1, a2, p.unit, p.id, kPort);
    case ParameterInfoKind_UInt64:
        return table.addUInt64Parameter(parent, p.displayName, p.name, l.intMinimum, l.intMaximum, l.intIncrement,
                                        p.access, p.attribute1, a2, p.unit, p.id, kPort);
    case ParameterInfoKind_Double:
        return table.addDoubleParameter(parent, p.displayName, p.name, l.minimum, l.maximum, l.increment, p.access,
                                        p.attribute1, a2, p.unit, p.id, kPort);
    case ParameterInfoKind_DoubleField:
        return table.addDoubleFieldParameter(parent, p.displayName, p.name, l.elementCount, l.minimum, l.maximum,
                                             l.increment, p.access, p.attribute1, a2, p.unit, p.id, kPort);
    case ParameterInfoKind_String:
        return table.addStringParameter(parent, p.displayName, p.name, l.defaultText, p.access, p.attribute1, a2,
                                        p.unit, p.id, kPort);
    case ParameterInfoKind_Enumeration: {
        ParameterInfoNode* node = table.addEnumParameter(parent, p.displayName, p.name, l.entries.count, p.access,
                                                         p.attribute1, a2, p.unit, p.id, kPort);
        if (!node)
            return nullptr;
        // Counts within the node, not within the entry table: for a run of four rows starting at
        // 84, row 84 becomes entry 0 and row 87 entry 3.
        int32_t index = 0;
        for (const EnumEntryRow& row : enumEntryRows(l.entries)) {
            // The cut counts bytes, not characters. The string lasts for one pass of the loop, so
            // the pointer below must not be used after it.
            std::string display = std::string(row.displayName).substr(0, kEntryNameLimit);
            table.setEnumEntry(node, index, display.c_str(), row.value, row.symbol);
            table.setEnumEntryDescription(node, index, row.description);
            table.setEnumEntryToolTip(node, index, row.toolTip);
            table.setEnumEntryFeatureName(node, index, row.featureName);
            ++index;
        }
        return node;
    }
    default:
        return nullptr;  // the applet describes no parameter of another kind
    }
}

}  // namespace

void buildParameterInfo(ParameterInfoTable& table, const EnterParameterNode& enter,
                        const AppendDirectAccess& appendDirectAccess)
{
    auto categories = categoryDescriptions();
    // Slots are filled by row number but read by enum value, so the category rows must stand in
    // the order of the Category enumeration.
    std::array<ParameterInfoNode*, static_cast<size_t>(Category::TopLevel)> categoryNodes{};
    auto nodeOf = [&](Category c) -> ParameterInfoNode* {
        return c == Category::TopLevel ? nullptr : categoryNodes[static_cast<size_t>(c)];
    };

    // Categories first: each category's subcategories then precede its
    // parameters, whatever order the parameters are appended in.
    for (size_t i = 0; i < categories.size(); ++i) {
        const CategoryDescription& c = categories[i];
        // A parent must stand in an earlier row: an unfilled slot reads as null, which is also
        // what TopLevel gives.
        ParameterInfoNode* node =
            table.addCategory(kPort, nodeOf(c.parent), c.displayName, c.name, kDescribedByApplet);
        categoryNodes[i] = node;
        if (!node)
            continue;
        ParameterInfoTable::setDescription(node, c.description);
        ParameterInfoTable::setShortDescription(node, c.shortDescription);
        ParameterInfoTable::setFeatureName(node, c.featureName);
        ParameterInfoTable::setTier(node, c.tier);
    }

    for (const ParameterDescription& p : parameterDescriptions()) {
        ParameterInfoNode* node = createParameter(table, nodeOf(p.category), p);
        if (!node)
            continue;
        ParameterInfoTable::setDescription(node, p.description);
        ParameterInfoTable::setShortDescription(node, p.shortDescription);
        ParameterInfoTable::setFeatureName(node, p.featureName);
        if (p.flags & kStoredInConfig)
            ParameterInfoTable::setStoredInConfig(node, true);
        ParameterInfoTable::setTier(node, p.tier);
        if (p.flags & kActionCommand)
            ParameterInfoTable::setCommandRole(node, kActionRole);
        if (p.flags & kBusyReport)
            ParameterInfoTable::setCommandRole(node, kBusyRole);
        // Called after all settings above, so the receiver sees a finished node.
        if (enter)
            enter(kPort, p.id, node);
    }

    if (appendDirectAccess)
        appendDirectAccess();
}

}  // namespace quon::applet::zarnex
