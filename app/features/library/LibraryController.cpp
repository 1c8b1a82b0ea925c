#include "features/library/LibraryController.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "features/library/shared/LibraryFormat.h"
#include "shell/AppModel.h"
#include "shell/FileReveal.h"
#include "shell/LaunchOptions.h"

namespace kova {

struct LibraryController::Snapshot {
    SharedRows rows;
    // The rows' summed length, added up where they were read.
    double rowsLength = 0;
    std::int64_t libraryCount = 0;
    std::vector<Crate> crates;
    std::vector<Playlist> playlists;
    std::vector<SmartCrate> smartCrates;
    std::vector<HistorySession> sessions;
    // The listing's read failed: the store's reason.
    std::optional<std::string> failure;
    // Whether the reads beside the listing ran, and all of them succeeded; the first failure's
    // reason when one did not.
    bool collectionsRead = false;
    bool collectionsComplete = false;
    std::optional<std::string> collectionsFailure;
    // Other connections' commits to the file when they were read.
    std::int64_t othersCommits = -1;
};

namespace {

std::mutex& libraryHookLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const TrackQuery&)>& readHook() {
    static std::function<void(const TrackQuery&)> hook;
    return hook;
}

std::atomic<std::int64_t>& rowsReadSoFar() {
    static std::atomic<std::int64_t> rows{0};
    return rows;
}

std::atomic<std::int64_t>& firstPageRows() {
    // Some ten screens of the tallest window.
    static std::atomic<std::int64_t> rows{500};
    return rows;
}

void runReadHook(const TrackQuery& query) {
    std::function<void(const TrackQuery&)> hook;
    {
        std::lock_guard guard(libraryHookLock());
        hook = readHook();
    }
    if (hook) hook(query);
}

// Whether a listing's read failed for its source no longer being in the library.
bool isGone(const std::exception& error) {
    const auto* library = dynamic_cast<const LibraryError*>(&error);
    return library != nullptr && library->kind() == LibraryError::Kind::notFound;
}

// A read that fails is replaced by its fallback.
template <typename T, typename Read>
T readOr(T fallback, Read&& read) {
    try {
        return read();
    } catch (const std::exception&) {
        return fallback;
    }
}

// The rows of `query`'s listing, none once `stale` answers true: every step of the read, the
// rows made from its tracks too, stops then. Throws the store's error.
SharedRows readRows(LibraryStore& library, const TrackQuery& query, const std::function<bool()>& stale) {
    std::optional<std::vector<Track>> tracks = library.tracks(query, stale);
    if (!tracks) return shareRows({});
    rowsReadSoFar().fetch_add(static_cast<std::int64_t>(tracks->size()));
    return shareRows(LibraryRow::rows(std::move(*tracks), stale).value_or(std::vector<LibraryRow>{}));
}

// A million rows take tens of milliseconds to add up: the reading thread does it, not the
// interface thread that shows the sum.
double summedLength(const std::vector<LibraryRow>& rows) {
    double total = 0;
    for (const LibraryRow& row : rows) total += row.track.duration;
    return total;
}

// Reads the rows of `query` (its first rows when it carries a limit) for whichever screens share
// the read, stopping once `stale` answers true; `prepareFormats` makes the locale's date formatters
// as well, which the first paint of the rows would otherwise make on the interface thread.
LibraryListings::Reader rowsReader(std::shared_ptr<LibraryStore> library, TrackQuery query, bool prepareFormats) {
    return [library = std::move(library), query = std::move(query),
            prepareFormats](const std::function<bool()>& stale) mutable -> std::optional<LibraryListings::Listing> {
        runReadHook(query);
        LibraryListings::Listing listing;
        try {
            listing.rows = readRows(*library, query, stale);
        } catch (const std::exception& error) {
            // Shown as the failure it is, never as a listing without tracks; a source that no
            // longer exists (a smart crate deleted meanwhile) lists nothing.
            listing.rows = shareRows({});
            if (!isGone(error)) listing.failure = error.what();
        }
        if (!stale()) listing.rowsLength = summedLength(*listing.rows);
        // The store goes back to its owners before the answer is posted.
        library.reset();
        if (prepareFormats) LibraryFormat::prepare();
        return listing;
    };
}

// The reads beside the listing: the library's size and the sidebar's sources. Each that fails
// leaves its fallback and marks the snapshot incomplete, the first with its reason. Those shown
// are kept instead when `keptAt` is the other connections' commits they were read at and none
// came since: this store's own writes are ruled out before the read is asked for.
template <typename Snapshot>
void readCollections(LibraryStore& library, Snapshot& snapshot, std::optional<std::int64_t> keptAt) {
    std::optional<std::string> failure;
    const auto read = [&](auto& into, auto&& reader) {
        try {
            into = reader();
        } catch (const std::exception& error) {
            into = {};
            if (!failure) failure = error.what();
        }
    };
    // Read first, so that a commit during the reads below leaves a figure no later one matches.
    std::int64_t othersCommits = -1;
    read(othersCommits, [&] { return library.othersCommits(); });
    if (keptAt && othersCommits >= 0 && *keptAt == othersCommits) return;
    snapshot.othersCommits = othersCommits;
    read(snapshot.libraryCount, [&] { return library.count(TrackQuery{}); });
    read(snapshot.crates, [&] { return library.crates(); });
    read(snapshot.playlists, [&] { return library.playlists(); });
    read(snapshot.smartCrates, [&] { return library.smartCrates(); });
    read(snapshot.sessions, [&] { return library.sessions(); });
    snapshot.collectionsRead = true;
    snapshot.collectionsComplete = !failure && othersCommits >= 0;
    snapshot.collectionsFailure = std::move(failure);
}

}  // namespace

