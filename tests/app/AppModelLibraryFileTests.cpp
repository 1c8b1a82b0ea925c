// The library file changed under the running application (cut short, removed, replaced), then a
// write the DJ makes, through the window as the DJ makes it.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "AppEntry.h"
#include "AppModelTestSupport.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "library/LibraryStore.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "design/DesignTokens.h"
#include "support/GrabPng.h"
#include "support/OtherLibrary.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 300;

Track storedTrack(int n) {
    Track track;
    track.path = "/music/" + std::to_string(n) + ".mp3";
    track.title = "A fairly long title to fill pages " + std::to_string(n);
    track.format = "mp3";
    track.duration = 180;
    // Analysed, as a library's tracks are after their first pass: no pass takes up these files,
    // which are nowhere, and tells of them over the notices these tests follow.
    track.analysisVersion = 1;
    track.dateAdded = LibraryDate::now();
    track.dateModified = track.dateAdded;
    return track;
}

struct LibraryFileChangedTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<AppEntry> entry;
    std::int64_t crate = 0;

    fs::path library() const { return dir / "data" / "Library.sqlite"; }

    // The library before the start: its tracks, and a crate of the first four.
    void SetUp() override {
        fs::create_directories(dir / "data");
        LibraryStore store(library());
        std::vector<Track> tracks;
        for (int n = 0; n < kTracks; ++n) tracks.push_back(storedTrack(n));
        store.upsertTracks(tracks);
        crate = store.createCrate("Warm-up").id;
        store.addTracksToCrate({1, 2, 3, 4}, crate);
    }
    void TearDown() override {
        if (entry) {
            entry->mainWindow().close();
            entry.reset();
        }
    }
    // The application running on the library screen, its window on screen. Each notice stays until
    // the test ends its time, so that which notice's time ends before the next is the test's.
    void start() {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.section = AppSection::library;
        auto panels = std::make_shared<test::StubFilePanels>();
        options.filePanels = panels;
        options.makeModel = [panels](const LaunchOptions& launch) {
            AppModel::Services services = test::testServices(panels);
            services.noticeDuration = test::heldNoticeDuration;
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        ASSERT_TRUE(screen());
        ASSERT_TRUE(test::waitUntil([&] {
            return !screen()->controller().filling() && screen()->controller().rows().size() == std::size_t(kTracks);
        }));
    }
    AppModel& model() const { return *entry->model(); }
    MainWindow& window() const { return entry->mainWindow(); }
    LibraryView* screen() const { return window().findChild<LibraryView*>("screen-library"); }
    NoticeOverlay* overlay() const { return window().findChild<NoticeOverlay*>("notice"); }
};

// The start's notice of a damaged library, shown before the window is drawn (under load the
// window comes up seconds after the model starts): its time on screen begins only once the window
// has drawn it, and it is then shown for the whole of it.
TEST_F(LibraryFileChangedTest, theStartsNoticeCountsItsTimeFromWhenTheWindowDrawsIt) {
    std::ofstream(library(), std::ios::binary | std::ios::trunc) << std::string(16384, 'x');
    AppEntry::Options options;
    options.launch = test::testOptions(dir / "data");
    options.makeModel = [](const LaunchOptions& launch) {
        AppModel::Services services = test::testServices();
        services.noticeDuration = std::chrono::hours(1);
        return std::make_unique<AppModel>(launch, std::move(services));
    };
    entry = std::make_unique<AppEntry>(std::move(options));
    const auto timeLeft = [&] {
        for (QTimer* timer : model().findChildren<QTimer*>())
            if (timer->isActive() && timer->interval() == 3600 * 1000) return timer->remainingTime();
        return -1;
    };
    model().start();
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->rfind("The library database was damaged. It was set aside", 0), 0u) << *model().notice();
    QApplication::processEvents();
    EXPECT_EQ(timeLeft(), -1) << "the notice's time runs before the window is on screen";

    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
    ASSERT_TRUE(test::waitUntil([&] { return timeLeft() >= 0; }));
    EXPECT_GT(timeLeft(), 3600 * 1000 - 60 * 1000);
    EXPECT_EQ(overlay()->text().toStdString(), *model().notice());
}

