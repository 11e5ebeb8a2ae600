#pragma once
// The register cache proven against the plain way: one sequence of feature
// reads, writes, command executions and IsDone checks, of writes the library
// makes past the node map and of changes the camera makes by itself, run
// twice from the same start: on a node map with its register cache and a
// camera of its own, and on a node map without one and a second camera. Every
// answer and, after every step, both cameras' memories must be the same: a
// stale value shows as a different answer, a stale read-modify-write as
// different camera memory.
//
// The one exception, as GenApi has it: a feature a command invalidates may
// answer what it read while the command ran until IsDone has seen the command
// done; it is compared again from then on.
//
// The camera changes by itself only what its description declares: NoCache
// and polled registers (at a tick), a command's register (cleared once the
// command has run for its ticks) and what a command invalidates (when it
// starts and when it ends), and a register whose invalidator was written.
// A power cycle returns every register to its start.
#include "CameraMemory.h"
#include "EngineNodeMap.h"
#include "GenApi.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quon::genicam::testing {

struct CameraSpan {
    uint64_t address = 0;
    uint64_t length = 4;
    bool overlaps(uint64_t a, uint64_t n) const { return address < a + n && a < address + length; }
};

// A command as the camera runs it: started when a write (its Command's or
// any other) sets its bits in the big-endian word at address, cleared after
// ticks.
struct CameraCommand {
    uint64_t address = 0;
    uint32_t bits = 0;
    int ticks = 1;
    std::vector<uint64_t> invalidates;  // words the camera changes when it starts and ends
    const char* name = "";              // of its Command node
};

// A write that overlaps source changes the word at target.
struct CameraSideEffect {
    CameraSpan source;
    uint64_t target = 0;
};

struct CacheSequenceCase {
    const char* name;
    std::string xml;
    std::vector<const char*> reads;     // features compared
    std::vector<const char*> writes;    // features written
    std::vector<const char*> commands;  // executed and asked IsDone
    std::vector<CameraSpan> changing;   // words the camera changes at a tick
    std::vector<CameraCommand> running;
    std::vector<CameraSideEffect> effects;
    std::vector<uint64_t> libraryWrites;  // words the library writes past the node map
    // A feature a command invalidates, and the command: what the feature
    // read while the command ran may be kept until IsDone sees it done, as
    // GenApi keeps it; it is not compared until then.
    std::vector<std::pair<const char*, const char*>> keptUntilDone;
};

class SequenceCamera : public GenApi::IPort {
public:
    static constexpr size_t kSize = 0x400;

    explicit SequenceCamera(const CacheSequenceCase& model) : model_(model), ticksLeft_(model.running.size(), 0)
    {
        // A start that differs from word to word.
        for (size_t i = 0; i < kSize; i += 4)
            memory_.Set32BE(i, static_cast<uint32_t>(i * 7 + 3) & 0xFF);
        for (const CameraCommand& command : model_.running)
            memory_.Set32BE(command.address, memory_.Get32BE(command.address) & ~command.bits);
        start_ = Bytes();
    }

    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override { memory_.Read(buffer, address, length); }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        const auto before = commandsSet();
        memory_.Write(buffer, address, length);
        applied(static_cast<uint64_t>(address), static_cast<uint64_t>(length), before);
    }
    GenApi::PortWriteLog* GetWriteLog() override { return &log_; }

    // A write the library makes past the node map (a register export, a link setting).
    void WritePast(uint64_t address, uint32_t value)
    {
        const auto before = commandsSet();
        memory_.Set32BE(address, value);
        applied(address, 4, before);
    }
    // The camera switched off and on.
    void PowerCycle()
    {
        std::memcpy(memory_.Data(), start_.data(), kSize);
        ticksLeft_.assign(ticksLeft_.size(), 0);
        log_.RecordEverything();
    }
    // Time passes: running commands go on, volatile words change.
    void Tick(uint32_t draw)
    {
        for (size_t i = 0; i < model_.running.size(); ++i) {
            if (ticksLeft_[i] == 0 || --ticksLeft_[i] > 0)
                continue;
            const CameraCommand& command = model_.running[i];
            memory_.Set32BE(command.address, memory_.Get32BE(command.address) & ~command.bits);
            bump(command.invalidates);
        }
        if (!model_.changing.empty()) {
            const CameraSpan& span = model_.changing[draw % model_.changing.size()];
            const uint64_t at = span.address + 4 * ((draw >> 8) % (span.length / 4));
            memory_.Set32BE(at, memory_.Get32BE(at) ^ (((draw >> 4) & 0xF) | 1));
        }
    }

    std::vector<uint8_t> Bytes() { return {memory_.Data(), memory_.Data() + kSize}; }
    // The commands started since the last call, by whatever write.
    std::set<std::string> TakeStarted() { return std::exchange(started_, {}); }
    int Reads() const { return memory_.reads; }

