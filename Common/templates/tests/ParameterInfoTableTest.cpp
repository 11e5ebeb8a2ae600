/*
 * Builds small parameter trees in tables with a single port and compares the fields of the
 * resulting nodes directly. Nodes come from the add methods: a category without a parent joins the
 * port's top-level list, while other nodes hang below the category passed in. The find functions
 * walk the tree from the node that getPortInfo returns, so a node that was never linked stays
 * invisible to them. Static setters then change texts on a node without needing the table. The
 * mapping from parameter kinds to value types is checked on its own, without a tree.
 */
#include "ParameterInfoTable.h"

#include <gtest/gtest.h>
#include <string>

using quon::templates::patterns::ParameterInfoTable;
using namespace quon::templates::patterns;

namespace {
constexpr uint32_t rw = PARAMETER_INFO_READ | PARAMETER_INFO_WRITE;
}

TEST(ParameterInfoTable, PortsOutOfRangeAnswerNull)
{
    // With one port, 0 is the only valid index. It answers null as well, but because nothing has
    // been added yet; 1 and -1 are out of range.
    ParameterInfoTable table(1);
    EXPECT_EQ(table.getPortInfo(0), nullptr);
    EXPECT_EQ(table.getPortInfo(1), nullptr);
    EXPECT_EQ(table.getPortInfo(-1), nullptr);
    EXPECT_EQ(table.addCategory(1, nullptr, "x"), nullptr);
    EXPECT_EQ(table.getNextNode(nullptr, 3), nullptr);
}

TEST(ParameterInfoTable, TopLevelCategoriesFormADoublyLinkedList)
{
    ParameterInfoTable table(1);
    auto* a = table.addCategory(0, nullptr, "A", "A", 1);
    // Leaves out the optional arguments, so the name stays null, as checked below, while the first
    // category has one.
    auto* b = table.addCategory(0, nullptr, "B");
    EXPECT_EQ(table.getPortInfo(0), a);
    EXPECT_EQ(a->previous, nullptr);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->previous, a);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->depth, 0);
    EXPECT_EQ(b->parentName, nullptr);
    EXPECT_EQ(b->name, nullptr);
    // Without a current node the walk starts at the head of the port's list; with one it goes on
    // to the next.
    EXPECT_EQ(table.getNextNode(nullptr, 0), a);
    EXPECT_EQ(table.getNextNode(a, 0), b);
    EXPECT_EQ(a->recordSize, sizeof(ParameterInfoNode));
    EXPECT_EQ(a->layoutVersion, 3);
}

TEST(ParameterInfoTable, ChildrenGetPositionsDepthAndParentName)
{
    ParameterInfoTable table(1);
    auto* cat = table.addCategory(0, nullptr, "Image", "Image", 1);
    ParameterInfoNode* kids[3];
    // Positions are given out in the order of adding, starting at 0, and the category's child
    // array uses the same index.
    for (int i = 0; i < 3; ++i)
        kids[i] = table.addUInt32Parameter(cat, "W", ("ZU_P" + std::to_string(i)).c_str(), 0, 0xFFFFFFFFu, 1, rw, 1, 1,
                                           "pixel", 100 + i, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(kids[i], nullptr);
        EXPECT_EQ(kids[i]->position, i);
        EXPECT_EQ(kids[i]->depth, 1);
        EXPECT_STREQ(kids[i]->parentName, "Image");
        EXPECT_EQ(cat->value.category.children[i], kids[i]);
    }
    EXPECT_EQ(cat->value.category.childCount, 3);
    EXPECT_EQ(cat->value.category.nextChildPosition, 3);
    // The full 32-bit range must survive; kept as a signed number, this limit would turn into -1.
    EXPECT_EQ(kids[0]->value.u32.maximum, 0xFFFFFFFFu);
}

TEST(ParameterInfoTable, RefusedAndUnlinkedNodes)
{
    ParameterInfoTable table(1);
    // A parameter needs a parent: with null no node is made at all, unlike a category, which then
    // becomes a top-level one.
    EXPECT_EQ(table.addUInt32Parameter(nullptr, "x", "ZU_X", 0, 1, 1, rw, 1, 1, "", 1, 0), nullptr);
    auto* cat = table.addCategory(0, nullptr, "C");
    auto* param = table.addInt32Parameter(cat, "p", "ZU_P", -5, 5, 1, rw, 1, 1, "", 7, 0);
    // The parent here is a parameter, not a category. The node is still created and returned, but
    // linked nowhere, so neither search finds it by name or by id.
    auto* orphan = table.addInt32Parameter(param, "o", "ZU_ORPHAN", 0, 1, 1, rw, 1, 1, "", 8, 0);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(findParameterByName(table.getPortInfo(0), "ZU_ORPHAN"), nullptr);
    EXPECT_EQ(findParameterById(table.getPortInfo(0), 8), nullptr);
    EXPECT_EQ(findParameterById(table.getPortInfo(0), 7), param);
}

TEST(ParameterInfoTable, LockAndClearPort)
{
    ParameterInfoTable table(1);
    table.addCategory(0, nullptr, "C");
    table.lockPort(0);
    EXPECT_EQ(table.addCategory(0, nullptr, "D"), nullptr);
    // Clearing drops the port's nodes and also lifts the lock, which is why the category added
    // afterwards is accepted.
    table.clearPort(0);
    EXPECT_EQ(table.getPortInfo(0), nullptr);
    EXPECT_NE(table.addCategory(0, nullptr, "E"), nullptr);
}

