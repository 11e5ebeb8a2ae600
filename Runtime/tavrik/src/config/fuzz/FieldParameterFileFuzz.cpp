// ".mfs" field-parameter files: arbitrary text read for a section (read form)
// and without it (rest form); what reads is written back and must read again
// to the same values, alone and amid the other sections of the file.
#include "FieldParameterFile.h"
#include "FuzzSupport.h"
#include "GenericException.h"

#include <cmath>
#include <cstring>

using namespace quon::runtime;

namespace {

// Small, so that a file announcing a huge field costs no time; the limit
// itself is the same code path whatever its value.
constexpr uint32_t fuzzMaxCount = 4096;
const char* const name = "ZU_A";

struct Values {
    FieldParameterAccess access{0, 0, 0, nullptr};
    ~Values() { releaseFieldParameterAccess(access); }
};

bool sameElement(const FieldParameterAccess& a, const FieldParameterAccess& b, uint32_t i)
{
    if (a.elementType == 5) {
        const double x = static_cast<const double*>(a.values)[i];
        const double y = static_cast<const double*>(b.values)[i];
        return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (a.elementType == 4)
        return static_cast<const uint64_t*>(a.values)[i] == static_cast<const uint64_t*>(b.values)[i];
    return static_cast<const uint32_t*>(a.values)[i] == static_cast<const uint32_t*>(b.values)[i];
}

bool sameValues(const FieldParameterAccess& a, const FieldParameterAccess& b)
{
    if (a.elementType != b.elementType || a.count != b.count)
        return false;
    for (uint32_t i = 0; i < a.count; ++i)
        if (!sameElement(a, b, i))
            return false;
    return true;
}

// Reads the section; the codes of a bad file are the only exceptions allowed.
int32_t readSection(const std::string& path, uint32_t index, FieldParameterAccess& out, int32_t& thrown)
{
    thrown = 0;
    try {
        return parseFieldParameterFile(name, index, path, &out, nullptr, fuzzMaxCount);
    } catch (const GenericException& e) {
        QUON_FUZZ_CHECK(e.code() == -5000 || e.code() == -5001, "unexpected error code");
        thrown = e.code();
        return e.code();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static quon::fuzz::ScratchFile input(".mfs"), fresh(".mfs");
    input.write(data, size);

    int32_t thrown = 0;
    for (uint32_t index : {1u, 0u}) {
        Values parsed;
        const int32_t result = readSection(input.path(), index, parsed.access, thrown);
        QUON_FUZZ_CHECK(thrown || result == 0 || result == -9003, "unexpected result");

        std::string rest;
        parseFieldParameterFile(name, index, input.path(), nullptr, &rest);
        QUON_FUZZ_CHECK(rest.size() <= size + 1, "rest form longer than the file");
        if (result != 0)
            continue;
        const auto& a = parsed.access;
        QUON_FUZZ_CHECK(a.elementType == 2 || a.elementType == 4 || a.elementType == 5, "bad element type");
        QUON_FUZZ_CHECK(a.count <= fuzzMaxCount && (a.count == 0 || a.values), "bad element count");

        // Round trip through a file of its own.
        fresh.remove();
        writeFieldParameterFile(a, index, name, fresh.path());
        Values back;
        QUON_FUZZ_CHECK(readSection(fresh.path(), index, back.access, thrown) == 0, "written section unreadable");
        QUON_FUZZ_CHECK(sameValues(a, back.access), "round trip changed the values");

        // Written into the fuzzed file: the other sections stay, and when the
        // section reads back it reads as written.
        fresh.write(data, size);
        writeFieldParameterFile(a, index, name, fresh.path());
        Values amid;
        if (readSection(fresh.path(), index, amid.access, thrown) == 0)
            QUON_FUZZ_CHECK(sameValues(a, amid.access), "section amid others changed the values");
        std::string restAfter;
        parseFieldParameterFile(name, index, fresh.path(), nullptr, &restAfter);
        QUON_FUZZ_CHECK(restAfter == rest, "the other sections changed");
    }

    // The contents list alone, for each element type.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (uint32_t type : {2u, 4u, 5u}) {
        uint64_t storage[16] = {};
        FieldParameterAccess access{type, 0, 16, storage};
        const int32_t r = parseFieldContents(access, text);
        QUON_FUZZ_CHECK(r == 0 || r == -5000, "unexpected contents result");
    }
    return 0;
}
