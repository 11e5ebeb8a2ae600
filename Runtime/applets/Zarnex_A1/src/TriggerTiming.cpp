// Time base of the trigger system and the timing checks that keep the four
// pulse-form generators inside the frame period.
#include "OmParameters.h"
#include "TriggerControl.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_params.h>

#include <algorithm>
#include <cmath>

namespace zarnex::trigger {
namespace {

// Converts between microseconds, frame rates and 3.2 ns ticks, and decides whether pulse forms fit
// the frame period. Each check takes the value about to change from its caller, reads delays and
// widths from the design and takes what else it needs from the shadow state, so it has to run
// before the new value is written.
constexpr double tickSeconds = 1e-9;  // multiplied after 3.2, as the design's tools do

int delaySlot(int generator)
{
    return om::Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Delay_Delay_Width + 4 * generator;
}

int widthSlot(int generator)
{
    return om::Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Width_Width + 4 * generator;
}

// Delays and widths are 64-bit tick counts in the design: a delay of up to
// 34 s does not fit 32 bits of 3.2 ns.
double designTicksInMicroseconds(ZuOmWrapperImpl& applet, int slot)
{
    uint64_t ticks = 0;
    applet.getOm(slot, &ticks, 0, ZU_PARAM_TYPE_UINT64_T, true);
    return ticksToMicroseconds(ticks);
}

double downscaleOf(ZuOmWrapperImpl& applet, int generator)
{
    return static_cast<double>(static_cast<uint32_t>(applet.state().pulseFormGenerators[generator].downscale));
}

// The frame period in microseconds from the rate the shadow holds.
double shadowPeriod(ZuOmWrapperImpl& applet)
{
    // A shadow rate of 1000 frames per second gives a period of 1000 us.
    return 1e6 / roundTripRate(applet.state().triggerFramesPerSecond);
}

bool fits(double period, double delay, double width, double downscale)
{
    // Delay and width are compared separately, not as a sum, and equality fails. With a period of
    // 1000 us and downscale 2, a delay of 1999 us fits (999.5) and 2000 us does not.
    return period > std::max(delay / downscale, std::max(width / downscale, 0.0));
}

}  // namespace

// Adding 0.5 before the cast rounds to the nearest tick: 1 us gives 312.5 + 0.5 = 313. The
// argument must not be negative, as the cast to unsigned would then be undefined.
uint64_t microsecondsToTicks(double us) { return static_cast<uint64_t>(us * 1000.0 / 3.2 + 0.5); }

double ticksToMicroseconds(uint64_t ticks) { return static_cast<double>(ticks) * 3.2 / 1000.0; }

double periodTicks(double fps) { return 1.0 / (fps * 3.2 * tickSeconds); }

double frequencyOfPeriod(uint64_t ticks) { return 1.0 / (static_cast<double>(ticks) * 3.2 * tickSeconds); }

// periodTicks keeps its fraction, so the result differs from fps by floating-point rounding only.
double roundTripRate(double fps) { return 1.0 / (periodTicks(fps) * 3.2 * tickSeconds); }

double designDelay(ZuOmWrapperImpl& applet, int generator)
{
    return designTicksInMicroseconds(applet, delaySlot(generator));
}

double designWidth(ZuOmWrapperImpl& applet, int generator)
{
    return designTicksInMicroseconds(applet, widthSlot(generator));
}

bool checkPulseFormDelay(ZuOmWrapperImpl& applet, int generator, double us)
{
    const double period = shadowPeriod(applet);
    return fits(period, us, designWidth(applet, generator), downscaleOf(applet, generator));
}

bool checkPulseFormWidth(ZuOmWrapperImpl& applet, int generator, double us)
{
    const double period = shadowPeriod(applet);
    return fits(period, designDelay(applet, generator), us, downscaleOf(applet, generator));
}

bool checkPulseFormDownscale(ZuOmWrapperImpl& applet, int generator, uint32_t downscale)
{
    const double period = shadowPeriod(applet);
    const double delay = designDelay(applet, generator);
    // The candidate is passed in explicitly and replaces the shadow's downscale in the division.
    return fits(period, delay, designWidth(applet, generator), static_cast<double>(downscale));
}

// Uses the requested rate, not the shadow's, and tests it against all the generators at once. A
// delay of 3000 us at downscale 2 counts as 1500 us, which refuses 1000 frames per second (1000
// us) and allows 500 (2000 us).
bool checkFrameRate(ZuOmWrapperImpl& applet, double fps)
{
    const double period = 1e6 / fps;
    double longest = 0.0;
    for (int n = 0; n < pulseFormGenerators; ++n) {
        const double downscale = downscaleOf(applet, n);
        const double delay = designDelay(applet, n);
        const double width = designWidth(applet, n);
        longest = std::max({longest, delay / downscale, width / downscale});
    }
    return period > longest;
}

void writeDesign(ZuOmWrapperImpl& applet, int slot, uint32_t value)
{
    applet.setOm(slot, &value, 0, ZU_PARAM_TYPE_UINT32_T, true);
}

uint32_t readDesign(ZuOmWrapperImpl& applet, int slot)
{
    // The variable's size has to match the type code, because the value is passed through an
    // untyped pointer.
    uint32_t value = 0;
    applet.getOm(slot, &value, 0, ZU_PARAM_TYPE_UINT32_T, true);
    return value;
}

}  // namespace zarnex::trigger
