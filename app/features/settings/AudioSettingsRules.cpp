/*
 * Computes what the audio page offers and says from device descriptions and stored choices passed
 * in, with no state kept between calls. resolve() picks the device, fit() corrects choices to it,
 * and the entry functions list what it supports. The lists and fit() share bufferChoices(), so a
 * corrected buffer size is one the picker offers. A stored value the device lacks is not dropped
 * from its list but added at the end with a remark. The remaining functions format latency, engine
 * state and render figures.
 */
#include "features/settings/AudioSettingsRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "files/AsciiText.h"
#include "design/ScreenText.h"
#include "design/UserText.h"

namespace kova::AudioSettingsRules {

namespace {

// The entry of the smallest distance to `stored`; the earlier one on a tie.
template <typename T>
T nearest(const std::vector<T>& offered, T stored) {
    // The list must not be empty; fit() checks this before each call.
    T best = offered.front();
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const T value : offered) {
        const double distance = std::abs(static_cast<double>(value) - static_cast<double>(stored));
        // The strict comparison keeps the earlier entry on a tie: a stored 96 lies 32 from both 64
        // and 128 and becomes 64.
        if (distance < bestDistance) {
            best = value;
            bestDistance = distance;
        }
    }
    return best;
}

bool contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

std::string millis(double value) {
    return ScreenText::fixed(value, 1) + " ms";
}

}  // namespace

std::optional<AudioDeviceInfo> resolve(const std::vector<AudioDeviceInfo>& devices,
                                       const std::optional<std::string>& deviceUID) {
    // A stored device that is not listed falls through to the default, just as if none were
    // stored.
    if (deviceUID) {
        for (const AudioDeviceInfo& device : devices)
            if (device.uid == *deviceUID) return device;
    }
    for (const AudioDeviceInfo& device : devices)
        if (device.isDefault) return device;
    if (devices.empty()) return std::nullopt;
    return devices.front();
}

std::string rateLabel(double rate) {
    // A whole number of kilohertz gets no decimals and others get one: 48000 gives "48 kHz" and
    // 44100 gives "44.1 kHz".
    const double k = rate / 1000.0;
    return ScreenText::fixed(k, std::floor(k) == k ? 0 : 1) + " kHz";
}

std::vector<int> bufferChoices(const AudioDeviceInfo& device) {
    std::vector<int> out;
    // Both ends of the range count. The result is empty if no fixed size falls inside, as with a
    // range of 300 to 400.
    for (const int size : bufferSizes)
        if (size >= device.bufferFrameRange.lower && size <= device.bufferFrameRange.upper)
            out.push_back(size);
    return out;
}

std::vector<int> pairStarts(const AudioDeviceInfo& device) {
    std::vector<int> out;
    // A pair needs both channels, so an odd last channel is left out: five channels give 0 and 2,
    // one channel gives nothing.
    for (int n = 0; n + 1 < device.outputChannels; n += 2) out.push_back(n);
    return out;
}

// Works on its own copy of the choices and leaves the device UID alone, so the caller has to store
// the result.
Choices fit(Choices choices, const std::optional<AudioDeviceInfo>& device) {
    if (!device) return choices;
    const std::vector<double>& rates = device->sampleRates;
    // An empty rate list offers nothing to move to, so the stored rate is kept.
    if (!rates.empty() && std::find(rates.begin(), rates.end(), choices.sampleRate) == rates.end())
        choices.sampleRate = nearest(rates, choices.sampleRate);
    const std::vector<int> buffers = bufferChoices(*device);
    if (!buffers.empty() && !contains(buffers, choices.bufferFrames))
        choices.bufferFrames = nearest(buffers, choices.bufferFrames);
    // The right channel is left + 1 and must lie below the channel count. A left channel of 2
    // stays on a four-channel device, since 3 < 4, but resets on a stereo one. Master goes back to
    // the first pair, cue to none.
    if (choices.masterLeft + 1 >= device->outputChannels) choices.masterLeft = 0;
    if (choices.cueLeft + 1 >= device->outputChannels) choices.cueLeft = -1;
    if (device->outputChannels != 2) choices.splitCue = false;
    return choices;
}

std::vector<Entry<std::string>> deviceEntries(const std::vector<AudioDeviceInfo>& devices,
                                              const std::optional<std::string>& deviceUID) {
    std::vector<Entry<std::string>> out{{"", "System default"}};
    bool listed = false;
    for (const AudioDeviceInfo& device : devices) {
        out.push_back({device.uid, UserText::name(device.name) + " \u2014 " + device.transport + ", " +
                                       std::to_string(device.outputChannels) + " ch"});
        if (deviceUID && device.uid == *deviceUID) listed = true;
    }
    // Keeps an entry for a stored device that is unplugged, so the picker can still show the
    // choice.
    if (deviceUID && !listed) out.push_back({*deviceUID, "Stored device (not connected)"});
    return out;
}

std::vector<Entry<double>> rateEntries(const AudioDeviceInfo& device, double stored) {
    std::vector<Entry<double>> out;
    bool offered = false;
    for (const double rate : device.sampleRates) {
        out.push_back({rate, rateLabel(rate)});
        if (rate == stored) offered = true;
    }
    // With 44100 and 48000 offered and 96000 stored, the list gains a third entry, "96 kHz (not
    // offered by this device)".
    if (!offered) out.push_back({stored, rateLabel(stored) + " (not offered by this device)"});
    return out;
}