LibraryController::LibraryController(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), rows_(shareRows({})) {
    useFileReveal(FileReveal());
    for (auto changed : {&AppModel::importRunningChanged, &AppModel::importProgressChanged,
                         &AppModel::importScanningChanged})
        connect(&model_, changed, this, &LibraryController::mirrorImport);
    connect(&model_, &AppModel::importFailuresChanged, this, &LibraryController::mirrorImportFailures);
    mirrorImport();
    mirrorImportFailures();
    connect(&model_, &AppModel::libraryCheckingChanged, this, &LibraryController::listingCountChanged);
}

LibraryController::~LibraryController() {
    // A read still running for a closed screen stops. Its listing (a million tracks take some
    // hundreds of milliseconds to free) is freed aside by its last holder, as a replaced one is.
    wantedGeneration_->store(-1);
}

std::shared_ptr<LibraryStore> LibraryController::libraryOf(AppModel& model) {
    const std::shared_ptr<DJSession> session = model.session().shared_from_this();
    return std::shared_ptr<LibraryStore>(session, &session->library());
}

void LibraryController::setSelection(const std::set<std::int64_t>& v) { assign(selection_, v, &LibraryController::selectionChanged); }
void LibraryController::setSortOrder(const std::vector<LibrarySortEntry>& v) { assign(sortOrder_, v, &LibraryController::sortOrderChanged); }
void LibraryController::setReference(const std::optional<HarmonicReference>& v) { assign(reference_, v, &LibraryController::referenceChanged); }
void LibraryController::setPlayingDecks(const std::array<bool, 4>& v) { assign(playingDecks_, v, &LibraryController::playingDecksChanged); }
void LibraryController::setShowImportFailures(bool v) { assign(showImportFailures_, v, &LibraryController::showImportFailuresChanged); }
void LibraryController::setDropTargeted(bool v) { assign(dropTargeted_, v, &LibraryController::dropTargetedChanged); }
void LibraryController::setSmartDraft(const std::optional<SmartCrateDraft>& v) {
    if (!v) smartDraftOpened_.reset();
    assign(smartDraft_, v, &LibraryController::smartDraftChanged);
}
void LibraryController::openSmartDraft(const std::optional<SmartCrateDraft>& draft,
                                         const std::optional<SmartCrateDraft>& opened) {
    smartDraftOpened_ = draft ? opened : std::nullopt;
    assign(smartDraft_, draft, &LibraryController::smartDraftChanged);
}
void LibraryController::setSmartPreview(const SmartCratePreview& v) { assign(smartPreview_, v, &LibraryController::smartPreviewChanged); }
void LibraryController::setNameRequest(const std::optional<LibraryNameRequest>& v) { assign(nameRequest_, v, &LibraryController::nameRequestChanged); }
void LibraryController::setTagRequest(const std::optional<LibraryTagRequest>& v) { assign(tagRequest_, v, &LibraryController::tagRequestChanged); }
void LibraryController::setRemovalRequest(const std::optional<std::vector<std::int64_t>>& v) { assign(removalRequest_, v, &LibraryController::removalRequestChanged); }
void LibraryController::setInspector(const std::optional<LibraryInspectorData>& v) { assign(inspector_, v, &LibraryController::inspectorChanged); }
void LibraryController::setShowInspector(bool v) { assign(showInspector_, v, &LibraryController::showInspectorChanged); }

