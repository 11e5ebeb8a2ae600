// The engine parses a formula on the first read of its node, in one call no
// bound can interrupt, at about 150 ns a character whatever the nesting of
// its parentheses. The loader weighs that parse on every read of the node,
// so a value summing many long formulas is refused at loading, and a call
// reading many of them one by one stops at its budget.
#include "CallBudget.h"
#include "CameraMemory.h"
#include "DescriptionText.h"
#include "FormulaWeight.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "NodeOperations.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;
using GenApi::engine::CallBudget;

namespace {

// The sanitizers take a few times longer.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMostSeconds = 4.0;  // NOLINT
#else
constexpr double kMostSeconds = 1.0;  // NOLINT
#endif

std::string nested(size_t pairs)
{
    return std::string(pairs, '(') + "1" + std::string(pairs, ')');
}

// knives knives of a formula of pairs nested parentheses; with summed, K0
// is their sum, else the root lists each of them.
std::string knives(size_t count, size_t pairs, bool summed)
{
    std::string nodes;
    nodes.reserve(count * (2 * pairs + 100));
    std::string sum, variables;
    for (size_t k = 1; k <= count; ++k) {
        nodes += "<IntSwissKnife Name=\"K" + std::to_string(k) + "\"><Formula>" + nested(pairs) + "</Formula></IntSwissKnife>\n";
        variables += "<pVariable Name=\"V" + std::to_string(k) + "\">K" + std::to_string(k) + "</pVariable>";
        sum += (k > 1 ? "+V" : "V") + std::to_string(k);
    }
    if (summed)
        nodes += "<IntSwissKnife Name=\"K0\">" + variables + "<Formula>" + sum + "</Formula></IntSwissKnife>\n";
    std::string features = summed ? "<pFeature>K0</pFeature>" : std::string();
    for (size_t k = 1; k <= count && !summed; ++k)
        features += "<pFeature>K" + std::to_string(k) + "</pFeature>";
    return "<?xml version=\"1.0\"?>\n<RegisterDescription><Category Name=\"Root\">" + features + "</Category>" + nodes +
           "<Port Name=\"Device\"/></RegisterDescription>\n";
}

}  // namespace

// Sums of knives of 32,700 nested pairs (a 64 KiB formula each): a read of
// the sum stops at its budget before the engine parses any of them; twice
// the largest is past the longest description.
TEST(FormulaParseCostTest, ASumOfLongFormulasStopsAtItsBudget)
{
    for (size_t count : {250, 1000, 2000}) {
        SCOPED_TRACE(count);
        const std::string xml = knives(count, 32700, true);
        double start = ThreadCpuSeconds();
        CNodeMapRef map;
        try {
            map._LoadXMLFromString(gcstring(xml));
        } catch (const GenICam::GenericException& e) {
            std::printf("%zu knives of 32,700 nested pairs summed (%zu bytes): refused in %.2f s of CPU: %s\n", count,
                        xml.size(), ThreadCpuSeconds() - start, e.GetDescription());
            EXPECT_GT(count, 1000u);
            continue;
        }
        CameraMemory memory(0x100);
        MemoryPort camera(memory);
        ASSERT_TRUE(map._Connect(&camera, "Device"));
        const double connected = ThreadCpuSeconds() - start;
        start = ThreadCpuSeconds();
        const CallBudget::Scope budget;
        ReadNode(map._GetNode("K0"));
        const std::string record = budget.Record();
        const double read = ThreadCpuSeconds() - start;
        std::printf("%zu knives of 32,700 nested pairs summed (%zu bytes): connected in %.2f s of CPU, the read %s "
                    "after %.3f s\n", count, xml.size(), connected, budget.Spent() ? "stopped" : "answered", read);
        EXPECT_TRUE(budget.Spent());
        EXPECT_NE(record.find("feature 'K0'"), std::string::npos) << record;
        EXPECT_LT(read, kMostSeconds);
    }
}

// Each read of a long formula is charged its parse: a walk over many of
// them stops at the call's budget; a read of one is well within it.
TEST(FormulaParseCostTest, ACallReadingLongFormulasIsChargedTheirParses)
{
    CNodeMapRef map;
    map._LoadXMLFromString(gcstring(knives(300, 32700, false)));
    CameraMemory memory(0x100);
    MemoryPort camera(memory);
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    NodeList_t nodes;
    map._Ptr()->GetNodes(nodes);
    {
        const CallBudget::Scope budget;
        const double start = ThreadCpuSeconds();
        for (INode* node : nodes) {
            try {
                ReadNode(node);
            } catch (const GenICam::GenericException&) {
                break;
            }
        }
        const double seconds = ThreadCpuSeconds() - start;
        std::printf("a walk reading 300 knives of 32,700 nested pairs: %s after %.2f s of CPU, %llu units\n",
                    budget.Spent() ? "stopped" : "done", seconds, static_cast<unsigned long long>(budget.Work()));
        EXPECT_TRUE(budget.Spent());
        EXPECT_LT(seconds, kMostSeconds);
    }
    const CallBudget::Scope budget;
    INode* one = map._GetNode("K7");
    ASSERT_NE(one, nullptr);
    ReadNode(one);
    EXPECT_FALSE(budget.Spent());
    EXPECT_GE(budget.Work(), 32700u);
    // Parsed once: the next read of it is not charged the parse again.
    const uint64_t first = budget.Work();
    ReadNode(one);
    EXPECT_LT(budget.Work() - first, 100u);
}

