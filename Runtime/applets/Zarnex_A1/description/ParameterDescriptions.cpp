/*
 * Holds the applet's categories and parameters as two constexpr tables and hands them out as
 * read-only spans. Small helpers build the limits of a row, each filling just the fields its kind
 * of value needs, while a macro derives a row's name and number from one token. Category rows name
 * their parent and parameter rows their category through the same enumeration, so a reader can
 * create the category nodes first and hang the parameters below them. The tables are constants, so
 * no set-up call is needed and no state changes. Lookup by id is a linear search over the same
 * parameter rows.
 */
#include "ParameterDescriptions.h"

#include "ParameterIds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace quon::applet::zarnex {
namespace {

using enum Category;

// The kind and the limits helper of a row have to match, because the tree builder chooses the
// limit fields to read by the kind: kU32 and kU64 read what ints fills, kDouble what reals fills,
// kDoubleField what realField fills, kEnum what entries fills and kText what text fills. Every
// helper returns the same type, so a row that pairs kEnum with ints still compiles, but its run of
// entries is then just the default one.
constexpr ParameterInfoKind kU32 = ParameterInfoKind_UInt32;
// Needed where a bound exceeds 4294967295, as the builder narrows the bounds of a kU32 row to 32
// bits. Two rows use it, ZU_SYSTEMMONITOR_FPGA_DNA_LOW and ZU_DEBUGWRITEPIXEL, both with the
// maximum k57Bits. ZU_SYSTEMMONITOR_FPGA_DNA_HIGH can stay kU32 because its maximum, 4294967295,
// is the largest 32-bit value.
constexpr ParameterInfoKind kU64 = ParameterInfoKind_UInt64;
// The values such a row permits come from its run in the entry table, not from a minimum and
// maximum. Parameters may share a run, so an edit to entry rows 84 to 87 reaches both
// ZU_TRIGGERIN_SRC and ZU_TRIGGERIN_STATS_SOURCE.
constexpr ParameterInfoKind kEnum = ParameterInfoKind_Enumeration;
// The default text is the one limit field the builder reads for this kind; it passes no maximum
// length to the table.
constexpr ParameterInfoKind kText = ParameterInfoKind_String;
// Minimum, maximum and increment are plain numbers in the row's own unit, so changing the unit
// text means rescaling all three. ZU_CAMERASIMULATOR_PIXEL_FREQUENCY is given in MHz, where its
// maximum of 4000 means 4000000000 Hz, while the line rate and frame rate rows beside it are in
// Hz.
constexpr ParameterInfoKind kDouble = ParameterInfoKind_Double;
// Differs from kDouble by an element count that the builder passes along when it creates the node.
// The channel current and channel voltage rows use it, each with one element.
constexpr ParameterInfoKind kDoubleField = ParameterInfoKind_DoubleField;

// Makes the builder mark the node as stored in the configuration. It does not follow from the
// other attributes of a row: ZU_TRIGGER_EVENT_COUNT and ZU_FRONT_GPI have the same three attribute
// numbers, yet the first carries the flag and the second does not. Decide it for each new row; a
// row with 0 in this place gets no mark and no command role.
constexpr uint8_t S = kStoredInConfig;
// Gives the node the action role. Six rows carry it: five clear commands, which share the single
// entry row 36, and ZU_SENDSOFTWARETRIGGER, whose range of 1 to 1 leaves 1 as its one value. None
// of them combines it with S, so no action is marked as part of the stored configuration.
constexpr uint8_t A = kActionCommand;
// Gives the node the busy role, for a readout that tells whether an action is still running.
// ZU_SOFTWARETRIGGER_IS_BUSY is the one row with it and follows the row of the action it reports
// on. Keep A and B off the same row: the builder tests them one after the other and would set the
// role twice, the busy role last.
constexpr uint8_t B = kBusyReport;

// Serves both integer kinds. The arguments are not checked against each other, so the row has to
// keep the minimum at or below the maximum and, for kU32, all three within 32 bits. Limits of
// related rows are tuned to each other by hand: ZU_XOFFSET ends at 49144, the greatest width 49152
// less the smallest width 8, and ZU_YOFFSET ends at 65534, one line below the greatest height
// 65535. A change to the width or height range therefore calls for a new offset range too.
constexpr ParameterLimits ints(uint64_t minimum, uint64_t maximum, uint64_t increment)
{
    // Fields that a helper does not set keep the defaults of ParameterLimits. Those defaults have
    // to exist for every field, because the rows are compile-time constants and a field left
    // without a value would stop the table from compiling. The same holds for the other helpers
    // that start from an empty ParameterLimits.
    ParameterLimits l;
    // Unsigned, so a range below zero cannot be written: -1 would turn into 18446744073709551615.
    // Quantities that can be negative, such as the voltages, are described with reals instead.
    l.intMinimum = minimum;
    // A fixed number, even where the true bound depends on another parameter. The phase rows of
    // the pulse form generators list 0 to 6 because the downscale ends at 7, but with a downscale
    // of 3 the phase may only be 0, 1 or 2. These limits cannot express that rule, so a set
    // handler has to test it against the current downscale.
    l.intMaximum = maximum;
    // The distance between permitted values: ZU_WIDTH with 8, 49152 and 8 permits 96 and 104 but
    // not 100. Several readouts, among them the applet version and the 8b10b error counters, have
    // 0 here, which means that no step is described. Code that divides by the increment must test
    // for 0 first.
    l.intIncrement = increment;
    return l;
}

// Three sorts of increment are in use. A real step such as kTick or kDebounceStep describes the
// grid of the hardware, kEpsilon stands on frequencies that have no useful fixed step, and 0
// stands on measured values such as the FPGA temperature. ZU_SYSTEMMONITOR_PORT_BIT_RATE has a
// coarse step: from 0 to 12.5 in steps of 0.625 gives 20 steps.
constexpr ParameterLimits reals(double minimum, double maximum, double increment)
{
    ParameterLimits l;
    // May be negative, unlike the integer minimum; the FPGA voltage rows start at -1000. A lower
    // bound of 0 on a frequency also needs care in code that forms a period from it, as 1 / 0 has
    // no usable result. The line rate and frame rate rows begin at 0.1, which limits the period to
    // 10 seconds.
    l.minimum = minimum;
    // Delay and width of a pulse form generator are given in microseconds, so 34000000 is 34
    // seconds and 68000000 is 68 seconds. Their unit text holds the micro sign as the single byte
    // B5, its Latin-1 code, and not as the two bytes UTF-8 would use; code that displays the unit
    // has to treat it accordingly.
    l.maximum = maximum;
    // Steps such as 0.0032 have no exact binary form, so whether a value lies on the grid cannot
    // be decided by testing a remainder for exactly 0. Round the quotient to the nearest whole
    // number of steps instead: 0.016 / 0.0032 is meant as 5, even if the division gives a
    // neighbouring double.
    l.increment = increment;
    return l;
}

// One pair of bounds stands for the whole field; separate limits for single elements cannot be
// given. The two rows that use it span -100000 to 100000, so the bounds allow for either sign of a
// measured current or voltage.
constexpr ParameterLimits realField(double minimum, double maximum, uint32_t elements)
{
    // The increment is fixed at 0, the same value the single measured values use, because a field
    // row describes readings and not a setting with a grid. A settable field with a real step
    // would need a further argument here.
    ParameterLimits l = reals(minimum, maximum, 0);
    // Set after the call to reals, which knows nothing of elements; in a plain kDouble row the
    // count stays at its default. The builder passes this number to addDoubleFieldParameter, so it
    // fixes the size of the field from the moment the node is created.
    l.elementCount = elements;
    return l;
}

// Names rows of the entry table by position, and nothing ties these numbers to the rows they are
// meant for. The runs in use cover rows 0 to 121 without gap or partial overlap: for example 84 to
// 87, then 88 to 89, 90 to 91, 92 to 117 and 118 to 121. Inserting an entry row therefore moves
// every later run, and each row in kParameters that names one of those must be raised by one. A
// new entry in the middle of a run also raises the count of that run wherever it is used.
constexpr ParameterLimits entries(uint16_t first, uint16_t count)
{
    ParameterLimits l;
    // The second number is a count and not the last row: entries(92, 26) ends at row 117. Both
    // have the same type, so swapped arguments compile and select other rows.
    l.entries = {first, count};
    return l;
}

// Some defaults are file patterns and not names of files: ZU_HAP_FILE starts with "*.hap" and
// ZU_DEBUGSAVECONFIG with "*.mcf". Code that opens a file by these parameters must expect to meet
// the pattern while no name has been set.
constexpr ParameterLimits text(const char* defaultText)
{
    ParameterLimits l;
    // Only the pointer is kept, so the text has to live as long as the table. String literals do;
    // a pointer into a temporary string would not even be accepted in these compile-time rows.
    l.defaultText = defaultText;
    return l;
}

// One design clock tick of 3.2 ns, in microseconds.
constexpr double kTick = 0.0032;
// Debouncing counts in steps of three ticks, up to 63 steps.
constexpr double kDebounceStep = 0.009600000000000001;
// 63 steps of 0.0096 microseconds make 0.6048 microseconds, which is 189 clock ticks of 3.2 ns.
// The parameter's minimum is one step and not 0, so the range holds the 63 settings from 1 to 63
// steps. The value is written out and not computed, so a new step or step count has to be carried
// over here by hand.
constexpr double kDebounceMaximum = 0.6048000000000001;
// About 2.2e-16, the gap between 1 and the next double. As an increment it says that practically
// any value is permitted, yet it is not 0. It is no usable step for counting: near 312500000
// neighbouring doubles lie about 6e-8 apart, so adding kEpsilon there gives the same number back.
// A loop or an up and down control that moves by the increment would stand still.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// The trigger generator counts in 32 bits at 312.5 MHz: just below
// 312500000 / 2^32, up to the double nearest 1 / 3.2e-8.
constexpr double kTriggerMinimumHz = std::bit_cast<double>(0x3FB2A05F1FFFFFFFull);
// The bits name the double directly below 31250000, whose own pattern is 417DCD6500000000. That
// frequency has a period of 32 ns, ten ticks of the 312.5 MHz clock. Writing the bits fixes the
// limit to the last digit, where a decimal literal with too few digits would round to 31250000.
// The minimum is built the same way and lies one double below 0.0727595761, the frequency of a
// period of 2^32 ticks.
constexpr double kTriggerMaximumHz = std::bit_cast<double>(0x417DCD64FFFFFFFFull);
// Equals 144115188075855871, that is 57 one bits. The 1 has to be widened to 64 bits before the
// shift, because shifting a 32-bit int by 57 places is undefined. Rows with this maximum must be
// of kind kU64; as kU32 the builder would narrow it to 4294967295.
constexpr uint64_t k57Bits = (uint64_t{1} << 57) - 1;

// Shared by the parameter rows in the three debug categories, with the exception of
// ZU_CXP_DEBUG_PORT, which brings its own text. The debug category rows themselves have null in
// place of their texts, so code that reads a category's description must allow for null.
constexpr const char* kDebugText = "Debug-Interface, Internal Use ONLY.";
// Stands in all four pulse form generator rows, so an edit changes them together. The number of
// the generator appears in the text that follows it in each row, which has to be edited four
// times.
constexpr const char* kPfgDescription =
    "Pulse form generators define a signal width and delay. Downscaling is possible, too.";

// The position of a row is its identity: the tree builder stores the node of row i under i and
// looks it up by the value of the Category enumeration. Row 3, for instance, has to be the one
// that TriggerInput stands for, or External, Software Trigger and Statistics would hang below
// another category. A parent must also come before its children, as Trigger in row 2 comes before
// Trigger Input in row 3. A new category thus needs a new enumerator at the same position, ahead
// of TopLevel, and a larger array size.
constexpr std::array<CategoryDescription, 24> kCategories{{
    {TopLevel, "CoaXPress", "CoaXPress", 0, "CoaXPress", "CoaXPress interface related parameters",
     "CoaXPress interface related parameters like the camera pixel format."},
    {TopLevel, "ROI", "ROI", 3, "ROI", "Set the grabber ROI ",
     "Set the grabber ROI. The value is independent of the camera ROI. Check the parameter description to learn "
     "about the behavior if the values are less or greater than the camera image size."},
    {TopLevel, "Trigger", "Trigger", 0, nullptr,
     "Parameters to trigger the camera from external, grabber internal or PC sources.",
     "Parameters to trigger the camera from external, grabber internal or PC sources. The trigger system takes "
     "input pulses, scales and queues them and forms the output signals to the camera and the digital outputs."},
    {Trigger, "Trigger Input", "Trigger Input", 0, nullptr, "Configure the trigger input source of the trigger system",
     "Configure the trigger input source of the trigger system: external inputs, the software trigger and the "
     "input statistics."},
    {TriggerInput, "External", "External", 0, nullptr, "External trigger sources",
     "External trigger sources: the front GPI inputs with their polarity, debouncing and downscaling."},
    {TriggerInput, "Software Trigger", "Software Trigger", 0, nullptr,
     "Configure the sorftware trigger of the trigger system",
     "Configure the software trigger of the trigger system. Pulses sent by software are queued when the trigger "
     "queue is enabled."},
    {TriggerInput, "Statistics", "Statistics", 3, "InStatistics", "Trigger system input statistics",
     "Trigger system input statistics: pulse counts and frequencies measured at a selectable input."},
    {Trigger, "Sequencer", "Sequencer", 0, nullptr, "Generate multiple trigger pulses out of one trigger input pulse.",
     "Generate multiple trigger pulses out of one trigger input pulse. The pulses are spaced by the trigger "
     "output frequency."},
    {Trigger, "Queue", "Queue", 0, nullptr,
     "Queue trigger inputs if the input frequency exceeds the define frames per second limit.",
     "Queue trigger inputs if the input frequency exceeds the define frames per second limit. Queued pulses are "
     "sent at the trigger output frequency."},
    {Trigger, "Pulse Form Generator 0", "Pulse Form Generator 0", 0, nullptr, kPfgDescription,
     "Pulse form generator 0: downscaling, delay and width of the generated signal."},
    {Trigger, "Pulse Form Generator 1", "Pulse Form Generator 1", 0, nullptr, kPfgDescription,
     "Pulse form generator 1: downscaling, delay and width of the generated signal."},
    {Trigger, "Pulse Form Generator 2", "Pulse Form Generator 2", 0, nullptr, kPfgDescription,
     "Pulse form generator 2: downscaling, delay and width of the generated signal."},
    {Trigger, "Pulse Form Generator 3", "Pulse Form Generator 3", 0, nullptr, kPfgDescription,
     "Pulse form generator 3: downscaling, delay and width of the generated signal."},
    {Trigger, "Camera Out Signal Mapping", "Camera Out Signal Mapping", 0, nullptr,
     "Mapping of the trigger signals to the camera interface trigger output.",
     "Mapping of the trigger signals to the camera interface trigger output, sent to the camera as trigger "
     "packets."},
    {Trigger, "Digital Output", "Digital Output", 0, nullptr, "Mapping of the trigger signals to the IO outputs.",
     "Mapping of the trigger signals to the IO outputs of the front connector."},
    {DigitalOutput, "Statistics", "Statistics", 3, "OutStatistics",
     "The output statistics module counts the number of output pulses",
     "The output statistics module counts the number of output pulses and reports exceeded period limits and "
     "missing camera frames."},
    {TopLevel, "Overflow", "Buffer Status", 0, "BufferStatus", "Get information about the buffer status and overflows.",
     "Get information about the buffer status and overflows of the frame buffer on the board."},
    {TopLevel, "Output Format", "Output Format", 0, nullptr, "Set the output format of the data to the PC memory.",
     "Set the output format of the data to the PC memory: pixel format, bit alignment and bit shift."},
    {TopLevel, "Camera Simulator", "Camera Simulator", 3, nullptr, "Pattern generator replacing the camera",
     "Pattern generator replacing the camera: image size, gaps, pattern, speed and trigger mode of the "
     "simulated images."},
    {TopLevel, "Miscellaneous", "Miscellaneous", 3, nullptr, "Miscellaneous parameters showing verions and board status",
     "Miscellaneous parameters showing versions and board status: applet identity, timeouts and the system "
     "monitor."},
    {Miscellaneous, "Debug", "Debug", 4, nullptr, nullptr, nullptr},
    {Debug, "Input", "Input", 0, nullptr, nullptr, nullptr},
    {Debug, "Output", "Output", 0, nullptr, nullptr, nullptr},
    {Miscellaneous, "GenTL", "GenTL", 4, nullptr, nullptr, nullptr},
}};

// Yields two fields of a row, the name as text and the id as a number, so that they cannot drift
// apart: ID(ZU_WIDTH) becomes "ZU_WIDTH", ZU_WIDTH. The text is taken from the token as written,
// so renaming a constant also renames the parameter for everyone who looks it up by name. The
// macro is removed again after the table.
#define ID(n) #n, n

// Rows are plain positional initialisers, so their fields must keep the order of
// ParameterDescription. Parameters of one category appear in the tree in the order of their rows,
// after that category's subcategories. Each id must occur once, because lookup stops at the first
// match. Adjust the array size with every row added or removed: too many rows do not compile, but
// a size that is too large compiles and leaves default rows at the end, which the builder would
// visit as well. The feature name is null in many rows, and the short description in some, so
// readers have to allow for both.
constexpr std::array<ParameterDescription, 122> kParameters{{
    // CoaXPress
    {CoaXPress, ID(ZU_PIXELFORMAT), kEnum, "Pixel Format", 3, 1, 0, entries(13, 19), "", "PixelFormat", S,
     "Pixel format of the camera",
     "Pixel format sent by the camera. It must match the camera's setting; the applet unpacks the pixels "
     "accordingly."},
    {CoaXPress, ID(ZU_CXP_TRIGGER_PACKET_MODE), kEnum, "CXP Trigger Packet Mode", 7, 1, 3, entries(32, 2), "",
     nullptr, S, "Trigger packets sent to the camera",
     "Allows to send trigger rising edges only. Used for extreme trigger rates. This parameter can violate the "
     "CXP standard."},
    {CoaXPress, ID(ZU_CXP_STATUS), kU32, "CXP Status", 1, 1, 3, ints(0, 255, 1), "", nullptr, S,
     "Camera status as seen by the grabber",
     "Reflect the current status of the camera as seen by the grabber. Bit[0] signalizes CXP stream packet loss "
     "detection. Bit[1] signalizes single byte error correction in CXP stream packets. Bit[2] signalizes multiple "
     "byte error detection in CXP stream packets. Bit[3..6] are reserved."},
    {CoaXPress, ID(ZU_TRIGGER_EVENT_COUNT), kU32, "Trigger Event Count", 1, 1, 0, ints(0, 1048575, 1), "", nullptr,
     S, "Trigger packets sent to the camera", "Number of trigger packets sent to the camera."},
    {CoaXPress, ID(ZU_TRIGGER_ACKNOWLEDGEMENT_COUNT), kU32, "Trigger Ackknowledgement Count", 1, 1, 0,
     ints(0, 1048575, 1), "", nullptr, S, "Trigger acknowledgements from the camera",
     "Number of trigger acknowledgement packets received from the camera."},
    {CoaXPress, ID(ZU_TRIGGER_WAVE_VIOLATION), kU32, "Trigger Wave Violation", 1, 1, 0, ints(0, 1048575, 1), "",
     nullptr, S, "Trigger wave violations",
     "Number of trigger edges that came too close to the previous one to be sent to the camera."},
    // ROI
    {Roi, ID(ZU_WIDTH), kU32, "Width", 3, 2, 3, ints(8, 49152, 8), "pixel", nullptr, S, "Width of the grabber ROI",
     "Width of the region of interest in pixels. Lines shorter than the width are filled up, longer lines are "
     "cut."},
    {Roi, ID(ZU_HEIGHT), kU32, "Height", 3, 2, 3, ints(1, 65535, 1), "pixel", nullptr, S,
     "Height of the grabber ROI",
     "Height of the region of interest in lines. Frames with fewer lines end early, further lines are cut."},
    {Roi, ID(ZU_XOFFSET), kU32, "XOffset", 3, 2, 3, ints(0, 49144, 8), "pixel", "OffsetX", S,
     "Horizontal offset of the grabber ROI", "Horizontal offset of the region of interest in pixels."},
    {Roi, ID(ZU_YOFFSET), kU32, "YOffset", 3, 2, 3, ints(0, 65534, 1), "pixel", "OffsetY", S,
     "Vertical offset of the grabber ROI", "Vertical offset of the region of interest in lines."},
    // Trigger
    {Trigger, ID(ZU_AREATRIGGERMODE), kEnum, "Area Trigger Mode", 7, 1, 0, entries(78, 3), "", "AreaTriggerMode", S,
     "Source of the trigger pulses",
     "Selects where trigger pulses come from: the internal generator, an external input or software."},
    {Trigger, ID(ZU_TRIGGERSTATE), kEnum, "Trigger State", 7, 1, 0, entries(81, 3), "", "TriggerState", S,
     "Start or stop the trigger module",
     "Starts the trigger module or stops it at once or after the pulse being processed."},
    {Trigger, ID(ZU_TRIGGER_FRAMESPERSECOND), kDouble, "Trigger Output Frequency", 7, 2, 0,
     reals(kTriggerMinimumHz, kTriggerMaximumHz, kEpsilon), "Hz", "TriggerOutputFrequency", S,
     "Frequency of the trigger output",
     "Base frequency (=frame rate) of the trigger output. If the internal generator is used it will use the set "
     "frequency. If an external source is used the set trigger frames per second defines the maximum allowed "
     "value. External trigger signals exceeding this value will be discarded. Check the applet documentation for "
     "more details."},
    // Trigger / Trigger Input / External
    {External, ID(ZU_TRIGGERIN_DEBOUNCE), kDouble, "Input Debounce", 7, 1, 0, reals(kDebounceStep, kDebounceMaximum, kDebounceStep),
     "\xB5s", "TriggerInDebounce", S, "Debounce time of the trigger inputs",
     "Time an input signal must be stable before the trigger system takes its edge."},
    {External, ID(ZU_FRONT_GPI), kU32, "Digital Input at Front GPI", 1, 1, 0, ints(0, 15, 1), "", "FrontGPI", 0,
     "State of the front GPI inputs", "Current state of the four front GPI inputs, one bit each."},
    {External, ID(ZU_TRIGGERIN_SRC), kEnum, "Source", 7, 1, 0, entries(84, 4), "", "TriggerInSource", S,
     "Input of external trigger pulses", "Selects the front GPI input that delivers external trigger pulses."},
    {External, ID(ZU_TRIGGERIN_POLARITY), kEnum, "Polarity", 7, 1, 0, entries(88, 2), "", "TriggerInPolarity", S,
     "Active level of the trigger input", "Selects whether the trigger input is high or low active."},
    {External, ID(ZU_TRIGGERIN_DOWNSCALE), kU32, "Input Downscale", 7, 2, 0, ints(1, 2147483647, 1), "",
     "TriggerInDownscale", S, "Downscale of the input pulses",
     "Only every n-th input pulse is passed on to the trigger system."},
    {External, ID(ZU_TRIGGERIN_DOWNSCALE_PHASE), kU32, "Downscale Phase", 7, 2, 0, ints(0, 4294967294u, 1), "",
     "TriggerInDownscalePhase", S, "Phase of the input downscale",
     "Selects which pulse of each downscale group is passed on; it must be below the input downscale."},
    // Trigger / Trigger Input / Software Trigger
    {SoftwareTrigger, ID(ZU_SENDSOFTWARETRIGGER), kU32, "Send Pulses", 7, 2, 0, ints(1, 1, 1), "pulses",
     "SendSoftwareTrigger", A, "Send software trigger pulses",
     "Send a software trigger pulse or add pulses to trigger queue if enabled."},
    {SoftwareTrigger, ID(ZU_SOFTWARETRIGGER_IS_BUSY), kEnum, "Software Trigger Busy", 1, 1, 0, entries(90, 2), "",
     "SoftwareTriggerIsBusy", B, "Software trigger still busy",
     "Tells whether software trigger pulses are still being sent."},
    {SoftwareTrigger, ID(ZU_SOFTWARETRIGGER_QUEUE_FILLLEVEL), kU32, "Software Trigger Queue Fill Level", 1, 2, 0,
     ints(0, 2040, 1), "pulses", "SoftwareTriggerQueueFillLevel", 0, "Queued software pulses",
     "Number of software trigger pulses waiting in the queue."},
    // Trigger / Trigger Input / Statistics
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_SOURCE), kEnum, "Statistics Source", 7, 1, 3, entries(84, 4), "",
     "TriggerInStatisticsSource", S, "Input measured by the statistics",
     "Selects the input whose pulses the input statistics count and measure."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_POLARITY), kEnum, "Statistics Polarity", 7, 1, 3, entries(88, 2), "",
     "TriggerInStatisticsPolarity", S, "Polarity of the measured input",
     "Selects whether the measured input is high or low active."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_PULSECOUNT), kU32, "Input Pulses", 1, 1, 3, ints(0, 65535, 1), "pulses",
     "TriggerInStatisticsPulseCount", 0, "Counted input pulses", "Number of pulses counted at the measured input."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR), kEnum, "Clear Pulse Count", 7, 1, 3, entries(36, 1),
     "", "TriggerInStatisticsPulseCountClear", A, "Clear the input pulse count",
     "Sets the input pulse count back to zero."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_FREQUENCY), kDouble, "Current Frequency", 1, 1, 3,
     reals(0, 312500000, kEpsilon), "Hz", "TriggerInStatisticsFrequency", 0, "Current input frequency",
     "Frequency of the measured input, from the last two pulses."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_MINFREQUENCY), kDouble, "Minimum Frequency", 1, 1, 3,
     reals(0, 312500000, kEpsilon), "Hz", "TriggerInStatisticsMinimumFrequency", 0, "Lowest input frequency",
     "Lowest frequency of the measured input since the last clear."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_MAXFREQUENCY), kDouble, "Maximum Frequency", 1, 1, 3,
     reals(0, 312500000, kEpsilon), "Hz", "TriggerInStatisticsMaximumFrequency", 0, "Highest input frequency",
     "Highest frequency of the measured input since the last clear."},
    {InputStatistics, ID(ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR), kEnum, "Clear MinMax Frequency", 7, 1, 3,
     entries(36, 1), "", "TriggerInStatisticsMinMaxFrequencyClear", A, "Clear the frequency extremes",
     "Restarts the measurement of the lowest and the highest input frequency."},
    // Trigger / Sequencer
    {Sequencer, ID(ZU_TRIGGER_MULTIPLY_PULSES), kU32, "Upscale Trigger Pulses", 7, 1, 0, ints(1, 65535, 1), "",
     nullptr, S, "Pulses per input pulse", "Number of trigger pulses generated for each input pulse."},
    // Trigger / Queue
    {Queue, ID(ZU_TRIGGERQUEUE_MODE), kEnum, "Queue Mode", 7, 1, 0, entries(34, 2), "", "TriggerQueueMode", S,
     "Switch the trigger queue", "Switches the queueing of trigger pulses that exceed the output frequency on."},
    {Queue, ID(ZU_TRIGGERQUEUE_FILLLEVEL), kU32, "Fill Level", 1, 1, 0, ints(0, 2040, 1), "pulses",
     "TriggerQueueFillLevel", 0, "Queued trigger pulses", "Number of trigger pulses waiting in the queue."},
    // Trigger / Pulse Form Generator 0 to 3
    {PulseFormGenerator0, ID(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE), kU32, "Downscale", 7, 2, 0, ints(1, 7, 1), "",
     "TriggerPulseFormGenerator0Downscale", S, "Downscale of generator 0",
     "Pulse form generator 0 passes only every n-th pulse."},
    {PulseFormGenerator0, ID(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE), kU32, "Phase", 7, 2, 0, ints(0, 6, 1), "",
     "TriggerPulseFormGenerator0DownscalePhase", S, "Downscale phase of generator 0",
     "Selects which pulse of each downscale group generator 0 passes; it must be below the downscale."},
    {PulseFormGenerator0, ID(ZU_TRIGGER_PULSEFORMGEN0_DELAY), kDouble, "Delay", 7, 1, 0, reals(0, 34000000, kTick),
     "\xB5s", "TriggerPulseFormGenerator0Delay", S, "Delay of generator 0",
     "Delay of the output signal of pulse form generator 0 after its input pulse."},
    {PulseFormGenerator0, ID(ZU_TRIGGER_PULSEFORMGEN0_WIDTH), kDouble, "Signal Width", 7, 1, 0,
     reals(1, 68000000, kTick), "\xB5s", "TriggerPulseFormGenerator0Width", S, "Signal width of generator 0",
     "Width of the output signal of pulse form generator 0."},
    {PulseFormGenerator1, ID(ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE), kU32, "Downscale", 7, 2, 0, ints(1, 7, 1), "",
     "TriggerPulseFormGenerator1Downscale", S, "Downscale of generator 1",
     "Pulse form generator 1 passes only every n-th pulse."},
    {PulseFormGenerator1, ID(ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE_PHASE), kU32, "Phase", 7, 2, 0, ints(0, 6, 1), "",
     "TriggerPulseFormGenerator1DownscalePhase", S, "Downscale phase of generator 1",
     "Selects which pulse of each downscale group generator 1 passes; it must be below the downscale."},
    {PulseFormGenerator1, ID(ZU_TRIGGER_PULSEFORMGEN1_DELAY), kDouble, "Delay", 7, 1, 0, reals(0, 34000000, kTick),
     "\xB5s", "TriggerPulseFormGenerator1Delay", S, "Delay of generator 1",
     "Delay of the output signal of pulse form generator 1 after its input pulse."},
    {PulseFormGenerator1, ID(ZU_TRIGGER_PULSEFORMGEN1_WIDTH), kDouble, "Signal Width", 7, 1, 0,
     reals(1, 68000000, kTick), "\xB5s", "TriggerPulseFormGenerator1Width", S, "Signal width of generator 1",
     "Width of the output signal of pulse form generator 1."},
    {PulseFormGenerator2, ID(ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE), kU32, "Downscale", 7, 2, 0, ints(1, 7, 1), "",
     "TriggerPulseFormGenerator2Downscale", S, "Downscale of generator 2",
     "Pulse form generator 2 passes only every n-th pulse."},
    {PulseFormGenerator2, ID(ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE_PHASE), kU32, "Phase", 7, 2, 0, ints(0, 6, 1), "",
     "TriggerPulseFormGenerator2DownscalePhase", S, "Downscale phase of generator 2",
     "Selects which pulse of each downscale group generator 2 passes; it must be below the downscale."},
    {PulseFormGenerator2, ID(ZU_TRIGGER_PULSEFORMGEN2_DELAY), kDouble, "Delay", 7, 1, 0, reals(0, 34000000, kTick),
     "\xB5s", "TriggerPulseFormGenerator2Delay", S, "Delay of generator 2",
     "Delay of the output signal of pulse form generator 2 after its input pulse."},
    {PulseFormGenerator2, ID(ZU_TRIGGER_PULSEFORMGEN2_WIDTH), kDouble, "Signal Width", 7, 1, 0,
     reals(1, 68000000, kTick), "\xB5s", "TriggerPulseFormGenerator2Width", S, "Signal width of generator 2",
     "Width of the output signal of pulse form generator 2."},
    {PulseFormGenerator3, ID(ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE), kU32, "Downscale", 7, 2, 0, ints(1, 7, 1), "",
     "TriggerPulseFormGenerator3Downscale", S, "Downscale of generator 3",
     "Pulse form generator 3 passes only every n-th pulse."},
    {PulseFormGenerator3, ID(ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE_PHASE), kU32, "Phase", 7, 2, 0, ints(0, 6, 1), "",
     "TriggerPulseFormGenerator3DownscalePhase", S, "Downscale phase of generator 3",
     "Selects which pulse of each downscale group generator 3 passes; it must be below the downscale."},
    {PulseFormGenerator3, ID(ZU_TRIGGER_PULSEFORMGEN3_DELAY), kDouble, "Delay", 7, 1, 0, reals(0, 34000000, kTick),
     "\xB5s", "TriggerPulseFormGenerator3Delay", S, "Delay of generator 3",
     "Delay of the output signal of pulse form generator 3 after its input pulse."},
    {PulseFormGenerator3, ID(ZU_TRIGGER_PULSEFORMGEN3_WIDTH), kDouble, "Signal Width", 7, 1, 0,
     reals(1, 68000000, kTick), "\xB5s", "TriggerPulseFormGenerator3Width", S, "Signal width of generator 3",
     "Width of the output signal of pulse form generator 3."},
    // Trigger / Camera Out Signal Mapping
    {CameraOutSignalMapping, ID(ZU_TRIGGERCAMERA_OUT_SELECT), kEnum, "Camera Trigger Out Mapping", 7, 1, 0,
     entries(92, 26), "", "TriggerCameraOutSelect", S, "Signal sent to the camera",
     "Selects the signal that is sent to the camera as its trigger."},
    // Trigger / Digital Output
    {DigitalOutput, ID(ZU_TRIGGEROUT_SELECT_FRONT_GPO_0), kEnum, "Output Front GPO 0", 7, 1, 0, entries(92, 26), "",
     "TriggerOutSelectFrontGPO0", S, "Signal at front GPO 0", "Selects the signal driven on front output GPO 0."},
    {DigitalOutput, ID(ZU_TRIGGEROUT_SELECT_FRONT_GPO_1), kEnum, "Output Front GPO 1", 7, 1, 0, entries(92, 26), "",
     "TriggerOutSelectFrontGPO1", S, "Signal at front GPO 1", "Selects the signal driven on front output GPO 1."},
    // Trigger / Digital Output / Statistics
    {OutputStatistics, ID(ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS), kEnum, "Trigger Exceeded Period Limits", 1, 1, 3,
     entries(0, 2), "", nullptr, 0, "Input faster than the output",
     "Tells whether input pulses came faster than the trigger output frequency allows and were discarded."},
    {OutputStatistics, ID(ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS_CLEAR), kEnum, "Clear Exceeded Period Limits Register", 7,
     1, 3, entries(36, 1), "", nullptr, A, "Clear the exceeded period flag",
     "Clears the flag of exceeded period limits."},
    {OutputStatistics, ID(ZU_TRIGGEROUT_STATS_SOURCE), kEnum, "Source", 7, 1, 3, entries(118, 4), "",
     "TriggerOutStatisticsSource", S, "Output counted by the statistics",
     "Selects the pulse form generator whose output pulses are counted."},
    {OutputStatistics, ID(ZU_TRIGGEROUT_STATS_PULSECOUNT), kU32, "Pulse Count", 1, 1, 3, ints(0, 65535, 1),
     "pulses", "TriggerOutStatisticsPulseCount", 0, "Counted output pulses",
     "Number of output pulses counted at the selected source."},
    {OutputStatistics, ID(ZU_TRIGGEROUT_STATS_PULSECOUNT_CLEAR), kEnum, "Clear pulse counter", 7, 1, 3,
     entries(36, 1), "", "TriggerOutStatisticsPulseCountClear", A, "Clear the output pulse count",
     "Sets the output pulse count back to zero."},
    {OutputStatistics, ID(ZU_MISSING_CAMERA_FRAME_RESPONSE), kEnum, "Missing Camera Frame Response", 1, 1, 3,
     entries(0, 2), "", nullptr, 0, "Camera missed a trigger",
     "Tells whether the camera failed to answer a trigger pulse with a frame."},
    {OutputStatistics, ID(ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR), kEnum, "Clear Frame Response Register", 7, 1, 3,
     entries(36, 1), "", nullptr, A, "Clear the missing frame flag", "Clears the flag of missing camera frames."},
    // Overflow
    {Overflow, ID(ZU_FILLLEVEL), kU32, "Buffer Fill Level", 1, 1, 0, ints(0, 100, 1), "%", "FillLevel", 0,
     "Fill level of the frame buffer",
     "Current fill level of the buffer. The value allows to check if the mean input bandwidth of the camera is to "
     "high to be processed with the applet."},
    {Overflow, ID(ZU_OVERFLOW), kU32, "Buffer Overflow", 1, 1, 0, ints(0, 1, 1), "", nullptr, 0,
     "Frame buffer overflow",
     "Signals if the image buffer is in overflow state. Note that an overflow results in loss of images. The "
     "parameter is reset at each readout cycle."},
    // Output Format
    {OutputFormat, ID(ZU_FORMAT), kEnum, "Output Format", 3, 1, 0, entries(39, 25), "", nullptr, S,
     "Pixel format in PC memory", "Pixel format of the images written to PC memory."},
    {OutputFormat, ID(ZU_BITALIGNMENT), kEnum, "Alignment", 3, 1, 0, entries(64, 3), "", "BitAlignment", S,
     "Alignment of the pixel bits",
     "Alignment of the pixel bits within the output pixel when the output has more bits than the camera."},
    {OutputFormat, ID(ZU_PIXELDEPTH), kU32, "Pixel Depth", 1, 1, 0, ints(0, 128, 1), "bit", "PixelDepth", 0,
     "Bits per output pixel", "Number of bits per pixel of the output format."},
    {OutputFormat, ID(ZU_CUSTOM_BIT_SHIFT_RIGHT), kU32, "Bit Shift Right", 3, 2, 0, ints(0, 15, 1), "bit", nullptr,
     S, "Custom right shift of the pixel bits", "Number of bits the pixels are shifted right in custom bit shift mode."},
    // Camera Simulator
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_ENABLE), kEnum, "Image Source", 7, 1, 3, entries(67, 2), "", nullptr, S,
     nullptr,
     "Use internal frame generator or Camera input. Only 8 bit as pixel format is supported correctly."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_WIDTH), kU32, "Width", 7, 2, 3, ints(1, 258048, 1), "pixel", nullptr, S,
     nullptr,
     "Image width of camera simulator. Width is automatically rounded up to internal processing granularity. "
     "Reading the parameter will return the rounded value."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_LINE_GAP), kU32, "Line Gap", 7, 2, 3, ints(0, 258048, 1), "pixel",
     nullptr, S, nullptr, "Pause between two simulated lines, in pixels."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_HEIGHT), kU32, "Height", 7, 2, 3, ints(1, 65536, 1), "pixel", nullptr, S,
     nullptr, "Image height of the camera simulator in lines."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_FRAME_GAP), kU32, "Frame Gap", 7, 2, 3, ints(0, 65536, 1), "pixel",
     nullptr, S, nullptr, "Pause between two simulated frames, in lines."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_PATTERN), kEnum, "Pattern", 7, 1, 3, entries(69, 3), "", nullptr, S,
     nullptr, "Test pattern of the simulated images."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_PATTERN_OFFSET), kU32, "Pattern Offset", 7, 2, 3, ints(0, 255, 1),
     "pixel value", nullptr, S, nullptr, "Pixel value the test pattern starts with."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_ROLL), kEnum, "Roll", 7, 1, 3, entries(34, 2), "", nullptr, S, nullptr,
     "Moves the test pattern by one pixel from frame to frame."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_SELECT_MODE), kEnum, "Speed Mode", 7, 1, 3, entries(72, 3), "", nullptr,
     S, nullptr, "Selects whether the pixel frequency, the line rate or the frame rate sets the simulator's speed."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_PIXEL_FREQUENCY), kDouble, "Pixel Frequency", 7, 2, 3,
     reals(0, 4000, kEpsilon), "MHz", nullptr, S, nullptr, "Pixel frequency of the simulator in pixel frequency mode."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_LINERATE), kDouble, "Line Rate", 7, 2, 3, reals(0.1, 10000000, kEpsilon),
     "Hz", nullptr, S, nullptr, "Line rate of the simulator in line rate mode."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_FRAMERATE), kDouble, "Framerate", 7, 2, 3,
     reals(0.1, 10000000, kEpsilon), "Hz", nullptr, S, nullptr, "Frame rate of the simulator in frame rate mode."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_TRIGGER_MODE), kEnum, "Trigger Mode", 7, 1, 3, entries(75, 3), "",
     nullptr, S, nullptr, "Selects whether the simulator runs freely or is triggered per line or per frame."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_ACTIVE), kU32, "Active Parts", 1, 1, 3, ints(1, 2000, 1), "pixel",
     nullptr, S, nullptr, "Active part of a simulated line."},
    {CameraSimulator, ID(ZU_CAMERASIMULATOR_PASSIVE), kU32, "Passive Parts", 1, 1, 3, ints(1, 2000, 1), "pixel",
     nullptr, S, nullptr, "Passive part of a simulated line."},
    // Miscellaneous
    {Miscellaneous, ID(ZU_TIMEOUT), kU32, "Timeout", 7, 1, 3, ints(2, 2147483646, 1), "seconds", nullptr, S, nullptr,
     "Internal framegrabber image timeout. This is independend of the runtime acquisition timeout value."},
    {Miscellaneous, ID(ZU_APPLET_VERSION), kU32, "Applet version", 1, 1, 3, ints(0, 0, 0), "", nullptr, 0,
     "Version of the applet", "Version number of the applet."},
    {Miscellaneous, ID(ZU_APPLET_REVISION), kU32, "Applet revision", 1, 1, 3, ints(0, 0, 0), "", nullptr, 0,
     "Revision of the applet", "Revision number of the applet."},
    {Miscellaneous, ID(ZU_APPLET_ID), kText, "Applet Id", 1, 1, 3, text(""), "", nullptr, 0, "Applet identifier",
     "Identifier of the applet's design."},
    {Miscellaneous, ID(ZU_APPLET_BUILD_TIME), kText, "Build Time", 1, 1, 3, text(""), "", nullptr, 0,
     "Build time of the applet", "Time the applet's design was built."},
    {Miscellaneous, ID(ZU_HAP_FILE), kText, "HAP file", 1, 1, 3, text("*.hap"), "", nullptr, 0, nullptr,
     "The name of the Hardware-Applet (HAP) file on which this Lumvar is based."},
    {Miscellaneous, ID(ZU_DMASTATUS), kU32, "DMA Status", 1, 1, 3, ints(0, 0, 0), "", "DMAStatus", 0,
     "Acquisition state of the DMA",
     "Returns the status of the DMA transmission i.e. acquisition state. 0 = stopped DMA, 1 = started DMA"},
    {Miscellaneous, ID(ZU_CAMSTATUS), kU32, "Camera Status", 1, 1, 4, ints(0, 1, 1), "", nullptr, 0, nullptr,
     "Returns 1 while a camera is connected and sends data."},
    {Miscellaneous, ID(ZU_CAMSTATUS_EXTENDED), kU32, "Camera Status Extended", 1, 1, 4, ints(0, 255, 1), "", nullptr,
     0, nullptr,
     "Returns the extended status of the camera. Bit = meaning: 0 = CameraPixelClk, 1 = CameraLval, 2 = "
     "CameraFval, 3 = Camera CC1 Signal, 4 = ExTrg / external trigger, 5 = BufferOverflow, 6 = BufferStatus-LSB, "
     "7 = BufferStatus-MSB"},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_FPGA_TEMPERATURE), kDouble, "FGPA Temperature", 1, 1, 4, reals(0, 1000, 0),
     "Celsius", nullptr, 0, nullptr, "Temperature of the FPGA."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_FPGA_VCC_INT), kDouble, "FGPA Vcc Int", 1, 1, 4, reals(-1000, 1000, 0), "V",
     nullptr, 0, nullptr, "Internal core voltage of the FPGA."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_FPGA_VCC_AUX), kDouble, "FGPA Vcc Aux", 1, 1, 4, reals(-1000, 1000, 0), "V",
     nullptr, 0, nullptr, "Auxiliary voltage of the FPGA."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_FPGA_VCC_BRAM), kDouble, "FGPA Vcc BRAM", 1, 1, 4, reals(-1000, 1000, 0), "V",
     nullptr, 0, nullptr, "Block RAM voltage of the FPGA."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_CURRENT_LINK_SPEED), kDouble, "Current Link Speed", 1, 1, 4,
     reals(0, 1000, 0), "GB/s", nullptr, 0, nullptr,
     "Returns the current PCIe link speed in Gibibyte (2^30 byte)."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_PCIE_TRAINED_PAYLOAD_SIZE), kU32, "PCIe Trained Payload Size", 1, 1, 4,
     ints(0, 1024, 0), "byte", nullptr, 0, nullptr, "Maximum payload size the PCIe link was trained to."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_PCIE_TRAINED_REQUEST_SIZE), kU32, "PCIe Trained Request Size", 1, 1, 4,
     ints(0, 4096, 0), "byte", nullptr, 0, nullptr, "Maximum read request size the PCIe link was trained to."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_FPGA_DNA_LOW), kU64, "FPGA DNA Low", 1, 1, 3, ints(0, k57Bits, 0), "", nullptr,
     0, nullptr, "Low 57 bits of the FPGA's unique device identifier."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_FPGA_DNA_HIGH), kU32, "FPGA DNA High", 1, 1, 3, ints(0, 4294967295u, 0), "",
     nullptr, 0, nullptr, "High bits of the FPGA's unique device identifier."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_CHANNEL_CURRENT), kDoubleField, "Channel Current", 1, 1, 4,
     realField(-100000, 100000, 1), "A", nullptr, 0, nullptr, "Current drawn by the camera on each channel."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_CHANNEL_VOLTAGE), kDoubleField, "Channel Voltage", 1, 1, 4,
     realField(-100000, 100000, 1), "V", nullptr, 0, nullptr, "Voltage supplied to the camera on each channel."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_EXTERNAL_POWER), kEnum, "External Power", 1, 1, 4, entries(2, 2), "", nullptr,
     0, nullptr, "Tells whether the board's external power supply is connected."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_POWER_OVER_CXP_STATE), kEnum, "Power Over CXP State", 1, 1, 4, entries(4, 9),
     "", nullptr, 0, nullptr, "State of the power supplied to the camera over the CoaXPress link."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_NOT_IN_TABLE_8B10B_ERROR), kU32, "Not In Table Table 8b10b Error", 1, 1, 4,
     ints(0, 16777215, 0), "", nullptr, 0, nullptr, "Number of received 8b10b symbols that are not in the code table."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_DISPARITY_8B_10B_ERROR), kU32, "Disparity 8b10b Error", 1, 1, 4,
     ints(0, 16777215, 0), "", nullptr, 0, nullptr, "Number of 8b10b running disparity errors on the link."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_BYTE_ALIGNMENT_8B_10B_LOCKED), kEnum, "Byte Alignment 8B 10 B Locked", 1, 1, 4,
     entries(0, 2), "", nullptr, 0, nullptr, "Tells whether the link receiver is locked to the 8b10b byte alignment."},
    {Miscellaneous, ID(ZU_SYSTEMMONITOR_PORT_BIT_RATE), kDouble, "Port Bit Rate", 1, 1, 4, reals(0, 12.5, 0.625),
     "Gb/s", nullptr, 0, nullptr, "Bit rate of the camera port's link."},
    // Miscellaneous / Debug
    {Debug, ID(ZU_CXP_DEBUG_PORT), kEnum, "CXP debug Port", 7, 1, 4, entries(0, 2), "", nullptr, 0, nullptr,
     "IInternal Use Only"},
    {Debug, ID(ZU_DEBUGSOURCE), kU32, "Debug Source", 7, 2, 4, ints(0, 10, 1), "", nullptr, S, nullptr, kDebugText},
    {Debug, ID(ZU_DEBUGSOURCENAME), kText, "Debug Source Name", 1, 1, 4, text(""), "", nullptr, 0, nullptr,
     kDebugText},
    {Debug, ID(ZU_DEBUGSAVECONFIG), kText, "Debug Save Config", 7, 1, 4, text("*.mcf"), "", nullptr, 0, nullptr,
     kDebugText},
    // Miscellaneous / Debug / Input
    {DebugInput, ID(ZU_DEBUGINENABLE), kEnum, "Debug Input Mode", 7, 1, 4, entries(34, 2), "", nullptr, S, nullptr,
     kDebugText},
    {DebugInput, ID(ZU_DEBUGFILE), kText, "Debug File", 7, 1, 4, text(""), "", nullptr, S, nullptr, kDebugText},
    {DebugInput, ID(ZU_DEBUGINSERT), kEnum, "Debug Insert Image", 7, 1, 4, entries(36, 1), "", nullptr, 0, nullptr,
     kDebugText},
    {DebugInput, ID(ZU_DEBUGWRITEPIXEL), kU64, "Debug Write Pixel", 7, 2, 4, ints(0, k57Bits, 1), "", nullptr, 0,
     nullptr, kDebugText},
    {DebugInput, ID(ZU_DEBUGWRITEFLAG), kEnum, "Debug Write Flag", 7, 1, 4, entries(37, 2), "", nullptr, 0, nullptr,
     kDebugText},
    {DebugInput, ID(ZU_DEBUGREADY), kEnum, "Debug Write Ready", 1, 1, 4, entries(0, 2), "", nullptr, 0, nullptr,
     kDebugText},
    // Miscellaneous / Debug / Output
    {DebugOutput, ID(ZU_DEBUGOUTENABLE), kEnum, "Debug Output Mode", 7, 1, 4, entries(34, 2), "", nullptr, S, nullptr,
     kDebugText},
    {DebugOutput, ID(ZU_DEBUGOUTXPOS), kU32, "Debug Output XPosition", 1, 1, 4, ints(8, 49152, 1), "pixel", nullptr,
     0, nullptr, kDebugText},
    {DebugOutput, ID(ZU_DEBUGOUTYPOS), kU32, "Debug Output YPosition", 1, 1, 4, ints(1, 65535, 1), "pixel", nullptr,
     0, nullptr, kDebugText},
    {DebugOutput, ID(ZU_DEBUGOUTPIXEL), kU32, "Debug Output Pixel", 1, 2, 4, ints(0, 4294967295u, 1), "pixel",
     nullptr, 0, nullptr, kDebugText},
    // Miscellaneous / GenTL
    {GenTL, ID(ZU_GENTL_INFO_VERSION), kText, "Version", 1, 1, 4, text(""), "", nullptr, 0, nullptr,
     "Version of the GenTL interface information of this applet."},
    {GenTL, ID(ZU_GENTL_INFO_IGNOREZUFORMAT), kText, "IgnoreZUFormat", 1, 1, 4, text(""), "", nullptr, 0, nullptr,
     "Tells GenTL producers whether to ignore the applet's output format parameter."},
}};

