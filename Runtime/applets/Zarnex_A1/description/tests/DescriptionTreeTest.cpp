// The applet's description tree as the runtime walks it: top-level chain,
// categories, counts, lookups by id and name, kinds, limits, texts, flags and
// the enumeration entries copied from the entry table.
#include "EnumEntryTable.h"
#include "ParameterDescriptionTree.h"
#include "ParameterDescriptions.h"
#include "ParameterIds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quon::applet::zarnex {
namespace {

using quon::templates::patterns::findParameterById;
using quon::templates::patterns::findParameterByName;
using quon::templates::patterns::ParameterInfoTable;

// Makes null comparable: building a std::string from null is undefined, and the marker keeps a
// missing text apart from an empty one.
std::string str(const char* s)
{
    return s ? s : "<null>";
}

// Every node of a tree, in the runtime's search order.
void collectNode(const ParameterInfoNode* node, std::vector<const ParameterInfoNode*>& out)
{
    // The node goes in before its children, so a category precedes everything below it. Children
    // are reached through the category's array, not through their next links.
    out.push_back(node);
    if (node->kind == ParameterInfoKind_Category)
        for (int32_t i = 0; i < node->value.category.childCount; ++i)
            collectNode(node->value.category.children[i], out);
}

// Follows the next links of the top level only; collectNode takes care of the levels below.
void collect(const ParameterInfoNode* node, std::vector<const ParameterInfoNode*>& out)
{
    for (; node; node = node->next)
        collectNode(node, out);
}

// One tree is built for the whole suite and shared by its tests, which only read it. A test that
// needs a table in another state builds its own, as the DescriptionTreeBuild tests do.
class DescriptionTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        table_ = new ParameterInfoTable(1);
        entered_ = new std::map<int32_t, ParameterInfoNode*>;
        // Records each node the builder reports under its id. A repeated id would overwrite the
        // earlier entry, which shows up later as a map smaller than the number of parameters. The
        // ASSERT leaves only this lambda, so a node on another port is reported and not recorded.
        buildParameterInfo(*table_, [](int32_t port, int32_t id, ParameterInfoNode* node) {
            ASSERT_EQ(port, 0);
            (*entered_)[id] = node;
        });
    }
    static void TearDownTestSuite()
    {
        delete table_;
        delete entered_;
    }

    static const ParameterInfoNode* first() { return table_->getPortInfo(0); }
    static const ParameterInfoNode* byName(const char* name) { return findParameterByName(first(), name); }
    static std::vector<const ParameterInfoNode*> all()
    {
        std::vector<const ParameterInfoNode*> nodes;
        collect(first(), nodes);
        return nodes;
    }
    // Together with categories() this splits all() in two: a node is in exactly one of the lists,
    // and both keep the search order.
    static std::vector<const ParameterInfoNode*> parameters()
    {
        std::vector<const ParameterInfoNode*> out;
        for (const auto* n : all())
            if (n->kind != ParameterInfoKind_Category)
                out.push_back(n);
        return out;
    }
    static std::vector<const ParameterInfoNode*> categories()
    {
        std::vector<const ParameterInfoNode*> out;
        for (const auto* n : all())
            if (n->kind == ParameterInfoKind_Category)
                out.push_back(n);
        return out;
    }
    // Display names from the node's parent up to its top-level category.
    static std::vector<std::string> chainOf(const ParameterInfoNode* target)
    {
        // The links are rebuilt from the child arrays instead of read from parentName, since a
        // display name such as "Statistics" belongs to more than one category. For
        // ZU_TRIGGERIN_DEBOUNCE the result is External, Trigger Input, Trigger; a top-level node
        // is nobody's child and gives an empty chain.
        std::map<const ParameterInfoNode*, const ParameterInfoNode*> parentOf;
        for (const auto* n : all())
            if (n->kind == ParameterInfoKind_Category)
                for (int32_t i = 0; i < n->value.category.childCount; ++i)
                    parentOf[n->value.category.children[i]] = n;
        std::vector<std::string> chain;
        for (auto it = parentOf.find(target); it != parentOf.end(); it = parentOf.find(it->second))
            chain.push_back(it->second->displayName);
        return chain;
    }

    static ParameterInfoTable* table_;
    static std::map<int32_t, ParameterInfoNode*>* entered_;
};

