#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "app/support/DangerPixels.h"
#include "app/support/GrabPng.h"
#include "app/support/HostileNames.h"
#include "design/DesignTokens.h"
#include "features/library/sidebar/LibrarySidebar.h"
#include "features/library/sidebar/LibrarySidebarRow.h"
#include "features/library/table/LibraryDrag.h"

namespace kova {
namespace {

struct LibrarySidebarTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;
    QWidget window;
    LibrarySidebar* sidebar = nullptr;

    void SetUp() override {
        window.resize(1180, 800);
        window.setAutoFillBackground(true);
        auto* line = new QHBoxLayout(&window);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        sidebar = new LibrarySidebar(model, c, &window);
        sidebar->setFixedWidth(204);
        line->addWidget(sidebar);
        line->addStretch(1);
        window.show();
    }

    LibrarySidebarRow* row(const std::string& identifier) {
        return sidebar->findChild<LibrarySidebarRow*>(QString::fromStdString("library-source-" + identifier));
    }
    std::vector<std::string> identifiers() {
        std::vector<std::string> out;
        for (auto* r : sidebar->rows()) out.push_back(r->source().identifier());
        return out;
    }
    int hints() {
        int n = 0;
        for (auto* label : sidebar->findChildren<QLabel*>("library-hint")) n += label->isVisible() ? 1 : 0;
        return n;
    }
    std::string lastNotice(QSignalSpy& spy) {
        return spy.isEmpty() ? std::string() : spy.last().at(0).toString().toStdString();
    }
    void name(LibraryNameRequest::Purpose purpose, const std::string& text) {
        c.setNameRequest(LibraryNameRequest{QUuid::createUuid(), purpose, text});
        c.commitName(model);
    }
    void settle() {
        rig.reload();
        QCoreApplication::processEvents();
    }
    // Grabs the window as "<name>-light" and "<name>-dark", on the canvas colour of each
    // appearance; ends in the dark one.
    void grabBoth(const std::string& name) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(appearance);
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, KOVA::Palette::canvas.current());
            window.setPalette(palette);
            QCoreApplication::processEvents();
            const bool light = appearance == Appearance::light;
            EXPECT_FALSE(test::grabPng(window, name + (light ? "-light" : "-dark")).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
};

TEST_F(LibrarySidebarTest, anEmptyLibraryShowsTheThreeHintsAndTheFirstCrateRemovesItsHint) {
    settle();
    EXPECT_EQ(hints(), 3);
    EXPECT_EQ(identifiers(), (std::vector<std::string>{"all", "favourites", "history", "not-analysed", "missing"}));
    ASSERT_TRUE(sidebar->findChild<QToolButton*>("library-add-crates"));
    QTest::mouseClick(sidebar->findChild<QToolButton*>("library-add-crates"), Qt::LeftButton);
    ASSERT_TRUE(c.nameRequest());
    EXPECT_EQ(c.nameRequest()->text, "New Crate");
    EXPECT_EQ(c.nameRequest()->purpose, LibraryNameRequest::Purpose::newCrate());
    c.commitName(model);
    settle();
    EXPECT_EQ(hints(), 2);
    QTest::mouseClick(sidebar->findChild<QToolButton*>("library-add-playlists"), Qt::LeftButton);
    EXPECT_EQ(c.nameRequest()->text, "New Playlist");
    QTest::mouseClick(sidebar->findChild<QToolButton*>("library-add-smart"), Qt::LeftButton);
    ASSERT_TRUE(c.smartDraft());
    EXPECT_EQ(c.smartDraft()->name, "New Smart Crate");
}

TEST_F(LibrarySidebarTest, onlyTheFirstEightOfTwelveSessionsAreListedIndentedWithTheirCounts) {
    const auto track = rig.addTrack("t");
    for (int i = 0; i < 12; ++i) {
        const auto session = rig.store().beginSession(i == 11 ? "" : "Set " + std::to_string(i), LibraryDate{1000.0 * i});
        for (int plays = 0; plays <= i; ++plays) rig.store().recordPlay(track, "A", session.id, LibraryDate{1000.0 * i + plays});
    }
    settle();
    ASSERT_EQ(c.sessions().size(), 12u);
    std::vector<LibrarySidebarRow*> sessions;
    for (auto* r : sidebar->rows())
        if (r->source().kind == LibrarySource::Kind::history && r->source().id) sessions.push_back(r);
    ASSERT_EQ(sessions.size(), 8u);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_TRUE(sessions[i]->indent());
        EXPECT_EQ(sessions[i]->source().id, c.sessions()[i].id);
        EXPECT_EQ(sessions[i]->count(), c.sessions()[i].entryCount);
    }
    EXPECT_FALSE(row("history")->count());
    EXPECT_FALSE(row("history")->indent());
    // The newest session has no name: its start time stands in.
    EXPECT_FALSE(sessions[0]->title().isEmpty());
    EXPECT_FALSE(sessions[0]->title().startsWith("Set"));
}

