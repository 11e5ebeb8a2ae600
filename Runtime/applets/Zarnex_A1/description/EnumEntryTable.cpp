/*
 * Keeps one constant table of named integer choices and hands out read-only views of it. The rows
 * of one choice list stand next to each other, and a caller selects a list by an EnumEntryRun, a
 * first index and a count. The membership test gets its rows from the run lookup, so both share
 * the same bounds handling. A number has meaning only together with its run: 1 is "Yes" in rows
 * 0-1 and "Generator" in rows 78-80. The table is built at compile time and is not changed
 * afterwards, so the calls need no set-up and no order.
 */
#include "EnumEntryTable.h"

#include <algorithm>
#include <array>

namespace quon::applet::zarnex {
namespace {

// The # operator turns the argument into text and the compiler joins the neighbouring literals, so
// BYPASS(0) becomes "Bypass the Front GPI 0 signal directly to the output". The argument has to be
// the digit itself, because # does not expand a macro or evaluate an expression: BYPASS(1+1) would
// put "1+1" in the text. The result is a single literal, so a row can keep a plain pointer to it.
#define BYPASS(n) "Bypass the Front GPI " #n " signal directly to the output"
// The counterpart for the inverted signals. The two texts differ only in the word "inverted", so a
// change of wording in one normally belongs in the other too. Both names are undefined again after
// the table, which keeps them from touching later code.
#define NOT_BYPASS(n) "Bypass the inverted Front GPI " #n " signal directly to the output"

// Positions are part of the contract: a run is just indices, so a row inserted in the middle
// shifts every later list, and the runs that point there must move with it. The size must follow
// the row count as well; a surplus row does not compile, but a missing one leaves a zero-filled
// row at the end. In the output formats the depth is written as hex digits that read like decimal:
// BayerGR10 has order 1 and depth 0x10, giving 0x3000 + 0x100 + 0x10 = 0x3110, not 0x310A.
constexpr std::array<EnumEntryRow, 122> kRows{{
    // 0-1: yes / no
    {"Yes", 1, "ZU_YES", "Yes", "", "Yes"},
    {"No", 0, "ZU_NO", "No", "", "No"},
    // 2-3: external power
    {"Good", 1, "ZU_GOOD", "Power is ok", "", "PowerGood"},
    {"No Power", 0, "ZU_NO_POWER", "No power", "", "NoPower"},
    // 4-12: power over CoaXPress
    {"Booting, not initalized", 1, "ZU_POCXP_STATE_BOOTING", "Booting, not initalized", "", "PoCXPBooting"},
    {"no cable connected", 2, "ZU_POCXP_STATE_NOCABLE", "No cable connected", "", "PoCXPNotConnected"},
    {"no Power over CXP", 4, "ZU_POCXP_STATE_NOPOCXP", "No Power over CXP", "", "PoCXPDisabled"},
    {"Power over CXP OK", 8, "ZU_POCXP_STATE_POCXPOK", "Power over CXP OK", "", "PoCXPOK"},
    {"minimum current", 16, "ZU_POCXP_STATE_MIN_CURR", "Minimum current", "", "PoCXPMinCurrent"},
    {"maximum current", 32, "ZU_POCXP_STATE_MAX_CURR", "Maximum current", "", "PoCXPMaxCurrent"},
    {"low voltage", 64, "ZU_POCXP_STATE_LOW_VOLT", "Low voltage", "", "PoCXPLowVolt"},
    {"over voltage", 128, "ZU_POCXP_STATE_OVER_VOLT", "Over voltage", "", "PoCXPOverVolt"},
    {"ADC Chip Error", 256, "ZU_POCXP_STATE_ADC_CHIP_ERROR", "ADC Chip Error", "", "PoCXPADCChipError"},
    // 13-31: camera pixel formats (family, sub-format, depth code as hex digits)
    {"BayerGR 8bit", 0x311, "BayerGR8", "Bayer Green-Red 8-bit", "", "BayerGR8"},
    {"BayerGR 10bit", 0x312, "BayerGR10", "Bayer Green-Red 10-bit packed", "", "BayerGR10p"},
    {"BayerGR 12bit", 0x313, "BayerGR12", "Bayer Green-Red 12-bit packed", "", "BayerGR12p"},
    {"BayerRG 8bit", 0x321, "BayerRG8", "Bayer Red-Green 8-bit", "", "BayerRG8"},
    {"BayerRG 10bit", 0x322, "BayerRG10", "Bayer Red-Green 10-bit packed", "", "BayerRG10p"},
    {"BayerRG 12bit", 0x323, "BayerRG12", "Bayer Red-Green 12-bit packed", "", "BayerRG12p"},
    {"BayerGB 8bit", 0x331, "BayerGB8", "Bayer Green-Blue 8-bit", "", "BayerGB8"},
    {"BayerGB 10bit", 0x332, "BayerGB10", "Bayer Green-Blue 10-bit packed", "", "BayerGB10p"},
    {"BayerGB 12bit", 0x333, "BayerGB12", "Bayer Green-Blue 12-bit packed", "", "BayerGB12p"},
    {"BayerBG 8bit", 0x341, "BayerBG8", "Bayer Blue-Green 8-bit", "", "BayerBG8"},
    {"BayerBG 10bit", 0x342, "BayerBG10", "Bayer Blue-Green 10-bit packed", "", "BayerBG10p"},
    {"BayerBG 12bit", 0x343, "BayerBG12", "Bayer Blue-Green 12-bit packed", "", "BayerBG12p"},
    {"Mono 8bit", 0x101, "Mono8", "Monochrome 8-bit", "", "Mono8"},
    {"Mono 10bit", 0x102, "Mono10", "Monochrome 10-bit", "", "Mono10"},
    {"Mono 12bit", 0x103, "Mono12", "Monochrome 12-bit", "", "Mono12"},
    {"RGB 8bit", 0x401, "RGB8", "Red-Green-Blue 8-bit", "", "RGB8"},
    {"RGB 10bit", 0x402, "RGB10", "Red-Green-Blue 10-bit packed", "", "RGB10p"},
    {"RGB 12bit", 0x403, "RGB12", "Red-Green-Blue 12-bit packed", "", "RGB12p"},
    {"YUV422 8bit", 0x621, "YUV422_8", "YCbCr 4:2:2 8-bit", "", "YCbCr422_8"},
    // 32-33: CoaXPress trigger packets
    {"Standard", 0, "ZU_STANDARD",
     "Sending rising and falling edge trigger packets alternating according to the CXP standard", "",
     "CXPTriggerStandard"},
    {"Rising Edge Only", 1, "ZU_RISING_EDGE_ONLY",
     "Sending only rising edge trigger packets. This will violate the CXP standard but allows higher trigger "
     "frequencies.",
     "", "CXPTriggerRising"},
    // 34-35: on / off
    {"On", 1, "ZU_ON", "On", "", "On"},
    {"Off", 0, "ZU_OFF", "Off", "", "Off"},
    // 36: the single action of the clear and insert parameters
    {"Apply", 1, "ZU_APPLY", "Execute this action", "", "Apply"},
    // 37-38: debug write flag, symbols only
    {"EndOfLine", 0, "ZU_ENDOFLINE", nullptr, nullptr, nullptr},
    {"EndOfFrame", 1, "ZU_ENDOFFRAME", nullptr, nullptr, nullptr},
    // 39-63: output formats; the runtime's own codes, then Bayer 0x3000 + 0x100 * order + depth
    {"Gray 8bit", 3, "ZU_GRAY", "Monochrome 8-bit", "", "Mono8"},
    {"Gray 10bit", 21, "ZU_GRAY10", "Monochrome 10-bit packed", "", "Mono10p"},
    {"Gray 12bit", 22, "ZU_GRAY12", "Monochrome 12-bit packed", "", "Mono12p"},
    {"Gray 16bit", 1, "ZU_GRAY16", "Monochrome 16-bit", "", "Mono16"},
    {"Color 24bit", 2, "ZU_COL24", "Blue-Green-Red 8-bit", "", "BGR8"},
    {"Color 30bit", 5, "ZU_COL30", "Blue-Green-Red 10-bit packed", "", "BGR10p"},
    {"Color 36bit", 7, "ZU_COL36", "Blue-Green-Red 12-bit packed", "", "BGR12p"},
    {"Color 48bit", 6, "ZU_COL48", "Blue-Green-Red 16-bit", "", "BGR16"},
    {"BayerGR8", 0x3108, "ZU_BAYERGR8", "Bayer Green-Red 8-bit", "", "BayerGR8"},
    {"BayerGR10", 0x3110, "ZU_BAYERGR10", "Bayer Green-Red 10-bit packed", "", "BayerGR10p"},
    {"BayerGR12", 0x3112, "ZU_BAYERGR12", "Bayer Green-Red 12-bit packed", "", "BayerGR12p"},
    {"BayerGR16", 0x3116, "ZU_BAYERGR16", "Bayer Green-Red 16-bit", "", "BayerGR16"},
    {"BayerRG8", 0x3208, "ZU_BAYERRG8", "Bayer Red-Green 8-bit", "", "BayerRG8"},
    {"BayerRG10", 0x3210, "ZU_BAYERRG10", "Bayer Red-Green 10-bit packed", "", "BayerRG10p"},
    {"BayerRG12", 0x3212, "ZU_BAYERRG12", "Bayer Red-Green 12-bit packed", "", "BayerRG12p"},
    {"BayerRG16", 0x3216, "ZU_BAYERRG16", "Bayer Red-Green 16-bit", "", "BayerRG16"},
    {"BayerGB8", 0x3308, "ZU_BAYERGB8", "Bayer Green-Blue 8-bit", "", "BayerGB8"},
    {"BayerGB10", 0x3310, "ZU_BAYERGB10", "Bayer Green-Blue 10-bit packed", "", "BayerGB10p"},
    {"BayerGB12", 0x3312, "ZU_BAYERGB12", "Bayer Green-Blue 12-bit packed", "", "BayerGB12p"},
    {"BayerGB16", 0x3316, "ZU_BAYERGB16", "Bayer Green-Blue 16-bit", "", "BayerGB16"},
    {"BayerBG8", 0x3408, "ZU_BAYERBG8", "Bayer Blue-Green 8-bit", "", "BayerBG8"},
    {"BayerBG10", 0x3410, "ZU_BAYERBG10", "Bayer Blue-Green 10-bit packed", "", "BayerBG10p"},
    {"BayerBG12", 0x3412, "ZU_BAYERBG12", "Bayer Blue-Green 12-bit packed", "", "BayerBG12p"},
    {"BayerBG16", 0x3416, "ZU_BAYERBG16", "Bayer Blue-Green 16-bit", "", "BayerBG16"},
    {"YUV422 8bit", 0x4208, "ZU_YUV422_8", "YCbCr 4:2:2 8-bit", "", "YCbCr422_8"},
    // 64-66: bit alignment
    {"Left Aligned", 1, "ZU_LEFT_ALIGNED", "Output pixel are left aligned", "", "LeftAligned"},
    {"Right Aligned", 0, "ZU_RIGHT_ALIGNED", "Output pixel are right aligned", "", "RightAligned"},
    {"Custom Bit Shift", 2, "ZU_CUSTOM_BIT_SHIFT_MODE", "Output pixel are shifted in a way defined by the user", "",
     "CustomBitShift"},
    // 67-68: image source
    {"Camera", 0, "ZU_CAMPORT", "Image Source is the camera", "", "SourceCamera"},
    {"Simulator", 1, "ZU_CAMERASIMULATOR", "image source is the simulator build in into the applet", "",
     "SourceSimulator"},
    // 69-71: simulator patterns
    {"Horizontal", 1, "ZU_HORIZONTAL", "Testpatter: horizontal lines", "", "PatternHorizontal"},
    {"Vertical", 2, "ZU_VERTICAL", "Testpattern: vertical lines", "", "PatternVertical"},
    {"Diagonal", 3, "ZU_DIAGONAL", "Testpattern: diagonal lines", "", "PatternDiagonal"},
    // 72-74: simulator speed modes
    {"Pixel Frequency", 0, "ZU_PIXEL_FREQUENCY", "Pixel frequency mode of the simulator", "", "PixelFrequency"},
    {"Line Rate", 1, "ZU_LINERATE", "Line rate mode of the simulator", "", "LineRate"},
    {"Frame Rate", 2, "ZU_FRAMERATE", "Frame rate mode of the simulator", "", "FrameRate"},
    // 75-77: simulator trigger modes
    {"Free Run", 0, "SIMULATION_FREE_RUN", "Set simulation to free run mode", "", "FreeRunMode"},
    {"Rising Edge Triggers Line", 8, "RISING_EDGE_TRIGGERS_LINE", "Trigger a line for each rising edge", "",
     "LineTrgMode"},
    {"Rising Edge Triggers Frame", 9, "RISING_EDGE_TRIGGERS_FRAME", "Trigger a frame for ech rising edge", "",
     "FrameTrgMode"},
    // 78-80: area trigger modes
    {"Generator", 1, "ATM_GENERATOR", "Use the internal frequency generator to generate a trigger pulse", "",
     "Generator"},
    {"External", 2, "ATM_EXTERNAL", "use an external signal to generate a trigger pulse", "", "External"},
    {"Software", 4, "ATM_SOFTWARE", "Use a software generated pulse to generate a trigger pulse", "", "Software"},
    // 81-83: trigger states
    {"Active", 0, "TS_ACTIVE", "Trigger module is in active state", "", "Active"},
    {"Async Stop", 1, "TS_ASYNC_STOP", "Trigger module will be stopped asynchronously", "", "AsyncStop"},
    {"Sync Stop", 2, "TS_SYNC_STOP",
     "Trigger moduly will finish the current processing of the pulse and stop the processing after", "",
     "SyncStop"},
    // 84-87: trigger input sources
    {"Front GPI Trigger Source 0", 16, "TRGINSRC_FRONT_GPI_0", "Front GPI Trigger Source 0", "",
     "TriggerInSourceFrontGPI0"},
    {"Front GPI Trigger Source 1", 17, "TRGINSRC_FRONT_GPI_1", "Front GPI Trigger Source 1", "",
     "TriggerInSourceFrontGPI1"},
    {"Front GPI Trigger Source 2", 18, "TRGINSRC_FRONT_GPI_2", "Front GPI Trigger Source 2", "",
     "TriggerInSourceFrontGPI2"},
    {"Front GPI Trigger Source 3", 19, "TRGINSRC_FRONT_GPI_3", "Front GPI Trigger Source 3", "",
     "TriggerInSourceFrontGPI3"},
    // 88-89: polarity
    {"Low Active", 1, "LOW_ACTIVE", "low active", "", "LowActive"},
    {"High Active", 0, "HIGH_ACTIVE", "high active", "", "HighActive"},
    // 90-91: software trigger busy
    {"Busy Flag is set", 1, "IS_BUSY", "Busy Flag is set", "", "Busy"},
    {"Busy Flag is not set", 0, "IS_NOT_BUSY", "Busy Flag is not set", "", "NotBusy"},
    // 92-117: trigger output sources
    {"Vcc", 5, "VCC", "A static one", "", "VCC"},
    {"Gnd", 4, "GND", "A static zero", "", "GND"},
    {"Cam A Pulse Generator 0", 50, "CAM_A_PULSEGEN0", "Camera port A Pulse Generator 0", "", "CamAPulseGenerator0"},
    {"Cam A Pulse Generator 1", 51, "CAM_A_PULSEGEN1", "Camera port A Pulse Generator 1", "", "CamAPulseGenerator1"},
    {"Cam A Pulse Generator 2", 52, "CAM_A_PULSEGEN2", "Camera port A Pulse Generator 2", "", "CamAPulseGenerator2"},
    {"Cam A Pulse Generator 3", 53, "CAM_A_PULSEGEN3", "Camera port A Pulse Generator 3", "", "CamAPulseGenerator3"},
    {"Not Cam A Pulse Generator 0", 60, "CAM_A_NOT_PULSEGEN0", "Inverted signal of camera port A Pulse Generator 0",
     "", "NotCamAPulseGenerator0"},
    {"Not Cam A Pulse Generator 1", 61, "CAM_A_NOT_PULSEGEN1", "Inverted signal of camera port A Pulse Generator 1",
     "", "NotCamAPulseGenerator1"},
    {"Not Cam A Pulse Generator 2", 62, "CAM_A_NOT_PULSEGEN2", "Inverted signal of camera port A Pulse Generator 2",
     "", "NotCamAPulseGenerator2"},
    {"Not Cam A Pulse Generator 3", 63, "CAM_A_NOT_PULSEGEN3", "Inverted signal of camera port A Pulse Generator 3",
     "", "NotCamAPulseGenerator3"},
    {"Bypass Front-GPI 0", 30, "BYPASS_FRONT_GPI_0", BYPASS(0), "", "BypassFrontGPI0"},
    {"Not Bypass Front-GPI 0", 40, "NOT_BYPASS_FRONT_GPI_0", NOT_BYPASS(0), "", "NotBypassFronGPI0"},
    {"Bypass Front-GPI 1", 31, "BYPASS_FRONT_GPI_1", BYPASS(1), "", "BypassFrontGPI1"},
    {"Not Bypass Front-GPI 1", 41, "NOT_BYPASS_FRONT_GPI_1", NOT_BYPASS(1), "", "NotBypassFronGPI1"},
    {"Bypass Front-GPI 2", 32, "BYPASS_FRONT_GPI_2", BYPASS(2), "", "BypassFrontGPI2"},
    {"Not Bypass Front-GPI 2", 42, "NOT_BYPASS_FRONT_GPI_2", NOT_BYPASS(2), "", "NotBypassFronGPI2"},
    {"Bypass Front-GPI 3", 33, "BYPASS_FRONT_GPI_3", BYPASS(3), "", "BypassFrontGPI3"},
    {"Not Bypass Front-GPI 3", 43, "NOT_BYPASS_FRONT_GPI_3", NOT_BYPASS(3), "", "NotBypassFronGPI3"},
    {"Pulse Generator 0", 0, "PULSEGEN0", "Pulse generator 0", "", "PulseGenerator0"},
    {"Pulse Generator 1", 1, "PULSEGEN1", "Pulse generator 1", "", "PulseGenerator1"},
    {"Pulse Generator 2", 2, "PULSEGEN2", "Pulse generator 2", "", "PulseGenerator2"},
    {"Pulse Generator 3", 3, "PULSEGEN3", "Pulse generator 3", "", "PulseGenerator3"},
    {"Not Pulse Generator 0", 6, "NOT_PULSEGEN0", "Inverted signal of pulse generator 0", "", "NotPulseGenerator0"},
    {"Not Pulse Generator 1", 7, "NOT_PULSEGEN1", "Inverted signal of pulse generator 1", "", "NotPulseGenerator1"},
    {"Not Pulse Generator 2", 8, "NOT_PULSEGEN2", "Inverted signal of pulse generator 2", "", "NotPulseGenerator2"},
    {"Not Pulse Generator 3", 9, "NOT_PULSEGEN3", "Inverted signal of pulse generator 3", "", "NotPulseGenerator3"},
    // 118-121: output statistics sources
    {"Pulse Generator 0", 0, "PULSEGEN0", "Pulse generator 0", "", "PulseGenerator0"},
    {"Pulse Generator 1", 1, "PULSEGEN1", "Pulse generator 1", "", "PulseGenerator1"},
    {"Pulse Generator 2", 2, "PULSEGEN2", "Pulse generator 2", "", "PulseGenerator2"},
    {"Pulse Generator 3", 3, "PULSEGEN3", "Pulse generator 3", "", "PulseGenerator3"},
}};

#undef BYPASS
#undef NOT_BYPASS

}  // namespace

// Returns all 122 rows in table order, across the borders of the lists, so a search by value or
// symbol here can hit a row of another list. "PULSEGEN0", for example, stands in row 110 and again
// in row 118. Rows 37-38 have null in their last three texts where other rows have at least an
// empty string, so a caller must test these before using them as strings.
std::span<const EnumEntryRow> enumEntryRows()
{
    // The array converts to a span without copying a row. It has static storage, so the view and
    // the text pointers in it stay valid for the whole run of the program.
    return kRows;
}

// Gives the rows of one list in table order, which is not the order of their values: rows 0-1 give
// 1 before 0. A run that reaches past the table is shortened instead of refused, so the result can
// hold fewer rows than run.count, and callers should go by the size of the span. A count of 0
// gives an empty span.
std::span<const EnumEntryRow> enumEntryRows(EnumEntryRun run)
{
    // This test must come before the subtraction below. With a first index beyond 122 the unsigned
    // difference would wrap to a huge number and the limit on the count would no longer hold. A
    // first index of exactly 122 has no row either and also ends here, with an empty span.
    if (run.first >= kRows.size())
        return {};
    // Limits the count to the rows left from run.first on. A run with first 120 and count 4 has
    // 122 - 120 = 2 rows left, so it gives rows 120 and 121. The template argument is spelled out
    // so that both operands are compared as size_t, whatever integer type the count has.
    size_t count = std::min<size_t>(run.count, kRows.size() - run.first);
    // subspan does no clamping of its own, and an offset or count outside the span is undefined
    // behaviour. It relies on the two steps above, which ensure that run.first + count is at most
    // 122.
    return std::span<const EnumEntryRow>(kRows).subspan(run.first, count);
}

// Tells whether a number is one of the choices of a list. Only whole values match, not
// combinations of them: the area trigger modes in rows 78-80 hold 1, 2 and 4, so 3 gives false
// although it is 1 and 2 together. The choice of run matters even where lists share rows: 5
// ("Vcc") is found in rows 92-117 but not in rows 118-121, which hold 0 to 3.
bool enumRunHolds(EnumEntryRun run, int32_t value)
{
    // Going through the run lookup means a run outside the table arrives here as an empty span,
    // and one that is too long is searched only up to the last row.
    auto rows = enumEntryRows(run);
    // For an empty span any_of returns false, so an invalid or empty run holds no value. The rows
    // are scanned one by one because they are not sorted by value, which rules out a binary
    // search; the longest list noted in the table has 26 rows.
    return std::any_of(rows.begin(), rows.end(), [value](const EnumEntryRow& row) { return row.value == value; });
}

}  // namespace quon::applet::zarnex
