/*
 * Drives the library sidebar with key, mouse, drag and accessibility events and checks the outcome
 * in the widgets, the controller, the model and the store. The fixture shows one sidebar in a
 * window over a library rig that supplies the other three. A test that writes to the store
 * directly calls settle() before it looks at the rows. Fixed sources and sessions are widgets
 * found by row(), while crates, playlists and smart crates are rows inside a LibrarySourceList
 * found by listRow(). identifiers() and focused() turn both kinds into strings, so one expectation
 * can follow order or focus across them.
 */
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "app/support/DangerPixels.h"
#include "app/support/GrabPng.h"
#include "app/support/HostileNames.h"
#include "app/support/ModelSignals.h"
#include "design/DesignTokens.h"
#include "features/library/sidebar/LibrarySidebar.h"
#include "features/library/sidebar/LibrarySidebarRow.h"
#include "features/library/sidebar/LibrarySourceList.h"
#include "features/library/table/LibraryDrag.h"

namespace kova {
namespace {

// The order of the members matters: the references need the rig built first, and the window,
// declared after the rig, is destroyed before it. The sidebar is the window's child, so it goes
// while the controller and the model it was given still exist.
struct LibrarySidebarTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;
    QWidget window;
    LibrarySidebar* sidebar = nullptr;

    void SetUp() override {
        window.resize(1180, 800);
        // The window paints its own palette's background, the colour that grabBoth() changes for
        // each appearance.
        window.setAutoFillBackground(true);
        auto* line = new QHBoxLayout(&window);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        sidebar = new LibrarySidebar(model, c, &window);
        sidebar->setFixedWidth(204);
        line->addWidget(sidebar);
        // The stretch takes what the sidebar leaves, 1180 - 204 = 976 pixels, so the sidebar keeps
        // to the left edge.
        line->addStretch(1);
        // A child of a hidden window never counts as visible, so without this hints() would return
        // 0 and identifiers() would leave out every list.
        window.show();
    }

