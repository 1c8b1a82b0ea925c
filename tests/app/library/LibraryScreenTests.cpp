#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>
#include <fstream>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "app/AccessibleSupport.h"
#include "app/support/DangerPixels.h"
#include "app/support/DirectionNames.h"
#include "app/support/GrabPng.h"
#include "app/support/HostileNames.h"
#include "app/support/NulNames.h"
#include "app/support/WarningSymbol.h"
#include "design/DesignTokens.h"
#include "design/EmptyState.h"
#include "design/NameField.h"
#include "design/SymbolNote.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/library/LibraryView.h"
#include "features/library/bars/LibraryFooter.h"
#include "features/library/crates/LibrarySmartCrates.h"
#include "features/library/facts/TrackFactsText.h"
#include "features/library/sheets/LibrarySheets.h"
#include "features/library/sidebar/LibrarySidebar.h"
#include "features/library/sidebar/LibrarySidebarRow.h"
#include "features/library/sidebar/LibrarySource.h"
#include "features/library/table/LibraryDeckObserver.h"
#include "features/library/table/LibraryDrag.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackMenu.h"
#include "features/library/table/LibraryTrackTable.h"
#include "features/library/table/RatingStars.h"
#include "shell/SettingsStore.h"
#include "support/FreezeGuard.h"
#include "support/HangLimit.h"
#include "app/support/SettleTasks.h"

namespace kova {
namespace {

// ---- Deck observer

DeckStatus deck(int index, bool playing, bool master, std::optional<int> tonic = 9, double shift = 0,
                double bpm = 124) {
    DeckStatus d(index);
    d.playing = playing;
    d.isMaster = master;
    d.keyShift = shift;
    d.bpm = bpm;
    LoadedTrack t;
    if (tonic) t.key = KeyEstimate(*tonic, KeyMode::minor, 0.8);
    d.track = t;
    return d;
}

// Selects the listed row of track `trackID`, waits until the inspector shows it, and gives the row.
std::int64_t showInspectorOf(LibraryController& controller, std::int64_t trackID) {
    std::int64_t row = 0;
    for (const auto& r : controller.rows())
        if (r.track.id == trackID) row = r.id;
    controller.setSelection({row});
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.inspector().has_value() && controller.inspector()->trackID == trackID;
    })) << "the inspector never showed track " << trackID;
    return row;
}

TEST(LibraryDeckObserverTest, referenceFollowsThePlayingMasterThenTheFirstPlayingDeck) {
    std::array<DeckStatus, 4> decks{deck(0, true, false), deck(1, false, true), deck(2, true, true), deck(3, false, false)};
    EXPECT_EQ(LibraryDeckObserver::reference(decks)->deck, 2);
    decks[2].isMaster = false;
    EXPECT_EQ(LibraryDeckObserver::reference(decks)->deck, 0);
    decks[0].track.reset();  // the reference deck holds nothing: no reference, even though C does
    EXPECT_FALSE(LibraryDeckObserver::reference(decks));
    decks[0].playing = decks[2].playing = false;
    EXPECT_FALSE(LibraryDeckObserver::reference(decks));
    EXPECT_EQ(LibraryDeckObserver::playing(decks), (std::array<bool, 4>{false, false, false, false}));
}

TEST(LibraryDeckObserverTest, keyShiftAndTempoRounding) {
    const auto code = [](int tonic, double shift) {
        std::array<DeckStatus, 4> decks{deck(0, true, false, tonic, shift), deck(1, false, false), deck(2, false, false),
                                        deck(3, false, false)};
        return LibraryDeckObserver::reference(decks)->camelot.value_or("none");
    };
    const std::string a = KeyEstimate(9, KeyMode::minor, 0).camelot();
    EXPECT_EQ(code(9, 12), a);
    EXPECT_EQ(code(9, -12), a);
    EXPECT_EQ(code(0, -1), KeyEstimate(11, KeyMode::minor, 0).camelot());
    EXPECT_EQ(code(5, -0.5), KeyEstimate(4, KeyMode::minor, 0).camelot());
    EXPECT_EQ(code(5, 0.5), KeyEstimate(6, KeyMode::minor, 0).camelot());
    for (const auto& [bpm, want] : std::vector<std::pair<double, double>>{{127.96, 128.0}, {127.94, 127.9}}) {
        std::array<DeckStatus, 4> decks{deck(0, true, false, std::nullopt, 0, bpm), deck(1, false, false),
                                        deck(2, false, false), deck(3, false, false)};
        const auto ref = LibraryDeckObserver::reference(decks);
        EXPECT_DOUBLE_EQ(ref->bpm, want);
        EXPECT_FALSE(ref->camelot);
    }
}

// ---- Footer and texts

// The total length is walked once per listing: a re-read listing with another length shows it,
// a change of the selection alone keeps it.
TEST(LibraryFooterTest, theTotalLengthFollowsEachNewListing) {
    test::LibraryRig rig;
    const std::int64_t first = rig.addTrack("One");
    const std::int64_t second = rig.addTrack("Two");
    const auto setDuration = [&](std::int64_t id, double seconds) {
        Track track = *rig.store().track(id);
        track.duration = seconds;
        rig.store().upsertTrack(track);
    };
    setDuration(first, 120);
    setDuration(second, 180);
    LibraryFooter footer(*rig.model, *rig.controller);
    auto* count = footer.findChild<QLabel*>("library-count");
    ASSERT_TRUE(count);
    rig.reload(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(count->text(), "2 tracks · 5 min");
    setDuration(second, 600);
    rig.reload(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(count->text(), "2 tracks · 12 min");
    rig.controller->setSelection({first});
    QCoreApplication::processEvents();
    EXPECT_EQ(count->text(), "2 tracks · 12 min · 1 selected");
}

TEST(LibraryFooterTest, lengthTexts) {
    const std::vector<std::pair<double, std::string>> cases{
        {30, "1 min"}, {0, "0 min"}, {3600, "1 h 00 min"}, {3599, "59 min"}, {3 * 3600 + 5 * 60 + 59, "3 h 05 min"},
        {std::nan(""), "–"}, {INFINITY, "–"}, {1e300, "–"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(LibraryFooter::length(seconds), text) << seconds;
    EXPECT_EQ(LibraryFooter::analysisText(0, 12), "Analysing 1 of 12");
    EXPECT_EQ(LibraryFooter::referenceText(HarmonicReference{1, std::nullopt, 0}), "— · — BPM");
    EXPECT_EQ(LibraryFooter::referenceText(HarmonicReference{1, "8A", 124}), "8A · 124.0 BPM");
    EXPECT_EQ(LibraryTagSheet::titleFor(1), "Edit Tags");
    EXPECT_EQ(LibraryTagSheet::titleFor(3), "Edit Tags of 3 Tracks");
    EXPECT_EQ(LibraryView::removalTitle(1), "Remove this track from the library?");
    EXPECT_EQ(LibraryView::removalTitle(3), "Remove 3 tracks from the library?");
}

// ---- Cells

TEST(LibraryCellsTest, tempoKeyAndMatch) {
    Track t;
    t.path = "/Music/Set/intro.wav";
    EXPECT_EQ(LibraryCells::titleText(t), "intro.wav");
    EXPECT_EQ(LibraryCells::tempoText(t), "–");
    t.bpm = 0;
    EXPECT_EQ(LibraryCells::tempoText(t), "–");
    t.bpm = 127.96;
    EXPECT_EQ(LibraryCells::tempoText(t), "128.0");
    EXPECT_EQ(LibraryCells::keyCell(t).text, "–");
    t.key = "Am";
    EXPECT_EQ(LibraryCells::keyCell(t).text, "Am");
    EXPECT_FALSE(LibraryCells::keyCell(t).primary);
    t.camelot = "8A";
    EXPECT_EQ(LibraryCells::keyCell(t).text, "8A");
    EXPECT_TRUE(LibraryCells::keyCell(t).primary);
    EXPECT_EQ(LibraryCells::keyCell(t).help, "A minor");
    EXPECT_EQ(LibraryCells::matchIcon(1, 4.0).symbol, "checkmark.circle.fill");
    EXPECT_EQ(LibraryCells::matchIcon(1, 8.0).symbol, "circle.lefthalf.filled");
    EXPECT_EQ(LibraryCells::matchIcon(1, 8.1).symbol, "xmark.circle");
    EXPECT_EQ(LibraryCells::matchIcon(2, 1.0).symbol, "xmark.circle");
    EXPECT_EQ(LibraryCells::matchIcon(std::nullopt, 1.0).symbol, "questionmark.circle");
    EXPECT_EQ(LibraryCells::matchCell(t, std::nullopt).help, "Shown while a deck is playing.");
    t.missing = true;
    EXPECT_EQ(LibraryCells::statusMark(t)->symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(LibraryCells::statusMark(t)->help, "The audio file is missing: /Music/Set/intro.wav");
    t.missing = false;
    t.analysisVersion = 1;
    EXPECT_FALSE(LibraryCells::statusMark(t));
    EXPECT_EQ(LibraryTableModel::width(LibraryTableColumn::load, true, 4), 104);
    EXPECT_EQ(LibraryTableModel::width(LibraryTableColumn::load, true, 2), 54);
}

TEST(LibraryCellsTest, resizableColumnsShareSpareWidthByIdealAndGiveUpOnlyDownToTheirMinimum) {
    using Fit = LibraryTableModel::ColumnFit;
    // Fixed 50, then two flexing columns of ideal 100 and 50 (minimums 80 and 40).
    const std::vector<Fit> columns{{50, 50, false}, {100, 80, true}, {50, 40, true}};
    struct Case {
        int available;
        std::vector<int> widths;
    };
    for (const Case& c : std::vector<Case>{{200, {50, 100, 50}},
                                           {350, {50, 200, 100}},   // 150 spare: 2 to 1, as the ideals
                                           {351, {50, 201, 100}},   // a rounded pixel goes left
                                           {185, {50, 90, 45}},     // 15 missing: 2 to 1, as the slack
                                           {100, {50, 80, 40}}}) {  // never under the minimums
        EXPECT_EQ(LibraryTableModel::fitColumns(columns, c.available), c.widths) << c.available;
    }
    // A column the user dragged keeps its width; the others flex around it.
    EXPECT_EQ(LibraryTableModel::fitColumns({{50, 50, false}, {160, 80, false}, {50, 40, true}}, 350),
              (std::vector<int>{50, 160, 140}));
}

// ---- Inspector

TEST(LibraryInspectorTextTest, formatFactsArrangeAndTags) {
    Track t;
    t.format = "mp3";
    t.sampleRate = 44100;
    t.channels = 2;
    t.bitRate = 320000;
    EXPECT_EQ(LibraryInspectorText::fileFormat(t), "MP3 · 44.1 kHz · stereo · 320 kbps");
    t.sampleRate = 48000;
    t.channels = 6;
    t.bitRate = 127999;
    EXPECT_EQ(LibraryInspectorText::fileFormat(t), "MP3 · 48.0 kHz · 6 ch · 127 kbps");
    EXPECT_EQ(LibraryInspectorText::fileFormat(Track{}), "");

    t.analysisVersion = 1;
    t.bpm = 0;
    t.camelot = "8A";
    t.keyConfidence = 0.873;
    t.loudnessLUFS = -9.34;
    t.peakDBFS = -0.5;
    t.gainDB = 2;
    const auto facts = LibraryInspectorText::analysisFacts(t);
    EXPECT_EQ(facts[0].value, "– BPM");
    EXPECT_FALSE(facts[0].detail);
    EXPECT_EQ(facts[1].value, "8A · A minor");
    EXPECT_EQ(facts[1].detail, "confidence 87 %");
    EXPECT_EQ(facts[2].value, "-9.3 LUFS");
    EXPECT_EQ(facts[2].detail, "peak -0.5 dBFS");
    EXPECT_EQ(facts[3].value, "+2.0 dB");
    EXPECT_EQ(facts[3].detail, "towards -14 LUFS");
    t.camelot.reset();
    t.key = "Am";
    EXPECT_EQ(LibraryInspectorText::analysisFacts(t)[1].value, "Am");

    const auto a = LibraryInspectorText::arrange(260, {{100, 20}, {100, 20}, {100, 20}});
    EXPECT_EQ(a.points, (std::vector<QPointF>{{0, 0}, {105, 0}, {0, 25}}));
    EXPECT_EQ(a.size, QSizeF(260, 45));
    const auto wide = LibraryInspectorText::arrange(260, {{300, 20}});
    EXPECT_EQ(wide.points, (std::vector<QPointF>{{0, 0}}));
    EXPECT_EQ(LibraryInspectorText::arrange(std::nullopt, {}).size, QSizeF(260, 0));

    EXPECT_EQ(LibraryInspectorText::addTags({"house"}, "House, Deep"), (std::vector<std::string>{"house", "Deep"}));
    // Full case folding, beyond ASCII: Ä matches ä, STRASSE matches Straße.
    EXPECT_EQ(LibraryInspectorText::addTags({"\u00e4rger", "Stra\u00dfe"}, "\u00c4RGER, STRASSE, Neu"),
              (std::vector<std::string>{"\u00e4rger", "Stra\u00dfe", "Neu"}));
    EXPECT_FALSE(LibraryInspectorText::addTags({"house"}, ", ,"));
    EXPECT_EQ(LibraryInspectorText::removeTag({"Deep", "deep", "Deep"}, "Deep"), (std::vector<std::string>{"deep"}));
    EXPECT_EQ(LibraryInspectorText::bands("nonsense")[0], 0xFF4B3Au);
}

// ---- Table and screen on a real library

struct LibraryScreenTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;

    void settle() {
        rig.reload();
        QCoreApplication::processEvents();
    }
    std::vector<std::string> actions(QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) out.push_back(a->text().toStdString());
        return out;
    }
    QAction* action(QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    void fixture() {
        const char* titles[] = {"Aurora", "Basswalk", "Cinder", "Drift", "Ember", "Fathom", "Glow", "Halo", "Ion", "Jade"};
        for (int i = 0; i < 10; ++i) {
            const auto id = rig.addTrack(titles[i], i % 2 ? "Mira Sol" : "Kato");
            TrackAnalysis a;
            a.bpm = 120 + i;
            a.camelot = std::to_string(1 + i) + (i % 2 ? "A" : "B");
            a.key = "Am";
            a.analysisVersion = 1;
            Track full = *rig.store().track(id);
            full.duration = 200 + 17 * i;
            full.genre = i % 3 ? "Deep House" : "Techno";
            rig.store().upsertTrack(full);
            if (i != 3) rig.store().setAnalysis(id, a);
            if (i == 1) rig.store().setRating(id, 4);
            if (i == 2) rig.store().setFavorite(id, true);
        }
    }
};

TEST_F(LibraryScreenTest, unchangedRowIdsKeepTheModelAndOnlyANewSourceResetsIt) {
    fixture();
    settle();
    LibraryTrackTable table(model, c, false);
    table.resize(900, 400);
    QSignalSpy resets(&table.tableModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&table.tableModel(), &QAbstractItemModel::dataChanged);
    // The selected row is one the search below keeps.
    const auto glow = std::find_if(c.rows().begin(), c.rows().end(), [](auto& r) { return r.track.title == "Glow"; });
    ASSERT_NE(glow, c.rows().end());
    const std::int64_t selected = glow->id;
    c.setSelection({selected});
    QCoreApplication::processEvents();
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 1);
    rig.store().setRating(glow->track.id, 5);
    model.raiseLibraryRevision();
    settle();
    EXPECT_EQ(resets.size(), 0);
    EXPECT_GE(changes.size(), 1);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 1);
    model.setLibrarySearch("glow");
    settle();
    // A search removes rows in place: only a new source resets the model. The selection survives
    // by row id: the Glow row is still listed and still selected.
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(c.rows().size(), 1u);
    ASSERT_EQ(c.rows()[0].id, selected);
    const QModelIndexList rows = table.selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].row(), 0);
    model.setLibraryScope(TrackQuery::Favorites{});
    settle();
    EXPECT_EQ(resets.size(), 1);
}