#undef ID

}  // namespace

// The index of a row in this span equals the numeric value of its Category, so the span may be
// indexed with a category other than TopLevel. TopLevel has no row; it just says that a category
// has no parent.
std::span<const CategoryDescription> categoryDescriptions()
{
    // The array turns into a span of pointer and length without copying. It has static storage and
    // is built at compile time, so the span stays valid for the whole run and may be requested
    // even from the constructor of a global object.
    return kCategories;
}

// Gives the rows in table order, which is the order in which the builder creates the nodes and
// calls enter. The order is grouped by category and not sorted by id, so a binary search by id
// would not be valid here.
std::span<const ParameterDescription> parameterDescriptions()
{
    // As with the categories, a view of the constant itself: pointers to rows may be kept, and
    // concurrent readers need no lock because nothing writes to the table.
    return kParameters;
}

// Gives a pointer into the constant table, which the caller must not free, or null for an id
// without a row. Test for null before use, since ids may come from outside the table. The limits
// found here are the ones written in the row; limits rewritten later in a node do not show up.
const ParameterDescription* findParameterDescription(int32_t id)
{
    // Compares row by row, up to 122 times for an unknown id. That is cheap for single requests;
    // code that needs the same description again and again can keep the pointer, as the rows do
    // not move. With a duplicate id the earlier row would win and the later one could not be
    // reached through this function.
    auto it = std::find_if(kParameters.begin(), kParameters.end(),
                           [id](const ParameterDescription& p) { return p.id == id; });
    // The end test comes first because the end iterator must not be dereferenced. Taking the
    // address of the dereferenced iterator gives a plain pointer even with a library whose array
    // iterators are classes.
    return it == kParameters.end() ? nullptr : &*it;
}

}  // namespace quon::applet::zarnex