// Null until SetUpTestSuite runs, so the helpers above must not be used while tests are being
// registered.
ParameterInfoTable* DescriptionTree::table_ = nullptr;
std::map<int32_t, ParameterInfoNode*>* DescriptionTree::entered_ = nullptr;

TEST_F(DescriptionTree, TopLevelChainAndCounts)
{
    std::vector<std::string> chain;
    const ParameterInfoNode* previous = nullptr;
    // Walks forward and checks each back link against the node just visited, so the chain has to
    // be consistent in both directions, starting with a null previous.
    for (const ParameterInfoNode* n = first(); n; n = n->next) {
        EXPECT_EQ(n->previous, previous);
        EXPECT_EQ(n->depth, 0);
        EXPECT_EQ(n->parentName, nullptr);
        chain.push_back(n->displayName);
        previous = n;
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"CoaXPress", "ROI", "Trigger", "Overflow", "Output Format",
                                               "Camera Simulator", "Miscellaneous"}));
    // Seven of these are the top-level ones listed above, the other 17 are nested. The totals are
    // fixed numbers: adding a category or parameter means changing them here, and for parameters
    // also the map size in the next test.
    EXPECT_EQ(categories().size(), 24u);
    EXPECT_EQ(parameters().size(), 122u);
    // The table was made for one port, so 0 is the only valid index; one past the end and a
    // negative one both yield null.
    EXPECT_EQ(table_->getPortInfo(1), nullptr);
    EXPECT_EQ(table_->getPortInfo(-1), nullptr);
}

TEST_F(DescriptionTree, IdsAndNamesAreUniqueAndEveryParameterIsInTheMap)
{
    std::set<int32_t> ids;
    std::set<std::string> names;
    for (const auto* p : parameters()) {
        // insert() reports false in its second member when the value was already there, which is
        // how a duplicate id or name is detected.
        EXPECT_TRUE(ids.insert(p->id).second) << p->id;
        EXPECT_TRUE(names.insert(p->name).second) << p->name;
        // Compares node addresses, not contents: the search must return this very node, which
        // works only while no earlier node has the same id or name.
        EXPECT_EQ(findParameterById(first(), p->id), p);
        EXPECT_EQ(byName(p->name), p);
        auto it = entered_->find(p->id);
        ASSERT_NE(it, entered_->end()) << p->name;
        EXPECT_EQ(it->second, p);
        EXPECT_EQ(p->port, 0);
        EXPECT_EQ(p->attribute2, 1u);
        EXPECT_EQ(p->recordSize, sizeof(ParameterInfoNode));
    }
    // The loop showed that each parameter is in the map; the equal size shows that the map holds
    // nothing else, categories included.
    EXPECT_EQ(entered_->size(), 122u);
    for (const auto* c : categories()) {
        EXPECT_EQ(c->id, 0);
        EXPECT_EQ(c->access, 0u);
        EXPECT_EQ(c->attribute1, 0u);
        EXPECT_EQ(c->attribute2, 1u);
        // A category's name repeats its display name, with one exception: the category shown as
        // "Overflow" is named "Buffer Status". The std::string forces a comparison of the text
        // instead of the pointers.
        EXPECT_STREQ(c->name, c->displayName == std::string("Overflow") ? "Buffer Status" : c->displayName);
    }
    EXPECT_EQ(byName("ZU_NOT_A_PARAMETER"), nullptr);
    // Categories carry id 0, as checked above, so a null result means that the lookup by id passes
    // over them.
    EXPECT_EQ(findParameterById(first(), 0), nullptr);
}

// Expected values for one parameter. Kind, access and tier are written as plain numbers, so
// renumbering an enumerator fails here as well. A null featureName means the node must have none,
// which is not the same as an empty one.
struct NumericRow {
    const char* name;
    int32_t id;
    uint32_t kind;
    uint32_t access;
    uint32_t attribute1;
    uint32_t tier;
    double minimum, maximum, increment;  // exact for every row below
    const char* unit;
    const char* featureName;
    std::vector<std::string> chain;  // parent first, up to the top
};

