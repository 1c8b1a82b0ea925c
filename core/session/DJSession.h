#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/AnalysisResult.h"
#include "analysis/SignalSynth.h"
#include "analysis/TrackAnalyzer.h"
#include "engine/DJEngine.h"
#include "engine/Recorder.h"
#include "library/Track.h"
#include "media/ImportRecords.h"
#include "midi/MIDIManager.h"
#include "midi/MIDIMappingProfile.h"
#include "midi/MIDIPorts.h"
#include "midi/WorkQueue.h"
#include "session/AutoDJRecords.h"
#include "session/ControlSurface.h"
#include "session/SessionDirectories.h"
#include "session/SessionError.h"

namespace kova {

class AutomationHost;
class LibraryStore;
struct Capabilities;
struct CompileResult;
struct AutoDJCandidate;
struct AutoDJPlannedOrder;

// Progress of the background analysis pass.
struct AnalysisProgress {
    std::int64_t completed = 0;  // tracks already handled (analysed or failed)
    std::int64_t total = 0;
    std::string currentTitle;
    std::int64_t failures = 0;

    friend bool operator==(const AnalysisProgress&, const AnalysisProgress&) = default;
};

// A track the background analysis could not analyse, and why: its file could not be decoded, or
// its result could not be stored. A cancelled track is no failure of this kind.
struct AnalysisFailure {
    std::int64_t trackID = 0;
    std::string title;  // the track's title, or its file's name when it has none
    std::string reason;

    friend bool operator==(const AnalysisFailure&, const AnalysisFailure&) = default;
};

// How the last analysis pass that ended went, for the one message that tells it. A track that
// fails again for the reason already told (a file on a drive still unplugged) is not told again at
// every pass: only the failures new since the pass before count here.
struct AnalysisPassOutcome {
    std::uint64_t pass = 0;  // counts the passes that ended, from 1; 0 before the first
    std::int64_t failed = 0;  // its tracks that could not be analysed, and not for the same reason before
    std::optional<AnalysisFailure> first;  // the first of them

    friend bool operator==(const AnalysisPassOutcome&, const AnalysisPassOutcome&) = default;
};

// The one back-end object of a running application: owns and wires the library, the engine,
// the automation host, the recorder, the control surface and the MIDI manager under one data
// root, and offers the operations that cross them (loads, the analysis pass, demo tracks, MIDI
// profiles, play history, cue points and beat grids).
//
// Design: made only through create(), as a shared object, so that every hook set on the
// engine, the host and the MIDI manager holds the session weakly. Callers: the application
// model on the main thread; the scheduler thread (engine events, scripted loads); the MIDI
// receive thread (engine events of play and pause, the control surface). `lock_` (recursive)
// guards the per-deck load state, the analysis flags and state, the Auto DJ records and the
// last load error; it is held only for short reads and writes and never while calling the
// engine, the library, the host, the MIDI manager, `onChange` or a completion, so it never
// nests with another lock. Load work runs on `workQueue_` (concurrent), analysis passes on
// `analysisQueue_` (serial), the Auto DJ timer on `autoDJQueue_` (serial); the tasks refer to
// the session directly, which is safe because shutdown() (also run by the destructor, before
// any member dies) joins every queue. What a task reads of a file from outside (a load's file, a
// pass's decode, an import) runs on a thread of its own that holds nothing of the session
// (LetGoCall): a file system that stopped answering holds that thread, never the task, which a
// cancel or the quit ends all the same. The owner calls shutdown() before it releases its
// reference, so that the last reference is never dropped on one of the session's own threads.
// How a session opens its library: at once, its failure failing the construction; or in the
// background (LibraryStore::InBackground: the check, migration and repair on a thread of their
// own, `progress` as a migration goes, `gate` held first), which an application that shows its
// window at once takes. Work that needs the library waits for the open.
struct SessionLibraryOpening {
    bool inBackground = false;
    std::function<void(double fraction)> progress;
    std::function<void()> gate;
};

class DJSession : public std::enable_shared_from_this<DJSession> {
    struct Key {};

public:
    using LoadResult = std::variant<LoadedTrack, SessionError>;
    using LoadCompletion = std::function<void(const LoadResult&)>;
    using ChangeCallback = std::function<void()>;

