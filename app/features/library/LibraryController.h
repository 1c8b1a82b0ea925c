#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/library/LibraryListings.h"
#include "features/library/crates/SmartCrateDraft.h"
#include "features/library/facts/TrackFactsData.h"
#include "features/library/sidebar/LibrarySource.h"
#include "features/library/table/LibraryRow.h"
#include "features/library/table/LibrarySort.h"
#include "features/library/table/TrackCompatibility.h"
#include "library/Crate.h"
#include "library/HistoryRecords.h"
#include "library/LibraryStore.h"
#include "library/Playlist.h"
#include "library/SmartCrateRules.h"
#include "library/TrackQuery.h"
#include "media/ImportRecords.h"

namespace kova {

class FileReveal;

class AppModel;
struct LaunchOptions;

// What the library screen's centre shows.
enum class LibraryPage { loading, emptyLibrary, emptySource, noMatch, failed, table };

// A pending name dialog; a new `id` for every request, so a new one always replaces the old.
struct LibraryNameRequest {
    struct Purpose {
        enum class Kind { renameCrate, renamePlaylist, renameSmartCrate, newCrate, newPlaylist };
        Kind kind = Kind::newCrate;
        std::int64_t id = 0;  // the source renamed; 0 for the new ones

        static Purpose renameCrate(std::int64_t id) { return {Kind::renameCrate, id}; }
        static Purpose renamePlaylist(std::int64_t id) { return {Kind::renamePlaylist, id}; }
        static Purpose renameSmartCrate(std::int64_t id) { return {Kind::renameSmartCrate, id}; }
        static Purpose newCrate() { return {Kind::newCrate, 0}; }
        static Purpose newPlaylist() { return {Kind::newPlaylist, 0}; }
        friend bool operator==(const Purpose&, const Purpose&) = default;
    };

    QUuid id;
    Purpose purpose;
    std::string text;

    friend bool operator==(const LibraryNameRequest&, const LibraryNameRequest&) = default;
};

// A pending tag dialog: the tracks to tag and the tags they all share, joined with ", ".
struct LibraryTagRequest {
    QUuid id;
    std::vector<std::int64_t> trackIDs;
    std::string text;

    friend bool operator==(const LibraryTagRequest&, const LibraryTagRequest&) = default;
};

// One playlist entry as the track menu saw it: the k-th listed row (from 0) of a track. Row
// positions are playlist positions only in an unsorted, unsearched listing and go stale when
// the playlist changes, so a removal is resolved from these against the playlist's own order.
struct PlaylistEntryRef {
    std::int64_t trackID = 0;
    int occurrence = 0;

    friend bool operator==(const PlaylistEntryRef&, const PlaylistEntryRef&) = default;
};

// The state and operations of one library screen.
//
// Design: a main-thread QObject; every property has a change signal that fires only when an
// assignment changed it. Work leaves the main thread only through the model's task pool
// (AppModel::runInBackground, guarded by this controller, so a closed screen drops its results):
// the listing reload's six reads (one read at a time per controller, the newest waiting reload
// replacing older waiting ones; each tagged with `generation`, so an older answer is dropped
// whole), the inspector's and the smart crate preview's reads. The import is the model's one run
// (AppModel::importURLs); the controller starts it and mirrors its progress, scanning and
// failures. The background work holds the library store by shared pointer, so it does not go
// away under it. A listing is shared through LibraryListings: a reload whose listing another
// screen has read, with the library unchanged since, shows those rows and reads only the
// library's count and sources beside them; one whose listing another screen is still reading
// joins that read (its first rows, then the whole listing), which runs on the pool for whichever
// screens want it, tagged by the listing rather than by this controller's generation. A screen
// leaving a read another still wants is answered at once; one leaving a read nobody else wants
// stops it and waits for it, as with a read of its own. A reload asked while the library is
// checked waits for the check to end: its read could only wait for it on a worker, and would take
// the change count of the library before it opened.
class LibraryController : public QObject {
    Q_OBJECT

public:
    explicit LibraryController(AppModel& model, QObject* parent = nullptr);
    ~LibraryController() override;
    LibraryController(const LibraryController&) = delete;
    LibraryController& operator=(const LibraryController&) = delete;

