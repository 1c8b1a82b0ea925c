#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "assistant/AnthropicClient.h"
#include "engine/AudioDevices.h"
#include "engine/EngineTypes.h"
#include "engine/Recorder.h"
#include "engine/RenderState.h"
#include "library/TrackQuery.h"
#include "media/ImportRecords.h"
#include "midi/MIDIDeviceInfo.h"
#include "midi/MIDIManager.h"
#include "script/compiler/Diagnostic.h"
#include "script/values/ParamAddress.h"
#include "script/values/Value.h"
#include "session/AutoDJRecords.h"
#include "session/AutomationHostRecords.h"
#include "session/DJSession.h"
#include "shell/AppSection.h"
#include "shell/AppSettings.h"
#include "shell/FilePanels.h"
#include "shell/LaunchOptions.h"
#include "shell/ScriptDocument.h"
#include "shell/SettingsStore.h"

namespace kova {

class LibraryStore;
class WorkQueue;

// The application's one model: owns the back end (the DJ session), the settings and the launch
// options; mirrors the engine for the screens by polling; offers the operations every screen
// acts through; holds the interface state several screens share.
//
// Design: a main-thread object. Every field is read and written on the main thread only, and
// each has a change signal that fires only when an assignment changed it (`render` and `pulse`
// fire on every tick). The session's change and log callbacks, the MIDI device callback, the
// audio-device watcher, load completions and the task pool's results arrive on other threads;
// each only posts a queued call to the main thread that holds the model through a QPointer, so a
// result that arrives after the model is gone does nothing. Nothing that opens ALSA (MIDI's and
// the output's start, Apply's restart, reading the device list) runs on the main thread: the
// devices' thread starts MIDI, each open of the output has a thread of its own, the device-list
// thread reads the list and makes the watcher, and each posts what it found; none waits behind
// another. Threads the model owns (the silent renderer, the task pool, the devices', output's
// and device-list threads, the device watcher) are stopped in shutdown(), before the scheduler
// and the engine stop; the session's own threads are joined there too. A thread waiting on ALSA (which can wait on a sound server for good) is not waited
// for: it is let go, holding the session, and what it posts is dropped.
class AppModel : public QObject {
    Q_OBJECT

public:
    // What tests replace: the machine's MIDI ports, the device list and watcher, the file
    // choosers, the notice length, the autosave action and the data and settings locations.
    struct Services {
        std::unique_ptr<MIDIPorts> midiPorts;  // none = the ALSA sequencer
        // The engine's device layer; none = ALSA. A test that replaces it lists its devices
        // through listOutputs too.
        std::unique_ptr<AudioDeviceProvider> audioDevices;
        // Called on the device-list thread, never on the interface's.
        std::function<std::vector<AudioDeviceInfo>()> listOutputs = AudioDevices::outputs;
        // The watcher of device changes, given the change handler and where each list it reads
        // goes; none = no watcher (a test tells the model of changes itself). Called on the
        // device-list thread: making the watcher starts its thread, which must not happen on the
        // interface's.
        std::function<std::unique_ptr<AudioDeviceWatcher>(std::function<void()>, AudioDeviceWatcher::Listed)>
            observeDevices = [](std::function<void()> changed, AudioDeviceWatcher::Listed listed) {
                return AudioDevices::observeChanges(std::move(changed), std::move(listed));
            };
        std::shared_ptr<FilePanels> filePanels;  // none = Qt's dialogs
        Recorder::FreeSpace recorderFreeSpace;   // none = the volume's own free space
        std::chrono::milliseconds noticeDuration{3500};
        double demoSeconds = 90;  // length of the demo launch option's tracks
        // The assistant client's service address and transfer options (a loopback server in tests).
        std::string anthropicBaseURL{AnthropicClient::defaultBaseURL};
        AnthropicClient::Options anthropicOptions;
        // The library is opened on a worker while the window runs (off: at construction, before
        // anything else, as most tests want), and `libraryOpenGate` runs there before the file
        // is read (a test holds the check).
        bool libraryInBackground = true;
        std::function<void()> libraryOpenGate;
    };

