// Construction, start, device changes, the silent renderer and shutdown of the application model.
#include "shell/AppModel.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "design/ScriptRunCache.h"
#include "design/UserText.h"
#include "library/LibraryStore.h"
#include "midi/WorkQueue.h"
#include "session/AutomationHost.h"

namespace kova {

namespace {

RuntimeLimits applicationLimits() {
    RuntimeLimits limits;
    limits.maxOperationsPerStep = 20000;
    limits.maxTotalOperations = 5000000;
    limits.maxTasks = 256;
    limits.maxRamps = 128;
    limits.maxHandlers = 32;
    limits.maxCommandsPerBeat = 512;
    limits.maxLoopIterations = 10000;
    limits.maxCallDepth = 16;
    limits.maxArrayLength = 256;
    limits.maxSpanBeats = 100000.0;
    limits.maxPendingHandlerTasks = 64;
    return limits;
}

bool validDeckCount(int count) { return count >= 1 && count <= AppModel::deckCount; }

// What the library's store did about its file, said so that the user knows what was kept and where
// whatever could not stay in the library's place went.
std::string libraryNotice(const LibraryStore::Incident& incident, const std::filesystem::path& library) {
    using Kind = LibraryStore::Incident::Kind;
    const auto place = [](const std::filesystem::path& path) { return UserText::name(path.string()); };
    switch (incident.kind) {
    case Kind::repaired: return "The library database was damaged and has been repaired. Nothing was lost.";
    case Kind::repairedWithLoss: {
        // Rows a repair could not read are gone from the library: the user hears of it, and of
        // where the untouched original is, instead of finding tracks gone later.
        std::string notice =
            "The library database was damaged and has been repaired, but some of its entries may be missing.";
        if (incident.keptAt) notice += " The damaged original was kept at " + place(*incident.keptAt) + ".";
        return notice;
    }
    case Kind::setAside: {
        std::string notice = "The library database was damaged. It was set aside and a new library was started.";
        if (incident.keptAt) notice += " The damaged file was kept at " + place(*incident.keptAt) + ".";
        return notice;
    }
    case Kind::writtenBack:
        if (incident.keptAt)
            return "The library file was replaced while KOVA DJ was running. The open library was written back to " +
                   place(library) + "; the file found there was kept at " + place(*incident.keptAt) + ".";
        return "The library file was removed or moved while KOVA DJ was running. The open library was written back "
               "to " +
               place(library) + ".";
    case Kind::logWrittenBack:
        // Its log gone, the library's latest changes would have gone with the next crash.
        return "The library's log beside " + place(library) +
               " was removed or replaced while KOVA DJ was running. The open library was written back there whole, "
               "nothing lost.";
    case Kind::notWrittenBack:
        return "The library file was removed or replaced while KOVA DJ was running and the open library could not be "
               "written back to " +
               place(library) + " (" + incident.reason + "). Changes are not saved until it can be.";
    case Kind::resumed: {
        // The last run ended between writing the library whole and putting it in its place.
        std::string notice = "KOVA DJ last ended while it was putting the library in place at " +
                             place(library) +
                             ". That was finished at this start, with every change it had saved.";
        if (incident.keptAt) notice += " The file found there was kept at " + place(*incident.keptAt) + ".";
        return notice;
    }
    case Kind::takenIn:
        return "No library was found at " + place(library) + ". The newest whole library kept beside it" +
               (incident.keptAt ? ", " + place(*incident.keptAt) + "," : std::string()) +
               " was copied into its place.";
    }
    return {};
}

// What the library's open met, as the store tells it afterwards.
std::optional<LibraryStore::Incident> openIncident(const LibraryStore& library) {
    using Kind = LibraryStore::Incident::Kind;
    if (std::optional<LibraryStore::Incident> finished = library.startIncident()) return finished;
    if (library.recoveredFromCorruption()) return LibraryStore::Incident{Kind::setAside, library.corruptBackupURL(), {}};
    if (library.repairMayHaveLostRows())
        return LibraryStore::Incident{Kind::repairedWithLoss, library.corruptBackupURL(), {}};
    if (library.repairedFromCorruption()) return LibraryStore::Incident{Kind::repaired, std::nullopt, {}};
    return std::nullopt;
}

}  // namespace

double AppModel::lookaheadSecondsFor(double millis) {
    if (std::isnan(millis)) return 0.005;
    return std::clamp(millis / 1000.0, 0.005, 0.05);
}

std::filesystem::path AppModel::defaultDataRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share";
    }
    return base / "KOVA DJ";
}