std::vector<Entry<int>> bufferEntries(const AudioDeviceInfo& device, int stored) {
    std::vector<Entry<int>> out;
    const std::vector<int> choices = bufferChoices(device);
    for (const int frames : choices) out.push_back({frames, std::to_string(frames) + " frames"});
    if (!contains(choices, stored))
        out.push_back({stored, std::to_string(stored) + " frames (outside this device's range)"});
    return out;
}

std::string pairTitle(int start) {
    // Channels count from 0 in the code and from 1 on screen, so start 2 reads as channels 3 and
    // 4.
    return "Channels " + std::to_string(start + 1) + "\u2013" + std::to_string(start + 2);
}

std::vector<Entry<int>> masterEntries(const AudioDeviceInfo& device, int stored) {
    std::vector<Entry<int>> out;
    const std::vector<int> starts = pairStarts(device);
    for (const int start : starts) out.push_back({start, pairTitle(start)});
    if (!contains(starts, stored)) out.push_back({stored, pairTitle(stored) + " (not on this device)"});
    return out;
}

std::vector<Entry<int>> cueEntries(const AudioDeviceInfo& device, int stored) {
    std::vector<Entry<int>> out{{-1, "None"}};
    const std::vector<int> starts = pairStarts(device);
    for (const int start : starts) out.push_back({start, pairTitle(start)});
    // The value -1 already stands in the list as "None", so it must not be added again as a
    // missing pair.
    if (stored >= 0 && !contains(starts, stored))
        out.push_back({stored, pairTitle(stored) + " (not on this device)"});
    return out;
}

Latency latency(const AudioDeviceInfo& device, int bufferFrames, double sampleRate) {
    // Frames over rate gives seconds, times 1000 milliseconds: 256 frames at 48000 are 5.33, shown
    // as "5.3 ms". The rate must be above zero.
    const double buffer = static_cast<double>(bufferFrames) / sampleRate * 1000.0;
    const double rate = device.currentSampleRate > 0 ? device.currentSampleRate : sampleRate;
    const double reported = static_cast<double>(device.latencyFrames) / rate * 1000.0;
    // The total is summed before rounding, so it can differ from the sum of the two shown figures:
    // 5.33 and 5.33 each read "5.3 ms", but together "10.7 ms".
    return {millis(buffer), millis(reported), millis(buffer + reported)};
}

bool isBluetooth(const std::string& transport) {
    return AsciiText::lowercased(transport).find("bluetooth") != std::string::npos;
}

EngineState engineState(const std::optional<std::string>& audioError, bool audioRunning,
                        const std::optional<AudioDeviceInfo>& audioDevice, bool silent, double renderRate,
                        bool audioStarting) {
    using Kind = EngineState::Kind;
    // Starting is tested before the error, so an error still held during a new start does not
    // show.
    if (audioStarting)
        return {Kind::starting, "Starting the audio output\u2026", "hourglass", SettingsTint::secondary};
    if (audioError) return {Kind::error, *audioError, "exclamationmark.triangle.fill", SettingsTint::warning};
    // Running needs a device as well as the flag; without one the result falls through to silent
    // or stopped.
    if (audioRunning && audioDevice)
        return {Kind::running,
                "Running on " + UserText::name(audioDevice->name) + " \u00B7 " + rateLabel(renderRate) + " \u00B7 " +
                    std::to_string(audioDevice->bufferFrames) + " frames",
                "checkmark.circle.fill", SettingsTint::success};
    if (silent)
        return {Kind::silent, "Silent mode: no audio device is open", "speaker.slash",
                SettingsTint::secondary};
    return {Kind::stopped, "Audio is stopped", "exclamationmark.triangle.fill", SettingsTint::warning};
}

std::string micros(std::uint64_t nanos) {
    return ScreenText::fixed(static_cast<double>(nanos) / 1000.0, 0) + " \u00B5s";
}

// The load is a fraction, so 0.72 reads "72 %". The warning compares the unrounded load with 0.7:
// exactly 0.7 stays plain, while 0.704 also reads "70 %" but warns. Clipped blocks are marked in
// silent mode too, unlike overloads.
std::array<Readout, 5> renderReadouts(const EngineRenderState& render, double renderLoad, bool silent) {
    return {{
        {"Render time, last", micros(render.lastRenderNanos), SettingsTint::primary},
        {"Render time, max", micros(render.maxRenderNanos), SettingsTint::primary},
        {"Load", ScreenText::fixed(renderLoad * 100.0, 0) + " %",
         renderLoad > 0.7 ? SettingsTint::warning : SettingsTint::primary},
        {"Overloads", std::to_string(render.overloads),
         render.overloads > 0 && !silent ? SettingsTint::warning : SettingsTint::primary},
        {"Clipped blocks", std::to_string(render.clippedBlocks),
         render.clippedBlocks > 0 ? SettingsTint::danger : SettingsTint::primary},
    }};
}

}  // namespace kova::AudioSettingsRules