    static constexpr int deckCount = 4;
    static constexpr std::size_t maxLogLines = 1500;
    static constexpr std::size_t maxConsoleLines = 800;
    static constexpr int slowRefreshEvery = 6;
    static constexpr int autosaveEvery = 900;
    static constexpr int silentBlockFrames = 512;

    // Throws what the session's construction throws (the data folder cannot be made), or the
    // settings store's StoredSettingError for a stored value it refuses; nothing has been
    // started then. A library that cannot be opened is told in a notice at its check's end.
    explicit AppModel(LaunchOptions options, QObject* parent = nullptr);
    AppModel(LaunchOptions options, Services services, QObject* parent = nullptr);
    ~AppModel() override;
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The data folder: KOVADataDir, else `$XDG_DATA_HOME/KOVA DJ` (~/.local/share/KOVA DJ).
    static std::filesystem::path defaultDataRoot();

    // ---- Lifecycle
    // Starts the back end without waiting on a device here: MIDI, the audio output and the device
    // list are opened and read on the devices' thread, one after the other, and what they give
    // reaches the model (and its screens) when it is in.
    void start();
    void startSilentRendering();
    // A change of the device list or of the default device, against the list last read (the
    // watcher hands over the list before it tells of the change). A restart of the output runs
    // on the devices' thread; its device is announced when it runs.
    void devicesChanged();
    void shutdown();
    // Writes the autosave project; the project commands install the action.
    void setAutosaveAction(std::function<void()> action) { autosaveAction_ = std::move(action); }
    void autosave();

    // ---- Owned objects
    DJSession& session() const { return *session_; }
    const LaunchOptions& options() const { return options_; }
    AppSettings& settings() const { return *settings_; }
    // The user's standard settings file, also while the settings are kept in a data folder: what
    // is kept there (the documentation's text scale) is the user's, whatever folder is in use.
    SettingsStore& standardDefaults() const { return standardDefaults_ ? *standardDefaults_ : *defaults_; }
    const std::filesystem::path& dataRoot() const { return dataRoot_; }
    // The output devices as last read, by the watcher or at readOutputDevices(); none until the
    // first list is in. Listing them loads ALSA's plug-ins and opens every device, which can take
    // seconds, so it never happens on the interface thread.
    const std::optional<std::vector<AudioDeviceInfo>>& outputDevices() const { return outputDevices_; }
    // Reads the list afresh on the devices' thread (the model's lister: ALSA's, or the one a test
    // gave); outputDevicesRead() follows once it is in. A read asked for while another waits to
    // start is that one.
    void readOutputDevices();
    // The one assistant client: every request to the AI service goes through it.
    AnthropicClient& anthropic() const { return *anthropic_; }
    // The address that client sends to (its host is named in the texts that say where requests go).
    const std::string& anthropicBaseURL() const { return services_.anthropicBaseURL; }
    // Requested first thing by shutdown(): assistant requests in flight on the pool pass it on to
    // the client and a project's apply rolls back, so they end at once instead of holding it up.
    std::stop_token shutdownToken() const { return shutdownStop_.get_token(); }