enum class Change { cutShortThenHandOver, removedThenRating, replacedThenCrateEdit };

std::string changeName(const ::testing::TestParamInfo<Change>& info) {
    switch (info.param) {
    case Change::cutShortThenHandOver: return "cutShortThenAFileHandedOver";
    case Change::removedThenRating: return "removedThenATrackRated";
    case Change::replacedThenCrateEdit: return "replacedThenTracksAddedToACrate";
    }
    return "";
}

struct LibraryFileChanged : LibraryFileChangedTest, ::testing::WithParamInterface<Change> {};

// Each change, then one of the writes a DJ makes: a file handed over, a track rated in the table,
// tracks added to a crate. The write is stored and kept, with every write reported done before the
// change; the window tells what happened and where whatever stood in the library's place went,
// and tells it again, whole, after the notice the write itself brings while its own time is not
// up, but not once its time is up; the next start opens the library with nothing to repair.
TEST_P(LibraryFileChanged, theWriteIsKeptAndWhatHappenedIsToldInTheWindow) {
    const fs::path tone = dir / "Handed Over.wav";
    const fs::path later = dir / "Handed Over Later.wav";
    test::writeTone(tone, 0.5);
    test::writeTone(later, 0.5);
    start();
    // Reported done before the change.
    screen()->controller().setRating({1}, 5, model());
    ASSERT_FALSE(model().notice());

    QSignalSpy announced(&model(), &AppModel::noticeAnnounced);
    std::string told;  // how the notice begins
    std::function<bool(LibraryStore&)> written;
    switch (GetParam()) {
    case Change::cutShortThenHandOver:
        fs::resize_file(library(), fs::file_size(library()) / 3);
        entry->raiseAndOpen({tone});
        told = "The library database was damaged and has been repaired";
        written = [&](LibraryStore& store) {
            return store.trackByPath(tone.string()).has_value() && store.trackByPath(later.string()).has_value();
        };
        break;
    case Change::removedThenRating:
        fs::remove(library());
        screen()->controller().setRating({7}, 4, model());
        told = "The library file was removed or moved while KOVA DJ was running. The open library was written back "
               "to " + library().string() + ".";
        written = [](LibraryStore& store) { return store.track(7) && store.track(7)->rating == 4; };
        break;
    case Change::replacedThenCrateEdit: {
        const fs::path other = dir / "Other.sqlite";
        { LibraryStore store(other); }
        fs::rename(other, library());
        screen()->controller().addToCrate({8, 9}, crate, model());
        told = "The library file was replaced while KOVA DJ was running. The open library was written back to " +
               library().string() + "; the file found there was kept at " + library().string() + ".replaced-";
        written = [&](LibraryStore& store) {
            TrackQuery inCrate;
            inCrate.scope = TrackQuery::Crate{crate};
            return store.count(inCrate) == 6;
        };
        break;
    }
    }
    const auto isTold = [&](const QString& text) { return text.toStdString().rfind(told, 0) == 0; };
    const auto announcedTexts = [&] {
        std::vector<QString> texts;
        for (const QList<QVariant>& signal : announced) texts.push_back(signal.at(0).toString());
        return texts;
    };
    if (GetParam() == Change::cutShortThenHandOver) {
        // The hand-over's own notice comes over it while its time is not up; once that notice's
        // time ends, it comes back, whole.
        ASSERT_TRUE(test::endNoticeTime(model(), "Imported 1 track")) << announcedTexts().size() << " notices";
        const std::vector<QString> texts = announcedTexts();
        const auto imported = std::find(texts.begin(), texts.end(), QString("Imported 1 track"));
        EXPECT_TRUE(std::any_of(texts.begin(), imported, isTold)) << "told before the hand-over's notice";
        ASSERT_TRUE(std::any_of(imported, texts.end(), isTold)) << "told again after it";
    }
    ASSERT_TRUE(test::waitUntil([&] { return overlay()->showing() && isTold(overlay()->text()); }))
        << (announced.isEmpty() ? std::string("no notice") : announced.last().at(0).toString().toStdString());
    // Pictured once it has faded in.
    ASSERT_TRUE(test::waitUntil([&] { return overlay()->opacity() >= 1 || !overlay()->showing(); }));
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QApplication::processEvents();
        EXPECT_FALSE(test::grabPng(window(), "library-file-" + changeName({GetParam(), 0}) +
                                                 (appearance == Appearance::light ? "-light" : "-dark"))
                         .empty());
    }

    if (GetParam() == Change::cutShortThenHandOver) {
        // Once its time is up it is gone, and the next hand-over's notice does not bring it back.
        ASSERT_TRUE(model().notice() && isTold(QString::fromStdString(*model().notice())));
        ASSERT_TRUE(test::endNoticeTime(model(), *model().notice()));
        EXPECT_FALSE(model().notice());
        const std::size_t before = std::size_t(announced.count());
        entry->raiseAndOpen({later});
        ASSERT_TRUE(test::endNoticeTime(model(), "Imported 1 track")) << announcedTexts().size() << " notices";
        EXPECT_FALSE(model().notice()) << *model().notice();
        EXPECT_EQ(std::size_t(announced.count()), before + 1) << announced.last().at(0).toString().toStdString();
    }

    // Stored, shown, and every write before the change kept.
    LibraryStore& store = model().session().library();
    EXPECT_TRUE(written(store));
    EXPECT_EQ(store.track(1)->rating, 5);
    const std::int64_t kept = store.count(TrackQuery{});
    if (GetParam() == Change::cutShortThenHandOver) {
        // The tracks on the pages before the cut, and the two handed over.
        EXPECT_GT(kept, 2);
        EXPECT_LE(kept, kTracks + 2);
    } else {
        EXPECT_EQ(kept, kTracks);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return !screen()->controller().filling() && screen()->controller().rows().size() == std::size_t(kept);
    })) << screen()->controller().rows().size() << " rows of " << kept;

    // The next start.
    entry->mainWindow().close();
    entry.reset();
    AppModel restarted(test::testOptions(dir / "data"), test::testServices());
    restarted.start();
    EXPECT_FALSE(restarted.notice()) << *restarted.notice();
    LibraryStore& reopened = restarted.session().library();
    EXPECT_FALSE(reopened.repairedFromCorruption());
    EXPECT_EQ(reopened.count(TrackQuery{}), kept);
    EXPECT_TRUE(written(reopened));
    EXPECT_EQ(reopened.track(1)->rating, 5);
    restarted.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Changes, LibraryFileChanged,
                         ::testing::Values(Change::cutShortThenHandOver, Change::removedThenRating,
                                           Change::replacedThenCrateEdit),
                         changeName);

