#include "ShellTestSupport.h"

#include <QPushButton>

#include "design/EmptyState.h"
#include "features/common/ParamKnob.h"
#include "design/FormatTime.h"
#include "engine/DJEngine.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "script/values/ScriptSchema.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "shell/ScreenRegistry.h"
#include "shell/StatusViews.h"
#include "design/SymbolText.h"
#include "features/decks/DeckView.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "features/decks/LoopRow.h"
#include "features/decks/TransportRow.h"
#include "features/mixer/CrossfaderRow.h"
#include "features/mixer/MixerView.h"
#include "features/studio/StudioView.h"
#include "features/performance/PerformanceDeck.h"
#include "features/performance/PerformanceView.h"
#include "features/waveforms/OverviewWaveform.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "design/Fader.h"
#include "files/OutsideFile.h"
#include "files/ScriptTextCap.h"
#include "library/LibraryStore.h"
#include "session/AutomationHost.h"
#include "support/HostileFiles.h"

#include "support/GrabPng.h"
#include "support/ScreensBuilt.h"
#include "support/Gate.h"
#include "support/HangLimit.h"
#include "app/support/SettleTasks.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QGraphicsEffect>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <set>

namespace kova {
namespace {

using test::MemoryProjectStore;
using test::ShellFilePanels;

void writeTone(const std::filesystem::path& file) {
    std::vector<float> left(22050), right(22050);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 330.0 * double(i) / 44100.0));
    DJSession::writeWAV(left, right, 44100, file);
}

const char* appearanceName(Appearance a) { return a == Appearance::light ? "light" : "dark"; }

// A real entry over a real model (silent, on a temporary data folder) with an in-memory
// project store and answering file panels.
struct ShellFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ShellFilePanels> panels = std::make_shared<ShellFilePanels>();
    std::shared_ptr<MemoryProjectStore> store = std::make_shared<MemoryProjectStore>();
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.appearance = "dark";
        options.projectStore = store;
        options.filePanels = panels;
        auto p = panels;
        options.makeModel = [p](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(p));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
    }
    void TearDown() override {
        entry->mainWindow().close();
        entry.reset();
    }
    AppModel& model() const { return *entry->model(); }
    MainWindow& window() const { return entry->mainWindow(); }
    RootView& root() const { return *window().rootView(); }
    template <typename T>
    T* find(const QString& name) const {
        return window().findChild<T*>(name);
    }
    void grabBoth(const std::string& name) {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(window(), name + "-" + appearanceName(a)).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
    // Grabs as above and checks the layout, but takes the faults that begin with `expected` as
    // what the sizes force there.
    void grabBoth(const std::string& name, const std::string& expected) {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(window(), name + "-" + appearanceName(a), test::LayoutCheck::skip).empty());
            for (const std::string& fault : test::layoutFaults(window()))
                if (fault.rfind(expected, 0) != 0) ADD_FAILURE() << name << ": " << fault;
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
    // Tracks of these titles in the library, whose files need not exist.
    void addTracks(std::initializer_list<const char*> titles) {
        for (const char* title : titles) {
            Track track;
            track.path = (dir / (std::string(title) + ".wav")).string();
            track.title = title;
            track.format = "wav";
            track.dateAdded = LibraryDate::now();
            track.dateModified = track.dateAdded;
            model().session().library().upsertTrack(track);
        }
    }
    void showWindow() {
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        QApplication::setActiveWindow(&window());
        QApplication::processEvents();
    }
};

TEST_F(ShellFixture, everySectionButtonBuildsOnlyItsScreenAndTheSelectedOneRebuildsNothing) {
    showWindow();
    EXPECT_EQ(window().size(), QSize(1440, 900));
    EXPECT_EQ(window().minimumSize(), QSize(1180, 800));
    int built = root().screensBuilt();
    for (const AppSection section : AppSections::allCases) {
        const QString raw = QString::fromUtf8(AppSections::id(section).data());
        auto* button = find<SectionButton>("section-" + raw);
        ASSERT_NE(button, nullptr) << raw.toStdString();
        const bool wasSelected = model().section() == section;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(test::waitForScreensBuilt(&window())) << raw.toStdString();
        EXPECT_EQ(model().section(), section);
        EXPECT_EQ(root().screensBuilt(), built + (wasSelected ? 0 : 1)) << raw.toStdString();
        built = root().screensBuilt();
        // A section whose screen is registered shows it under its own identifier; the others
        // show the placeholder. Either way only one screen exists.
        if (!ScreenRegistry::shared().has(section)) {
            EXPECT_EQ(root().screen()->objectName(), "screen-" + raw);
            EXPECT_EQ(window().findChildren<EmptyState*>().size(), 1);
        }
        EXPECT_EQ(root().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).count(root().screen()), 1);
        EXPECT_TRUE(button->selected());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(root().screensBuilt(), built);
        EXPECT_TRUE(button->isChecked());
        grabBoth("section-" + raw.toStdString());
    }
}

// The library screen's whole listing is what the studio's compact library shows next: going to
// the studio and back reads no row, the rows being the very ones the library screen read. A
// listing in another order, or of a library changed since, is read.
TEST_F(ShellFixture, aStudioVisitShowsTheLibrarysWholeListingWithoutReadingItAgain) {
    addTracks({"Alpha", "Bravo", "Charlie", "Delta", "Echo"});
    // The first rows come alone before the whole listing, as they do at a million tracks.
    LibraryController::setFirstPageRowsForTesting(2);
    struct Restore {
        ~Restore() { LibraryController::setFirstPageRowsForTesting(500); }
    } restore;
    showWindow();
    const auto visit = [&](AppSection section) {
        QTest::mouseClick(find<SectionButton>("section-" + QString::fromUtf8(AppSections::id(section).data())),
                          Qt::LeftButton);
        EXPECT_TRUE(test::waitForScreensBuilt(&window()));
        EXPECT_EQ(model().section(), section);
        // The shown screen's listing, once whole and wholly in its table.
        LibraryView* view = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            view = nullptr;
            for (auto* candidate : window().findChildren<LibraryView*>())
                if (candidate->isVisible()) view = candidate;
            if (!view) return false;
            const LibraryController& listing = view->controller();
            const auto* table = view->findChild<LibraryTrackTable*>();
            return listing.loaded() && !listing.filling() && listing.rows().size() == 5 && table &&
                   table->tableModel().rowCount() == 5 && !table->tableModel().appending();
        }));
        return view;
    };
    LibraryView* library = visit(AppSection::library);
    ASSERT_NE(library, nullptr);
    const LibraryRow* rows = library->controller().rows().data();
    std::int64_t read = LibraryController::rowsRead();

    LibraryView* studio = visit(AppSection::studio);
    ASSERT_NE(studio, nullptr);
    EXPECT_TRUE(studio->compactLayout());
    EXPECT_EQ(LibraryController::rowsRead(), read) << "the studio read the listing again";
    EXPECT_EQ(studio->controller().rows().data(), rows);
    EXPECT_EQ(studio->controller().libraryCount(), 5);
    library = visit(AppSection::library);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(LibraryController::rowsRead(), read);
    EXPECT_EQ(library->controller().rows().data(), rows);

    // Sorted another way, the library screen reads that listing; the studio's own order is then
    // read again too (its first rows, then the whole), as it is no longer the one kept.
    library->controller().setSortOrder({{LibraryColumn::title, false}});
    ASSERT_TRUE(test::waitUntil([&] {
        return library->controller().rows().size() == 5 && library->controller().rows().front().track.title == "Echo";
    }));
    EXPECT_EQ(LibraryController::rowsRead(), read + 5);
    visit(AppSection::studio);
    EXPECT_EQ(LibraryController::rowsRead(), read + 5 + 2 + 5);

    // A changed library is read once, by the screen shown when it changed; the next one shares it.
    read = LibraryController::rowsRead();
    const std::int64_t first = model().session().library().tracks(TrackQuery{}).front().id;
    model().session().library().setRating(first, 4);
    model().raiseLibraryRevision();
    ASSERT_TRUE(test::waitUntil([&] { return LibraryController::rowsRead() == read + 5; }));
    studio = visit(AppSection::studio);
    ASSERT_TRUE(test::waitUntil([&] { return studio->controller().rows().front().track.rating == 4; }));
    library = visit(AppSection::library);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->controller().rows().front().track.rating, 4);
    EXPECT_EQ(LibraryController::rowsRead(), read + 5);
}

