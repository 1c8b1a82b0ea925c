// Parameter, deck, import, demo, recording and audio operations of the application model.
#include "shell/AppModel.h"

#include "design/ScreenText.h"
#include "design/UserText.h"

#include <charconv>
#include <ctime>

#include "files/LetGoCall.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "midi/WorkQueue.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "session/AutomationHost.h"
#include "session/ControlTargets.h"

namespace kova {

namespace {

bool validDeck(int deck) { return deck >= 0 && deck < AppModel::deckCount; }

std::string integerText(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A parameter's value as its control shows it: durations in milliseconds or beats.
std::string displayText(const ParamDef& definition, const Value& value) {
    if (const std::optional<TimeSpan> span = value.durationValue()) {
        if (span->isSeconds()) return ScreenText::fixed(span->magnitude() * 1000, 0) + " ms";
        return ParamScale::beatLabel(span->magnitude());
    }
    return value.display(definition.unit);
}

}  // namespace

bool AppModel::libraryRecoveredFromCorruption() const {
    return session_->library().recoveredFromCorruption();
}

double AppModel::position(const ParamAddress& address) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr) return 0;
    const std::optional<Value> value = session_->engine().value(address);
    if (!value) return 0;
    return ParamScale::normalized(*definition, *value);
}

AppModel::ParamReading AppModel::reading(const ParamAddress& address) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr) return {};
    const std::optional<Value> value = session_->engine().value(address);
    if (!value) return {};
    return {ParamScale::normalized(*definition, *value), displayText(*definition, *value)};
}

void AppModel::setPosition(const ParamAddress& address, double position) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr) return;
    session_->engine().set(address, ParamScale::value(*definition, position), 0, 0, false);
    raisePulse();
}

void AppModel::set(const ParamAddress& address, const Value& value) {
    if (const std::optional<std::string> error = session_->engine().set(address, value, 0, 0, false))
        showNotice(*error);
    raisePulse();
}

void AppModel::toggle(const ParamAddress& address) {
    const std::optional<Value> current = session_->engine().value(address);
    const std::optional<bool> on = current ? current->boolValue() : std::nullopt;
    set(address, Value::boolean(on ? !*on : true));
}

std::string AppModel::display(const ParamAddress& address) {
    const ParamDef* definition = ScriptSchema::definition(address);
    if (definition == nullptr) return "";
    const std::optional<Value> value = session_->engine().value(address);
    if (!value) return "";
    return displayText(*definition, *value);
}

void AppModel::load(std::int64_t trackID, int deck) {
    session_->load(trackID, deck, [post = mainPost(), deck](const DJSession::LoadResult& result) {
        std::optional<std::string> failure;
        std::string loaded;
        if (const auto* error = std::get_if<SessionError>(&result)) {
            failure = error->description().empty() ? std::string("The track could not be loaded.")
                                                   : error->description();
        } else if (const auto* track = std::get_if<LoadedTrack>(&result)) {
            loaded = track->title;
        }
        post([failure, loaded, deck](AppModel& model) {
            model.refreshSlow();
            if (failure)
                model.showNotice(*failure);
            else
                model.announce("Deck " + std::string(deckLetter(deck)) + ": " + UserText::name(loaded));
        });
    });
    refreshSlow();
}

void AppModel::togglePlay(int deck) {
    if (!validDeck(deck)) return;
    DJEngine& engine = session_->engine();
    const bool before = engine.deckStatus(deck).playing;
    engine.togglePlay(deck);
    const bool playing = engine.deckStatus(deck).playing;
    raisePulse();
    // An empty deck neither plays nor shows anything: nothing to hear.
    if (playing == before) return;
    const std::string letter(deckLetter(deck));
    announce("Deck " + letter + (playing ? " playing" : " paused"),
             {"play-" + letter, "perform-play-" + letter});
}

void AppModel::stopAllAutomations() {
    const std::size_t running = session_->host().activeRuns().size();
    session_->host().stopAll();
    refreshSlow();
    showNotice(stoppedText(running));
}

std::string AppModel::stoppedText(std::size_t stopped) {
    if (stopped == 0) return "No automation was running";
    if (stopped == 1) return "1 automation stopped";
    return integerText(static_cast<std::int64_t>(stopped)) + " automations stopped";
}