// Brings the kinds used in the rows to one double. For an enumeration it is the value of the first
// entry, not the smallest: a list holding 1 and then 0 would give 1. Kinds not handled give -1.
double minimumOf(const ParameterInfoNode& n)
{
    switch (n.kind) {
    case ParameterInfoKind_UInt32: return n.value.u32.minimum;
    case ParameterInfoKind_UInt64: return static_cast<double>(n.value.u64.minimum);
    case ParameterInfoKind_Double: return n.value.dbl.minimum;
    case ParameterInfoKind_DoubleField: return n.value.dblField.minimum;
    case ParameterInfoKind_Enumeration: return n.value.enumeration.entryValues[0];
    }
    return -1;
}
double maximumOf(const ParameterInfoNode& n)
{
    switch (n.kind) {
    case ParameterInfoKind_UInt32: return n.value.u32.maximum;
    case ParameterInfoKind_UInt64: return static_cast<double>(n.value.u64.maximum);
    case ParameterInfoKind_Double: return n.value.dbl.maximum;
    case ParameterInfoKind_DoubleField: return n.value.dblField.maximum;
    case ParameterInfoKind_Enumeration:
        // The value of the last entry in list order, again not necessarily the largest. It needs
        // at least one entry, otherwise the index would be -1.
        return n.value.enumeration.entryValues[n.value.enumeration.entryCount - 1];
    }
    return -1;
}
double incrementOf(const ParameterInfoNode& n)
{
    switch (n.kind) {
    case ParameterInfoKind_UInt32: return n.value.u32.increment;
    case ParameterInfoKind_UInt64: return static_cast<double>(n.value.u64.increment);
    case ParameterInfoKind_Double: return n.value.dbl.increment;
    }
    // Enumerations and double fields have no increment to read here; their rows expect this 0.
    return 0;
}

TEST_F(DescriptionTree, LookupsByNameGiveKindsLimitsUnitsAndTheCategoryChain)
{
    // The two frequency rows expect exactly this value as increment, so it is taken from the
    // library instead of being written as a rounded decimal.
    const double eps = std::numeric_limits<double>::epsilon();
    // The limits of related parameters fit together: the largest offset, 49144, plus the smallest
    // width, 8, is the largest width, 49152. The unit "\xB5s" is one byte of the Windows code page
    // followed by an s; a hex escape takes in every hex digit after it, so a unit starting with a
    // to f would need a split literal.
    const std::vector<NumericRow> rows = {
        {"ZU_PIXELFORMAT", 200368, 3, 3, 1, 0, 785, 1569, 0, "", "PixelFormat", {"CoaXPress"}},
        {"ZU_WIDTH", 100, 1, 3, 2, 3, 8, 49152, 8, "pixel", nullptr, {"ROI"}},
        {"ZU_XOFFSET", 300, 1, 3, 2, 3, 0, 49144, 8, "pixel", "OffsetX", {"ROI"}},
        {"ZU_TRIGGER_FRAMESPERSECOND", 90, 6, 7, 2, 0, 0.07275957614183425, 31249999.999999996, eps, "Hz",
         "TriggerOutputFrequency", {"Trigger"}},
        {"ZU_TRIGGERIN_DEBOUNCE", 300204, 6, 7, 1, 0, 0.009600000000000001, 0.6048000000000001,
         0.009600000000000001, "\xB5s", "TriggerInDebounce", {"External", "Trigger Input", "Trigger"}},
        {"ZU_TRIGGERIN_DOWNSCALE_PHASE", 300206, 1, 7, 2, 0, 0, 4294967294.0, 1, "", "TriggerInDownscalePhase",
         {"External", "Trigger Input", "Trigger"}},
        {"ZU_TRIGGERIN_STATS_PULSECOUNT", 300207, 1, 1, 1, 3, 0, 65535, 1, "pulses",
         "TriggerInStatisticsPulseCount", {"Statistics", "Trigger Input", "Trigger"}},
        {"ZU_TRIGGEROUT_STATS_PULSECOUNT", 300237, 1, 1, 1, 3, 0, 65535, 1, "pulses",
         "TriggerOutStatisticsPulseCount", {"Statistics", "Digital Output", "Trigger"}},
        {"ZU_TRIGGER_PULSEFORMGEN2_WIDTH", 300227, 6, 7, 1, 0, 1, 68000000, 0.0032, "\xB5s",
         "TriggerPulseFormGenerator2Width", {"Pulse Form Generator 2", "Trigger"}},
        {"ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR", 300208, 3, 7, 1, 3, 1, 1, 0, "",
         "TriggerInStatisticsPulseCountClear", {"Statistics", "Trigger Input", "Trigger"}},
        {"ZU_FILLLEVEL", 110086, 1, 1, 1, 0, 0, 100, 1, "%", "FillLevel", {"Overflow"}},
        {"ZU_FORMAT", 700, 3, 3, 1, 0, 3, 16904, 0, "", nullptr, {"Output Format"}},
        {"ZU_CAMERASIMULATOR_LINERATE", 200329, 6, 7, 2, 3, 0.1, 10000000, eps, "Hz", nullptr, {"Camera Simulator"}},
        {"ZU_APPLET_VERSION", 24020, 1, 1, 1, 3, 0, 0, 0, "", nullptr, {"Miscellaneous"}},
        {"ZU_SYSTEMMONITOR_FPGA_DNA_HIGH", 200455, 1, 1, 1, 3, 0, 4294967295.0, 0, "", nullptr, {"Miscellaneous"}},
        {"ZU_SYSTEMMONITOR_PORT_BIT_RATE", 200463, 6, 1, 1, 4, 0, 12.5, 0.625, "Gb/s", nullptr, {"Miscellaneous"}},
        {"ZU_SYSTEMMONITOR_CHANNEL_CURRENT", 200350, 8, 1, 1, 4, -100000, 100000, 0, "A", nullptr, {"Miscellaneous"}},
        {"ZU_DEBUGSOURCE", 900001, 1, 7, 2, 4, 0, 10, 1, "", nullptr, {"Debug", "Miscellaneous"}},
        {"ZU_DEBUGOUTPIXEL", 900009, 1, 1, 2, 4, 0, 4294967295.0, 1, "pixel", nullptr,
         {"Output", "Debug", "Miscellaneous"}},
    };
    for (const NumericRow& r : rows) {
        SCOPED_TRACE(r.name);
        const ParameterInfoNode* n = byName(r.name);
        // An assertion, because the checks below dereference the node; a missing name ends the
        // test at this row, and the trace tells which one.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->id, r.id);
        EXPECT_EQ(n->kind, r.kind);
        EXPECT_EQ(n->access, r.access);
        EXPECT_EQ(n->attribute1, r.attribute1);
        EXPECT_EQ(n->tier, r.tier);
        // These are exact comparisons without tolerance, so a limit computed with a different
        // rounding fails even if it prints the same.
        EXPECT_EQ(minimumOf(*n), r.minimum);
        EXPECT_EQ(maximumOf(*n), r.maximum);
        EXPECT_EQ(incrementOf(*n), r.increment);
        EXPECT_EQ(str(n->unit), str(r.unit));
        EXPECT_EQ(str(n->featureName), str(r.featureName));
        EXPECT_EQ(chainOf(n), r.chain);
        // Depth counts the categories above a node: a parameter directly in "ROI" has 1, one in
        // Trigger, Trigger Input, External has 3.
        EXPECT_EQ(n->depth, static_cast<int32_t>(r.chain.size()));
        EXPECT_EQ(str(n->parentName), r.chain.front());
    }
}