// The studio visited while the library screen is still reading its whole listing joins that read:
// its compact library shows the first rows the library screen shows, reads no row of its own, and
// holds the whole listing when the read ends. The library screen is gone by then; the read went on
// for the studio, the one whole read there was.
TEST_F(ShellFixture, aStudioVisitDuringTheLibrarysReadJoinsItAndReadsNoRowTwice) {
    addTracks({"Alpha", "Bravo", "Charlie", "Delta", "Echo"});
    LibraryController::setFirstPageRowsForTesting(2);
    // Every whole listing's read is counted and held until the gate opens.
    test::Gate gate;
    auto wholeReads = std::make_shared<std::atomic<int>>(0);
    LibraryController::setReadHookForTesting([hold = gate.holder(), wholeReads](const TrackQuery& query) {
        if (query.limit) return;
        ++*wholeReads;
        hold();
    });
    struct Restore {
        test::Gate& gate;
        ~Restore() {
            gate.open();
            LibraryController::setReadHookForTesting({});
            LibraryController::setFirstPageRowsForTesting(500);
        }
    } restore{gate};
    showWindow();
    const auto visit = [&](AppSection section) -> LibraryView* {
        QTest::mouseClick(find<SectionButton>("section-" + QString::fromUtf8(AppSections::id(section).data())),
                          Qt::LeftButton);
        EXPECT_TRUE(test::waitForScreensBuilt(&window()));
        LibraryView* shown = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            for (auto* view : window().findChildren<LibraryView*>())
                if (view->isVisible()) shown = view;
            return shown != nullptr;
        }));
        return shown;
    };
    QPointer<LibraryView> library = visit(AppSection::library);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        return gate.arrivals() == 1 && library->controller().filling() && library->controller().rows().size() == 2;
    }));
    const std::int64_t read = LibraryController::rowsRead();

    LibraryView* studio = visit(AppSection::studio);
    ASSERT_NE(studio, nullptr);
    EXPECT_TRUE(library.isNull());
    const LibraryController& compact = studio->controller();
    ASSERT_TRUE(test::waitUntil([&] { return compact.filling() && compact.rows().size() == 2; }));
    EXPECT_EQ(compact.rows().front().track.title, "Alpha");
    EXPECT_EQ(LibraryController::rowsRead(), read) << "the studio read rows of its own";

    gate.open();
    const auto* table = studio->findChild<LibraryTrackTable*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        return !compact.filling() && compact.rows().size() == 5 && table->tableModel().rowCount() == 5 &&
               !table->tableModel().appending();
    }));
    EXPECT_EQ(LibraryController::rowsRead(), read + 5);
    EXPECT_EQ(*wholeReads, 1);
    EXPECT_EQ(compact.libraryCount(), 5);
}

// Every screen at the minimum window size, the default one and a full-HD screen, and the studio in
// each of its arrangements: the grab fails on anything clipped, overlapping or cut short.
TEST_F(ShellFixture, everyScreenAndStudioArrangementFitsAtTheMinimumTheDefaultAndAFullHDSize) {
    showWindow();
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        window().resize(size);
        QApplication::processEvents();
        const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
        for (const AppSection section : AppSections::allCases) {
            model().setSection(section);
            ASSERT_TRUE(test::waitForScreensBuilt(&window()));
            QApplication::processEvents();
            grabBoth("fit-" + std::string(AppSections::id(section)) + "-" + tag);
        }
        model().setSection(AppSection::studio);
        ASSERT_TRUE(test::waitForScreensBuilt(&window()));
        for (const int decks : {2, 4})
            for (const DeckMode mode : DeckModes::allCases) {
                model().setDeckCountShown(decks);
                model().setDeckMode(mode);
                QApplication::processEvents();
                grabBoth("fit-studio-" + std::string(DeckModes::rawValue(mode)) + "-" + std::to_string(decks) +
                         "-decks-" + tag);
            }
    }
}

// Perform with four decks fits the window without scrolling. The screen leaves its cards 627 at
// 1180x800, 727 at 1440x900 and 907 at 1920x1080 (the height less the menu bar 21, section bar 44,
// hairlines 2, status strip 28, insets 20 and the crossfader row 50 with its gap 8), shared evenly
// after three gaps of 8. A card with every row at its least (inset 10, title row 31 for its
// 26-point tempo, 6, waveform 90, 6, overview 26, 6, controls 46, inset 10 = 231) fits none of
// those shares, so each card's overview gives way and its scrolling waveform takes the rest, at
// least its floor of 32; the title row and the controls keep their heights. The crossfader stays
// in view.
TEST_F(ShellFixture, performWithFourDecksSharesTheHeightAndGivesUpTheOverviewFirst) {
    showWindow();
    model().setDeckCountShown(4);
    model().setSection(AppSection::performance);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        window().resize(size);
        QApplication::processEvents();
        const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(tag);
        auto* view = find<PerformanceView>("performance");
        ASSERT_NE(view, nullptr);
        auto* column = view->findChild<QWidget*>("performance-decks");
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->height(), size.height() - 173);
        int cards = 0;
        for (PerformanceDeck* card : view->cards()) {
            SCOPED_TRACE(card->objectName().toStdString());
            EXPECT_NEAR(card->height(), (column->height() - 3 * 8) / 4.0, 1.0);
            EXPECT_FALSE(card->overviewWaveform()->isVisible());
            EXPECT_EQ(card->scrollingWaveform()->height(), card->height() - 20 - 31 - 6 - 6 - 46);
            EXPECT_GE(card->scrollingWaveform()->height(), PerformanceDeck::floorWaveformHeight);
            EXPECT_EQ(card->controlsRow()->height(), 46);
            cards += card->height();
        }
        EXPECT_EQ(cards + 3 * 8, column->height());
        for (const std::string& fault : test::outOfView(*view->crossfader(), window())) ADD_FAILURE() << fault;
        grabBoth("perform-four-decks-" + tag);
    }
}

