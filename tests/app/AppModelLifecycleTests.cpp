#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "features/docs/DocsView.h"
#include "AppModelTestSupport.h"
#include "../library/LibraryTestSupport.h"
#include "session/AutomationHost.h"

namespace kova {
namespace {

struct LifecycleTest : test::StandardFolderModelTest {};

TEST_F(LifecycleTest, launchOptionsOverrideTheStoredLayout) {
    store("ui.deckCount", std::int64_t{3});
    store("ui.deckMode", std::string("minimal"));
    LaunchOptions options = standardOptions();
    options.decks = 4;
    options.deckMode = DeckMode::vinyl;
    options.section = AppSection::midi;
    make(options);
    EXPECT_EQ(model->deckCountShown(), 4);
    EXPECT_EQ(model->deckMode(), DeckMode::vinyl);
    EXPECT_EQ(model->section(), AppSection::midi);
    EXPECT_EQ(model->dataRoot(), AppModel::defaultDataRoot());
    EXPECT_TRUE(std::filesystem::exists(AppModel::defaultDataRoot() / "Library.sqlite"));
}

TEST_F(LifecycleTest, storedLayoutAppliesAndOutOfRangeCountsAreNotShown) {
    const struct { std::optional<int> launch; std::int64_t stored; const char* mode; int shown; DeckMode expected; } cases[] = {
        {std::nullopt, 3, "vinyl", 3, DeckMode::vinyl},
        {7, 3, "bogus", 3, DeckMode::standard},
        {0, 9, "Vinyl", 2, DeckMode::standard},
        {std::nullopt, -1, "performance", 2, DeckMode::performance}};
    for (const auto& c : cases) {
        SCOPED_TRACE("launched with " + (c.launch ? std::to_string(*c.launch) : std::string("no count")) +
                     ", stored " + std::to_string(c.stored) + " " + c.mode);
        store("ui.deckCount", c.stored);
        store("ui.deckMode", std::string(c.mode));
        LaunchOptions options = standardOptions();
        options.decks = c.launch;
        make(options);
        EXPECT_EQ(model->deckCountShown(), c.shown);
        EXPECT_EQ(model->deckMode(), c.expected);
        // Outside 1 ... 4 a stored count reads as the default; the store keeps it.
        EXPECT_EQ(model->settings().deckCount(), c.stored >= 1 && c.stored <= 4 ? c.stored : 2);
        model->setDeckCountShown(5);
        EXPECT_EQ(model->deckCountShown(), c.shown);
        model.reset();
    }
}

// A data folder keeps the application's settings in a store of its own; the documentation's text
// scale stays the user's, in the standard store, which the folder's start never clears.
TEST_F(LifecycleTest, aDataFolderKeepsTheSettingsInItsOwnStoreAndTheTextScaleInTheStandardOne) {
    store("ui.deckCount", std::int64_t{4});
    store("docs.textScale", 1.25);
    const std::filesystem::path one = dir / "one";
    const std::filesystem::path two = dir / "two";
    std::filesystem::create_directories(one);
    SettingsStore(one / "Settings.json").set("audio.bufferFrames", std::int64_t{1024});
    SettingsStore(one / "Settings.json").set("docs.textScale", 1.5);
    make(test::testOptions(one));
    EXPECT_EQ(model->settings().defaults().file(), one / "Settings.json");
    EXPECT_EQ(model->deckCountShown(), 2);
    EXPECT_EQ(model->settings().bufferFrames(), 256) << "the application's keys are cleared at start";
    EXPECT_EQ(model->standardDefaults().file(), SettingsStore::standardFile());
    EXPECT_EQ(model->standardDefaults().number("docs.textScale"), 1.25);
    model->settings().setBufferFrames(512);
    {
        DocsView docs(*model);
        EXPECT_DOUBLE_EQ(docs.textScale(), 1.25);
        docs.setTextScale(2.0);
    }
    model->shutdown();
    model.reset();
    const SettingsStore standard(SettingsStore::standardFile());
    EXPECT_EQ(standard.keys(), (std::vector<std::string>{"docs.textScale", "ui.deckCount"}));
    EXPECT_EQ(standard.number("docs.textScale"), 2.0);
    EXPECT_EQ(SettingsStore(one / "Settings.json").integer("audio.bufferFrames"), 512);
    EXPECT_EQ(SettingsStore(one / "Settings.json").number("docs.textScale"), 1.5) << "the folder's copy is not the scale";

    // A second data folder shares the folder's settings with none, and the scale with the user.
    make(test::testOptions(two));
    EXPECT_EQ(model->settings().defaults().file(), two / "Settings.json");
    EXPECT_FALSE(model->settings().defaults().number("docs.textScale"));
    EXPECT_DOUBLE_EQ(DocsView(*model).textScale(), 2.0);
}

// A settings file set aside at start (damaged, too big, not a file) is told once, with where the
// original was kept, as a library repair that may have lost rows is.
TEST_F(LifecycleTest, aSettingsFileSetAsideIsToldOnceWithWhereItWasKept) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"damaged", [](const std::filesystem::path& f) { std::ofstream(f) << "{\"ui.deckCount\": 4,"; }},
        {"too big",
         [](const std::filesystem::path& f) {
             std::ofstream(f) << "{\"pad\": \"" << std::string(SettingsStore::maxFileBytes, 'x') << "\"}";
         }},
        {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directories(f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path data = dir / c.what;
        std::filesystem::create_directories(data);
        c.make(data / "Settings.json");
        make(test::testOptions(data));
        model->start();
        std::filesystem::path kept = data / "Settings.json";
        kept += ".damaged";
        ASSERT_TRUE(std::filesystem::exists(kept));
        ASSERT_TRUE(model->notice());
        EXPECT_NE(model->notice()->find("settings"), std::string::npos) << *model->notice();
        EXPECT_NE(model->notice()->find(kept.string()), std::string::npos) << *model->notice();
        model->settings().setDeckCount(2);
        model->shutdown();
        model.reset();
        // The next start reads a whole file again and says nothing.
        make(test::testOptions(data));
        model->start();
        EXPECT_FALSE(model->notice()) << *model->notice();
        model->shutdown();
        model.reset();
    }
}

TEST_F(LifecycleTest, aSettingsFileWithImpossibleValuesStartsWithTheGoodOnesAndDefaults) {
    // 1e12 once failed the start with bad_alloc and 6e17 hung it; 1e400 made the whole file unread.
    for (const char* rate : {"1e12", "1e18", "6e17", "-1", "\"x\"", "null", "{\"k\": [1]}", "1e400"}) {
        SCOPED_TRACE(rate);
        std::filesystem::remove_all(SettingsStore::configFolder());
        std::filesystem::create_directories(SettingsStore::configFolder());
        std::ofstream(SettingsStore::standardFile())
            << "{\"ui.deckCount\": 4, \"audio.sampleRate\": " << rate << ", \"audio.bufferFrames\": 512}";
        make(standardOptions());
        model->start();
        EXPECT_EQ(model->deckCountShown(), 4);
        EXPECT_EQ(model->settings().bufferFrames(), 512);
        EXPECT_EQ(model->settings().sampleRate(), 48000.0);
        EXPECT_EQ(model->session().engine().core()->sampleRate(), 48000.0);
        model->settings().setDeckCount(2);
        model->shutdown();
        model.reset();
        // A later write keeps what it did not understand; only a value no parser reads is lost.
        const SettingsStore after(SettingsStore::standardFile());
        EXPECT_EQ(after.integer("ui.deckCount"), 2);
        EXPECT_EQ(after.integer("audio.bufferFrames"), 512);
        const std::vector<std::string> keys = after.keys();
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "audio.sampleRate"), std::string(rate) == "1e400" ? 0 : 1);
    }
}