    AppModel& model() const { return model_; }
    // The store of the model's session, held so that background work keeps it alive.
    static std::shared_ptr<LibraryStore> libraryOf(AppModel& model);

    // ---- Observable state
    // Shared with every other screen that shows the same listing (LibraryListings).
    const std::vector<LibraryRow>& rows() const { return *rows_; }
    // The rows' summed length in seconds, added up off the interface thread as they were read.
    double rowsLength() const { return rowsLength_; }
    bool loaded() const { return loaded_; }
    // While the rows are the first page of a listing whose whole listing is still being read.
    bool filling() const { return filling_; }
    std::int64_t libraryCount() const { return libraryCount_; }
    // How many rows the listing holds: the rows shown once the whole listing is read; while only
    // its first rows are, the library's count when the listing is the whole library unsearched,
    // else the store's count of the listing once it is read, none before (the first rows' number
    // is not the listing's). None while the library is checked: its reads fail meanwhile, so
    // what they left is no count at all.
    std::optional<std::int64_t> listingCount() const;
    // The library's count for the screens, none while the library is checked.
    std::optional<std::int64_t> shownLibraryCount() const;
    // While the library is checked (the model's state, mirrored for the screens' counts).
    bool checking() const;
    const std::set<std::int64_t>& selection() const { return selection_; }
    const std::vector<LibrarySortEntry>& sortOrder() const { return sortOrder_; }
    const std::vector<Crate>& crates() const { return crates_; }
    const std::vector<Playlist>& playlists() const { return playlists_; }
    const std::vector<SmartCrate>& smartCrates() const { return smartCrates_; }
    const std::vector<HistorySession>& sessions() const { return sessions_; }
    // The store's reason when the listing's last read failed: the page shows the failure, never
    // an empty listing.
    const std::optional<std::string>& readFailure() const { return readFailure_; }
    // The store's reason when the library's count or the sources could not be read: the sidebar
    // shows it beside the sources read before, and no count.
    const std::optional<std::string>& collectionsFailure() const { return collectionsFailure_; }
    const std::optional<HarmonicReference>& reference() const { return reference_; }
    const std::array<bool, 4>& playingDecks() const { return playingDecks_; }
    const std::optional<ImportProgress>& importProgress() const { return importProgress_; }
    bool importScanning() const { return importScanning_; }
    const std::vector<ImportFailure>& importFailures() const { return importFailures_; }
    bool showImportFailures() const { return showImportFailures_; }
    bool dropTargeted() const { return dropTargeted_; }
    const std::optional<SmartCrateDraft>& smartDraft() const { return smartDraft_; }
    // The draft as its editor opened it, which tells whether the draft holds changes not saved;
    // none while the editor is closed.
    const std::optional<SmartCrateDraft>& smartDraftOpened() const { return smartDraftOpened_; }
    const SmartCratePreview& smartPreview() const { return smartPreview_; }
    const std::optional<LibraryNameRequest>& nameRequest() const { return nameRequest_; }
    const std::optional<LibraryTagRequest>& tagRequest() const { return tagRequest_; }
    const std::optional<std::vector<std::int64_t>>& removalRequest() const { return removalRequest_; }
    const std::optional<LibraryInspectorData>& inspector() const { return inspector_; }
    bool showInspector() const { return showInspector_; }