// Another library of the same size written over the library's file in place while the application
// runs (a copy of a backup over it), then a file handed over: the import is stored with every track
// and write before, the listing never shows a mix of the two libraries, the window says the file
// was replaced and where the one found there went, that one is kept whole there, and the next
// start opens the library with the import and nothing to repair.
TEST_F(LibraryFileChangedTest, aLibraryWrittenOverInPlaceIsKeptAsideAndTheOpenOneWrittenBack) {
    const fs::path tone = dir / "Handed Over.wav";
    test::writeTone(tone, 0.5);
    start();
    screen()->controller().setRating({1}, 5, model());
    ASSERT_FALSE(model().notice());
    QSignalSpy announced(&model(), &AppModel::noticeAnnounced);

    ASSERT_NO_FATAL_FAILURE(test::writeAnotherLibraryOver(library(), 100));
    entry->raiseAndOpen({tone});

    const std::string told = "The library file was replaced while KOVA DJ was running. The open library was written back to " +
                             library().string() + "; the file found there was kept at ";
    const auto keptAt = [&]() -> std::optional<fs::path> {
        for (const QList<QVariant>& signal : announced) {
            const std::string text = signal.at(0).toString().toStdString();
            if (text.rfind(told, 0) == 0 && text.back() == '.')
                return fs::path(text.substr(told.size(), text.size() - told.size() - 1));
        }
        return std::nullopt;
    };
    LibraryStore& store = model().session().library();
    ASSERT_TRUE(test::waitUntil([&] { return keptAt() && store.trackByPath(tone.string()).has_value(); }))
        << (announced.isEmpty() ? std::string("no notice") : announced.last().at(0).toString().toStdString());
    EXPECT_EQ(keptAt()->parent_path(), library().parent_path());
    EXPECT_EQ(keptAt()->filename().string().rfind("Library.sqlite.replaced-", 0), 0u);
    EXPECT_EQ(store.count(TrackQuery{}), kTracks + 1);
    EXPECT_EQ(store.track(1)->rating, 5);
    EXPECT_FALSE(store.trackByPath("/other/0.mp3"));
    ASSERT_TRUE(test::waitUntil([&] {
        return !screen()->controller().filling() && screen()->controller().rows().size() == std::size_t(kTracks + 1);
    })) << screen()->controller().rows().size() << " rows";
    {
        LibraryStore kept(*keptAt());
        EXPECT_FALSE(kept.repairedFromCorruption());
        EXPECT_EQ(kept.count(TrackQuery{}), 100);
        EXPECT_FALSE(kept.trackByPath(tone.string()));
        ASSERT_EQ(kept.crates().size(), 1u);
        EXPECT_EQ(kept.crates()[0].name, "Other");
    }

    entry->mainWindow().close();
    entry.reset();
    AppModel restarted(test::testOptions(dir / "data"), test::testServices());
    restarted.start();
    EXPECT_FALSE(restarted.notice()) << *restarted.notice();
    LibraryStore& reopened = restarted.session().library();
    EXPECT_FALSE(reopened.repairedFromCorruption());
    EXPECT_EQ(reopened.count(TrackQuery{}), kTracks + 1);
    EXPECT_TRUE(reopened.trackByPath(tone.string()));
    EXPECT_EQ(reopened.track(1)->rating, 5);
    restarted.shutdown();
}