AppModel::AppModel(LaunchOptions options, QObject* parent) : AppModel(std::move(options), Services(), parent) {}

AppModel::AppModel(LaunchOptions options, Services services, QObject* parent)
    : QObject(parent), options_(std::move(options)), services_(std::move(services)) {
    dataRoot_ = options_.dataDirectory ? *options_.dataDirectory : defaultDataRoot();
    // A separate data folder keeps every setting in a store of its own inside that folder, cleared
    // of the application's keys at start, so a test or demo run never disturbs the user's
    // preferences and two such folders never share one file. The documentation's text scale is
    // the user's wherever the data lives: it stays in the standard store, which nothing clears.
    if (options_.dataDirectory) {
        std::error_code ignored;  // a folder that cannot be made fails the session just below
        std::filesystem::create_directories(*options_.dataDirectory, ignored);
    }
    defaults_ = std::make_unique<SettingsStore>(options_.dataDirectory ? *options_.dataDirectory / "Settings.json"
                                                                       : SettingsStore::standardFile());
    if (options_.dataDirectory) standardDefaults_ = std::make_unique<SettingsStore>(SettingsStore::standardFile());
    settings_ = std::make_unique<AppSettings>(*defaults_, options_.dataDirectory.has_value(), this);
    anthropic_ = std::make_unique<AnthropicClient>(services_.anthropicBaseURL, services_.anthropicOptions);
    // The window never waits for the library: its check runs on a worker, and a read from this
    // thread while it runs fails at once instead (the screens read again when it ends).
    LibraryStore::neverWaitOnThisThread();
    DJSession::LibraryOpening opening{services_.libraryInBackground,
                                      [post = mainPost()](double fraction) {
                                          post([fraction](AppModel& model) {
                                              if (model.libraryChecking_)
                                                  model.assign(model.libraryCheckProgress_,
                                                               std::optional<double>(fraction),
                                                               &AppModel::libraryCheckingChanged);
                                          });
                                      },
                                      services_.libraryOpenGate};
    session_ = DJSession::create(dataRoot_, settings_->engineConfiguration(), std::move(services_.midiPorts),
                                 services_.recorderFreeSpace, std::move(services_.audioDevices), std::move(opening));
    if (session_->library().isOpening()) {
        session_->whenLibraryOpened(
            [post = mainPost()](DJSession&) { post([](AppModel& model) { model.libraryOpened(); }); });
    } else {
        libraryChecking_ = false;
        libraryOpenEnded_ = true;
        libraryFailure_ = session_->library().openFailure();
    }
    // Three workers: an import may hold one for minutes while listings and the inspector keep
    // loading on the others.
    tasks_ = std::make_unique<WorkQueue>("kova.app.tasks", WorkQueue::Kind::concurrent, 3);
    devices_ = std::make_unique<WorkQueue>("kova.app.devices", WorkQueue::Kind::serial);
    deviceLists_ = std::make_unique<WorkQueue>("kova.app.device-list", WorkQueue::Kind::serial);
    filePanels_ = services_.filePanels ? services_.filePanels : std::make_shared<QtFilePanels>();

    decks_ = {DeckStatus(0), DeckStatus(1), DeckStatus(2), DeckStatus(3)};
    // The deck screens index the four decks with this count, so only 1 ... 4 is taken: a launch
    // value outside is ignored and a stored one reads as the default of 2.
    if (options_.decks && validDeckCount(*options_.decks)) deckCountShown_ = *options_.decks;
    else deckCountShown_ = validDeckCount(settings_->deckCount()) ? settings_->deckCount() : 2;
    if (options_.deckMode) deckMode_ = *options_.deckMode;
    else deckMode_ = DeckModes::fromRawValue(settings_->deckModeRaw()).value_or(DeckMode::standard);
    if (options_.section) section_ = *options_.section;

    session_->setOnChange([post = mainPost()] {
        post([](AppModel& model) {
            model.raiseLibraryRevision();
            model.refreshSlow();
        });
    });
    AutomationHost& host = session_->host();
    host.onLog = [post = mainPost()](const AutomationLogLine& line) {
        post([line](AppModel& model) { model.append(line); });
    };
    // A console line whose outcome came later (a load searched on the work queue): its id is
    // the token that finds it, so an answer for a line cleared meanwhile changes nothing.
    host.onConsoleUpdate = [post = mainPost()](const ConsoleLine& line) {
        post([line](AppModel& model) { model.updateConsoleLine(line); });
    };
    host.limits = applicationLimits();
    host.lookaheadSeconds.store(lookaheadSecondsFor(settings_->lookaheadMillis()), std::memory_order_relaxed);
    DJEngine& engine = session_->engine();
    engine.setRouting(settings_->routing());
    engine.set(ParamAddress::mixer("eqBands"), Value::number(settings_->fourBandEQ() ? 4 : 3), 0, 0, false);

    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    connect(noticeTimer_, &QTimer::timeout, this, &AppModel::noticeTimeEnded);
    // Whatever the library's store does about its file while the application runs (a repair, a
    // file written back) is told in the window, and every screen reads the library again.
    session_->library().setOnIncident(
        [post = mainPost(), library = session_->directories().libraryDatabase()](const LibraryStore::Incident& incident) {
            post([notice = libraryNotice(incident, library)](AppModel& model) {
                model.showLastingNotice(notice);
                model.raiseLibraryRevision();
            });
        });
    // A setting that could not be written is kept as the file holds it (the control shows that
    // again); the window says why, so a full disk is not found out only at the next start.
    for (SettingsStore* store : {defaults_.get(), standardDefaults_.get()}) {
        if (store == nullptr) continue;
        store->setWriteFailureHandler([this](const std::string& reason) {
            showNotice("The setting could not be saved: " + reason + ". It keeps its stored value.");
        });
    }
    // The documentation's script runs and checks share the task pool; shutdown takes it back. Last,
    // once nothing here can throw, so the pool never outlives a model that failed to be made.
    ScriptRunCache::shared().usePool(this, [this](QObject* guard, std::function<ScriptOutcome()> work,
                                                  std::function<void(ScriptOutcome)> apply) {
        return runInBackground(guard, std::move(work), std::move(apply));
    });
}

