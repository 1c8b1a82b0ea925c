#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsp/EffectCatalog.h"
#include "engine/AudioOutput.h"
#include "engine/EngineTypes.h"
#include "engine/Reclaimer.h"
#include "engine/RenderCore.h"
#include "engine/RetainedTable.h"
#include "engine/TrackBuffer.h"
#include "script/values/ParamAddress.h"
#include "script/values/Value.h"

namespace kova {

// Design: the control side of the audio engine. Every caller (main thread, the session's work
// queue, the automation thread, the MIDI receive thread, the recorder's queue) changes one
// complete model of the performance under one recursive lock and tells the render thread what
// changed through timed control events; the render thread never reads the model. Holding the
// lock while pushing makes the control-event queue single-producer. The lock is never held
// while calling onEvent or any other callback.
//
// The render core and the objects lent to it form one generation. A rebuild (another sample
// rate) starts a new generation after every device renderer has been stopped and joined; an
// offline render still running keeps its generation, and with it every lent buffer and unit,
// alive until it returns. Objects handed back by the render thread are freed on the reclaim
// thread, never on the render thread and not inside the automation thread's service step.
class DJEngine {
public:
    using Routing = EngineRouting;
    using EventCallback = std::function<void(const EngineEvent&)>;
    using LoadHandler = std::function<std::optional<std::string>(int deck, std::optional<std::string> name)>;
    static constexpr int deckCount = 4;
    static constexpr int rackCount = 5;  // decks 0-3 and the master rack (4)

    explicit DJEngine(EngineConfiguration configuration = {},
                      std::unique_ptr<AudioDeviceProvider> devices = nullptr);
    ~DJEngine();
    DJEngine(const DJEngine&) = delete;
    DJEngine& operator=(const DJEngine&) = delete;

    // ---- Lifecycle and routing
    // Throws AudioOutputError.
    void start();
    // The same start with the device work done outside the engine's lock: listing the devices
    // and opening the chosen one can wait on ALSA's plug-ins, the dynamic loader and the sound
    // server for seconds (or for good), and every other caller of the engine (the interface's
    // mirror thirty times a second) would wait with it. Only the running output is stopped and
    // the new one started under the lock. False, with nothing started, when a start, stop,
    // reconfiguration or later claim came after `claim`: that one stands. Throws AudioOutputError.
    bool openAndStart(std::uint64_t claim);
    bool openAndStart() { return openAndStart(claimOutput()); }
    // Takes the output for a start to come through openAndStart(claim), on whatever thread opens
    // the device: every start, stop, reconfiguration or claim before it is superseded, so one
    // still opening finds that out and starts nothing. With a configuration, it is stored whole
    // first, as reconfigure() stores it (and kept when the start fails). Touches no device and
    // holds the lock only to count, so the interface's thread may call it.
    std::uint64_t claimOutput(std::optional<EngineConfiguration> configuration = std::nullopt);
    void stop();
    void reconfigure(const EngineConfiguration& configuration);
    bool isRunning() const noexcept { return output_.isRunning(); }
    std::optional<AudioDeviceInfo> currentDevice() const;
    int outputChannelCount() const;
    bool isOffline() const noexcept { return isOffline_.load(std::memory_order_acquire); }
    Routing routing() const;
    void setRouting(const Routing& routing);
    void setMasterDeck(std::optional<int> deck);
    // The current render core; kept alive by the returned reference even across a rebuild.
    std::shared_ptr<RenderCore> core() const;
    EngineConfiguration configuration() const;
    void setOnEvent(EventCallback callback);
    void setLoadHandler(LoadHandler handler);
    LoadHandler loadHandler() const;

