#include "engine/AudioDevices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <filesystem>
#include <map>
#include <utility>

namespace kova {
namespace {

constexpr double candidateRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

// ALSA prints every failed lookup of its configuration to standard error (a machine without
// cards fails several per listing); the device layer reports failures through its results.
void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void quietAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silentAlsaErrors); });
}

// What the process remembers of each device: the rate and period size chosen for it, the facts
// of the device while our output holds it open, the facts its last listing found, and whether
// our output is opening it or a listing probing it right now.
struct DeviceSettings {
    std::optional<double> sampleRate;
    std::optional<int> bufferFrames;
    std::optional<AudioDeviceInfo> openInfo;
    int latencyFrames = 0;
    std::optional<AudioDeviceInfo> listed;
    bool opening = false;
    int probing = 0;
};

// These three are never destroyed: a thread let go inside a device call (an open, a render
// thread's write) may still reach them while the process's exit handlers run.
std::mutex& settingsMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Signalled under settingsMutex when a probe or an opening of a device ends.
std::condition_variable& deviceUseEnded() {
    static auto* changed = new std::condition_variable;
    return *changed;
}

std::map<std::string, DeviceSettings>& settingsTable() {
    static auto* table = new std::map<std::string, DeviceSettings>;
    return *table;
}

struct Candidate {
    std::string uid;
    std::string description;
};

std::string oneLine(const char* text) {
    std::string s = text ? text : "";
    std::replace(s.begin(), s.end(), '\n', ',');
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == ',' && i + 1 < s.size() && s[i + 1] != ' ') out.push_back(' ');
    }
    return out;
}

// The hints also name the converter and effect plug-ins of alsa-plugins, which are no devices
// (and the JACK one writes to standard error when no server runs); everything else named in
// the configuration is offered, card PCMs and user-defined ones alike.
bool wantedHint(const std::string& name) {
    static const char* notDevices[] = {"lavrate", "samplerate", "speexrate", "jack", "oss",
                                       "speex", "upmix", "vdownmix", "a52", "usb_stream"};
    for (const char* n : notDevices)
        if (name == n) return false;
    return name.rfind("dsnoop:", 0) != 0 && name.rfind("usbstream:", 0) != 0;
}

// The candidate names in ALSA's order, without probing any of them.
std::vector<Candidate> candidates() {
    quietAlsa();
    std::vector<Candidate> list;
    auto add = [&list](std::string uid, std::string description) {
        for (const auto& c : list)
            if (c.uid == uid) return;
        list.push_back({std::move(uid), std::move(description)});
    };
    add(AudioDevices::defaultDeviceName, "Default output");

    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* ioid = snd_device_name_get_hint(*h, "IOID");
            bool output = ioid == nullptr || std::string(ioid) == "Output";
            if (name && output && wantedHint(name)) add(name, oneLine(desc));
            std::free(name);
            std::free(desc);
            std::free(ioid);
        }
        snd_device_name_free_hint(hints);
    }

    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        std::string ctlName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, ctlName.c_str(), SND_CTL_NONBLOCK) < 0) continue;
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_pcm_info_t* pcmInfo = nullptr;
        snd_ctl_card_info_malloc(&cardInfo);
        snd_pcm_info_malloc(&pcmInfo);
        if (cardInfo && pcmInfo && snd_ctl_card_info(ctl, cardInfo) == 0) {
            std::string cardID = snd_ctl_card_info_get_id(cardInfo);
            std::string cardName = snd_ctl_card_info_get_name(cardInfo);
            int dev = -1;
            while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(dev));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
                if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
                add("hw:CARD=" + cardID + ",DEV=" + std::to_string(dev),
                    cardName + ", " + snd_pcm_info_get_name(pcmInfo));
            }
        }
        snd_pcm_info_free(pcmInfo);
        snd_ctl_card_info_free(cardInfo);
        snd_ctl_close(ctl);
    }
    return list;
}

// The card a PCM name refers to, or -1.
int cardIndex(const std::string& uid) {
    std::string key;
    auto pos = uid.find("CARD=");
    if (pos != std::string::npos) {
        key = uid.substr(pos + 5);
        key = key.substr(0, key.find(','));
    } else if (auto colon = uid.find(':'); colon != std::string::npos) {
        key = uid.substr(colon + 1);
        key = key.substr(0, key.find(','));
    }
    if (key.empty()) return -1;
    return snd_card_get_index(key.c_str());
}

