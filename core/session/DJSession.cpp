#include "session/DJSession.h"

#include "library/LibraryStore.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "session/AutomationHost.h"
#include "script/tools/ScriptPresets.h"

namespace kova {

std::shared_ptr<DJSession> DJSession::create(const std::filesystem::path& root,
                                             const EngineConfiguration& configuration,
                                             std::unique_ptr<MIDIPorts> midiPorts,
                                             Recorder::FreeSpace freeSpace,
                                             std::unique_ptr<AudioDeviceProvider> audioDevices,
                                             LibraryOpening opening) {
    auto session = std::make_shared<DJSession>(Key{}, root, configuration, std::move(midiPorts), std::move(freeSpace),
                                               std::move(audioDevices), std::move(opening));
    session->wire();
    session->whenLibraryOpened([](DJSession& opened) { opened.beginHistory(); });
    return session;
}

DJSession::DJSession(Key, const std::filesystem::path& root, const EngineConfiguration& configuration,
                     std::unique_ptr<MIDIPorts> midiPorts, Recorder::FreeSpace freeSpace,
                     std::unique_ptr<AudioDeviceProvider> audioDevices, LibraryOpening opening)
    : directories_(root) {
    midi_ = midiPorts ? std::make_unique<MIDIManager>("KOVA DJ", std::move(midiPorts))
                      : std::make_unique<MIDIManager>("KOVA DJ");
    workQueue_ = std::make_unique<WorkQueue>("kova.dj.work", WorkQueue::Kind::concurrent, workThreads);
    analysisQueue_ = std::make_unique<WorkQueue>("kova.dj.analysis", WorkQueue::Kind::serial);
    autoDJQueue_ = std::make_unique<WorkQueue>("kova.dj.autodj", WorkQueue::Kind::serial);
    try {
        std::filesystem::create_directories(directories_.root);
        library_ = openLibrary(directories_.libraryDatabase(), std::move(opening));
    } catch (...) {
        // Nothing else was built; the queues' threads must not outlive the failed construction.
        workQueue_->shutdown();
        analysisQueue_->shutdown();
        autoDJQueue_->shutdown();
        midi_->shutdown();
        throw;
    }
    engine_ = std::make_unique<DJEngine>(configuration, std::move(audioDevices));
    host_ = std::make_shared<AutomationHost>(*engine_);
    recorder_ = std::make_unique<Recorder>(*engine_, freeSpace ? std::move(freeSpace) : &Recorder::freeBytes);
    surface_ = std::make_unique<ControlSurface>(*engine_, *host_);
}

DJSession::~DJSession() { shutdown(); }

void DJSession::shutdown() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (shutDown_) return;
        shutDown_ = true;
        analysisCancelled_ = true;
        if (autoDJTimer_) autoDJQueue_->cancel(*autoDJTimer_);
        autoDJTimer_.reset();
    }
    // A check of the library still running is cut short: the loads and reads waiting for it on
    // the queues below fail at once instead of holding their joins up, and it writes nothing.
    if (library_) library_->abandonOpen();
    // A tick in progress ends before anything it calls is stopped.
    autoDJQueue_->shutdown();
    // The threads that reach the session through its hooks stop first (the MIDI receive
    // thread, the scheduler, then the session's own queues, whose loads reach the host through
    // the engine's events), then the hooks go.
    midi_->shutdown();
    midi_->setOnTargetEvent(nullptr);
    midi_->setCurrentValueProvider(nullptr);
    host_->shutdown();
    analysisQueue_->shutdown();
    workQueue_->shutdown();
    host_->onEngineEvent = nullptr;
    host_->scriptSource = nullptr;
    host_->scriptNames = nullptr;
    engine_->setLoadHandler(nullptr);
    recorder_->stop();
    engine_->stop();
    setOnChange(nullptr);
}

DJSession::ChangeCallback DJSession::onChange() const {
    std::lock_guard<std::mutex> guard(callbackLock_);
    return onChange_;
}

void DJSession::setOnChange(ChangeCallback callback) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    onChange_ = std::move(callback);
}

DJSession::DeferredAnswer DJSession::deferOutcome(const std::string& pending) {
    // One answer shared by every copy of the callable; the last copy to go answers for work
    // that was dropped unrun. The host is held weakly: a copy let go late finds it gone.
    struct Once {
        std::weak_ptr<AutomationHost> host;
        std::int64_t id = 0;
        std::atomic<bool> answered{false};
        void answer(bool refused, const std::string& text) {
            if (answered.exchange(true)) return;
            if (const std::shared_ptr<AutomationHost> h = host.lock()) h->settleDeferred(id, refused, text);
        }
        ~Once() { answer(true, TrackLoadError::cancelled().what()); }
    };
    auto once = std::make_shared<Once>();
    once->host = host_;
    once->id = host_->openDeferred(pending);
    return [once](bool refused, const std::string& text) { once->answer(refused, text); };
}

void DJSession::notifyChange() const {
    if (const ChangeCallback callback = onChange()) callback();
}

// ---------------------------------------------------------------------------------------------
// Wiring

void DJSession::wire() {
    const std::weak_ptr<DJSession> weak = weak_from_this();
    host_->scriptSource = [weak](const std::string& name) -> std::optional<std::string> {
        if (const auto self = weak.lock()) {
            if (auto source = self->libraryScriptSource(name)) return source;
        }
        if (const ScriptPreset* preset = PresetLibrary::preset(name)) return preset->source;
        return std::nullopt;
    };
    host_->scriptNames = [weak]() {
        std::vector<std::string> names;
        if (const auto self = weak.lock()) names = self->libraryScriptNames();
        const std::vector<std::string> libraryNames = names;
        for (const ScriptPreset& preset : PresetLibrary::all()) {
            if (std::find(libraryNames.begin(), libraryNames.end(), preset.name) == libraryNames.end())
                names.push_back(preset.name);
        }
        return names;
    };
    host_->onEngineEvent = [weak](const EngineEvent& event) {
        if (const auto self = weak.lock()) self->handle(event);
    };
    engine_->setLoadHandler([weak](int deck, std::optional<std::string> query) -> std::optional<std::string> {
        if (const auto self = weak.lock()) return self->scriptedLoad(deck, query);
        return std::nullopt;
    });
    surfaceBindMIDI();
}

void DJSession::surfaceBindMIDI() {
    // The surface lives as long as the session, and shutdown() removes both hooks before it
    // dies, so they may refer to it directly.
    ControlSurface* surface = surface_.get();
    midi_->setOnTargetEvent([surface](const MIDITargetEvent& event) { surface->apply(event); });
    midi_->setCurrentValueProvider([surface](const std::string& id) { return surface->normalizedValue(id); });
}

}  // namespace kova