// The last run ended while it was putting the library in place (its new file written whole beside
// the place), or the library's file is gone and only a whole library kept beside it is left: the
// start puts that in place, the library screen lists every track, the crate is there, and the
// window says what was done. (Before, the start began an empty library and said nothing.)
TEST_F(LibraryFileChangedTest, aStartFindingNoLibraryPutsTheOneLeftBesideItInPlaceAndSaysSo) {
    const struct {
        const char* name;
        const char* leftAs;
        const char* told;
    } cases[] = {
        {"a write-back's new file", ".restore",
         "KOVA DJ last ended while it was putting the library in place at "},
        {"a library kept aside", ".replaced-20240101-120000", "No library was found at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::rename(library(), library().string() + c.leftAs);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(model().notice());
        EXPECT_EQ(model().notice()->rfind(c.told + library().string(), 0), 0u) << *model().notice();
        const std::vector<Crate> crates = model().session().library().crates();
        ASSERT_EQ(crates.size(), 1u);
        EXPECT_EQ(crates[0].name, "Warm-up");
        entry->mainWindow().close();
        entry.reset();
        EXPECT_TRUE(fs::is_regular_file(library()));
        // A library kept aside stays kept: it was copied in, not moved.
        if (std::string(c.leftAs) != ".restore") {
            EXPECT_TRUE(fs::is_regular_file(library().string() + c.leftAs));
        }
    }
}

}  // namespace
}  // namespace kova