std::vector<std::int64_t> LibraryController::trackIDs(const std::set<std::int64_t>& rowIDs) const {
    std::vector<std::int64_t> ids;
    if (rowIDs.empty()) return ids;
    // A sorted vector searches faster than the tree it is copied from, and "select all" on a
    // large listing asks about every row.
    const std::vector<std::int64_t> wanted(rowIDs.begin(), rowIDs.end());
    std::unordered_set<std::int64_t> taken;
    taken.reserve(wanted.size());
    for (const LibraryRow& row : rows())
        if (std::binary_search(wanted.begin(), wanted.end(), row.id) && taken.insert(row.track.id).second)
            ids.push_back(row.track.id);
    return ids;
}

bool LibraryController::checking() const { return model_.libraryChecking(); }

std::optional<std::int64_t> LibraryController::shownLibraryCount() const {
    if (checking() || collectionsFailure_) return std::nullopt;
    return libraryCount_;
}

std::optional<std::int64_t> LibraryController::listingCount() const {
    if (checking() || readFailure_) return std::nullopt;
    if (filling_ && collectionsFailure_) return fillingCount_;
    if (!filling_) return static_cast<std::int64_t>(rows_->size());
    if (lastQuery_ && std::holds_alternative<TrackQuery::All>(lastQuery_->scope) && lastQuery_->search.empty())
        return libraryCount_;
    return fillingCount_;
}

LibraryPage LibraryController::page(bool searching) const {
    if (!loaded_) return LibraryPage::loading;
    if (readFailure_) return LibraryPage::failed;
    // A count that could not be read is no empty library.
    if (libraryCount_ == 0 && !collectionsFailure_) return LibraryPage::emptyLibrary;
    if (rows_->empty()) return searching ? LibraryPage::noMatch : LibraryPage::emptySource;
    return LibraryPage::table;
}

QString LibraryController::emptyListingText(bool searching) {
    return searching ? QStringLiteral("No track matches the search.") : QStringLiteral("This source has no tracks.");
}

QString LibraryController::readFailureText(const std::string& reason) {
    return QStringLiteral("The library could not be read: ") + QString::fromStdString(reason);
}

bool LibraryController::compactDefault(const LaunchOptions& launch) { return launch.flag("KOVALibraryCompact"); }

std::vector<std::int64_t> LibraryController::selectedTrackIDs() const { return trackIDs(selection_); }

std::optional<Track> LibraryController::primaryTrack() const {
    if (selection_.size() != 1) return std::nullopt;
    const std::int64_t id = *selection_.begin();
    for (const LibraryRow& row : rows())
        if (row.id == id) return row.track;
    return std::nullopt;
}

void LibraryController::setReadHookForTesting(std::function<void(const TrackQuery&)> hook) {
    std::lock_guard guard(libraryHookLock());
    readHook() = std::move(hook);
}

void LibraryController::setFirstPageRowsForTesting(std::int64_t rows) { firstPageRows().store(rows); }

std::int64_t LibraryController::rowsRead() { return rowsReadSoFar().load(); }