    // ---- Service step and beat clock
    ClockState service();
    ClockState clock() const;
    std::int64_t sampleTimeForBeat(double beat) const;
    std::int64_t sampleTime() const;              // no lock
    // The render core's latest state; `overloads` also counts the device under-runs that the
    // output recovered from since the core was built. Takes the lock for a copy only.
    EngineRenderState renderState() const;
    std::int64_t droppedControlEvents() const;
    double freeTempo() const;
    // Renders without a device on the caller's thread (service step after every block). Renders
    // nothing (silence) while the device output runs, and concurrent offline renders take turns:
    // one core never has two renderers.
    std::vector<std::vector<float>> renderOffline(std::int64_t frames, int channels);

    // ---- Transport. Positions in seconds or beats; `at` is an engine sample time (0 = now).
    std::optional<std::string> play(int deck, std::int64_t at = 0, bool tracked = false);
    void pause(int deck, std::int64_t at = 0, bool tracked = false);
    void stopDeck(int deck, std::int64_t at = 0);
    void cue(int deck, std::int64_t at = 0);
    void setCue(int deck);
    void seek(int deck, double seconds, std::int64_t at = 0, bool tracked = false);
    void jump(int deck, double beats, std::int64_t at = 0, bool tracked = false);
    void brake(int deck, double seconds, std::int64_t at = 0);
    void togglePlay(int deck);

    // ---- Parameters by address
    // The parameter's current value; absent when the address has none here.
    std::optional<Value> value(const ParamAddress& address) const;
    // Validates, converts and clamps the value, updates the model at once and sends the change
    // for sample time `at`. Returns an error text, or nothing on success; never throws.
    std::optional<std::string> set(const ParamAddress& address, const Value& value, std::int64_t at = 0,
                                   double rampSeconds = 0, bool tracked = false);

    // ---- Loops and hot cues (hot cue index 0-7)
    std::optional<std::string> loop(int deck, double beats, std::int64_t at = 0, bool tracked = false);
    void loopIn(int deck);
    std::optional<std::string> loopOut(int deck, std::int64_t at = 0);
    void loopExit(int deck, std::int64_t at = 0);
    std::optional<std::string> reloop(int deck, std::int64_t at = 0);
    void scaleLoop(int deck, double factor, std::int64_t at = 0);
    std::optional<std::string> hotcue(int deck, int index, std::int64_t at = 0, bool tracked = false);
    void setHotcue(int deck, int index);
    void clearHotcue(int deck, int index);

    // ---- Track loading
    // The stored cue point and hot cues (seconds) are set in the same step as the track, so a
    // cue set as soon as the deck shows the track is never overwritten by them. A grid whose
    // tempo lies outside BeatGrid's range is dropped: the track loads without one.
    bool load(int deck, std::shared_ptr<const TrackBuffer> buffer, LoadedTrack info,
              std::optional<double> cuePointSeconds = std::nullopt,
              const std::vector<std::optional<double>>& hotcueSeconds = {});
    bool unload(int deck);
    void restore(int deck, std::optional<double> cuePointSeconds,
                 const std::vector<std::optional<double>>& hotcueSeconds);
    // A grid whose tempo lies outside BeatGrid's range is refused: the deck keeps its grid.
    void setGrid(int deck, std::optional<BeatGrid> grid);

    // ---- Effect racks (rack 0-3 = a deck, absent = master)
    int insertEffect(EffectKind kind, std::optional<int> rack);
    void removeEffect(std::optional<int> rack, int slot);
    void moveEffect(std::optional<int> rack, int from, int to);
    void setEffectParameter(std::optional<int> rack, int slot, int index, float value,
                            std::int64_t at = 0, bool tracked = false);
    void setEffectMix(std::optional<int> rack, int slot, float mix, std::int64_t at = 0, bool tracked = false);
    void setEffectEnabled(std::optional<int> rack, int slot, bool enabled, std::int64_t at = 0,
                          bool tracked = false);
    void applyChain(const EffectChain& chain, std::optional<int> rack);
    void bypassAllEffects();
    void setRecordTap(bool on);

    // ---- Status views
    DeckStatus deckStatus(int deck) const;
    std::vector<EffectSlotStatus> rackStatus(std::optional<int> rack) const;