    // Looks the widget up by its object name, for example "library-source-all". The result is null
    // when no such widget exists, as for a crate, so a caller that is unsure has to test it.
    LibrarySidebarRow* row(const std::string& identifier) {
        return sidebar->findChild<LibrarySidebarRow*>(QString::fromStdString("library-source-" + identifier));
    }
    // A crate's, a playlist's or a smart crate's row: a row of its list.
    test::SourceListRow listRow(const std::string& identifier) { return test::sourceListRow(*sidebar, identifier); }
    // Every source shown, top to bottom: the rows, then each list's.
    std::vector<std::string> identifiers() {
        std::vector<std::string> out;
        for (auto* r : sidebar->rows()) out.push_back(r->source().identifier());
        // The visibility test sits in the loop condition, so a hidden list adds nothing even if
        // its model has rows.
        for (LibrarySourceList* list : sidebar->lists())
            for (int i = 0; list->isVisible() && i < list->sources().rowCount(); ++i)
                out.push_back(list->sources().row(i).source.identifier());
        return out;
    }
    // Gives an empty string when no source has the focus, so a comparison with a row's identifier
    // fails plainly instead of reading an empty optional.
    std::string focused() {
        const std::optional<LibrarySource> source = sidebar->focusedSource();
        return source ? source->identifier() : std::string();
    }
    // Counts only the labels that are visible, because a hint that was hidden rather than deleted
    // is still found by findChildren().
    int hints() {
        int n = 0;
        for (auto* label : sidebar->findChildren<QLabel*>("library-hint")) n += label->isVisible() ? 1 : 0;
        return n;
    }
    // Reads the latest notice the spy has collected, which may come from an earlier step: if the
    // last action announced nothing, the one before it is returned again.
    std::string lastNotice(QSignalSpy& spy) {
        return spy.isEmpty() ? std::string() : spy.last().at(0).toString().toStdString();
    }
    // Stands in for typing into the name field: it places a request with the finished text in the
    // controller and commits it at once. The tests read the store and the notices straight
    // afterwards, without settle().
    void name(LibraryNameRequest::Purpose purpose, const std::string& text) {
        c.setNameRequest(LibraryNameRequest{QUuid::createUuid(), purpose, text});
        c.commitName(model);
    }
    // The reload comes first, so that the events it posts are delivered by processEvents() before
    // the test looks at the widgets.
    void settle() {
        rig.reload();
        QCoreApplication::processEvents();
    }
    // Grabs the window as "<name>-light" and "<name>-dark", on the canvas colour of each
    // appearance; ends in the dark one.
    void grabBoth(const std::string& name) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            // The appearance has to be set before the palette is built, since current() gives the
            // colour of the appearance in force. It is shared by the whole process, not held by
            // this window.
            KOVA::setCurrentAppearance(appearance);
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, KOVA::Palette::canvas.current());
            window.setPalette(palette);
            // Lets the widgets handle the changed palette before the picture is taken.
            QCoreApplication::processEvents();
            const bool light = appearance == Appearance::light;
            EXPECT_FALSE(test::grabPng(window, name + (light ? "-light" : "-dark")).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
};

TEST_F(LibrarySidebarTest, anEmptyLibraryShowsTheThreeHintsAndTheFirstCrateRemovesItsHint) {
    // Nothing has been added, so crates, playlists and smart crates each show their hint and only
    // the five fixed sources are listed.
    settle();
    EXPECT_EQ(hints(), 3);
    EXPECT_EQ(identifiers(), (std::vector<std::string>{"all", "favourites", "history", "not-analysed", "missing"}));
    ASSERT_TRUE(sidebar->findChild<QToolButton*>("library-add-crates"));
    QTest::mouseClick(sidebar->findChild<QToolButton*>("library-add-crates"), Qt::LeftButton);
    ASSERT_TRUE(c.nameRequest());
    EXPECT_EQ(c.nameRequest()->text, "New Crate");
    EXPECT_EQ(c.nameRequest()->purpose, LibraryNameRequest::Purpose::newCrate());
    // Commits the suggested text unchanged. That makes a crate, so after settle() the visible
    // hints go from 3 to 2.
    c.commitName(model);
    settle();
    EXPECT_EQ(hints(), 2);
    // The playlist and smart crate buttons are followed only as far as what they open: a name
    // request and a rule draft, neither of which is committed.
    QTest::mouseClick(sidebar->findChild<QToolButton*>("library-add-playlists"), Qt::LeftButton);
    EXPECT_EQ(c.nameRequest()->text, "New Playlist");
    QTest::mouseClick(sidebar->findChild<QToolButton*>("library-add-smart"), Qt::LeftButton);
    ASSERT_TRUE(c.smartDraft());
    EXPECT_EQ(c.smartDraft()->name, "New Smart Crate");
}

TEST_F(LibrarySidebarTest, onlyTheFirstEightOfTwelveSessionsAreListedIndentedWithTheirCounts) {
    const auto track = rig.addTrack("t");
    for (int i = 0; i < 12; ++i) {
        // Session i starts at 1000 * i and gets i + 1 plays, so session 0 has 1 and session 11 has
        // 12. As no two counts are equal, a count shown on the wrong row is noticed. The last
        // session, the newest, is the one without a name.
        const auto session = rig.store().beginSession(i == 11 ? "" : "Set " + std::to_string(i), LibraryDate{1000.0 * i});
        for (int plays = 0; plays <= i; ++plays) rig.store().recordPlay(track, "A", session.id, LibraryDate{1000.0 * i + plays});
    }
    settle();
    ASSERT_EQ(c.sessions().size(), 12u);
    std::vector<LibrarySidebarRow*> sessions;
    // The History row is of the same kind as its sessions; only a session's source carries an id,
    // which keeps that row out of the eight.
    for (auto* r : sidebar->rows())
        if (r->source().kind == LibrarySource::Kind::history && r->source().id) sessions.push_back(r);
    ASSERT_EQ(sessions.size(), 8u);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_TRUE(sessions[i]->indent());
        // The rows must follow the controller's own order, of which they are the first eight; the
        // other four are loaded but have no row.
        EXPECT_EQ(sessions[i]->source().id, c.sessions()[i].id);
        EXPECT_EQ(sessions[i]->count(), c.sessions()[i].entryCount);
    }
    EXPECT_FALSE(row("history")->count());
    EXPECT_FALSE(row("history")->indent());
    // The newest session has no name: its start time stands in.
    EXPECT_FALSE(sessions[0]->title().isEmpty());
    // Every named session is called "Set" and a number, so a title beginning that way would belong
    // to another session.
    EXPECT_FALSE(sessions[0]->title().startsWith("Set"));
}

TEST_F(LibrarySidebarTest, namesAreTrimmedAndEmptyOrLineBreakNamesChangeNothing) {
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    auto revision = model.libraryRevision();
    // Spaces and tabs alone close the request, and neither the store nor the revision changes.
    // Line breaks alone, tried next, are answered with a notice.
    name(LibraryNameRequest::Purpose::newCrate(), "   \t ");
    EXPECT_FALSE(c.nameRequest());
    EXPECT_EQ(model.libraryRevision(), revision);
    EXPECT_TRUE(rig.store().crates().empty());

    name(LibraryNameRequest::Purpose::newCrate(), "\n\n");
    EXPECT_EQ(lastNotice(notices), "Invalid argument: a crate needs a name");
    EXPECT_EQ(model.libraryRevision(), revision);

    // Only the ends are trimmed: "  Warm Up\t " becomes "Warm Up", with the space inside kept.
    name(LibraryNameRequest::Purpose::newCrate(), "  Warm Up\t ");
    ASSERT_EQ(rig.store().crates().size(), 1u);
    const Crate crate = rig.store().crates()[0];
    EXPECT_EQ(crate.name, "Warm Up");
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Crate{crate.id}));  // selected at once
    // Measured from the start of the test, so one step here also shows that the two refused names
    // raised nothing.
    EXPECT_EQ(model.libraryRevision(), revision + 1);
    // The scope changed at the commit, but the new crate has a row to be selected only after the
    // reload.
    settle();
    EXPECT_TRUE(listRow("crate-" + std::to_string(crate.id)).selected());

    name(LibraryNameRequest::Purpose::renameCrate(crate.id), " Peak ");
    EXPECT_EQ(rig.store().crates()[0].name, "Peak");
    // No playlist has this id, so the rename fails in the store and its message reaches the user
    // as a notice.
    name(LibraryNameRequest::Purpose::renamePlaylist(4242), "Gone");
    EXPECT_EQ(lastNotice(notices), "Not found: playlist 4242");
}