TEST_F(LibraryScreenTest, aLateInspectorResultForAnotherTrackIsDropped) {
    fixture();
    settle();
    c.setSelection({c.rows()[0].id});
    std::optional<bool> first;
    loadInspector(c, c.rows()[0].track, model, [&](bool applied) { first = applied; });
    c.setSelection({c.rows()[1].id});
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return first.has_value();
    }));
    EXPECT_FALSE(*first);
    EXPECT_FALSE(c.inspector());
    std::optional<bool> second;
    loadInspector(c, c.rows()[1].track, model, [&](bool applied) { second = applied; });
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return second.has_value();
    }));
    EXPECT_TRUE(*second);
    EXPECT_EQ(c.inspector()->trackID, c.rows()[1].track.id);
    loadInspector(c, std::nullopt, model);
    EXPECT_FALSE(c.inspector());
}

TEST_F(LibraryScreenTest, dragCarriesOneLinePerRowInTableOrderAndReturnNeedsASelection) {
    fixture();
    settle();
    LibraryTrackTable table(model, c, false);
    auto& m = table.tableModel();
    std::unique_ptr<QMimeData> data(m.mimeData({m.index(3, 0), m.index(1, 2), m.index(1, 0)}));
    EXPECT_EQ(data->text().toStdString(), "kova-track:" + std::to_string(c.rows()[1].track.id) + "\nkova-track:" +
                                              std::to_string(c.rows()[3].track.id));
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&table, &ret);
    EXPECT_FALSE(ret.isAccepted());
    c.setSelection({c.rows()[2].id, c.rows()[0].id});
    QKeyEvent ret2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&table, &ret2);
    EXPECT_TRUE(ret2.isAccepted());
}

TEST_F(LibraryScreenTest, paintedStarsSetTheRatingAndAPlayingDecksLoadButtonDoesNothing) {
    fixture();
    settle();
    LibraryTrackTable table(model, c, false);
    table.resize(1000, 400);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, test::hangLimitMs()));
    const QRect cell = table.visualRect(table.tableModel().index(0, 6));  // Rating
    const QPoint star3 = LibraryCellDelegate::starRect(cell, 3).center().toPoint();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, star3);
    EXPECT_EQ(rig.store().track(c.rows()[0].track.id)->rating, 3);
    EXPECT_TRUE(table.findChildren<QWidget*>().size() < 40);  // no widget per cell
    // The painted stars are the rating control's: filled ones in the warning colour.
    settle();
    const QImage painted = table.viewport()->grab().toImage();
    const QColor filled = painted.pixelColor(LibraryCellDelegate::starRect(cell, 1).center().toPoint());
    const QColor warning = RatingStars::starColour(true);
    EXPECT_LT(std::abs(filled.red() - warning.red()) + std::abs(filled.green() - warning.green()) +
                  std::abs(filled.blue() - warning.blue()),
              60);

    LibraryTrackTable compact(model, c, true);
    compact.resize(1000, 400);
    compact.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&compact, test::hangLimitMs()));
    c.setPlayingDecks({true, false, false, false});
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    const QRect load = compact.visualRect(compact.tableModel().index(0, 0));
    QTest::mouseClick(compact.viewport(), Qt::LeftButton, {}, LibraryCellDelegate::loadButtonRect(load, 0).center().toPoint());
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.loadProgress().empty());

    // Each Load button is an element of its own, inside the row's Load cell: its label, value,
    // enabled state and help.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&compact);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->tableInterface(), nullptr);
    QAccessibleInterface* first = grid->tableInterface()->cellAt(0, 0)->parent();
    ASSERT_NE(first, nullptr);
    std::map<QString, QAccessibleInterface*> byName;
    for (int i = 0; i < first->childCount(); ++i) {
        QAccessibleInterface* cell = first->child(i);
        byName[cell->text(QAccessible::Name)] = cell;
        for (int j = 0; j < cell->childCount(); ++j) byName[cell->child(j)->text(QAccessible::Name)] = cell->child(j);
    }
    ASSERT_TRUE(byName.count("Load on deck A") && byName.count("Load on deck B"));
    QAccessibleInterface* loadA = byName["Load on deck A"];
    QAccessibleInterface* loadB = byName["Load on deck B"];
    EXPECT_EQ(loadA->text(QAccessible::Value), "unavailable, the deck is playing");
    EXPECT_TRUE(loadA->state().disabled);
    EXPECT_EQ(loadA->text(QAccessible::Help), "Deck A is playing. Pause it before loading another track.");
    EXPECT_EQ(loadB->text(QAccessible::Value), "");
    EXPECT_FALSE(loadB->state().disabled);
    EXPECT_EQ(loadB->text(QAccessible::Help), "Load on deck B");
    EXPECT_EQ(loadB->role(), QAccessible::Button);
    EXPECT_EQ(byName.count("Title"), 0u) << "a cell is named by what it shows";
    // The keyboard presses them on the current row: 1 is deck A's (playing: nothing), 2 deck B's.
    // The rig's files do not exist, so every load requested ends in a notice naming its row's
    // file; the one of row 1 on deck B says the key was heard, and none names row 0's, pressed
    // only on the playing deck A.
    const auto told = [&](const std::string& path) {
        return std::any_of(notices.begin(), notices.end(), [&](const QList<QVariant>& notice) {
            return notice.at(0).toString().contains(QString::fromStdString(path));
        });
    };
    compact.setFocus();
    compact.setCurrentIndex(compact.tableModel().index(0, 1));
    QTest::keyClick(&compact, Qt::Key_1);
    EXPECT_TRUE(model.loadProgress().empty());
    compact.setCurrentIndex(compact.tableModel().index(1, 1));
    QTest::keyClick(&compact, Qt::Key_2);
    ASSERT_TRUE(test::waitUntil([&] { return told(c.rows()[1].track.path); }));
    EXPECT_FALSE(told(c.rows()[0].track.path));
}

