#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kova {

// A closed range of frame counts.
struct FrameRange {
    int lower = 64;
    int upper = 4096;
    bool operator==(const FrameRange&) const = default;
};

// One output device as the settings and status screens show it. On ALSA the `uid` is the PCM
// name ("hw:CARD=PCH,DEV=0", "default", "null") and `id` a stable 32-bit number derived from it.
struct AudioDeviceInfo {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    std::string manufacturer;
    int outputChannels = 0;
    std::vector<double> sampleRates;       // of 44100, 48000, 88200, 96000, in that order
    double currentSampleRate = 0;
    FrameRange bufferFrameRange;           // period sizes the device allows
    int bufferFrames = 512;
    int latencyFrames = 0;
    std::string transport = "Other";
    bool isDefault = false;

    bool operator==(const AudioDeviceInfo&) const = default;
};

class AudioDeviceWatcher;

// Stateless view of ALSA's playback devices. Every call asks ALSA afresh; nothing throws and a
// machine without sound cards simply has a short list. ALSA has no device-wide "nominal" rate
// or period size: the rate and period size chosen through setSampleRate/setBufferFrames are
// remembered per device for the process and applied when the output opens the device.
namespace AudioDevices {

// The ALSA name the engine falls back to: the system's default PCM.
inline constexpr const char* defaultDeviceName = "default";

// FNV-1a of the name, never 0 (0 is the unknown id).
std::uint32_t idForUID(const std::string& uid);

// Every playback device that opens and offers at least one channel, in ALSA's order: the
// default PCM, the named hints of the configuration (card PCMs, "null", sound-server PCMs) and
// each card's hardware PCMs.
std::vector<AudioDeviceInfo> outputs();
// The facts of one device; absent for an unknown id or a device without output.
std::optional<AudioDeviceInfo> info(std::uint32_t id);
// The same by ALSA name (also for names that the list leaves out, such as "plughw:1").
std::optional<AudioDeviceInfo> infoForUID(const std::string& uid);
// The default PCM's id when it can be opened.
std::optional<std::uint32_t> defaultOutputID();
// True when the device accepts the rate; it then becomes the device's current rate.
bool setSampleRate(std::uint32_t id, double rate);
// Remembers the period size the device opens with; false for an unknown device.
bool setBufferFrames(std::uint32_t id, int frames);

// Calls handler (on the watcher's own thread) once when the device list changes and once when
// the default device changes, and hands `listed` every list it reads that differs from the one
// before, the first one included. The returned watcher stops when shut down or destroyed.
std::unique_ptr<AudioDeviceWatcher> observeChanges(
    std::function<void()> handler, std::function<void(const std::vector<AudioDeviceInfo>&)> listed = {});

// Held by the output while it opens a device: a listing meanwhile does not probe that device
// (which would make it busy for the open) but reports the facts it last found, and the opening
// waits for a probe of it already under way. Listing every other device goes on beside it.
class DeviceOpening {
public:
    explicit DeviceOpening(std::string uid);
    ~DeviceOpening();
    DeviceOpening(const DeviceOpening&) = delete;
    DeviceOpening& operator=(const DeviceOpening&) = delete;

private:
    std::string uid_;
};

// Bookkeeping of the output while it holds a device open, so that the list keeps reporting a
// device that ALSA cannot open a second time while we play on it.
void noteDeviceOpened(const AudioDeviceInfo& info, int latencyFrames);
void noteDeviceClosed(const std::string& uid);

// Name of the transport for a device, from what ALSA and sysfs tell of its card.
std::string transportName(const std::string& uid);

}  // namespace AudioDevices

// Design: one thread reads the device list as soon as it starts, then again every `interval`,
// and compares it with the last one it read (device names and the default device). Reading the
// list loads ALSA's plug-ins and opens every device, which can wait for the dynamic loader and
// the sound server for a long while: none of it happens on the caller's thread, the first read
// included. `listed` receives every list it reads that differs from the one before (the first
// always), before the handler hears of the change; both run on that thread, never on the
// caller's, and must hop to their own thread before touching interface state. Making the watcher
// starts its thread, which waits for the dynamic loader's lock: make it where nothing waits for
// that (not on the interface thread). shutdown() never waits for a read: an idle thread is woken
// and joined, one inside a read (which may never return) is let go, and ends once the read
// returns, telling nobody; what it uses is shared with it. The destructor calls shutdown().
class AudioDeviceWatcher {
public:
    using Lister = std::function<std::vector<AudioDeviceInfo>()>;
    using Listed = std::function<void(const std::vector<AudioDeviceInfo>&)>;

    AudioDeviceWatcher(std::function<void()> handler, std::chrono::milliseconds interval,
                       Lister lister = AudioDevices::outputs, Listed listed = {});
    ~AudioDeviceWatcher();
    AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
    AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;

    void shutdown();

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kova