TEST_F(DescriptionTree, SixtyFourBitFieldAndTextParameters)
{
    const ParameterInfoNode* dna = byName("ZU_SYSTEMMONITOR_FPGA_DNA_LOW");
    ASSERT_NE(dna, nullptr);
    EXPECT_EQ(dna->kind, static_cast<uint32_t>(ParameterInfoKind_UInt64));
    // The maximum is 2^57 - 1. A double holds whole numbers exactly only up to 2^53, so the rows
    // of doubles above could not tell this limit from its neighbours; it is compared as an integer
    // here.
    EXPECT_EQ(dna->value.u64.maximum, (uint64_t{1} << 57) - 1);
    const ParameterInfoNode* pixel = byName("ZU_DEBUGWRITEPIXEL");
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->value.u64.maximum, (uint64_t{1} << 57) - 1);
    EXPECT_EQ(pixel->value.u64.increment, 1u);

    const ParameterInfoNode* voltage = byName("ZU_SYSTEMMONITOR_CHANNEL_VOLTAGE");
    ASSERT_NE(voltage, nullptr);
    EXPECT_EQ(voltage->value.dblField.elementCount, 1u);
    // The initial value equals the lower limit that the rows above expect for the channel current,
    // -100000, and not zero.
    EXPECT_EQ(voltage->value.dblField.initialValue, -100000.0);

    // The defaults of the text parameters. An empty default must be present as an empty text: a
    // null one would come out of str() as the marker and fail.
    const std::map<std::string, std::string> defaults = {
        {"ZU_HAP_FILE", "*.hap"}, {"ZU_DEBUGSAVECONFIG", "*.mcf"}, {"ZU_APPLET_ID", ""},
        {"ZU_APPLET_BUILD_TIME", ""}, {"ZU_DEBUGSOURCENAME", ""}, {"ZU_DEBUGFILE", ""},
        {"ZU_GENTL_INFO_VERSION", ""}, {"ZU_GENTL_INFO_IGNOREZUFORMAT", ""}};
    size_t strings = 0;
    for (const auto* p : parameters()) {
        if (p->kind != ParameterInfoKind_String)
            continue;
        ++strings;
        ASSERT_TRUE(defaults.count(p->name)) << p->name;
        EXPECT_EQ(str(p->value.string.defaultValue), defaults.at(p->name)) << p->name;
        EXPECT_EQ(p->value.string.maxLength, 0);
    }
    // Every text parameter found was looked up in the map, so equal counts mean that no listed
    // name is missing from the tree, given that names are unique.
    EXPECT_EQ(strings, defaults.size());
}