void LibraryController::reload(std::shared_ptr<LibraryStore> library, const TrackQuery::Scope& scope,
                               const std::string& search, bool force, std::function<void(ReloadOutcome)> done) {
    if (model_.libraryChecking()) {
        // Read once the check has ended, at the change count of the library it opened; the
        // newest reload asked for meanwhile replaces one waiting.
        const bool waiting = deferredReload_.has_value();
        if (waiting && deferredReload_->done) std::exchange(deferredReload_->done, {})(ReloadOutcome::dropped);
        deferredReload_ = DeferredReload{std::move(library), scope, search, force, std::move(done)};
        if (waiting) return;
        const bool queued = model_.whenLibraryChecked(this, [this] {
            std::optional<DeferredReload> asked = std::exchange(deferredReload_, std::nullopt);
            if (asked) reload(std::move(asked->library), asked->scope, asked->search, asked->force, std::move(asked->done));
        });
        if (!queued) {
            std::optional<DeferredReload> asked = std::exchange(deferredReload_, std::nullopt);
            if (asked && asked->done) asked->done(ReloadOutcome::dropped);
        }
        return;
    }
    const std::optional<LibrarySortEntry> first =
        sortOrder_.empty() ? std::nullopt : std::optional<LibrarySortEntry>(sortOrder_.front());
    TrackQuery query;
    query.search = search;
    query.scope = scope;
    query.sort = sortKeyFrom(first);
    query.ascending = !first || first->forward;
    query.limit = std::nullopt;
    query.offset = 0;

    // Read before any read, so a write that lands during the reads makes the next reload read again.
    const std::uint64_t changeCount = library->changeCount();
    if (!force && loaded_ && lastQuery_ == query && lastChangeCount_ == changeCount) {
        // The shown listing already answers this query. A read still in flight for another query
        // (an older keystroke) must not land over it, so it is made stale as well, and a read it
        // waits for that no other screen wants stops.
        wantedGeneration_->store(++generation_);
        const std::vector<LibraryListings::Share> left = leaveShares();
        if (waitingRead_) {
            const auto stale = std::move(waitingRead_->done);
            waitingRead_.reset();
            if (stale) stale(ReloadOutcome::dropped);
        }
        if (done) done(ReloadOutcome::skipped);
        return;
    }
    const std::int64_t generation = ++generation_;
    wantedGeneration_->store(generation);
    // The reads this screen waits for are let go once the new one has asked: one of the same
    // listing goes on for it instead of starting again.
    const std::vector<LibraryListings::Share> left = leaveShares();
    // A newer reload makes a waiting one stale before it ever reads: it is answered at once.
    if (waitingRead_) {
        const auto stale = std::move(waitingRead_->done);
        waitingRead_.reset();
        if (stale) stale(ReloadOutcome::dropped);
    }
    waitingRead_ = PendingRead{std::move(library), std::move(query), changeCount, generation, std::move(done), force,
                               std::nullopt, force};
    startWaitingRead();
}

std::vector<LibraryListings::Share> LibraryController::leaveShares() {
    std::vector<LibraryListings::Share> left = std::exchange(shares_, {});
    if (!waitingShare_) return left;
    if (waitingShare_->othersWant()) {
        // The read goes on for another screen: this one is answered now rather than when those
        // rows arrive, seconds later at a million tracks, and the next read may start.
        left.push_back(std::move(*waitingShare_));
        waitingShare_.reset();
        readRunning_ = false;
        if (const auto done = std::exchange(waitingDone_, {})) done(ReloadOutcome::dropped);
    } else {
        // Nobody else wants it: it stops at the step it is in, and the next read starts once it has.
        waitingShare_->stopWanting();
    }
    return left;
}