TEST_F(LibrarySidebarTest, renamingASmartCrateKeepsItsMatchAndRules) {
    // The match is "any" and there is one real rule, so a rename that stored a smart crate with
    // default or empty contents would be caught.
    SmartRule rule;
    rule.field = SmartRule::Field::genre;
    rule.comparison = SmartRule::Comparison::contains;
    rule.value = "house";
    const auto crate = rig.store().createSmartCrate("Old", SmartCrate::Match::any, {rule});
    const auto revision = model.libraryRevision();
    name(LibraryNameRequest::Purpose::renameSmartCrate(crate.id), "New name");
    const auto stored = *rig.store().smartCrate(crate.id);
    EXPECT_EQ(stored.name, "New name");
    EXPECT_EQ(stored.match, SmartCrate::Match::any);
    EXPECT_EQ(stored.rules, std::vector<SmartRule>{rule});
    // One that no longer exists is skipped without a notice; the revision still rises.
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    name(LibraryNameRequest::Purpose::renameSmartCrate(999), "x");
    EXPECT_TRUE(notices.isEmpty());
    // Counted from before both renames: one step for the one that worked and one for the id that
    // does not exist.
    EXPECT_EQ(model.libraryRevision(), revision + 2);
}

TEST_F(LibrarySidebarTest, deletingTheSelectedSourceSelectsAllTracksAfterConfirmation) {
    const auto keep = rig.store().createCrate("Keep").id;
    const auto gone = rig.store().createCrate("Warm Up").id;
    // The crate to be deleted is made the current source first, so the test can see where the
    // selection goes when it disappears.
    model.setLibraryScope(TrackQuery::Crate{gone});
    settle();
    QMenu menu;
    sidebar->populateMenu(menu, LibrarySource::crate(gone), "Warm Up");
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), "Rename…");
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    // Triggering the action deletes nothing yet. It records the source as the pending deletion and
    // opens the question, and the crate stays until a button of that dialog is clicked.
    menu.actions()[2]->trigger();
    EXPECT_EQ(sidebar->deletion(), LibrarySource::crate(gone));
    EXPECT_EQ(sidebar->deletionTitle(), "Delete \"Warm Up\"?");
    ASSERT_TRUE(sidebar->deletionDialog());
    EXPECT_EQ(sidebar->deletionDialog()->informativeText(), "Tracks stay in the library, and audio files are never touched.");
    QTest::mouseClick(sidebar->deletionDialog()->findChild<QPushButton*>("library-delete-confirm-delete"), Qt::LeftButton);
    // Answering clears the pending source, and the title, which is built from it, falls back to
    // the form without a name.
    EXPECT_FALSE(sidebar->deletion());
    EXPECT_EQ(sidebar->deletionTitle(), "Delete?");
    // Two crates were made and one is left; the scope, which pointed at the deleted one, now lists
    // all tracks.
    EXPECT_EQ(rig.store().crates().size(), 1u);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::All{}));

    // Another source than the current one: the selection stays; Cancel deletes nothing.
    model.setLibraryScope(TrackQuery::Favorites{});
    sidebar->requestDeletion(LibrarySource::crate(keep));
    QTest::mouseClick(sidebar->deletionDialog()->findChild<QPushButton*>("library-delete-confirm-cancel"), Qt::LeftButton);
    EXPECT_EQ(rig.store().crates().size(), 1u);
    // Calls the controller directly, which asks no question. The scope is Favourites, not this
    // crate, so it must be unchanged afterwards.
    c.deleteSource(LibrarySource::crate(keep), model);
    EXPECT_TRUE(rig.store().crates().empty());
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Favorites{}));
}

