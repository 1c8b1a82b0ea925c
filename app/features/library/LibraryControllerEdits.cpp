/*
 * Turns what the user picked on the library screen, as row ids or track ids, into store writes,
 * and reports how each went through the model. Favourites, ratings and tags go through a route
 * that holds the change back while another program has the library locked; edits of crates,
 * playlists, analyses and the library's tracks go through LibraryController::edit, which refuses
 * them instead. Either way a stored change raises the library revision and a failure becomes a
 * notice. Playlist edits first have to work out which entries the shown rows stand for, because
 * one track can sit in a playlist several times.
 */
#include <algorithm>
#include <map>
#include <unordered_set>

#include "design/UserText.h"
#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryTags.h"
#include "features/library/table/LibraryDrag.h"
#include "shell/AppModel.h"
#include "shell/FileReveal.h"

namespace kova {

namespace {

constexpr const char* busyRefusal =
    "The change was not saved: another program is writing to the library. Try again once it is done.";

// The separator goes before every part but the first: "house" and "dub" with ", " give "house,
// dub", and no parts give an empty text.
std::string joinedWith(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
    return text;
}

// The outcome rule of LibraryController::edit for an edit of tracks (`what` names it in a sentence:
// "The rating"), which another program's write lock does not lose: kept, and written once the lock
// goes, with the window waiting for nothing meanwhile; the user is told so, then what came of it.
// True when the edit is written now; false when it was kept for later or refused.
bool keptEdit(AppModel& model, const std::string& what, std::function<void(LibraryStore&)> body) {
    // Told when it lands (or not), on the main thread, while the model lives: the session, and the
    // store that keeps the edit, outlive this screen.
    auto done = AppModel::guardedReturn(&model, [model = &model, what](const std::optional<LibraryError>& failure) {
        if (failure) {
            model->showLastingNotice(what + " was not saved: " + failure->description());
            return;
        }
        // For a kept edit keptEdit returned before its own raise, so the revision goes up here,
        // once the change is really in the store.
        model->raiseLibraryRevision();
        model->showNotice(what + " was saved: the library is free again.");
    });
    try {
        // The body may run long after the caller has returned, so it must own what it uses: the
        // edits below capture their ids and values by copy, never by reference. Both callables are
        // moved away here and cannot be used again further down.
        if (LibraryController::libraryOf(model)->writeOrKeep(std::move(body), std::move(done)) == LibraryStore::WriteOutcome::kept) {
            model.showNotice("Another program is writing to the library. " + what +
                             " will be saved as soon as it is done.");
            // Nothing is stored yet, so the revision stays as it is; the callback above raises it
            // when the write lands.
            return false;
        }
    } catch (const std::exception& error) {
        // LibraryError's what() is its description.
        model.showNotice(error.what());
        return false;
    }
    model.raiseLibraryRevision();
    return true;
}

}  // namespace

// The body runs before this returns, which is why callers may capture locals by reference, unlike
// the bodies given to keptEdit. No write is opened around it: a body whose steps must not be
// separated by another change calls store.write itself. The busy case has its own handler, placed
// before the general one, so that a lock is explained in words the user can act on.
bool LibraryController::edit(AppModel& model, const std::function<void(LibraryStore&)>& body) {
    try {
        body(model.session().library());
    } catch (const LibraryError& error) {
        // The interface waits for no other program's lock: the change is refused, in words.
        model.showNotice(error.isBusy() ? std::string(busyRefusal) : error.description());
        return false;
    } catch (const std::exception& error) {
        // LibraryError's what() is its description.
        model.showNotice(error.what());
        return false;
    }
    model.raiseLibraryRevision();
    return true;
}

void LibraryController::setFavorite(const std::vector<std::int64_t>& ids, bool favorite, AppModel& model) {
    // Each edit sets a value: run again from its start, it changes nothing twice.
    keptEdit(model, favorite ? "The favourite mark" : "The removal of the favourite mark",
             [ids, favorite](LibraryStore& store) {
                 for (const std::int64_t id : ids) store.setFavorite(id, favorite);
             });
}

void LibraryController::setRating(const std::vector<std::int64_t>& ids, int rating, AppModel& model) {
    keptEdit(model, "The rating", [ids, rating](LibraryStore& store) {
        for (const std::int64_t id : ids) store.setRating(id, rating);
    });
}

// False covers two cases, tags refused and tags kept for later, so a caller cannot take it to mean
// that the tags are lost.
bool LibraryController::setTags(const std::vector<std::int64_t>& ids, const std::vector<std::string>& tags,
                                AppModel& model) {
    return keptEdit(model, "The tags", [ids, tags](LibraryStore& store) {
        for (const std::int64_t id : ids) store.setTags(id, tags);
    });
}

void LibraryController::requestTags(const std::vector<std::int64_t>& ids) {
    const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    // Points into the listing's rows, which nothing here changes. Ids that are not listed add
    // nothing to the shared tags, yet stay in the request and are tagged with the rest.
    std::vector<const Track*> taken;
    for (const LibraryRow& row : rows())
        if (wanted.count(row.track.id)) taken.push_back(&row.track);
    std::vector<std::string> shared;
    if (!taken.empty()) {
        // Only a tag of the first track can be shared by all, so checking its tags against the
        // others is enough, and their order is kept: "house, vocal, dub" against "dub, house"
        // leaves "house, dub".
        for (const std::string& tag : taken.front()->tags) {
            const bool everywhere = std::all_of(taken.begin(), taken.end(), [&](const Track* track) {
                return std::find(track->tags.begin(), track->tags.end(), tag) != track->tags.end();
            });
            if (everywhere) shared.push_back(tag);
        }
    }
    // The new id makes this request differ from the one before even for the same tracks and tags,
    // so it counts as a change.
    setTagRequest(LibraryTagRequest{QUuid::createUuid(), ids, joinedWith(shared, ", ")});
}

std::vector<std::string> LibraryController::parseTags(const std::string& text) { return LibraryTags::parse(text); }

void LibraryController::addToCrate(const std::vector<std::int64_t>& ids, std::int64_t crateID, AppModel& model) {
    // Without ids there is no write, no raised revision and nothing announced.
    if (ids.empty()) return;
    const auto crateIn = [crateID](LibraryStore& store) -> std::optional<Crate> {
        for (const Crate& crate : store.crates())
            if (crate.id == crateID) return crate;
        return std::nullopt;
    };
    std::optional<Crate> before;
    std::optional<Crate> after;
    // The crate is read on both sides of the write because the number announced is the growth of
    // its count, not the number of ids. Three ids of which the crate holds two take it from 10 to
    // 11, and one track is announced. If the crate is not found afterwards, nothing is said.
    const bool added = edit(model, [&](LibraryStore& store) {
        before = crateIn(store);
        store.addTracksToCrate(ids, crateID);
        after = crateIn(store);
    });
    // The crate's count grows in the sidebar, where the focus is not: a reader hears it.
    if (added && after)
        model.announce(addedToCrateText(after->trackCount - (before ? before->trackCount : 0), after->name));
}

std::string LibraryController::addedToCrateText(std::int64_t added, const std::string& crate) {
    if (added <= 0) return "Already in " + UserText::name(crate);
    return "Added " + std::to_string(added) + (added == 1 ? " track to " : " tracks to ") +
           UserText::name(crate);
}

void LibraryController::removeFromCrate(const std::vector<std::int64_t>& ids, std::int64_t crateID, AppModel& model) {
    edit(model, [&](LibraryStore& store) { store.removeTracksFromCrate(ids, crateID); });
}

std::vector<PlaylistEntryRef> LibraryController::playlistEntryRefs(const std::set<std::int64_t>& rowIDs) const {
    std::vector<PlaylistEntryRef> refs;
    std::map<std::int64_t, int> seen;
    for (const LibraryRow& row : rows()) {
        // Counted for every row, chosen or not, before the filter below; otherwise a chosen second
        // entry would pass for the first. With tracks 7, 9, 7 listed and only the last row chosen,
        // the result is track 7, occurrence 1.
        const int occurrence = seen[row.track.id]++;
        if (rowIDs.count(row.id)) refs.push_back(PlaylistEntryRef{row.track.id, occurrence});
    }
    return refs;
}

namespace {

// The current positions of the entries, read inside the caller's write; entries that are gone are
// skipped.
std::set<std::int64_t> entryPositions(LibraryStore& store, std::int64_t playlistID,
                                      const std::vector<PlaylistEntryRef>& entries) {
    std::map<std::int64_t, std::vector<std::int64_t>> positionsOf;  // track → its entries' positions
    // Each track's positions are gathered in playlist order, so an occurrence is an index into its
    // list: entries 7, 9, 7 at positions 0, 1, 2 give track 7 the list 0, 2, and its occurrence 1
    // is position 2. Occurrence 2 would lie past the end and is skipped.
    for (const PlaylistEntry& entry : store.playlistEntries(playlistID)) positionsOf[entry.trackID].push_back(entry.position);
    std::set<std::int64_t> positions;
    for (const PlaylistEntryRef& ref : entries) {
        const auto found = positionsOf.find(ref.trackID);
        if (found != positionsOf.end() && ref.occurrence >= 0 &&
            static_cast<std::size_t>(ref.occurrence) < found->second.size())
            positions.insert(found->second[static_cast<std::size_t>(ref.occurrence)]);
    }
    return positions;
}

}  // namespace

void LibraryController::removeFromPlaylist(const std::vector<PlaylistEntryRef>& entries, std::int64_t playlistID,
                                           AppModel& model) {
    edit(model, [&](LibraryStore& store) {
        // Resolving and removing in one write, so no other change slips in between.
        store.write([&](SQLiteDatabase&) {
            const std::set<std::int64_t> positions = entryPositions(store, playlistID, entries);
            // When all the entries are gone the store is not asked to remove anything, and the
            // edit still counts as done.
            if (!positions.empty()) store.removeFromPlaylist(playlistID, positions);
        });
    });
}

void LibraryController::movePlaylistEntries(const std::vector<PlaylistEntryRef>& entries, std::int64_t playlistID,
                                            int offset, AppModel& model) {
    edit(model, [&](LibraryStore& store) {
        store.write([&](SQLiteDatabase&) {
            const std::set<std::int64_t> positions = entryPositions(store, playlistID, entries);
            // Counted inside the write, so the limit fits the playlist being changed. An offset
            // equal to the count is let through as the place after the last entry; 9 in a playlist
            // of 5 becomes 5.
            const int count = static_cast<int>(store.playlistEntries(playlistID).size());
            if (!positions.empty()) store.movePlaylistEntries(playlistID, positions, std::clamp(offset, 0, count));
        });
    });
}

void LibraryController::removeFromPlaylist(const std::set<std::int64_t>& rowIDs, std::int64_t playlistID,
                                           AppModel& model) {
    removeFromPlaylist(playlistEntryRefs(rowIDs), playlistID, model);
}

// Uses the rows' positions as they stand, without looking the entries up again in the write, so
// the listing must be this playlist in its own order. handleTableDrop checks that before it calls
// this; a menu that stays open goes through movePlaylistEntries instead.
void LibraryController::movePlaylistRows(const std::set<std::int64_t>& rowIDs, std::int64_t playlistID, int offset,
                                         AppModel& model) {
    std::set<std::int64_t> positions;
    for (const LibraryRow& row : rows())
        if (rowIDs.count(row.id)) positions.insert(row.position);
    if (positions.empty()) return;
    const int target = std::clamp(offset, 0, static_cast<int>(rows().size()));
    edit(model, [&](LibraryStore& store) { store.movePlaylistEntries(playlistID, positions, target); });
}

// A drop ends in one of three ways: the selection moves, a single listed track moves, or the
// tracks are added at the offset. The first that fits wins, so the order of the checks matters.
void LibraryController::handleTableDrop(const std::vector<std::string>& items, int offset,
                                        const TrackQuery::Scope& scope, AppModel& model) {
    const auto* playlist = std::get_if<TrackQuery::Playlist>(&scope);
    const std::optional<LibrarySortEntry> first =
        sortOrder_.empty() ? std::nullopt : std::optional<LibrarySortEntry>(sortOrder_.front());
    // A row offset means a place in the playlist only while the rows follow its own order, so a
    // sort key or a search text rules the drop out.
    if (!playlist || sortKeyFrom(first) || !model.librarySearch().empty()) return;
    const std::vector<std::int64_t> ids = LibraryDrag::trackIDs(items);
    if (ids.empty()) return;

    // The drag carries track ids while the selection holds row ids, so the two are compared by
    // track.
    std::unordered_set<std::int64_t> selectedTracks;
    for (const LibraryRow& row : rows())
        if (selection_.count(row.id)) selectedTracks.insert(row.track.id);
    if (!selectedTracks.empty() &&
        std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return selectedTracks.count(id) > 0; })) {
        // Moves the selected rows rather than the dragged ids, so a track selected in two rows
        // moves both of them.
        movePlaylistRows(selection_, playlist->id, offset, model);
        return;
    }
    // A single track outside the selection that is already listed is moved rather than added a
    // second time; the first row that holds it is the one taken.
    if (ids.size() == 1) {
        for (const LibraryRow& row : rows()) {
            if (row.track.id == ids.front()) {
                movePlaylistRows({row.id}, playlist->id, offset, model);
                return;
            }
        }
    }
    edit(model, [&](LibraryStore& store) { store.addTracksToPlaylist(ids, playlist->id, offset); });
}