void AppModel::setTempo(int deck, double percent) {
    if (!validDeck(deck)) return;
    DJEngine& engine = session_->engine();
    engine.set(ParamAddress::deckParam(deck, "sync"), Value::boolean(false), 0, 0, false);
    engine.set(ParamAddress::deckParam(deck, "rate"), Value::number(1 + percent / 100), 0, 0, false);
    raisePulse();
}

std::string AppModel::importNotice(const ImportSummary& summary) {
    const std::size_t imported = summary.imported.size();
    std::string text = "Imported " + integerText(static_cast<std::int64_t>(imported)) + " track";
    if (imported != 1) text += "s";
    if (summary.cancelled) text += " (cancelled)";
    if (!summary.failures.empty())
        text += ", " + integerText(static_cast<std::int64_t>(summary.failures.size())) + " could not be read";
    return text;
}

void AppModel::importURLs(std::vector<std::filesystem::path> urls) {
    if (urls.empty() || shutDown_) return;
    waitingImports_.push_back(std::move(urls));
    if (!importRunning_) startNextImport();
}

void AppModel::clearImportFailures() {
    assign(importFailures_, std::vector<ImportFailure>{}, &AppModel::importFailuresChanged);
}

void AppModel::cancelImport() {
    waitingImports_.clear();
    if (importCancelled_) importCancelled_->store(true, std::memory_order_release);  // read by the import worker
}

void AppModel::startNextImport() {
    if (importRunning_ || waitingImports_.empty() || shutDown_) return;
    std::vector<std::filesystem::path> urls = std::move(waitingImports_.front());
    waitingImports_.erase(waitingImports_.begin());
    importCancelled_ = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t token = ++importToken_;
    const std::shared_ptr<std::atomic<bool>> cancelled = importCancelled_;
    const std::shared_ptr<std::atomic<bool>> closing = shuttingDown_;
    std::shared_ptr<DJSession> session = session_;
    const MainPost post = mainPost();
    assign(importRunning_, true, &AppModel::importRunningChanged);
    assign(importScanning_, true, &AppModel::importScanningChanged);
    assign(importProgress_, std::optional<ImportProgress>(), &AppModel::importProgressChanged);
    // Progress and the finish travel the same queued path in order, so no progress lands after
    // the finish; the token tells a late one from the next run's.
    const bool submitted = runInBackground(
        nullptr,
        [session, post, cancelled, closing, token, urls = std::move(urls),
         quit = shutdownToken()]() -> std::optional<std::pair<std::uint64_t, ImportSummary>> {
            // The files are read where the quit can let them go: one on a share that stopped
            // answering holds that thread for good, never the pool the quit waits for. The work
            // holds only what it shares.
            return LetGoCall::run(
                [session, post, cancelled, closing, token, urls](std::stop_token) {
                    const MediaImporter::CancelCheck isCancelled = [cancelled, closing] {
                        return cancelled->load(std::memory_order_acquire) || closing->load(std::memory_order_acquire);
                    };
                    const std::vector<std::filesystem::path> files = MediaImporter::scan(urls, true, isCancelled);
                    ImportSummary summary = MediaImporter::importFiles(
                        files, session->library(),
                        [post, token](const ImportProgress& progress) {
                            post([token, progress](AppModel& model) {
                                if (model.importToken_ != token || !model.importRunning_) return;
                                model.assign(model.importScanning_, false, &AppModel::importScanningChanged);
                                model.assign(model.importProgress_, std::optional<ImportProgress>(progress),
                                             &AppModel::importProgressChanged);
                            });
                        },
                        isCancelled);
                    session->analyzePending();
                    return std::make_pair(token, std::move(summary));
                },
                quit);
        },
        [this](std::optional<std::pair<std::uint64_t, ImportSummary>> finished) {
            if (finished) finishImport(finished->first, finished->second);
        });
    if (!submitted) {
        assign(importRunning_, false, &AppModel::importRunningChanged);
        assign(importScanning_, false, &AppModel::importScanningChanged);
    }
}