TEST_F(LibrarySidebarTest, contextMenusByKind) {
    const auto smart = rig.store().createSmartCrate("S", SmartCrate::Match::all, {}).id;
    settle();
    // Builds the menu afresh for each source and writes it as a list of texts, with "-" for a
    // separator, so that order and separators are compared too.
    const auto texts = [&](const LibrarySource& source) {
        QMenu menu;
        sidebar->populateMenu(menu, source, "T");
        std::vector<std::string> out;
        for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    };
    // History without an id is the heading row and has no menu; with an id it is one session,
    // which can be deleted but not renamed.
    for (const auto& none : {LibrarySource::all(), LibrarySource::favorites(), LibrarySource::unanalysed(),
                             LibrarySource::missing(), LibrarySource::history()})
        EXPECT_TRUE(texts(none).empty());
    // No session or playlist with id 3 was made here, yet both menus come out whole:
    // populateMenu() does not need the source to be in the store.
    EXPECT_EQ(texts(LibrarySource::history(3)), (std::vector<std::string>{"-", "Delete…"}));
    EXPECT_EQ(texts(LibrarySource::playlist(3)), (std::vector<std::string>{"Rename…", "-", "Delete…"}));
    EXPECT_EQ(texts(LibrarySource::smartCrate(smart)), (std::vector<std::string>{"Edit Rules…", "Rename…", "-", "Delete…"}));
    QMenu menu;
    sidebar->populateMenu(menu, LibrarySource::smartCrate(smart), "S");
    // "Edit Rules…" comes first in a smart crate's menu, which moves "Rename…" to index 1. It
    // opens a draft that carries the crate's id, so the editor changes this crate rather than
    // making a new one.
    menu.actions()[0]->trigger();
    ASSERT_TRUE(c.smartDraft());
    EXPECT_EQ(c.smartDraft()->crateID, smart);
    menu.actions()[1]->trigger();
    EXPECT_EQ(c.nameRequest()->purpose, LibraryNameRequest::Purpose::renameSmartCrate(smart));
    EXPECT_EQ(c.nameRequest()->text, "S");
}