// A DJ cannot scroll a deck mid-mix: with a track on every deck, the deck row fits without its
// scroll bar at both sizes, with two and four decks, in every layout but one. The performance
// layout's four compact panels (grid row included) are taller than the minimum window leaves
// above the library's minimum height; there the row scrolls rather than squeezing its controls.
TEST_F(ShellFixture, theDeckRowFitsWithoutScrollingWithEveryDeckLoaded) {
    showWindow();
    model().session().installDemoTracks(20.0);
    const std::vector<Track> tracks = model().session().library().tracks(TrackQuery{});
    ASSERT_GE(tracks.size(), 4u);
    for (int deck = 0; deck < 4; ++deck) {
        model().load(tracks[static_cast<std::size_t>(deck)].id, deck);
        ASSERT_TRUE(test::waitUntil([&] {
            model().refreshFast();
            model().refreshSlow();
            return model().decks()[static_cast<std::size_t>(deck)].track.has_value() &&
                   model().loadProgress().count(deck) == 0;
        }));
    }
    // Set hot cues and a running loop, so the pictures show lit pads with their times.
    DJEngine& engine = model().session().engine();
    engine.seek(0, 6.3);
    engine.setHotcue(0, 0);
    engine.setHotcue(0, 3);
    engine.seek(2, 12.0);
    engine.setHotcue(2, 7);
    engine.seek(1, 4.0);
    engine.loop(1, 2);
    model().refreshFast();
    model().setSection(AppSection::studio);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    for (const QSize size : {QSize(1180, 800), QSize(1600, 1000)}) {
        window().resize(size);
        for (const int decks : {2, 4})
            for (const DeckMode mode : DeckModes::allCases) {
                model().setDeckCountShown(decks);
                model().setDeckMode(mode);
                const std::string name = std::string(DeckModes::rawValue(mode)) + "-" +
                                         std::to_string(decks) + "-decks-" + std::to_string(size.width()) +
                                         "x" + std::to_string(size.height());
                auto* studio = find<StudioView>("studio");
                if (size == QSize(1180, 800) && decks == 4 && mode != DeckMode::minimal) {
                    // The panels' own sizes leave the library one whole row here. A column is
                    // (1180 - 2 x 10 - 300 mixer - 2 x 8) / 2 = 422 wide, 406 inside a panel,
                    // and the compact transport needs 436 on one line (CUE 44, play 52, SYNC
                    // 50, MSTR 65, tempo 104, KEY LOCK 91 and five gaps of 6), so it takes two
                    // (54 high, SYNC over MSTR): a standard or vinyl panel is 263 high, the
                    // column 534, and of the studio's 705 the library keeps 107: its toolbar
                    // 36, divider 1, header 26 and border 2 leave 42 for rows of 24. Three rows
                    // would need 30 more. The performance panels add their grid row and stand
                    // taller still: the library is at its minimum of 96 and the columns scroll.
                    grabBoth("loaded-studio-" + name, "compact library shows 1 whole rows");
                    EXPECT_EQ(test::compactLibraryFaults(window()).size(), 1u) << name;
                } else {
                    grabBoth("loaded-studio-" + name);
                }
                ASSERT_NE(studio, nullptr);
                const bool fallback = size == QSize(1180, 800) && decks == 4 && mode == DeckMode::performance;
                for (QScrollArea* scroll : {studio->leftScroll(), studio->rightScroll()}) {
                    const bool scrolls = scroll->verticalScrollBar()->maximum() > 0;
                    EXPECT_EQ(scrolls, fallback) << name << ": column " << scroll->widget()->height()
                                                 << " in " << scroll->viewport()->height();
                }
                // Whether the columns scroll or not, the mixer stands whole in the window.
                for (const std::string& fault : test::outOfView(*studio->mixer(), window()))
                    ADD_FAILURE() << name << ": " << fault;
                // Compact rows are rearranged only where they do not fit on one line: at the
                // minimum size, not at the large one.
                if (decks == 4 && mode != DeckMode::minimal) {
                    const bool narrow = size == QSize(1180, 800);
                    for (DeckView* panel : studio->leftColumn()) {
                        EXPECT_EQ(panel->transport()->stacked(), narrow) << name;
                        EXPECT_EQ(panel->loopRow()->jumpGroupInRow(), !narrow) << name;
                    }
                }
            }
    }

    // Where the columns scroll, the mixer does not scroll with them: scrolled to the last deck,
    // the crossfader is still where it was and wholly in view, and both columns moved together.
    {
        window().resize(1180, 800);
        model().setDeckCountShown(4);
        model().setDeckMode(DeckMode::performance);
        QApplication::processEvents();
        auto* studio = find<StudioView>("studio");
        QWidget* crossfader = studio->mixer()->crossfaderRow();
        const QPoint before = crossfader->mapTo(&window(), QPoint(0, 0));
        QScrollBar* left = studio->leftScroll()->verticalScrollBar();
        ASSERT_GT(left->maximum(), 0);
        left->setValue(left->maximum());
        QApplication::processEvents();
        EXPECT_EQ(crossfader->mapTo(&window(), QPoint(0, 0)), before);
        EXPECT_EQ(studio->rightScroll()->verticalScrollBar()->value(), left->maximum());
        for (const std::string& fault : test::outOfView(*crossfader, window())) ADD_FAILURE() << fault;
        const QWidget* lastDeck = studio->rightColumn().back();
        EXPECT_LE(lastDeck->mapTo(studio->rightScroll()->viewport(), QPoint(0, lastDeck->height())).y(),
                  studio->rightScroll()->viewport()->height());
        grabBoth("loaded-studio-performance-4-decks-1180x800-scrolled", "compact library shows");
    }

    // The same panels back and forth between the sizes: the jumps return to their row, lit.
    model().setDeckCountShown(4);
    model().setDeckMode(DeckMode::standard);
    window().resize(1180, 800);
    QApplication::processEvents();
    DeckView* panel = find<StudioView>("studio")->leftColumn()[0];
    EXPECT_FALSE(panel->loopRow()->jumpGroupInRow());
    window().resize(1600, 1000);
    QApplication::processEvents();
    EXPECT_TRUE(panel->loopRow()->jumpGroupInRow());
    EXPECT_EQ(panel->loopRow()->jumpGroup()->parentWidget(), panel->loopRow());
    EXPECT_TRUE(panel->loopRow()->jumpGroup()->isEnabled());
    EXPECT_EQ(panel->loopRow()->jumpGroup()->graphicsEffect(), nullptr);
    EXPECT_FALSE(panel->transport()->stacked());
    grabBoth("loaded-studio-standard-4-decks-back-at-1600x1000");

    // Every width in between, where one row fits on one line and the other does not, or where
    // the scroll bar's width decides: nothing cut, nothing overlapping, nothing to scroll.
    for (int width = 1180; width <= 1420; width += 6) {
        window().resize(width, 800);
        ASSERT_TRUE(test::settleLayouts(window()));
        auto* studio = find<StudioView>("studio");
        EXPECT_EQ(studio->leftScroll()->verticalScrollBar()->maximum(), 0) << width;
        EXPECT_EQ(studio->rightScroll()->verticalScrollBar()->maximum(), 0) << width;
        // Four loaded panels leave the library its 96-point minimum at this height.
        for (const std::string& fault : test::layoutFaults(window()))
            if (fault.rfind("compact library shows", 0) != 0) ADD_FAILURE() << width << ": " << fault;
    }
}

