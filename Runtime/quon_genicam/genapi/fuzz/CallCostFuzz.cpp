// The call budget follows the time a call takes: a description built from
// the input's program (DescriptionProgram.h) is loaded and connected to an
// in-memory camera, and each call a caller makes (a read, a write, an
// execution, a walk reading every node, a save of every parameter) runs
// under a budget of its own. Each must end within a fixed multiple of the
// units it was charged plus a constant of CPU time, stopped at the budget
// or not: work the units do not count shows as a call slower than its units.
#include "CallBudget.h"
#include "CameraMemory.h"
#include "DescriptionProgram.h"
#include "FuzzSupport.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "NodeOperations.h"
#include "ParameterDump.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam;
using namespace quon::genicam::testing;
using GenApi::engine::CallBudget;

namespace {

// CPU time a unit may take, and a call besides its units, in the slowest
// build (sanitizers and coverage): a unit of a description built like a
// real camera's is under half a microsecond of plain work, a few under the
// sanitizers. The constant is below the call's CPU bound, so a shape whose
// work the units miss shows here before the bound stops it.
constexpr double kSecondsPerUnit = 5e-6;
constexpr double kSecondsBeside = 0.25;
static_assert(kSecondsBeside < CallBudget::kMostCpuSeconds);

// The camera: as long as the longest register the loader takes, every word nonzero.
CameraMemory& camera()
{
    static CameraMemory* memory = [] {
        const size_t size = (size_t{16} << 20) + 0x1000;
        auto* m = new CameraMemory(size);
        const std::vector<uint8_t> ones(size, 1);
        m->Write(ones.data(), 0, static_cast<int64_t>(size));
        return m;
    }();
    return *memory;
}

void readAsText(INode* node)
{
    if (auto* value = dynamic_cast<IValue*>(node))
        value->ToString();
}

// One call with a budget of its own: checked against its units.
void call(const char* what, INode* node, const std::function<void()>& work)
{
    const CallBudget::Scope budget;
    const double start = ThreadCpuSeconds();
    try {
        work();
    } catch (const GenICam::GenericException&) {
        // Refused, not readable, stopped at the budget: after its work.
    }
    const double seconds = ThreadCpuSeconds() - start;
    const double allowed = kSecondsPerUnit * static_cast<double>(budget.Work()) + kSecondsBeside;
    if (std::getenv("QUON_FUZZ_SHOW"))
        std::fprintf(stderr, "%s %s: %.3f s of CPU for %llu units%s\n", what, node ? node->GetName().c_str() : "",
                     seconds, static_cast<unsigned long long>(budget.Work()), budget.Spent() ? " (stopped)" : "");
    if (seconds > allowed) {
        std::fprintf(stderr, "%s %s took %.3f s of CPU for %llu units%s\n", what,
                     node ? node->GetName().c_str() : "", seconds, static_cast<unsigned long long>(budget.Work()),
                     budget.Spent() ? " (stopped at the budget)" : " (not stopped: no -1198)");
        QUON_FUZZ_CHECK(false, "a call took longer than its units allow");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const double begun = ThreadCpuSeconds();
    const std::string xml = DescriptionProgram::Build(data, size);
    CNodeMapRef map;
    try {
        map._LoadXMLFromString(xml.c_str());
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    if (std::getenv("QUON_FUZZ_SHOW"))
        std::fprintf(stderr, "%zu bytes of description built and loaded: %.3f s\n", xml.size(), ThreadCpuSeconds() - begun);
    MemoryPort port(camera());
    if (!map._Connect(&port, "Device"))
        return 0;
    // Single calls on the last node the walk finds and on the last command:
    // with the walk and the save, a few seconds at most under the sanitizers.
    NodeList_t nodes;
    try {
        map._Ptr()->GetNodes(nodes);  // for the harness, not one of the calls checked
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    INode* command = nullptr;
    for (INode* node : nodes)
        if (node->GetPrincipalInterfaceType() == intfICommand)
            command = node;
    if (INode* last = nodes.empty() ? nullptr : nodes.back()) {
        call("read", last, [&] { readAsText(last); });
        call("write", last, [&] {
            if (auto* text = dynamic_cast<IString*>(last))
                text->SetValue(text->GetValue());
            else
                WriteBack(last);
        });
    }
    if (command)
        call("execute", command, [&] {
            dynamic_cast<ICommand*>(command)->Execute();
            dynamic_cast<ICommand*>(command)->IsDone();
        });
    call("walk", nullptr, [&] {
        NodeList_t all;
        map._Ptr()->GetNodes(all);
        for (INode* node : all) {
            node->GetAccessMode();
            try {
                readAsText(node);
            } catch (const GenICam::GenericException&) {
                if (CallBudget::Charge(0))
                    continue;
                throw;
            }
        }
    });
    call("save", nullptr, [&] {
        std::ostringstream out;
        GenICamParameterDump::Write(out, &map);
    });
    return 0;
}
