#include "features/autodj/AutoDJController.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

// The planner's answer as tracks: the candidates back through a map from id to the first track
// with it; an id the map lacks is skipped.
std::vector<Track> plannedOrder(const std::vector<Track>& queue, const AutoDJSettings& settings,
                                const AutoDJController::Seams& seams) {
    std::unordered_map<std::int64_t, const Track*> byID;
    byID.reserve(queue.size());
    std::vector<AutoDJCandidate> candidates;
    candidates.reserve(queue.size());
    for (const Track& track : queue) {
        byID.try_emplace(track.id, &track);
        candidates.push_back(AutoDJCandidate{track.id, track.bpm, track.camelot});
    }
    const std::vector<AutoDJCandidate> ordered =
        seams.order ? seams.order(candidates, settings) : AutoDJPlanner::order(candidates, settings);
    std::vector<Track> tracks;
    tracks.reserve(ordered.size());
    for (const AutoDJCandidate& candidate : ordered) {
        if (const auto found = byID.find(candidate.id); found != byID.end()) tracks.push_back(*found->second);
    }
    return tracks;
}

}  // namespace

AutoDJController::AutoDJController(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), remainingQueue_(std::make_unique<WorkQueue>("kova.autodj.remaining")) {}

AutoDJController::~AutoDJController() {
    // A read still running finishes; its answer finds no controller.
    remainingQueue_->shutdown();
}

void AutoDJController::setSeams(Seams seams) { seams_ = std::move(seams); }

void AutoDJController::setSource(const AutoDJSource& source) {
    assign(source_, source, &AutoDJController::sourceChanged);
}

void AutoDJController::setSettings(const AutoDJSettings& settings) {
    if (assign(settings_, settings, &AutoDJController::settingsChanged)) recomputeOrder();
}

void AutoDJController::setManual(const std::vector<Track>& manual) {
    if (assign(manual_, manual, &AutoDJController::manualChanged)) recomputeOrder();
}

bool AutoDJController::smart() const { return settings_.smartOrder && manual_.size() > 2; }

void AutoDJController::recomputeOrder() {
    const std::int64_t token = ++orderGeneration_;
    if (!smart()) {
        assign(playOrder_, manual_, &AutoDJController::playOrderChanged);
        return;
    }
    model_.runInBackground(
        this,
        [queue = manual_, settings = settings_, seams = seams_, token] {
            if (seams.beforeWork) seams.beforeWork(Work::order, token);
            return plannedOrder(queue, settings, seams);
        },
        [this, token](std::vector<Track> ordered) {
            if (token != orderGeneration_) return;
            assign(playOrder_, ordered, &AutoDJController::playOrderChanged);
        });
}

void AutoDJController::reload() {
    std::shared_ptr<LibraryStore> library = LibraryController::libraryOf(model_);
    const AutoDJSource source = source_;
    // std::set is ordered: the selection's ids ascending.
    const std::set<std::int64_t>& selected = model_.selectedTrackIDs();
    std::vector<std::int64_t> ids(selected.begin(), selected.end());
    const std::int64_t token = ++generation_;
    model_.runInBackground(
        this,
        [library = std::move(library), source, ids = std::move(ids), hook = seams_.beforeWork, token]() mutable {
            if (hook) hook(Work::reload, token);
            Snapshot snapshot;
            LibraryStore& store = *library;
            if (source.kind == AutoDJSource::Kind::selection) {
                snapshot.tracks = readOr(std::vector<Track>{}, [&] { return store.tracks(ids); });
            } else {
                TrackQuery query;
                query.scope = source.scope();
                snapshot.tracks = readOr(std::vector<Track>{}, [&] { return store.tracks(query); });
            }
            keepPlayable(snapshot.tracks);
            snapshot.crates = readOr(std::vector<Crate>{}, [&] { return store.crates(); });
            snapshot.playlists = readOr(std::vector<Playlist>{}, [&] { return store.playlists(); });
            snapshot.smartCrates = readOr(std::vector<SmartCrate>{}, [&] { return store.smartCrates(); });
            return snapshot;
        },
        [this, token, source](Snapshot snapshot) { apply(token, source, std::move(snapshot)); });
}