private:
    void bump(const std::vector<uint64_t>& words)
    {
        for (uint64_t at : words)
            memory_.Set32BE(at, memory_.Get32BE(at) + 1);
    }
    // What the camera does on a write that has just landed.
    void applied(uint64_t address, uint64_t length, const std::vector<bool>& before)
    {
        log_.Record(address, length);
        for (size_t i = 0; i < model_.running.size(); ++i) {
            const CameraCommand& command = model_.running[i];
            // Started when its bits were clear before the write.
            const bool set = (memory_.Get32BE(command.address) & command.bits) != 0;
            if (!CameraSpan{command.address, 4}.overlaps(address, length) || !set || before[i])
                continue;
            ticksLeft_[i] = command.ticks;
            bump(command.invalidates);
            started_.insert(command.name);
        }
        for (const CameraSideEffect& effect : model_.effects)
            if (effect.source.overlaps(address, length))
                bump({effect.target});
    }
    std::vector<bool> commandsSet()
    {
        std::vector<bool> set;
        for (const CameraCommand& command : model_.running)
            set.push_back((memory_.Get32BE(command.address) & command.bits) != 0);
        return set;
    }

    const CacheSequenceCase& model_;
    CameraMemory memory_{kSize};
    std::vector<uint8_t> start_;
    std::vector<int> ticksLeft_;
    std::set<std::string> started_;
    GenApi::PortWriteLog log_;
};

// One node map over its own camera.
struct SequenceSide {
    explicit SequenceSide(const CacheSequenceCase& model, bool cached) : camera(model)
    {
        map._LoadXMLFromString(model.xml);
        if (!cached)
            dynamic_cast<GenApi::engine::EngineNodeMap&>(*map._Ptr()).DisableRegisterCache();
        map._Connect(&camera, "Device");
    }
    SequenceCamera camera;
    GenApi::CNodeMapRef map{"Device"};
};

struct SequenceResult {
    size_t steps = 0;
    size_t comparisons = 0;
    size_t cachedReads = 0;  // transfers each camera answered
    size_t plainReads = 0;
    std::string mismatch;  // empty: none; else what differed, after which steps
};

namespace detail {

// What an access gives: the value or the kind of exception.
template <class Access>
std::string outcome(Access&& access)
{
    try {
        return access();
    } catch (const GenICam::OutOfRangeException&) {
        return "<out of range>";
    } catch (const GenICam::AccessException&) {
        return "<access>";
    } catch (const GenICam::GenericException&) {
        return "<refused>";
    }
}

inline std::string readFeature(GenApi::CNodeMapRef& map, const char* name)
{
    GenApi::INode* node = map._GetNode(name);
    if (!node)
        return "<no node>";
    return outcome([&] {
        const GenApi::EAccessMode mode = node->GetAccessMode();
        std::string text = std::to_string(int(mode));
        if (mode == GenApi::RO || mode == GenApi::RW)
            text += "=" + dynamic_cast<GenApi::IValue&>(*node).ToString().str();
        return text;
    });
}

inline std::string writeFeature(GenApi::CNodeMapRef& map, const char* name, uint32_t draw)
{
    GenApi::INode* node = map._GetNode(name);
    if (!node)
        return "<no node>";
    return outcome([&]() -> std::string {
        if (GenApi::CEnumerationPtr choice(node); choice.IsValid()) {
            GenApi::NodeList_t entries;
            choice->GetEntries(entries);
            if (!entries.empty())
                choice->SetIntValue(dynamic_cast<GenApi::IEnumEntry&>(*entries[draw % entries.size()]).GetValue());
        } else if (GenApi::CBooleanPtr flag(node); flag.IsValid()) {
            flag->SetValue(draw & 1);
        } else if (GenApi::CFloatPtr number(node); number.IsValid()) {
            number->SetValue((draw % 32) / 2.0);
        } else if (GenApi::CStringPtr text(node); text.IsValid()) {
            text->SetValue(("n" + std::to_string(draw % 1000)).c_str());
        } else if (GenApi::CIntegerPtr integer(node); integer.IsValid()) {
            integer->SetValue(draw % 8);
        }
        return "written";
    });
}

inline std::string command(GenApi::CNodeMapRef& map, const char* name, bool execute)
{
    GenApi::CCommandPtr command(map._GetNode(name));
    if (!command.IsValid())
        return "<no command>";
    return outcome([&]() -> std::string {
        if (execute) {
            command->Execute(true);
            return "executed";
        }
        return command->IsDone(true) ? "done" : "running";
    });
}

}  // namespace detail