void LibraryController::analyseAgain(const std::vector<std::int64_t>& ids, AppModel& model) {
    edit(model, [&](LibraryStore& store) {
        for (const std::int64_t id : ids) store.setAnalysis(id, TrackAnalysis{});
    });
    // The call takes no ids, so it can learn of these tracks only from the store: the emptied
    // analyses have to be written first.
    model.session().analyzePending();
}

void LibraryController::confirmRemoval(AppModel& model) {
    if (!removalRequest_) return;
    // Copied before the request is cleared, since clearing destroys the list it holds. With the
    // request gone before the write, a second confirmation finds nothing to remove.
    const std::vector<std::int64_t> ids = *removalRequest_;
    setRemovalRequest(std::nullopt);
    edit(model, [&](LibraryStore& store) { store.removeTracks(ids); });
    setSelection({});
}

void LibraryController::setFileViewer(std::function<void(const std::vector<std::filesystem::path>&)> viewer) {
    fileViewer_ = std::move(viewer);
}

void LibraryController::useFileReveal(const FileReveal& reveal) {
    // The answer may come after the screen went; the model outlives it.
    QPointer<AppModel> model(&model_);
    // The link is copied into the viewer, and the reply holds only the model pointer and the
    // files, never this controller, so neither depends on the caller's object or on the screen.
    fileViewer_ = [reveal, model](const std::vector<std::filesystem::path>& files) {
        reveal.showItems(files, [model, files] {
            // Without a desktop's file manager the click would otherwise do nothing at all.
            if (model) model->showNotice(noFileManagerNotice(files));
        });
    };
}