AppModel::~AppModel() {
    shutdown();
    // Closed here, its log folded into its file, and not only when the session goes: a device call
    // let go at shutdown still holds the session, and the process then ends beside it without
    // running a destructor. Whatever that call still asks of the library fails as closed.
    session_->library().close();
}

AppModel::MainPost AppModel::mainPost() {
    return MainPost{QPointer<AppModel>(this), shuttingDown_};
}

void AppModel::MainPost::operator()(std::function<void(AppModel&)> work) const {
    // Runs on foreign threads: copies of the QPointer and the flag are all it touches here; the
    // pointer is tested on the main thread, where the model is destroyed.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || closing->load(std::memory_order_acquire)) return;
    QMetaObject::invokeMethod(
        app,
        [model = model, closing = closing, work = std::move(work)] {
            if (model && !closing->load(std::memory_order_acquire)) work(*model);
        },
        Qt::QueuedConnection);
}

void AppModel::start() {
    if (started_ || shutDown_) return;
    started_ = true;

    // MIDI, the output and the device list each open ALSA: its configuration, plug-ins through
    // the dynamic loader, the sound server, the devices. Any of it can wait for seconds, so the
    // devices' thread starts MIDI, the output opens on a thread of its own, the device-list
    // thread reads the list beside them, and each posts what it found.
    session_->midi().setOnDevicesChanged(
        [post = mainPost()] { post([](AppModel& model) { model.refreshSlow(); }); });
    devices_->submit([session = session_, post = mainPost()] {
        session->startMIDI();
        post([](AppModel& model) { model.refreshSlow(); });
    });

    if (options_.silent) startSilentRendering();
    else startAudioInBackground(false);

    session_->host().startScheduler();

    fastTimer_ = new QTimer(this);
    fastTimer_->setTimerType(Qt::PreciseTimer);
    fastTimer_->setInterval(std::chrono::milliseconds(1000) / 30);
    connect(fastTimer_, &QTimer::timeout, this, &AppModel::tick);
    fastTimer_->start();

    watchDevices();

    if (documents_.empty()) newDocument("Untitled", newScriptTemplate, ScriptRecord::Origin::user);
    refreshSlow();
    if (options_.demo) prepareDemo();
    if (const std::optional<std::string> notice = setAsideSettingsNotice()) showLastingNotice(*notice);
    if (libraryOpenEnded_) showLibraryNotices();
}

