#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "AppModelTestSupport.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

struct OperationsTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<test::StubFilePanels> panels = std::make_shared<test::StubFilePanels>();
    std::unique_ptr<AppModel> model;

    void make(LaunchOptions options) {
        AppModel::Services services = test::testServices(panels);
        services.demoSeconds = 24;  // long enough for the seek to 20 s, short to synthesise
        model = std::make_unique<AppModel>(std::move(options), std::move(services));
    }
    void SetUp() override { make(test::testOptions(dir / "data")); }
    DJEngine& engine() { return model->session().engine(); }

    // Waits for the import task's notice.
    std::string importAndWait(std::vector<std::filesystem::path> urls) {
        QSignalSpy announced(model.get(), &AppModel::noticeAnnounced);
        model->importURLs(std::move(urls));
        EXPECT_TRUE(test::waitUntil([&] { return announced.count() > 0; }));
        return announced.isEmpty() ? std::string() : announced.at(0).at(0).toString().toStdString();
    }
};

TEST_F(OperationsTest, anAddressTheSchemaDoesNotKnowReadsEmptyAndWritesNothing) {
    const ParamAddress unknown = ParamAddress::deckParam(0, "warp");
    EXPECT_EQ(model->position(unknown), 0);
    EXPECT_EQ(model->display(unknown), "");
    const std::int64_t pulse = model->pulse();
    model->setPosition(unknown, 0.5);
    EXPECT_EQ(model->pulse(), pulse);
}

TEST_F(OperationsTest, positionsMapThroughTheParameterScale) {
    const ParamAddress rate = ParamAddress::deckParam(0, "rate");
    model->setPosition(rate, 1.0);
    EXPECT_EQ(engine().value(rate), Value::number(2));
    EXPECT_DOUBLE_EQ(model->position(rate), 1.0);
    model->setPosition(rate, 7.0);  // clamped to the end of the range
    EXPECT_EQ(engine().value(rate), Value::number(2));
}

TEST_F(OperationsTest, toggleFlipsABooleanAndWritesTrueOverAnythingElse) {
    const ParamAddress limiter = ParamAddress::mixer("master.limiter");
    model->toggle(limiter);
    EXPECT_EQ(engine().value(limiter), Value::boolean(false));
    model->toggle(limiter);
    EXPECT_EQ(engine().value(limiter), Value::boolean(true));
    // A deck past the fourth has no value: the toggle writes true, which the engine refuses.
    const std::int64_t pulse = model->pulse();
    model->toggle(ParamAddress::deckParam(7, "sync"));
    EXPECT_TRUE(model->notice());
    EXPECT_EQ(model->pulse(), pulse + 1);
}

TEST_F(OperationsTest, displayTexts) {
    engine().insertEffect(EffectKind::compressor, std::nullopt);
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    model->set(ParamAddress::fx(EffectKind::compressor, std::nullopt, "release"), Value::seconds(0.25));
    model->set(ParamAddress::fx(EffectKind::delay, std::nullopt, "time"), Value::beats(2));
    EXPECT_EQ(model->display(ParamAddress::fx(EffectKind::compressor, std::nullopt, "release")), "250 ms");
    EXPECT_EQ(model->display(ParamAddress::fx(EffectKind::echo, std::nullopt, "time")), "3/4");
    EXPECT_EQ(model->display(ParamAddress::fx(EffectKind::delay, std::nullopt, "time")), "2");
    EXPECT_EQ(model->display(ParamAddress::deckParam(0, "bpm")), engine().value(ParamAddress::deckParam(0, "bpm"))->display("BPM"));
    EXPECT_FALSE(model->notice());
}

TEST_F(OperationsTest, setTempoSwitchesSyncOffAndSetsTheRate) {
    engine().set(ParamAddress::deckParam(0, "sync"), Value::boolean(true));
    model->setTempo(0, -8);
    EXPECT_EQ(engine().value(ParamAddress::deckParam(0, "sync")), Value::boolean(false));
    EXPECT_NEAR(*engine().value(ParamAddress::deckParam(0, "rate"))->numberValue(), 0.92, 1e-12);
    const std::int64_t pulse = model->pulse();
    model->setTempo(4, 10);  // no such deck
    EXPECT_EQ(model->pulse(), pulse);
}

TEST_F(OperationsTest, importNoticesCountTracksAndFailures) {
    const auto folder = dir / "music";
    std::filesystem::create_directories(folder / "sub");
    test::writeTone(folder / "a.wav", 0.5);
    test::writeTone(folder / "b.wav", 0.5);
    test::writeTone(folder / "sub" / "c.wav", 0.5);
    std::ofstream(folder / "broken.wav") << "not audio at all";
    EXPECT_EQ(importAndWait({folder}), "Imported 3 tracks, 1 could not be read");

    const auto single = dir / "single";
    std::filesystem::create_directories(single);
    test::writeTone(single / "d.wav", 0.5);
    EXPECT_EQ(importAndWait({single / "d.wav"}), "Imported 1 track");

    std::filesystem::create_directories(dir / "empty");
    EXPECT_EQ(importAndWait({dir / "empty"}), "Imported 0 tracks");
}