void LibraryController::startWaitingRead() {
    // One read at a time: the store serialises reads anyway, so a second one would only queue
    // behind the first on its lock, and every read but the newest would be thrown away.
    while (!readRunning_ && waitingRead_) {
        PendingRead read = std::move(*waitingRead_);
        waitingRead_.reset();
        if (read.generation != generation_) {
            if (read.done) read.done(ReloadOutcome::dropped);
            continue;
        }
        LibraryListings& listings = LibraryListings::of(model_);
        // A whole listing another screen has read, with the library unchanged since, is shown
        // as it is.
        if (!read.fresh)
            if (std::optional<LibraryListings::Listing> listing =
                    listings.find(*read.library, read.query, read.changeCount)) {
                if (adoptListing(std::move(read), std::move(*listing))) return;
                continue;
            }
        // A listing of another source or search shows its first rows at once, however long the
        // whole listing takes to read (seconds at a million tracks). A re-read or a new order of
        // the rows shown reads the whole listing, which then replaces them in place.
        const bool firstPageFirst = !loaded_ || !lastQuery_ || !(lastQuery_->scope == read.query.scope) ||
                                    lastQuery_->search != read.query.search;
        TrackQuery page = read.query;
        page.limit = firstPageRows().load();
        // Another screen reading the whole listing without first rows of its own (the listing
        // read again after a change) is waited for: its rows, when they come, come first rows first.
        const bool joinsWhole = !read.fresh && !listings.reading(*read.library, page, read.changeCount) &&
                                listings.reading(*read.library, read.query, read.changeCount);
        if (!firstPageFirst || joinsWhole) {
            readWholeListing(std::move(read));
            continue;
        }
        // The library's count and the sidebar's sources shown, read since the last write, are
        // left out of the read.
        const std::optional<std::int64_t> kept = keptCollectionsFor(read);
        // Once a listing has been shown, the first rows of the next come first and the sources
        // (tens of milliseconds at a million tracks, after any write) right after them, with the
        // listing's count; only a page that is not full, the whole listing, reads them itself.
        const bool sourcesWithRows = !loaded_;
        const std::int64_t limit = *page.limit;
        // Another screen's read of the whole listing, ahead of this one, goes on for it.
        if (!read.fresh)
            if (LibraryListings::Share whole = listings.want(*read.library, read.query, read.changeCount))
                shares_.push_back(std::move(whole));
        waitForRows(std::move(read), page, true,
                    [this, limit, kept, sourcesWithRows](PendingRead read, std::optional<LibraryListings::Listing> rows) {
                        firstRowsArrived(std::move(read), std::move(rows), limit, kept, sourcesWithRows);
                    });
    }
}

bool LibraryController::waitForRows(PendingRead read, const TrackQuery& query, bool prepareFormats,
                                    std::function<void(PendingRead, std::optional<LibraryListings::Listing>)> then) {
    readRunning_ = true;
    waitingDone_ = std::exchange(read.done, {});
    const std::shared_ptr<LibraryStore> library = read.library;
    const std::uint64_t changeCount = read.changeCount;
    const bool fresh = read.fresh;
    auto pending = std::make_shared<PendingRead>(std::move(read));
    LibraryListings::Share share = LibraryListings::of(model_).read(
        library, query, changeCount, fresh, rowsReader(library, query, prepareFormats),
        [this, pending, then = std::move(then)](std::optional<LibraryListings::Listing> rows) {
            std::optional<LibraryListings::Share> arrivedShare = std::exchange(waitingShare_, std::nullopt);
            PendingRead arrived = std::move(*pending);
            arrived.done = std::exchange(waitingDone_, {});
            if (arrived.generation != generation_) {
                // A newer reload replaced this listing while it was read: its read stopped.
                readRunning_ = false;
                if (arrived.done) arrived.done(ReloadOutcome::dropped);
                startWaitingRead();
                return;
            }
            // Held until the listing is whole, so a screen asking meanwhile gets these rows too.
            if (arrivedShare) shares_.push_back(std::move(*arrivedShare));
            then(std::move(arrived), std::move(rows));
        });
    if (!share) {
        // The model is shutting down: nothing will read any more.
        readRunning_ = false;
        if (const auto done = std::exchange(waitingDone_, {})) done(ReloadOutcome::dropped);
        return false;
    }
    waitingShare_ = std::move(share);
    return true;
}