TEST_F(LibrarySidebarTest, dropsAddToPlaylistsCratesAndFavouritesAndOtherRowsRefuse) {
    const auto a = rig.addTrack("a");
    const auto b = rig.addTrack("b");
    const auto playlist = rig.store().createPlaylist("P").id;
    const auto crate = rig.store().createCrate("C").id;
    const auto smart = rig.store().createSmartCrate("S", SmartCrate::Match::all, {}).id;
    const auto session = rig.store().beginSession("s", LibraryDate{1});
    rig.store().recordPlay(a, "A", session.id, LibraryDate{2});
    // The playlist starts with one track that is also in the payload, so the drop below shows
    // whether a playlist takes a track twice.
    rig.store().addTracksToPlaylist({a}, playlist);
    settle();

    // Through the list's own drag and drop events, over the playlist's row.
    QMimeData payload;
    // A drag carries its tracks as the plain text of the mime data, the same string that drop() is
    // given directly further down.
    payload.setText(QString::fromStdString(LibraryDrag::payload({a, b})));
    const test::SourceListRow playlistRow = listRow("playlist-" + std::to_string(playlist));
    ASSERT_TRUE(playlistRow);
    QWidget* playlists = playlistRow.list->viewport();
    // sendEvent() delivers at once, so the state can be read on the next line. Entering marks the
    // row under the pointer as the target, and the drop must clear that mark to -1 again.
    QDragEnterEvent enter(playlistRow.centre(), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(playlists, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(playlistRow.list->targetedRow(), playlistRow.row);
    QDropEvent dropped(playlistRow.centre(), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(playlists, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(playlistRow.list->targetedRow(), -1);
    // One entry was there and two were dropped. A playlist keeps the repeated track, so there are
    // three rather than two.
    EXPECT_EQ(rig.store().playlistEntries(playlist).size(), 3u);  // a again, then b

    const std::vector<std::string> items{LibraryDrag::payload({a, b})};
    EXPECT_TRUE(sidebar->drop(LibrarySource::crate(crate), items));
    EXPECT_EQ(rig.store().crates()[0].trackCount, 2);
    EXPECT_TRUE(sidebar->drop(LibrarySource::favorites(), items));
    EXPECT_TRUE(rig.store().track(b)->favorite);
    // Text that LibraryDrag did not make is refused, even by a source that takes tracks.
    EXPECT_FALSE(sidebar->drop(LibrarySource::crate(crate), {"not a payload"}));

    settle();
    for (auto* r : sidebar->rows()) {
        const auto kind = r->source().kind;
        // Among these widgets only Favourites takes tracks, since crates and playlists are rows of
        // the lists, which the next loop tries.
        const bool takes = kind == LibrarySource::Kind::crate || kind == LibrarySource::Kind::playlist ||
                           kind == LibrarySource::Kind::favorites;
        EXPECT_EQ(r->acceptsTracks(), takes) << r->source().identifier();
        QDragEnterEvent hover(QPoint(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(r, &hover);
        EXPECT_EQ(r->targeted(), takes) << r->source().identifier();
        // Takes the drag away again, so no row is left marked as the target when the next one is
        // tried.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(r, &leave);
        if (!takes) {
            // A row that refuses the hover must refuse the drop as well, because drop() can be
            // called without any drag event before it.
            EXPECT_FALSE(sidebar->drop(r->source(), items)) << r->source().identifier();
        }
    }
    // The lists' rows: a crate's takes them, a smart crate's never shows the border.
    for (const auto& [identifier, takes] : {std::pair{"crate-" + std::to_string(crate), true},
                                            std::pair{"smart-" + std::to_string(smart), false}}) {
        const test::SourceListRow r = listRow(identifier);
        ASSERT_TRUE(r) << identifier;
        QDragEnterEvent hover(r.centre(), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(r.list->viewport(), &hover);
        EXPECT_EQ(hover.isAccepted(), takes) << identifier;
        EXPECT_EQ(r.list->targetedRow(), takes ? r.row : -1) << identifier;
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(r.list->viewport(), &leave);
        EXPECT_EQ(r.list->targetedRow(), -1) << identifier;
    }
    EXPECT_FALSE(sidebar->drop(LibrarySource::smartCrate(smart), items));

    // A playlist insert that fails is still a handled drop, with the store's notice.
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    const auto revision = model.libraryRevision();
    // Track 9999 does not exist, so the insert fails. The return value says that the playlist took
    // charge of the drop, not that it succeeded; the notice and the unchanged revision show the
    // failure.
    EXPECT_TRUE(sidebar->drop(LibrarySource::playlist(playlist), {LibraryDrag::payload({a, 9999})}));
    EXPECT_EQ(lastNotice(notices), "Not found: track");
    EXPECT_EQ(model.libraryRevision(), revision);
}

// The keyboard chooses a source as a click does: Tab reaches a row, Space or Return lists its
// source, and a crate whose count changes meanwhile keeps the keyboard on its row, which is the
// same row told that it changed, not one made anew.
TEST_F(LibrarySidebarTest, spaceOrReturnOnAFocusedRowChoosesItsSource) {
    std::vector<std::int64_t> tracks;
    for (int i = 0; i < 3; ++i) tracks.push_back(rig.addTrack("t" + std::to_string(i)));
    const auto crate = rig.store().createCrate("C").id;
    settle();
    const std::string crateRow = "crate-" + std::to_string(crate);
    // Qt gives the keyboard focus only to widgets of the active window, and activation arrives
    // later from the window system, so the test waits for it before it checks any focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::hangLimitMs()));
    // The sources are one stop of Tab, at the source listed; a click focuses any row.
    LibrarySourceList* crates = listRow(crateRow).list;
    ASSERT_TRUE(crates);
    // All Tracks is the source listed, so its row alone can be reached by Tab, while the list of
    // crates takes the focus by click only.
    EXPECT_EQ(row("all")->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(crates->focusPolicy(), Qt::ClickFocus);
    // Puts the focus on the crate's row as if Tab had brought it there. Space must then list the
    // crate, which the focus alone does not do.
    crates->enterAt(listRow(crateRow).row, Qt::TabFocusReason);
    QTest::keyClick(crates, Qt::Key_Space);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Crate{crate}));
    // A track filed meanwhile changes the crate's count: its row says so in place.
    QSignalSpy changed(&crates->sources(), &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&crates->sources(), &QAbstractItemModel::rowsRemoved);
    rig.store().addTracksToCrate({tracks[0]}, crate);
    settle();
    EXPECT_EQ(listRow(crateRow).count(), std::optional<std::int64_t>(1));
    // Exactly one change and no removal means that the row was updated where it is. A row taken
    // out and put back would lose the focus and the current index that are checked next.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_TRUE(crates->hasFocus());
    EXPECT_EQ(focused(), crateRow);
    EXPECT_TRUE(listRow(crateRow).selected());
    // The row the keyboard is on shows its ring, in both appearances.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    grabBoth("sidebar-keyboard");
    // keyClick() sends the key straight to the widget it is given, so the focus need not be moved
    // to Favourites first.
    QTest::keyClick(row("favourites"), Qt::Key_Return);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Favorites{}));
    // The rows of a list are not widgets, so the click goes to the list's viewport at the centre
    // of the row.
    QTest::mouseClick(crates->viewport(), Qt::LeftButton, {}, listRow(crateRow).centre());
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Crate{crate}));
}

// The sources are one list to the keyboard: Down and Up move the focus from row to row, on
// through the crates, the playlists and the smart crates, stopping at the ends and choosing
// nothing, and Tab leaves the sources for the next control (the New of the playlists) instead of
// going through their rows; coming back, the focus enters them at the source listed.
TEST_F(LibrarySidebarTest, theArrowsMoveFromSourceToSourceAndTabLeavesTheList) {
    const auto crate = rig.store().createCrate("C").id;
    const auto second = rig.store().createCrate("D").id;
    const auto playlist = rig.store().createPlaylist("P").id;
    settle();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::hangLimitMs()));
    row("all")->setFocus(Qt::TabFocusReason);
    const std::string crateRow = "crate-" + std::to_string(crate);
    const std::string secondRow = "crate-" + std::to_string(second);
    const std::string playlistRow = "playlist-" + std::to_string(playlist);
    // Each pair is a key and the source that must have the focus after it. The first Up stays at
    // the top, and the later steps cross from the fixed rows into the crates, on into the
    // playlists, and back out again.
    for (const auto& [key, to] : std::vector<std::pair<Qt::Key, std::string>>{
             {Qt::Key_Up, "all"}, {Qt::Key_Down, "favourites"}, {Qt::Key_Down, "history"}, {Qt::Key_Up, "favourites"},
             {Qt::Key_Down, "history"}, {Qt::Key_Down, "not-analysed"}, {Qt::Key_Down, "missing"},
             {Qt::Key_Down, crateRow}, {Qt::Key_Down, secondRow}, {Qt::Key_Down, playlistRow},
             {Qt::Key_Up, secondRow}, {Qt::Key_Up, crateRow}, {Qt::Key_Up, "missing"}, {Qt::Key_Down, crateRow}}) {
        // The key goes to whichever widget has the focus at that moment, because moving between
        // the fixed rows and the lists changes the widget.
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(focused(), to);
    }
    // The walk above ended on the first crate, so two steps down pass the second crate and reach
    // the playlist.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused(), playlistRow);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused(), playlistRow) << "Down at the last row stays there";
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::All{})) << "the arrows chose a source";
    // While the focus is in the sources, the single stop for Tab moves along with it: it is now
    // the playlists' list, and every other source can only be clicked.
    for (LibrarySidebarRow* r : sidebar->rows())
        EXPECT_EQ(r->focusPolicy(), Qt::ClickFocus) << r->source().identifier();
    EXPECT_EQ(listRow(playlistRow).list->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(listRow(crateRow).list->focusPolicy(), Qt::ClickFocus);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "library-add-smart");
    // The playlists' list lies between these two buttons but is passed over. Once the focus has
    // left the sources, their stop for Tab goes back to the source listed, which is All Tracks at
    // the top.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "library-add-playlists");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "library-add-crates");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), "all") << "Shift+Tab comes back into the sources at the source listed";

    // Listed, the second crate is where Tab comes back into the sources, in its list.
    model.setLibraryScope(TrackQuery::Crate{second});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "library-add-crates");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), secondRow);
}

