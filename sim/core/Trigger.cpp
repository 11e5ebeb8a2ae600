/*
 * Simulates the trigger design that starts the frames of channel 0. Named settings become
 * registers; a generator, free-running or fed by input and software pulses, sends pulses through
 * the pulse forms, whose camera edges wait in a ring until they become pending triggers. No timer
 * runs here: advance catches the state up to the current tick whenever a setting, status, input or
 * frame start is handled, and it must run before a change so that earlier pulses follow the old
 * settings. takeFrameStart, settled and resetLocked take no lock, so their caller must hold the
 * board's.
 */
#include "Trigger.h"

#include "Board.h"
#include "quon_sim_control.h"

#include <algorithm>
#include <cstring>

namespace quon::sim::trigger {
namespace {

// The design's settings kept as 32-bit registers.
enum Register : uint32_t {
    // Each value is an index into TriggerState::registers, where the raw setting is kept.
    PulseFormClear,     // 0 run, 1 hold, 2 clear and run
    PulseFormEnable,    // 1 enabled
    SelectExternal,     // 1: the input feeds the queue
    ClearQueuePulse,    // 1 stopped and cleared, 0 running
    EnableQueue,        // 0 free-running generator, 1 queued pulses
    MinimumPeriod,      // period - 9 ticks
    InputSelect, InputInvert, InputDownscale, InputSelected,
    StatsSelect, StatsInvert, ClearMinMax,
    SequenceDownscale, SequenceSelected,
    QueueFull, QueueEnabled,
    CameraSelect, CameraInvert,
    FrontSelect0, FrontInvert0, FrontSelect1, FrontInvert1,
    OutputStatsSelect, Debounce,
    RegisterCount
};
// The registers live in the board state; a setting added to the enum must still fit its array.
static_assert(RegisterCount <= sizeof(TriggerState::registers) / sizeof(uint32_t));

// Write-only actions: the value 2 (1 for none here) does something once.
enum Action : uint32_t {
    // apply tells the kinds apart by number alone: registers below RegisterCount, actions from
    // 100, status from 200, form fields from 300. A new entry must stay inside its range.
    ResetMissing = 100, ClearOverride, ClearMissingFrame, InputDownscaleClear, GeneratorDownscaleClear,
    SoftwareTrigger, InputPulsesClear, OutputPulsesClear,
};

// Values the system produces.
enum Status : uint32_t {
    QueueStatus = 200, FrontInputs, MaximumReached, QueueValue, InputPulses, InputPeriod, InputLongest,
    InputShortest, OutputPulses,
};

// Pulse-form generator n, field f: 300 + 4n + f.
enum FormField : uint32_t { FormDownscale, FormSelected, FormDelay, FormWidth };
// The delay of generator 2 is 300 + 8 + 2 = 310, which setForm splits again into form 2 and field
// 2.
constexpr uint32_t kFormBase = 300;

struct Name {
    const char* name;
    uint32_t what;
};

// Matched by the full name. The fields of the four pulse forms are missing here because lookup
// works them out from their digit.
const Name names[] = {
    {"TriggerCam0_PulseFormGenerators_Clear_Mode", PulseFormClear},
    {"TriggerCam0_PulseFormGenerators_Enable_Select", PulseFormEnable},
    {"TriggerCam0_TriggerMode_SelectExternal_Select", SelectExternal},
    {"TriggerCam0_Generators_ClearQueuePulse_Mode", ClearQueuePulse},
    {"TriggerCam0_Generators_EnableQueue_Select", EnableQueue},
    {"TriggerCam0_Generators_Generator_MinimumPeriod_Number", MinimumPeriod},
    {"TriggerCam0_InputSelect_Select_Value", InputSelect},
    {"TriggerCam0_InputSelect_Polarity_Invert", InputInvert},
    {"TriggerCam0_Downscale_Downscale_Downscale", InputDownscale},
    {"TriggerCam0_Downscale_Downscale_SelectedPulse", InputSelected},
    {"TriggerCam0_StatisticsSelect_Select_Value", StatsSelect},
    {"TriggerCam0_StatisticsSelect_Polarity_Invert", StatsInvert},
    {"TriggerCam0_InputStatistic_ClearMinMax_Value", ClearMinMax},
    {"TriggerCam0_Generators_Sequence_Downscale", SequenceDownscale},
    {"TriggerCam0_Generators_Sequence_SelectedPulse", SequenceSelected},
    {"TriggerCam0_Generators_Queue_QueueFullValue_Number", QueueFull},
    {"TriggerCam0_Generators_Queue_QueueEnabled_Select", QueueEnabled},
    {"TriggerOutput_CameraControl0_SelectTrigger_Select_Select_Value", CameraSelect},
    {"TriggerOutput_CameraControl0_SelectTrigger_Polarity_Invert", CameraInvert},
    {"TriggerOutput_SelectFrontOutput_Select0_Select_Select_Value", FrontSelect0},
    {"TriggerOutput_SelectFrontOutput_Select0_Polarity_Invert", FrontInvert0},
    {"TriggerOutput_SelectFrontOutput_Select1_Select_Select_Value", FrontSelect1},
    {"TriggerOutput_SelectFrontOutput_Select1_Polarity_Invert", FrontInvert1},
    {"TriggerCam0_OutputStatistics_Select_Select", OutputStatsSelect},
    {"TriggerInput_DebounceFront_Prescale_Period", Debounce},
    {"Monitoring_CheckForMissingFrame_Cam0_ResetMissing_Mode", ResetMissing},
    {"Monitoring_ClearOverrideCam0_Mode", ClearOverride},
    {"Monitoring_ClearMissingFrame_Cam0_Mode", ClearMissingFrame},
    {"TriggerCam0_Downscale_Clear_Mode", InputDownscaleClear},
    {"TriggerCam0_Generators_ClearDownscale_Mode", GeneratorDownscaleClear},
    {"TriggerCam0_TriggerMode_SoftwareTrigger_Mode", SoftwareTrigger},
    {"TriggerCam0_InputStatistic_ClearPulses_Mode", InputPulsesClear},
    {"TriggerCam0_OutputStatistics_ClearPulses_Mode", OutputPulsesClear},
    {"Monitoring_ReadQueueStatus_Status", QueueStatus},
    {"TriggerInput_InputStatusFrontGPI_Status", FrontInputs},
    {"TriggerCam0_Generators_Generator_MaximumReached_Status", MaximumReached},
    {"TriggerCam0_Generators_QueueValue_Status", QueueValue},
    {"TriggerCam0_InputStatistic_ReadPulses_Status", InputPulses},
    {"TriggerCam0_InputStatistic_ReadPeriod_Status", InputPeriod},
    {"TriggerCam0_InputStatistic_ReadMax_Status", InputLongest},
    {"TriggerCam0_InputStatistic_ReadMin_Status", InputShortest},
    {"TriggerCam0_OutputStatistics_ReadPulses_Status", OutputPulses},
};

constexpr uint32_t kUnknown = UINT32_MAX;

// Tries the table first, then the prefix, one digit and a field ending.
// "...PulseFormGenerator1_Width_Width" gives 300 + 4 + 3 = 307.
uint32_t lookup(const std::string& name)
{
    for (const Name& n : names)
        if (name == n.name)
            return n.what;
    static const char prefix[] = "TriggerCam0_PulseFormGenerators_PulseFormGenerator";
    static const char* const fields[] = {"_Downscale_Downscale", "_Downscale_SelectedPulse", "_Delay_Delay_Width",
                                         "_Width_Width"};
    // The length check guarantees the digit's character, and with it that the substr below starts
    // inside the name or at its end.
    if (name.rfind(prefix, 0) != 0 || name.size() <= sizeof prefix - 1)
        return kUnknown;
    const char digit = name[sizeof prefix - 1];
    if (digit < '0' || digit > '3')
        return kUnknown;
    const std::string rest = name.substr(sizeof prefix);
    for (uint32_t f = 0; f < 4; ++f)
        if (rest == fields[f])
            return kFormBase + 4 * static_cast<uint32_t>(digit - '0') + f;
    return kUnknown;
}

// Bits of the queue status the design reports.
constexpr uint32_t kExceeded = 1, kQueueFull = 2, kMissingFrame = 4;
// Pulses the camera of port A holds before it misses one.
constexpr uint64_t kCameraPending = 16;
// Generator pulses worked through one by one per look; older ones only count.
constexpr uint64_t kBurst = 4096;

uint32_t reg(const TriggerState& t, Register r) { return t.registers[r]; }

// At least 9 ticks even for a register of 0, so advance can divide by it and its loops move
// forward.
uint64_t periodTicks(const TriggerState& t) { return uint64_t{reg(t, MinimumPeriod)} + 9; }
bool generatorRuns(const TriggerState& t) { return reg(t, ClearQueuePulse) == 0; }
// Tests for "not held" rather than for 0, because load stores a clear mode of 2 unchanged and that
// mode runs too.
bool formsPass(const TriggerState& t) { return reg(t, PulseFormEnable) == 1 && reg(t, PulseFormClear) != 1; }
bool queued(const TriggerState& t) { return reg(t, EnableQueue) == 1; }
// 0 while the queue is off: arrive then keeps no early pulse, and the full bit is not reported.
uint64_t capacity(const TriggerState& t) { return reg(t, QueueEnabled) == 1 ? reg(t, QueueFull) : 0; }

// A pulse on the camera's control line at `tick`: one frame of channel 0.
void cameraPulse(BoardState& st, uint64_t tick)
{
    Channel& ch = st.channels[0];
    if (ch.state != ChannelState::Running)
        return;  // nobody takes the frame
    // At the limit the pulse is dropped and leaves only the status bit, which stays until an
    // action clears it.
    if (ch.triggersPending >= kCameraPending) {
        st.trigger.status |= kMissingFrame;
        return;
    }
    TriggerState& t = st.trigger;
    if (ch.triggersPending == 0)
        t.pulseCount = 0;  // times of a stopped run's pulses are gone with them
    // With the ring of times full, the pulse still counts as a trigger but has no time of its own.
    if (t.pulseCount < kCameraPulseTimes)
        t.pulseTicks[(t.pulseFirst + t.pulseCount++) % kCameraPulseTimes] = tick;
    ++ch.triggersPending;
}

void scheduleEdge(TriggerState& t, uint64_t tick)
{
    // An edge that finds the ring full is dropped and reported as a missing frame.
    if (t.edgeCount == kTriggerEdges) {
        t.status |= kMissingFrame;
        return;
    }
    t.edges[(t.edgeFirst + t.edgeCount++) % kTriggerEdges] = tick;
}

// Whether the downscaler passes its next pulse.
bool passes(uint32_t& position, uint32_t downscale, uint32_t selected)
{
    // With downscale 3 and selected 2, the second of every three pulses passes. A downscale of 0
    // works as 1, and a selected of 0 lets nothing through. The modulo also brings a position back
    // into range after the downscale was lowered.
    const uint32_t n = std::max(downscale, 1u);
    const uint32_t at = position % n;
    position = (at + 1) % n;
    return at + 1 == selected;
}

// One pulse of the generator at tick t into the pulse-form generators.
void emit(TriggerState& t, uint64_t tick)
{
    // While held, pulses do not move the forms' positions either.
    if (!formsPass(t))
        return;
    for (uint32_t n = 0; n < kTriggerForms; ++n) {
        TriggerPulseForm& f = t.forms[n];
        if (!passes(f.position, f.downscale, f.selected))
            continue;
        // Every form counts its pulses, but only the one chosen by CameraSelect schedules an edge.
        // A pulse at tick 1000 with delay 50 and width 20 gives an edge at 1050, or at 1070 when
        // inverted.
        ++f.pulses;
        // The camera starts on the rising edge of its line: the pulse's
        // start, or its end when the line is inverted.
        if (reg(t, CameraSelect) == n)
            scheduleEdge(t, tick + f.delayTicks + (reg(t, CameraInvert) ? f.widthTicks : 0));
    }
}

// Pulses too old to matter one by one: only the counters move.
void skip(TriggerState& t, uint64_t count)
{
    if (!formsPass(t))
        return;
    for (uint32_t n = 0; n < kTriggerForms; ++n) {
        TriggerPulseForm& f = t.forms[n];
        const uint32_t ds = std::max(f.downscale, 1u);
        // Pulses among positions [p, p + count) that sit at selected - 1 of their cycle.
        const auto before = [&](uint64_t x) { return x / ds + (x % ds > f.selected - 1 ? 1 : 0); };
        // With ds 3, selected 2, position 1 and count 5, before(6) is 2 and before(1) is 0. Two
        // pulses pass, those at positions 1 and 4, and the position ends at 0.
        const uint64_t passed = before(f.position + count) - before(f.position);
        f.pulses += passed;
        f.position = static_cast<uint32_t>((f.position + count) % ds);
        // Skipped pulses get no edge, so the camera has missed them.
        if (passed && reg(t, CameraSelect) == n)
            t.status |= kMissingFrame;
    }
}

// Works in two steps: pulses due by `now` go through the forms, then edges due by `now` reach the
// camera. nextTick is the tick of the next generator pulse and stays where this call stopped.
void advance(BoardState& st, uint64_t now)
{
    TriggerState& t = st.trigger;
    if (!t.active)
        return;
    const uint64_t period = periodTicks(t);
    if (generatorRuns(t) && !queued(t)) {
        if (t.nextTick <= now) {
            // With nextTick 100, period 10 and now 125, due is 25 / 10 + 1 = 3: pulses at 100, 110
            // and 120, leaving nextTick at 130.
            const uint64_t due = (now - t.nextTick) / period + 1;
            if (due > kBurst) {
                // Of 5000 due pulses the oldest 904 are skipped and 4096 emitted. Skipping comes
                // first so that the forms' positions are right for the emitted ones.
                skip(t, due - kBurst);
                t.nextTick += (due - kBurst) * period;
            }
            for (; t.nextTick <= now; t.nextTick += period)
                emit(t, t.nextTick);
        }
    } else if (generatorRuns(t)) {
        // One queued trigger yields SequenceDownscale pulses, one period apart; with 3, it leaves
        // the queue at the first pulse and two more follow. The burst limit bounds the work of one
        // call and leaves the rest to the next.
        for (uint64_t n = 0; (t.queued > 0 || t.sequenceLeft > 0) && t.nextTick <= now && n < kBurst; ++n) {
            if (t.sequenceLeft == 0) {
                --t.queued;
                t.sequenceLeft = std::max(reg(t, SequenceDownscale), 1u);
            }
            --t.sequenceLeft;
            emit(t, t.nextTick);
            t.nextTick += period;
        }
    }
    // Comes after the generator, because a pulse emitted above with a short delay may have an edge
    // that is already due.
    while (t.edgeCount > 0 && t.edges[t.edgeFirst] <= now) {
        const uint64_t tick = t.edges[t.edgeFirst];
        t.edgeFirst = (t.edgeFirst + 1) % kTriggerEdges;
        --t.edgeCount;
        cameraPulse(st, tick);
    }
}

// Being empty is not enough: nextTick lies one period after the last pulse, so the generator is
// busy until that period is over.
bool idle(const TriggerState& t, uint64_t now) { return t.queued == 0 && t.sequenceLeft == 0 && t.nextTick <= now; }

// An external or software pulse for the queued generator.
void arrive(BoardState& st, uint64_t now)
{
    TriggerState& t = st.trigger;
    // Works off what is due first, so that idle and the queue length are judged as of now.
    advance(st, now);
    if (!generatorRuns(t) || !queued(t))
        return;
    // An idle generator pulses at this very tick: the trigger is queued and the second advance
    // takes it out again.
    if (idle(t, now)) {
        t.nextTick = now;
        t.queued = 1;
        advance(st, now);
        return;
    }
    // Faster than the minimum period lets through.
    t.status |= kExceeded;
    // The exceeded bit is set whether or not the pulse finds room. With QueueFull 2 and two
    // triggers waiting, a third is only flagged.
    if (t.queued < capacity(t))
        ++t.queued;
}

void setRegister(BoardState& st, uint32_t what, uint32_t value, uint64_t now)
{
    TriggerState& t = st.trigger;
    const uint32_t old = t.registers[what];
    t.registers[what] = value;
    switch (what) {
    case ClearQueuePulse:
        // Stopping drops waiting triggers and the rest of a sequence; edges already scheduled
        // still reach the camera.
        if (value == 1) {
            t.queued = 0;
            t.sequenceLeft = 0;
        } else if (old == 1) {
            // Without this, nextTick would still lie before the stop, and a free-running generator
            // would make up for all the pulses of the pause. Writing 0 while already running
            // leaves the timing alone.
            t.nextTick = now;  // a started generator pulses at once
        }
        break;
    case PulseFormClear:
        if (value != 0) {
            t.edgeFirst = t.edgeCount = 0;  // held or cleared: pending pulses go
        }
        if (value == 2) {
            for (TriggerPulseForm& f : t.forms)
                f.position = 0;
            t.registers[what] = 0;  // cleared, then running
        }
        break;
    case ClearMinMax:
        // A change in either direction clears the extremes; writing the same value again does
        // nothing.
        if (value != old)
            t.inputMin = t.inputMax = 0;
        break;
    default:
        break;
    }
}

void act(BoardState& st, uint32_t what, uint32_t value, uint64_t now)
{
    TriggerState& t = st.trigger;
    // Other values do nothing, yet apply still reports the name as known.
    if (value != 2)
        return;
    switch (what) {
    case ResetMissing:
    case ClearMissingFrame: t.status &= ~kMissingFrame; break;
    case ClearOverride: t.status &= ~kExceeded; break;
    case InputDownscaleClear: t.inputPosition = 0; break;
    // Ends the sequence in progress; triggers still in the queue start new ones.
    case GeneratorDownscaleClear: t.sequenceLeft = 0; break;
    case SoftwareTrigger: arrive(st, now); break;
    case InputPulsesClear: t.inputPulses = 0; break;
    case OutputPulsesClear:
        for (TriggerPulseForm& f : t.forms)
            f.pulses = 0;
        break;
    default: break;
    }
}

// A new delay or width applies to later pulses; edges already scheduled keep their tick.
void setForm(TriggerState& t, uint32_t what, uint64_t value)
{
    TriggerPulseForm& f = t.forms[(what - kFormBase) / 4];
    switch ((what - kFormBase) % 4) {
    case FormDownscale: f.downscale = static_cast<uint32_t>(value); break;
    case FormSelected: f.selected = static_cast<uint32_t>(value); break;
    case FormDelay: f.delayTicks = value; break;
    case FormWidth: f.widthTicks = value; break;
    }
}

// Applies one value; actions only when `acting`.
bool apply(BoardState& st, uint32_t what, uint64_t value, uint64_t now, bool acting)
{
    // Must come first: kUnknown is UINT32_MAX and would otherwise pass as a form field.
    if (what == kUnknown)
        return false;
    if (what >= kFormBase) {
        setForm(st.trigger, what, value);
    } else if (what < RegisterCount) {
        // load passes false, so a stored configuration fills the registers without starting,
        // clearing or triggering anything.
        if (acting)
            setRegister(st, what, static_cast<uint32_t>(value), now);
        else
            st.trigger.registers[what] = static_cast<uint32_t>(value);
    } else if (what < QueueStatus) {
        if (acting)
            act(st, what, static_cast<uint32_t>(value), now);
    } else {
        return false;  // produced by the system, not written
    }
    return true;
}

bool produce(BoardState& st, uint32_t what, uint64_t now, uint64_t& value)
{
    TriggerState& t = st.trigger;
    switch (what) {
    case QueueStatus:
        // The full bit is worked out on each read and goes away as the queue drains, while the
        // stored bits stay until their action clears them.
        value = t.status | (capacity(t) > 0 && t.queued >= capacity(t) ? kQueueFull : 0);
        return true;
    case FrontInputs: value = t.gpiLevels; return true;
    case MaximumReached: value = idle(t, now) ? 1 : 0; return true;
    case QueueValue: value = std::min<uint64_t>(t.queued, UINT32_MAX); return true;
    // Pulse counters wrap at 32 bits, whereas the periods below stop at the largest value.
    case InputPulses: value = t.inputPulses & UINT32_MAX; return true;
    case InputPeriod: value = std::min<uint64_t>(t.inputPeriod, UINT32_MAX); return true;
    case InputLongest: value = std::min<uint64_t>(t.inputMax, UINT32_MAX); return true;
    case InputShortest: value = std::min<uint64_t>(t.inputMin, UINT32_MAX); return true;
    case OutputPulses:
        // Clamped to the last form, so that a large register value cannot index past the array.
        value = t.forms[std::min(reg(t, OutputStatsSelect), kTriggerForms - 1)].pulses & UINT32_MAX;
        return true;
    default: return false;
    }
}

// An edge of a front input: statistics, the trigger input and the camera's bypass.
void inputEdge(BoardState& st, uint32_t input, bool rising, uint64_t now)
{
    TriggerState& t = st.trigger;
    // A plain input acts on the rising edge, an inverted one on the falling edge.
    const auto active = [rising](uint32_t invert) { return rising != (invert != 0); };
    if (reg(t, StatsSelect) == input && active(reg(t, StatsInvert))) {
        // The first pulse has no predecessor and so gives no period. An inputMin of 0 means that
        // none was measured since the last clear.
        if (t.inputPulses > 0) {
            t.inputPeriod = now - t.inputLastTick;
            t.inputMax = std::max(t.inputMax, t.inputPeriod);
            t.inputMin = t.inputMin == 0 ? t.inputPeriod : std::min(t.inputMin, t.inputPeriod);
        }
        ++t.inputPulses;
        t.inputLastTick = now;
    }
    // The order of the tests matters: passes moves the downscale position on every active edge of
    // the chosen input, even while SelectExternal keeps the pulse from the queue.
    if (reg(t, InputSelect) == input && active(reg(t, InputInvert))
        && passes(t.inputPosition, reg(t, InputDownscale), reg(t, InputSelected)) && reg(t, SelectExternal) == 1)
        arrive(st, now);
    // Values from 16 up select a front input directly: 18 is input 2, whose edge reaches the
    // camera without generator, delay or downscale.
    if (reg(t, CameraSelect) == 16 + input && active(reg(t, CameraInvert)))
        cameraPulse(st, now);
}

int setInput(uint32_t board, uint32_t input, const bool* levels, uint32_t count)
{
    Board* b = Board::open(board);
    if (!b || input > 3)
        return -2070;
    {
        Board::Lock lock(*b);
        BoardState& st = b->state();
        const uint64_t now = ticksAt(monotonicNs());
        // Catches up before the levels change, so that pulses due earlier are not mixed with the
        // new edges. All levels of one call share this tick.
        advance(st, now);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t bit = 1u << input;
            const bool was = (st.trigger.gpiLevels & bit) != 0;
            if (was == levels[i])
                continue;
            // The level is kept even while no design is active; load carries it over.
            st.trigger.gpiLevels ^= bit;
            if (st.trigger.active)
                inputEdge(st, input, levels[i], now);
        }
    }
    b->broadcastChanged();
    return 0;
}

}  // namespace