// A pass in which two tracks' files could not be read (named pipes put in their place) is told
// once, as it ends, naming the first and counting both, not once per track; the track it could
// read is analysed. Before, nothing was told: the count of failures went with the pass's progress.
TEST_F(OperationsTest, aPassWithTracksThatCannotBeReadIsToldOnceNamingTheFirst) {
    LibraryStore& store = model->session().library();
    std::vector<Track> tracks;
    for (const char* title : {"Alpha", "Bravo", "Charlie"}) {
        Track t;
        t.path = (dir / (std::string(title) + ".wav")).string();
        t.title = title;
        t.format = "wav";
        tracks.push_back(store.upsertTrack(t));
    }
    for (int i : {0, 1}) ASSERT_EQ(::mkfifo(tracks[static_cast<std::size_t>(i)].path.c_str(), 0600), 0);
    test::writeTone(tracks[2].path, 0.5);
    QSignalSpy announced(model.get(), &AppModel::noticeAnnounced);
    model->session().analyzePending();
    ASSERT_TRUE(test::waitUntil([&] { return announced.count() > 0; }));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString().toStdString(),
              "Could not analyse 2 tracks. The first, \"Alpha\": The audio file could not be read: it is not a "
              "regular file (a named pipe)");
    EXPECT_EQ(store.track(tracks[2].id)->analysisVersion, 1);
}

TEST_F(OperationsTest, chooseFilesToImportImportsWhatThePanelReturns) {
    model->chooseFilesToImport();  // cancelled: nothing happens
    model->drainTasks();
    EXPECT_FALSE(model->notice());
    ASSERT_EQ(panels->messages.size(), 1u);
    EXPECT_EQ(panels->messages[0],
              "Choose audio files or folders. KOVA DJ reads them where they are; nothing is copied.");
    test::writeTone(dir / "e.wav", 0.5);
    panels->answer = {dir / "e.wav"};
    QSignalSpy announced(model.get(), &AppModel::noticeAnnounced);
    model->chooseFilesToImport();
    ASSERT_TRUE(test::waitUntil([&] { return announced.count() > 0; }));
    EXPECT_EQ(model->notice(), "Imported 1 track");
}

TEST_F(OperationsTest, aFailedLoadIsShownAsANotice) {
    model->load(424242, 0);
    ASSERT_TRUE(test::waitUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice(), std::optional<std::string>("The track is no longer in the library."));
}

// What a DJ does from the keyboard and then sees happen is heard once its outcome is known: a
// deck's load once it has loaded (a failure is a notice, told as one, and nothing more), Play and
// Pause of a deck (nothing for an empty deck, which does not start), and the count of runs Stop
// All stopped, shown as a notice.
TEST_F(OperationsTest, outcomesOfLoadsPlayAndStopAllAreHeard) {
    test::writeTone(dir / "Night Drive.wav", 1.0);
    importAndWait({dir / "Night Drive.wav"});
    const std::vector<Track> tracks = model->session().library().tracks(TrackQuery{});
    ASSERT_EQ(tracks.size(), 1u);
    QSignalSpy heard(model.get(), &AppModel::announced);
    model->togglePlay(1);
    EXPECT_TRUE(heard.isEmpty()) << "an empty deck was heard";
    model->load(424242, 1);
    ASSERT_TRUE(test::waitUntil([&] { return model->notice() == "The track is no longer in the library."; }));
    EXPECT_TRUE(heard.isEmpty()) << "a failed load was heard as loaded";

    model->load(tracks[0].id, 1);
    EXPECT_TRUE(heard.isEmpty()) << "heard before it loaded";
    ASSERT_TRUE(test::waitUntil([&] { return !heard.isEmpty(); }));
    EXPECT_TRUE(engine().deckStatus(1).track.has_value()) << "heard before it loaded";
    EXPECT_EQ(heard.takeFirst().at(0).toString().toStdString(), "Deck B: " + tracks[0].title);

    for (const bool playing : {true, false}) {
        model->togglePlay(1);
        ASSERT_EQ(heard.count(), 1);
        const QList<QVariant> told = heard.takeFirst();
        EXPECT_EQ(told.at(0).toString().toStdString(), playing ? "Deck B playing" : "Deck B paused");
        EXPECT_EQ(told.at(1).toStringList(), (QStringList{"play-B", "perform-play-B"}));
    }

    ASSERT_TRUE(model->run("automation \"Long\" {\n    wait 64beats\n}\n", "test").empty());
    ASSERT_TRUE(model->run("automation \"Longer\" {\n    wait 128beats\n}\n", "test").empty());
    ASSERT_TRUE(test::waitUntil([&] { return model->session().host().activeRuns().size() == 2; }));
    model->stopAllAutomations();
    EXPECT_TRUE(model->session().host().activeRuns().empty());
    EXPECT_EQ(model->notice(), "2 automations stopped");
    model->stopAllAutomations();
    EXPECT_EQ(model->notice(), "No automation was running");
}