// Ten thousand crates are one list of rows that are only painted: the sidebar holds a handful
// of widgets, a reader is handed the rows on screen, and the keyboard goes to the last crate,
// scrolled into sight. Each change of the crates is one change of the list, with the keyboard
// kept on its crate: one made is one row inserted, a rename one row changed, one deleted above
// one row removed.
TEST_F(LibrarySidebarTest, tenThousandCratesAreOneListWhoseChangesAreOneRowEach) {
    std::vector<std::int64_t> crates;
    for (int i = 0; i < 10000; ++i) crates.push_back(rig.store().createCrate("Crate " + std::to_string(i)).id);
    // One reload for all the crates, after which the list must hold every one of them as a row.
    settle();
    const std::string last = "crate-" + std::to_string(crates.back());
    LibrarySourceList* list = listRow(last).list;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->sources().rowCount(), 10000);
    // Counts every widget below the sidebar at any depth; one widget for each crate would make
    // this more than 10000.
    EXPECT_LT(sidebar->findChildren<QWidget*>().size(), 100);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(element);
    EXPECT_GT(element->childCount(), 0);
    // The accessible children stand for the rows on screen, so their number follows the height of
    // the window and not the number of crates.
    EXPECT_LT(element->childCount(), 60);

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::hangLimitMs()));
    // Starts from the first row, so End has to cross the whole list and scroll the sidebar to
    // reach the last.
    list->enterAt(0, Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(focused(), last);
    auto* scroll = sidebar->findChild<QScrollArea*>();
    // The list is scrolled by the area around it, so the row's rectangle is moved from the list's
    // coordinates into those of the viewport before the two are compared.
    const QRect shown = list->rowRect(listRow(last).row).translated(list->mapTo(scroll->viewport(), QPoint()));
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the last crate is not in sight";
    // Page Up goes up a page of the sidebar, not of the list, and Page Down back to the end.
    QTest::keyClick(list, Qt::Key_PageUp);
    const int paged = list->currentIndex().row();
    EXPECT_LT(paged, 9999);
    // The jump must be shorter than the viewport's height divided by 24: at a height of 720 that
    // is 30, so the row reached must lie after 9969. A page as tall as the list itself would go
    // much further.
    EXPECT_GT(paged, 9999 - scroll->viewport()->height() / 24);
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(focused(), last);
    ASSERT_TRUE(element->focusChild());
    EXPECT_EQ(element->focusChild()->text(QAccessible::Name), "Crate 9999");
    EXPECT_TRUE(element->focusChild()->state().focused);

    // Checks the model's own consistency at every signal from here on and aborts the test at the
    // first fault. It and the spies are attached after the load, so only the three changes below
    // are seen.
    QAbstractItemModelTester tester(&list->sources(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&list->sources(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list->sources(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list->sources(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list->sources(), &QAbstractItemModel::modelReset);
    // The new crate goes to the end: rows 0 to 9999 are taken, so it becomes row 10000 and no
    // other row moves.
    const auto made = rig.store().createCrate("Made now").id;
    settle();
    using Ranges = std::vector<std::pair<int, int>>;
    EXPECT_EQ(test::rowRanges(inserted), (Ranges{{10000, 10000}}));
    EXPECT_EQ(listRow("crate-" + std::to_string(made)).row, 10000);
    // This crate is no longer the last row but is still row 9999, so exactly that row must report
    // the change.
    rig.store().renameCrate(crates.back(), "Renamed");
    settle();
    EXPECT_EQ(test::changedRows(changed), (Ranges{{9999, 9999}}));
    EXPECT_EQ(list->sources().index(9999, 0).data(Qt::AccessibleTextRole).toString(), "Renamed");
    // Deleting the first crate moves all the others up by one. The focus must move from row 9999
    // to 9998 to stay on the same crate, which is why the check at the end compares identifiers
    // and not row numbers.
    c.deleteSource(LibrarySource::crate(crates.front()), model);
    settle();
    EXPECT_EQ(test::rowRanges(removed), (Ranges{{0, 0}}));
    // Covers all three changes: a reset at any of them would have dropped the current row, and
    // none but the first may insert.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(focused(), last) << "the keyboard left its crate";
}

// The row the keyboard is on goes (a crate or a session deleted, the last crate of its list):
// the keyboard stays in the sources, on the row beside it, and is never passed on by Qt down the
// window's chain (whose end is the status bar's Emergency Stop).
TEST_F(LibrarySidebarTest, theKeyboardStaysInTheSourcesWhenTheRowItIsOnGoes) {
    const auto track = rig.addTrack("t");
    const auto first = rig.store().createCrate("First").id;
    const auto second = rig.store().createCrate("Second").id;
    const auto older = rig.store().beginSession("Older", LibraryDate{1000});
    const auto newer = rig.store().beginSession("Newer", LibraryDate{2000});
    for (const auto& session : {older, newer}) rig.store().recordPlay(track, "A", session.id, LibraryDate{session.id + 3000.0});
    settle();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::hangLimitMs()));
    // One step: the source that has the focus, the deletion that removes it, and the source that
    // must have the focus afterwards.
    struct Case {
        const char* what;
        std::string on;
        std::function<void()> remove;
        std::string then;
    };
    // The steps run in this order on one library and depend on it: the first crate is the last one
    // only because the step before deleted the second. A neighbour of the same kind is taken if
    // there is one. Otherwise the focus goes to the nearest fixed row: up to "missing" from the
    // emptied crates, down to "not-analysed" from the last session.
    const std::vector<Case> cases{
        {"the second of two crates", "crate-" + std::to_string(second),
         [&] { c.deleteSource(LibrarySource::crate(second), model); }, "crate-" + std::to_string(first)},
        {"the last crate", "crate-" + std::to_string(first),
         [&] { c.deleteSource(LibrarySource::crate(first), model); }, "missing"},
        {"the newer session", "session-" + std::to_string(newer.id),
         [&] { c.deleteSource(LibrarySource::history(newer.id), model); }, "session-" + std::to_string(older.id)},
        {"the last session", "session-" + std::to_string(older.id),
         [&] { c.deleteSource(LibrarySource::history(older.id), model); }, "not-analysed"},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.what);
        // Crates are found in their list, and sessions, which have none, fall through to the
        // widget rows.
        if (const test::SourceListRow r = listRow(step.on)) r.list->enterAt(r.row, Qt::TabFocusReason);
        else if (LibrarySidebarRow* r = row(step.on)) r->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused(), step.on);
        step.remove();
        // The deletion is in the store already; the row itself goes with the reload, and that is
        // when the focus could be lost.
        settle();
        EXPECT_EQ(focused(), step.then);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // Asks Qt itself which widget has the focus, so the check does not rest on the sidebar's
        // own answer in focused().
        EXPECT_TRUE(sidebar->isAncestorOf(QApplication::focusWidget()))
            << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(LibrarySidebarTest, identifiersCountsIconsAndSelection) {
    for (int i = 0; i < 5; ++i) rig.addTrack("t" + std::to_string(i));
    const auto crate = rig.store().createCrate("C").id;
    settle();
    EXPECT_TRUE(row("favourites"));
    EXPECT_TRUE(row("not-analysed"));
    EXPECT_TRUE(listRow("crate-" + std::to_string(crate)));
    EXPECT_EQ(row("all")->accessibilityValue(), "5 tracks");
    // The same text must reach a screen reader through Qt's accessibility interface, not only
    // through the row's own getter.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row("all"))->text(QAccessible::Value), "5 tracks");
    // Favourites shows no count, so its value is empty rather than "0 tracks".
    EXPECT_EQ(row("favourites")->accessibilityValue(), "");
    EXPECT_EQ(row("all")->accessibleName(), "All Tracks");
    EXPECT_TRUE(row("all")->selected());
    EXPECT_EQ(row("favourites")->symbol(), "heart");
    QTest::mouseClick(row("favourites"), Qt::LeftButton);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Favorites{}));
    EXPECT_TRUE(row("favourites")->selected());
    EXPECT_FALSE(row("all")->selected());
    // The symbol follows the selection: the outline before the click, the filled one after it.
    EXPECT_EQ(row("favourites")->symbol(), "heart.fill");

    // While the smart crate editor is open no row is selected; a click closes it, also on the
    // row that was selected before.
    c.newSmartCrate();
    for (auto* r : sidebar->rows()) EXPECT_FALSE(r->selected()) << r->source().identifier();
    QTest::mouseClick(row("favourites"), Qt::LeftButton);
    EXPECT_FALSE(c.smartDraft());
    EXPECT_TRUE(row("favourites")->selected());
    // A crate's row the same way, in its list: read by its name and count, selected while listed.
    const test::SourceListRow crateRow = listRow("crate-" + std::to_string(crate));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(crateRow.list);
    ASSERT_TRUE(element);
    ASSERT_EQ(element->childCount(), 1);
    EXPECT_EQ(element->child(0)->text(QAccessible::Name), "C");
    // A row of a list gives its count as the description, where a widget row gives it as the
    // value.
    EXPECT_EQ(element->child(0)->text(QAccessible::Description), "0 tracks");
    EXPECT_EQ(element->child(0)->role(), QAccessible::ListItem);
    EXPECT_FALSE(element->child(0)->state().selected);
    // No settle() here: the selection follows the scope at once, and crateRow, taken earlier,
    // reads its present state each time it is asked.
    model.setLibraryScope(TrackQuery::Crate{crate});
    EXPECT_TRUE(crateRow.selected());
    EXPECT_TRUE(element->child(0)->state().selected);
    EXPECT_FALSE(row("favourites")->selected());
    c.newSmartCrate();
    EXPECT_FALSE(crateRow.selected());
}