void LibraryController::readStopped(const PendingRead& read) {
    // Only quitting stops a read this screen still wants.
    readRunning_ = false;
    shares_.clear();
    if (read.done) read.done(ReloadOutcome::dropped);
    startWaitingRead();
}

void LibraryController::firstRowsArrived(PendingRead read, std::optional<LibraryListings::Listing> rows,
                                         std::int64_t limit, std::optional<std::int64_t> kept, bool sourcesWithRows) {
    if (!rows) {
        readStopped(read);
        return;
    }
    Snapshot snapshot;
    snapshot.rows = std::move(rows->rows);
    snapshot.rowsLength = rows->rowsLength;
    snapshot.failure = std::move(rows->failure);
    // A page that is not full is the whole listing; one that failed is all there is to show.
    const bool whole = snapshot.failure || static_cast<std::int64_t>(snapshot.rows->size()) < limit;
    auto next = [this, read, kept, sourcesWithRows, whole](Snapshot snapshot) mutable {
        // A stale answer is dropped.
        if (whole || read.generation != generation_) {
            readRunning_ = false;
            apply(read.generation, read.library, read.query, read.changeCount, std::move(snapshot), read.done);
            startWaitingRead();
            return;
        }
        applyFirstPage(read, std::move(snapshot));
        if (!sourcesWithRows) read.sourcesFollow = SourcesToRead{kept};
        // The whole listing's read that follows finds them kept, unless this one failed.
        read.forced = false;
        if (countThenReadWholeListing(std::move(read))) return;
        startWaitingRead();
    };
    if (!sourcesWithRows && !whole) {
        next(std::move(snapshot));
        return;
    }
    if (!readCollectionsThen(read, kept, std::move(snapshot), next)) {
        readRunning_ = false;
        if (read.done) read.done(ReloadOutcome::dropped);
    }
}

bool LibraryController::readCollectionsThen(const PendingRead& read, std::optional<std::int64_t> kept,
                                            Snapshot snapshot, std::function<void(Snapshot)> then) {
    readRunning_ = true;
    return model_.runInBackground(
        this,
        [library = read.library, snapshot = std::move(snapshot), kept, wanted = wantedGeneration_,
         generation = read.generation, quitting = model_.shutdownToken()]() mutable {
            if (wanted->load() == generation && !quitting.stop_requested()) readCollections(*library, snapshot, kept);
            library.reset();
            return snapshot;
        },
        std::move(then));
}

bool LibraryController::adoptListing(PendingRead read, LibraryListings::Listing listing) {
    const std::optional<std::int64_t> kept = keptCollectionsFor(read);
    const std::shared_ptr<LibraryStore> store = read.library;
    const bool submitted = readCollectionsThen(
        read, kept, Snapshot{},
        [this, store, query = read.query, changeCount = read.changeCount, generation = read.generation,
         done = read.done, listing = std::move(listing)](Snapshot snapshot) mutable {
            readRunning_ = false;
            // In place of rows of another source or search, the listing's first rows come first,
            // as they do when it is read: the rest then follow in steps, not a million at once.
            const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(firstPageRows().load(), 1));
            if (generation == generation_ && loaded_ && lastQuery_ &&
                (!(lastQuery_->scope == query.scope) || lastQuery_->search != query.search) &&
                listing.rows->size() > limit) {
                Snapshot page = snapshot;
                page.rows = shareRows(std::vector<LibraryRow>(listing.rows->begin(),
                                                              listing.rows->begin() + static_cast<std::ptrdiff_t>(limit)));
                page.rowsLength = summedLength(*page.rows);
                applyFirstPage(PendingRead{store, query, changeCount, generation, {}, false, std::nullopt, false},
                               std::move(page));
            }
            snapshot.rows = std::move(listing.rows);
            snapshot.rowsLength = listing.rowsLength;
            snapshot.failure = std::move(listing.failure);
            apply(generation, store, query, changeCount, std::move(snapshot), done);
            startWaitingRead();
        });
    if (!submitted) {
        readRunning_ = false;
        if (read.done) read.done(ReloadOutcome::dropped);
    }
    return submitted;
}