    // ---- Mirror
    const std::array<DeckStatus, deckCount>& decks() const { return decks_; }
    const EngineRenderState& render() const { return render_; }
    const ClockState& clock() const { return clock_; }
    std::int64_t pulse() const { return pulse_; }
    const std::map<int, double>& loadProgress() const { return loadProgress_; }
    const std::vector<AutomationRunInfo>& runs() const { return runs_; }
    const std::vector<AutomationRunInfo>& recentRuns() const { return recentRuns_; }
    const SchedulerStats& schedulerStats() const { return schedulerStats_; }
    const RecordingStatus& recording() const { return recording_; }
    const AutoDJStatus& autoDJ() const { return autoDJ_; }
    const std::optional<AnalysisProgress>& analysis() const { return analysis_; }
    const std::vector<MIDIDeviceInfo>& midiSources() const { return midiSources_; }
    const MIDIStatistics& midiStats() const { return midiStats_; }
    const std::optional<AudioDeviceInfo>& audioDevice() const { return audioDevice_; }
    bool audioRunning() const { return audioRunning_; }
    // While the output is being opened off the interface thread (at start, after a device change,
    // after Apply).
    bool audioStarting() const { return audioStarting_; }
    std::int64_t libraryRevision() const { return libraryRevision_; }
    // The library is opened, checked and migrated on a worker while the window runs: true until
    // that has ended, with how far a migration has come (nothing while the check runs).
    bool libraryChecking() const { return libraryChecking_; }
    const std::optional<double>& libraryCheckProgress() const { return libraryCheckProgress_; }
    // Why the library could not be opened, once its check has ended so; the window then shows
    // the start failure and no command acts.
    const std::optional<std::string>& libraryFailure() const { return libraryFailure_; }
    // Runs `work` on the main thread once the library's check has ended (at once when it has),
    // while `guard` (none: the model) lives, so a command given during the check completes
    // after it instead of failing. Nothing runs when the library could not be opened or the
    // model shuts down first; false then, when that is already known.
    bool whenLibraryChecked(QObject* guard, std::function<void()> work);
    const std::vector<AutomationLogLine>& logLines() const { return logLines_; }
    double renderLoad() const;
    std::optional<double> outputLatencyMillis() const;
    // The two figures from their inputs.
    static double renderLoadFor(const EngineRenderState& state, int bufferFrames, double sampleRate);
    static std::optional<double> outputLatencyMillisFor(const std::optional<AudioDeviceInfo>& device, bool running,
                                                        double sampleRate, bool limiterOn);
    // The automation host's look-ahead for the setting in milliseconds: 5 ... 50 ms, NaN = 5 ms.
    static double lookaheadSecondsFor(double millis);
    std::int64_t slowCounter() const { return slowCounter_; }

    // One tick of the 30 Hz timer: refreshFast(), then on every 900th tick the autosave while a
    // deck holds a track.
    void tick();
    void refreshFast();
    void refreshSlow();
    // Shows the text and announces it: noticeAnnounced() on every call, the same text again
    // included, which the shell's notice speaks to assistive technology. Its time on screen counts
    // from when the view has drawn it (at once without a view).
    void showNotice(const std::string& text);
    // A notice the user must be able to read whole (what happened to the library or the settings
    // file): a notice shown over it before its time is up shows at once, and this one comes back
    // for its full time once that one's time is up.
    void showLastingNotice(const std::string& text);
    // Has a screen reader speak the outcome of something the user did that the screen shows by
    // itself, without a notice (a deck loaded, a deck playing, Auto DJ started), the way a notice
    // is spoken, once the outcome is known: announced() on every call. Nothing is spoken while the
    // focus is on a control of one of the names in `toldBy`, which tells that outcome itself.
    void announce(const std::string& text, const std::vector<std::string>& toldBy = {});
    void setNoticeView(QObject* view);
    // The notice view drew `text` on screen.
    void noticeDrawn(const std::string& text);
    // After something outside the model added tracks or scripts to the library (an opened
    // project's apply), so the library views re-read it.
    void raiseLibraryRevision();
    void append(const AutomationLogLine& line);