// Crates, playlists and smart crates named as hostile markup: the rows, their menus and the
// delete question show each literally, and every menu's "Delete…" is drawn as destructive.
TEST_F(LibrarySidebarTest, hostileNamesShowLiterallyAndDeleteIsDrawnAsDestructive) {
    const auto crate = rig.store().createCrate(test::hostileNameOf("crate")).id;
    const auto playlist = rig.store().createPlaylist(test::hostileNameOf("playlist")).id;
    const auto smart = rig.store().createSmartCrate(test::hostileNameOf("smart crate"), SmartCrate::Match::all, {}).id;
    settle();
    EXPECT_FALSE(test::grabPng(window, "sidebar-hostile-names").empty());
    for (const auto& [source, title] :
         {std::pair{LibrarySource::crate(crate), test::hostileNameOf("crate")},
          std::pair{LibrarySource::playlist(playlist), test::hostileNameOf("playlist")},
          std::pair{LibrarySource::smartCrate(smart), test::hostileNameOf("smart crate")}}) {
        QMenu menu;
        sidebar->populateMenu(menu, source, QString::fromStdString(title));
        // Exactly one item in each appearance, so the test also fails if Rename or Edit Rules were
        // drawn in the danger colour.
        EXPECT_EQ(test::itemsDrawnInDanger(menu), (std::vector<std::string>{"light: Delete…", "dark: Delete…"}));
    }
    sidebar->requestDeletion(LibrarySource::crate(crate));
    ASSERT_TRUE(sidebar->deletionDialog());
    // The question must hold the name character for character; userTextFaults() then has to find
    // nothing wrong with how the dialog shows it.
    EXPECT_EQ(sidebar->deletionDialog()->text(), QString::fromStdString("Delete \"" + test::hostileNameOf("crate") + "\"?"));
    EXPECT_EQ(test::userTextFaults(*sidebar->deletionDialog()), std::vector<std::string>());
    EXPECT_FALSE(test::grabPng(*sidebar->deletionDialog(), "sidebar-delete-hostile-name").empty());
    // Turns the question down, so the dialog is not left open when the test ends.
    sidebar->deletionDialog()->reject();
}