void AppModel::watchDevices() {
    if (shutDown_ || watching_ || !services_.observeDevices) return;
    watching_ = true;
    // Made on the device-list thread: starting the watcher's thread waits for the dynamic
    // loader's lock, which the waveforms' OpenGL look holds for seconds under load, and nothing
    // here may wait for that.
    deviceLists_->submit([observe = services_.observeDevices, post = mainPost()] {
        // The list goes first: posted in the order the watcher calls, the change finds its list here.
        std::shared_ptr<AudioDeviceWatcher> watcher = observe(
            [post] { post([](AppModel& model) { model.devicesChanged(); }); },
            [post](const std::vector<AudioDeviceInfo>& list) {
                post([list](AppModel& model) { model.takeOutputDevices(list, false); });
            });
        // Dropped with the post when the model has gone meanwhile, which shuts it down.
        post([watcher](AppModel& model) { model.deviceWatcher_ = watcher; });
    });
}

void AppModel::readOutputDevices() {
    if (shutDown_) return;
    // One read waiting to start answers every request made meanwhile.
    if (outputReadWaiting_->exchange(true)) return;
    const bool queued = deviceLists_->submit([list = services_.listOutputs, waiting = outputReadWaiting_, post = mainPost()] {
        waiting->store(false);
        std::vector<AudioDeviceInfo> outputs = list ? list() : std::vector<AudioDeviceInfo>{};
        post([outputs = std::move(outputs)](AppModel& model) mutable { model.takeOutputDevices(std::move(outputs), true); });
    });
    if (!queued) outputReadWaiting_->store(false);
}

void AppModel::takeOutputDevices(std::vector<AudioDeviceInfo> list, bool answered) {
    assign(outputDevices_, std::optional<std::vector<AudioDeviceInfo>>(std::move(list)), &AppModel::outputDevicesChanged);
    if (answered) Q_EMIT outputDevicesRead();
}

std::optional<std::string> AppModel::setAsideSettingsNotice() const {
    // Told once, at the start that set it aside: the store then writes a whole file again.
    for (const SettingsStore* store : {defaults_.get(), standardDefaults_.get()}) {
        if (store == nullptr || !store->damagedCopy()) continue;
        return "The settings file could not be read whole; settings it lost are back to their defaults. The "
               "original was kept at " +
               store->damagedCopy()->string() + ".";
    }
    return std::nullopt;
}

void AppModel::libraryOpened() {
    libraryOpenEnded_ = true;
    libraryCheckProgress_.reset();
    libraryFailure_ = session_->library().openFailure();
    assign(libraryChecking_, false, &AppModel::libraryCheckingChanged);
    if (started_) showLibraryNotices();
    // What the user asked for meanwhile runs now, in the order asked; with a library that could
    // not be opened the window shows that instead, and none of it could run.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting = std::move(afterLibraryCheck_);
    afterLibraryCheck_.clear();
    if (libraryFailure_) return;
    for (auto& [guard, work] : waiting) {
        if (shutDown_) return;
        if (guard) work();
    }
}

bool AppModel::whenLibraryChecked(QObject* guard, std::function<void()> work) {
    if (shutDown_) return false;
    if (!libraryChecking_) {
        if (libraryFailure_) return false;
        work();
        return true;
    }
    afterLibraryCheck_.emplace_back(QPointer<QObject>(guard != nullptr ? guard : this), std::move(work));
    return true;
}

void AppModel::showLibraryNotices() {
    if (const std::optional<std::string> failure = libraryFailure_)
        showLastingNotice("The library could not be opened: " + *failure);
    else if (const std::optional<LibraryStore::Incident> incident = openIncident(session_->library()))
        showLastingNotice(libraryNotice(*incident, session_->directories().libraryDatabase()));
}

void AppModel::startSilentRendering() {
    if (silentThread_.joinable()) return;
    silentCancelled_.store(false, std::memory_order_relaxed);
    DJEngine* engine = &session_->engine();
    std::atomic<bool>* cancelled = &silentCancelled_;
    silentThread_ = std::thread([engine, cancelled] {
        ::pthread_setname_np(::pthread_self(), "kova-silent-ren");
        using Clock = std::chrono::steady_clock;
        auto base = Clock::now();
        // relaxed: the flag only ends the loop; nothing else is published through it.
        while (!cancelled->load(std::memory_order_relaxed)) {
            engine->renderOffline(silentBlockFrames, 2);
            const double rate = engine->core()->sampleRate();
            const auto block = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(silentBlockFrames / (rate > 0 ? rate : 48000.0)));
            const auto deadline = base + block;
            const auto now = Clock::now();
            if (now < deadline) {
                std::this_thread::sleep_until(deadline);
                base = deadline;
            } else {
                base = now;  // a late block is not made up
            }
        }
    });
}