TEST_F(LifecycleTest, theLookAheadIsClampedToFiveToFiftyMilliseconds) {
    const struct { double millis; double seconds; } cases[] = {{200, 0.05}, {1, 0.005}, {30, 0.03}};
    for (const auto& c : cases) {
        store("automation.lookahead", c.millis);
        make(standardOptions());
        EXPECT_DOUBLE_EQ(model->session().host().lookaheadSeconds.load(), c.seconds)
            << c.millis << " ms stored";
        EXPECT_EQ(model->session().host().limits.maxOperationsPerStep, 20000);
        model.reset();
    }
    EXPECT_EQ(AppModel::lookaheadSecondsFor(std::nan("")), 0.005);
}

TEST_F(LifecycleTest, fourBandEQAndRoutingReachTheEngineAtConstruction) {
    store("mixer.fourBandEQ", true);
    store("audio.cueLeft", std::int64_t{2});
    make(standardOptions());
    EXPECT_EQ(model->session().engine().value(ParamAddress::mixer("eqBands")), Value::number(4));
    EXPECT_EQ(model->session().engine().routing(), (EngineRouting{0, 1, 2, 3, false}));
}

TEST_F(LifecycleTest, aDamagedLibraryIsSetAsideAndReportedAtStart) {
    std::filesystem::create_directories(dir.path());
    std::mt19937 random(7);
    std::ofstream file(dir / "Library.sqlite", std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) file.put(static_cast<char>(random()));
    file.close();
    make(test::testOptions(dir.path()));
    model->start();
    ASSERT_TRUE(model->session().library().corruptBackupURL());
    EXPECT_EQ(model->notice(), "The library database was damaged. It was set aside and a new library was started. The "
                               "damaged file was kept at " +
                                   model->session().library().corruptBackupURL()->string() + ".");
    ASSERT_EQ(model->documents().size(), 1u);
    EXPECT_EQ(model->documents()[0].name, "Untitled");
}