TEST_F(LibrarySidebarTest, looksRightInBothAppearances) {
    for (int i = 0; i < 5; ++i) rig.addTrack("t" + std::to_string(i));
    const auto track = rig.addTrack("played");
    for (int i = 0; i < 3; ++i) {
        // The sessions start a day (86400 seconds) apart, each with one play a minute in. The
        // first has no name, so the picture also shows the title that replaces one.
        const auto session = rig.store().beginSession(i == 0 ? "" : "Friday set " + std::to_string(i), LibraryDate{7.6e8 + i * 86400.0});
        rig.store().recordPlay(track, "A", session.id, LibraryDate{7.6e8 + i * 86400.0 + 60});
    }
    // Long for a sidebar 204 pixels wide, and selected below, so the picture shows how such a
    // title and its count share the row.
    const auto crate = rig.store().createCrate("Warm-up selections for long evenings").id;
    rig.store().addTracksToCrate({1, 2, 3}, crate);
    rig.store().createCrate("Peak time");
    rig.store().createPlaylist("Saturday");
    model.setLibraryScope(TrackQuery::Crate{crate});
    settle();
    // The test passes once both pictures could be taken; whether they look right is for the person
    // who opens them to judge.
    grabBoth("sidebar");
}

}  // namespace
}  // namespace kova