TEST_F(DescriptionTree, TriggerHoldsItsSubcategoriesBeforeItsParameters)
{
    const ParameterInfoNode* fps = byName("ZU_TRIGGER_FRAMESPERSECOND");
    ASSERT_NE(fps, nullptr);
    EXPECT_EQ(fps->depth, 1);
    // Positions count from zero among all children of the parent, so 11 is the last of the twelve
    // listed below, behind the eleven subcategories.
    EXPECT_EQ(fps->position, 11);
    // The third node of the top-level chain, after "CoaXPress" and "ROI". The assertion on its
    // name guards the access to the category fields that follows.
    const ParameterInfoNode* trigger = first()->next->next;
    ASSERT_STREQ(trigger->displayName, "Trigger");
    std::vector<std::string> children;
    for (int32_t i = 0; i < trigger->value.category.childCount; ++i)
        children.push_back(trigger->value.category.children[i]->displayName);
    EXPECT_EQ(children, (std::vector<std::string>{"Trigger Input", "Sequencer", "Queue", "Pulse Form Generator 0",
                                                  "Pulse Form Generator 1", "Pulse Form Generator 2",
                                                  "Pulse Form Generator 3", "Camera Out Signal Mapping",
                                                  "Digital Output", "Area Trigger Mode", "Trigger State",
                                                  "Trigger Output Frequency"}));
    // The position the next child would get: twelve children occupy 0 to 11.
    EXPECT_EQ(trigger->value.category.nextChildPosition, 12);
}

TEST_F(DescriptionTree, FlagsMarkTheStoredActionAndBusyParameters)
{
    size_t stored = 0;
    std::set<std::string> actions, busy;
    for (const auto* p : parameters()) {
        // Adds the flag itself, so the sum is the number of stored parameters as long as the flag
        // is 0 or 1.
        stored += p->storedInConfig;
        // Role 2 marks parameters that trigger an action, role 1 those that report whether one is
        // still running; the sets below list the members of each by name.
        if (p->commandRole == 2)
            actions.insert(p->name);
        if (p->commandRole == 1)
            busy.insert(p->name);
    }
    EXPECT_EQ(stored, 65u);
    EXPECT_EQ(actions, (std::set<std::string>{"ZU_SENDSOFTWARETRIGGER", "ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR",
                                              "ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR",
                                              "ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS_CLEAR",
                                              "ZU_TRIGGEROUT_STATS_PULSECOUNT_CLEAR",
                                              "ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR"}));
    EXPECT_EQ(busy, (std::set<std::string>{"ZU_SOFTWARETRIGGER_IS_BUSY"}));
    EXPECT_FALSE(byName("ZU_FRONT_GPI")->storedInConfig);
    EXPECT_TRUE(byName("ZU_CXP_STATUS")->storedInConfig);
}