TEST_F(ShellFixture, theMinimumWindowSizeStillShowsTheWholeBar) {
    showWindow();
    window().resize(1180, 800);
    QApplication::processEvents();
    auto* clock = find<MasterClockReadout>("master-clock");
    auto* last = find<SectionButton>("section-performance");
    ASSERT_NE(clock, nullptr);
    const int lastRight = last->mapTo(&window(), QPoint(last->width(), 0)).x();
    const int clockLeft = clock->mapTo(&window(), QPoint(0, 0)).x();
    EXPECT_LT(lastRight, clockLeft);
    grabBoth("minimum-size");
}

TEST_F(ShellFixture, noticesReplaceOneAnother) {
    showWindow();
    NoticeOverlay* overlay = root().noticeOverlay();
    EXPECT_FALSE(overlay->isVisible());
    model().showNotice("Imported 1 track");
    model().showNotice("Imported 2 tracks");
    EXPECT_EQ(overlay->text(), "Imported 2 tracks");
    EXPECT_EQ(find<NoticeOverlay>("notice")->accessibleName(), "Imported 2 tracks");
    // The fade-in runs on the animation clock, which a busy machine may deliver late.
    EXPECT_TRUE(test::waitUntil([&] { return overlay->opacity() == 1.0; }));
    EXPECT_TRUE(overlay->isVisible());
    grabBoth("notice");
}

