/*
 * Turns a set of row ids into menu items: the ids are resolved through the controller's current
 * rows to track ids and tracks, and the items' handlers capture what they need by value, then call
 * the controller, the app model or the library. The listing's scope decides whether removal from a
 * crate or playlist is offered, and moves() decides whether and to where playlist entries can be
 * shifted. Handlers also hold bare pointers to the app model and controller, so both must outlive
 * the menu.
 */
#include "features/library/table/LibraryTrackMenu.h"

#include <QMenu>

#include "design/QtText.h"
#include "design/UserText.h"
#include "features/library/LibraryController.h"
#include "shell/AppModel.h"

namespace kova {

namespace {
const char* const letters[] = {"A", "B", "C", "D"};

// The menu passed in is also the connection's context, so a handler is disconnected when that menu
// or submenu is destroyed.
template <typename F>
QAction* item(QMenu& menu, const QString& title, F&& action) {
    QAction* a = menu.addAction(menuText(title));
    QObject::connect(a, &QAction::triggered, &menu, std::forward<F>(action));
    return a;
}
}  // namespace

// Walks the listing once to find the topmost and bottommost chosen rows, whose positions set the
// destinations. With rows at positions 3 and 5 chosen out of 10, `up` is 2 and `down` is 7. Chosen
// rows need not be adjacent.
std::optional<LibraryTrackMenu::Moves> LibraryTrackMenu::moves(const AppModel& model,
                                                               const LibraryController& controller,
                                                               const std::set<std::int64_t>& rowIDs) {
    if (!std::holds_alternative<TrackQuery::Playlist>(model.libraryScope())) return std::nullopt;
    const auto& order = controller.sortOrder();
    // Only the first sort entry counts. If it yields a sort key, the listing is not in the
    // playlist's own order and a move would have no visible meaning.
    if (sortKeyFrom(order.empty() ? std::nullopt : std::optional<LibrarySortEntry>(order.front()))) return std::nullopt;
    // A search hides entries, so the number of rows listed could not serve as the playlist's
    // length below.
    if (!model.librarySearch().empty()) return std::nullopt;
    const LibraryRow* first = nullptr;
    const LibraryRow* last = nullptr;
    for (const auto& row : controller.rows()) {
        if (!rowIDs.count(row.id)) continue;
        if (!first) first = &row;
        last = &row;
    }
    if (!first) return std::nullopt;
    Moves out;
    // A selection that already touches the top has no `up`, and one that touches the bottom has no
    // `down`; the other direction stays available.
    if (first->position != 0) out.up = first->position - 1;
    if (last->position < static_cast<int>(controller.rows().size()) - 1) out.down = last->position + 2;
    return out;
}

void LibraryTrackMenu::build(QMenu& menu, AppModel& model, LibraryController& controller,
                             const std::set<std::int64_t>& rowIDs) {
    const std::vector<std::int64_t> ids = controller.trackIDs(rowIDs);
    if (ids.empty()) return;
    std::vector<const Track*> tracks;
    for (const auto& row : controller.rows())
        if (rowIDs.count(row.id)) tracks.push_back(&row.track);
    AppModel* m = &model;
    LibraryController* c = &controller;

    for (int d = 0; d < 4; ++d) {
        const bool playing = controller.playingDecks()[static_cast<std::size_t>(d)];
        // Only the first track is loaded, however many rows are chosen.
        const std::int64_t first = ids.front();
        QAction* a = item(menu, QString("Load to Deck %1%2").arg(letters[d], playing ? " (deck is playing)" : ""),
                          [m, first, d] { m->load(first, d); });
        a->setObjectName(QString("library-menu-load-%1").arg(letters[d]));
        // The playing state is read once, while the menu is built, and does not follow a deck that
        // starts or stops while the menu is open.
        a->setEnabled(!playing);
    }
    menu.addSeparator();

    QMenu* crates = menu.addMenu("Add to Crate");
    for (const auto& crate : controller.crates()) {
        const std::int64_t id = crate.id;
        item(*crates, UserText::name(toQString(crate.name)), [m, c, ids, id] { c->addToCrate(ids, id, *m); });
    }
    if (!controller.crates().empty()) crates->addSeparator();
    item(*crates, "New Crate…", [c] {
        c->setNameRequest(LibraryNameRequest{QUuid::createUuid(), LibraryNameRequest::Purpose::newCrate(), "New Crate"});
    });

    QMenu* playlists = menu.addMenu("Add to Playlist");
    for (const auto& playlist : controller.playlists()) {
        const std::int64_t id = playlist.id;
        // The library is called directly here, so a failure is caught and shown as a notice rather
        // than leaving the handler as an exception. The revision is raised only after the call has
        // succeeded.
        item(*playlists, UserText::name(toQString(playlist.name)), [m, ids, id] {
            try {
                m->session().library().addTracksToPlaylist(ids, id, std::nullopt);
                m->raiseLibraryRevision();
            } catch (const std::exception& error) {
                m->showNotice(error.what());
            }
        });
    }
    if (!controller.playlists().empty()) playlists->addSeparator();
    item(*playlists, "New Playlist…", [c] {
        c->setNameRequest(
            LibraryNameRequest{QUuid::createUuid(), LibraryNameRequest::Purpose::newPlaylist(), "New Playlist"});
    });

    const TrackQuery::Scope& scope = model.libraryScope();
    if (const auto* crate = std::get_if<TrackQuery::Crate>(&scope)) {
        const std::int64_t id = crate->id;
        item(menu, "Remove from This Crate", [m, c, ids, id] { c->removeFromCrate(ids, id, *m); });
    } else if (const auto* playlist = std::get_if<TrackQuery::Playlist>(&scope)) {
        const std::int64_t id = playlist->id;
        // The entries these rows stand for, taken now: row positions are listing indexes and
        // repeated rows carry negative ids, so neither may be looked up again in a newer listing.
        const std::vector<PlaylistEntryRef> entries = controller.playlistEntryRefs(rowIDs);
        item(menu, "Remove from This Playlist", [m, c, entries, id] { c->removeFromPlaylist(entries, id, *m); });
        if (const auto mv = moves(model, controller, rowIDs)) {
            QAction* up =
                item(menu, "Move Up", [m, c, entries, id, mv] { c->movePlaylistEntries(entries, id, *mv->up, *m); });
            // The handler dereferences `mv->up` without a test. Disabling the item is what keeps
            // that valid, since a disabled action does not emit triggered; the same holds for
            // `down`.
            up->setEnabled(mv->up.has_value());
            QAction* down = item(menu, "Move Down",
                                 [m, c, entries, id, mv] { c->movePlaylistEntries(entries, id, *mv->down, *m); });
            down->setEnabled(mv->down.has_value());
        }
    }
    menu.addSeparator();

    // A mixed selection counts as not favourite, so the item first makes all of them favourites.
    // The track pointers are used only during the build and must not be captured, because they
    // point into the controller's rows.
    const bool allFavourite = std::all_of(tracks.begin(), tracks.end(), [](const Track* t) { return t->favorite; });
    item(menu, allFavourite ? "Remove from Favourites" : "Add to Favourites",
         [m, c, ids, allFavourite] { c->setFavorite(ids, !allFavourite, *m); });
    QMenu* rating = menu.addMenu("Rating");
    for (int n = 5; n >= 0; --n) {
        const QString title = n == 0 ? QString("No rating") : QString("★").repeated(n) + "  " + QString::number(n);
        item(*rating, title, [m, c, ids, n] { c->setRating(ids, n, *m); });
    }
    item(menu, "Edit Tags…", [c, ids] { c->requestTags(ids); });
    menu.addSeparator();
    item(menu, "Show in File Manager", [c, ids] { c->showInFinder(ids); });
    item(menu, "Analyse Again", [m, c, ids] { c->analyseAgain(ids, *m); });
    menu.addSeparator();
    // Choosing this only files a removal request with the controller; the handler itself removes
    // nothing.
    UserText::markDestructive(item(menu, "Remove from Library…", [c, ids] { c->setRemovalRequest(ids); }));
}

}  // namespace kova