// A repair at open that may have dropped rows keeps the library and says so at start, naming
// where the untouched original lies.
TEST_F(LifecycleTest, aLossyRepairAtOpenIsReportedAtStartWithTheOriginalsPath) {
    std::filesystem::create_directories(dir.path());
    test::makeLibraryWithTracks(dir / "Library.sqlite", 600);
    ASSERT_TRUE(test::cutTracksLeafCells(dir / "Library.sqlite"));
    make(test::testOptions(dir.path()));
    const LibraryStore& library = model->session().library();
    ASSERT_TRUE(library.repairMayHaveLostRows());
    ASSERT_TRUE(library.corruptBackupURL());
    model->start();
    ASSERT_TRUE(model->notice());
    EXPECT_NE(model->notice()->find("some of its entries may be missing"), std::string::npos) << *model->notice();
    EXPECT_NE(model->notice()->find(library.corruptBackupURL()->string()), std::string::npos) << *model->notice();
}

TEST_F(LifecycleTest, aFolderThatCannotBeCreatedFailsConstruction) {
    std::ofstream(dir / "file") << "x";
    EXPECT_ANY_THROW(make(test::testOptions(dir / "file" / "data")));
}

TEST_F(LifecycleTest, silentRenderingKeepsRealTimePaceWithoutADevice) {
    make(test::testOptions(dir.path()));
    model->start();
    EXPECT_FALSE(model->audioRunning());
    EXPECT_FALSE(model->audioError());
    const auto t0 = std::chrono::steady_clock::now();
    const std::int64_t s0 = model->session().engine().sampleTime();
    const auto rendered = [&] {
        return double(model->session().engine().sampleTime() - s0) / model->session().engine().core()->sampleRate();
    };
    // It renders on, and never ahead of the clock. A busy machine may let it fall behind (a late
    // block is not made up), so how far behind is no test of it.
    ASSERT_TRUE(test::waitUntil([&] { return rendered() >= 0.5; }));
    const double seen = rendered();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seen, 1.5 * seconds + 0.05);
    // Device changes never start audio under the silent option.
    model->devicesChanged();
    EXPECT_FALSE(model->audioRunning());
    EXPECT_FALSE(model->notice());
}

}  // namespace
}  // namespace kova