TEST_F(ShellFixture, threeDroppedFilesAreThreeImportsAndTheDropIsAlwaysAccepted) {
    showWindow();
    std::vector<std::vector<std::filesystem::path>> imports;
    root().importer = [&](std::vector<std::filesystem::path> urls) { imports.push_back(std::move(urls)); };
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/music/a.mp3"), QUrl::fromLocalFile("/music/b.flac"),
                  QUrl("https://example.com/x.mp3"), QUrl::fromLocalFile("/music/c.kovadj")});
    QDropEvent drop(QPointF(400, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Delivered as the drag manager does, straight to the drop target.
    static_cast<QObject&>(root()).event(&drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(test::waitUntil([&] { return imports.size() == 3; }));
    EXPECT_EQ(imports[0], std::vector<std::filesystem::path>{"/music/a.mp3"});
    EXPECT_EQ(imports[2], std::vector<std::filesystem::path>{"/music/c.kovadj"});

    QMimeData empty;
    QDropEvent nothing(QPointF(10, 10), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(root()).event(&nothing);
    EXPECT_TRUE(nothing.isAccepted());
}

TEST_F(ShellFixture, shortcutsDriveTheModelAndNeverCollide) {
    showWindow();
    model().setSection(AppSection::library);
    const std::int64_t before = model().runRequests();
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(model().section(), AppSection::automation);
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(model().runRequests(), before + 2);
    QTest::keyClick(&window(), Qt::Key_0, Qt::AltModifier);
    EXPECT_EQ(model().section(), AppSection::performance);
    QTest::keyClick(&window(), Qt::Key_5, Qt::AltModifier);
    EXPECT_EQ(model().section(), AppSection::automation);
    // While the studio is shown Ctrl+. is its own; away from it the menu holds every key again.
    QTest::keyClick(&window(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(model().section(), AppSection::library);

    std::set<QString> seen;
    int withKeys = 0;
    for (QAction* action : window().allActions()) {
        if (action->shortcut().isEmpty()) continue;
        ++withKeys;
        EXPECT_TRUE(seen.insert(action->shortcut().toString()).second)
            << action->objectName().toStdString() << " " << action->shortcut().toString().toStdString();
    }
    EXPECT_GE(withKeys, 4 + 4 + 5 + 3 + 8 + 10 + 1 + 6 + 2);
    EXPECT_EQ(window().action("save-project")->shortcut(), QKeySequence("Ctrl+Alt+S"));
    EXPECT_EQ(window().action("fire-trigger-3")->shortcut(), QKeySequence("Ctrl+Alt+3"));
    EXPECT_EQ(window().action("cue-B")->shortcut(), QKeySequence("Ctrl+Shift+2"));
    EXPECT_EQ(window().action("decks-2")->shortcut(), QKeySequence());

    window().action("decks-2")->trigger();
    EXPECT_EQ(model().settings().deckCount(), 2);
    window().action("decks-4")->trigger();
    EXPECT_EQ(model().deckCountShown(), 4);
    const std::size_t documents = model().documents().size();
    window().action("new-automation")->trigger();
    EXPECT_EQ(model().documents().size(), documents + 1);
    EXPECT_EQ(model().activeDocument()->name.rfind("Untitled", 0), 0u);
}

// An outcome the model tells is spoken as an announcement of the window the user is in, once,
// and not while the focus is on a control that tells it itself (as deck A's play button is heard
// with its new name). Ctrl+1 on an empty deck plays nothing and tells nothing; Stop All
// Automations shows what it stopped as a notice.
TEST_F(ShellFixture, outcomesAreSpokenInTheWindowInUseUnlessTheFocusedControlTellsThem) {
    showWindow();
    model().setSection(AppSection::studio);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    const auto told = [&](QWidget& in) {
        const QWidget* announcement = in.findChild<QWidget*>("announcement", Qt::FindDirectChildrenOnly);
        return announcement != nullptr ? announcement->accessibleName() : QString();
    };
    model().announce("Deck A: Night Drive");
    EXPECT_EQ(told(window()), "Deck A: Night Drive");
    auto* crossfader = find<QWidget>("crossfader");
    ASSERT_NE(crossfader, nullptr);
    crossfader->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), crossfader);
    model().announce("Crossfader centred", {"crossfader"});
    EXPECT_EQ(told(window()), "Deck A: Night Drive") << "told again beside the button that tells it";
    QTest::keyClick(&window(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_FALSE(model().decks()[0].playing);
    EXPECT_EQ(told(window()), "Deck A: Night Drive") << "an empty deck was heard";

    QWidget other;
    other.setWindowTitle("Settings");
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, test::hangLimitMs()));
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    model().announce("Running on Speaker");
    EXPECT_EQ(told(other), "Running on Speaker");
    EXPECT_EQ(told(window()), "Deck A: Night Drive");
    other.close();

    QApplication::setActiveWindow(&window());
    model().setSection(AppSection::library);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    QTest::keyClick(&window(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(model().notice(), "No automation was running");
    for (const char* name : {"Long", "Longer"})
        ASSERT_TRUE(
            model().run("automation \"" + std::string(name) + "\" {\n    wait 64beats\n}\n", "test").empty());
    ASSERT_TRUE(test::waitUntil([&] { return model().session().host().activeRuns().size() == 2; }));
    QTest::keyClick(&window(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(model().session().host().activeRuns().empty());
    EXPECT_EQ(model().notice(), "2 automations stopped");
    NoticeOverlay* overlay = root().noticeOverlay();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return overlay->opacity() == 1.0;
    }));
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        window().resize(size);
        QApplication::processEvents();
        grabBoth("stop-all-notice-" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    }
}

TEST_F(ShellFixture, emergencyStopWithNoRunStillSpeaks) {
    showWindow();
    auto* stop = find<EmergencyStopButton>("emergency-stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->armed());
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(model().notice(), "Emergency stop: automations stopped, effects bypassed");
    model().showNotice("x");
    window().action("emergency-stop-command")->trigger();
    EXPECT_EQ(model().notice(), "Emergency stop: automations stopped, effects bypassed");
}

TEST_F(ShellFixture, openFilesTakesAProjectAScriptAndAnAudioFileAtOnce) {
    showWindow();
    const auto project = dir / "Friday.kovadjproject";
    store->packages[project] = test::projectNamed("Friday");
    const auto script = dir / "Build Up.kovadj";
    std::ofstream(script, std::ios::binary) << "automation \"B\" {\r\n  wait 1beat\r\n}\r";
    const auto audio = dir / "tone.wav";
    writeTone(audio);
    // The three come in on their own time and a notice lasts seconds: the import's may come and go
    // while the script is still being read, so every notice shown is kept.
    std::vector<std::string> told;
    // Ends the hearing however the test leaves, before `told` goes.
    QObject hearing;
    QObject::connect(&model(), &AppModel::noticeChanged, &hearing, [&] {
        if (model().notice()) told.push_back(*model().notice());
    });
    entry->openFiles({project, script, audio});
    ASSERT_TRUE(store->waitForApplies(1));
    EXPECT_EQ(store->applied.size(), 1u);
    // The script is read on the task pool.
    ASSERT_TRUE(test::waitUntil([&] { return model().activeDocument() && model().activeDocument()->name == "Build Up"; }));
    EXPECT_EQ(model().activeDocument()->source, "automation \"B\" {\n  wait 1beat\n}\n");
    EXPECT_EQ(model().section(), AppSection::automation);
    ASSERT_TRUE(test::waitUntil([&] { return std::find(told.begin(), told.end(), "Imported 1 track") != told.end(); }))
        << "told: " << ::testing::PrintToString(told);

    // Capitals are not the package extension: the folder goes to the import.
    const auto shouting = dir / "Loud.KOVADJPROJECT";
    std::filesystem::create_directories(shouting);
    const std::size_t documents = model().documents().size();
    entry->openFiles({shouting});
    EXPECT_EQ(store->applied.size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return model().notice() == std::optional<std::string>("Imported 0 tracks"); }));

    // A script file whose bytes are not UTF-8 text is no script to edit: the import takes it.
    const auto broken = dir / "broken.kovadj";
    std::ofstream(broken, std::ios::binary) << "automation \xff\xfe";
    model().showNotice("before");
    entry->openFiles({broken});
    ASSERT_TRUE(test::waitUntil([&] { return model().notice() == std::optional<std::string>("Imported 0 tracks"); }));

    // One that cannot be read as a script (no regular file, over the cap), named on the command
    // line, opens no document: the import takes it and speaks for it. A FIFO is never opened,
    // so neither the pool nor the quit after it waits; a folder's music is imported.
    const std::vector<test::HostileFile> hostile =
        test::makeHostileFiles(dir / "hostile", ".kovadj", OutsideFileCaps::scriptFile + 1, "");
    writeTone(dir / "hostile" / "folder.kovadj" / "inside.wav");
    for (const test::HostileFile& file : hostile) {
        if (file.what == "good") continue;
        SCOPED_TRACE(file.what);
        model().showNotice("before");
        entry->openFiles(AppEntry::positionalPaths({"kova-dj", file.path.string()}));
        const std::string imported = file.what == "folder" ? "Imported 1 track" : "Imported 0 tracks";
        ASSERT_TRUE(test::waitUntil([&] { return model().notice() == std::optional<std::string>(imported); }))
            << model().notice().value_or("no notice");
    }
    EXPECT_EQ(model().documents().size(), documents);
    entry->shutdown();
    EXPECT_TRUE(entry->isShutDown());
}

// A script named on the command line that is read whole but refused for what it holds (a NUL
// the library would cut it at, a text over the cap) opens no document and says why, instead of
// opening whole to be saved cut short, or of an import that says no track came of it.
TEST_F(ShellFixture, aScriptRefusedForWhatItHoldsOpensNothingAndSaysWhy) {
    showWindow();
    struct Case {
        const char* name;
        std::string bytes;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"nul.kovadj", "automation \"A\" {\n    deck.A.volume = 0dB" + std::string(1, '\0') + "\n}\n",
         ScriptTextCap::nulRefusal},
        {"big.kovadj", "//" + std::string(300 * 1024, 'x') + "\n", ScriptTextCap::refusal},
    };
    const std::size_t documents = model().documents().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        model().showNotice("before");
        entry->openFiles(AppEntry::positionalPaths({"kova-dj", path.string()}));
        const std::string told =
            "The script " + std::string(c.name) + " could not be opened: " + std::string(c.reason);
        ASSERT_TRUE(test::waitUntil([&] { return model().notice() == std::optional<std::string>(told); }))
            << model().notice().value_or("no notice");
    }
    EXPECT_EQ(model().documents().size(), documents);
    entry->shutdown();
}

// Several audio files at once (the command line, or a second start handing them over) are one
// import, as a drop is: every one is analysed, not only the first.
TEST_F(ShellFixture, everyAudioFileOpenedAtOnceIsImportedAndAnalysed) {
    showWindow();
    std::vector<std::filesystem::path> audio;
    for (int i = 0; i < 4; ++i) {
        audio.push_back(dir / ("tone " + std::to_string(i) + ".wav"));
        writeTone(audio.back());
    }
    entry->openFiles(audio);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::vector<Track> tracks;
            try {
                tracks = model().session().library().tracks(TrackQuery{});
            } catch (const LibraryError&) {
                return false;  // busy: asked again on the next turn
            }
            return tracks.size() == 4 && std::all_of(tracks.begin(), tracks.end(),
                                                     [](const Track& t) { return t.analysisVersion > 0; });
        }));
}