    void setSelection(const std::set<std::int64_t>& selection);
    void setSortOrder(const std::vector<LibrarySortEntry>& order);
    void setReference(const std::optional<HarmonicReference>& reference);
    void setPlayingDecks(const std::array<bool, 4>& playing);
    void setShowImportFailures(bool show);
    void setDropTargeted(bool targeted);
    // A draft set while the editor is closed holds changes from the start; none closes it.
    void setSmartDraft(const std::optional<SmartCrateDraft>& draft);
    // Opens the editor on `draft` (none closes it), whose unsaved changes are told against
    // `opened`: the draft itself when it is fresh, what it opened as when a former editor left it.
    void openSmartDraft(const std::optional<SmartCrateDraft>& draft, const std::optional<SmartCrateDraft>& opened);
    void setSmartPreview(const SmartCratePreview& preview);
    void setNameRequest(const std::optional<LibraryNameRequest>& request);
    void setTagRequest(const std::optional<LibraryTagRequest>& request);
    void setRemovalRequest(const std::optional<std::vector<std::int64_t>>& request);
    void setInspector(const std::optional<LibraryInspectorData>& data);
    void setShowInspector(bool show);
    // The import-failures sheet's "Clear List".
    void clearImportFailures();

    // ---- Not observed
    std::int64_t generation() const { return generation_; }
    const std::optional<TrackQuery>& lastQuery() const { return lastQuery_; }
    const std::optional<std::uint64_t>& lastChangeCount() const { return lastChangeCount_; }
    bool importRunning() const;

    // ---- Page
    // Loading until the first listing; then a listing that could not be read, an empty library,
    // an empty source, no match for the search, or the table.
    LibraryPage page(bool searching) const;
    // The one-line text of the compact layout's empty source or no match.
    static QString emptyListingText(bool searching);
    // "The library could not be read: " and the store's reason.
    static QString readFailureText(const std::string& reason);

    // ---- Layout
    // `KOVALibraryCompact`: a launch option, so only a "-KOVALibraryCompact value" on the command
    // line lays the library out compact; nothing stored does.
    static bool compactDefault(const LaunchOptions& launch);

    // ---- Selection
    // Track ids of the selected rows in table order, each once.
    std::vector<std::int64_t> selectedTrackIDs() const;
    // The track of the single selected row.
    std::optional<Track> primaryTrack() const;
    std::vector<std::int64_t> trackIDs(const std::set<std::int64_t>& rowIDs) const;

    // ---- Reload
    enum class ReloadOutcome { applied, dropped, skipped };
    // Starts the listing's reads on the task pool unless the skip rule holds; `done` runs on the
    // main thread when the result was applied or dropped, or at once when skipped (tests and
    // benchmarks wait on it; the screen needs no answer). A controller reads one listing at a
    // time; a reload made while one reads waits, and a newer one replaces it (it is dropped). One
    // made while the library is checked is made when the check ends (never, when the library
    // could not be opened).
    void reload(std::shared_ptr<LibraryStore> library, const TrackQuery::Scope& scope, const std::string& search,
                bool force, std::function<void(ReloadOutcome)> done = {});
    // Runs on the task pool at the start of every listing read, with its query. For tests that
    // hold a read back.
    static void setReadHookForTesting(std::function<void(const TrackQuery&)> hook);
    // How many rows a listing of another source or search shows before its whole listing is
    // read; tests shrink it to reach the second read with a few tracks.
    static void setFirstPageRowsForTesting(std::int64_t rows);
    // How many rows the library screens have read from the store in this process, first pages
    // and whole listings alike (tests and benchmarks count a listing read twice with it).
    static std::int64_t rowsRead();