TEST_F(LibrarySidebarTest, namesAreTrimmedAndEmptyOrLineBreakNamesChangeNothing) {
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    auto revision = model.libraryRevision();
    name(LibraryNameRequest::Purpose::newCrate(), "   \t ");
    EXPECT_FALSE(c.nameRequest());
    EXPECT_EQ(model.libraryRevision(), revision);
    EXPECT_TRUE(rig.store().crates().empty());

    name(LibraryNameRequest::Purpose::newCrate(), "\n\n");
    EXPECT_EQ(lastNotice(notices), "Invalid argument: a crate needs a name");
    EXPECT_EQ(model.libraryRevision(), revision);

    name(LibraryNameRequest::Purpose::newCrate(), "  Warm Up\t ");
    ASSERT_EQ(rig.store().crates().size(), 1u);
    const Crate crate = rig.store().crates()[0];
    EXPECT_EQ(crate.name, "Warm Up");
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Crate{crate.id}));  // selected at once
    EXPECT_EQ(model.libraryRevision(), revision + 1);
    settle();
    EXPECT_TRUE(row("crate-" + std::to_string(crate.id))->selected());

    name(LibraryNameRequest::Purpose::renameCrate(crate.id), " Peak ");
    EXPECT_EQ(rig.store().crates()[0].name, "Peak");
    name(LibraryNameRequest::Purpose::renamePlaylist(4242), "Gone");
    EXPECT_EQ(lastNotice(notices), "Not found: playlist 4242");
}

TEST_F(LibrarySidebarTest, renamingASmartCrateKeepsItsMatchAndRules) {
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
    EXPECT_EQ(model.libraryRevision(), revision + 2);
}

TEST_F(LibrarySidebarTest, deletingTheSelectedSourceSelectsAllTracksAfterConfirmation) {
    const auto keep = rig.store().createCrate("Keep").id;
    const auto gone = rig.store().createCrate("Warm Up").id;
    model.setLibraryScope(TrackQuery::Crate{gone});
    settle();
    QMenu menu;
    sidebar->populateMenu(menu, LibrarySource::crate(gone), "Warm Up");
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), "Rename…");
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    menu.actions()[2]->trigger();
    EXPECT_EQ(sidebar->deletion(), LibrarySource::crate(gone));
    EXPECT_EQ(sidebar->deletionTitle(), "Delete \"Warm Up\"?");
    ASSERT_TRUE(sidebar->deletionDialog());
    EXPECT_EQ(sidebar->deletionDialog()->informativeText(), "Tracks stay in the library, and audio files are never touched.");
    QTest::mouseClick(sidebar->deletionDialog()->findChild<QPushButton*>("library-delete-confirm-delete"), Qt::LeftButton);
    EXPECT_FALSE(sidebar->deletion());
    EXPECT_EQ(sidebar->deletionTitle(), "Delete?");
    EXPECT_EQ(rig.store().crates().size(), 1u);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::All{}));

    // Another source than the current one: the selection stays; Cancel deletes nothing.
    model.setLibraryScope(TrackQuery::Favorites{});
    sidebar->requestDeletion(LibrarySource::crate(keep));
    QTest::mouseClick(sidebar->deletionDialog()->findChild<QPushButton*>("library-delete-confirm-cancel"), Qt::LeftButton);
    EXPECT_EQ(rig.store().crates().size(), 1u);
    c.deleteSource(LibrarySource::crate(keep), model);
    EXPECT_TRUE(rig.store().crates().empty());
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Favorites{}));
}

