#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AppEntry.h"
#include "LibraryTestSupport.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"
#include "support/Gate.h"

namespace kova {
namespace {

// Holds the first read that `holds` picks inside its ids' selection, with its connection's lock
// held, until released; the reads after it go on. A watchman opens it after the hang limit if
// nobody did, and says so: an interface call that waited on the store would otherwise never come
// back. Declared in a test, it lets the read go before the fixture tears the store down.
struct HeldRead {
    test::Gate gate;
    std::mutex lock;  // the steps, between the test and the watchman
    bool forcedOpen = false;
    std::string waitingStep;
    std::string step;
    std::jthread watchman;

    explicit HeldRead(std::function<bool(const TrackQuery&)> holds) {
        LibraryStore::setIDSelectionHookForTesting([holds = std::move(holds), hold = gate.holder(),
                                                    reached = std::make_shared<std::atomic<bool>>(false)](
                                                       const TrackQuery& query) {
            if (holds(query) && !reached->exchange(true)) hold();
        });
    }
    ~HeldRead() {
        gate.open();
        if (watchman.joinable()) {
            watchman.request_stop();
            watchman.join();
        }
        LibraryStore::setIDSelectionHookForTesting({});
    }
    void watch() {
        watchman = std::jthread([this](std::stop_token stop) {
            if (gate.waitOpen(stop, test::hangLimit()) || stop.stop_requested()) return;
            {
                std::lock_guard guard(lock);
                forcedOpen = true;
                waitingStep = step;
            }
            gate.open();
        });
    }
    void startStep(const std::string& name) {
        std::lock_guard guard(lock);
        step = name;
    }
    bool held() const { return gate.arrivals() > 0 && !gate.isOpen(); }
    // The step the interface thread was in when the watchman had to open the gate; empty when
    // every step came back while it was shut.
    std::string waited() {
        std::lock_guard guard(lock);
        return forcedOpen ? waitingStep : std::string();
    }
    void release() { gate.open(); }
};

struct LibraryHeldReadTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        auto panels = std::make_shared<test::StubFilePanels>();
        options.makeModel = [panels](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(panels));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        LibraryController::setFirstPageRowsForTesting(20);
    }
    void TearDown() override {
        LibraryController::setFirstPageRowsForTesting(500);
        entry->mainWindow().close();
        entry.reset();
    }
    MainWindow& window() const { return entry->mainWindow(); }
    LibraryStore& store() const { return entry->model()->session().library(); }
    LibraryView* screen() const { return window().findChild<LibraryView*>("screen-library"); }
    void show(AppSection section) {
        auto* button = window().findChild<QWidget*>(QString("section-") + AppSections::id(section).data());
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(entry->model()->section(), section);
    }
    // The library screen's whole listing, unsearched.
    static bool wholeListing(const TrackQuery& query) { return !query.limit && query.search.empty(); }
    // Shows the window, opens the library screen, and returns once `read` holds its listing.
    void openTheLibraryHolding(HeldRead& read) {
        read.startStep("the library screen opened");
        read.watch();
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        show(AppSection::library);
        ASSERT_TRUE(screen());
        ASSERT_TRUE(waitFor([&] { return read.held(); }));
    }
    static bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, static_cast<int>(test::hangLimit().count()));
    }
    // Sixty tracks, titled "Kilo 1xx" (odd) and "Lima 1xx" (even), their artists in the reverse
    // order, and a crate of the first four; the crate's id.
    std::int64_t fillLibrary() {
        std::int64_t crate = 0;
        store().write([&](SQLiteDatabase&) {
            for (int i = 0; i < 60; ++i) {
                Track t;
                t.path = (dir / ("track-" + std::to_string(i) + ".mp3")).string();
                t.title = (i % 2 ? "Kilo " : "Lima ") + std::to_string(100 + i);
                t.artist = "Artist " + std::to_string(199 - i);
                t.format = "mp3";
                t.dateAdded = t.dateModified = LibraryDate::now();
                store().upsertTrack(t);
            }
            crate = store().createCrate("Warm Up").id;
            store().addTracksToCrate({1, 2, 3, 4}, crate);
        });
        return crate;
    }
    // Clicks the header of the table's column titled `title`.
    void sortBy(const QString& title) {
        auto* table = screen()->findChild<LibraryTrackTable*>();
        ASSERT_TRUE(table);
        QHeaderView* header = table->horizontalHeader();
        int column = -1;
        for (int section = 0; section < header->count(); ++section)
            if (table->model()->headerData(section, Qt::Horizontal).toString() == title) column = section;
        ASSERT_GE(column, 0);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                 header->height() / 2));
    }
    // Shows every screen in turn, then the library's again, each step named to `read`.
    void visitEveryScreenAndBack(HeldRead& read) {
        for (const AppSection section : AppSections::allCases) {
            read.startStep("the " + std::string(AppSections::id(section)) + " screen shown");
            show(section);
            QApplication::processEvents();
        }
        read.startStep("back on the library screen");
        show(AppSection::library);
        QApplication::processEvents();
    }
};