// What assistive technology reads of the painted cells, in both column sets: the title cell's
// marks by their meaning, the key by its musical name, the match against the reference deck
// in words. A cell is named by what it shows and described by its column; a mark has no column.
TEST_F(LibraryScreenTest, cellsReadTheirMarksKeyNamesAndMatchByMeaning) {
    fixture();
    settle();
    const auto auroraRow = std::find_if(c.rows().begin(), c.rows().end(), [](auto& r) { return r.track.title == "Aurora"; });
    ASSERT_NE(auroraRow, c.rows().end());
    const std::int64_t auroraID = auroraRow->track.id;
    rig.store().markMissing({auroraID}, true);
    settle();
    c.setReference(HarmonicReference{0, "8A", 124});
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        LibraryTrackTable table(model, c, compact);
        table.resize(1000, 400);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, test::hangLimitMs()));
        QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(&table);
        ASSERT_NE(rows, nullptr);
        ASSERT_NE(rows->tableInterface(), nullptr);
        const auto cells = [&](const std::string& title) {
            std::map<QString, QString> out;  // column (or mark) → name
            const auto row = std::find_if(c.rows().begin(), c.rows().end(), [&](auto& r) { return r.track.title == title; });
            EXPECT_NE(row, c.rows().end()) << title;
            if (row == c.rows().end()) return out;
            QAccessibleInterface* element = rows->tableInterface()->cellAt(int(row - c.rows().begin()), 0)->parent();
            EXPECT_NE(element, nullptr);
            if (element == nullptr) return out;
            const auto read = [&](QAccessibleInterface* e) {
                const QString name = e->text(QAccessible::Name);
                const QString column = e->text(QAccessible::Description).section(". ", 0, 0);
                out[e->text(QAccessible::Value).isEmpty() ? name : column] = name;
            };
            for (int i = 0; i < element->childCount(); ++i) {
                QAccessibleInterface* cell = element->child(i);
                read(cell);
                for (int j = 0; j < cell->childCount(); ++j) read(cell->child(j));
            }
            return out;
        };
        const auto aurora = cells("Aurora");  // missing, key 1B
        EXPECT_EQ(aurora.count("Missing file"), 1u);
        EXPECT_EQ(aurora.count("Not analysed"), 0u);
        EXPECT_EQ(aurora.count("Favourite"), 0u);
        const QString keyName = QString::fromStdString(*LibraryKeyNames::musicalName(std::string("1B")));
        ASSERT_EQ(aurora.count("Key"), 1u);
        EXPECT_EQ(aurora.at("Key"), keyName) << "the code is not what is read";
        ASSERT_EQ(aurora.count("Match with deck A"), 1u);
        EXPECT_EQ(aurora.at("Match with deck A"), QString::fromStdString(LibraryCells::matchCell(
                                                      *rig.store().track(auroraID), c.reference()).text));
        EXPECT_NE(aurora.at("Match with deck A").indexOf(QStringLiteral(" · ")), -1);
        EXPECT_EQ(aurora.at("Title"), "Aurora");
        const auto cinder = cells("Cinder");  // a favourite
        EXPECT_EQ(cinder.count("Favourite"), 1u);
        EXPECT_EQ(cinder.count("Missing file"), 0u);
        const auto drift = cells("Drift");  // never analysed: no key at all
        EXPECT_EQ(drift.count("Not analysed"), 1u);
        EXPECT_EQ(drift.count("Key"), 1u);
        // The rating (in the full set) reads as the stars beside it do, not as a bare number.
        ASSERT_EQ(cinder.count("Rating"), compact ? 0u : 1u);
        if (!compact) {
            EXPECT_TRUE(cinder.at("Rating").endsWith(" of 5")) << cinder.at("Rating").toStdString();
        }
    }
}

// The table as assistive technology meets it: its headers and only the rows on screen as
// children, however long the listing, while any row's cell is reached by row and column and reads
// that row; a row reads as its cells, each cell telling its place and its column's header.
TEST_F(LibraryScreenTest, tableElementHoldsOnlyTheRowsOnScreenAndReachesAnyCell) {
    fixture();
    rig.addTrack("Kilo");  // no artist
    settle();
    LibraryTrackTable table(model, c, false);
    table.resize(1000, 26 + 3 * LibraryTrackTable::rowHeight);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, test::hangLimitMs()));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&table);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Table);
    QAccessibleTableInterface* grid = element->tableInterface();
    ASSERT_NE(grid, nullptr);
    const int columns = table.tableModel().columnCount();
    ASSERT_EQ(grid->rowCount(), 11);
    ASSERT_EQ(grid->columnCount(), columns);
    const auto rowsShown = [&] {
        std::vector<QString> out;
        for (int i = 0; i < element->childCount(); ++i)
            if (element->child(i)->role() == QAccessible::Row) out.push_back(element->child(i)->text(QAccessible::Name));
        return out;
    };
    const auto rowName = [&](int row) {
        const Track& track = c.rows()[std::size_t(row)].track;
        return QString::fromStdString(track.artist.empty() ? track.title : track.title + ", " + track.artist);
    };
    std::vector<QString> shown = rowsShown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_LE(shown.size(), 4u);
    EXPECT_EQ(shown.front(), rowName(0));
    for (int i = 0; i < columns; ++i) {
        EXPECT_EQ(element->child(i)->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(element->child(i)->text(QAccessible::Name), LibraryTableModel::title(table.tableModel().column(i)));
    }
    // A row off screen, asked by row and column.
    QAccessibleInterface* last = grid->cellAt(9, 0);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last->tableCellInterface(), nullptr);
    EXPECT_EQ(last->text(QAccessible::Name), QString::fromStdString(c.rows()[9].track.title));
    EXPECT_EQ(last->tableCellInterface()->rowIndex(), 9);
    EXPECT_EQ(last->tableCellInterface()->columnIndex(), 0);
    EXPECT_EQ(last->parent()->text(QAccessible::Name), rowName(9));
    EXPECT_EQ(last->parent()->childCount(), columns);
    const auto headers = grid->cellAt(9, 2)->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers.front()->text(QAccessible::Name), "BPM");
    EXPECT_FALSE(grid->cellAt(11, 0)->isValid());
    EXPECT_FALSE(grid->cellAt(0, columns)->isValid());
    // A blank cell reads blank, described by its column, never as the column's title.
    const auto blank = std::find_if(c.rows().begin(), c.rows().end(), [](auto& r) { return r.track.title == "Kilo"; });
    ASSERT_NE(blank, c.rows().end());
    QAccessibleInterface* noArtist = grid->cellAt(int(blank - c.rows().begin()), 1);
    EXPECT_EQ(noArtist->text(QAccessible::Name), "");
    EXPECT_EQ(noArtist->text(QAccessible::Description), "Artist");
    EXPECT_EQ(noArtist->parent()->text(QAccessible::Name), "Kilo");
    // Scrolled to the end, the children follow.
    table.scrollToBottom();
    shown = rowsShown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_LE(shown.size(), 4u);
    EXPECT_EQ(shown.back(), rowName(10));
}

TEST_F(LibraryScreenTest, headerClickOnlyWritesTheSortOrder) {
    fixture();
    settle();
    LibraryTrackTable table(model, c, false);
    const auto before = rig.titles();
    table.horizontalHeader()->sectionClicked(2);  // BPM
    ASSERT_EQ(c.sortOrder().size(), 1u);
    EXPECT_EQ(c.sortOrder().front().column, LibraryColumn::bpm);
    EXPECT_TRUE(c.sortOrder().front().forward);
    EXPECT_EQ(rig.titles(), before);  // the store sorts, at the next reload
    table.horizontalHeader()->sectionClicked(2);
    EXPECT_FALSE(c.sortOrder().front().forward);
    table.horizontalHeader()->sectionClicked(5);  // Match sorts nothing
    EXPECT_EQ(c.sortOrder().front().column, LibraryColumn::bpm);
}

TEST_F(LibraryScreenTest, menuItemsPerScope) {
    fixture();
    const auto crate = rig.store().createCrate("Warm-up").id;
    settle();
    const std::set<std::int64_t> three{c.rows()[0].id, c.rows()[1].id, c.rows()[2].id};
    {
        QMenu menu;
        LibraryTrackMenu::build(menu, model, c, three);
        EXPECT_TRUE(action(menu, "Add to Favourites"));
        EXPECT_FALSE(action(menu, "Remove from This Crate"));
        EXPECT_EQ(actions(menu).front(), "Load to Deck A");
        EXPECT_EQ(actions(menu).size(), 4u + 2 + 1 + 1 + 1 + 2 + 1);
    }
    {
        // One of three is a favourite: "Add"; all three: "Remove".
        rig.store().setFavorite(c.rows()[0].track.id, true);
        rig.store().setFavorite(c.rows()[1].track.id, true);
        settle();
        QMenu menu;
        LibraryTrackMenu::build(menu, model, c, three);
        EXPECT_TRUE(action(menu, "Remove from Favourites"));
        EXPECT_FALSE(action(menu, "Add to Favourites"));
    }
    {
        QMenu empty;
        LibraryTrackMenu::build(empty, model, c, {});
        EXPECT_TRUE(empty.isEmpty());
    }
    rig.store().addTracksToCrate({c.rows()[0].track.id}, crate);
    model.setLibraryScope(TrackQuery::Crate{crate});
    settle();
    QMenu menu;
    LibraryTrackMenu::build(menu, model, c, {c.rows()[0].id});
    EXPECT_TRUE(action(menu, "Remove from This Crate"));
    EXPECT_FALSE(action(menu, "Remove from This Playlist"));
}

TEST_F(LibraryScreenTest, playlistMovesAndTheMendedRemoval) {
    fixture();
    const auto playlist = rig.store().createPlaylist("Set").id;
    std::vector<std::int64_t> ids;
    settle();
    for (const auto& row : c.rows()) ids.push_back(row.track.id);
    rig.store().addTracksToPlaylist(ids, playlist);
    model.setLibraryScope(TrackQuery::Playlist{playlist});
    settle();
    ASSERT_EQ(c.rows().size(), 10u);
    const auto moves = LibraryTrackMenu::moves(model, c, {c.rows()[3].id, c.rows()[5].id});
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->up, 2);
    EXPECT_EQ(moves->down, 7);
    EXPECT_FALSE(LibraryTrackMenu::moves(model, c, {c.rows()[0].id})->up);
    EXPECT_FALSE(LibraryTrackMenu::moves(model, c, {c.rows()[9].id})->down);

    // Sorted by title descending: the rows the menu is opened on are not at their playlist
    // positions.
    c.setSortOrder({LibrarySortEntry{LibraryColumn::title, false}});
    settle();
    EXPECT_FALSE(LibraryTrackMenu::moves(model, c, {c.rows()[0].id}));
    const std::string chosen = c.rows()[0].track.title;  // "Jade"
    QMenu menu;
    LibraryTrackMenu::build(menu, model, c, {c.rows()[0].id});
    ASSERT_TRUE(action(menu, "Remove from This Playlist"));
    EXPECT_FALSE(action(menu, "Move Up"));
    // A reload between opening and choosing: another entry goes first.
    rig.store().addTracksToPlaylist({ids[4]}, playlist, 0);
    model.raiseLibraryRevision();
    settle();
    action(menu, "Remove from This Playlist")->trigger();
    c.setSortOrder({});
    settle();
    std::vector<std::string> want{"Ember", "Aurora", "Basswalk", "Cinder", "Drift", "Ember", "Fathom", "Glow", "Halo", "Ion"};
    EXPECT_EQ(rig.titles(), want);
    EXPECT_EQ(chosen, "Jade");
}

// ---- Screens