TEST_F(LibrarySidebarTest, contextMenusByKind) {
    const auto smart = rig.store().createSmartCrate("S", SmartCrate::Match::all, {}).id;
    settle();
    const auto texts = [&](const LibrarySource& source) {
        QMenu menu;
        sidebar->populateMenu(menu, source, "T");
        std::vector<std::string> out;
        for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    };
    for (const auto& none : {LibrarySource::all(), LibrarySource::favorites(), LibrarySource::unanalysed(),
                             LibrarySource::missing(), LibrarySource::history()})
        EXPECT_TRUE(texts(none).empty());
    EXPECT_EQ(texts(LibrarySource::history(3)), (std::vector<std::string>{"-", "Delete…"}));
    EXPECT_EQ(texts(LibrarySource::playlist(3)), (std::vector<std::string>{"Rename…", "-", "Delete…"}));
    EXPECT_EQ(texts(LibrarySource::smartCrate(smart)), (std::vector<std::string>{"Edit Rules…", "Rename…", "-", "Delete…"}));
    QMenu menu;
    sidebar->populateMenu(menu, LibrarySource::smartCrate(smart), "S");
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
    rig.store().createSmartCrate("S", SmartCrate::Match::all, {});
    const auto session = rig.store().beginSession("s", LibraryDate{1});
    rig.store().recordPlay(a, "A", session.id, LibraryDate{2});
    rig.store().addTracksToPlaylist({a}, playlist);
    settle();

    // Through the row's own drag and drop events.
    QMimeData payload;
    payload.setText(QString::fromStdString(LibraryDrag::payload({a, b})));
    LibrarySidebarRow* playlistRow = row("playlist-" + std::to_string(playlist));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(playlistRow, &enter);
    EXPECT_TRUE(playlistRow->targeted());
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(playlistRow, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_FALSE(playlistRow->targeted());
    EXPECT_EQ(rig.store().playlistEntries(playlist).size(), 3u);  // a again, then b

    const std::vector<std::string> items{LibraryDrag::payload({a, b})};
    EXPECT_TRUE(sidebar->drop(LibrarySource::crate(crate), items));
    EXPECT_EQ(rig.store().crates()[0].trackCount, 2);
    EXPECT_TRUE(sidebar->drop(LibrarySource::favorites(), items));
    EXPECT_TRUE(rig.store().track(b)->favorite);
    EXPECT_FALSE(sidebar->drop(LibrarySource::crate(crate), {"not a payload"}));

    settle();
    for (auto* r : sidebar->rows()) {
        const auto kind = r->source().kind;
        const bool takes = kind == LibrarySource::Kind::crate || kind == LibrarySource::Kind::playlist ||
                           kind == LibrarySource::Kind::favorites;
        EXPECT_EQ(r->acceptsTracks(), takes) << r->source().identifier();
        QDragEnterEvent hover(QPoint(5, 5), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(r, &hover);
        EXPECT_EQ(r->targeted(), takes) << r->source().identifier();
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(r, &leave);
        if (!takes) {
            EXPECT_FALSE(sidebar->drop(r->source(), items)) << r->source().identifier();
        }
    }

    // A playlist insert that fails is still a handled drop, with the store's notice.
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    const auto revision = model.libraryRevision();
    EXPECT_TRUE(sidebar->drop(LibrarySource::playlist(playlist), {LibraryDrag::payload({a, 9999})}));
    EXPECT_EQ(lastNotice(notices), "Not found: track");
    EXPECT_EQ(model.libraryRevision(), revision);
}

// The keyboard chooses a source as a click does: Tab reaches a row, Space or Return lists its
// source, and the rows made anew for the new counts keep the focus on the row chosen.
TEST_F(LibrarySidebarTest, spaceOrReturnOnAFocusedRowChoosesItsSource) {
    std::vector<std::int64_t> tracks;
    for (int i = 0; i < 3; ++i) tracks.push_back(rig.addTrack("t" + std::to_string(i)));
    const auto crate = rig.store().createCrate("C").id;
    settle();
    const auto shown = [&](const std::string& identifier) -> LibrarySidebarRow* {
        for (LibrarySidebarRow* r : sidebar->rows())
            if (r->source().identifier() == identifier) return r;
        return nullptr;
    };
    const std::string crateRow = "crate-" + std::to_string(crate);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::hangLimitMs()));
    // The list is one stop of Tab, at the source listed; a click focuses any row.
    EXPECT_EQ(shown("all")->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(shown(crateRow)->focusPolicy(), Qt::ClickFocus);
    shown(crateRow)->setFocus(Qt::TabFocusReason);
    LibrarySidebarRow* before = shown(crateRow);
    QTest::keyClick(before, Qt::Key_Space);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Crate{crate}));
    // A track filed meanwhile changes the crate's count, and the rows are made anew.
    rig.store().addTracksToCrate({tracks[0]}, crate);
    settle();
    ASSERT_NE(shown(crateRow), before);
    EXPECT_TRUE(shown(crateRow)->hasFocus());
    EXPECT_TRUE(shown(crateRow)->selected());
    // The row the keyboard is on shows its ring, in both appearances.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    grabBoth("sidebar-keyboard");
    QTest::keyClick(shown("favourites"), Qt::Key_Return);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Favorites{}));
}

