/*
 * Keeps one process-wide volume state: two channel levels on the 0..kChannelMax scale, plus the
 * registered engines and the callback sinks keyed by an opaque pointer. SetVolume and SetLevel
 * clamp and store the levels, then push one engine percent to every engine and sink. GetVolume and
 * Level report the levels only while something is registered. Attach and AttachSink apply the
 * current percent at once, so a newcomer matches the others.
 */
#include "platform/wavevolume.h"

#include "platform/mpvwidget.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace wavevolume {

namespace {

// The engines and the level live on the UI thread.
struct TDevice {
    std::vector<TMpvWidget*> Engines;
    std::vector<std::pair<const void*, std::function<void(double)>>> Sinks;
    // Both channels start at full scale, so the first engine attached plays at 100 percent.
    int Left = kChannelMax;
    int Right = kChannelMax;
};

TDevice& Device() {
    static TDevice device;
    return device;
}

void ApplyToAll() {
    TDevice& d = Device();
    const double percent = EnginePercent(d.Left, d.Right);
    for (TMpvWidget* engine : d.Engines) engine->SetOutputVolume(percent);
    for (const auto& sink : d.Sinks) sink.second(percent);
}

} // namespace

bool HasDevice() { return !Device().Engines.empty() || !Device().Sinks.empty(); }

bool SetVolume(int left, int right) {
    if (!HasDevice()) return false;
    TDevice& d = Device();
    d.Left = std::clamp(left, 0, kChannelMax);
    d.Right = std::clamp(right, 0, kChannelMax);
    ApplyToAll();
    return true;
}

bool GetVolume(int& left, int& right) {
    if (!HasDevice()) return false;
    left = Device().Left;
    right = Device().Right;
    return true;
}

void SetLevel(int value) {
    // The top of the bar gives 255 * 256 = 65280, just under kChannelMax; Level reads that back as
    // (65280 + 65280) / 512 = 255.
    const int v = std::clamp(value, 0, 255) * 256;
    SetVolume(v, v);
}

std::optional<int> Level() {
    int left = 0, right = 0;
    if (!GetVolume(left, right)) return std::nullopt;
    return (left + right) / 512;
}

double EnginePercent(int left, int right) {
    const double mean = (std::clamp(left, 0, kChannelMax) + std::clamp(right, 0, kChannelMax)) / 2.0;
    // At half scale the ratio is 0.5, and its cube root is about 0.794, so 79.4 percent; cubing
    // that gives back the amplitude of 0.5.
    return 100.0 * std::cbrt(mean / kChannelMax);
}

void Attach(TMpvWidget* engine) {
    TDevice& d = Device();
    if (std::find(d.Engines.begin(), d.Engines.end(), engine) == d.Engines.end()) d.Engines.push_back(engine);
    engine->SetOutputVolume(EnginePercent(d.Left, d.Right));
}

void Detach(TMpvWidget* engine) {
    TDevice& d = Device();
    d.Engines.erase(std::remove(d.Engines.begin(), d.Engines.end(), engine), d.Engines.end());
}

void AttachSink(const void* key, std::function<void(double)> apply) {
    // Dropping any entry under the same key first keeps each key at most once, so attaching again
    // replaces the old callback.
    DetachSink(key);
    TDevice& d = Device();
    apply(EnginePercent(d.Left, d.Right));
    d.Sinks.emplace_back(key, std::move(apply));
}

void DetachSink(const void* key) {
    auto& sinks = Device().Sinks;
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(), [key](const auto& s) { return s.first == key; }), sinks.end());
}

} // namespace wavevolume