struct LibraryViewTest : LibraryScreenTest {
    void grabBoth(QWidget& w, const std::string& name) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(appearance);
            QCoreApplication::processEvents();
            EXPECT_FALSE(test::grabPng(w, name + (appearance == Appearance::light ? "-light" : "-dark")).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
    // Imports `urls`, waits for the import to end with `failures` files not imported, and opens
    // the sheet of them as the footer's button does: its list, or none.
    QListView* failuresListed(LibraryView& view, const std::vector<std::filesystem::path>& urls, std::size_t failures) {
        LibraryController& controller = view.controller();
        controller.importURLs(urls, model);
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return !controller.importRunning() && controller.importFailures().size() == failures;
        })) << controller.importFailures().size() << " failures";
        controller.setShowImportFailures(true);
        QCoreApplication::processEvents();
        auto* sheet = view.findChild<QDialog*>("library-import-failures-sheet");
        return sheet != nullptr ? sheet->findChild<QListView*>("library-import-failures-list") : nullptr;
    }
    // Also at the default window's room and a full-HD screen's, by resizing the same view.
    void grabSizes(QWidget& w, const std::string& name) {
        grabBoth(w, name);
        const QSize base = w.size();
        for (const QSize screen : {QSize(1440, 900), QSize(1920, 1080)}) {
            w.resize(base + (screen - QSize(1180, 800)));
            QCoreApplication::processEvents();
            grabBoth(w, name + "-" + std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        }
        w.resize(base);
        QCoreApplication::processEvents();
    }
    template <typename T>
    T* find(QWidget& root, const char* name) {
        return root.findChild<T*>(name);
    }
    void waitLoaded(LibraryView& view) {
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return view.controller().loaded();
        }));
    }
    // Shows the view in the default window's room and waits for its first listing.
    void showLoaded(LibraryView& view) {
        view.resize(1180, 800);
        view.show();
        waitLoaded(view);
    }
};

// Each name field of the library screen given a name pasted holding a NUL, the text before the
// NUL naming the user's own "Friday": the paste is refused at the field with the reason and what
// the field then holds is what is stored, so no second "Friday" is made and none renamed so.
TEST_F(LibraryViewTest, aNamePastedWithANulIsRefusedInEveryNameField) {
    rig.store().createCrate("Friday");
    const std::int64_t crate = rig.store().createCrate("Other").id;
    rig.store().createPlaylist("Friday");
    const std::int64_t playlist = rig.store().createPlaylist("Other").id;
    rig.store().createSmartCrate("Friday", SmartCrate::Match::all, {});
    const std::int64_t smart = rig.store().createSmartCrate("Other", SmartCrate::Match::all, {}).id;
    LibraryView view(model, false);
    showLoaded(view);
    LibraryController& shown = view.controller();
    using Purpose = LibraryNameRequest::Purpose;
    const auto click = [&](const char* name) {
        QTest::mouseClick(find<QToolButton>(view, name), Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    const auto request = [&](Purpose purpose) {
        shown.setNameRequest(LibraryNameRequest{QUuid::createUuid(), purpose, "Other"});
        QCoreApplication::processEvents();
    };
    const auto dialog = [&] { return find<QDialog>(view, "library-name-dialog"); };
    const auto confirmName = [&] {
        dialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    struct Field {
        const char* what;
        std::function<void()> open;
        const char* field;
        std::function<void()> confirm;
    };
    const std::vector<Field> fields = {
        {"a new crate", [&] { click("library-add-crates"); }, "library-name-field", confirmName},
        {"a renamed crate", [&] { request(Purpose::renameCrate(crate)); }, "library-name-field", confirmName},
        {"a new playlist", [&] { click("library-add-playlists"); }, "library-name-field", confirmName},
        {"a renamed playlist", [&] { request(Purpose::renamePlaylist(playlist)); }, "library-name-field", confirmName},
        {"a renamed smart crate", [&] { request(Purpose::renameSmartCrate(smart)); }, "library-name-field",
         confirmName},
        {"a new smart crate", [&] { click("library-add-smart"); }, "library-smart-name",
         [&] { QTest::mouseClick(find<QPushButton>(view, "library-smart-save"), Qt::LeftButton); }},
    };
    for (const Field& f : fields) {
        f.open();
        auto* field = find<QLineEdit>(view, f.field);
        ASSERT_NE(field, nullptr) << f.what;
        const QString before = field->text();
        test::pasteOver(field, test::nulQName("Friday", "late set"));
        EXPECT_EQ(field->text(), before) << f.what;
        EXPECT_EQ(NameField::lastRefusal(field).toStdString(), test::nulPasteRefusal) << f.what;
        if (&f == &fields.front()) grabBoth(*dialog(), "library-name-nul-refused");
        f.confirm();
        QCoreApplication::processEvents();
    }
    const auto names = [](const auto& sources) {
        std::vector<std::string> out;
        for (const auto& source : sources) out.push_back(source.name);
        return out;
    };
    EXPECT_EQ(names(rig.store().crates()), (std::vector<std::string>{"Friday", "Other", "New Crate"}));
    EXPECT_EQ(names(rig.store().playlists()), (std::vector<std::string>{"Friday", "Other", "New Playlist"}));
    EXPECT_EQ(names(rig.store().smartCrates()), (std::vector<std::string>{"Friday", "Other", "New Smart Crate"}));
}

TEST_F(LibraryViewTest, fullLayoutWithTracks) {
    fixture();
    LibraryView view(model, false);
    showLoaded(view);
    auto* stack = find<QStackedWidget>(view, nullptr);
    ASSERT_TRUE(stack);
    EXPECT_TRUE(find<QWidget>(view, "library-table")->isVisible());
    EXPECT_TRUE(find<QWidget>(view, "library-inspector")->isVisible());
    auto& controller = view.controller();
    const Track chosen = controller.rows()[1].track;
    rig.store().setTags(chosen.id, {"warm-up", "vocal", "peak time"});
    rig.store().addTracksToCrate({chosen.id}, rig.store().createCrate("Friday").id);
    model.raiseLibraryRevision();
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.rows().size() == 10 && controller.rows()[1].track.tags.size() == 3;
    }));
    controller.setSelection({controller.rows()[1].id});
    EXPECT_EQ(model.selectedTrackIDs().size(), 1u);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.inspector().has_value();
    }));
    EXPECT_EQ(controller.inspector()->crateNames, std::vector<std::string>{"Friday"});
    auto* title = find<QLabel>(view, "library-inspector-track-title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Basswalk");
    auto* tagField = find<QLineEdit>(view, "library-inspector-tag-field");
    tagField->setText("Vocal, deep");
    tagField->setFocus();
    QTest::keyClick(tagField, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.primaryTrack() && controller.primaryTrack()->tags.size() == 4;
    }));
    EXPECT_EQ(rig.store().track(chosen.id)->tags, (std::vector<std::string>{"warm-up", "vocal", "peak time", "deep"}));
    EXPECT_EQ(find<QLineEdit>(view, "library-inspector-tag-field"), tagField);
    EXPECT_TRUE(tagField->text().isEmpty());
    // The heart and a chip's cross rebuild the inspector from inside their own click.
    EXPECT_EQ(test::accessibleValue(find<QWidget>(view, "library-inspector-favourite")), "off");
    QTest::mouseClick(find<QWidget>(view, "library-inspector-favourite"), Qt::LeftButton);
    EXPECT_TRUE(rig.store().track(chosen.id)->favorite);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.primaryTrack() && controller.primaryTrack()->favorite;
    }));
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return test::accessibleValue(find<QWidget>(view, "library-inspector-favourite")) == "on";
    }));
    QAbstractButton* removeVocal = nullptr;
    for (auto* b : view.findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Remove tag vocal" && b->isVisible()) removeVocal = b;
    ASSERT_TRUE(removeVocal);
    QTest::mouseClick(removeVocal, Qt::LeftButton);
    EXPECT_EQ(rig.store().track(chosen.id)->tags, (std::vector<std::string>{"warm-up", "peak time", "deep"}));
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.primaryTrack() && controller.primaryTrack()->tags.size() == 3;
    }));
    controller.setReference(HarmonicReference{0, "3B", 122});
    grabSizes(view, "full");
    controller.setSelection({controller.rows()[1].id, controller.rows()[2].id, controller.rows()[3].id});
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>(view, "library-inspector-title")->text(), "3 tracks selected");
    EXPECT_TRUE(find<QLabel>(view, "library-count")->text().startsWith("10 tracks · "));
    EXPECT_TRUE(find<QLabel>(view, "library-count")->text().endsWith(" · 3 selected"));
    view.controller().newSmartCrate();
    QCoreApplication::processEvents();
    EXPECT_FALSE(find<QWidget>(view, "library-inspector")->isVisible());
    view.controller().setSmartDraft(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QWidget>(view, "library-inspector")->isVisible());
    view.controller().setDropTargeted(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QWidget>(view, "library-drop-overlay")->isVisible());
    grabBoth(view, "drop-overlay");
    view.controller().setDropTargeted(false);
    auto* toggle = find<QAbstractButton>(view, "library-inspector-toggle");
    EXPECT_EQ(test::accessibleValue(toggle), "shown");
    EXPECT_TRUE(test::accessibleState(toggle).expandable);
    EXPECT_TRUE(test::accessibleState(toggle).expanded);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::accessibleValue(toggle), "hidden");
    EXPECT_FALSE(test::accessibleState(toggle).expanded);
}

// Each resizable column starts at its ideal width, takes a share of the spare width in
// proportion to it and never goes under its minimum; the user drags Title's edge.
TEST_F(LibraryViewTest, columnsShareTheRoomSoAnArtistIsNotCutAndTitleCanBeDragged) {
    fixture();
    rig.addTrack("Long Night Drive", "Zo\u00eb & The Night Owls");
    const std::map<QString, int> minimum{{"Title", 120}, {"Artist", 60}, {"BPM", 46},   {"Key", 38},
                                         {"Time", 40},   {"Match", 96},  {"Rating", 74}, {"Genre", 50},
                                         {"Added", 72},  {"Plays", 36}};
    LibraryView view(model, false);
    showLoaded(view);
    auto* table = find<LibraryTrackTable>(view, "library-table");
    ASSERT_TRUE(table);
    QHeaderView* header = table->horizontalHeader();
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        view.resize(size);
        ASSERT_TRUE(test::settleLayouts(view));
        const std::string at = std::to_string(size.width());
        int total = 0;
        for (int i = 0; i < header->count(); ++i) {
            const QString title = table->model()->headerData(i, Qt::Horizontal).toString();
            EXPECT_GE(header->sectionSize(i), minimum.at(title)) << title.toStdString() << " at " << at;
            total += header->sectionSize(i);
        }
        EXPECT_EQ(total, table->viewport()->width()) << "the columns fill the table at " << at;
        if (size.width() == 1920) {
            // The cell's text stands 6 px in from either edge of its column.
            const int artist = QFontMetrics(KOVA::systemFont(12)).horizontalAdvance(QString::fromUtf8("Zo\u00eb & The Night Owls"));
            EXPECT_GE(header->sectionSize(1) - 12, artist) << "the artist is cut at 1920";
        }
    }
    // Dragging Title's right edge 40 px to the right widens it by that much.
    const int before = header->sectionSize(0);
    const int edge = header->sectionViewportPosition(0) + before - 1;
    const int y = header->height() / 2;
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(x, y), header->viewport()->mapToGlobal(QPointF(x, y)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
    };
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(QEvent::MouseMove, edge + 20, Qt::LeftButton);
    send(QEvent::MouseMove, edge + 40, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, edge + 40, Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(0), before + 40);
    // Dragged narrower than its minimum, it stops there.
    const int edgeNow = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    send(QEvent::MouseButtonPress, edgeNow, Qt::LeftButton);
    send(QEvent::MouseMove, edgeNow - 200, Qt::LeftButton);
    send(QEvent::MouseMove, edgeNow - 400, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, edgeNow - 400, Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(0), 120);
}