    // ---- Interface state
    AppSection section() const { return section_; }
    int deckCountShown() const { return deckCountShown_; }
    DeckMode deckMode() const { return deckMode_; }
    const std::optional<int>& selectedRack() const { return selectedRack_; }
    const std::optional<std::string>& audioError() const { return audioError_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::vector<ConsoleLine>& consoleLines() const { return consoleLines_; }
    const std::vector<std::string>& consoleHistory() const { return consoleHistory_; }
    const std::vector<ScriptDocument>& documents() const { return documents_; }
    const std::optional<QUuid>& activeDocumentID() const { return activeDocumentID_; }
    const std::optional<std::string>& docsChapter() const { return docsChapter_; }
    const std::string& docsSearch() const { return docsSearch_; }
    const TrackQuery::Scope& libraryScope() const { return libraryScope_; }
    const std::string& librarySearch() const { return librarySearch_; }
    const std::set<std::int64_t>& selectedTrackIDs() const { return selectedTrackIDs_; }
    const std::optional<std::filesystem::path>& projectURL() const { return projectURL_; }
    std::int64_t runRequests() const { return runRequests_; }
    std::int64_t handledRunRequests() const { return handledRunRequests_; }
    const std::string& projectNotes() const { return projectNotes_; }

    void setSection(AppSection section);
    // Values outside 1 ... 4 are ignored: the deck screens index the four decks with it.
    void setDeckCountShown(int count);
    void setDeckMode(DeckMode mode);
    // Deck racks 0 ... 3 or none (the master rack); any other index is ignored.
    void setSelectedRack(std::optional<int> rack);
    void setDocsChapter(const std::optional<std::string>& chapter);
    void setDocsSearch(const std::string& text);
    void setLibraryScope(const TrackQuery::Scope& scope);
    void setLibrarySearch(const std::string& text);
    void setSelectedTrackIDs(const std::set<std::int64_t>& ids);
    void setProjectURL(const std::optional<std::filesystem::path>& url);
    void setProjectNotes(const std::string& notes);
    void requestRun();
    void setHandledRunRequests(std::int64_t count);
    // The file choosers screens open (a stub in tests).
    FilePanels& filePanels() const { return *filePanels_; }

    // ---- Deck, parameter, import, demo, recording and audio operations
    double position(const ParamAddress& address);
    void setPosition(const ParamAddress& address, double position);
    void set(const ParamAddress& address, const Value& value);
    void toggle(const ParamAddress& address);
    std::string display(const ParamAddress& address);
    // A control's position and display text from one read of the parameter, for the refreshes
    // that show both on every pulse.
    struct ParamReading {
        double position = 0;
        std::string display;
    };
    ParamReading reading(const ParamAddress& address);
    // Loads the track on the deck; once it has loaded a screen reader hears the deck and its
    // title, and a failure is a notice that names the track.
    void load(std::int64_t trackID, int deck);
    // 'Could not load "Title" on deck A: ' and the reason; the reason alone when no track was read.
    static std::string loadFailureNotice(const SessionError& error, int deck);
    // 'Could not analyse "Title": ' and the reason, or 'Could not analyse 3 tracks. The first,
    // "Title": ' and its reason; nothing for a pass without such failures.
    static std::optional<std::string> analysisNotice(const AnalysisPassOutcome& outcome);
    // The menu's Play / Pause of a deck: the engine's togglePlay, and a screen reader hears the
    // deck playing or paused.
    void togglePlay(int deck);
    // The menu's Stop All Automations: every run on the host stops, told as a notice.
    void stopAllAutomations();
    // "No automation was running", "1 automation stopped", "3 automations stopped".
    static std::string stoppedText(std::size_t stopped);
    void setTempo(int deck, double percent);
    // The one import of files into the library: the File menu, a drop on the window, a drop on
    // the library and the files opened with the application all come here. One run at a time on
    // the task pool, with progress, cancel and a notice at the end; a request made while a run is
    // going waits its turn (each dropped file is its own import), and shutdown drops the waiting
    // ones. The run belongs to the model, not to a screen, so leaving the library screen neither
    // loses its progress nor its notice.
    void importURLs(std::vector<std::filesystem::path> urls);
    void chooseFilesToImport();
    bool importRunning() const { return importRunning_; }
    // Nothing while the folders are scanned; then the file being imported and how many there are.
    const std::optional<ImportProgress>& importProgress() const { return importProgress_; }
    bool importScanning() const { return importScanning_; }
    // The files the last finished run could not read; the next run replaces them.
    const std::vector<ImportFailure>& importFailures() const { return importFailures_; }
    void clearImportFailures();
    // The running import stops before its next file; waiting ones are dropped.
    void cancelImport();
    // "Imported N track(s)", " (cancelled)", ", M could not be read".
    static std::string importNotice(const ImportSummary& summary);
    void installDemoTracks();
    void prepareDemo();
    void startRecording();
    void stopRecording();
    // The stored audio settings to the engine: the decks pause and the output restarts with them.
    // The device opens off the interface thread (audioStarting() meanwhile; it may never open) and
    // the outcome comes in as audioRunning(), audioDevice() and audioError(); a later Apply or
    // start supersedes one still opening, whose outcome is then dropped. In silent mode no device
    // opens and the engine takes the settings here.
    void applyAudioSettings();
    // Starts the output here, on the calling thread (tests).
    void startAudio();
    // "KOVA DJ " and the local time as "yyyy-MM-dd HH.mm.ss".
    static std::string recordingName(std::chrono::system_clock::time_point when);

    // ---- Script documents and console
    QUuid newDocument(const std::string& name, const std::string& source, ScriptRecord::Origin origin);
    std::optional<ScriptDocument> activeDocument() const;
    // Makes that document's tab active; signals only on change.
    void setActiveDocumentID(const std::optional<QUuid>& id);
    void setActiveDocument(const std::optional<ScriptDocument>& document);
    void open(const ScriptRecord& record);
    // Each record in a tab (its open tab when it has one), the last one active: one change of the
    // document list for all of them.
    void open(const std::vector<ScriptRecord>& records);
    void openInEditor(const std::string& name, const std::string& source, ScriptRecord::Origin origin);
    void close(const QUuid& document);
    bool saveActiveDocument(const std::optional<std::string>& name = std::nullopt);
    std::vector<Diagnostic> run(const std::string& source, const std::string& origin);
    void runConsole(const std::string& line);
    // Empties the console output; unlike runConsole("clear") the history records nothing.
    void clearConsole();
    // The console line of that id takes the kind and text given (an answer that came after
    // the line ran); a line no longer shown is left alone.
    void updateConsoleLine(const ConsoleLine& line);

    // The one way screens do slow work: `work()` runs on the model's task pool, then
    // `apply(result)` (or `apply()` for work that returns nothing) runs on the main thread, but only
    // while `guard` and the model live and the model is not shutting down. A null guard ties the
    // result to the model alone. Generation checks (is this still the newest request?) stay with
    // the caller, in `apply`. Returns false when the pool no longer takes work (after shutdown).
    template <typename Work, typename Apply>
    bool runInBackground(QObject* guard, Work work, Apply apply);

    // Waits until the task pool has no work due or running (tests and shutdown).
    void drainTasks();
    // How many pieces of work the pool has been given so far. A test that drained the pool and
    // applied what came back knows nothing is left when applying it gave the pool no more.
    std::uint64_t tasksSubmitted() const { return tasksSubmitted_.load(std::memory_order_relaxed); }

    // The way back for callbacks that arrive on threads the model does not own (the session's
    // queues): made on the main thread, the returned callable may be called on any thread with
    // the callback's arguments; `apply(arguments...)` then runs on the main thread, only while
    // `guard` lives.
    template <typename Apply>
    static auto guardedReturn(QObject* guard, Apply apply);

Q_SIGNALS:
    void deckChanged(int deck);
    void renderChanged();
    void clockChanged();
    void pulseChanged();
    void loadProgressChanged();
    void runsChanged();
    void recentRunsChanged();
    void schedulerStatsChanged();
    void recordingChanged();
    void autoDJChanged();
    void analysisChanged();
    void midiSourcesChanged();
    void midiStatsChanged();
    void audioDeviceChanged();
    void audioRunningChanged();
    void audioStartingChanged();
    void outputDevicesChanged();
    // A list asked for by readOutputDevices() is in (also when it did not change).
    void outputDevicesRead();
    void libraryRevisionChanged();
    void libraryCheckingChanged();
    void logLinesChanged();
    void sectionChanged();
    void deckCountShownChanged();
    void deckModeChanged();
    void selectedRackChanged();
    void audioErrorChanged();
    void noticeChanged();
    void noticeAnnounced(const QString& text);
    void announced(const QString& text, const QStringList& toldBy);
    void consoleLinesChanged();
    void consoleHistoryChanged();
    void documentsChanged();
    void activeDocumentIDChanged();
    void docsChapterChanged();
    void docsSearchChanged();
    void libraryScopeChanged();
    void librarySearchChanged();
    void selectedTrackIDsChanged();
    void projectURLChanged();
    void runRequestsChanged();
    void handledRunRequestsChanged();
    void projectNotesChanged();
    void importRunningChanged();
    void importProgressChanged();
    void importScanningChanged();
    void importFailuresChanged();

private:
    // Assigns and signals only when the value changed; true when it did.
    template <typename T>
    bool assign(T& field, const T& value, void (AppModel::*changed)()) {
        if (field == value) return false;
        field = value;
        Q_EMIT(this->*changed)();
        return true;
    }
    // Runs `work` on the main thread later, unless the model is gone or shut down by then. Made
    // on the main thread; called from any thread.
    struct MainPost {
        QPointer<AppModel> model;
        std::shared_ptr<std::atomic<bool>> closing;
        void operator()(std::function<void(AppModel&)> work) const;
    };
    MainPost mainPost();
    bool submitTask(std::function<void()> task);
    bool anyDeckLoaded() const;
    void raisePulse();
    void setAudioError(const std::optional<std::string>& error);
    void setAudioState(bool running, const std::optional<AudioDeviceInfo>& device);
    // Opens and starts the output on a thread of its own, with `configuration` stored first when
    // given; `announce` shows the device it runs on. It supersedes every open before it.
    void startAudioInBackground(bool announce, std::optional<EngineConfiguration> configuration = std::nullopt);
    void finishAudioStart(std::uint64_t token, const std::optional<std::string>& error, bool announce);
    // Loads the decks' tracks again when the render core an Apply found was replaced since.
    void reloadAfterApply();
    // A start made here (Apply, a test) decides; one still running on the devices' thread is
    // dropped when it ends.
    void supersedeAudioStart();
    // The watcher of device changes, made on the device-list thread at start. A device the output
    // is opening meanwhile is not probed by its listing (see AudioDevices::DeviceOpening).
    void watchDevices();
    void takeOutputDevices(std::vector<AudioDeviceInfo> list, bool answered);
    void setDocuments(std::vector<ScriptDocument> documents);
    void stopSilentRendering();
    double coreSampleRate() const;
    bool libraryRecoveredFromCorruption() const;
    void libraryOpened();
    // What the library's open met (a damaged file, a failure), told once the model has started.
    void showLibraryNotices();
    // The notice for a settings file set aside at construction, naming where it was kept.
    std::optional<std::string> setAsideSettingsNotice() const;
    void finishDemo(const std::vector<Track>& tracks);
    void startNextImport();
    void finishImport(std::uint64_t token, const ImportSummary& summary);

    LaunchOptions options_;
    Services services_;
    std::filesystem::path dataRoot_;
    std::unique_ptr<SettingsStore> defaults_;
    std::unique_ptr<SettingsStore> standardDefaults_;  // only while defaults_ is a data folder's
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<AnthropicClient> anthropic_;
    std::stop_source shutdownStop_;
    std::shared_ptr<DJSession> session_;
    std::unique_ptr<WorkQueue> tasks_;
    // MIDI's start.
    std::unique_ptr<WorkQueue> devices_;
    // The output's open, one queue (and thread) per open: a newer open never waits behind one
    // that may never return, which is let go instead.
    std::unique_ptr<WorkQueue> outputOpen_;
    // Reading the device list when asked, and making the watcher: never behind an output's open.
    std::unique_ptr<WorkQueue> deviceLists_;
    bool watching_ = false;
    std::shared_ptr<std::atomic<bool>> outputReadWaiting_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<FilePanels> filePanels_;
    std::function<void()> autosaveAction_;

    std::array<DeckStatus, deckCount> decks_{DeckStatus(0), DeckStatus(1), DeckStatus(2), DeckStatus(3)};
    EngineRenderState render_{};
    ClockState clock_{0, 120, 0, std::nullopt};
    std::int64_t pulse_ = 0;
    std::map<int, double> loadProgress_;
    std::vector<AutomationRunInfo> runs_;
    std::vector<AutomationRunInfo> recentRuns_;
    SchedulerStats schedulerStats_;
    RecordingStatus recording_;
    AutoDJStatus autoDJ_;
    std::optional<AnalysisProgress> analysis_;
    std::uint64_t toldAnalysisPass_ = 0;  // the last pass whose end was told
    std::vector<MIDIDeviceInfo> midiSources_;
    MIDIStatistics midiStats_;
    std::optional<AudioDeviceInfo> audioDevice_;
    bool audioRunning_ = false;
    bool audioStarting_ = false;
    std::uint64_t audioStarts_ = 0;
    // What the first of the Applies not yet answered found: the decks' tracks and the render core.
    struct PendingApply {
        std::array<std::optional<std::int64_t>, deckCount> tracks;
        std::weak_ptr<RenderCore> core;
    };
    std::optional<PendingApply> pendingApply_;
    std::optional<std::vector<AudioDeviceInfo>> outputDevices_;
    std::int64_t libraryRevision_ = 0;
    bool libraryChecking_ = true;
    std::optional<double> libraryCheckProgress_;
    bool libraryOpenEnded_ = false;
    std::optional<std::string> libraryFailure_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> afterLibraryCheck_;
    std::vector<AutomationLogLine> logLines_;
    AppSection section_ = AppSection::studio;
    int deckCountShown_ = 2;
    DeckMode deckMode_ = DeckMode::standard;
    std::optional<int> selectedRack_;
    std::optional<std::string> audioError_;
    std::optional<std::string> notice_;
    std::vector<ConsoleLine> consoleLines_;
    std::vector<std::string> consoleHistory_;
    std::vector<ScriptDocument> documents_;
    std::optional<QUuid> activeDocumentID_;
    std::optional<std::string> docsChapter_;
    std::string docsSearch_;
    TrackQuery::Scope libraryScope_ = TrackQuery::All{};
    std::string librarySearch_;
    std::set<std::int64_t> selectedTrackIDs_;
    std::optional<std::filesystem::path> projectURL_;
    std::int64_t runRequests_ = 0;
    std::int64_t handledRunRequests_ = 0;
    std::string projectNotes_;
    bool importRunning_ = false;
    std::optional<ImportProgress> importProgress_;
    bool importScanning_ = false;
    std::vector<ImportFailure> importFailures_;
    std::vector<std::vector<std::filesystem::path>> waitingImports_;
    std::shared_ptr<std::atomic<bool>> importCancelled_;
    std::uint64_t importToken_ = 0;

    QTimer* fastTimer_ = nullptr;
    QTimer* noticeTimer_ = nullptr;
    QPointer<QObject> noticeView_;
    // The notice last drawn by the view, whether the shown one's time waits for it to be drawn,
    // whether the shown one is lasting, and the lasting notices shown over, oldest first.
    std::optional<std::string> drawnNotice_;
    bool noticeTimeWaits_ = false;
    bool noticeLasting_ = false;
    std::vector<std::string> interruptedNotices_;
    void presentNotice(const std::string& text, bool lasting);
    void startNoticeTime();
    void noticeTimeEnded();
    std::int64_t slowCounter_ = 0;
    std::thread silentThread_;
    std::atomic<bool> silentCancelled_{false};
    std::shared_ptr<AudioDeviceWatcher> deviceWatcher_;
    // Set by shutdown(): imports stop before their next file, late results are dropped.
    std::shared_ptr<std::atomic<bool>> shuttingDown_ = std::make_shared<std::atomic<bool>>(false);
    bool started_ = false;
    bool shutDown_ = false;
    // Relaxed: a count a test compares once the pool has drained, which orders it.
    std::atomic<std::uint64_t> tasksSubmitted_{0};
};

template <typename Work, typename Apply>
bool AppModel::runInBackground(QObject* guard, Work work, Apply apply) {
    using Result = std::invoke_result_t<Work&>;
    const bool guarded = guard != nullptr;
    QPointer<QObject> target(guard);
    const MainPost post = mainPost();
    // MainPost carries a std::function, which must be copyable: the result travels in a shared_ptr.
    return submitTask([guarded, target, post, work = std::move(work), apply = std::move(apply)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            post([guarded, target, apply](AppModel&) mutable {
                if (!guarded || target) apply();
            });
        } else {
            auto result = std::make_shared<Result>(work());
            post([guarded, target, apply, result](AppModel&) mutable {
                if (!guarded || target) apply(std::move(*result));
            });
        }
    });
}

template <typename Apply>
auto AppModel::guardedReturn(QObject* guard, Apply apply) {
    auto shared = std::make_shared<Apply>(std::move(apply));
    return [target = QPointer<QObject>(guard), shared](auto... arguments) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        // Posted to the application object, which outlives every guard; the guard is looked at
        // only there, on the main thread.
        QMetaObject::invokeMethod(
            app, [target, shared, arguments...]() mutable { if (target) (*shared)(std::move(arguments)...); },
            Qt::QueuedConnection);
    };
}

}  // namespace kova