void AutoDJController::apply(std::int64_t token, const AutoDJSource& source, Snapshot snapshot) {
    if (token != generation_) return;
    assign(crates_, snapshot.crates, &AutoDJController::cratesChanged);
    assign(playlists_, snapshot.playlists, &AutoDJController::playlistsChanged);
    assign(smartCrates_, snapshot.smartCrates, &AutoDJController::smartCratesChanged);
    if (orderSource_ && *orderSource_ == source) {
        std::unordered_map<std::int64_t, const Track*> fresh;
        fresh.reserve(snapshot.tracks.size());
        for (const Track& track : snapshot.tracks) fresh.emplace(track.id, &track);
        std::vector<Track> queue;
        queue.reserve(snapshot.tracks.size());
        std::unordered_set<std::int64_t> kept;
        kept.reserve(manual_.size());
        for (const Track& track : manual_) {
            const auto found = fresh.find(track.id);
            if (found == fresh.end() || !kept.insert(track.id).second) continue;
            queue.push_back(*found->second);
        }
        for (const Track& track : snapshot.tracks) {
            if (kept.count(track.id) == 0 && removed_.count(track.id) == 0) queue.push_back(track);
        }
        setManual(queue);
    } else {
        orderSource_ = source;
        removed_.clear();
        setManual(snapshot.tracks);
    }
    assign(loaded_, true, &AutoDJController::loadedChanged);
}

void AutoDJController::loadRemaining(std::vector<std::int64_t> ids, std::shared_ptr<LibraryStore> library) {
    QPointer<AutoDJController> self(this);
    remainingQueue_->submit([self, ids = std::move(ids), library = std::move(library), hook = seams_.beforeWork] {
        if (hook) hook(Work::remaining, 0);
        auto tracks = std::make_shared<std::vector<Track>>(
            readOr(std::vector<Track>{}, [&] { return library->tracks(ids); }));
        // Queued calls to one receiver run in the order they were posted: the serial queue's
        // last read is the last answer applied.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, tracks] {
                if (self) self->assign(self->remaining_, *tracks, &AutoDJController::remainingChanged);
            },
            Qt::QueuedConnection);
    });
}

void AutoDJController::drainRemaining() { remainingQueue_->drain(); }

void AutoDJController::remove(std::int64_t trackID) {
    removed_.insert(trackID);
    std::vector<Track> queue = manual_;
    std::erase_if(queue, [trackID](const Track& track) { return track.id == trackID; });
    setManual(queue);
}

void AutoDJController::move(std::int64_t trackID, int offset) {
    const auto found = std::find_if(manual_.begin(), manual_.end(), [trackID](const Track& t) { return t.id == trackID; });
    if (found == manual_.end()) return;
    const auto i = static_cast<std::int64_t>(found - manual_.begin());
    const std::int64_t target = i + offset;
    if (target < 0 || target >= static_cast<std::int64_t>(manual_.size())) return;
    std::vector<Track> queue = manual_;
    std::swap(queue[static_cast<std::size_t>(i)], queue[static_cast<std::size_t>(target)]);
    setManual(queue);
}

void AutoDJController::playFirst(std::int64_t trackID) {
    const auto found = std::find_if(manual_.begin(), manual_.end(), [trackID](const Track& t) { return t.id == trackID; });
    if (found == manual_.end() || found == manual_.begin()) return;
    // Two edits, as a removal and an insertion are: the first ordering is overtaken by the second.
    std::vector<Track> queue = manual_;
    const Track track = *found;
    queue.erase(queue.begin() + (found - manual_.begin()));
    setManual(queue);
    queue.insert(queue.begin(), track);
    setManual(queue);
}

void AutoDJController::moveTracks(const std::vector<std::size_t>& positions, std::size_t destination) {
    // The moved tracks keep their relative order, whatever order the positions came in.
    std::vector<std::size_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> moving(manual_.size(), false);
    std::vector<Track> moved;
    for (const std::size_t position : sorted) {
        if (position >= manual_.size() || moving[position]) continue;
        moving[position] = true;
        moved.push_back(manual_[position]);
    }
    if (moved.empty()) return;
    std::vector<Track> queue;
    queue.reserve(manual_.size());
    for (std::size_t i = 0; i <= manual_.size(); ++i) {
        if (i == std::min(destination, manual_.size())) queue.insert(queue.end(), moved.begin(), moved.end());
        if (i < manual_.size() && !moving[i]) queue.push_back(manual_[i]);
    }
    setManual(queue);
}

void AutoDJController::start() {
    if (manual_.empty()) return;
    DJSession& session = model_.session();
    session.setAutoDJConfiguration(settings_);
    std::vector<std::int64_t> ids;
    ids.reserve(manual_.size());
    for (const Track& track : manual_) ids.push_back(track.id);
    session.startAutoDJ(ids);
    model_.refreshSlow();
}

}  // namespace kova