    // ---- Track edits and deck loading (main thread; one outcome rule: the first failure is a
    // notice and leaves the revision alone, success raises the revision by one)
    void setFavorite(const std::vector<std::int64_t>& trackIDs, bool favorite, AppModel& model);
    void setRating(const std::vector<std::int64_t>& trackIDs, int rating, AppModel& model);
    // Whether the tags were stored (a failure is a notice).
    bool setTags(const std::vector<std::int64_t>& trackIDs, const std::vector<std::string>& tags, AppModel& model);
    void requestTags(const std::vector<std::int64_t>& trackIDs);
    static std::vector<std::string> parseTags(const std::string& text);
    // Adds the tracks the crate does not hold yet; a screen reader hears how many came in.
    void addToCrate(const std::vector<std::int64_t>& trackIDs, std::int64_t crateID, AppModel& model);
    // "Added 1 track to Warm-up", "Added 3 tracks to Warm-up", "Already in Warm-up".
    static std::string addedToCrateText(std::int64_t added, const std::string& crate);
    void removeFromCrate(const std::vector<std::int64_t>& trackIDs, std::int64_t crateID, AppModel& model);
    // The entries the given rows of the current listing stand for; the track menu takes them
    // when it opens.
    std::vector<PlaylistEntryRef> playlistEntryRefs(const std::set<std::int64_t>& rowIDs) const;
    // Removes exactly those entries, found in a fresh read of the playlist in its own order; an
    // entry that no longer exists is skipped. One store write.
    void removeFromPlaylist(const std::vector<PlaylistEntryRef>& entries, std::int64_t playlistID, AppModel& model);
    void removeFromPlaylist(const std::set<std::int64_t>& rowIDs, std::int64_t playlistID, AppModel& model);
    void movePlaylistRows(const std::set<std::int64_t>& rowIDs, std::int64_t playlistID, int offset, AppModel& model);
    // Moves the entries taken when a menu opened (resolved against the playlist as it is now, in
    // the same write), so a reload while the menu is open cannot move another entry.
    void movePlaylistEntries(const std::vector<PlaylistEntryRef>& entries, std::int64_t playlistID, int offset,
                             AppModel& model);
    // Between rows of the table at `offset`; does nothing outside an unsorted, unsearched playlist.
    void handleTableDrop(const std::vector<std::string>& items, int offset, const TrackQuery::Scope& scope,
                         AppModel& model);
    void analyseAgain(const std::vector<std::int64_t>& trackIDs, AppModel& model);
    void confirmRemoval(AppModel& model);
    // Reveals the files of the listed tracks in the listing, each once, in the file manager.
    void showInFinder(const std::vector<std::int64_t>& trackIDs);
    // What reveals files; the desktop's file manager by default.
    void setFileViewer(std::function<void(const std::vector<std::filesystem::path>&)> viewer);
    // Reveals through this file manager link, with one notice when nothing answers it.
    void useFileReveal(const FileReveal& reveal);
    static std::string noFileManagerNotice(const std::vector<std::filesystem::path>& files);
    void loadOnFreeDeck(std::int64_t trackID, AppModel& model);

    // ---- Import
    void chooseFiles(AppModel& model);
    // Starts the model's import unless one runs; returns at once.
    void importURLs(const std::vector<std::filesystem::path>& urls, AppModel& model);
    // The local file URLs of a drop; anything else is ignored. Always accepts the drop.
    bool handleFileDrop(const std::vector<std::filesystem::path>& localFiles, AppModel& model);
    // The screen's cancel control: the run stops before its next file.
    void cancelImport();

    // ---- Sources
    void commitName(AppModel& model);
    void deleteSource(const LibrarySource& source, AppModel& model);
    // Opens the smart crate editor on a new draft, or on a stored smart crate.
    void newSmartCrate();
    void editSmartCrate(const SmartCrate& crate);

Q_SIGNALS:
    // Just before `rows()` becomes `next` (whose elements keep their addresses when it does);
    // `newSource` when the listed source changed, not only the search or the order.
    void rowsAboutToChange(const std::vector<LibraryRow>& next, bool newSource);
    void rowsChanged();
    void loadedChanged();
    void fillingChanged();
    void libraryCountChanged();
    // listingCount() or shownLibraryCount() may have changed without the rows or the library's
    // count changing: the store's count arrived, or the check began or ended.
    void listingCountChanged();
    void selectionChanged();
    void sortOrderChanged();
    void cratesChanged();
    void playlistsChanged();
    void smartCratesChanged();
    void sessionsChanged();
    void readFailureChanged();
    void collectionsFailureChanged();
    void referenceChanged();
    void playingDecksChanged();
    void importProgressChanged();
    void importScanningChanged();
    void importFailuresChanged();
    void showImportFailuresChanged();
    void dropTargetedChanged();
    void smartDraftChanged();
    void smartPreviewChanged();
    void nameRequestChanged();
    void tagRequestChanged();
    void removalRequestChanged();
    void inspectorChanged();
    void showInspectorChanged();

private:
    struct Snapshot;
    // The sources still to be read for a listing whose first rows came without them, and the
    // other connections' commits those shown were read at, when they may be kept.
    struct SourcesToRead {
        std::optional<std::int64_t> kept;
    };
    struct PendingRead {
        std::shared_ptr<LibraryStore> library;
        TrackQuery query;
        std::uint64_t changeCount = 0;
        std::int64_t generation = 0;
        std::function<void(ReloadOutcome)> done;
        // A forced reload reads everything again, the sources beside the listing too.
        bool forced = false;
        std::optional<SourcesToRead> sourcesFollow;
        // Read anew, sharing no read another screen started: the reload was forced.
        bool fresh = false;
    };