std::string cardName(int card, bool longName) {
    char* text = nullptr;
    int rc = longName ? snd_card_get_longname(card, &text) : snd_card_get_name(card, &text);
    std::string s = rc == 0 && text ? text : "";
    std::free(text);
    return s;
}

struct PcmFacts {
    int channels = 0;
    std::vector<double> rates;
    FrameRange periods;
};

std::optional<PcmFacts> probe(const std::string& uid) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, uid.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return std::nullopt;
    snd_pcm_hw_params_t* hw = nullptr;
    std::optional<PcmFacts> facts;
    if (snd_pcm_hw_params_malloc(&hw) == 0 && snd_pcm_hw_params_any(pcm, hw) >= 0) {
        PcmFacts f;
        unsigned cmin = 0, cmax = 0;
        if (snd_pcm_hw_params_get_channels_min(hw, &cmin) == 0 &&
            snd_pcm_hw_params_get_channels_max(hw, &cmax) == 0 && cmax > 0) {
            // A plug-in that converts any width (null, plug, sound servers) reports an unbounded
            // maximum; stereo is its natural width.
            f.channels = cmax > 64 ? static_cast<int>(std::max(2u, cmin)) : static_cast<int>(cmax);
        }
        for (double r : candidateRates)
            if (snd_pcm_hw_params_test_rate(pcm, hw, static_cast<unsigned>(r), 0) == 0)
                f.rates.push_back(r);
        snd_pcm_uframes_t pmin = 0, pmax = 0;
        int dir = 0;
        if (snd_pcm_hw_params_get_period_size_min(hw, &pmin, &dir) == 0 &&
            snd_pcm_hw_params_get_period_size_max(hw, &pmax, &dir) == 0) {
            auto toInt = [](snd_pcm_uframes_t v) {
                return static_cast<int>(std::min<snd_pcm_uframes_t>(v, INT_MAX));
            };
            f.periods.lower = std::max(1, toInt(pmin));
            f.periods.upper = std::max(f.periods.lower, toInt(pmax));
        }
        if (f.channels > 0) facts = std::move(f);
    }
    snd_pcm_hw_params_free(hw);
    snd_pcm_close(pcm);
    return facts;
}

// A probe opens the device for a moment, and most devices open once only: two listings (the
// output's and the watcher's) probe one device one after the other, and while our output opens a
// device, a listing does not probe it (the output would find it busy) but gives the facts it found
// last; when it found none, it waits for the open to end. Likewise the output's open waits for a
// probe of that device in progress (see DeviceOpening).
std::optional<PcmFacts> probeUnlessOpening(const std::string& uid, std::optional<AudioDeviceInfo>& instead) {
    {
        std::unique_lock lock(settingsMutex());
        DeviceSettings& settings = settingsTable()[uid];
        if (settings.opening && settings.listed) {
            instead = settings.listed;
            return std::nullopt;
        }
        deviceUseEnded().wait(lock, [&settings] { return !settings.opening && settings.probing == 0; });
        ++settings.probing;
    }
    std::optional<PcmFacts> facts = probe(uid);
    {
        std::lock_guard lock(settingsMutex());
        --settingsTable()[uid].probing;
    }
    deviceUseEnded().notify_all();
    return facts;
}

std::optional<AudioDeviceInfo> describe(const Candidate& c) {
    std::optional<AudioDeviceInfo> whileOpening;
    const std::optional<PcmFacts> facts = probeUnlessOpening(c.uid, whileOpening);
    if (whileOpening) return whileOpening;
    DeviceSettings settings;
    {
        std::lock_guard lock(settingsMutex());
        auto it = settingsTable().find(c.uid);
        if (it != settingsTable().end()) settings = it->second;
    }
    AudioDeviceInfo info;
    if (facts) {
        info.outputChannels = facts->channels;
        info.sampleRates = facts->rates;
        info.bufferFrameRange = facts->periods;
    } else if (settings.openInfo) {
        // Held open by our own output: ALSA refuses a second opening of most devices.
        info = *settings.openInfo;
    } else {
        return std::nullopt;
    }
    info.id = AudioDevices::idForUID(c.uid);
    info.uid = c.uid;
    int card = cardIndex(c.uid);
    info.name = !c.description.empty() ? c.description
                : card >= 0            ? cardName(card, false)
                                       : c.uid;
    info.manufacturer = card >= 0 ? cardName(card, true) : "ALSA";
    if (settings.sampleRate) {
        info.currentSampleRate = *settings.sampleRate;
    } else if (std::find(info.sampleRates.begin(), info.sampleRates.end(), 48000.0) !=
               info.sampleRates.end()) {
        info.currentSampleRate = 48000.0;
    } else {
        info.currentSampleRate = info.sampleRates.empty() ? 0.0 : info.sampleRates.front();
    }
    // While our output holds the device, the period it really got (ALSA may round the request).
    info.bufferFrames = settings.openInfo ? settings.openInfo->bufferFrames : settings.bufferFrames.value_or(512);
    info.latencyFrames = settings.openInfo ? settings.latencyFrames : 0;
    info.transport = AudioDevices::transportName(c.uid);
    info.isDefault = c.uid == AudioDevices::defaultDeviceName;
    {
        std::lock_guard lock(settingsMutex());
        settingsTable()[c.uid].listed = info;
    }
    return info;
}