TEST_F(DescriptionTree, CategoryTextsTiersAndFeatureNames)
{
    struct Row {
        const char* displayName;
        uint32_t tier;
        const char* featureName;
        const char* shortDescription;
        bool hasDescription;
    };
    // Texts are compared in full, so the trailing blank in the "ROI" row is part of the expected
    // value. For descriptions only their presence is checked.
    const std::vector<Row> rows = {
        {"CoaXPress", 0, "CoaXPress", "CoaXPress interface related parameters", true},
        {"ROI", 3, "ROI", "Set the grabber ROI ", true},
        {"Statistics", 3, "InStatistics", "Trigger system input statistics", true},
        {"Overflow", 0, "BufferStatus", "Get information about the buffer status and overflows.", true},
        {"Debug", 4, nullptr, nullptr, false},
        {"Input", 0, nullptr, nullptr, false},
        {"Output", 0, nullptr, nullptr, false},
        {"GenTL", 4, nullptr, nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.displayName);
        const ParameterInfoNode* c = nullptr;
        // Takes the first category with this display name in search order. For "Statistics" that
        // is the one below "Trigger Input", because it is visited before the one below "Digital
        // Output"; the latter is checked separately after the loop.
        for (const auto* n : categories())
            if (std::strcmp(n->displayName, r.displayName) == 0) {
                c = n;
                break;
            }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->tier, r.tier);
        EXPECT_EQ(str(c->featureName), str(r.featureName));
        EXPECT_EQ(str(c->shortDescription), str(r.shortDescription));
        EXPECT_EQ(c->description != nullptr, r.hasDescription);
    }
    EXPECT_STREQ(first()->description, "CoaXPress interface related parameters like the camera pixel format.");
    // The second "Statistics" is the output one below "Digital Output".
    const ParameterInfoNode* out = byName("ZU_TRIGGEROUT_STATS_SOURCE");
    EXPECT_STREQ(out->parentName, "Statistics");
    // Entry 0 of the chain is the parent, so entry 1 is the category above it, which tells the two
    // "Statistics" apart.
    EXPECT_EQ(chainOf(out).at(1), "Digital Output");
}

TEST_F(DescriptionTree, ParameterDescriptionsAreWhereTheyBelong)
{
    // Parameters directly in one of these categories have no short description.
    const std::set<std::string> withoutShort = {"Camera Simulator", "Debug", "Input", "Output", "GenTL"};
    // Depends on the search order: it turns true at ZU_CAMSTATUS and stays so for the rest of the
    // walk. Moving a parameter across that point changes what is expected of it.
    bool fromCamStatusOn = false;
    for (const auto* p : parameters()) {
        SCOPED_TRACE(p->name);
        // Every parameter must have a description, though it may be an empty text.
        EXPECT_NE(p->description, nullptr);
        const std::string name = p->name;
        if (name == "ZU_CAMSTATUS")
            fromCamStatusOn = true;
        const bool misc = std::strcmp(p->parentName, "Miscellaneous") == 0;
        // The flag counts only for direct children of "Miscellaneous"; nodes in its subcategories
        // are judged by their own parent's name. ZU_CAMSTATUS itself is included, since the flag
        // is set just before this line.
        const bool noShort = withoutShort.count(p->parentName) || name == "ZU_TIMEOUT" || name == "ZU_HAP_FILE" ||
                             (misc && fromCamStatusOn);
        EXPECT_EQ(p->shortDescription == nullptr, noShort);
    }
    // The texts are pinned character by character, spelling included, so any edit to a description
    // has to be repeated here.
    EXPECT_STREQ(byName("ZU_CXP_DEBUG_PORT")->description, "IInternal Use Only");
    EXPECT_STREQ(byName("ZU_DEBUGFILE")->description, "Debug-Interface, Internal Use ONLY.");
    EXPECT_STREQ(byName("ZU_TIMEOUT")->description,
                 "Internal framegrabber image timeout. This is independend of the runtime acquisition timeout value.");
}