    template <typename T>
    void assign(T& field, const T& value, void (LibraryController::*changed)()) {
        if (field == value) return;
        field = value;
        Q_EMIT(this->*changed)();
    }
    void startWaitingRead();
    // Lets go of the reads this screen shares (LibraryListings). The one it waits for goes on for
    // another screen that wants it, and this screen's reload is answered as dropped at once;
    // otherwise it stops and is waited for. Returned to be let go by the caller once the next read
    // has asked.
    std::vector<LibraryListings::Share> leaveShares();
    // Waits for the rows of `query` (first rows or the whole listing of `read`) that another
    // screen is reading, or reads them, sharing the read; `then` gets them on the main thread,
    // none when the read stopped. False when the pool no longer takes work.
    bool waitForRows(PendingRead read, const TrackQuery& query, bool prepareFormats,
                     std::function<void(PendingRead, std::optional<LibraryListings::Listing>)> then);
    // Ends `read`, whose shared read stopped before its rows were read.
    void readStopped(const PendingRead& read);
    // Shows the first rows of `read`'s listing (the whole listing when they are fewer than
    // `limit`) with the library's count and sources when they come with them, then goes on.
    void firstRowsArrived(PendingRead read, std::optional<LibraryListings::Listing> rows, std::int64_t limit,
                          std::optional<std::int64_t> kept, bool sourcesWithRows);
    // Reads the library's count and the sidebar's sources beside `snapshot`'s rows (keeping those
    // shown as `kept` allows) and hands it to `then`; false when the pool no longer takes work.
    bool readCollectionsThen(const PendingRead& read, std::optional<std::int64_t> kept, Snapshot snapshot,
                             std::function<void(Snapshot)> then);
    // Shows a whole listing another screen read, reading only the library's count and sources
    // beside it (when they must be); false when the pool no longer takes work.
    bool adoptListing(PendingRead read, LibraryListings::Listing listing);
    // Reads the whole listing of `read`, or joins another screen's read of it, and applies it;
    // false when the pool no longer takes work.
    bool readWholeListing(PendingRead read);
    // Reads the sources its first rows came without and counts `read`'s listing in the store
    // (each when needed), shows them, then reads the whole listing; false when the pool no longer
    // takes work.
    bool countThenReadWholeListing(PendingRead read);
    // Shows the first rows of `read`'s listing; the whole listing follows.
    void applyFirstPage(const PendingRead& read, Snapshot snapshot);
    void showRows(Snapshot& snapshot, bool newSource);
    void applyCollections(Snapshot& snapshot, std::uint64_t changeCount, const std::shared_ptr<LibraryStore>& library);
    // The other connections' commits the library's count and the sidebar's sources shown were
    // read at, when they were read from `read`'s store with no write of its own since: the read
    // then keeps them unless another connection has committed since. None when they must be read.
    std::optional<std::int64_t> keptCollectionsFor(const PendingRead& read) const;
    void apply(std::int64_t generation, const std::shared_ptr<LibraryStore>& library, const TrackQuery& query,
               std::uint64_t changeCount, Snapshot snapshot, const std::function<void(ReloadOutcome)>& done);
    // The outcome rule around `body`, which makes the store calls; whether it succeeded.
    bool edit(AppModel& model, const std::function<void(LibraryStore&)>& body);
    void mirrorImport();
    // Apart from the progress: the failures, as many as an import's files, are compared only when
    // they change, not after every file.
    void mirrorImportFailures();