// The sources are one list to the keyboard: Down and Up move the focus from row to row, stopping
// at the ends and choosing nothing, and Tab leaves the list for the next control (the New of the
// playlists) instead of going through its rows; coming back, the focus enters the list at the
// source listed.
TEST_F(LibrarySidebarTest, theArrowsMoveFromSourceToSourceAndTabLeavesTheList) {
    const auto crate = rig.store().createCrate("C").id;
    settle();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::hangLimitMs()));
    row("all")->setFocus(Qt::TabFocusReason);
    const auto focusedRow = [&]() -> std::string {
        auto* r = qobject_cast<LibrarySidebarRow*>(QApplication::focusWidget());
        return r ? r->source().identifier() : std::string();
    };
    for (const auto& [key, to] : std::vector<std::pair<Qt::Key, std::string>>{
             {Qt::Key_Up, "all"}, {Qt::Key_Down, "favourites"}, {Qt::Key_Down, "history"}, {Qt::Key_Up, "favourites"}}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(focusedRow(), to);
    }
    for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    const std::string last = "crate-" + std::to_string(crate);
    EXPECT_EQ(focusedRow(), last) << "the crates follow the library's own sources";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focusedRow(), last) << "Down at the last row stays there";
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::All{})) << "the arrows chose a source";
    for (LibrarySidebarRow* r : sidebar->rows())
        EXPECT_EQ(r->focusPolicy(), r->source().identifier() == last ? Qt::StrongFocus : Qt::ClickFocus)
            << r->source().identifier();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "library-add-playlists");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "library-add-crates");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusedRow(), "all") << "Shift+Tab comes back into the list at the source listed";
}

TEST_F(LibrarySidebarTest, identifiersCountsIconsAndSelection) {
    for (int i = 0; i < 5; ++i) rig.addTrack("t" + std::to_string(i));
    const auto crate = rig.store().createCrate("C").id;
    settle();
    EXPECT_TRUE(row("favourites"));
    EXPECT_TRUE(row("not-analysed"));
    EXPECT_TRUE(row("crate-" + std::to_string(crate)));
    EXPECT_EQ(row("all")->accessibilityValue(), "5 tracks");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row("all"))->text(QAccessible::Value), "5 tracks");
    EXPECT_EQ(row("favourites")->accessibilityValue(), "");
    EXPECT_EQ(row("all")->accessibleName(), "All Tracks");
    EXPECT_TRUE(row("all")->selected());
    EXPECT_EQ(row("favourites")->symbol(), "heart");
    QTest::mouseClick(row("favourites"), Qt::LeftButton);
    EXPECT_EQ(model.libraryScope(), TrackQuery::Scope(TrackQuery::Favorites{}));
    EXPECT_TRUE(row("favourites")->selected());
    EXPECT_FALSE(row("all")->selected());
    EXPECT_EQ(row("favourites")->symbol(), "heart.fill");

    // While the smart crate editor is open no row is selected; a click closes it, also on the
    // row that was selected before.
    c.newSmartCrate();
    for (auto* r : sidebar->rows()) EXPECT_FALSE(r->selected()) << r->source().identifier();
    QTest::mouseClick(row("favourites"), Qt::LeftButton);
    EXPECT_FALSE(c.smartDraft());
    EXPECT_TRUE(row("favourites")->selected());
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
        EXPECT_EQ(test::itemsDrawnInDanger(menu), (std::vector<std::string>{"light: Delete…", "dark: Delete…"}));
    }
    sidebar->requestDeletion(LibrarySource::crate(crate));
    ASSERT_TRUE(sidebar->deletionDialog());
    EXPECT_EQ(sidebar->deletionDialog()->text(), QString::fromStdString("Delete \"" + test::hostileNameOf("crate") + "\"?"));
    EXPECT_EQ(test::userTextFaults(*sidebar->deletionDialog()), std::vector<std::string>());
    EXPECT_FALSE(test::grabPng(*sidebar->deletionDialog(), "sidebar-delete-hostile-name").empty());
    sidebar->deletionDialog()->reject();
}

TEST_F(LibrarySidebarTest, looksRightInBothAppearances) {
    for (int i = 0; i < 5; ++i) rig.addTrack("t" + std::to_string(i));
    const auto track = rig.addTrack("played");
    for (int i = 0; i < 3; ++i) {
        const auto session = rig.store().beginSession(i == 0 ? "" : "Friday set " + std::to_string(i), LibraryDate{7.6e8 + i * 86400.0});
        rig.store().recordPlay(track, "A", session.id, LibraryDate{7.6e8 + i * 86400.0 + 60});
    }
    const auto crate = rig.store().createCrate("Warm-up selections for long evenings").id;
    rig.store().addTracksToCrate({1, 2, 3}, crate);
    rig.store().createCrate("Peak time");
    rig.store().createPlaylist("Saturday");
    model.setLibraryScope(TrackQuery::Crate{crate});
    settle();
    grabBoth("sidebar");
}

}  // namespace
}  // namespace kova