TEST_F(ShellFixture, closingTheSettingsWindowNeverQuitsButClosingTheMainWindowDoes) {
    showWindow();
    int closed = 0;
    QObject::connect(&window(), &MainWindow::closed, [&] { ++closed; });
    window().action("settings")->trigger();
    EXPECT_TRUE(entry->settingsWindow().isVisible());
    EXPECT_FALSE(entry->settingsWindow().testAttribute(Qt::WA_QuitOnClose));
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(a);
        QApplication::processEvents();
        EXPECT_FALSE(test::grabPng(entry->settingsWindow(), std::string("settings-") + appearanceName(a)).empty());
    }
    entry->settingsWindow().close();
    EXPECT_EQ(closed, 0);
    window().close();
    EXPECT_EQ(closed, 1);
    entry->shutdown();
    EXPECT_TRUE(entry->isShutDown());
}

// Ctrl+Q with an edited script asks once, naming it: Return (Cancel) keeps the application and
// the text; Save All stores it in the library and quits.
TEST_F(ShellFixture, quittingWithAnEditedScriptAsksFirstAndCancelKeepsItsText) {
    showWindow();
    int closed = 0;
    QObject::connect(&window(), &MainWindow::closed, [&] { ++closed; });
    std::optional<ScriptDocument> document = model().activeDocument();
    ASSERT_TRUE(document);
    document->source += "\n// the drop at 2:30\n";
    model().setActiveDocument(document);
    const auto question = [&]() -> QMessageBox* {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* box : window().findChildren<QMessageBox*>("quit-unsaved-dialog"))
            if (box->isVisible()) return box;
        return nullptr;
    };

    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    QMessageBox* box = question();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QString::fromStdString(document->name)));
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(model().activeDocument()->source, document->source);

    QApplication::setActiveWindow(&window());  // as the window manager does when the question goes
    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    box = question();
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("quit-unsaved-save")->click();
    QApplication::processEvents();
    EXPECT_EQ(closed, 1);
    const std::optional<ScriptRecord> saved = model().session().library().scriptNamed(document->name);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->source, document->source);
}

TEST_F(ShellFixture, theRecordIndicatorAppearsWhileRecordingAndLeadsToTheRecordingScreen) {
    showWindow();
    auto* indicator = find<RecordIndicator>("record-indicator");
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return model().slowCounter() > 0; }));
    model().startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return model().recording().isRecording; }));
    ASSERT_TRUE(test::waitUntil([&] { return !indicator->isHidden(); }));
    EXPECT_EQ(indicator->timeText(), QString::fromStdString(formatTime(model().recording().duration, false)));
    EXPECT_EQ(indicator->property("accessibleValue").toString(), indicator->timeText());
    // The values reach assistive technology, not only a property.
    QAccessibleInterface* recordElement = QAccessible::queryAccessibleInterface(indicator);
    ASSERT_NE(recordElement, nullptr);
    EXPECT_EQ(recordElement->text(QAccessible::Value), indicator->timeText());
    auto* clock = find<MasterClockReadout>("master-clock");
    QAccessibleInterface* clockElement = QAccessible::queryAccessibleInterface(clock);
    ASSERT_NE(clockElement, nullptr);
    EXPECT_EQ(clockElement->text(QAccessible::Value), clock->property("accessibleValue").toString());
    EXPECT_TRUE(clockElement->text(QAccessible::Value).endsWith(" beats per minute"));
    grabBoth("recording");
    QTest::mouseClick(indicator, Qt::LeftButton);
    EXPECT_EQ(model().section(), AppSection::recording);
    model().stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return indicator->isHidden(); }));
}

// At the minimum window the bar is nearly full before a recording starts: the indicator that
// appears must not take its room from the section buttons.
TEST_F(ShellFixture, aRunningRecordingLeavesEverySectionButtonWholeAtTheMinimumSize) {
    showWindow();
    window().resize(1180, 800);
    QApplication::processEvents();
    auto* indicator = find<RecordIndicator>("record-indicator");
    ASSERT_NE(indicator, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return model().slowCounter() > 0; }));
    model().startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !indicator->isHidden(); }));
    QApplication::processEvents();
    auto* clock = find<MasterClockReadout>("master-clock");
    ASSERT_NE(clock, nullptr);
    const auto* bar = find<QWidget>("section-bar");
    QRect previous;
    for (const AppSection section : AppSections::allCases) {
        auto* button = find<SectionButton>("section-" + QString::fromUtf8(AppSections::id(section).data()));
        ASSERT_NE(button, nullptr);
        EXPECT_GE(button->width(), button->sizeHint().width()) << AppSections::id(section);
        EXPECT_TRUE(test::outOfView(*button, window()).empty()) << AppSections::id(section);
        EXPECT_FALSE(button->geometry().intersects(previous)) << AppSections::id(section);
        previous = button->geometry();
    }
    for (const QWidget* item : {static_cast<const QWidget*>(clock), static_cast<const QWidget*>(indicator)}) {
        EXPECT_GE(item->width(), item->sizeHint().width()) << item->objectName().toStdString();
        EXPECT_TRUE(test::outOfView(*item, window()).empty()) << item->objectName().toStdString();
        EXPECT_GT(item->geometry().left(), previous.right()) << item->objectName().toStdString();
    }
    for (const std::string& fault : test::layoutFaults(*bar)) ADD_FAILURE() << fault;
    grabBoth("recording-1180x800");
    auto* mark = find<SectionBarMark>("section-bar-mark");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->symbolOnly());
    // Where there is room the mark keeps its title, and it comes back when the recording stops.
    window().resize(1440, 900);
    QApplication::processEvents();
    EXPECT_FALSE(mark->symbolOnly());
    window().resize(1180, 800);
    model().stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return indicator->isHidden(); }));
    QApplication::processEvents();
    EXPECT_FALSE(mark->symbolOnly());
}

