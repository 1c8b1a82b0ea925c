#include "features/autodj/AutoDJController.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "features/common/KeptWork.h"
#include "features/library/LibraryController.h"
#include "library/LibraryStore.h"
#include "midi/WorkQueue.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// A failing library call reads as its fallback; the queue says nothing about it.
template <typename T, typename Read>
T readOr(T fallback, Read&& read) {
    try {
        return read();
    } catch (const std::exception&) {
        return fallback;
    }
}

// Drops tracks whose file is missing and every repeat of an id (the first stays), in place.
void keepPlayable(std::vector<Track>& tracks) {
    std::unordered_set<std::int64_t> seen;
    seen.reserve(tracks.size());
    std::erase_if(tracks, [&](const Track& track) { return track.missing || !seen.insert(track.id).second; });
}

// The preview: the planner's answer as tracks, and what it was worked out from.
struct Preview {
    std::vector<Track> tracks;
    std::shared_ptr<const AutoDJPlannedOrder> planned;
};

// The candidates back through a map from id to the first track with it; an id the map lacks is
// skipped. Nothing when the ordering was cancelled.
std::optional<Preview> plannedOrder(const std::vector<Track>& queue, const AutoDJSettings& settings,
                                    const AutoDJController::Seams& seams, const std::atomic<bool>& cancelled) {
    std::unordered_map<std::int64_t, const Track*> byID;
    byID.reserve(queue.size());
    auto planned = std::make_shared<AutoDJPlannedOrder>();
    planned->settings = settings;
    planned->candidates.reserve(queue.size());
    for (const Track& track : queue) {
        byID.try_emplace(track.id, &track);
        planned->candidates.push_back(AutoDJCandidate{track.id, track.bpm, track.camelot});
    }
    if (seams.order) {
        planned->order = seams.order(planned->candidates, settings, cancelled);
        if (cancelled.load(std::memory_order_relaxed)) return std::nullopt;
    } else {
        auto ordered = AutoDJPlanner::order(planned->candidates, settings, cancelled);
        if (!ordered) return std::nullopt;
        planned->order = std::move(*ordered);
    }
    Preview preview;
    preview.tracks.reserve(planned->order.size());
    for (const AutoDJCandidate& candidate : planned->order) {
        if (const auto found = byID.find(candidate.id); found != byID.end()) preview.tracks.push_back(*found->second);
    }
    preview.planned = std::move(planned);
    return preview;
}

// The queue after a read of the same source: the tracks of `order` still in the source, in that
// order, as the source's fresh copies, then the source's other tracks not removed, in source order.
std::vector<Track> mergeQueue(const std::vector<std::int64_t>& order, std::vector<Track> fresh,
                              const std::set<std::int64_t>& removed) {
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) at.emplace(fresh[i].id, i);
    std::vector<bool> taken(fresh.size(), false);
    std::vector<Track> queue;
    queue.reserve(fresh.size());
    for (const std::int64_t id : order) {
        const auto found = at.find(id);
        if (found == at.end() || taken[found->second]) continue;
        taken[found->second] = true;
        queue.push_back(std::move(fresh[found->second]));
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!taken[i] && removed.count(fresh[i].id) == 0) queue.push_back(std::move(fresh[i]));
    }
    return queue;
}

std::vector<std::int64_t> idsOf(const std::vector<Track>& tracks) {
    std::vector<std::int64_t> ids;
    ids.reserve(tracks.size());
    for (const Track& track : tracks) ids.push_back(track.id);
    return ids;
}

}  // namespace