// Five ticks are 16 ns. Splitting off the remainder keeps the product from overflowing for large
// times: 100 ns gives 6 * 5 + 4 * 5 / 16 = 31.
uint64_t ticksAt(uint64_t ns) { return ns / 16 * 5 + ns % 16 * 5 / 16; }

// Unlike load, this forgets the input levels as well.
void resetLocked(BoardState& st) { st.trigger = TriggerState{}; }

void load(Board& board, const std::vector<std::pair<std::string, uint64_t>>& values)
{
    Board::Lock lock(board);
    BoardState& st = board.state();
    const uint64_t now = ticksAt(monotonicNs());
    // The levels belong to the lines outside, not to the design, so they survive loading a new
    // one.
    const uint32_t levels = st.trigger.gpiLevels;
    st.trigger = TriggerState{};
    st.trigger.gpiLevels = levels;
    // The result is ignored: names that lookup does not know are passed over.
    for (const auto& [name, value] : values)
        apply(st, lookup(name), value, now, false);
    // Left at 0, the first advance would take every period since tick 0 as missed.
    st.trigger.nextTick = now;
    st.trigger.active = 1;
}

bool loaded(Board& board)
{
    Board::Lock lock(board);
    return board.state().trigger.active != 0;
}

bool write(Board& board, const std::string& name, uint64_t value)
{
    bool known;
    {
        Board::Lock lock(board);
        BoardState& st = board.state();
        const uint64_t now = ticksAt(monotonicNs());
        // Time up to now passes under the old settings. The second advance lets the new value take
        // effect at the same tick, such as the first pulse of a generator just started.
        advance(st, now);
        known = apply(st, lookup(name), value, now, true);
        advance(st, now);
    }
    board.broadcastChanged();
    return known;
}