TEST_F(ShellFixture, paramKnobSetsTheEngineAndResetsToTheSchemaDefault) {
    const ParamAddress volume = ParamAddress::deckParam(0, "volume");
    ParamKnob knob(model(), "Volume", volume, KOVA::deck(0), false, 44, true);
    knob.resize(knob.sizeHint());
    knob.onChange(0.25);
    EXPECT_NEAR(model().position(volume), 0.25, 1e-6);
    knob.refresh();
    EXPECT_NEAR(knob.value(), 0.25, 1e-6);
    EXPECT_EQ(knob.display(), QString::fromStdString(model().display(volume)));
    knob.setFocus();
    QTest::keyClick(&knob, Qt::Key_Backspace);
    const ParamDef* definition = ScriptSchema::definition(volume);
    ASSERT_NE(definition, nullptr);
    EXPECT_NE(model().position(volume), 0.25);

    // No schema definition: reset does nothing (and nothing throws).
    ParamKnob unknown(model(), "Nothing", ParamAddress::deckParam(0, "noSuchParameter"), KOVA::deck(0), false, 44, false);
    unknown.resize(unknown.sizeHint());
    const double before = unknown.value();
    QTest::mouseDClick(&unknown, Qt::LeftButton, Qt::NoModifier, unknown.dialRect().center().toPoint());
    unknown.setFocus();
    QTest::keyClick(&unknown, Qt::Key_Backspace);
    EXPECT_EQ(unknown.value(), before);
}

TEST(StatusStripRules, textsAndColoursOfEveryItem) {
    StatusStripState s;
    EXPECT_EQ(StatusText::dsp(0.7), "DSP 70 %");
    EXPECT_EQ(StatusText::dspColor(0.7).dark, KOVA::Palette::textSecondary.dark);
    EXPECT_EQ(StatusText::dsp(0.71), "DSP 71 %");
    EXPECT_EQ(StatusText::dspColor(0.71).dark, KOVA::Palette::warning.dark);
    s.deviceName = "USB Audio";
    s.bufferFrames = 256;
    s.sampleRate = 48000;
    s.latencyMillis = 10.7;
    s.audioRunning = true;
    EXPECT_EQ(StatusText::audioText(s), "USB Audio \u00b7 48 kHz \u00b7 256 frames \u00b7 10.7 ms out");
    s.sampleRate = 44100;
    s.latencyMillis.reset();
    EXPECT_EQ(StatusText::audioText(s), "USB Audio \u00b7 44.1 kHz \u00b7 256 frames");
    EXPECT_EQ(StatusText::audioSymbol(s), "speaker.wave.2.fill");
    s.audioError = "The device disappeared";
    EXPECT_EQ(StatusText::audioText(s), "The device disappeared");
    EXPECT_EQ(StatusText::audioTextColor(s).dark, KOVA::Palette::warning.dark);

    StatusStripState silent;
    silent.silent = true;
    silent.overloads = 12;
    EXPECT_FALSE(StatusText::showsOverloads(silent));
    EXPECT_EQ(StatusText::audioSymbol(silent), "speaker.slash");
    EXPECT_EQ(StatusText::audioText(silent), "Silent mode (no audio device)");
    EXPECT_EQ(StatusText::audioText(StatusStripState{}), "Audio stopped");
    EXPECT_EQ(StatusText::audioSymbol(StatusStripState{}), "exclamationmark.triangle.fill");
    EXPECT_EQ(StatusText::analysis(0, 0), "Analysing 1 of 0");
    EXPECT_EQ(StatusText::runs(1), "1 automation running");
    EXPECT_EQ(StatusText::runs(2), "2 automations running");
    EXPECT_EQ(formatTime(65 * 60, false), "65:00");
}

TEST(StatusStripRules, clockPipsTempoAndSource) {
    EXPECT_EQ(StatusText::litPip(8.0), 0);
    EXPECT_EQ(StatusText::pipColor(0, 8.0).dark, KOVA::Palette::accent.dark);
    EXPECT_EQ(StatusText::litPip(9.5), 1);
    EXPECT_EQ(StatusText::pipColor(1, 9.5).dark, KOVA::Palette::accentSecondary.dark);
    EXPECT_EQ(StatusText::litPip(-1.0), std::nullopt);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(StatusText::pipColor(i, -1.0).dark, KOVA::Palette::hairline.dark);
    EXPECT_EQ(StatusText::litPip(-4.0), 0);
    EXPECT_EQ(StatusText::tempo(0), "\u2013");
    EXPECT_EQ(StatusText::tempo(124), "124.0");
    EXPECT_EQ(StatusText::clockSource(std::nullopt), "Free clock");
    EXPECT_EQ(StatusText::clockSource(1), "Master B");
}

// A painted progress track (the analysis in the status strip, a run in the performance side
// panel) is a progress bar to assistive technology, reading percent done in its text. It is a
// reading: no value to set, so no Increase or Decrease either.
TEST(ProgressTrackAccessibility, readsPercentDone) {
    ProgressTrack track;
    track.setFraction(0.25);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&track);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::ProgressBar);
    EXPECT_EQ(element->text(QAccessible::Value), "25 %");
    track.setFraction(0.5);
    EXPECT_EQ(element->text(QAccessible::Value), "50 %");
    EXPECT_EQ(element->valueInterface(), nullptr);
    EXPECT_EQ(element->actionInterface()->actionNames(), QStringList());
}

TEST_F(ShellFixture, theStripShowsItsCasesLegibly) {
    showWindow();
    StatusStrip* strip = root().statusStrip();
    // The strip and the clock show the test's states, not the running model's.
    QObject::disconnect(&model(), nullptr, strip, nullptr);
    QObject::disconnect(&model(), nullptr, root().sectionBar()->clock(), nullptr);
    StatusStripState busy;
    busy.renderLoad = 0.71;
    busy.overloads = 3;
    busy.clippedBlocks = 1;
    busy.audioRunning = true;
    busy.deviceName = "USB Audio CODEC";
    busy.bufferFrames = 256;
    busy.sampleRate = 44100;
    busy.latencyMillis = 11.6;
    busy.analysisCompleted = 0;
    busy.analysisTotal = 0;
    busy.midiSources = 2;
    busy.autoDJEnabled = true;
    busy.autoDJState = "Playing";
    busy.runs = 2;
    strip->display(busy);
    EXPECT_EQ(find<SymbolText>("status-runs")->text(), "2 automations running");
    EXPECT_EQ(find<SymbolText>("status-analysis-text")->text(), "Analysing 1 of 0");
    EXPECT_EQ(find<ProgressTrack>("status-analysis-bar")->fraction(), 0.0);
    EXPECT_TRUE(find<EmergencyStopButton>("emergency-stop")->armed());
    EXPECT_FALSE(find<SymbolText>("status-overloads")->isHidden());
    root().sectionBar()->clock()->display(9.5, 124, 1);
    EXPECT_EQ(root().sectionBar()->clock()->tempoText(), "124.0");
    EXPECT_EQ(root().sectionBar()->clock()->property("accessibleValue").toString(), "124.0 beats per minute");
    grabBoth("status-busy");

    StatusStripState quiet;
    quiet.silent = true;
    quiet.overloads = 5;
    strip->display(quiet);
    root().sectionBar()->clock()->display(-1, 0, std::nullopt);
    EXPECT_TRUE(find<SymbolText>("status-overloads")->isHidden());
    EXPECT_TRUE(find<SymbolText>("status-runs")->isHidden());
    EXPECT_EQ(find<SymbolText>("status-audio")->text(), "Silent mode (no audio device)");
    grabBoth("status-silent");
}