// Runs the case with the steps that next() draws (a byte at a time; false
// when there are no more) for at most maxSteps steps. Stops at the first
// difference.
template <class Next>
SequenceResult RunCacheSequence(const CacheSequenceCase& model, Next&& next, size_t maxSteps)
{
    SequenceSide cached(model, true);
    SequenceSide plain(model, false);
    SequenceResult result;
    std::vector<std::string> recent;
    std::set<std::string> endNotSeen;  // commands started, not yet seen done
    auto compared = [&](const char* feature) {
        for (const auto& [kept, command] : model.keptUntilDone)
            if (feature == std::string(kept) && endNotSeen.count(command))
                return false;
        return true;
    };
    auto draw = [&](uint32_t& value, int bytes) {
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t byte = 0;
            if (!next(byte))
                return false;
            value = value << 8 | byte;
        }
        return true;
    };
    auto pick = [](const std::vector<const char*>& names, uint32_t value) {
        return names.empty() ? nullptr : names[value % names.size()];
    };
    for (uint32_t op = 0, arg = 0; result.steps < maxSteps && draw(op, 1) && draw(arg, 2); ++result.steps) {
        std::string step, a, b;
        switch (op % 10) {
        case 0: case 1: case 2: case 3:
            if (const char* name = pick(model.reads, arg)) {
                step = std::string("read ") + name;
                a = detail::readFeature(cached.map, name);
                b = detail::readFeature(plain.map, name);
                if (!compared(name))
                    b = a;
            }
            break;
        case 4: case 5:
            if (const char* name = pick(model.writes, arg)) {
                step = std::string("write ") + name + " " + std::to_string(arg >> 4);
                a = detail::writeFeature(cached.map, name, arg >> 4);
                b = detail::writeFeature(plain.map, name, arg >> 4);
            }
            break;
        case 6: case 7:
            if (const char* name = pick(model.commands, arg)) {
                const bool execute = op % 10 == 6;
                step = std::string(execute ? "execute " : "is done ") + name;
                a = detail::command(cached.map, name, execute);
                b = detail::command(plain.map, name, execute);
                if (a == "done")
                    endNotSeen.erase(name);
            }
            break;
        case 8:
            step = "tick " + std::to_string(arg);
            cached.camera.Tick(arg);
            plain.camera.Tick(arg);
            break;
        default:
            if (arg % 16 == 0) {
                step = "power cycle";
                cached.camera.PowerCycle();
                plain.camera.PowerCycle();
            } else if (!model.libraryWrites.empty()) {
                const uint64_t at = model.libraryWrites[(arg >> 4) % model.libraryWrites.size()];
                step = "library write " + std::to_string(at) + " " + std::to_string(arg % 16);
                cached.camera.WritePast(at, arg % 16);
                plain.camera.WritePast(at, arg % 16);
            }
            break;
        }
        const auto started = cached.camera.TakeStarted();
        endNotSeen.insert(started.begin(), started.end());
        recent.push_back(step);
        if (recent.size() > 12)
            recent.erase(recent.begin());
        std::string difference;
        if (a != b)
            difference = "cached " + a + ", camera " + b;
        else if (cached.camera.Bytes() != plain.camera.Bytes())
            difference = "the cameras' memories differ";
        if (!a.empty())
            ++result.comparisons;
        if (!difference.empty()) {
            result.mismatch = std::string(model.name) + ": " + difference + " after";
            for (const std::string& s : recent)
                result.mismatch += "\n  " + s;
            break;
        }
    }
    result.cachedReads = static_cast<size_t>(cached.camera.Reads());
    result.plainReads = static_cast<size_t>(plain.camera.Reads());
    return result;
}

}  // namespace quon::genicam::testing