// A search's read holds the store while the DJ types another search, picks a crate, sorts by a
// column and visits every screen: each of those calls comes back while the read is held, and once
// it goes on the library screen, built anew (its order with it), lists what was asked last.
TEST_F(LibraryHeldReadTest, theInterfaceListsSortsAndSwitchesScreensWhileAReadHoldsTheStore) {
    const std::int64_t crate = fillLibrary();
    HeldRead read([](const TrackQuery& query) { return query.limit && query.search == "held"; });
    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
    show(AppSection::library);
    ASSERT_TRUE(screen());
    ASSERT_TRUE(waitFor([&] { return !screen()->controller().rows().empty(); }));
    auto* search = screen()->findChild<QLineEdit*>("library-search");
    ASSERT_TRUE(search);
    QTest::keyClicks(search, "held");
    ASSERT_TRUE(waitFor([&] { return read.held(); }));
    read.watch();

    read.startStep("a search typed");
    int started = screen()->reloadsStarted();
    search->selectAll();
    QTest::keyClicks(search, "kilo");
    EXPECT_TRUE(waitFor([&] { return screen()->reloadsStarted() > started; }));

    read.startStep("a crate picked");
    started = screen()->reloadsStarted();
    const test::SourceListRow crateRow = test::sourceListRow(*screen(), "crate-" + std::to_string(crate));
    ASSERT_TRUE(crateRow);
    QTest::mouseClick(crateRow.list->viewport(), Qt::LeftButton, {}, crateRow.centre());
    EXPECT_TRUE(waitFor([&] { return screen()->reloadsStarted() > started; }));

    read.startStep("a column sorted");
    started = screen()->reloadsStarted();
    sortBy("Artist");
    EXPECT_TRUE(waitFor([&] { return screen()->reloadsStarted() > started; }));

    visitEveryScreenAndBack(read);
    EXPECT_TRUE(read.held());
    EXPECT_EQ(read.waited(), "");

    read.release();
    ASSERT_TRUE(waitFor([&] {
        const LibraryController& listing = screen()->controller();
        return listing.lastQuery() && !listing.filling() && listing.lastQuery()->search == "kilo" &&
               listing.lastQuery()->scope == TrackQuery::Scope(TrackQuery::Crate{crate});
    }));
    std::vector<std::string> titles;
    for (const LibraryRow& row : screen()->controller().rows()) titles.push_back(row.track.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Kilo 101", "Kilo 103"}));
}

// The library screen's whole listing (seconds at a million tracks) is held inside its ids'
// selection, its first rows shown, while the DJ sorts by a column, visits every screen and comes
// back to a library screen built anew, and sorts that one too: each of those calls comes back
// while the read is held, and once it goes on the screen lists the whole library in the order
// asked last.
TEST_F(LibraryHeldReadTest, theInterfaceListsSortsAndSwitchesScreensWhileAWholeListingIsHeld) {
    fillLibrary();
    HeldRead read(wholeListing);
    ASSERT_NO_FATAL_FAILURE(openTheLibraryHolding(read));
    ASSERT_TRUE(waitFor([&] { return !screen()->controller().rows().empty(); }));
    EXPECT_TRUE(screen()->controller().filling());

    read.startStep("a column sorted");
    int started = screen()->reloadsStarted();
    sortBy("Title");
    EXPECT_TRUE(waitFor([&] { return screen()->reloadsStarted() > started; }));

    visitEveryScreenAndBack(read);
    read.startStep("a column sorted again");
    started = screen()->reloadsStarted();
    sortBy("Artist");
    EXPECT_TRUE(waitFor([&] { return screen()->reloadsStarted() > started; }));
    EXPECT_TRUE(read.held());
    EXPECT_EQ(read.waited(), "");

    read.release();
    ASSERT_TRUE(waitFor([&] {
        const LibraryController& listing = screen()->controller();
        return listing.lastQuery() && !listing.filling() && listing.lastQuery()->sort == TrackQuery::SortKey::artist;
    }));
    const LibraryController& listing = screen()->controller();
    EXPECT_TRUE(listing.lastQuery()->ascending);
    std::vector<std::string> artists;
    for (const LibraryRow& row : listing.rows()) artists.push_back(row.track.artist);
    ASSERT_EQ(artists.size(), 60u);
    EXPECT_TRUE(std::is_sorted(artists.begin(), artists.end())) << artists.front() << " ... " << artists.back();
}

// While the library screen's whole listing is held, the DJ rates a track and adds two tracks to a
// crate, as the table's stars and its menu do: both come back while the listing is held, and once
// it goes on the screen shows the rating and the crate counts the tracks added. Nothing the DJ
// did meanwhile is lost to the listing that began before it.
TEST_F(LibraryHeldReadTest, aRatingAndACrateEditMadeWhileAWholeListingIsHeldAreStoredAndShownAfter) {
    const std::int64_t crate = fillLibrary();
    HeldRead read(wholeListing);
    ASSERT_NO_FATAL_FAILURE(openTheLibraryHolding(read));

    LibraryController& listing = screen()->controller();
    read.startStep("a track rated");
    listing.setRating({7}, 4, *entry->model());
    read.startStep("two tracks added to a crate");
    listing.addToCrate({8, 9}, crate, *entry->model());
    EXPECT_TRUE(read.held());
    EXPECT_EQ(read.waited(), "");
    EXPECT_FALSE(entry->model()->notice()) << *entry->model()->notice();

    read.release();
    const auto crateRow = [&] { return test::sourceListRow(*screen(), "crate-" + std::to_string(crate)); };
    ASSERT_TRUE(waitFor([&] {
        if (listing.filling() || listing.rows().size() != 60u || !crateRow()) return false;
        const auto rated = std::find_if(listing.rows().begin(), listing.rows().end(),
                                        [](const LibraryRow& row) { return row.track.id == 7; });
        return rated != listing.rows().end() && rated->track.rating == 4 &&
               crateRow().count() == std::optional<std::int64_t>(6);
    })) << "crate shows " << (crateRow() && crateRow().count() ? *crateRow().count() : -1);
    EXPECT_EQ(store().track(7)->rating, 4);
    TrackQuery inCrate;
    inCrate.scope = TrackQuery::Crate{crate};
    EXPECT_EQ(store().count(inCrate), 6);
}

}  // namespace
}  // namespace kova