TEST_F(DescriptionTree, EnumerationsCarryTheirRunOfTheEntryTable)
{
    // Starts from the descriptions and not from the tree, so an enumeration that never reached the
    // tree fails the lookup instead of going unnoticed.
    for (const ParameterDescription& d : parameterDescriptions()) {
        if (d.kind != ParameterInfoKind_Enumeration)
            continue;
        SCOPED_TRACE(d.name);
        const ParameterInfoNode* n = byName(d.name);
        ASSERT_NE(n, nullptr);
        // The expected rows come from the same table the tree is filled from. This shows that the
        // right run was copied in the right order, not that the table itself is right; the next
        // test covers that for a few lists.
        auto rows = enumEntryRows(d.limits.entries);
        ASSERT_EQ(n->value.enumeration.entryCount, static_cast<int32_t>(rows.size()));
        // Keeps the loop below from passing without comparing anything.
        ASSERT_GT(rows.size(), 0u);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_STREQ(n->value.enumeration.entryDisplayNames[i], rows[i].displayName);
            EXPECT_EQ(n->value.enumeration.entryValues[i], rows[i].value);
            EXPECT_STREQ(n->value.enumeration.entrySymbols[i], rows[i].symbol);
            EXPECT_EQ(str(n->entryDescriptions[i]), str(rows[i].description));
            EXPECT_EQ(str(n->entryFeatureNames[i]), str(rows[i].featureName));
            EXPECT_EQ(n->entryToolTips[i], nullptr) << "empty tooltips are stored as none";
        }
    }
    const ParameterInfoNode* flag = byName("ZU_DEBUGWRITEFLAG");
    EXPECT_STREQ(flag->value.enumeration.entrySymbols[1], "ZU_ENDOFFRAME");
    // A missing entry text must stay null in the node and not turn into an empty one.
    EXPECT_EQ(flag->entryDescriptions[0], nullptr);
    EXPECT_EQ(flag->entryFeatureNames[1], nullptr);
    const ParameterInfoNode* pixelFormat = byName("ZU_PIXELFORMAT");
    EXPECT_EQ(pixelFormat->value.enumeration.entryCount, 19);
    EXPECT_STREQ(pixelFormat->entryFeatureNames[1], "BayerGR10p");
    const ParameterInfoNode* statsSource = byName("ZU_TRIGGEROUT_STATS_SOURCE");
    EXPECT_STREQ(statsSource->value.enumeration.entrySymbols[3], "PULSEGEN3");
    EXPECT_EQ(statsSource->value.enumeration.entryValues[3], 3);
}

// A few enumerations entry by entry, written out from their lists rather
// than taken from the table the builder copies.
TEST_F(DescriptionTree, EnumerationsHoldTheEntriesOfTheirLists)
{
    // Expected entry, with the fields in the order in which the lists below are written. The texts
    // compared with it must not be null, as each list gives all four.
    struct Entry {
        const char* symbol;
        int64_t value;
        const char* displayName;
        const char* description;
        const char* featureName;
    };
    // The order inside a list is that of the entries, not of the values: ZU_BITALIGNMENT runs 1,
    // 0, 2. Sorting a list by value would break the comparison by index.
    const std::map<std::string, std::vector<Entry>> lists = {
        {"ZU_BITALIGNMENT",
         {{"ZU_LEFT_ALIGNED", 1, "Left Aligned", "Output pixel are left aligned", "LeftAligned"},
          {"ZU_RIGHT_ALIGNED", 0, "Right Aligned", "Output pixel are right aligned", "RightAligned"},
          {"ZU_CUSTOM_BIT_SHIFT_MODE", 2, "Custom Bit Shift", "Output pixel are shifted in a way defined by the user",
           "CustomBitShift"}}},
        {"ZU_CAMERASIMULATOR_ENABLE",
         {{"ZU_CAMPORT", 0, "Camera", "Image Source is the camera", "SourceCamera"},
          {"ZU_CAMERASIMULATOR", 1, "Simulator", "image source is the simulator build in into the applet",
           "SourceSimulator"}}},
        {"ZU_TRIGGERIN_STATS_POLARITY",
         {{"LOW_ACTIVE", 1, "Low Active", "low active", "LowActive"},
          {"HIGH_ACTIVE", 0, "High Active", "high active", "HighActive"}}},
        {"ZU_TRIGGEROUT_STATS_SOURCE",
         {{"PULSEGEN0", 0, "Pulse Generator 0", "Pulse generator 0", "PulseGenerator0"},
          {"PULSEGEN1", 1, "Pulse Generator 1", "Pulse generator 1", "PulseGenerator1"},
          {"PULSEGEN2", 2, "Pulse Generator 2", "Pulse generator 2", "PulseGenerator2"},
          {"PULSEGEN3", 3, "Pulse Generator 3", "Pulse generator 3", "PulseGenerator3"}}},
    };
    for (const auto& [name, entries] : lists) {
        SCOPED_TRACE(name);
        const ParameterInfoNode* n = byName(name.c_str());
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->kind, ParameterInfoKind_Enumeration);
        // Asserted first, because the loop uses the expected list's size to index the node's
        // arrays.
        ASSERT_EQ(n->value.enumeration.entryCount, static_cast<int32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_STREQ(n->value.enumeration.entrySymbols[i], entries[i].symbol) << i;
            EXPECT_EQ(n->value.enumeration.entryValues[i], entries[i].value) << i;
            EXPECT_STREQ(n->value.enumeration.entryDisplayNames[i], entries[i].displayName) << i;
            EXPECT_STREQ(n->entryDescriptions[i], entries[i].description) << i;
            EXPECT_STREQ(n->entryFeatureNames[i], entries[i].featureName) << i;
        }
    }
}