bool read(Board& board, const std::string& name, uint64_t& value)
{
    Board::Lock lock(board);
    BoardState& st = board.state();
    const uint64_t now = ticksAt(monotonicNs());
    advance(st, now);
    // Settings and actions cannot be read back: only status names give true, and otherwise value
    // stays untouched.
    return st.trigger.active && produce(st, lookup(name), now, value);
}

// Takes one pending trigger of the channel if there is one. wakeNs tells when to look again, 0 if
// nothing is scheduled; pulseNs is the time of the pulse taken, 0 if unknown.
bool takeFrameStart(BoardState& st, uint32_t channel, uint64_t nowNs, uint64_t& wakeNs, uint64_t& pulseNs)
{
    wakeNs = 0;
    pulseNs = 0;
    TriggerState& t = st.trigger;
    if (channel == 0 && t.active) {
        const uint64_t now = ticksAt(nowNs);
        advance(st, now);
        uint64_t next = UINT64_MAX;
        if (t.edgeCount > 0)
            next = t.edges[t.edgeFirst];
        // A queued generator with nothing waiting has no next pulse of its own, so it must not
        // cause a wake-up.
        if (generatorRuns(t) && formsPass(t) && (!queued(t) || t.queued > 0 || t.sequenceLeft > 0))
            next = std::min(next, t.nextTick);
        // Tick 31 becomes (496 + 4) / 5 = 100 ns, which ticksAt turns back into 31. Rounded down,
        // the caller would wake a tick early and find nothing.
        if (next != UINT64_MAX)
            wakeNs = (std::max(next, now) * 16 + 4) / 5;  // rounded up to the tick's end
    }
    Channel& ch = st.channels[channel];
    if (ch.triggersPending == 0)
        return false;
    // Pulses put on the line from outside have no time: they come first.
    if (channel == 0 && t.pulseCount > 0 && t.pulseCount >= ch.triggersPending) {
        // With 3 triggers pending and 2 times stored, the first is taken without a time; the next
        // two then get the stored times, oldest first.
        pulseNs = (t.pulseTicks[t.pulseFirst] * 16 + 4) / 5;
        t.pulseFirst = (t.pulseFirst + 1) % kCameraPulseTimes;
        --t.pulseCount;
    }
    --ch.triggersPending;
    return true;
}

