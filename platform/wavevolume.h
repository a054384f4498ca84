// The wave-output volume: the sound level of the media engines, kept per channel on the
// 0..65535 scale of a sound device. Every live engine registers itself here and follows the
// level; with no engine there is no device, and setting or reading the level does nothing.
#pragma once

#include <functional>
#include <optional>

class TMpvWidget;

namespace wavevolume {

constexpr int kChannelMax = 65535;

// Whether an output exists (at least one engine is alive).
bool HasDevice();

// Device units, 0..65535 per channel (clamped). False, and nothing changes, without a device.
bool SetVolume(int left, int right);
bool GetVolume(int& left, int& right);

// The volume bar's units, 0..255: both channels to value * 256; read back as
// (left + right) / 512. Nothing without a device.
void SetLevel(int value);
std::optional<int> Level();

// The engine volume (mpv percent, applied cubically) that gives the level's amplitude: a
// channel at half scale plays at half amplitude. Both channels' mean is used.
double EnginePercent(int left, int right);

// Engine registry, used by TMpvWidget itself.
void Attach(TMpvWidget* engine);
void Detach(TMpvWidget* engine);

// Any other engine that plays sound: `apply` gets the engine volume (as EnginePercent) now and
// at every change, until the engine is detached under the same key.
void AttachSink(const void* key, std::function<void(double percent)> apply);
void DetachSink(const void* key);

} // namespace wavevolume