// The engine's parse costs what the weight says, parentheses as much as
// the rest: its CPU time per weighed character stays within a node read's.
TEST(FormulaParseCostTest, TheParseTakesWhatItsCharactersWeigh)
{
    const struct {
        const char* what;
        std::string formula;
    } rows[] = {
        {"nested pairs", nested(32700)},
        {"a flat sum", [] { std::string f = "1"; for (int i = 0; i < 32700; ++i) f += "+1"; return f; }()},
        {"pairs in a sum", [] { std::string f = "1"; for (int i = 0; i < 16000; ++i) f += "+(1)"; return f; }()},
    };
    for (const auto& row : rows) {
        const std::string xml = "<RegisterDescription><IntSwissKnife Name=\"K\"><Formula>" + row.formula +
                                "</Formula></IntSwissKnife></RegisterDescription>";
        ArvGc* gc = arv_gc_new(nullptr, xml.data(), xml.size());
        ArvGcNode* knife = arv_gc_get_node(gc, "K");
        ASSERT_NE(knife, nullptr);
        const uint64_t weighed = GenApi::engine::WeighFormulas(knife).parsed;
        const double start = ThreadCpuSeconds();
        GError* error = nullptr;
        arv_gc_integer_get_value(ARV_GC_INTEGER(knife), &error);
        const double seconds = ThreadCpuSeconds() - start;
        if (error)
            g_error_free(error);
        g_object_unref(gc);
        std::printf("%s: %llu characters weighed, first read %.1f ms (%.0f ns a character)\n", row.what,
                    static_cast<unsigned long long>(weighed), seconds * 1e3, seconds * 1e9 / double(weighed));
        EXPECT_GE(weighed, row.formula.size());
        // A node read takes 0.4 to 1.3 us; two characters are weighed as one.
        EXPECT_LT(seconds / double(weighed), 2e-6) << row.what;
    }
}

// A call charged the parses of formulas the engine did not evaluate (the
// indexed values its index did not pick) has them taken as paid; many such
// calls must not leave one later call to parse them all unweighed.
TEST(FormulaParseCostTest, ParsesChargedButNotMadeAreNotHeldAsPaid)
{
    constexpr size_t kKnives = 240, kGroup = 12;
    std::string nodes = "<Integer Name=\"Sel\"><Value>0</Value></Integer>\n";
    std::string sum, variables, features = "<pFeature>K0</pFeature>";
    for (size_t k = 1; k <= kKnives; ++k) {
        nodes += "<IntSwissKnife Name=\"K" + std::to_string(k) + "\"><Formula>" + nested(32700) + "</Formula></IntSwissKnife>\n";
        variables += "<pVariable Name=\"V" + std::to_string(k) + "\">K" + std::to_string(k) + "</pVariable>";
        sum += (k > 1 ? "+V" : "V") + std::to_string(k);
    }
    for (size_t g = 0; g < kKnives / kGroup; ++g) {
        nodes += "<Integer Name=\"I" + std::to_string(g) + "\"><pIndex>Sel</pIndex>";
        for (size_t k = 1; k <= kGroup; ++k)
            nodes += "<pValueIndexed Index=\"" + std::to_string(k) + "\">K" + std::to_string(g * kGroup + k) + "</pValueIndexed>";
        nodes += "<ValueDefault>0</ValueDefault></Integer>\n";
        features += "<pFeature>I" + std::to_string(g) + "</pFeature>";
    }
    nodes += "<IntSwissKnife Name=\"K0\">" + variables + "<Formula>" + sum + "</Formula></IntSwissKnife>\n";
    const std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription><Category Name=\"Root\">" + features +
                            "</Category>" + nodes + "<Port Name=\"Device\"/></RegisterDescription>\n";
    CNodeMapRef map;
    map._LoadXMLFromString(gcstring(xml));
    CameraMemory memory(0x100);
    MemoryPort camera(memory);
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    // Each charged the parses of its twelve knives, and parsed none.
    for (size_t g = 0; g < kKnives / kGroup; ++g) {
        const CallBudget::Scope budget;
        ReadNode(map._GetNode(gcstring(("I" + std::to_string(g)).c_str())));
        EXPECT_FALSE(budget.Spent()) << budget.Work() << " " << budget.Record();
        EXPECT_GT(budget.Work(), kGroup * 32700);
    }
    const CallBudget::Scope budget;
    const double start = ThreadCpuSeconds();
    try {
        ReadNode(map._GetNode("K0"));
    } catch (const GenICam::GenericException&) {
    }
    const double read = ThreadCpuSeconds() - start;
    std::printf("the sum of %zu knives after them: %s after %.3f s of CPU, %llu units\n", kKnives,
                budget.Spent() ? "stopped" : "answered", read, static_cast<unsigned long long>(budget.Work()));
    EXPECT_TRUE(budget.Spent());
    EXPECT_LT(read, kMostSeconds);
}