    struct DemoSpec {
        std::string title;
        SignalSynth::TrackSpec spec;
    };

    static constexpr int deckCount = 4;
    static constexpr unsigned workThreads = 4;
    static constexpr double demoSampleRate = 44100;
    // Inflating a stored analysis blob never yields more than this.
    static constexpr std::size_t maxInflatedBlobBytes = 64u << 20;

    // Throws the file system's error (std::filesystem::filesystem_error) when the root folder
    // cannot be created and LibraryError when the library cannot be opened. `midiPorts` stands
    // in for the ALSA sequencer and `audioDevices` for ALSA's playback devices (tests); absent =
    // the real ones. `freeSpace` is how the recorder measures free disk space (tests fill a disk
    // this way); absent = Recorder::freeBytes.
    using LibraryOpening = SessionLibraryOpening;
    static std::shared_ptr<DJSession> create(const std::filesystem::path& root,
                                             const EngineConfiguration& configuration = {},
                                             std::unique_ptr<MIDIPorts> midiPorts = nullptr,
                                             Recorder::FreeSpace freeSpace = nullptr,
                                             std::unique_ptr<AudioDeviceProvider> audioDevices = nullptr,
                                             LibraryOpening opening = {});
    DJSession(Key, const std::filesystem::path& root, const EngineConfiguration& configuration,
              std::unique_ptr<MIDIPorts> midiPorts, Recorder::FreeSpace freeSpace = nullptr,
              std::unique_ptr<AudioDeviceProvider> audioDevices = nullptr, LibraryOpening opening = {});
    ~DJSession();
    DJSession(const DJSession&) = delete;
    DJSession& operator=(const DJSession&) = delete;

    // Cancels the analysis pass, stops the Auto DJ timer, lets running loads end and drops the
    // queued ones, stops MIDI, the scheduler, the recorder and the output, and joins every
    // queue. Safe to call twice; not from one of the session's own queues.
    void shutdown();

    // ---- Owned objects
    const SessionDirectories& directories() const { return directories_; }
    DJEngine& engine() const { return *engine_; }
    AutomationHost& host() const { return *host_; }
    Recorder& recorder() const { return *recorder_; }
    ControlSurface& surface() const { return *surface_; }
    LibraryStore& library() const { return *library_; }
    MIDIManager& midi() const { return *midi_; }

    // May be called on any of the session's threads, also concurrently; receivers move to
    // their own thread before touching interface state.
    ChangeCallback onChange() const;
    void setOnChange(ChangeCallback callback);

    // ---- Loads
    // Returns at once. The completion runs at once on the caller's thread for the two
    // refusals (no such deck, deck playing), otherwise later on the work queue.
    void load(std::int64_t trackID, int deck, LoadCompletion completion = {});
    std::map<int, double> loadProgress() const;
    std::optional<std::int64_t> trackIDOnDeck(int deck) const;
    std::optional<std::string> lastError() const;

    // ---- Cues, grids, imports
    void persistCues(int deck);
    // The engine's deck and the library track take the grid together; a grid whose tempo lies
    // outside BeatGrid's range changes neither.
    void setGrid(int deck, std::optional<BeatGrid> grid);
    // Runs on the work queue, its files read on a thread of their own that the quit may let go;
    // the progress callback is called there, also once let go, so it must hold what it uses.
    std::future<ImportSummary> importURLs(std::vector<std::filesystem::path> urls,
                                          std::function<void(const ImportProgress&)> progress = {});

    // ---- Analysis
    static AnalysisOptions analysisOptions();
    std::optional<AnalysisResult> storedAnalysis(const Track& track) const;
    void analyzePending();
    std::optional<AnalysisProgress> analysisProgress() const;
    void cancelAnalysis();
    // The last pass that ended; its failures stay told here until the next pass ends.
    AnalysisPassOutcome lastAnalysisPass() const;
    // Why the last analysis of the track failed: none when it has not failed, or the track was
    // analysed since (by a pass or a load), or a pass is analysing it again now.
    std::optional<AnalysisFailure> analysisFailure(std::int64_t trackID) const;
    // The name the session's messages give a track: its title, or its file's name without one.
    static std::string shownTitle(const Track& track);
    // The stored blob: the result's JSON as raw DEFLATE. Every failure gives nothing.
    static std::optional<std::vector<std::uint8_t>> encode(const AnalysisResult& result);
    static std::optional<AnalysisResult> decode(std::span<const std::uint8_t> blob);
    // The library's columns and blob for a result.
    static TrackAnalysis trackAnalysis(const AnalysisResult& result);