void AppModel::finishImport(std::uint64_t token, const ImportSummary& summary) {
    if (token != importToken_ || !importRunning_) return;
    importCancelled_.reset();
    assign(importProgress_, std::optional<ImportProgress>(), &AppModel::importProgressChanged);
    assign(importScanning_, false, &AppModel::importScanningChanged);
    assign(importFailures_, summary.failures, &AppModel::importFailuresChanged);
    assign(importRunning_, false, &AppModel::importRunningChanged);
    showNotice(importNotice(summary));
    raiseLibraryRevision();
    startNextImport();
}

void AppModel::chooseFilesToImport() {
    std::vector<std::filesystem::path> chosen = filePanels_->chooseFilesAndFolders(
        "Choose audio files or folders. KOVA DJ reads them where they are; nothing is copied.");
    if (chosen.empty()) return;
    importURLs(std::move(chosen));
}

void AppModel::installDemoTracks() {
    if (libraryChecking_) {
        // Added once the check has ended: the tracks go into the library, which answers only then.
        showNotice("The demo tracks are added once the library has been checked.");
        whenLibraryChecked(this, [this] { installDemoTracks(); });
        return;
    }
    try {
        session_->installDemoTracks(std::nullopt);
    } catch (const std::exception& error) {
        showNotice(error.what());
        return;
    }
    raiseLibraryRevision();
    showNotice("Demo tracks added. They are synthesised by KOVA DJ.");
}

void AppModel::prepareDemo() {
    // Synthesising the tracks takes seconds: it runs on the task pool, the rest on the main thread.
    std::shared_ptr<DJSession> session = session_;
    const double seconds = services_.demoSeconds;
    runInBackground(
        nullptr,
        [session, seconds]() -> std::optional<std::vector<Track>> {
            try {
                return session->installDemoTracks(seconds);
            } catch (const std::exception&) {
                return std::nullopt;  // the demo is an extra; the application runs without it
            }
        },
        [this](std::optional<std::vector<Track>> tracks) {
            if (tracks) finishDemo(*tracks);
        });
}

void AppModel::finishDemo(const std::vector<Track>& tracks) {
    raiseLibraryRevision();
    DJEngine& engine = session_->engine();
    if (options_.scene == std::string("effects")) {
        const struct { EffectKind kind; std::optional<int> rack; bool on; } scene[] = {
            {EffectKind::echo, std::nullopt, true},  {EffectKind::lowpass, std::nullopt, false},
            {EffectKind::reverb, std::nullopt, true}, {EffectKind::compressor, std::nullopt, true},
            {EffectKind::flanger, 0, true},          {EffectKind::delay, 0, true}};
        for (const auto& entry : scene) {
            const int slot = engine.insertEffect(entry.kind, entry.rack);
            if (slot >= 0) engine.setEffectEnabled(entry.rack, slot, entry.on, 0, false);
        }
    }
    const int decks = std::min<int>(static_cast<int>(tracks.size()), deckCountShown_);
    for (int deck = 0; deck < decks; ++deck) {
        session_->load(tracks[static_cast<std::size_t>(deck)].id, deck,
                       [post = mainPost(), deck](const DJSession::LoadResult&) {
                           post([deck](AppModel& model) {
                               DJEngine& e = model.session().engine();
                               if (deck == 1) {
                                   e.seek(1, 8.0, 0, false);
                               } else if (deck == 0) {
                                   e.seek(0, 20.0, 0, false);
                                   e.play(0, 0, false);
                               }
                               model.refreshSlow();
                           });
                       });
    }
}

std::string AppModel::recordingName(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[64];
    // Digits and separators only, so the C library's locale has nothing to change.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H.%M.%S", &local);
    return "KOVA DJ " + std::string(buffer, length);
}

void AppModel::startRecording() {
    try {
        session_->recorder().start(session_->directories().recordings(),
                                   recordingName(std::chrono::system_clock::now()));
    } catch (const std::exception& error) {
        showNotice(error.what());
    }
    refreshSlow();
}

void AppModel::stopRecording() {
    try {
        session_->recorder().stop();
    } catch (const std::exception& error) {
        showNotice(error.what());
    }
    refreshSlow();
    raiseLibraryRevision();
}

