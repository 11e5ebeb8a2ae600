// Design documents: arbitrary bytes read as a design. A refusal must come
// with a message; an accepted design must give every DMA channel a frame the
// generator can make, must answer its own lookups, and must read the same
// again from its own text.
#include "DesignParser.h"
#include "FuzzSupport.h"
#include "ParameterStore.h"

using namespace quon::sim::modrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseResult r = parseDesignDocument(text, "fuzz");
    if (!r.document) {
        QUON_FUZZ_CHECK(!r.error.empty(), "a refusal without a message");
        return 0;
    }
    const DesignDocument& d = *r.document;
    ParameterStore store(d);
    for (uint32_t i = 0; i < d.dmas.size(); ++i)
        QUON_FUZZ_CHECK(ParameterStore::valid(store.frameValues(i)), "an impossible frame accepted");
    for (size_t i = 0; i < d.parameters.size(); ++i) {
        QUON_FUZZ_CHECK(d.findParameter(d.parameters[i].fullName) == i, "a parameter path found elsewhere");
        // Writing the default back is always allowed for writable parameters.
        char buffer[4200];
        const int32_t type = ParameterStore::typeCode(d.parameters[i].type);
        if (store.get(uint32_t(i), type, buffer, sizeof buffer) == kOk && d.parameters[i].access != Access::Read)
            QUON_FUZZ_CHECK(store.set(uint32_t(i), type, buffer) == kOk, "the default refused");
    }
    for (const RegisterDef& reg : d.registers)
        QUON_FUZZ_CHECK(d.findRegister(reg.name) == &reg, "a register name found twice");
    for (const UserInfo& u : d.userInfos)
        QUON_FUZZ_CHECK(d.findUserInfo(u.name) == &u, "a user info name found twice");
    ParseResult again = parseDesignDocument(d.source, "fuzz");
    QUON_FUZZ_CHECK(again.document != nullptr, "an accepted document refused the second time");
    return 0;
}