    // ---- Demo tracks
    static const std::vector<DemoSpec>& demoSpecs();
    // Returns the six rows as stored, in the order of demoSpecs(). Throws the first failure.
    std::vector<Track> installDemoTracks(std::optional<double> seconds = std::nullopt);
    // One stereo 16-bit WAV file, written beside the target under a temporary name and renamed
    // into place, so a failure throws and leaves no file. `right` must be as long as `left`.
    static void writeWAV(std::span<const float> left, std::span<const float> right, double sampleRate,
                         const std::filesystem::path& to);

    // ---- MIDI
    void startMIDI();
    std::vector<MIDIMappingProfile> midiProfiles();
    void saveMIDIProfile(const MIDIMappingProfile& profile, bool activate);

    // ---- Auto DJ records (the run itself lives with Auto DJ)
    AutoDJSettings autoDJConfiguration() const;
    void setAutoDJConfiguration(const AutoDJSettings& settings);
    AutoDJStatus autoDJStatus() const;
    // Changes the status under the session lock; `change` must not call out.
    void updateAutoDJStatus(const std::function<void(AutoDJStatus&)>& change);

    // Runs the task on the session's work queue (for results that must not reach the caller's
    // thread); dropped after shutdown.
    void runInBackground(std::function<void()> task);

    // ---- Auto DJ run (DJSessionAutoDJ.cpp)
    // Plays the ids (the user's order, smart-ordered when set) on decks A and B. Ids the
    // library does not return are dropped; nothing changes when none is left. Never throws.
    // `planned`, when it was worked out from the same candidates and ordering settings, is the
    // order taken instead of ordering again. Safe on any thread: the Auto DJ screen starts off the
    // main thread, as reading and ordering a large library takes longer than a frame.
    void startAutoDJ(const std::vector<std::int64_t>& trackIDs, const AutoDJPlannedOrder* planned = nullptr);
    // The reason becomes the state text. Whatever plays keeps playing.
    void stopAutoDJ(const std::string& reason);
    // One step of the run, done every 250 ms by the Auto DJ timer; ticks never overlap.
    void autoDJTick();
    static constexpr std::chrono::milliseconds autoDJTickInterval{250};

    // What the tests replace: the compiler of transitions, and whether start() arms the timer
    // (tests tick by hand and render offline). Set before a start.
    struct AutoDJSeams {
        std::function<CompileResult(std::string_view source, const Capabilities& capabilities)> compile;
        bool timer = true;
    };
    void setAutoDJSeams(AutoDJSeams seams);