TEST(ParameterInfoTable, TextsSetLaterAreNullWhenEmptyTextsAtCreationAreKept)
{
    ParameterInfoTable table(1);
    auto* cat = table.addCategory(0, nullptr, "C");
    auto* p = table.addDoubleParameter(cat, "Rate", "ZU_RATE", 1.0, 2.0, 0.5, rw, 1, 1, "", 3, 0);
    // The setter turns an empty text into null, whereas the empty unit given at creation stays an
    // empty string. Readers have to expect both forms of "no text".
    ParameterInfoTable::setDescription(p, "");
    EXPECT_EQ(p->description, nullptr);
    ASSERT_NE(p->unit, nullptr);
    EXPECT_STREQ(p->unit, "");
    ParameterInfoTable::setDescription(p, "frames per second");
    ParameterInfoTable::setDescription(p, "changed");
    EXPECT_STREQ(p->description, "changed");
    EXPECT_DOUBLE_EQ(p->value.dbl.increment, 0.5);
}

TEST(ParameterInfoTable, EnumerationEntriesAndSearchOrder)
{
    ParameterInfoTable table(1);
    auto* top = table.addCategory(0, nullptr, "Top");
    auto* inner = table.addCategory(0, top, "Inner");
    // Shares name and id with the parameter added next to the inner category, so the searches
    // below show which one is met first: the deeper one, because its category was added earlier.
    auto* deep = table.addUInt32Parameter(inner, "Deep", "ZU_SAME", 0, 1, 1, rw, 1, 1, "", 11, 0);
    auto* shallow = table.addUInt32Parameter(top, "Shallow", "ZU_SAME", 0, 1, 1, rw, 1, 1, "", 11, 0);
    // Room for two entries, so indexes 0 and 1 are accepted and index 2 is refused with -1.
    auto* e = table.addEnumParameter(top, "Mode", "ZU_MODE", 2, rw, 1, 1, nullptr, 12, 0);
    EXPECT_EQ(table.setEnumEntry(e, 0, "High", 9, "HIGH"), 0);
    EXPECT_EQ(table.setEnumEntry(e, 1, "Low", 2, nullptr), 0);
    EXPECT_EQ(table.setEnumEntry(e, 2, "Out", 2, nullptr), -1);
    table.setEnumEntryToolTip(e, 1, "");
    EXPECT_EQ(e->entryToolTips[1], nullptr);
    EXPECT_EQ(e->value.enumeration.entryValues[0], 9);
    EXPECT_EQ(e->value.enumeration.entrySymbols[1], nullptr);
    // A child category is searched completely before the next child.
    EXPECT_EQ(findParameterByName(table.getPortInfo(0), "ZU_SAME"), deep);
    EXPECT_EQ(findParameterById(table.getPortInfo(0), 11), deep);
    EXPECT_NE(shallow, nullptr);
    EXPECT_EQ(findParameterByName(table.getPortInfo(0), "Top"), nullptr);  // categories never match
    EXPECT_EQ(findParameterByName(table.getPortInfo(0), nullptr), nullptr);
}

TEST(ParameterInfoTable, AppendStringGrowsByDoubling)
{
    ParameterInfoTable table(1);
    auto* c = table.addCategory(0, nullptr, "C");
    // An empty text is not stored and allocates nothing. The three real ones then take the
    // capacity from 0 to 1, 2 and 4, leaving one place free.
    ParameterInfoTable::appendString(c, "");
    EXPECT_EQ(c->extraStringCapacity, 0u);
    ParameterInfoTable::appendString(c, "a");
    EXPECT_EQ(c->extraStringCapacity, 1u);
    ParameterInfoTable::appendString(c, "b");
    ParameterInfoTable::appendString(c, "c");
    EXPECT_EQ(c->extraStringCapacity, 4u);
    EXPECT_EQ(c->extraStringCount, 3u);
    EXPECT_STREQ(c->extraStrings[2], "c");
}

TEST(ParameterInfoTable, ValueTypesOfKinds)
{
    // Pairs of kind and expected value type. Kinds without a value type give -1, here 0, 2, 4 and
    // 15, and several kinds share one type, such as 7 and 13.
    const std::pair<uint32_t, int32_t> table[] = {{0, -1},      {1, 2},      {2, -1},     {3, 1},  {4, -1},
                                                  {5, 6},       {6, 5},      {7, 0x1002}, {8, 0x1005}, {9, 4},
                                                  {10, 0x1003}, {11, 1},     {12, 3},     {13, 0x1002}, {14, 0x1003},
                                                  {15, -1}};
    for (auto [kind, type] : table)
        EXPECT_EQ(parameterValueTypeOfKind(kind), type) << kind;
}

TEST(ParameterInfoTable, FieldKindsKeepTheMinimumAsInitialValue)
{
    ParameterInfoTable table(1);
    auto* c = table.addCategory(0, nullptr, "C");
    auto* f = table.addInt32FieldParameter(c, "F", "ZU_F", 16, -3, 3, 1, rw, 1, 1, "", 20, 0);
    EXPECT_EQ(f->value.u32Field.elementCount, 16u);
    // The field kind keeps its initial value in an unsigned member, so -3 is stored as 0xFFFFFFFD
    // and has to be cast back before comparing.
    EXPECT_EQ(static_cast<int32_t>(f->value.u32Field.initialValue), -3);
    auto* d = table.addDoubleFieldParameter(c, "D", "ZU_D", 4, 0.25, 8.0, 0.1, rw, 1, 1, "", 21, 0);
    EXPECT_DOUBLE_EQ(d->value.dblField.initialValue, 0.25);
    EXPECT_EQ(d->value.dblField.elementCount, 4u);
}