bool LibraryController::countThenReadWholeListing(PendingRead read) {
    // The whole library's count came with the first rows, and so did the sources, or they are
    // kept.
    const bool countKnown = listingCount().has_value();
    const std::optional<SourcesToRead> sources = std::exchange(read.sourcesFollow, std::nullopt);
    if (countKnown && !sources) return readWholeListing(std::move(read));
    readRunning_ = true;
    const TrackQuery query = read.query;
    const std::int64_t generation = read.generation;
    auto pending = std::make_shared<PendingRead>(read);
    struct Follow {
        std::optional<std::int64_t> counted;
        Snapshot sources;
    };
    const bool submitted = model_.runInBackground(
        this,
        [library = read.library, query, wanted = wantedGeneration_, generation, countKnown, sources,
         quitting = model_.shutdownToken()]() mutable {
            const auto stale = [&] { return wanted->load() != generation || quitting.stop_requested(); };
            Follow follow;
            if (sources && !stale()) readCollections(*library, follow.sources, sources->kept);
            if (!countKnown && !stale())
                follow.counted = readOr<std::optional<std::int64_t>>(std::nullopt, [&] { return library->count(query); });
            library.reset();
            return follow;
        },
        [this, pending, generation](Follow follow) {
            if (generation != generation_) {
                // A newer reload replaced this listing: its whole read would only be dropped.
                readRunning_ = false;
                if (pending->done) pending->done(ReloadOutcome::dropped);
                startWaitingRead();
                return;
            }
            // The library's count first, as with the first rows.
            applyCollections(follow.sources, pending->changeCount, pending->library);
            const std::optional<std::int64_t>& counted = follow.counted;
            if (filling_ && counted && fillingCount_ != counted) {
                fillingCount_ = counted;
                Q_EMIT listingCountChanged();
            }
            if (readWholeListing(std::move(*pending))) return;
            startWaitingRead();
        });
    if (!submitted) {
        readRunning_ = false;
        if (read.done) read.done(ReloadOutcome::dropped);
    }
    return submitted;
}

bool LibraryController::readWholeListing(PendingRead read) {
    const TrackQuery query = read.query;
    return waitForRows(std::move(read), query, false,
                       [this](PendingRead read, std::optional<LibraryListings::Listing> listing) {
                           if (!listing) {
                               readStopped(read);
                               return;
                           }
                           if (!adoptListing(std::move(read), std::move(*listing))) startWaitingRead();
                       });
}

std::optional<std::int64_t> LibraryController::keptCollectionsFor(const PendingRead& read) const {
    if (read.forced || collectionsChangeCount_ != read.changeCount || !read.library ||
        collectionsLibrary_.lock() != read.library)
        return std::nullopt;
    return collectionsOthersCommits_;
}

void LibraryController::applyCollections(Snapshot& snapshot, std::uint64_t changeCount,
                                         const std::shared_ptr<LibraryStore>& library) {
    // Left out of the read: those shown are current.
    if (!snapshot.collectionsRead) return;
    assign(collectionsFailure_, snapshot.collectionsFailure, &LibraryController::collectionsFailureChanged);
    if (snapshot.collectionsComplete) {
        collectionsLibrary_ = library;
        collectionsChangeCount_ = changeCount;
        collectionsOthersCommits_ = snapshot.othersCommits;
    } else {
        // A read that failed is tried again by the next one, whatever it lists.
        collectionsLibrary_.reset();
        collectionsChangeCount_.reset();
        collectionsOthersCommits_.reset();
    }
    // What could not be read is told beside the sources shown before, never shown as none.
    if (snapshot.collectionsFailure) return;
    assign(libraryCount_, snapshot.libraryCount, &LibraryController::libraryCountChanged);
    assign(crates_, snapshot.crates, &LibraryController::cratesChanged);
    assign(playlists_, snapshot.playlists, &LibraryController::playlistsChanged);
    assign(smartCrates_, snapshot.smartCrates, &LibraryController::smartCratesChanged);
    std::vector<HistorySession> played;
    for (HistorySession& session : snapshot.sessions)
        if (session.entryCount > 0) played.push_back(std::move(session));
    assign(sessions_, played, &LibraryController::sessionsChanged);
}