    // Runs `work` on the session once its library's open has ended, well or not (at once when it
    // has; else on the opening thread), unless the session is gone by then.
    void whenLibraryOpened(std::function<void(DJSession&)> work);

private:
    static std::shared_ptr<LibraryStore> openLibrary(const std::filesystem::path& file, LibraryOpening opening);
    void restoreMIDIProfile();
    void beginHistory();
    std::optional<std::string> libraryScriptSource(const std::string& name) const;
    std::vector<std::string> libraryScriptNames() const;
    void wire();
    void surfaceBindMIDI();
    void handle(const EngineEvent& event);
    std::optional<std::string> scriptedLoad(int deck, const std::optional<std::string>& query);
    // The answer of an action's outcome decided later, given once from any thread: done, with
    // the text a console line that asked shows as its result, or refused, with the refusal
    // (also a warning in the asking run's log). Dropped unanswered (the work never ran: the
    // session shut down), it answers that loading was cancelled.
    using DeferredAnswer = std::function<void(bool refused, const std::string& text)>;
    // Opens the outcome of the action the host is performing on this thread; `pending` is what
    // a console line that asked shows meanwhile. Here so that the library's side of the session
    // need not see the host's headers.
    DeferredAnswer deferOutcome(const std::string& pending);
    // A load's completion that answers with the load's outcome on the deck.
    static LoadCompletion answerWithLoad(DeferredAnswer answer, int deck);
    LoadResult performLoad(std::int64_t trackID, int deck, std::uint64_t generation);
    // The rest of a load once its track was read.
    LoadResult performLoad(const Track& read, int deck, std::uint64_t generation);
    void finishLoad(int deck, std::uint64_t generation, const LoadResult& result,
                    const LoadCompletion& completion);
    bool isCurrent(int deck, std::uint64_t generation) const;
    void runAnalysisPass();
    // Decodes, analyses and stores one track of a pass: an empty text when it was analysed, why
    // not when it could not be, nothing when the pass was cancelled meanwhile.
    std::optional<std::string> analyseForPass(const Track& track, const std::function<bool()>& isCancelled);
    bool analysisCancelledNow() const;
    void notifyChange() const;
    void prepareNext();
    // Brings a transition that is being abandoned to the state its script ends in.
    void settleTransition(int outgoing, const AutoDJSettings& settings);
    // The library's tracks of the ids as planner candidates, in the ids' order; ids the library
    // does not return, and every id when it cannot be read, are left out.
    std::vector<AutoDJCandidate> autoDJCandidates(const std::vector<std::int64_t>& trackIDs);

    SessionDirectories directories_;
    std::unique_ptr<MIDIManager> midi_;
    // Shared pointers only so that their deleters are fixed where the objects are made: no file
    // of the session needs both the library's and the host's headers.
    std::shared_ptr<LibraryStore> library_;
    std::unique_ptr<DJEngine> engine_;
    std::shared_ptr<AutomationHost> host_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<ControlSurface> surface_;

    mutable std::mutex callbackLock_;  // guards onChange_ only
    ChangeCallback onChange_;

    mutable std::recursive_mutex lock_;
    std::map<int, double> loadingDecks_;
    std::array<std::uint64_t, deckCount> loadGeneration_{};
    std::array<std::optional<std::int64_t>, deckCount> deckTrackIDs_{};
    std::array<bool, deckCount> playRecorded_{};
    std::optional<std::int64_t> historySession_;
    bool analysisCancelled_ = false;
    bool analysisRunning_ = false;
    bool analysisAgain_ = false;  // asked for while a pass ran: one more pass follows it
    std::optional<AnalysisProgress> analysisState_;
    AnalysisPassOutcome analysisOutcome_;
    // The tracks whose last analysis failed, by id: at most one entry per library track.
    std::map<std::int64_t, AnalysisFailure> analysisFailures_;
    AutoDJStatus autoDJ_;
    AutoDJSettings autoDJSettings_;
    std::optional<std::int64_t> autoDJRun_;
    // The other deck holds the track prepareNext() loaded: set when that load succeeds, cleared
    // when a transition starts or the decks swap. Only a prepared deck is mixed into or started,
    // so a track left on the other deck after the last transition is never played again.
    bool autoDJPrepared_ = false;
    // The settings the running transition was written with.
    AutoDJSettings autoDJRunSettings_;
    std::optional<WorkQueue::TimerID> autoDJTimer_;
    std::optional<std::string> lastLoadError_;
    bool shutDown_ = false;
    // Auto DJ: each start (and stop) counts up, so that a first load finishing after a stop or
    // a newer start does nothing.
    std::uint64_t autoDJGeneration_ = 0;
    AutoDJSeams autoDJSeams_;
    // Held for a whole tick: the timer and a direct call never run one concurrently.
    std::mutex autoDJTickLock_;

    // Declared last: destroyed first, after shutdown() has joined them.
    std::unique_ptr<WorkQueue> workQueue_;
    std::unique_ptr<WorkQueue> analysisQueue_;
    // The Auto DJ timer's own serial queue: an analysis pass of the whole library must not hold
    // back the ticks that start the next transition.
    std::unique_ptr<WorkQueue> autoDJQueue_;
};

}  // namespace kova
