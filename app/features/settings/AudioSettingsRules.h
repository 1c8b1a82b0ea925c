#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/AudioDevices.h"
#include "engine/RenderState.h"

namespace kova {

// The colour a settings text takes; the page maps it to the palette token.
enum class SettingsTint { primary, secondary, tertiary, success, warning, danger };

// The audio page's rules without a widget: which device the page describes, what each picker
// lists, what a device choice corrects, and the figures and labels the page shows.
namespace AudioSettingsRules {

inline constexpr std::array<int, 6> bufferSizes{64, 128, 256, 512, 1024, 2048};

// The stored audio choices, as the store holds them.
struct Choices {
    std::optional<std::string> deviceUID;
    double sampleRate = 48000;
    int bufferFrames = 256;
    int masterLeft = 0;
    int cueLeft = -1;
    bool splitCue = false;
    bool operator==(const Choices&) const = default;
};

// One entry of a picker: the value it stands for and its text.
template <typename T>
struct Entry {
    T value;
    std::string title;
    bool operator==(const Entry&) const = default;
};

// The stored device when listed, else the default, else the first; none for an empty list.
std::optional<AudioDeviceInfo> resolve(const std::vector<AudioDeviceInfo>& devices,
                                       const std::optional<std::string>& deviceUID);

// "48 kHz", "44.1 kHz".
std::string rateLabel(double rate);
// The buffer sizes inside the device's range, in the fixed order.
std::vector<int> bufferChoices(const AudioDeviceInfo& device);
// The even channels n with n + 1 on the device.
std::vector<int> pairStarts(const AudioDeviceInfo& device);

// The choices corrected to fit the device a new device choice resolved to; unchanged without
// one. Rates and buffers go to the nearest offered (ties to the lower); pairs off the device
// reset; split cue only on exactly two channels.
Choices fit(Choices choices, const std::optional<AudioDeviceInfo>& device);

std::vector<Entry<std::string>> deviceEntries(const std::vector<AudioDeviceInfo>& devices,
                                              const std::optional<std::string>& deviceUID);
std::vector<Entry<double>> rateEntries(const AudioDeviceInfo& device, double stored);
std::vector<Entry<int>> bufferEntries(const AudioDeviceInfo& device, int stored);
std::vector<Entry<int>> masterEntries(const AudioDeviceInfo& device, int stored);
std::vector<Entry<int>> cueEntries(const AudioDeviceInfo& device, int stored);

// "Channels 1–2".
std::string pairTitle(int start);

// The latency figures as "%.1f ms": one buffer of the chosen size at the chosen rate, the
// device's reported latency at its present rate (the chosen one when it reports none), and
// their sum.
struct Latency {
    std::string buffer;
    std::string device;
    std::string total;
};
Latency latency(const AudioDeviceInfo& device, int bufferFrames, double sampleRate);
// The transport names Bluetooth, in any case.
bool isBluetooth(const std::string& transport);

// The engine-state label: the first matching of error, running, silent, stopped.
struct EngineState {
    enum class Kind { starting, error, running, silent, stopped };
    Kind kind;
    std::string title;
    std::string symbol;
    SettingsTint tint;
    bool operator==(const EngineState&) const = default;
};
EngineState engineState(const std::optional<std::string>& audioError, bool audioRunning,
                        const std::optional<AudioDeviceInfo>& audioDevice, bool silent, double renderRate,
                        bool audioStarting = false);

// The five render readouts in their order: last and max render time, load, overloads,
// clipped blocks.
struct Readout {
    std::string label;
    std::string value;
    SettingsTint tint;
    bool operator==(const Readout&) const = default;
};
// In silent mode no device waits for the blocks, so a late block (an overload) is no fault.
std::array<Readout, 5> renderReadouts(const EngineRenderState& render, double renderLoad, bool silent = false);
// Nanoseconds as whole microseconds: "1235 µs".
std::string micros(std::uint64_t nanos);

}  // namespace AudioSettingsRules
}  // namespace kova