void LibraryController::showRows(Snapshot& snapshot, bool newSource) {
    if (rows_ != snapshot.rows && *rows_ != *snapshot.rows) {
        Q_EMIT rowsAboutToChange(*snapshot.rows, newSource);
        rows_.swap(snapshot.rows);
        rowsLength_ = snapshot.rowsLength;
        Q_EMIT rowsChanged();
    }
    // Whichever listing is left over (the old one, or an unchanged re-read) goes; its last
    // holder frees it aside.
    snapshot.rows.reset();
}

void LibraryController::applyFirstPage(const PendingRead& read, Snapshot snapshot) {
    const TrackQuery& query = read.query;
    const bool newSource = lastQuery_ && !(lastQuery_->scope == query.scope);
    if (!selectionBeforeFirstPage_) selectionBeforeFirstPage_ = selection_;
    // The rows shown do not answer the query yet: a reload of it is never skipped meanwhile.
    lastQuery_ = query;
    lastChangeCount_.reset();
    fillingCount_.reset();
    assign(filling_, true, &LibraryController::fillingChanged);
    // The library's count first: what the rows' observers show as the listing's count while it
    // fills comes from it.
    applyCollections(snapshot, read.changeCount, read.library);
    assign(readFailure_, std::optional<std::string>(), &LibraryController::readFailureChanged);
    showRows(snapshot, newSource);
    selectionOfFirstPage_ = selection_;
    assign(loaded_, true, &LibraryController::loadedChanged);
}

void LibraryController::apply(std::int64_t generation, const std::shared_ptr<LibraryStore>& library,
                              const TrackQuery& query, std::uint64_t changeCount, Snapshot snapshot,
                              const std::function<void(ReloadOutcome)>& done) {
    if (generation != generation_) {
        if (done) done(ReloadOutcome::dropped);
        return;
    }
    const bool newSource = lastQuery_ && !(lastQuery_->scope == query.scope);
    const bool failed = snapshot.failure.has_value();
    lastQuery_ = query;
    // A read that failed answers no query: the next reload reads again, the library unchanged.
    lastChangeCount_ = failed ? std::nullopt : std::optional<std::uint64_t>(changeCount);
    // The listing is whole: the first rows this screen held for others, and the read, are let go.
    shares_.clear();
    assign(readFailure_, snapshot.failure, &LibraryController::readFailureChanged);
    showRows(snapshot, newSource);
    assign(filling_, false, &LibraryController::fillingChanged);
    applyCollections(snapshot, changeCount, library);
    // Rows chosen before a first page was shown may lie further down the whole listing; they are
    // chosen again, unless the DJ has chosen since.
    // Every screen that lists the same, unchanged, shows these rows instead of reading them again.
    if (!failed)
        LibraryListings::of(model_).remember(library, query, changeCount, {rows_, rowsLength_, std::nullopt});
    std::set<std::int64_t> wanted = selection_;
    if (selectionBeforeFirstPage_) {
        if (selection_ == selectionOfFirstPage_) wanted = std::move(*selectionBeforeFirstPage_);
        selectionBeforeFirstPage_.reset();
    }
    // The selection is usually a handful of ids in a listing of up to 100,000 rows: looking each
    // row up in the small sorted selection costs far less than hashing every row id.
    if (!wanted.empty()) {
        const std::vector<std::int64_t> selected(wanted.begin(), wanted.end());
        std::vector<std::int64_t> kept;
        kept.reserve(selected.size());
        for (const LibraryRow& row : rows())
            if (std::binary_search(selected.begin(), selected.end(), row.id)) kept.push_back(row.id);
        assign(selection_, std::set<std::int64_t>(kept.begin(), kept.end()), &LibraryController::selectionChanged);
    }
    assign(loaded_, true, &LibraryController::loadedChanged);
    if (done) done(ReloadOutcome::applied);
}

}  // namespace kova

#include "moc_LibraryController.cpp"