    AppModel& model_;
    SharedRows rows_;
    double rowsLength_ = 0;
    bool loaded_ = false;
    std::int64_t libraryCount_ = 0;
    std::set<std::int64_t> selection_;
    std::vector<LibrarySortEntry> sortOrder_;
    std::vector<Crate> crates_;
    std::vector<Playlist> playlists_;
    std::vector<SmartCrate> smartCrates_;
    std::vector<HistorySession> sessions_;
    std::optional<std::string> readFailure_;
    std::optional<std::string> collectionsFailure_;
    std::optional<HarmonicReference> reference_;
    std::array<bool, 4> playingDecks_{false, false, false, false};
    std::optional<ImportProgress> importProgress_;
    bool importScanning_ = false;
    std::vector<ImportFailure> importFailures_;
    bool showImportFailures_ = false;
    bool dropTargeted_ = false;
    std::optional<SmartCrateDraft> smartDraft_;
    std::optional<SmartCrateDraft> smartDraftOpened_;
    SmartCratePreview smartPreview_;
    std::optional<LibraryNameRequest> nameRequest_;
    std::optional<LibraryTagRequest> tagRequest_;
    std::optional<std::vector<std::int64_t>> removalRequest_;
    std::optional<LibraryInspectorData> inspector_;
    bool showInspector_ = true;

    std::int64_t generation_ = 0;
    // The generation whose answer is wanted, as the task pool sees it; -1 once the screen closed.
    std::shared_ptr<std::atomic<std::int64_t>> wantedGeneration_ = std::make_shared<std::atomic<std::int64_t>>(0);
    bool readRunning_ = false;
    std::optional<PendingRead> waitingRead_;  // the newest reload not yet reading
    // The reads the listing being made shares with other screens, once their rows arrived: its
    // first rows, held for a screen that lists the same until this one shows the whole listing,
    // and its whole listing.
    std::vector<LibraryListings::Share> shares_;
    // The shared read whose rows the listing being made waits for, and the answer to its reload.
    std::optional<LibraryListings::Share> waitingShare_;
    std::function<void(ReloadOutcome)> waitingDone_;
    // The newest reload asked for while the library is checked, made when the check ends.
    struct DeferredReload {
        std::shared_ptr<LibraryStore> library;
        TrackQuery::Scope scope;
        std::string search;
        bool force = false;
        std::function<void(ReloadOutcome)> done;
    };
    std::optional<DeferredReload> deferredReload_;
    // While only the first page of a listing is shown: the selection from before it, which may
    // name rows further down, and the selection as the first page left it (the DJ has not
    // chosen since while the two are equal).
    std::optional<std::set<std::int64_t>> selectionBeforeFirstPage_;
    std::set<std::int64_t> selectionOfFirstPage_;
    bool filling_ = false;
    // The store's count of the listing whose first rows are shown, once read.
    std::optional<std::int64_t> fillingCount_;
    std::optional<TrackQuery> lastQuery_;
    std::optional<std::uint64_t> lastChangeCount_;
    // The store, its change count and the other connections' commits the shown library count
    // and sources were read at; none while any of those reads failed. A search typed or a source
    // picked reads them again only after a write, which is most of a first page's read at a
    // million tracks.
    std::weak_ptr<LibraryStore> collectionsLibrary_;
    std::optional<std::uint64_t> collectionsChangeCount_;
    std::optional<std::int64_t> collectionsOthersCommits_;
    std::function<void(const std::vector<std::filesystem::path>&)> fileViewer_;
};

}  // namespace kova