// The facts of the device with that id as a listing last found them, else as ALSA tells now.
std::optional<AudioDeviceInfo> knownInfo(std::uint32_t id) {
    {
        std::lock_guard lock(settingsMutex());
        for (const auto& [uid, settings] : settingsTable())
            if (settings.listed && settings.listed->id == id) return settings.listed;
    }
    return AudioDevices::info(id);
}

}  // namespace

namespace AudioDevices {

std::uint32_t idForUID(const std::string& uid) {
    std::uint32_t h = 2166136261u;
    for (unsigned char ch : uid) {
        h ^= ch;
        h *= 16777619u;
    }
    return h == 0 ? 1u : h;
}

std::vector<AudioDeviceInfo> outputs() {
    std::vector<AudioDeviceInfo> list;
    for (const auto& c : candidates())
        if (auto info = describe(c)) list.push_back(std::move(*info));
    return list;
}

std::optional<AudioDeviceInfo> info(std::uint32_t id) {
    for (const auto& c : candidates())
        if (idForUID(c.uid) == id) return describe(c);
    // A device named outside the list (the output remembers what it opened).
    std::lock_guard lock(settingsMutex());
    for (const auto& [uid, settings] : settingsTable())
        if (idForUID(uid) == id && settings.openInfo) return settings.openInfo;
    return std::nullopt;
}

std::optional<AudioDeviceInfo> infoForUID(const std::string& uid) {
    quietAlsa();
    for (const auto& c : candidates())
        if (c.uid == uid) return describe(c);
    return describe({uid, ""});
}

std::optional<std::uint32_t> defaultOutputID() {
    quietAlsa();
    std::optional<AudioDeviceInfo> whileOpening;
    if (!probeUnlessOpening(defaultDeviceName, whileOpening) && !whileOpening) {
        std::lock_guard lock(settingsMutex());
        auto it = settingsTable().find(defaultDeviceName);
        if (it == settingsTable().end() || !it->second.openInfo) return std::nullopt;
    }
    return idForUID(defaultDeviceName);
}

bool setSampleRate(std::uint32_t id, double rate) {
    // The output sets the rate of a device it has just listed: the list is not read again.
    auto device = knownInfo(id);
    if (!device) return false;
    bool supported = std::any_of(device->sampleRates.begin(), device->sampleRates.end(),
                                 [rate](double r) { return std::abs(r - rate) <= 1.0; });
    if (!supported) {
        // Outside the four listed rates: ask the device itself.
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, device->uid.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return false;
        snd_pcm_hw_params_t* hw = nullptr;
        supported = rate > 0 && rate < 1e7 && snd_pcm_hw_params_malloc(&hw) == 0 &&
                    snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                    snd_pcm_hw_params_test_rate(pcm, hw, static_cast<unsigned>(rate), 0) == 0;
        snd_pcm_hw_params_free(hw);
        snd_pcm_close(pcm);
    }
    if (!supported) return false;
    std::lock_guard lock(settingsMutex());
    settingsTable()[device->uid].sampleRate = rate;
    return true;
}

bool setBufferFrames(std::uint32_t id, int frames) {
    auto device = knownInfo(id);
    if (!device || frames < 1) return false;
    std::lock_guard lock(settingsMutex());
    settingsTable()[device->uid].bufferFrames = frames;
    return true;
}

DeviceOpening::DeviceOpening(std::string uid) : uid_(std::move(uid)) {
    std::unique_lock lock(settingsMutex());
    DeviceSettings& settings = settingsTable()[uid_];
    // One opening at a time per device, and none beside a probe of it.
    deviceUseEnded().wait(lock, [&settings] { return !settings.opening && settings.probing == 0; });
    settings.opening = true;
}

DeviceOpening::~DeviceOpening() {
    {
        std::lock_guard lock(settingsMutex());
        settingsTable()[uid_].opening = false;
    }
    deviceUseEnded().notify_all();
}

void noteDeviceOpened(const AudioDeviceInfo& info, int latencyFrames) {
    std::lock_guard lock(settingsMutex());
    auto& s = settingsTable()[info.uid];
    s.openInfo = info;
    s.latencyFrames = latencyFrames;
}

void noteDeviceClosed(const std::string& uid) {
    std::lock_guard lock(settingsMutex());
    auto it = settingsTable().find(uid);
    if (it != settingsTable().end()) {
        it->second.openInfo.reset();
        it->second.latencyFrames = 0;
    }
}

std::string transportName(const std::string& uid) {
    quietAlsa();
    int card = cardIndex(uid);
    if (card < 0) {
        static const char* virtualNames[] = {"default", "null", "pulse", "pipewire", "dmix", "jack"};
        for (const char* v : virtualNames)
            if (uid == v || uid.rfind(std::string(v) + ":", 0) == 0) return "Virtual";
        return "Other";
    }
    std::error_code ec;
    if (std::filesystem::exists("/proc/asound/card" + std::to_string(card) + "/usbid", ec))
        return "USB";
    std::string names = cardName(card, true) + " " + uid;
    auto has = [&names](const char* word) { return names.find(word) != std::string::npos; };
    if (has("HDMI") || has("hdmi")) return "HDMI";
    if (has("DisplayPort")) return "DisplayPort";
    if (has("Bluetooth") || has("bluealsa")) return "Bluetooth";
    if (has("Thunderbolt")) return "Thunderbolt";
    return "Built-in";
}

std::unique_ptr<AudioDeviceWatcher> observeChanges(
    std::function<void()> handler, std::function<void(const std::vector<AudioDeviceInfo>&)> listed) {
    return std::make_unique<AudioDeviceWatcher>(std::move(handler), std::chrono::seconds(1), outputs,
                                                std::move(listed));
}

}  // namespace AudioDevices