// 23:30:15 UTC on 5 March 2024 is the next morning five and a half hours east. Without a model,
// whose threads could read the zone while it changes.
TEST(AppModelNames, recordingNamesUseLocalTime) {
    struct Zone {
        std::optional<std::string> saved;
        explicit Zone(const char* zone) {
            if (const char* tz = std::getenv("TZ")) saved = tz;
            ::setenv("TZ", zone, 1);
            ::tzset();
        }
        ~Zone() {
            if (saved) ::setenv("TZ", saved->c_str(), 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } zone("<+0530>-5:30");
    const auto when = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(23) +
                      std::chrono::minutes(30) + std::chrono::seconds(15);
    EXPECT_EQ(AppModel::recordingName(when), "KOVA DJ 2024-03-06 05.00.15");
}

TEST_F(OperationsTest, audioSettingsKeepOrReloadTheDecksByTheirRate) {
    test::writeTone(dir / "t.wav", 1.0);
    importAndWait({dir / "t.wav"});
    const std::vector<Track> tracks = model->session().library().tracks(TrackQuery{});
    ASSERT_EQ(tracks.size(), 1u);
    QSignalSpy decks(model.get(), &AppModel::deckChanged);
    model->load(tracks[0].id, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        model->refreshFast();
        return model->decks()[0].track.has_value();
    }));

    // The same rate: the deck keeps its track and no load starts. A load started tells the
    // session's listeners at once, on the thread that asked for it; the import's background
    // analysis tells them on threads of its own, whenever it gets there.
    const std::thread::id interfaceThread = std::this_thread::get_id();
    std::atomic<int> toldHere{0};
    const DJSession::ChangeCallback forward = model->session().onChange();
    model->session().setOnChange([&toldHere, interfaceThread, forward] {
        if (std::this_thread::get_id() == interfaceThread) ++toldHere;
        if (forward) forward();
    });
    model->applyAudioSettings();
    model->session().setOnChange(forward);
    EXPECT_EQ(toldHere.load(), 0) << "a load started";
    EXPECT_TRUE(engine().deckStatus(0).track);

    const std::int64_t revision = model->libraryRevision();
    model->settings().setSampleRate(44100);
    model->applyAudioSettings();
    EXPECT_EQ(model->session().engine().core()->sampleRate(), 44100);
    ASSERT_TRUE(test::waitUntil([&] {
        return model->libraryRevision() > revision && model->session().loadProgress().empty() &&
               engine().deckStatus(0).track.has_value();
    }));
    EXPECT_EQ(model->session().trackIDOnDeck(0), tracks[0].id);
    EXPECT_FALSE(model->audioRunning());  // silent: the output is never started
}

TEST_F(OperationsTest, theDemoLoadsFourDecksAndBuildsTheEffectsScene) {
    LaunchOptions options = test::testOptions(dir / "demo");
    options.decks = 4;
    options.demo = true;
    options.scene = "effects";
    make(options);
    model->prepareDemo();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            model->refreshFast();
            for (int deck = 0; deck < 4; ++deck)
                if (!model->decks()[deck].track) return false;
            return model->decks()[0].playing;
        }));
    QCoreApplication::processEvents();
    EXPECT_GE(engine().deckStatus(0).position, 20.0);
    EXPECT_FALSE(engine().deckStatus(1).playing);
    EXPECT_NEAR(engine().deckStatus(1).position, 8.0, 0.05);

    const auto kinds = [&](std::optional<int> rack) {
        std::vector<std::pair<EffectKind, bool>> result;
        for (const auto& slot : engine().rackStatus(rack)) result.emplace_back(slot.kind, slot.enabled);
        return result;
    };
    EXPECT_EQ(kinds(std::nullopt), (std::vector<std::pair<EffectKind, bool>>{{EffectKind::echo, true},
                                                                            {EffectKind::lowpass, false},
                                                                            {EffectKind::reverb, true},
                                                                            {EffectKind::compressor, true}}));
    EXPECT_EQ(kinds(0), (std::vector<std::pair<EffectKind, bool>>{{EffectKind::flanger, true}, {EffectKind::delay, true}}));

    // A playing deck refuses another load with the session's text.
    model->load(*model->decks()[1].track->libraryID, 0);
    ASSERT_TRUE(test::waitUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice(), SessionError::deckBusy("A").description());
}

}  // namespace
}  // namespace kova
