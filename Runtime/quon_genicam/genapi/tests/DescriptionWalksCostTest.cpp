// The loader's own walks over a description (the document check, the
// checks of links, lengths and costs, the register cache's plan) and the
// whole load grow linearly with the description, and so does a walk of an
// enumeration's entries as a GUI makes it: for each row of the table, eight
// times the shape takes at most 32 times the CPU time (linear work takes 8, a
// walk in the square of the shape 64). The two shapes take turns, each time
// the best of five, so that both see the same load and other programs on the
// machine do not make one of them look slow; the room above 8 is for the
// caches, which a busy machine shares: the larger shape's work fits them less
// well, and beside other test suites eight times the shape took up to 25
// times the CPU time of linear work.
#include "DescriptionText.h"
#include "GenApi.h"
#include "RegisterCache.h"
#include "RegisterDescriptionCheck.h"
#include "RegisterLengthGuard.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

using namespace GenApi;
using quon::genicam::testing::DescriptionDocument;
using quon::genicam::testing::RegisterText;

namespace {

double threadSeconds()
{
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

// The least CPU time of a few runs of work on each of two descriptions, the
// runs taking turns, as it measures the part of each that is walked.
std::pair<double, double> bestOf(const std::string& first, const std::string& second,
                                 double (*work)(const std::string&))
{
    std::pair<double, double> best{1e9, 1e9};
    for (int run = 0; run < 5; ++run) {
        best.first = std::min(best.first, work(first));
        best.second = std::min(best.second, work(second));
    }
    return best;
}

std::string registerAt(size_t i, const std::string& more = "")
{
    return RegisterText("IntReg", ("R" + std::to_string(i)).c_str(), std::to_string(4 * i + 4).c_str(),
                        more.c_str());
}

std::string featuresOverRegisters(size_t n)
{
    std::string body;
    for (size_t i = 0; i < n; ++i)
        body += "<Integer Name=\"F" + std::to_string(i) + "\"><pValue>R" + std::to_string(i) +
                "</pValue><Min>0</Min><Max>9</Max></Integer>\n" + registerAt(i);
    return body;
}

std::string registersInvalidatedByOneFeature(size_t n)
{
    std::string body = RegisterText("IntReg", "W", "0") +
                       "<Integer Name=\"F\"><pValue>W</pValue><Min>0</Min><Max>9</Max></Integer>\n";
    for (size_t i = 0; i < n; ++i)
        body += registerAt(i, "<pInvalidator>F</pInvalidator>");
    return body;
}

std::string commandsOnOneRegister(size_t n)
{
    std::string body = RegisterText("IntReg", "W", "0");
    for (size_t i = 0; i < n; ++i)
        body += "<Command Name=\"C" + std::to_string(i) + "\"><pValue>W</pValue><CommandValue>" +
                std::to_string(i + 1) + "</CommandValue></Command>\n" +
                registerAt(i, "<pInvalidator>C" + std::to_string(i) + "</pInvalidator>");
    return body;
}

std::string enumerationOfManyEntries(size_t n)
{
    std::string body = "<Enumeration Name=\"E\">";
    for (size_t i = 0; i < n; ++i)
        body += "<EnumEntry Name=\"E" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
    return body + "<pValue>R0</pValue></Enumeration>\n" + registerAt(0);
}
// The loader's checks and the cache's plan, without the engine's own parse.
double checks(const std::string& xml)
{
    std::unique_ptr<ArvGc, decltype(&g_object_unref)> gc(arv_gc_new(nullptr, xml.data(), xml.size()),
                                                          g_object_unref);
    const double start = threadSeconds();
    const engine::UnseenInDocument unseen = engine::RequireRegisterDescription(xml.data(), xml.size());
    const engine::RegisterLengthGuard guard(gc.get(), unseen);
    const engine::RegisterCache cache(gc.get());
    return threadSeconds() - start;
}

double load(const std::string& xml)
{
    const double start = threadSeconds();
    CNodeMapRef map{"Device"};
    map._LoadXMLFromString(xml.c_str());
    return threadSeconds() - start;
}

// Every node as a GUI lists it, and every enumeration's entries.
double walk(const std::string& xml)
{
    CNodeMapRef map{"Device"};
    map._LoadXMLFromString(xml.c_str());
    const double start = threadSeconds();
    NodeList_t nodes;
    map._Ptr()->GetNodes(nodes);
    NodeList_t entries;
    for (size_t i = 0; i < 20; ++i)
        if (CEnumerationPtr enumeration{map._GetNode("E")})
            enumeration->GetEntries(entries);
    return threadSeconds() - start;
}

}  // namespace

TEST(DescriptionWalksCost, EightTimesTheShapeTakesAtMost32TimesTheTime)
{
    constexpr size_t growth = 8;
    constexpr double bound = 4.0 * growth;  // a walk in the square takes growth * growth
    const struct {
        const char* walk;
        double (*work)(const std::string&);
        const char* shape;
        std::string (*body)(size_t);
        size_t small;  // the size of the smaller shape
    } rows[] = {
        {"the checks", checks, "features over registers", featuresOverRegisters, 500},
        {"the checks", checks, "registers invalidated by one feature", registersInvalidatedByOneFeature, 500},
        {"the checks", checks, "commands on one register", commandsOnOneRegister, 500},
        {"the checks", checks, "an enumeration of many entries", enumerationOfManyEntries, 500},
        {"the load", load, "features over registers", featuresOverRegisters, 500},
        // Where a walk in the square of the entries shows beside the rest.
        {"a walk", walk, "an enumeration of many entries", enumerationOfManyEntries, 2000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.walk) + " of " + row.shape);
        const auto [small, large] =
            bestOf(DescriptionDocument(row.body(row.small)), DescriptionDocument(row.body(growth * row.small)), row.work);
        EXPECT_LE(large, bound * small) << small << " s then " << large << " s";
    }
}
