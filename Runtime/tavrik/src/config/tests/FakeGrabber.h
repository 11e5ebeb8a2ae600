/*
 * Holds a parameter table in memory and answers reads, writes and property queries from it,
 * leaving a result code in lastError much as a driver would. Saving or loading passes the grabber
 * itself to the transfer step, which reaches the table through the ParameterDirectory interface;
 * guarded turns exceptions from that step into codes. Values travel in a FieldParameterAccess
 * record whose buffer belongs to the caller. Tests fill the public fields first, then run a
 * transfer and inspect the table, lastError and sets.
 */
#pragma once
// A grabber for the configuration-file tests: a table of parameters (field
// parameters of each element type, read-only ones, plain ones) with values
// per DMA index, answering like the runtime's parameter functions. The
// field-parameter functions of this grabber run the runtime's own save and
// load steps, with the export's exception handling.
#include "FieldParameterTransfer.h"
#include "GenericException.h"
#include "ParameterDirectory.h"

#include <quon_field_parameter.h>
#include <tavrik5_params.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quon::runtime::testing {

struct FakeParameter {
    int32_t id;
    std::string name;
    int32_t dataType;  // 0x1002, 0x1003, 0x1005, or a plain type
    bool writable;
    // Number of elements per DMA index, not bytes. With 0, valuesOf yields an empty vector.
    uint32_t size;
    std::map<uint32_t, std::vector<uint64_t>> values;  // per DMA index; doubles as their bits
};

class FakeGrabber : public ParameterDirectory {
public:
    std::vector<FakeParameter> parameters;
    int32_t processesResult = 0;  // result of reading ZU_NR_OF_PROCESSES
    // Entry i is the camera count of process i, so {2, 1} means two processes with three cameras
    // together.
    std::vector<uint32_t> camsPerProcess{1};
    uint32_t extraProcesses = 0;  // processes whose camera count cannot be read
    int32_t lastError = 0;
    int32_t countOverride = 0;  // nonzero: what parameterCount answers
    // Counts successful writes only; a refused setWithType leaves it alone, so 0 proves that no
    // load reached the table.
    int sets = 0;

    FakeParameter* find(int32_t id)
    {
        for (auto& p : parameters)
            if (p.id == id)
                return &p;
        return nullptr;
    }

    // Creates the values of a DMA index on first use and brings them to the parameter's size,
    // filling with zeros or cutting off the excess. The id must be in the table. Assigning to the
    // returned reference replaces the stored values.
    std::vector<uint64_t>& valuesOf(int32_t id, uint32_t dma)
    {
        FakeParameter* p = find(id);
        auto& v = p->values[dma];
        v.resize(p->size);
        return v;
    }

    int32_t getWithType(int32_t id, void* value, uint32_t dma, int32_t type) override
    {
        if (id == ZU_NR_OF_PROCESSES) {
            if (processesResult != 0)
                return lastError = processesResult;
            *static_cast<uint32_t*>(value) = static_cast<uint32_t>(camsPerProcess.size()) + extraProcesses;
            return lastError = 0;
        }
        // For this id the dma argument carries the process index. With camsPerProcess {1} and
        // extraProcesses 1, two processes are reported, and asking for process 1 gives -61.
        if (id == ZU_NR_OF_CAMS) {
            if (dma >= camsPerProcess.size())
                return lastError = -61;
            *static_cast<uint32_t*>(value) = camsPerProcess[dma];
            return lastError = 0;
        }
        FakeParameter* p = find(id);
        if (!p || type != ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS)
            return lastError = -2070;
        auto* record = static_cast<FieldParameterAccess*>(value);
        const auto& v = valuesOf(id, dma);
        // Copies no more than the smaller of the requested count and the stored size. Element type
        // 2 uses 32-bit slots; other types use 64-bit slots, so doubles pass as their bit
        // patterns.
        for (uint32_t i = 0; i < record->count && i < v.size(); ++i) {
            if (record->elementType == 2)
                static_cast<uint32_t*>(record->values)[i] = static_cast<uint32_t>(v[i]);
            else
                static_cast<uint64_t*>(record->values)[i] = v[i];
        }
        return lastError = 0;
    }

    int32_t setWithType(int32_t id, void* value, uint32_t dma, int32_t type) override
    {
        FakeParameter* p = find(id);
        if (!p || type != ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS || !p->writable)
            return lastError = -2070;
        auto* record = static_cast<FieldParameterAccess*>(value);
        // Checked before any element is copied, so a refused write changes nothing. A smaller
        // count is accepted and leaves the remaining elements as they were.
        if (record->count > p->size)
            return lastError = -6000;
        auto& v = valuesOf(id, dma);
        for (uint32_t i = 0; i < record->count; ++i)
            v[i] = record->elementType == 2 ? static_cast<uint32_t*>(record->values)[i]
                                            : static_cast<uint64_t*>(record->values)[i];
        ++sets;
        return lastError = 0;
    }

    // Answers numbers as text. The length goes in as the buffer's capacity and comes out as the
    // size needed with the terminator: data type 0x1002 becomes "4098" and length 5. A buffer that
    // is too small stays untouched, yet the result is 0.
    int32_t property(int32_t id, int32_t property, uint32_t, char* buffer, int32_t* length) override
    {
        FakeParameter* p = find(id);
        if (!p)
            return lastError = -2070;
        char text[64];
        switch (property) {
        case 1: std::snprintf(text, sizeof text, "%d", p->dataType); break;
        case 9: std::snprintf(text, sizeof text, "0x%x", p->writable ? 7u : 1u); break;
        case 15: std::snprintf(text, sizeof text, "%u", p->size); break;
        default: return lastError = -2078;
        }
        if (static_cast<size_t>(*length) > std::strlen(text))
            std::strcpy(buffer, text);
        *length = static_cast<int32_t>(std::strlen(text) + 1);
        return lastError = 0;
    }

    int32_t parameterCount() override
    {
        return countOverride ? countOverride : static_cast<int32_t>(parameters.size());
    }
    int32_t parameterIdAt(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < parameters.size() ? parameters[index].id : -2070;
    }
    const char* parameterNameAt(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < parameters.size() ? parameters[index].name.c_str()
                                                                             : nullptr;
    }
    void recordLastError(int32_t code) override { lastError = code; }
    std::string lastErrorText() override { return "error " + std::to_string(lastError); }

    int32_t saveFieldParameter(int32_t id, uint32_t dma, const char* path) override
    {
        // The save step reports failure by exception, so reaching the end means 0. The load step
        // below returns a code of its own, which guarded passes on without storing it.
        return guarded([&] {
            saveFieldParameterToFile(*this, id, dma, path);
            return 0;
        });
    }
    int32_t loadFieldParameter(int32_t id, uint32_t dma, const char* path) override
    {
        return guarded([&] { return loadFieldParameterFromFile(*this, id, dma, path); });
    }

    // Handlers are tried in order, so a GenericException keeps its code and other standard
    // exceptions become -1.
    template <typename Body>
    int32_t guarded(Body&& body)
    {
        try {
            return body();
        } catch (const GenericException& e) {
            return lastError = e.code();
        } catch (const std::exception&) {
            return lastError = -1;
        }
    }
};

// Copies the bit pattern instead of converting the number: 1.0 gives 0x3FF0000000000000, where a
// cast would give 1.
inline uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

}  // namespace quon::runtime::testing