TEST(ShellEntry, appearanceAndCommandLineRules) {
    EXPECT_EQ(AppEntry::resolveAppearance("light", ColorScheme::dark, Appearance::dark), Appearance::light);
    EXPECT_EQ(AppEntry::resolveAppearance("LIGHT", ColorScheme::light, Appearance::light), Appearance::dark);
    EXPECT_EQ(AppEntry::resolveAppearance("sepia", std::nullopt, Appearance::light), Appearance::dark);
    EXPECT_EQ(AppEntry::resolveAppearance(std::nullopt, ColorScheme::light, Appearance::dark), Appearance::light);
    EXPECT_EQ(AppEntry::resolveAppearance(std::nullopt, std::nullopt, Appearance::light), Appearance::light);
    const auto paths = AppEntry::positionalPaths({"kova-dj", "-KOVASilent", "YES", "/a/set.kovadjproject", "b.wav"});
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/a/set.kovadjproject", "b.wav"}));
}

// A start refused before any model is made (its data folder is another user's, say) shows the
// start failure with the reason, makes no model and leaves every command without effect.
TEST(ShellEntry, aStartRefusedBeforeTheModelShowsItsReason) {
    const std::string reason =
        "The data folder /srv/shared/dj/KOVA DJ Club Sets/Friday Residency belongs to another user (resident): this "
        "user cannot open its lock file (" + std::string(std::strerror(EACCES)) + ").";
    AppEntry::Options options;
    options.launch = LaunchOptions::fromArguments({"kova-dj", "-KOVASilent", "YES"});
    options.startFailure = reason;
    bool made = false;
    options.makeModel = [&](const LaunchOptions&) -> std::unique_ptr<AppModel> {
        made = true;
        return nullptr;
    };
    AppEntry entry(std::move(options));
    EXPECT_FALSE(made);
    EXPECT_EQ(entry.model(), nullptr);
    ASSERT_TRUE(entry.failure());
    auto* failure = entry.mainWindow().findChild<EmptyState*>("start-failure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->title(), "KOVA DJ could not start");
    EXPECT_EQ(failure->message().toStdString(), reason);
    EXPECT_EQ(failure->findChild<QPushButton*>("empty-state-action"), nullptr);
    entry.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry.mainWindow(), test::hangLimitMs()));
    QApplication::setActiveWindow(&entry.mainWindow());
    QTest::keyClick(&entry.mainWindow(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(entry.model(), nullptr);
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        entry.mainWindow().resize(size);
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(entry.mainWindow(), "start-refused-" + std::to_string(size.width()) + "-" +
                                                               appearanceName(a))
                             .empty());
        }
    }
    KOVA::setCurrentAppearance(Appearance::dark);
    entry.mainWindow().close();
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stored value nested 200000 deep once crashed every start while the store wrote it back.
// The start now names the key; quitting leaves the file byte for byte, the reset removes that
// key alone and starts, with the files handed over meanwhile, and the next start just starts.
TEST(ShellEntry, aStartStoppedByAStoredSettingNamesItAndOffersToResetIt) {
    const test::TempDir dir;
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    const auto file = data / "Settings.json";
    const std::string text = "{\"docs.textScale\": 1.5, \"x\": " + std::string(200000, '[') +
                             std::string(200000, ']') + "}";
    std::ofstream(file, std::ios::binary) << text;
    std::ofstream(dir / "Warm Up.kovadj") << "automation \"Warm Up\" {\n}\n";
    const auto makeEntry = [&] {
        AppEntry::Options options;
        options.launch = test::testOptions(data);
        options.launch.appearance = "dark";
        options.makeModel = [](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices());
        };
        return std::make_unique<AppEntry>(std::move(options));
    };
    const auto resetButton = [](AppEntry& entry) -> QPushButton* {
        auto* failure = entry.mainWindow().findChild<EmptyState*>("start-failure");
        return failure != nullptr ? failure->findChild<QPushButton*>("empty-state-action") : nullptr;
    };

    {
        auto entry = makeEntry();
        EXPECT_EQ(entry->model(), nullptr);
        EXPECT_EQ(entry->failedSettingKey(), "x");
        auto* failure = entry->mainWindow().findChild<EmptyState*>("start-failure");
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(failure->message().startsWith(QStringLiteral("The setting \"x\" in ") +
                                                  QString::fromStdString(file.string())))
            << failure->message().toStdString();
        ASSERT_NE(resetButton(*entry), nullptr);
        EXPECT_EQ(resetButton(*entry)->text(), AppEntry::resetSettingTitle);
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry->mainWindow(), test::hangLimitMs()));
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(entry->mainWindow(), std::string("start-failure-setting-") + appearanceName(a)).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
        QApplication::setActiveWindow(&entry->mainWindow());
        QTest::keyClick(&entry->mainWindow(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_FALSE(entry->mainWindow().isVisible());
    }
    EXPECT_EQ(fileText(file), text);

    {
        auto entry = makeEntry();
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry->mainWindow(), test::hangLimitMs()));
        entry->openFiles({dir / "Warm Up.kovadj"});
        QApplication::setActiveWindow(&entry->mainWindow());
        QTest::keyClick(&entry->mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_TRUE(entry->settingsWindow().isVisible());
        EXPECT_EQ(entry->settingsWindow().view(), nullptr);
        QPushButton* reset = resetButton(*entry);
        ASSERT_NE(reset, nullptr);
        QTest::mouseClick(reset, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return entry->model() != nullptr; }));
        EXPECT_FALSE(entry->failure());
        EXPECT_FALSE(entry->failedSettingKey());
        EXPECT_NE(entry->mainWindow().rootView(), nullptr);
        EXPECT_EQ(entry->mainWindow().findChild<EmptyState*>("start-failure"), nullptr);
        // The settings window left open now holds the settings.
        EXPECT_TRUE(entry->settingsWindow().isVisible());
        EXPECT_NE(entry->settingsWindow().view(), nullptr);
        EXPECT_EQ(entry->model()->settings().defaults().number("docs.textScale"), 1.5);
        // Started as a first start is, and the script handed over while it could not start opened.
        ASSERT_TRUE(test::waitUntil([&] {
            const auto& documents = entry->model()->documents();
            return std::any_of(documents.begin(), documents.end(), [](const auto& d) { return d.name == "Warm Up"; });
        }));
        EXPECT_EQ(entry->model()->section(), AppSection::automation);
        entry->mainWindow().close();
    }
    EXPECT_EQ(fileText(file).find("\"x\""), std::string::npos);

    auto again = makeEntry();
    EXPECT_NE(again->model(), nullptr);
    EXPECT_FALSE(again->failure());
    EXPECT_EQ(again->model()->settings().defaults().number("docs.textScale"), 1.5);
    again->mainWindow().close();
}

}  // namespace
}  // namespace kova