// Every name the library shows (track title and artist, tags, crates, playlists, smart crates)
// given as hostile markup: the screen, the row menu and the removal question show each literally,
// and the menu's "Remove from Library…" is drawn as destructive in both appearances.
TEST_F(LibraryViewTest, hostileNamesShowLiterallyAndRemovalIsDrawnAsDestructive) {
    const auto id = rig.addTrack(test::hostileNameOf("title"), test::hostileNameOf("artist"), {test::hostileName});
    rig.addTrack("Aurora", "Kato");
    const auto crate = rig.store().createCrate(test::hostileNameOf("crate")).id;
    rig.store().createPlaylist(test::hostileNameOf("playlist"));
    rig.store().createSmartCrate(test::hostileNameOf("smart crate"), SmartCrate::Match::all, {});
    rig.store().addTracksToCrate({id}, crate);
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    const std::int64_t row = showInspectorOf(controller, id);
    // The tag is wider than the inspector: its chip shortens to the inspector's width rather
    // than widening the column past it.
    EXPECT_EQ(test::userTextFaults(view), std::vector<std::string>());
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QCoreApplication::processEvents();
        EXPECT_FALSE(
            test::grabPng(view, std::string("hostile-names-") + (appearance == Appearance::light ? "light" : "dark"))
                .empty());
    }
    KOVA::setCurrentAppearance(Appearance::dark);

    QMenu menu;
    LibraryTrackMenu::build(menu, model, controller, {row});
    EXPECT_EQ(test::userTextFaults(menu), std::vector<std::string>());
    EXPECT_EQ(test::itemsDrawnInDanger(menu),
              (std::vector<std::string>{"light: Remove from Library…", "dark: Remove from Library…"}));
    controller.setRemovalRequest(std::vector<std::int64_t>{id});
    QCoreApplication::processEvents();
    auto* question = view.findChild<QMessageBox*>("library-removal-dialog");
    ASSERT_TRUE(question);
    question->ensurePolished();
    EXPECT_TRUE(UserText::isDestructive(question->findChild<QPushButton*>("library-removal-confirm")));
    question->reject();
}

// A crate, a playlist and a smart crate named as hostile markup, each chosen in turn: the toolbar
// titles the screen with the list's name as typed, and the window comes back (a title read as
// rich text would load its image from /dev/zero and hold the window for ever). So does the sheet
// of files not imported, for a file named so. A name too long for the toolbar ends in "…" there.
TEST_F(LibraryViewTest, aChosenListAndAFileNotImportedNamedAsMarkupShowLiterally) {
    rig.addTrack("Aurora", "Kato");
    const std::vector<std::pair<TrackQuery::Scope, std::string>> lists{
        {TrackQuery::Crate{rig.store().createCrate(test::hostileNameOf("crate")).id},
         test::hostileNameOf("crate")},
        {TrackQuery::Playlist{rig.store().createPlaylist(test::hostileNameOf("playlist")).id},
         test::hostileNameOf("playlist")},
        {TrackQuery::SmartCrate{
             rig.store().createSmartCrate(test::hostileNameOf("smart crate"), SmartCrate::Match::all, {}).id},
         test::hostileNameOf("smart crate")},
    };
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    waitLoaded(view);
    auto* title = view.findChild<QLabel*>("library-source-title");
    ASSERT_TRUE(title);
    auto* toolbar = view.findChild<QWidget*>("library-toolbar");
    ASSERT_TRUE(toolbar);
    for (const auto& [scope, name] : lists) {
        SCOPED_TRACE(name);
        test::FreezeGuard guard("the library titled with a list named like markup");
        model.setLibraryScope(scope);
        waitLoaded(view);
        EXPECT_EQ(title->text().toStdString(), name);
        EXPECT_EQ(test::userTextFaults(view), std::vector<std::string>());
        // A name longer than the strip's room is shortened there: the screen stays as wide as
        // its window. Before, the whole name set the strip's least width, past the window's.
        EXPECT_LE(toolbar->minimumSizeHint().width(), toolbar->width());
        EXPECT_EQ(view.width(), 1180);
        view.repaint();
    }
    grabSizes(view, "hostile-list-title");

    // A file of that name the import cannot read: the sheet of files not imported names it, and
    // the reason quoting its path, as typed.
    const std::filesystem::path file = rig.dir / (std::string(test::hostileFileName) + ".wav");
    std::ofstream(file) << "not audio";
    test::FreezeGuard guard("the files not imported, one named like markup");
    QListView* list = failuresListed(view, {file}, 1);
    ASSERT_TRUE(list);
    auto* sheet = qobject_cast<QDialog*>(list->window());
    QStringList shown;
    for (int row = 0; row < list->model()->rowCount(); ++row) shown << list->model()->index(row, 0).data().toString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8(test::hostileFileName) + ".wav"))
        << shown.join('|').toStdString();
    const std::vector<test::Shown> painted = test::painted("the files not imported", *list->viewport());
    EXPECT_TRUE(std::any_of(painted.begin(), painted.end(), [](const test::Shown& text) {
        return text.text == QString::fromUtf8(test::hostileFileName) + ".wav";
    })) << "the name is not drawn as it is";
    EXPECT_EQ(test::userTextFaults(*sheet), std::vector<std::string>());
    grabBoth(*sheet, "hostile-import-failure");
    sheet->reject();
}

// The DJ arrives while the whole listing is still read: the first rows are in the table and the
// count is the library's rather than the first rows' number; the length waits for the whole listing.
TEST_F(LibraryViewTest, theFirstRowsShowWhileTheWholeListingIsRead) {
    fixture();
    LibraryController::setFirstPageRowsForTesting(4);
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
    LibraryView view(model, false);
    showLoaded(view);
    EXPECT_TRUE(view.controller().filling());
    EXPECT_EQ(view.controller().rows().size(), 4u);
    EXPECT_TRUE(find<QWidget>(view, "library-table")->isVisible());
    EXPECT_EQ(find<QLabel>(view, "library-count")->text(), "10 tracks");
    grabSizes(view, "filling");
    gate.release();
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !view.controller().filling();
    }));
    LibraryController::setFirstPageRowsForTesting(500);
    EXPECT_EQ(view.controller().rows().size(), 10u);
    EXPECT_TRUE(find<QLabel>(view, "library-count")->text().startsWith("10 tracks · "));
}

// The studio's compact library counts the listing, not the first rows shown while the whole
// listing is read: the whole library's count for the unsearched library, the store's count of
// the listing for a search.
TEST_F(LibraryViewTest, theCompactCountIsNeverTheFirstRowsNumber) {
    fixture();
    LibraryController::setFirstPageRowsForTesting(4);
    LibraryView compact(model, true);
    compact.resize(1180, 800);
    auto* count = find<QLabel>(compact, "library-count");
    ASSERT_TRUE(count);
    const auto whileFilling = [&](const std::string& search, const QString& shown, const QString& whole) {
        SCOPED_TRACE(search);
        test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
        if (search.empty()) {
            compact.show();
        } else {
            model.setLibrarySearch(search);
        }
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return compact.controller().filling() && compact.controller().lastQuery()->search == search;
        }));
        EXPECT_EQ(compact.controller().rows().size(), 4u);
        EXPECT_TRUE(test::waitUntil([&] { return count->text() == shown; })) << count->text().toStdString();
        gate.release();
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return !compact.controller().filling();
        }));
        EXPECT_EQ(count->text(), whole);
    };
    whileFilling("", "10 tracks", "10 tracks");
    whileFilling("kato", "5 tracks", "5 tracks");
    LibraryController::setFirstPageRowsForTesting(500);
}

TEST_F(LibraryViewTest, toolbarShowsNaturalOrderAndEditRulesOnlyWhenTheyApply) {
    fixture();
    const auto smart = rig.store().createSmartCrate("Fast", SmartCrate::Match::all, {}).id;
    LibraryView view(model, false);
    showLoaded(view);
    auto* natural = find<QWidget>(view, "library-clear-sort");
    auto* edit = find<QWidget>(view, "library-smart-edit");
    EXPECT_FALSE(natural->isVisible());
    view.controller().setSortOrder({LibrarySortEntry{LibraryColumn::bpm, true}});
    EXPECT_TRUE(natural->isVisible());
    QTest::mouseClick(natural, Qt::LeftButton);
    EXPECT_TRUE(view.controller().sortOrder().empty());
    EXPECT_FALSE(natural->isVisible());
    EXPECT_FALSE(edit->isVisible());
    model.setLibraryScope(TrackQuery::SmartCrate{smart});
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return edit->isVisible();
    }));
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(view.controller().smartDraft());
    EXPECT_FALSE(edit->isVisible());
    model.setLibraryScope(TrackQuery::SmartCrate{smart + 100});
    view.controller().setSmartDraft(std::nullopt);
    EXPECT_FALSE(edit->isVisible());
    auto* search = find<QLineEdit>(view, "library-search");
    QTest::keyClicks(search, "x");
    EXPECT_TRUE(find<QWidget>(view, "library-search-clear")->isVisible());
    QTest::mouseClick(find<QWidget>(view, "library-search-clear"), Qt::LeftButton);
    EXPECT_EQ(model.librarySearch(), "");
    EXPECT_FALSE(find<QWidget>(view, "library-search-clear")->isVisible());
}

TEST_F(LibraryViewTest, emptyLibraryAndCompactLayout) {
    {
        LibraryView view(model, false);
        showLoaded(view);
        EXPECT_TRUE(find<QWidget>(view, "library-empty")->isVisible());
        grabBoth(view, "empty");
    }
    fixture();
    LibraryView compact(model, true);
    showLoaded(compact);
    EXPECT_TRUE(find<QWidget>(compact, "library-compact-table")->isVisible());
    EXPECT_FALSE(find<QWidget>(compact, "library-footer"));
    // The source menu's value is the source it shows.
    auto* source = find<QToolButton>(compact, "library-source-menu");
    EXPECT_FALSE(source->text().isEmpty());
    EXPECT_EQ(test::accessibleValue(source), source->text());
    grabBoth(compact, "compact");
    // The layout is a launch option: a stored value of its name lays out nothing.
    model.settings().defaults().set("KOVALibraryCompact", true);
    EXPECT_FALSE(LibraryView(model, false).compactLayout());
    model.settings().defaults().remove("KOVALibraryCompact");
    test::LibraryRig launched(std::map<std::string, std::string>{{"KOVALibraryCompact", "YES"}});
    for (const char* title : {"Aurora", "Basswalk", "Cinder", "Drift", "Ember", "Fathom"})
        launched.addTrack(title, "Kato");
    LibraryView strip(*launched.model, false);
    EXPECT_TRUE(strip.compactLayout());
    showLoaded(strip);
    grabBoth(strip, "compact-strip");
}