TEST(EnumEntryTable, RowsRunsAndAllowedValues)
{
    // Without an argument the whole table is returned. Its 122 rows merely happen to equal the
    // number of parameters; the two counts change independently.
    auto rows = enumEntryRows();
    ASSERT_EQ(rows.size(), 122u);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(rows[i].displayName, nullptr);
        EXPECT_NE(rows[i].symbol, nullptr);
        // Only these two rows lack a description, a feature name and a tooltip. All others have an
        // empty tooltip, which the tree then stores as null.
        const bool debugFlag = i == 37 || i == 38;
        EXPECT_EQ(rows[i].description == nullptr, debugFlag);
        EXPECT_EQ(rows[i].featureName == nullptr, debugFlag);
        EXPECT_EQ(str(rows[i].toolTip), debugFlag ? "<null>" : "");
    }
    EXPECT_STREQ(rows[63].symbol, "ZU_YUV422_8");
    // 0x4208 is 16904, the value that the rows above expect as the last entry of ZU_FORMAT.
    EXPECT_EQ(rows[63].value, 0x4208);
    EXPECT_STREQ(rows[121].symbol, "PULSEGEN3");

    // A run is a start index and a number of rows: this one covers rows 88 and 89, whose values
    // include 0 and 1 but not 3.
    const EnumEntryRun polarity{88, 2};
    EXPECT_TRUE(enumRunHolds(polarity, 0));
    EXPECT_TRUE(enumRunHolds(polarity, 1));
    EXPECT_FALSE(enumRunHolds(polarity, 3));
    // Allowed values are decided by membership, not by a range: 0x101 is 257 and belongs to the
    // list, although its first and last entries are 785 and 1569. The nearby 0x104 is not an entry
    // and is refused.
    EXPECT_TRUE(enumRunHolds(findParameterDescription(ZU_PIXELFORMAT)->limits.entries, 0x101));
    EXPECT_FALSE(enumRunHolds(findParameterDescription(ZU_PIXELFORMAT)->limits.entries, 0x104));
    EXPECT_TRUE(enumRunHolds(findParameterDescription(ZU_TRIGGERCAMERA_OUT_SELECT)->limits.entries, 43));
    // A run of one row allows a single value, so even 0 is refused here.
    EXPECT_TRUE(enumRunHolds({36, 1}, 1));
    EXPECT_FALSE(enumRunHolds({36, 1}, 0));
    // Row 121 is the last of 122, so only one of the five requested rows remains. A run starting
    // beyond the end, as in the next check, gives no rows instead of failing.
    EXPECT_TRUE(enumEntryRows({121, 5}).size() == 1u) << "a run is cut at the end of the table";
    EXPECT_TRUE(enumEntryRows({200, 1}).empty());
    // An unknown id yields null, so code that takes an id from outside must test the result before
    // using its limits.
    EXPECT_EQ(findParameterDescription(12345), nullptr);
}

TEST(DescriptionTreeBuild, DirectAccessComesAfterMiscellaneous)
{
    ParameterInfoTable table(1);
    // The second argument is left empty, so the build must also work without anyone recording the
    // nodes. The third adds a category of its own, and its place in the chain shows when the
    // builder calls it.
    buildParameterInfo(table, {}, [&] { table.addCategory(0, nullptr, "Direct Register Access"); });
    const ParameterInfoNode* last = table.getPortInfo(0);
    while (last->next)
        last = last->next;
    EXPECT_STREQ(last->displayName, "Direct Register Access");
    EXPECT_STREQ(last->previous->displayName, "Miscellaneous");
}

TEST(DescriptionTreeBuild, RefusedNodesAreSkippedWithTheirSettersAndMapEntry)
{
    ParameterInfoTable table(1);
    // Locked before the build, so the table refuses every node.
    table.lockPort(0);
    int entered = 0;
    buildParameterInfo(table, [&](int32_t, int32_t, ParameterInfoNode*) { ++entered; });
    EXPECT_EQ(table.getPortInfo(0), nullptr);
    // The callback must not run for a refused node, otherwise the caller's map would receive null
    // nodes. Getting here at all also shows that the builder did not apply settings to a node it
    // never got.
    EXPECT_EQ(entered, 0);
}

}  // namespace
}  // namespace quon::applet::zarnex
