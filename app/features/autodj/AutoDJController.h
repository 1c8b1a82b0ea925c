#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "features/autodj/AutoDJSource.h"
#include "library/Crate.h"
#include "library/Playlist.h"
#include "library/SmartCrateRules.h"
#include "library/Track.h"
#include "session/AutoDJPlanner.h"
#include "session/AutoDJRecords.h"

namespace kova {

class AppModel;
class LibraryStore;
class WorkQueue;

// The queue the user prepared (its source, the tracks in the user's order, those removed from it
// and whether it was loaded), as the Auto DJ screen's last visit left it (KeptWork).
struct AutoDJQueueWork {
    AutoDJSource source = AutoDJSource::allTracks();
    std::shared_ptr<const std::vector<Track>> manual = std::make_shared<const std::vector<Track>>();
    std::set<std::int64_t> removed;
    std::optional<AutoDJSource> orderSource;
    bool loaded = false;
};

// The state of the Auto DJ screen: the queue's source, the settings the next start hands to the
// session, the queue in the user's order, the preview of the order the session will play, the
// source menu's lists and the tracks a running Auto DJ still has queued.
//
// Design: a main-thread QObject made by the screen for one visit; the queue the user prepared is
// handed from one visit's controller to the next through the model (AutoDJQueueWork), so leaving
// the screen loses none of it and, loaded once, it is not replaced by the library selection found
// on coming back. Every observed field has a
// change signal that fires only when an assignment changed it (tracks compare field by field);
// a real change of `settings` or `manual` recomputes the preview. Library reads and orderings run
// on the model's task pool with copies of what they need and return plain values; each is tagged
// with a counter bumped here on the main thread before it starts (`generation`,
// `orderGeneration`), and an answer whose tag is no longer current is dropped whole. A superseded
// ordering is also cancelled through its token, so that a burst of edits leaves the pool free for
// the newest one. `ordering` is true while the newest ordering runs; a start waits for it and
// hands its order to the session, which starts on the pool too: the window never waits for an
// ordering or for the session's library read. The
// remaining-queue reads have no tag: they run one after another on the controller's own serial
// queue, so the newest request's answer is the last to arrive and stays; the model's pool runs
// its work side by side and could not keep that order. Answers reach the controller only while
// it lives, through the model's guarded helpers (runInBackground, guardedReturn).
class AutoDJController : public QObject {
    Q_OBJECT

public:
    // The read of one reload, built off the main thread.
    struct Snapshot {
        std::vector<Track> tracks;
        std::vector<Crate> crates;
        std::vector<Playlist> playlists;
        std::vector<SmartCrate> smartCrates;
        // Set when `tracks` is already merged into the queue as it stood when the read began.
        bool merged = false;
        // The source's tracks could not be read: the store's reason.
        std::optional<std::string> failure;
        // The source menu's lists could not be read: those shown stay.
        bool collectionsFailed = false;
    };

    // What tests replace: the planner (given the ordering's cancel token), and a hook each piece
    // of background work calls first on its worker thread with its kind and its counter value (0
    // for the untagged remaining reads), so a test can hold one piece back and let a newer one
    // overtake it.
    enum class Work { reload, order, remaining };
    struct Seams {
        std::function<std::vector<AutoDJCandidate>(const std::vector<AutoDJCandidate>&, const AutoDJSettings&,
                                                   const std::atomic<bool>& cancelled)>
            order;
        std::function<void(Work, std::int64_t)> beforeWork;
    };

    // The queue and the preview are immutable lists shared with the list model and the planner's
    // work, so that a queue of many thousand tracks is never copied on the main thread to hand it on.
    using TrackList = std::shared_ptr<const std::vector<Track>>;

    explicit AutoDJController(AppModel& model, QObject* parent = nullptr);
    ~AutoDJController() override;
    AutoDJController(const AutoDJController&) = delete;
    AutoDJController& operator=(const AutoDJController&) = delete;

    // Before any work starts.
    void setSeams(Seams seams);