// Every part of the library screen follows an appearance switch: made in one appearance and
// switched to the other, the screen draws as one made in that other. The empty library's and the
// empty inspector's symbols, the smart crate editor's and the main cue's badge kept the colours
// of the appearance they were made in.
TEST_F(LibraryViewTest, aScreenSwitchedToAnAppearanceDrawsAsOneMadeInIt) {
    struct State {
        const char* name;
        std::function<void(LibraryView&)> prepare;
    };
    const auto select = [&](LibraryView& view) {
        auto& controller = view.controller();
        ASSERT_EQ(controller.rows()[1].track.title, "Basswalk");
        controller.setSelection({controller.rows()[1].id});
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            for (const QLabel* label : view.findChildren<QLabel*>())
                if (label->text() == "CUE" && label->isVisible()) return controller.inspector().has_value();
            return false;
        }));
    };
    // The editor of a new smart crate, its preview in.
    const auto editRules = [&](LibraryView& view) {
        view.controller().newSmartCrate();
        std::optional<bool> previewed;
        LibrarySmartEditor::refreshPreview(view.controller(), rig.shared(),
                                           [&](bool applied) { previewed = applied; });
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return previewed.has_value();
        }));
    };
    // The screen in the state, made in one appearance and then shown in another.
    const auto drawn = [&](const State& state, Appearance made, Appearance shown) {
        KOVA::setCurrentAppearance(made);
        LibraryView view(model, false);
        showLoaded(view);
        if (state.prepare) state.prepare(view);
        KOVA::setCurrentAppearance(shown);
        QCoreApplication::processEvents();
        const QImage image = view.grab().toImage();
        // The editor is left with its Cancel: a smart crate being edited would come back with
        // the next screen made.
        if (auto* cancel = view.findChild<QPushButton*>("library-smart-cancel"); cancel && cancel->isVisible())
            cancel->click();
        return image;
    };
    const auto check = [&](const State& state) {
        for (const Appearance shown : {Appearance::light, Appearance::dark}) {
            const Appearance made = shown == Appearance::light ? Appearance::dark : Appearance::light;
            EXPECT_TRUE(drawn(state, made, shown) == drawn(state, shown, shown))
                << state.name << (shown == Appearance::light ? " in light" : " in dark");
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    };
    check({"the empty library", {}});
    fixture();
    for (const Track& track : rig.store().tracks(TrackQuery{}))
        if (track.title == "Basswalk") rig.store().setCues(track.id, {CuePoint{-1, 12.5, "", ""}});
    check({"the smart crate editor", editRules});
    check({"a track with its main cue", select});
}

TEST_F(LibraryViewTest, fourKeystrokesReloadOnceAndTheKeyCarriesTheSort) {
    fixture();
    LibraryView view(model, false);
    view.setReloadDelay(std::chrono::milliseconds(120));
    showLoaded(view);
    EXPECT_EQ(view.reloadsStarted(), 1);
    EXPECT_NE(view.reloadKey().find("|/a"), std::string::npos);
    auto* search = find<QLineEdit>(view, "library-search");
    search->setFocus();
    QTest::keyClicks(search, "glow");
    EXPECT_EQ(model.librarySearch(), "glow");
    EXPECT_EQ(view.reloadsStarted(), 1);
    // Every wait the keystrokes started has ended.
    ASSERT_TRUE(test::waitPastTimers(std::chrono::milliseconds(120)));
    EXPECT_EQ(view.reloadsStarted(), 2);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return view.controller().rows().size() == 1;
    }));
    view.controller().setSortOrder({LibrarySortEntry{LibraryColumn::title, false}});
    EXPECT_EQ(LibraryView::sortText(view.controller()), "title/d");
}

// A search narrows the table, where the focus is not: once its listing stands, its count is heard
// once, however many keys made it; clearing it is heard the same way.
TEST_F(LibraryViewTest, aSearchIsHeardAsItsCountOnceItsListingStands) {
    fixture();
    LibraryView view(model, false);
    view.setReloadDelay(std::chrono::milliseconds(20));
    showLoaded(view);
    QSignalSpy heard(&model, &AppModel::announced);
    const auto texts = [&] {
        QStringList out;
        for (const QList<QVariant>& signal : heard) out << signal.at(0).toString();
        return out;
    };
    auto* search = find<QLineEdit>(view, "library-search");
    search->setFocus();
    QTest::keyClicks(search, "glow");
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !heard.isEmpty();
    }));
    ASSERT_TRUE(test::waitPastTimers(LibraryView::searchCountPause));
    EXPECT_EQ(texts(), QStringList{"1 track"});
    search->clear();
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return heard.count() > 1;
    }));
    ASSERT_TRUE(test::waitPastTimers(LibraryView::searchCountPause));
    EXPECT_EQ(texts(), (QStringList{"1 track", "10 tracks"}));
}

// A name field opens with the proposed name selected, so that typing replaces it: "New Crate"
// with "Warmup" typed is "Warmup", not "New CrateWarmup".
TEST_F(LibraryViewTest, aNewCratesNameIsSelectedSoTypingReplacesIt) {
    LibraryView view(model, false);
    showLoaded(view);
    QTest::mouseClick(find<QToolButton>(view, "library-add-crates"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QPointer<QLineEdit> field = find<QLineEdit>(view, "library-name-field");
    ASSERT_TRUE(field);
    ASSERT_TRUE(QTest::qWaitForWindowActive(field->window(), test::hangLimitMs()));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), "New Crate");
    grabBoth(*field->window(), "library-new-crate-name-selected");
    QTest::keyClicks(field, "Warmup");
    EXPECT_EQ(field->text(), "Warmup");
}

// A folder dragged from the file manager over any part of the screen is the screen's import,
// also over the table, a sidebar row and the search field, which take drops of their own.
TEST_F(LibraryViewTest, aFolderDroppedOnTheTableASidebarRowOrTheSearchFieldImports) {
    fixture();
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    // Looked up afresh each time: the sidebar rebuilds its rows when the counts change.
    const auto widgetNamed = [&](const char* name) -> QWidget* {
        if (std::string_view(name) == "library-table") return find<QAbstractItemView>(view, name)->viewport();
        return find<QWidget>(view, name);
    };
    int folders = 0;
    for (const char* name : {"library-table", "library-source-all", "library-search"}) {
        struct Target { QWidget* widget; const char* name; };
        const Target target{widgetNamed(name), name};
        ASSERT_TRUE(target.widget) << name;
        const auto folder = rig.dir / ("dropped " + std::to_string(folders++));
        std::filesystem::create_directories(folder);
        test::writeTone(folder / "tone.wav", 0.3);
        const std::size_t before = rig.store().tracks(TrackQuery{}).size();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
        data.setText(QString::fromStdString(folder.string()));  // file managers send the path as text too
        const QPoint at = target.widget->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target.widget, &enter);
        EXPECT_TRUE(enter.isAccepted()) << target.name;
        EXPECT_TRUE(controller.dropTargeted()) << target.name;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target.widget, &drop);
        EXPECT_FALSE(controller.dropTargeted()) << target.name;
        EXPECT_TRUE(controller.importRunning()) << target.name;
        EXPECT_TRUE(test::waitUntil([&] {
            return !controller.importRunning() && rig.store().tracks(TrackQuery{}).size() == before + 1;
        })) << target.name;
    }
    EXPECT_TRUE(find<QLineEdit>(view, "library-search")->text().isEmpty());

    // A track drag keeps its own meaning: it starts no import.
    QWidget* row = widgetNamed("library-source-all");
    QMimeData tracks;
    tracks.setText(QString::fromStdString(LibraryDrag::payload({controller.rows()[0].track.id})));
    tracks.setUrls({QUrl::fromLocalFile(QString::fromStdString(rig.dir.path().string()))});
    QDropEvent drop(row->rect().center(), Qt::CopyAction, &tracks, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &drop);
    EXPECT_FALSE(controller.importRunning());
}

// Import… is off from the moment an import starts until it ends, also when the import adds
// nothing (every file refused), so that no listing change follows to refresh the toolbar.
TEST_F(LibraryViewTest, importIsDisabledFromTheStartOfAnImportToItsEnd) {
    fixture();
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    auto* import = find<QWidget>(view, "library-import");
    ASSERT_TRUE(import);
    for (const bool addsATrack : {true, false}) {
        const auto file = rig.dir / (addsATrack ? "new.wav" : "broken.wav");
        if (addsATrack) test::writeTone(file, 0.3);
        else std::ofstream(file) << "not audio";
        EXPECT_TRUE(import->isEnabled());
        controller.importURLs({file}, model);
        EXPECT_FALSE(import->isEnabled()) << addsATrack;
        ASSERT_TRUE(test::waitUntil([&] { return !controller.importRunning(); }));
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return import->isEnabled();
        })) << addsATrack;
    }
}

// Rating a track in the inspector, then the background analysis finishing it, then a tag written
// elsewhere while a tag is being typed: the inspector updates the values in place, so the reader
// stays where they scrolled, the star they pressed keeps the focus (the same widget, not one
// found again), and the tag field keeps its text and caret.
TEST_F(LibraryViewTest, theInspectorUpdatesInPlaceKeepingScrollFocusAndATagBeingTyped) {
    fixture();
    LibraryView view(model, false);
    view.resize(1180, 420);  // short enough for the inspector to scroll
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
    QApplication::setActiveWindow(&view);
    waitLoaded(view);
    auto& controller = view.controller();
    const auto drift = std::find_if(controller.rows().begin(), controller.rows().end(),
                                    [](const LibraryRow& row) { return row.track.title == "Drift"; });
    ASSERT_NE(drift, controller.rows().end());
    ASSERT_EQ(drift->track.analysisVersion, 0);
    const std::int64_t trackID = drift->track.id;
    controller.setSelection({drift->id});
    auto* inspector = find<QWidget>(view, "library-inspector");
    QScrollArea* scroll = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        scroll = inspector->findChild<QScrollArea*>();
        return scroll && scroll->widget() && scroll->verticalScrollBar()->maximum() > 60;
    }));
    QWidget* content = scroll->widget();
    auto* title = find<QLabel>(view, "library-inspector-track-title");
    scroll->verticalScrollBar()->setValue(40);
    QToolButton* star = nullptr;
    for (QToolButton* button : content->findChildren<QToolButton*>())
        if (button->accessibleName() == "3 stars") star = button;
    ASSERT_TRUE(star);
    star->setFocus();
    QTest::mouseClick(star, Qt::LeftButton);
    const auto kept = [&](QWidget* focus) {
        return scroll->verticalScrollBar()->value() == 40 && QApplication::focusWidget() == focus &&
               scroll->widget() == content && find<QLabel>(view, "library-inspector-track-title") == title;
    };
    // Every read the screen started has ended and what it sent back is applied: the inspector's
    // own read follows the listing's that showed the change.
    const auto settle = [&] {
        for (int round = 0; round < 2; ++round) {
            model.drainTasks();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.primaryTrack() && controller.primaryTrack()->rating == 3;
    }));
    settle();
    EXPECT_TRUE(kept(star));
    EXPECT_TRUE(star->property("filled").toBool());

    // The background analysis stores its result and raises the revision.
    TrackAnalysis analysis;
    analysis.bpm = 126;
    analysis.camelot = "8A";
    analysis.analysisVersion = 1;
    rig.store().setAnalysis(trackID, analysis);
    model.raiseLibraryRevision();
    const auto shows = [&](const QString& text) {
        for (QLabel* label : content->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        for (TokenLabel* label : content->findChildren<TokenLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    };
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return shows("126.0 BPM");
    }));
    settle();
    EXPECT_TRUE(kept(star));
    EXPECT_FALSE(shows("Available after analysis."));

    // A tag is being typed when a tag written elsewhere (another screen, a script) arrives.
    auto* tagField = find<QLineEdit>(view, "library-inspector-tag-field");
    tagField->setFocus();
    QTest::keyClicks(tagField, "deep");
    tagField->setCursorPosition(2);
    rig.store().setTags(trackID, {"late night"});
    model.raiseLibraryRevision();
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return shows("late night");
    }));
    settle();
    EXPECT_TRUE(kept(tagField));
    EXPECT_EQ(tagField->text(), "deep");
    EXPECT_EQ(tagField->cursorPosition(), 2);
    EXPECT_EQ(find<QLineEdit>(view, "library-inspector-tag-field"), tagField);
    grabBoth(view, "inspector-analysed");


    // Another track gets sections of its own, from the top; the field keeps its text.
    controller.setSelection({controller.rows()[0].id});
    QCoreApplication::processEvents();
    EXPECT_NE(scroll->widget(), content);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(tagField->text(), "deep");

    // Return adds what is typed; the chip shows beside the field the focus stays in, and a reader
    // hears what was added, or that nothing new was.
    const std::int64_t first = controller.rows()[0].track.id;
    QSignalSpy heard(&model, &AppModel::announced);
    tagField->setText("deep, Late Night");
    QTest::keyClick(tagField, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.primaryTrack() && controller.primaryTrack()->tags.size() == 2;
    }));
    tagField->setText("DEEP");
    QTest::keyClick(tagField, Qt::Key_Return);
    ASSERT_EQ(heard.count(), 2);
    EXPECT_EQ(heard.at(0).at(0).toString(), "Tags added: deep, Late Night");
    EXPECT_EQ(heard.at(1).at(0).toString(), "Already tagged");
    EXPECT_EQ(rig.store().track(first)->tags, (std::vector<std::string>{"deep", "Late Night"}));
}