// Needs at least one file, as it names the first; showInFinder returns before calling the viewer
// when it has none.
std::string LibraryController::noFileManagerNotice(const std::vector<std::filesystem::path>& files) {
    const std::string first = UserText::name(files.front().string());
    if (files.size() == 1) return "No file manager answered. The file is at " + first;
    return "No file manager answered. The first of the " + std::to_string(files.size()) + " files is at " +
           first;
}

void LibraryController::showInFinder(const std::vector<std::int64_t>& ids) {
    const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    std::vector<std::filesystem::path> files;
    // Duplicates are told by path, since a playlist can list a track twice. The set only remembers
    // what was seen; the vector keeps table order, which decides the file the notice names.
    std::set<std::filesystem::path> seen;
    for (const LibraryRow& row : rows()) {
        if (!wanted.count(row.track.id) || row.track.path.empty()) continue;
        const std::filesystem::path file = row.track.url();
        if (seen.insert(file).second) files.push_back(file);
    }
    if (files.empty() || !fileViewer_) return;
    fileViewer_(files);
}

void LibraryController::loadOnFreeDeck(std::int64_t trackID, AppModel& model) {
    // Bounds the index into the decks. Decks that are not shown are passed over even when idle.
    const int shown = std::clamp(model.deckCountShown(), 0, AppModel::deckCount);
    for (int deck = 0; deck < shown; ++deck) {
        // Free means not playing, so a paused deck is taken even if it holds a track. With two
        // decks shown and deck 0 playing, the track goes to deck 1.
        if (!model.decks()[static_cast<std::size_t>(deck)].playing) {
            model.load(trackID, deck);
            return;
        }
    }
    model.showNotice("Every deck is playing. Pause one before loading another track.");
}

}  // namespace kova