namespace {

std::pair<std::vector<std::string>, std::optional<std::string>> summarise(
    const std::vector<AudioDeviceInfo>& list) {
    std::vector<std::string> names;
    std::optional<std::string> defaultUID;
    for (const auto& d : list) {
        names.push_back(d.uid);
        if (d.isDefault) defaultUID = d.uid;
    }
    return {std::move(names), std::move(defaultUID)};
}

}  // namespace

struct AudioDeviceWatcher::State {
    std::function<void()> handler;
    std::chrono::milliseconds interval;
    Lister lister;
    Listed listed;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool reading = false;  // inside the lister, which may not return for a long while

    // The list, or nothing once the watcher is shut down (also when that happened during the read).
    std::optional<std::vector<AudioDeviceInfo>> read() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return std::nullopt;
            reading = true;
        }
        std::vector<AudioDeviceInfo> list = lister();
        std::lock_guard lock(mutex);
        reading = false;
        if (stopping) return std::nullopt;
        return list;
    }
};

AudioDeviceWatcher::AudioDeviceWatcher(std::function<void()> handler, std::chrono::milliseconds interval,
                                       Lister lister, Listed listed)
    : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->interval = interval;
    state_->lister = std::move(lister);
    state_->listed = std::move(listed);
    thread_ = std::thread([state = state_] { run(state); });
}

AudioDeviceWatcher::~AudioDeviceWatcher() { shutdown(); }

void AudioDeviceWatcher::shutdown() {
    bool reading = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        reading = state_->reading;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (reading) thread_.detach();
    else thread_.join();
}

void AudioDeviceWatcher::run(const std::shared_ptr<State>& state) {
    std::optional<std::vector<AudioDeviceInfo>> first = state->read();
    if (!first) return;
    std::vector<AudioDeviceInfo> list = std::move(*first);
    auto [names, defaultUID] = summarise(list);
    if (state->listed) state->listed(list);
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            if (state->wake.wait_for(lock, state->interval, [&state] { return state->stopping; })) return;
        }
        std::optional<std::vector<AudioDeviceInfo>> now = state->read();
        if (!now) return;
        auto [nowNames, nowDefault] = summarise(*now);
        const bool listChanged = nowNames != names;
        const bool defaultChanged = nowDefault != defaultUID;
        names = std::move(nowNames);
        defaultUID = std::move(nowDefault);
        // The list first: whoever hears of the change then finds the list it changed to.
        if (state->listed && *now != list) state->listed(*now);
        list = std::move(*now);
        if (listChanged) state->handler();
        if (defaultChanged) state->handler();
    }
}

}  // namespace kova