// Every kind of source, empty or holding tracks, without a search and with one that finds
// nothing: the full layout shows "Nothing here yet" or "No track matches", the compact one its
// line of text, and a source with tracks and no search its table. Missing Files is one empty
// source among the others.
TEST_F(LibraryViewTest, emptySourcesAndSearchesWithoutHitsInBothLayouts) {
    fixture();
    auto& store = rig.store();
    const auto all = store.tracks(TrackQuery{});
    const auto friday = store.createCrate("Friday").id;
    store.addTracksToCrate({all[0].id}, friday);
    const auto emptyCrate = store.createCrate("Empty").id;
    const auto emptyList = store.createPlaylist("Warm-up").id;
    const SmartRule fast(SmartRule::Field::bpm, SmartRule::Comparison::greaterThan, 500.0, std::nullopt);
    const auto none = store.createSmartCrate("None", SmartCrate::Match::all, {fast}).id;
    struct Source {
        const char* name;
        TrackQuery::Scope scope;
        bool holdsTracks;
    };
    const std::vector<Source> sources{
        {"all", TrackQuery::All{}, true},
        {"favourites", TrackQuery::Favorites{}, true},
        {"history", TrackQuery::History{}, false},
        {"not analysed", TrackQuery::Unanalysed{}, true},
        {"missing files", TrackQuery::Missing{}, false},
        {"crate", TrackQuery::Crate{friday}, true},
        {"empty crate", TrackQuery::Crate{emptyCrate}, false},
        {"empty playlist", TrackQuery::Playlist{emptyList}, false},
        {"smart crate without hits", TrackQuery::SmartCrate{none}, false},
    };
    for (const bool compact : {false, true}) {
        LibraryView view(model, compact);
        view.setReloadDelay(std::chrono::milliseconds(10));
        view.resize(1180, compact ? 300 : 800);
        view.show();
        waitLoaded(view);
        // "table", or the text on the visible empty page.
        const auto shown = [&]() -> std::string {
            if (find<QWidget>(view, compact ? "library-compact-table" : "library-table")->isVisible()) return "table";
            if (compact) {
                auto* line = find<QLabel>(view, "library-empty-source");
                return line->isVisible() ? line->text().toStdString() : "nothing";
            }
            for (EmptyState* state : view.findChildren<EmptyState*>())
                if (state->isVisible()) return state->title().toStdString();
            return "nothing";
        };
        // What the listing area shows for a source and a search.
        const auto expected = [&](const Source& source, const std::string& search) -> std::string {
            // A search of blanks is a search, though the library matches every track on it.
            if (source.holdsTracks && (search.empty() || search == " ")) return "table";
            if (search.empty()) return compact ? "This source has no tracks." : "Nothing here yet";
            return compact ? "No track matches the search." : "No track matches";
        };
        for (const Source& source : sources) {
            for (const std::string search : {"", "zzzz", " "}) {
                model.setLibrarySearch(search);
                model.setLibraryScope(source.scope);
                const std::string want = expected(source, search);
                EXPECT_TRUE(test::waitUntil([&] {
                    QCoreApplication::processEvents();
                    const auto& query = view.controller().lastQuery();
                    return query && query->search == search &&
                           LibrarySource::from(query->scope) == LibrarySource::from(source.scope) && shown() == want;
                })) << source.name << (compact ? " compact" : " full") << ", search \"" << search << "\": " << shown();
            }
        }
        model.setLibraryScope(TrackQuery::Missing{});
        model.setLibrarySearch("");
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return view.controller().rows().empty() && shown() != "table";
        }));
        grabBoth(view, compact ? "compact-missing-files" : "missing-files");
        model.setLibraryScope(TrackQuery::All{});
        model.setLibrarySearch("zzzz");
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return view.controller().rows().empty() && shown() != "table";
        }));
        grabBoth(view, compact ? "compact-no-match" : "no-match");
        model.setLibrarySearch("");
    }
}

TEST_F(LibraryViewTest, sheetsAndDialogsClearTheirRequestsOnDismissal) {
    fixture();
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    const auto first = controller.rows()[0].track.id;
    controller.requestTags({first});
    QCoreApplication::processEvents();
    auto* sheet = view.findChild<LibraryTagSheet*>("library-tag-sheet");
    ASSERT_TRUE(sheet);
    sheet->findChild<QLineEdit*>("library-tags-field")->setText(" house , , House, deep  ");
    grabBoth(*sheet, "tag-sheet");
    sheet->save();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.tagRequest());
    EXPECT_EQ(rig.store().track(first)->tags, (std::vector<std::string>{"house", "deep"}));

    controller.setRemovalRequest(std::vector<std::int64_t>{first});
    QCoreApplication::processEvents();
    auto* box = view.findChild<QMessageBox*>("library-removal-dialog");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Remove this track from the library?");
    box->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.removalRequest());

    controller.setShowImportFailures(true);
    QCoreApplication::processEvents();
    auto* failures = view.findChild<QDialog*>("library-import-failures-sheet");
    ASSERT_TRUE(failures);
    // The open sheet follows the controller's list: an import that fails while it is shown adds
    // its file.
    auto* list = failures->findChild<QListView*>("library-import-failures-list");
    ASSERT_TRUE(list);
    const int listed = list->model()->rowCount();
    std::ofstream(rig.dir / "broken.wav") << "not audio";
    controller.importURLs({rig.dir / "broken.wav"}, model);
    ASSERT_TRUE(test::waitUntil([&] { return !controller.importRunning(); }));
    EXPECT_EQ(list->model()->rowCount(), listed + 1);
    EXPECT_EQ(static_cast<std::size_t>(list->model()->rowCount()), controller.importFailures().size());
    grabBoth(*failures, "import-failures-sheet");
    failures->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.showImportFailures());
}

// Space on a tag chip's cross removes the tag: the focus goes to the next chip's cross, then,
// the last chip removed, to the one before, and with no chip left to the new tag field; never
// down the window.
TEST_F(LibraryViewTest, aTagRemovedByItsCrossLeavesTheFocusOnTheNextChipOrTheTagField) {
    fixture();
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, test::hangLimitMs()));
    waitLoaded(view);
    auto& controller = view.controller();
    const auto drift = std::find_if(controller.rows().begin(), controller.rows().end(),
                                    [](const LibraryRow& row) { return row.track.title == "Drift"; });
    ASSERT_NE(drift, controller.rows().end());
    rig.store().setTags(drift->track.id, {"deep", "late night", "vocal"});
    model.raiseLibraryRevision();
    controller.setSelection({drift->id});
    // The crosses of the chips shown.
    const auto crosses = [&] {
        std::vector<QWidget*> shown;
        for (QToolButton* b : view.findChildren<QToolButton*>())
            if (b->isVisible() && b->accessibleName().startsWith("Remove tag ")) shown.push_back(b);
        return shown;
    };
    const auto waitForTags = [&](const std::vector<QString>& tags) {
        return test::waitUntil([&] {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const std::vector<QWidget*> shown = crosses();
            if (shown.size() != tags.size()) return false;
            for (std::size_t i = 0; i < tags.size(); ++i)
                if (shown[i]->accessibleName() != "Remove tag " + tags[i]) return false;
            return find<QWidget>(view, "library-inspector-tag-field")->isVisible();
        });
    };
    ASSERT_TRUE(waitForTags({"deep", "late night", "vocal"}));
    crosses()[1]->setFocus(Qt::TabFocusReason);
    struct Step {
        std::vector<QString> left;
        QString focus;  // the accessible name of the control that has the focus after
    };
    for (const Step& step : {Step{{"deep", "vocal"}, "Remove tag vocal"}, Step{{"deep"}, "Remove tag deep"},
                             Step{{}, "New tag"}}) {
        SCOPED_TRACE(step.focus.toStdString());
        QTest::keyClick(view.windowHandle(), Qt::Key_Space);
        ASSERT_TRUE(waitForTags(step.left));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->accessibleName().toStdString(), step.focus.toStdString());
    }
}

// A track whose file is missing is flagged at the top of the inspector with the warning triangle
// and the whole explanation, wrapped onto the lines it needs in the column.
TEST_F(LibraryViewTest, theMissingFileWarningCarriesItsTriangle) {
    fixture();
    const std::int64_t aurora = rig.store().tracks(TrackQuery{}).front().id;
    rig.store().markMissing({aurora}, true);
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    // The whole listing in, and no later one on its way (the fixture's writes are told to the
    // model after the first read): the inspector shown below stays the one read here.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !controller.filling() && controller.rows().size() == 10;
    }));
    const auto row = std::find_if(controller.rows().begin(), controller.rows().end(),
                                  [&](const auto& r) { return r.track.id == aurora; });
    ASSERT_NE(row, controller.rows().end());
    controller.setSelection({row->id});
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.inspector().has_value() && controller.inspector()->trackID == aurora &&
               !controller.filling();
    }));
    // Asked for again at each size: an inspector made again for the track holds a warning of its own.
    const auto shownWarning = [&]() -> SymbolNote* {
        for (SymbolNote* note : view.findChildren<SymbolNote*>("library-inspector-missing"))
            if (note->isVisible()) return note;
        return nullptr;
    };
    SymbolNote* warning = shownWarning();
    ASSERT_TRUE(warning) << "the warning is a label with its symbol";
    EXPECT_EQ(warning->symbol(), "exclamationmark.triangle.fill");
    const QString text =
        "The audio file is missing. It may have been moved, renamed or be on a disk that is not connected.";
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900)}) {
        view.resize(size);
        QCoreApplication::processEvents();
        const std::string name = "inspector-missing-" + std::to_string(size.width());
        warning = shownWarning();
        ASSERT_TRUE(warning) << name;
        EXPECT_EQ(warning->accessibleName(), text);
        EXPECT_FALSE(warning->shortened());
        EXPECT_EQ(warning->lines(warning->width()).join(' '), text) << name;
        test::expectWarningTriangleDrawn(view, *warning, name);
    }
    KOVA::setCurrentAppearance(Appearance::dark);
}