// Whether the design will start no further frame unless an input or setting changes. Triggers
// already pending are not looked at, and a free-running generator whose forms pass does not
// settle.
bool settled(BoardState& st, uint32_t channel, uint64_t nowNs)
{
    TriggerState& t = st.trigger;
    if (channel != 0 || !t.active)
        return true;
    advance(st, ticksAt(nowNs));
    const bool generatorDone = !generatorRuns(t) || !formsPass(t) || (queued(t) && t.queued == 0 && t.sequenceLeft == 0);
    return t.edgeCount == 0 && generatorDone;
}

}  // namespace quon::sim::trigger

using namespace quon::sim;

extern "C" int quonSimSetTriggerInput(uint32_t board, uint32_t input, bool high)
{
    // Setting the level the line already has makes no edge.
    return trigger::setInput(board, input, &high, 1);
}

extern "C" int quonSimPulseTriggerInput(uint32_t board, uint32_t input, uint32_t pulses)
{
    // Each pulse rises and falls again; the line is low before and after.
    const bool low = false;
    // Brings the line low first so that the first rise is an edge; with 0 pulses this is all that
    // happens. An error here also keeps the loop from starting.
    int result = trigger::setInput(board, input, &low, 1);
    for (uint32_t i = 0; i < pulses && result == 0; ++i) {
        const bool edges[] = {true, false};
        // Both edges go in under one lock and at one tick, so the catching up between two pulses
        // never sees the line high.
        result = trigger::setInput(board, input, edges, 2);
    }
    return result;
}