void AppModel::startAudio() {
    supersedeAudioStart();
    DJEngine& engine = session_->engine();
    try {
        engine.start();
        setAudioError(std::nullopt);
    } catch (const std::exception& error) {
        setAudioError(std::string(error.what()));
    }
    setAudioState(engine.isRunning(), engine.currentDevice());
}

void AppModel::supersedeAudioStart() {
    ++audioStarts_;
    assign(audioStarting_, false, &AppModel::audioStartingChanged);
}

void AppModel::startAudioInBackground(bool announce, std::optional<EngineConfiguration> configuration) {
    if (shutDown_) return;
    const std::uint64_t token = ++audioStarts_;
    assign(audioStarting_, true, &AppModel::audioStartingChanged);
    // Claimed here, in the order asked: an open still waiting on its device finds itself
    // superseded whenever it returns, and starts nothing.
    const std::uint64_t claim = session_->engine().claimOutput(std::move(configuration));
    // A queue of its own: an open before this one may wait on ALSA for good (a device writing to
    // a pipe nobody reads), and is let go, holding the session; what it posts is dropped.
    if (outputOpen_) outputOpen_->abandon();
    outputOpen_ = std::make_unique<WorkQueue>("kova.app.output", WorkQueue::Kind::serial);
    std::shared_ptr<DJSession> session = session_;
    const bool queued = outputOpen_->submit([session, claim, token, announce, post = mainPost()] {
        std::optional<std::string> error;
        try {
            // Lists the devices and opens the chosen one without the engine's lock, which the
            // interface's mirror takes thirty times a second.
            session->engine().openAndStart(claim);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        post([token, error, announce](AppModel& model) { model.finishAudioStart(token, error, announce); });
    });
    if (!queued) assign(audioStarting_, false, &AppModel::audioStartingChanged);
}

void AppModel::finishAudioStart(std::uint64_t token, const std::optional<std::string>& error, bool announce) {
    // A later start or Apply says how audio stands once it is in.
    if (token != audioStarts_) return;
    assign(audioStarting_, false, &AppModel::audioStartingChanged);
    DJEngine& engine = session_->engine();
    setAudioError(error);
    setAudioState(engine.isRunning(), engine.currentDevice());
    reloadAfterApply();
    if (announce && audioDevice_) showNotice("Audio output: " + UserText::name(audioDevice_->name));
    refreshSlow();
}

void AppModel::reloadAfterApply() {
    if (!pendingApply_) return;
    const PendingApply apply = std::move(*pendingApply_);
    pendingApply_.reset();
    // A new rate replaces the render core, which empties the decks; the same core kept them.
    if (session_->engine().core() == apply.core.lock()) return;
    for (int deck = 0; deck < deckCount; ++deck)
        if (const auto& id = apply.tracks[static_cast<std::size_t>(deck)]) session_->load(*id, deck);
}

void AppModel::applyAudioSettings() {
    if (shutDown_) return;
    DJEngine& engine = session_->engine();
    // Several Applies may be out at once (a device that takes long to open, or never does): the
    // first remembers what the decks held, and whichever is answered last reloads it.
    if (!pendingApply_) {
        PendingApply apply;
        for (int deck = 0; deck < deckCount; ++deck)
            apply.tracks[static_cast<std::size_t>(deck)] = session_->trackIDOnDeck(deck);
        apply.core = engine.core();
        pendingApply_ = std::move(apply);
    }
    for (int deck = 0; deck < deckCount; ++deck) engine.pause(deck, 0, false);
    // Stored now; the output's start sends it to the core it starts on.
    engine.setRouting(settings_->routing());
    if (!options_.silent) {
        // The device opens off this thread: it can wait on the sound server for seconds, or for
        // good, and the window must answer (and quit) meanwhile.
        startAudioInBackground(false, settings_->engineConfiguration());
        return;
    }
    // Silent: no device opens; the engine only takes the configuration (a new rate, a new core).
    try {
        engine.reconfigure(settings_->engineConfiguration());
        setAudioError(std::nullopt);
    } catch (const std::exception& error) {
        setAudioError(std::string(error.what()));
    }
    reloadAfterApply();
    setAudioState(engine.isRunning(), engine.currentDevice());
}

}  // namespace kova