    // Objects still lent to the render thread (buffers and units), for diagnostics and tests.
    std::size_t retainedCount() const;
    // Waits until every object handed back so far has been freed.
    void flushReclaimed() { reclaimer_.flush(); }

private:
    struct SeekShadow {
        double frame = 0;
        std::int64_t issued = 0;
    };
    struct LoopBounds {
        double start = 0;
        double end = 0;
    };
    struct DeckModel {
        std::optional<LoadedTrack> track;
        std::int64_t frames = 0;
        bool playing = false;
        double rate = 1;
        double syncBend = 1;
        bool keylock = false;
        double keyShift = 0;
        bool sync = false;
        bool quantize = true;
        bool reverse = false;
        double cueFrame = 0;
        std::array<std::optional<double>, 8> hotcues{};
        std::optional<LoopBounds> loop;
        bool loopActive = false;
        std::optional<double> loopIn;
        double lastBeatFloor = -std::numeric_limits<double>::infinity();
        mutable std::optional<SeekShadow> seekShadow;  // cleared by readers once stale
        std::map<std::string, double> values;
    };
    struct RackSlot {
        EffectKind kind = EffectKind::reverb;
        bool enabled = false;
        float mix = 1;
        std::vector<float> values;
    };
    // A render core and every object lent to it.
    struct Generation {
        explicit Generation(double sampleRate) : core(sampleRate) {}
        RenderCore core;
        RetainedTable retained;
    };

    std::shared_ptr<Generation> generation() const;
    RenderCore& coreLocked() const { return generation_->core; }
    void push(const ControlEvent& e);
    void pushDeck(EventKind kind, int deck, double a, std::int64_t at, bool tracked);
    void rebuildCore(double sampleRate);
    // The device a start opens and the rate it runs at, from the devices the output offers.
    struct OutputChoice {
        AudioDeviceInfo device;  // as the list gave it: opened without reading the list again
        double sampleRate = 48000;
    };
    static OutputChoice chooseOutput(const std::vector<AudioDeviceInfo>& devices,
                                     const EngineConfiguration& configuration);
    void replayModel();
    void applyRouting();
    bool validDeck(int deck) const noexcept { return deck >= 0 && deck < deckCount; }
    std::int64_t now() const;
    double livePosition(int deck) const;
    std::optional<double> framesPerBeat(int deck) const;
    double snap(int deck, double frame) const;
    void applySeekShadow(int deck, double target, std::int64_t at);
    void emit(const std::vector<EngineEvent>& events);
    std::vector<RackSlot>* rackFor(std::optional<int> rack);
    const std::vector<RackSlot>* rackFor(std::optional<int> rack) const;
    int rackDeck(std::optional<int> rack) const { return rack ? *rack : -1; }

    mutable std::recursive_mutex lock_;
    std::shared_ptr<Generation> generation_;
    EngineConfiguration configuration_;
    // Moved by every start, stop, reconfiguration and claim, under lock_: a start that opened its
    // device without the lock finds out whether another came in between.
    std::uint64_t outputChanges_ = 0;
    EventCallback onEvent_;
    LoadHandler loadHandler_;
    AudioOutput output_;
    std::array<DeckModel, deckCount> decks_{};
    std::array<std::vector<RackSlot>, rackCount> racks_{};
    std::map<std::string, double> mixer_;
    std::string mixerCurve_ = "smooth";
    std::optional<int> explicitMaster_;
    std::optional<int> masterDeck_;
    double freeBPM_ = 120;
    std::int64_t clockAnchorSample_ = 0;
    double clockAnchorBeat_ = 0;
    double clockBPM_ = 120;
    double lastClockBeat_ = 0;
    double sentClockBPM_ = 0;
    std::int64_t droppedEvents_ = 0;
    std::uint32_t xrunBase_ = 0;  // the output's under-runs when the current core was built
    std::atomic<bool> isOffline_{true};
    Routing routing_;
    // Held for a whole offline render, never while holding lock_.
    std::mutex offlineRender_;
    Reclaimer reclaimer_;
};

}  // namespace kova