void AppModel::stopSilentRendering() {
    if (!silentThread_.joinable()) return;
    silentCancelled_.store(true, std::memory_order_relaxed);
    silentThread_.join();
}

void AppModel::devicesChanged() {
    if (shutDown_) return;
    // The watcher hands over its list before it tells of a change: without one, nothing changed.
    if (!outputDevices_) {
        refreshSlow();
        return;
    }
    DJEngine& engine = session_->engine();
    const std::optional<AudioDeviceInfo> current = engine.currentDevice();
    const std::vector<AudioDeviceInfo>& outputs = *outputDevices_;
    const bool present = current && std::any_of(outputs.begin(), outputs.end(),
                                                [&](const AudioDeviceInfo& d) { return d.uid == current->uid; });
    const auto systemDefault = std::find_if(outputs.begin(), outputs.end(),
                                            [](const AudioDeviceInfo& d) { return d.isDefault; });
    const bool defaultChanged = !settings_->deviceUID() && systemDefault != outputs.end() &&
                                (!current || systemDefault->uid != current->uid);
    if (!options_.silent && !(present && engine.isRunning() && !defaultChanged)) startAudioInBackground(true);
    refreshSlow();
}

void AppModel::tick() {
    refreshFast();
    // The autosave follows the slow refresh of the same tick.
    if (slowCounter_ % autosaveEvery == 0 && anyDeckLoaded()) autosave();
}

void AppModel::autosave() {
    if (autosaveAction_) autosaveAction_();
}

bool AppModel::anyDeckLoaded() const {
    return std::any_of(decks_.begin(), decks_.end(), [](const DeckStatus& d) { return d.track.has_value(); });
}

bool AppModel::submitTask(std::function<void()> task) {
    if (!tasks_ || shuttingDown_->load(std::memory_order_acquire)) return false;
    tasksSubmitted_.fetch_add(1, std::memory_order_relaxed);
    return tasks_->submit(std::move(task));
}

void AppModel::drainTasks() {
    if (tasks_) tasks_->drain();
}

void AppModel::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // Work on the pool that heeds the stop ends now: a project's apply rolls its transaction back
    // instead of holding the library (and the cue points written below) for the rest of it.
    shutdownStop_.request_stop();
    // Quitting while the library is checked never waits for the check: it is cut short (it
    // writes nothing), and the pool's reads and the session's loads waiting for it fail at once.
    session_->library().abandonOpen();
    afterLibraryCheck_.clear();
    if (fastTimer_) fastTimer_->stop();
    if (started_) {
        if (recording_.isRecording) stopRecording();
        for (int deck = 0; deck < deckCount; ++deck) session_->persistCues(deck);
        if (anyDeckLoaded()) autosave();
    }
    // Work in flight finishes (an import stops before its next file) and nothing it posts runs.
    shuttingDown_->store(true, std::memory_order_release);
    waitingImports_.clear();
    tasks_->drain();
    tasks_->shutdown();
    ScriptRunCache::shared().releasePool(this);
    // None of these waits for a device. What waits for the device threads is dropped; a start or
    // a list already waiting on ALSA is let go, holding the session: a start that ends later
    // finds the output stopped below and closes what it opened, and what either posts is dropped.
    if (deviceWatcher_) deviceWatcher_->shutdown();
    deviceLists_->abandon();
    devices_->abandon();
    if (outputOpen_) outputOpen_->abandon();
    // The silent renderer uses the engine: it ends before the scheduler and the engine stop.
    stopSilentRendering();
    session_->host().stopScheduler();
    session_->engine().stop();
    session_->midi().stop();
    session_->midi().setOnDevicesChanged(nullptr);
    // Joins the session's queues and the scheduler thread; the library stays open until the
    // session is released.
    session_->shutdown();
    session_->host().onLog = nullptr;
    session_->host().onConsoleUpdate = nullptr;
    session_->library().setOnIncident(nullptr);
    // The stores outlive this call; nothing is told once the model is going.
    for (SettingsStore* store : {defaults_.get(), standardDefaults_.get()})
        if (store != nullptr) store->setWriteFailureHandler({});
}

}  // namespace kova

#include "moc_AppModel.cpp"
