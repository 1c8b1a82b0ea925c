/*
 * Checks how projects are saved, opened, restored and autosaved, in two layers. The first fixture
 * runs ProjectCommands against a store in memory and file panels that answer from the test, so
 * failures, missing media and late completions can be set up at will. The second runs a whole
 * AppEntry with packages on disk and decoded tones. Both read the outcome back from the model: its
 * project URL, notes, library revision and notice. An open finishes later, so tests poll for its
 * result, while a save is checked right after the call.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "AppModelTestSupport.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "session/ProjectStore.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

using test::MemoryProjectStore;
using test::ShellFilePanels;

// The store and the panels are shared pointers, so a test can still script them and read their
// records after handing them to the commands. The folder is declared first and therefore goes
// last, after the model that keeps its data in it.
struct ProjectCommandsFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ShellFilePanels> panels = std::make_shared<ShellFilePanels>();
    std::shared_ptr<MemoryProjectStore> store = std::make_shared<MemoryProjectStore>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ProjectCommands> commands;

    // The commands are built on a reference to the model, so the model has to exist first.
    void SetUp() override {
        model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices(panels));
        commands = std::make_unique<ProjectCommands>(*model, store, panels);
    }
    void TearDown() override {
        // The commands go while the model they refer to is still alive. The model object itself
        // lasts until the fixture is destroyed.
        commands.reset();
        model->shutdown();
    }
    // No notice and an empty notice look the same here, so tests that need silence ask the model
    // for has_value() instead.
    std::string notice() const { return model->notice().value_or(""); }
};

TEST_F(ProjectCommandsFixture, saveSuggestsMySetAndCancellingWritesNothing) {
    // False is a plain save, true is "save as". With no project URL yet even the plain save has to
    // ask, and the panel has no answer set, which counts as cancelling.
    commands->saveProject(false);
    ASSERT_EQ(panels->suggestedNames.size(), 1u);
    EXPECT_EQ(panels->suggestedNames[0], "My Set.kovadjproject");
    EXPECT_EQ(store->saves, 0);
    EXPECT_FALSE(model->notice().has_value());
    EXPECT_FALSE(model->projectURL().has_value());
}

TEST_F(ProjectCommandsFixture, saveAsGigThenSilentResave) {
    const auto gig = dir / "Gig.kovadjproject";
    panels->saveAnswer = gig;
    commands->saveProject(true);
    EXPECT_EQ(notice(), "Project saved");
    // The project takes its name from the chosen file without the extension: Gig.kovadjproject is
    // stored as "Gig".
    EXPECT_EQ(store->packages.at(gig).name, "Gig");
    EXPECT_EQ(model->projectURL(), gig);

    // With the answer taken away a panel could only cancel, so the second save counted below must
    // have gone straight to the project's URL.
    panels->saveAnswer.reset();
    commands->saveProject(false);
    EXPECT_EQ(panels->suggestedNames.size(), 1u);  // no panel the second time
    EXPECT_EQ(store->saves, 2);
    // "Save as" asks even though a URL is known, and now proposes the current package's name
    // instead of "My Set".
    commands->saveProject(true);
    EXPECT_EQ(panels->suggestedNames.back(), "Gig.kovadjproject");
}

TEST_F(ProjectCommandsFixture, onlyScriptsSavedInTheLibraryTravelWithTheProject) {
    model->newDocument("Kept", "automation \"Kept\" {\n}\n", ScriptRecord::Origin::user);
    ASSERT_TRUE(model->saveActiveDocument());
    // "Scratch" stays open and unsaved when the project is written, so being open in the editor is
    // not enough to travel along.
    model->newDocument("Scratch", "automation \"Scratch\" {\n}\n", ScriptRecord::Origin::user);
    panels->saveAnswer = dir / "Set.kovadjproject";
    commands->saveProject(true);
    EXPECT_EQ(store->lastScriptNames, std::vector<std::string>{"Kept"});
}

TEST_F(ProjectCommandsFixture, loadFailuresBecomeTheNoticeAndChangeNothing) {
    // The notes stand for the state a failed open must leave alone.
    model->setProjectNotes("my notes");
    const auto missing = dir / "Missing.kovadjproject";
    const auto newer = dir / "Newer.kovadjproject";
    // The store fails this path with the given error. The other path is simply not in the store.
    store->failures.emplace(newer, ProjectError::newerFormat(2));
    commands->openProject(missing);
    ASSERT_TRUE(test::waitUntil([&] { return notice() == "The project could not be read: project.json is missing"; }));
    commands->openProject(newer);
    // The two messages differ, so this wait cannot be met by the notice left from the first
    // failure.
    ASSERT_TRUE(test::waitUntil(
        [&] { return notice() == "This project was saved by a newer version of KOVA DJ (format 2)."; }));
    EXPECT_FALSE(model->projectURL().has_value());
    EXPECT_EQ(model->projectNotes(), "my notes");
    // Both opens fail while loading, so the store is never asked to apply anything.
    EXPECT_TRUE(store->applied.empty());
}

TEST_F(ProjectCommandsFixture, openedNoticeUsesTheStoredNameAndCountsMissingMedia) {
    const auto copy = dir / "Copy.kovadjproject";
    // The file is called Copy but the project inside is called Friday: the notice must use the
    // stored name, the URL the path.
    store->packages[copy] = test::projectNamed("Friday", "notes of friday");
    const std::int64_t revision = model->libraryRevision();
    commands->openProject(copy);
    ASSERT_TRUE(test::waitUntil([&] { return model->projectURL().has_value(); }));
    EXPECT_EQ(notice(), "Opened \"Friday\"");
    EXPECT_EQ(model->projectURL(), copy);
    EXPECT_EQ(model->projectNotes(), "notes of friday");
    // One open raises the revision by exactly one here, as this store brings no library changes of
    // its own.
    EXPECT_EQ(model->libraryRevision(), revision + 1);
    EXPECT_EQ(ProjectCommands::openedNotice("Friday", 1), "Opened \"Friday\". 1 audio file is missing.");
    EXPECT_EQ(ProjectCommands::openedNotice("Friday", 3), "Opened \"Friday\". 3 audio files are missing.");
    // Three paths reported by the apply give the plural form with the number 3. The text differs
    // from the notice already showing, so the wait sees the second open.
    store->missingOnApply = {"/a.wav", "/b.wav", "/c.wav"};
    commands->openProject(copy);
    ASSERT_TRUE(test::waitUntil([&] { return notice() == "Opened \"Friday\". 3 audio files are missing."; }));
}

TEST_F(ProjectCommandsFixture, restoreNeverMakesTheAutosaveTheProjectAndOnlyTheLatestOpenCounts) {
    commands->autosave();
    const auto autosave = commands->autosavePackage();
    ASSERT_EQ(store->packages.count(autosave), 1u);
    EXPECT_FALSE(model->notice().has_value());  // an autosave is silent

    commands->openProject(autosave, ProjectCommands::OpenMode::restore);
    // A restore leaves the URL empty, so only the notice can tell that it has finished.
    ASSERT_TRUE(test::waitUntil([&] { return model->notice().has_value(); }));
    EXPECT_FALSE(model->projectURL().has_value());

    // Two opens whose applies finish in reverse order: the earlier one's late completion (from
    // another thread) neither sets the URL nor speaks.
    store->completeAtOnce = false;
    const auto first = dir / "First.kovadjproject";
    const auto second = dir / "Second.kovadjproject";
    store->packages[first] = test::projectNamed("First");
    store->packages[second] = test::projectNamed("Second");
    commands->openProject(first);
    commands->openProject(second);
    // Three applies in all: the restore's, which completed at once, and the two held back, which
    // are the only ones pending.
    ASSERT_TRUE(store->waitForApplies(3));
    ASSERT_EQ(store->pendingApplies.size(), 2u);
    store->pendingApplies[1]({});
    ASSERT_TRUE(test::waitUntil([&] { return model->projectURL() == second; }));
    std::thread late([&] { store->pendingApplies[0]({}); });
    late.join();
    QCoreApplication::processEvents();  // the late answer, posted before the thread ended
    EXPECT_EQ(model->projectURL(), second);
    EXPECT_EQ(notice(), "Opened \"Second\"");
}

TEST_F(ProjectCommandsFixture, aRestoredSetNeverOverwritesTheProjectOpenedBefore) {
    const auto gig = dir / "Gig.kovadjproject";
    store->packages[gig] = test::projectNamed("Gig", "gig notes");
    commands->openProject(gig);
    ASSERT_TRUE(test::waitUntil([&] { return model->projectURL() == gig; }));
    commands->autosave();
    // Counted after the autosave, so the comparisons below cover only what the later commands
    // write.
    const int savesBefore = store->saves;

    // The studio's restore, then "Save Project": the panel asks, and Gig keeps its own set.
    commands->openProject(commands->autosavePackage(), ProjectCommands::OpenMode::restore);
    // The URL is dropped as soon as the restore starts, not when it completes. Otherwise a save in
    // between would still go to Gig.
    EXPECT_FALSE(model->projectURL().has_value());
    // The empty URL says nothing about the end of the restore, so the revision is awaited: the
    // open of Gig raised it once and the restore raises it again.
    ASSERT_TRUE(test::waitUntil([&] { return model->libraryRevision() >= 2; }));
    commands->saveProject(false);
    ASSERT_EQ(panels->suggestedNames.size(), 1u);
    EXPECT_EQ(panels->suggestedNames[0], "My Set.kovadjproject");
    EXPECT_EQ(store->saves, savesBefore);
    EXPECT_EQ(store->packages.at(gig).name, "Gig");

    // The autosave opened like any package (the open panel, the file manager, through a path of
    // its own spelling) is a restore as well.
    commands->openProject(gig);
    ASSERT_TRUE(test::waitUntil([&] { return model->projectURL() == gig; }));
    const int revision = static_cast<int>(model->libraryRevision());
    // The extra "." makes this path unequal to autosavePackage() when compared element by element,
    // though both lead to the same package. No mode is passed, so the commands must recognise it
    // themselves.
    commands->openProject(model->dataRoot() / "." / ProjectCommands::autosaveName);
    EXPECT_FALSE(model->projectURL().has_value());
    // The open's completion has run: it raises the revision where it would set the project.
    ASSERT_TRUE(test::waitUntil([&] { return model->libraryRevision() == revision + 1; }));
    EXPECT_FALSE(model->projectURL().has_value());

    // "Save Project As…" refuses the autosave package with a message and writes nothing.
    panels->saveAnswer = commands->autosavePackage();
    // The panel answers with the autosave package, so the refusal has to come after the choice and
    // before the store is called.
    commands->saveProject(true);
    EXPECT_EQ(notice(), ProjectCommands::autosaveRefusedNotice);
    EXPECT_EQ(store->saves, savesBefore);
    EXPECT_FALSE(model->projectURL().has_value());
}

TEST_F(ProjectCommandsFixture, recoverableSessionNeedsALoadedDeckInTheAutosave) {
    EXPECT_FALSE(commands->hasRecoverableSession());  // no autosave at all
    commands->autosave();
    EXPECT_FALSE(commands->hasRecoverableSession());  // decks all empty
    // The stored package is changed behind the commands' back and the answer still follows, so it
    // is read from the store at each call and not remembered.
    store->packages[commands->autosavePackage()].decks[1].trackPath = "/music/track.flac";
    EXPECT_TRUE(commands->hasRecoverableSession());
}

TEST_F(ProjectCommandsFixture, autosaveFailuresAreSilent) {
    store->failures.clear();
    struct Throwing : MemoryProjectStore {
        // Only saving fails; everything else behaves as in the store in memory.
        void save(const Document&, const std::filesystem::path&) override { throw ProjectError::io("disk full"); }
    };
    auto throwing = std::make_shared<Throwing>();
    // These commands live only inside the test body, so they are gone before TearDown shuts the
    // model down.
    ProjectCommands failing(*model, throwing, panels);
    // An exception that escaped from this call would fail the test, so the error has to be caught
    // inside the commands.
    failing.autosave();
    model->autosave();  // the model's action goes to the newest commands
    EXPECT_FALSE(model->notice().has_value());
    EXPECT_FALSE(model->projectURL().has_value());
}


// The application as it runs: an entry with the session's own project store, on a data folder
// of its own, silent, with a real library and real decoded tracks.
struct ProjectsEndToEnd : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ShellFilePanels> panels = std::make_shared<ShellFilePanels>();

    // Goes through the same argument parsing as a real start, with the data folder given as an
    // option. Only the model's services are replaced, so that the test's panels answer.
    std::unique_ptr<AppEntry> makeEntry(const std::filesystem::path& data) {
        AppEntry::Options options;
        options.launch = LaunchOptions::fromArguments({"kova-dj", "-KOVADataDir", data.string(), "-KOVASilent", "YES"});
        options.filePanels = panels;
        auto p = panels;
        options.makeModel = [p](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(p));
        };
        auto entry = std::make_unique<AppEntry>(std::move(options));
        // The entry may come up without a model, so callers check model() before they use it.
        if (entry->model()) entry->model()->start();
        return entry;
    }
    static bool deckShows(AppModel& model, int deck, const std::string& title) {
        // The load ends in the background. Each poll refreshes the deck states first, then looks
        // at the title only if the deck has a track.
        return test::waitUntil([&] {
            model.refreshFast();
            return model.decks()[deck].track && model.decks()[deck].track->title == title;
        });
    }
    static void tickToNextAutosave(AppModel& model) {
        // Rounds up to the next multiple, strictly later than now: were the interval 10, a counter
        // of 23 would give 30 and so would 20. At least one autosave moment is therefore passed,
        // however many ticks one count takes.
        const std::int64_t next = (model.slowCounter() / AppModel::autosaveEvery + 1) * AppModel::autosaveEvery;
        while (model.slowCounter() < next) model.tick();
    }
};

TEST_F(ProjectsEndToEnd, theAutosaveTimerWritesOnlyWhileADeckHoldsATrack) {
    auto entry = makeEntry(dir / "data");
    ASSERT_NE(entry->model(), nullptr) << entry->failure()->toStdString();
    AppModel& model = *entry->model();
    const auto autosave = dir / "data" / "Autosave.kovadjproject";
    // The first round passes with all decks empty and must leave no package behind.
    tickToNextAutosave(model);
    EXPECT_FALSE(std::filesystem::exists(autosave));
    EXPECT_FALSE(entry->projects()->hasRecoverableSession());

    test::writeTone(dir / "Intro.wav", 1.0);
    const ImportSummary imported = MediaImporter::importFiles({dir / "Intro.wav"}, model.session().library());
    ASSERT_EQ(imported.imported.size(), 1u);
    model.load(imported.imported[0].id, 1);
    // The deck must hold the track before the ticks begin, or the autosave moment would pass with
    // nothing to write.
    ASSERT_TRUE(deckShows(model, 1, "Intro"));
    tickToNextAutosave(model);
    ASSERT_TRUE(std::filesystem::exists(autosave / "project.json"));
    const ProjectDocument saved = ProjectStore::load(autosave);
    EXPECT_EQ(saved.name, "Autosave");
    ASSERT_EQ(saved.decks.size(), 4u);
    EXPECT_EQ(saved.decks[1].trackPath, (dir / "Intro.wav").string());
    // Deck indexes are kept: the track loaded on index 1 is stored there and index 0 stays empty.
    EXPECT_FALSE(saved.decks[0].trackPath);
    EXPECT_TRUE(entry->projects()->hasRecoverableSession());
    EXPECT_FALSE(model.projectURL());
    EXPECT_FALSE(model.notice());
}

TEST_F(ProjectsEndToEnd, aSavedSetOpensIntoAFreshModelWithItsDeckRestored) {
    const auto gig = dir / "sets" / "Gig.kovadjproject";
    test::writeTone(dir / "Opener.wav", 2.0);
    {
        // The first application ends with this block. The next one has a data folder of its own,
        // so only the saved package can carry the deck over.
        auto entry = makeEntry(dir / "first");
        ASSERT_NE(entry->model(), nullptr);
        AppModel& model = *entry->model();
        const ImportSummary imported = MediaImporter::importFiles({dir / "Opener.wav"}, model.session().library());
        ASSERT_EQ(imported.imported.size(), 1u);
        model.load(imported.imported[0].id, 0);
        ASSERT_TRUE(deckShows(model, 0, "Opener"));
        DJEngine& engine = model.session().engine();
        engine.seek(0, 1.25);
        // The engine takes up the seek a little later, and saving before that could store the old
        // position.
        ASSERT_TRUE(test::waitUntil([&] { return std::abs(engine.deckStatus(0).position - 1.25) < 0.01; }));
        model.setProjectNotes("warm-up first");
        panels->saveAnswer = gig;
        entry->projects()->saveProject(true);
        EXPECT_EQ(model.notice().value_or(""), "Project saved");
        EXPECT_EQ(model.projectURL(), gig);
    }
    ASSERT_TRUE(std::filesystem::exists(gig / "project.json"));

    // The same set with its track gone: the real restore report counts it.
    ProjectDocument moved = ProjectStore::load(gig);
    moved.decks[0].trackPath = (dir / "gone.wav").string();
    // Opener.wav still exists, so the bookmark is cleared along with the path; otherwise the deck
    // would keep a second reference to it.
    moved.decks[0].bookmark.reset();
    const auto broken = dir / "sets" / "Broken.kovadjproject";
    ProjectStore::save(moved, broken);

    auto entry = makeEntry(dir / "fresh");
    ASSERT_NE(entry->model(), nullptr);
    AppModel& model = *entry->model();
    EXPECT_FALSE(model.decks()[0].track);
    const std::int64_t revision = model.libraryRevision();
    entry->projects()->openProject(gig);
    ASSERT_TRUE(test::waitUntil([&] { return model.notice() == std::optional<std::string>("Opened \"Gig\""); }));
    EXPECT_EQ(model.projectURL(), gig);
    EXPECT_EQ(model.projectNotes(), "warm-up first");
    EXPECT_GT(model.libraryRevision(), revision);  // the library's own changes raise it too
    ASSERT_TRUE(deckShows(model, 0, "Opener"));
    EXPECT_NEAR(model.session().engine().deckStatus(0).position, 1.25, 0.01);
    // The deck comes back at its saved position but stopped.
    EXPECT_FALSE(model.session().engine().deckStatus(0).playing);
    // Opening the set added its track to this model's own library.
    EXPECT_TRUE(model.session().library().trackByPath((dir / "Opener.wav").string()));

    entry->projects()->openProject(broken);
    ASSERT_TRUE(test::waitUntil(
        [&] { return model.notice() == std::optional<std::string>("Opened \"Gig\". 1 audio file is missing."); }));
    // The URL is the new package while the notice still says "Gig", because the document kept its
    // stored name.
    EXPECT_EQ(model.projectURL(), broken);
}

}  // namespace
}  // namespace kova
