#pragma once
// The trigger system of camera port A as the applet drives it: time-base
// conversions, the timing checks of the pulse-form generators, the step that
// applies a change of trigger mode or state to the design and the access
// modes of the trigger parameters.
// Everything runs under the caller's lock; failures leave as thrown int codes.
#include <cstdint>

namespace zarnex {

class ZuOmWrapperImpl;

namespace trigger {

inline constexpr uint32_t modeGenerator = 1, modeExternal = 2, modeSoftware = 4;
inline constexpr uint32_t stateActive = 0, stateAsyncStop = 1, stateSyncStop = 2;
inline constexpr uint32_t queueCapacity = 2040;
inline constexpr int pulseFormGenerators = 4;

// The design counts in ticks of 3.2 ns.
uint64_t microsecondsToTicks(double us);     // rounded; the caller keeps us finite and >= 0
double ticksToMicroseconds(uint64_t ticks);
double periodTicks(double fps);              // 1 / (fps * 3.2e-9), in that order
double frequencyOfPeriod(uint64_t ticks);    // Hz of a period of that many ticks
// The frame rate as the generator's period gives it back (no rounding to ticks).
double roundTripRate(double fps);

// A pulse-form generator's delay and width in microseconds as the design holds them.
double designDelay(ZuOmWrapperImpl& applet, int generator);
double designWidth(ZuOmWrapperImpl& applet, int generator);

// True when the new value keeps the generator (all generators for the rate)
// inside the frame period; they read the design and change nothing.
bool checkPulseFormDelay(ZuOmWrapperImpl& applet, int generator, double us);
bool checkPulseFormWidth(ZuOmWrapperImpl& applet, int generator, double us);
bool checkPulseFormDownscale(ZuOmWrapperImpl& applet, int generator, uint32_t downscale);
bool checkFrameRate(ZuOmWrapperImpl& applet, double fps);
// A rate the frame-rate parameter accepts: within its range and fitting the pulse forms.
bool frameRateFits(ZuOmWrapperImpl& applet, double fps);

// Writes a design value of the trigger system (DMA index 0, uint32, throwing).
void writeDesign(ZuOmWrapperImpl& applet, int slot, uint32_t value);
uint32_t readDesign(ZuOmWrapperImpl& applet, int slot);

// Applies a change of mode or state (the shadows already hold the new
// values), then sets the access modes the new mode gives.
void applyTriggerTransition(ZuOmWrapperImpl& applet, uint32_t oldMode, uint32_t oldState, uint32_t newMode,
                            uint32_t newState);
void resetAccessModes(ZuOmWrapperImpl& applet);
// Whether that transition writes the generator's period from the frame rate again.
bool transitionReappliesRate(const ZuOmWrapperImpl& applet, uint32_t oldMode, uint32_t oldState, uint32_t newMode,
                             uint32_t newState);

// The design writes of the trigger queue setting (shadow triggerQueueMode).
void writeQueueSettings(ZuOmWrapperImpl& applet);
// The set handler of ZU_TRIGGER_FRAMESPERSECOND.
void setFramesPerSecond(ZuOmWrapperImpl& applet, double fps, bool throwOnError);

}  // namespace trigger
}  // namespace zarnex