    // ---- Observed
    const AutoDJSource& source() const { return queue_.source; }
    const AutoDJSettings& settings() const { return settings_; }
    const std::vector<Track>& manual() const { return *queue_.manual; }
    const std::vector<Crate>& crates() const { return crates_; }
    const std::vector<Playlist>& playlists() const { return playlists_; }
    const std::vector<SmartCrate>& smartCrates() const { return smartCrates_; }
    bool loaded() const { return queue_.loaded; }
    // The store's reason when the source's tracks could not be read at the last reload: the screen
    // shows it, never an empty queue. The queue of the same source is kept meanwhile.
    const std::optional<std::string>& readFailure() const { return readFailure_; }
    const std::vector<Track>& remaining() const { return remaining_; }
    const std::vector<Track>& playOrder() const { return *playOrder_; }
    const TrackList& sharedPlayOrder() const { return playOrder_; }
    // True from a change that needs a new smart order until that order is in `playOrder`.
    bool ordering() const { return ordering_; }
    // True from start() until the session has taken the queue.
    bool starting() const { return starting_; }

    void setSource(const AutoDJSource& source);
    // The source menu's choice: the source in use chosen again changes nothing, unless its last
    // read failed, which it then reads again.
    void chooseSource(const AutoDJSource& source);
    void setSettings(const AutoDJSettings& settings);
    void setManual(std::vector<Track> manual);

    // ---- Not observed
    const std::set<std::int64_t>& removed() const { return queue_.removed; }
    void setRemoved(std::set<std::int64_t> removed) { queue_.removed = std::move(removed); }
    const std::optional<AutoDJSource>& orderSource() const { return queue_.orderSource; }
    std::int64_t generation() const { return generation_; }
    std::int64_t orderGeneration() const { return orderGeneration_; }

    // True when the preview comes from the planner: smart order and more than two tracks.
    bool smart() const;

    // ---- Operations
    void recomputeOrder();
    // Reads the source from the library and merges it into `manual`; refreshes the menu lists.
    void reload();
    // `remaining` becomes the library's tracks of the ids (nothing when the read fails).
    void loadRemaining(std::vector<std::int64_t> ids, std::shared_ptr<LibraryStore> library);
    void remove(std::int64_t trackID);
    void move(std::int64_t trackID, int offset);
    void playFirst(std::int64_t trackID);
    // A drop of the list: the tracks at `positions` of `manual` move, in their order, before the
    // track that was at `destination` (the end when it equals the count). One edit.
    void moveTracks(const std::vector<std::size_t>& positions, std::size_t destination);
    // Hands the settings and the queue (the user's order) to the session and starts Auto DJ, with
    // the preview's order; does nothing while an ordering or a start is under way.
    void start();

    // Waits until the remaining-queue reads have run (tests).
    void drainRemaining();

Q_SIGNALS:
    void sourceChanged();
    void settingsChanged();
    void manualChanged();
    void cratesChanged();
    void playlistsChanged();
    void smartCratesChanged();
    void loadedChanged();
    void readFailureChanged();
    void remainingChanged();
    void playOrderChanged();
    void orderingChanged();
    void startingChanged();

private:
    template <typename T>
    bool assign(T& field, const T& value, void (AutoDJController::*changed)()) {
        if (field == value) return false;
        field = value;
        Q_EMIT(this->*changed)();
        return true;
    }
    // Stores a list of tracks when it differs; the list it replaces is freed on the task pool (a
    // queue of many thousand tracks takes milliseconds to free).
    bool assignTracks(std::vector<Track>& field, std::vector<Track> value, void (AutoDJController::*changed)());
    bool assignList(TrackList& field, TrackList value, void (AutoDJController::*changed)());
    void apply(std::int64_t token, const AutoDJSource& source, std::int64_t manualRevision, Snapshot snapshot);

    AppModel& model_;
    Seams seams_;
    std::unique_ptr<WorkQueue> remainingQueue_;

    AutoDJQueueWork queue_;  // source, manual, removed, orderSource, loaded
    AutoDJSettings settings_;
    std::vector<Crate> crates_;
    std::vector<Playlist> playlists_;
    std::vector<SmartCrate> smartCrates_;
    std::vector<Track> remaining_;
    std::optional<std::string> readFailure_;
    std::int64_t generation_ = 0;
    TrackList playOrder_ = std::make_shared<const std::vector<Track>>();
    // What the smart order in `playOrder` was worked out from; none when it is not smart.
    std::shared_ptr<const AutoDJPlannedOrder> planned_;
    std::int64_t orderGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> orderCancel_;
    bool ordering_ = false;
    bool starting_ = false;
    // Counts changes of `manual`: a merge done off the main thread is kept only while it holds.
    std::int64_t manualRevision_ = 0;
};

}  // namespace kova