AutoDJController::AutoDJController(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      remainingQueue_(std::make_unique<WorkQueue>("kova.autodj.remaining")),
      queue_(KeptWork<AutoDJQueueWork>::of(model)) {
    // The queue the last visit left, previewed again.
    if (!queue_.manual->empty()) recomputeOrder();
}

AutoDJController::~AutoDJController() {
    KeptWork<AutoDJQueueWork>::of(model_) = queue_;
    // A read still running finishes; its answer finds no controller. It may wait for the library
    // as long as another thread's read holds it, so the queue is shut down (its worker joined) on
    // the model's task pool, which the model drains before it goes: leaving the screen never
    // waits for it. Only a model that takes no more work has it shut down here.
    std::shared_ptr<WorkQueue> queue = std::move(remainingQueue_);
    if (!model_.runInBackground(nullptr, [queue] { queue->shutdown(); }, [] {})) queue->shutdown();
}

void AutoDJController::setSeams(Seams seams) { seams_ = std::move(seams); }

void AutoDJController::setSource(const AutoDJSource& source) {
    assign(queue_.source, source, &AutoDJController::sourceChanged);
}

void AutoDJController::chooseSource(const AutoDJSource& source) {
    if (source == queue_.source && readFailure_) {
        reload();
        return;
    }
    setSource(source);
}

void AutoDJController::setSettings(const AutoDJSettings& settings) {
    if (assign(settings_, settings, &AutoDJController::settingsChanged)) recomputeOrder();
}

void AutoDJController::setManual(std::vector<Track> manual) {
    if (!assignList(queue_.manual, std::make_shared<const std::vector<Track>>(std::move(manual)),
                    &AutoDJController::manualChanged))
        return;
    ++manualRevision_;
    recomputeOrder();
}

bool AutoDJController::assignTracks(std::vector<Track>& field, std::vector<Track> value,
                                    void (AutoDJController::*changed)()) {
    if (field == value) return false;
    field.swap(value);
    Q_EMIT(this->*changed)();
    if (value.size() > 1000) model_.runInBackground(nullptr, [old = std::move(value)]() mutable { old.clear(); }, [] {});
    return true;
}

bool AutoDJController::assignList(TrackList& field, TrackList value, void (AutoDJController::*changed)()) {
    if (field == value || *field == *value) return false;
    field.swap(value);
    Q_EMIT(this->*changed)();
    // Whoever drops the last reference frees the list: here, on the pool, unless a view still holds it.
    if (value->size() > 1000)
        model_.runInBackground(nullptr, [old = std::move(value)]() mutable { old.reset(); }, [] {});
    return true;
}

bool AutoDJController::smart() const { return settings_.smartOrder && queue_.manual->size() > 2; }

void AutoDJController::recomputeOrder() {
    const std::int64_t token = ++orderGeneration_;
    // Whatever ordering still runs is superseded.
    if (orderCancel_) orderCancel_->store(true, std::memory_order_relaxed);
    orderCancel_.reset();
    planned_.reset();
    if (!smart()) {
        assignList(playOrder_, queue_.manual, &AutoDJController::playOrderChanged);
        assign(ordering_, false, &AutoDJController::orderingChanged);
        return;
    }
    orderCancel_ = std::make_shared<std::atomic<bool>>(false);
    assign(ordering_, true, &AutoDJController::orderingChanged);
    model_.runInBackground(
        this,
        [queue = queue_.manual, settings = settings_, seams = seams_, token, cancelled = orderCancel_] {
            if (seams.beforeWork) seams.beforeWork(Work::order, token);
            return plannedOrder(*queue, settings, seams, *cancelled);
        },
        [this, token](std::optional<Preview> preview) {
            if (token != orderGeneration_ || !preview) return;
            orderCancel_.reset();
            planned_ = std::move(preview->planned);
            assignList(playOrder_, std::make_shared<const std::vector<Track>>(std::move(preview->tracks)),
                       &AutoDJController::playOrderChanged);
            assign(ordering_, false, &AutoDJController::orderingChanged);
        });
}

void AutoDJController::reload() {
    std::shared_ptr<LibraryStore> library = LibraryController::libraryOf(model_);
    const AutoDJSource source = queue_.source;
    // std::set is ordered: the selection's ids ascending.
    const std::set<std::int64_t>& selected = model_.selectedTrackIDs();
    std::vector<std::int64_t> ids(selected.begin(), selected.end());
    const std::int64_t token = ++generation_;
    // A reload of the queue's own source is merged on the worker too, against the queue as it is
    // now; the main thread then only swaps it in (or merges again if the queue changed meanwhile).
    const bool sameSource = queue_.orderSource && *queue_.orderSource == source;
    std::vector<std::int64_t> order = sameSource ? idsOf(*queue_.manual) : std::vector<std::int64_t>{};
    std::set<std::int64_t> removed = sameSource ? queue_.removed : std::set<std::int64_t>{};
    const std::int64_t revision = manualRevision_;
    model_.runInBackground(
        this,
        [library = std::move(library), source, ids = std::move(ids), hook = seams_.beforeWork, token, sameSource,
         order = std::move(order), removed = std::move(removed)]() mutable {
            if (hook) hook(Work::reload, token);
            Snapshot snapshot;
            LibraryStore& store = *library;
            try {
                if (source.kind == AutoDJSource::Kind::selection) {
                    snapshot.tracks = store.tracks(ids);
                } else {
                    TrackQuery query;
                    query.scope = source.scope();
                    snapshot.tracks = store.tracks(query);
                }
            } catch (const LibraryError& error) {
                // A source that no longer exists (a smart crate deleted meanwhile) has no tracks;
                // every other failure is told.
                if (error.kind() != LibraryError::Kind::notFound) snapshot.failure = error.what();
            } catch (const std::exception& error) {
                snapshot.failure = error.what();
            }
            if (!snapshot.failure) {
                keepPlayable(snapshot.tracks);
                if (sameSource) {
                    snapshot.tracks = mergeQueue(order, std::move(snapshot.tracks), removed);
                    snapshot.merged = true;
                }
            }
            try {
                snapshot.crates = store.crates();
                snapshot.playlists = store.playlists();
                snapshot.smartCrates = store.smartCrates();
            } catch (const std::exception&) {
                snapshot.collectionsFailed = true;
            }
            return snapshot;
        },
        [this, token, source, revision](Snapshot snapshot) { apply(token, source, revision, std::move(snapshot)); });
}

void AutoDJController::apply(std::int64_t token, const AutoDJSource& source, std::int64_t manualRevision,
                             Snapshot snapshot) {
    if (token != generation_) return;
    if (!snapshot.collectionsFailed) {
        assign(crates_, snapshot.crates, &AutoDJController::cratesChanged);
        assign(playlists_, snapshot.playlists, &AutoDJController::playlistsChanged);
        assign(smartCrates_, snapshot.smartCrates, &AutoDJController::smartCratesChanged);
    }
    assign(readFailure_, snapshot.failure, &AutoDJController::readFailureChanged);
    if (snapshot.failure) {
        // Told as the failure it is. The queue of the same source stays as the user left it (its
        // order and removals) for the next read to merge into; another source's starts empty.
        if (!queue_.orderSource || !(*queue_.orderSource == source)) {
            queue_.orderSource = source;
            queue_.removed.clear();
            setManual({});
        }
        assign(queue_.loaded, true, &AutoDJController::loadedChanged);
        return;
    }
    if (queue_.orderSource && *queue_.orderSource == source) {
        if (snapshot.merged && manualRevision == manualRevision_) {
            setManual(std::move(snapshot.tracks));
        } else {
            // The user edited the queue while the read ran: merge into the queue as it is now. A
            // merged list still holds every track of the source that was not removed.
            setManual(mergeQueue(idsOf(*queue_.manual), std::move(snapshot.tracks), queue_.removed));
        }
    } else {
        queue_.orderSource = source;
        queue_.removed.clear();
        setManual(std::move(snapshot.tracks));
    }
    assign(queue_.loaded, true, &AutoDJController::loadedChanged);
}

void AutoDJController::loadRemaining(std::vector<std::int64_t> ids, std::shared_ptr<LibraryStore> library) {
    // Answers are posted in the order the serial queue finishes them, and queued calls run in
    // the order they were posted: the last read is the last answer applied.
    auto back = AppModel::guardedReturn(this, [this](std::shared_ptr<std::vector<Track>> tracks) {
        assignTracks(remaining_, std::move(*tracks), &AutoDJController::remainingChanged);
    });
    remainingQueue_->submit([ids = std::move(ids), library = std::move(library), hook = seams_.beforeWork, back] {
        if (hook) hook(Work::remaining, 0);
        // Not while the library is being checked: leaving the screen joins this queue, which must
        // not wait for the check. The screen reads again once the library is ready.
        if (library->isOpening()) return back(std::make_shared<std::vector<Track>>());
        back(std::make_shared<std::vector<Track>>(readOr(std::vector<Track>{}, [&] { return library->tracks(ids); })));
    });
}

void AutoDJController::drainRemaining() { remainingQueue_->drain(); }

void AutoDJController::remove(std::int64_t trackID) {
    queue_.removed.insert(trackID);
    std::vector<Track> queue = manual();
    std::erase_if(queue, [trackID](const Track& track) { return track.id == trackID; });
    setManual(std::move(queue));
}

void AutoDJController::move(std::int64_t trackID, int offset) {
    const auto found = std::find_if(manual().begin(), manual().end(), [trackID](const Track& t) { return t.id == trackID; });
    if (found == manual().end()) return;
    const auto i = static_cast<std::int64_t>(found - manual().begin());
    const std::int64_t target = i + offset;
    if (target < 0 || target >= static_cast<std::int64_t>(manual().size())) return;
    std::vector<Track> queue = manual();
    std::swap(queue[static_cast<std::size_t>(i)], queue[static_cast<std::size_t>(target)]);
    setManual(std::move(queue));
}

void AutoDJController::playFirst(std::int64_t trackID) {
    const auto found = std::find_if(manual().begin(), manual().end(), [trackID](const Track& t) { return t.id == trackID; });
    if (found == manual().end() || found == manual().begin()) return;
    // Two edits, as a removal and an insertion are: the first ordering is overtaken by the second.
    std::vector<Track> queue = manual();
    const Track track = *found;
    queue.erase(queue.begin() + (found - manual().begin()));
    setManual(queue);
    queue.insert(queue.begin(), track);
    setManual(std::move(queue));
}

void AutoDJController::moveTracks(const std::vector<std::size_t>& positions, std::size_t destination) {
    // The moved tracks keep their relative order, whatever order the positions came in.
    std::vector<std::size_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> moving(manual().size(), false);
    std::vector<Track> moved;
    for (const std::size_t position : sorted) {
        if (position >= manual().size() || moving[position]) continue;
        moving[position] = true;
        moved.push_back(manual()[position]);
    }
    if (moved.empty()) return;
    std::vector<Track> queue;
    queue.reserve(manual().size());
    for (std::size_t i = 0; i <= manual().size(); ++i) {
        if (i == std::min(destination, manual().size())) queue.insert(queue.end(), moved.begin(), moved.end());
        if (i < manual().size() && !moving[i]) queue.push_back(manual()[i]);
    }
    setManual(std::move(queue));
}

void AutoDJController::start() {
    if (manual().empty() || ordering_ || starting_) return;
    DJSession& session = model_.session();
    session.setAutoDJConfiguration(settings_);
    assign(starting_, true, &AutoDJController::startingChanged);
    // The session reads the tracks again and, unless they are the preview's, orders them: on the
    // pool, which is drained before the session shuts down.
    model_.runInBackground(
        this,
        [&session, queue = queue_.manual, planned = planned_] { session.startAutoDJ(idsOf(*queue), planned.get()); },
        [this] {
            assign(starting_, false, &AutoDJController::startingChanged);
            model_.refreshSlow();
            // The start button gives way to Stop, which a reader does not meet: it hears it.
            if (model_.autoDJ().enabled) model_.announce("Auto DJ started");
        });
}

}  // namespace kova

#include "moc_AutoDJController.cpp"