// A path with no space to wrap at, wider than the inspector's column (a track deep in a long
// temporary folder), takes lines of the column instead of widening the inspector past its edge,
// and reads whole to a screen reader.
TEST_F(LibraryViewTest, aPathWiderThanTheInspectorTakesLinesOfItsColumn) {
    Track deep;
    deep.path = "/music/" + std::string(80, 'x') + "/Aurora.mp3";
    deep.title = "Aurora";
    deep.format = "mp3";
    deep.dateAdded = deep.dateModified = LibraryDate::now();
    const std::int64_t id = rig.store().upsertTrack(deep).id;
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    controller.setSelection({controller.rows().front().id});
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.inspector().has_value() && controller.inspector()->trackID == id;
    }));
    auto* content = view.findChild<QWidget*>("library-inspector-content");
    ASSERT_TRUE(content);
    QLabel* path = nullptr;
    for (QLabel* label : content->findChildren<QLabel*>())
        if (label->text().remove(QLatin1Char('\n')) == QString::fromStdString(deep.path)) path = label;
    ASSERT_TRUE(path) << "no label shows the path";
    EXPECT_EQ(path->accessibleName().toStdString(), deep.path);
    grabBoth(view, "inspector-deep-path");
}

// A DJ with 500 crates, one listed far down the list, with playlists and smart crates below: the
// sidebar scrolled to the crate listed, each row drawn as the sidebar's own. Then the sheet of
// 2,000 files an import could not read, scrolled to its middle, in both appearances.
TEST_F(LibraryViewTest, manyCratesAndManyFailuresLookRight) {
    fixture();
    const char* kinds[] = {"Deep House", "Warm-up", "Peak Time", "Closing", "Disco Edits"};
    std::vector<std::int64_t> crates;
    for (int i = 0; i < 500; ++i)
        crates.push_back(rig.store().createCrate(std::string(kinds[i % 5]) + " " + std::to_string(2001 + i)).id);
    rig.store().addTracksToCrate({1, 2, 3}, crates[420]);
    rig.store().createPlaylist("Saturday");
    rig.store().createSmartCrate("Fast and minor", SmartCrate::Match::all, {});
    model.setLibraryScope(TrackQuery::Crate{crates[420]});
    LibraryView view(model, false);
    showLoaded(view);
    const std::string listed = "crate-" + std::to_string(crates[420]);
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return test::sourceListRow(view, listed) && test::sourceListRow(view, listed).selected();
    }));
    const test::SourceListRow row = test::sourceListRow(view, listed);
    row.list->enterAt(row.row, Qt::TabFocusReason);
    EXPECT_EQ(row.list->currentSource(), LibrarySource::crate(crates[420]));
    grabSizes(view, "many-crates");

    const auto folder = rig.dir / "a broken drive";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 2000; ++i)
        std::ofstream(folder / ("Side " + std::to_string(i) + " - Unknown Artist (Extended Mix).wav")) << "not audio";
    QListView* list = failuresListed(view, {folder}, 2000);
    ASSERT_TRUE(list);
    auto* sheet = qobject_cast<QDialog*>(list->window());
    // Laid out a batch at a time: the scroll bar reaches its end once all of them are.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        const QRect last = list->visualRect(list->model()->index(1999, 0));
        return last.isValid() && list->verticalScrollBar()->maximum() >= last.bottom() - list->viewport()->height();
    }));
    list->scrollTo(list->model()->index(1000, 0), QAbstractItemView::PositionAtCenter);
    grabBoth(*sheet, "many-failures");
    sheet->reject();
    QCoreApplication::processEvents();
}

// Eight files the import could not read: each row is as tall as its name and its reason take at
// the list's width (2 points above, between and below), not as a wrapped label guesses before the
// list has a width; the rows stack without gaps and the list scrolls to those below.
TEST_F(LibraryViewTest, importFailureRowsAreAsTallAsTheirLinesAtTheListsWidth) {
    fixture();
    LibraryView view(model, false);
    showLoaded(view);
    auto& controller = view.controller();
    const std::filesystem::path folder = rig.dir / "crate of broken files";
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= 8; ++i)
        std::ofstream(folder / ("Side " + std::string(1, static_cast<char>('A' + i - 1)) + " take " +
                                std::to_string(i) + ".wav"))
            << "not audio";
    QListView* list = failuresListed(view, {folder}, 8);
    ASSERT_TRUE(list);
    auto* sheet = qobject_cast<QDialog*>(list->window());
    ASSERT_EQ(list->model()->rowCount(), 8);
    const auto rectOf = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900)}) {
        view.resize(size);
        QCoreApplication::processEvents();
        const std::string name = "import-failures-eight-" + std::to_string(size.width());
        const int width = list->viewport()->width();
        int top = rectOf(0).top();
        int total = 0;
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            const auto& failure = controller.importFailures()[static_cast<std::size_t>(i)];
            // Measured from the texts and the fonts, inside the row's 4-point side insets; a word
            // wider than that (a long path) takes lines of the row.
            const auto lines = [&](const QString& text, const QFont& font) {
                return QFontMetrics(font)
                    .boundingRect(QRect(0, 0, width - 8, 1 << 20), Qt::TextWordWrap,
                                  UserText::wrappable(text, font, width - 8))
                    .height();
            };
            const int needed = 2 +
                               lines(QString::fromStdString(failure.url.filename().string()),
                                     KOVA::systemFont(12, QFont::Medium)) +
                               2 + lines(QString::fromStdString(failure.error.what()), KOVA::systemFont(11)) +
                               2;
            const QRect rect = rectOf(i);
            EXPECT_NEAR(rect.height(), needed, 2) << name << " row " << i;
            EXPECT_EQ(rect.top(), top) << name << " row " << i;
            EXPECT_EQ(rect.width(), width) << name << " row " << i;
            top = rect.bottom() + 1;
            total += rect.height();
        }
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), total > list->viewport()->height()) << name;
        grabBoth(*sheet, name);
    }
    sheet->reject();
    QCoreApplication::processEvents();
}

// A title, an artist, a genre, an album, a tag, a file and the lists, each named with a direction
// override (closed inside the name, or left open): every place the library shows one reads it in
// its logical order, set apart from the text around it.
TEST(LibraryNames, everyPlaceShowsANameWithDirectionControlsInItsLogicalOrder) {
    for (std::size_t i = 0; i < test::directionNames.size(); ++i) {
        const std::string& name = test::directionNames[i];
        test::LibraryRig rig;
        AppModel& model = *rig.model;
        Track track;
        track.path = (rig.dir / (name + ".mp3")).string();
        track.title = track.artist = track.album = track.genre = name;
        track.tags = {name};
        track.format = "mp3";
        track.dateAdded = track.dateModified = LibraryDate::now();
        const std::int64_t id = rig.store().upsertTrack(track).id;
        rig.addTrack("Aurora", "Kato");
        const std::int64_t crate = rig.store().createCrate(name).id;
        rig.store().addTracksToCrate({id}, crate);
        const std::int64_t playlist = rig.store().createPlaylist(name).id;
        const std::int64_t smartCrate = rig.store().createSmartCrate(name, SmartCrate::Match::all, {}).id;
        // The lists named, as a controller holds them: the sidebar, the toolbar's title and the
        // source menu are made of these, which arrive apart from the track listing.
        const auto holdsTheLists = [&](const LibraryController& c) {
            const auto holds = [](const auto& items, std::int64_t wanted) {
                return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.id == wanted; });
            };
            return c.loaded() && holds(c.crates(), crate) && holds(c.playlists(), playlist) &&
                   holds(c.smartCrates(), smartCrate);
        };

        LibraryView view(model, false);
        view.resize(1180, 800);
        view.show();
        auto* sidebar = view.findChild<LibrarySidebar*>("library-sidebar");
        ASSERT_TRUE(sidebar);
        // The sidebar's rows of the three lists, which it fills once the controller has them.
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            const auto listed = [&](const std::string& identifier) {
                return static_cast<bool>(test::sourceListRow(*sidebar, identifier));
            };
            return holdsTheLists(view.controller()) && listed("crate-" + std::to_string(crate)) &&
                   listed("playlist-" + std::to_string(playlist)) && listed("smart-" + std::to_string(smartCrate));
        }));
        LibraryController& controller = view.controller();
        const std::int64_t row = showInspectorOf(controller, id);
        ASSERT_TRUE(controller.inspector().has_value());
        auto* table = view.findChild<LibraryTrackTable*>("library-table");
        ASSERT_TRUE(table);
        const QAbstractItemModel& cells = *table->model();
        int shownRow = 0;
        for (int r = 0; r < cells.rowCount(); ++r)
            if (cells.index(r, 0).data().toString().contains("evil")) shownRow = r;

        std::vector<test::Shown> shown;
        const auto add = [&](std::vector<test::Shown> more) { shown.insert(shown.end(), more.begin(), more.end()); };
        for (int column = 0; column < cells.columnCount(); ++column) {
            const QString cell = cells.index(shownRow, column).data().toString();
            if (cell.contains("evil")) shown.push_back(test::given("a table cell", cell));
        }
        add(test::painted("the table", *table->viewport()));
        shown.push_back(
            test::given("the inspector's title", view.findChild<QLabel*>("library-inspector-track-title")->text()));
        add(test::painted("the inspector (title, artist, album, genre, crates, tag, path)",
                          *view.findChild<QWidget*>("library-inspector-content")));
        add(test::painted("the sidebar's crate, playlist and smart crate", *sidebar));

        QMenu menu;
        LibraryTrackMenu::build(menu, model, controller, {row});
        for (QAction* action : menu.actions())
            if (QMenu* sub = action->menu())
                for (QAction* item : sub->actions())
                    if (item->text().contains("evil"))
                        shown.push_back(test::given("the menu " + action->text().toStdString(), item->text()));

        model.setLibraryScope(TrackQuery::Crate{crate});
        QCoreApplication::processEvents();
        shown.push_back(test::given("the toolbar's title", view.findChild<QLabel*>("library-source-title")->text()));
        LibraryView compact(model, true);
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return holdsTheLists(compact.controller());
        }));
        auto* source = compact.findChild<QToolButton*>("library-source-menu");
        Q_EMIT source->menu()->aboutToShow();
        for (QAction* item : source->menu()->actions())
            if (item->text().contains("evil")) shown.push_back(test::given("the compact source menu", item->text()));
        shown.push_back(test::given("the compact source button", source->text()));

        std::ofstream(rig.dir / (name + ".wav")) << "not audio";
        controller.importURLs({rig.dir / (name + ".wav")}, model);
        ASSERT_TRUE(test::waitUntil([&] { return !controller.importRunning(); }));
        controller.setShowImportFailures(true);
        QCoreApplication::processEvents();
        auto* failures = view.findChild<QDialog*>("library-import-failures-sheet");
        ASSERT_TRUE(failures);
        add(test::painted("the files not imported", *failures));
        failures->reject();
        shown.push_back(test::given("the notice when no file manager answers",
                                    toQString(LibraryController::noFileManagerNotice({rig.dir / name}))));

        EXPECT_TRUE(test::readInOrder(shown)) << "name " << i + 1;
    }
}

}  // namespace
}  // namespace kova
