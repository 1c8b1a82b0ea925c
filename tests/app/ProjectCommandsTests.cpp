#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace kova {
namespace {

using test::MemoryProjectStore;
using test::ShellFilePanels;

struct ProjectCommandsFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ShellFilePanels> panels = std::make_shared<ShellFilePanels>();
    std::shared_ptr<MemoryProjectStore> store = std::make_shared<MemoryProjectStore>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ProjectCommands> commands;

    void SetUp() override {
        model = std::make_unique<AppModel>(test::shellOptions(dir / "data"), test::shellServices(panels));
        commands = std::make_unique<ProjectCommands>(*model, store, panels);
    }
    void TearDown() override {
        commands.reset();
        model->shutdown();
    }
    std::string notice() const { return model->notice().value_or(""); }
};

TEST_F(ProjectCommandsFixture, saveSuggestsMySetAndCancellingWritesNothing) {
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
    EXPECT_EQ(store->packages.at(gig).name, "Gig");
    EXPECT_EQ(model->projectURL(), gig);

    panels->saveAnswer.reset();
    commands->saveProject(false);
    EXPECT_EQ(panels->suggestedNames.size(), 1u);  // no panel the second time
    EXPECT_EQ(store->saves, 2);
    commands->saveProject(true);
    EXPECT_EQ(panels->suggestedNames.back(), "Gig.kovadjproject");
}

TEST_F(ProjectCommandsFixture, onlyScriptsSavedInTheLibraryTravelWithTheProject) {
    model->newDocument("Kept", "automation \"Kept\" {\n}\n", ScriptRecord::Origin::user);
    ASSERT_TRUE(model->saveActiveDocument());
    model->newDocument("Scratch", "automation \"Scratch\" {\n}\n", ScriptRecord::Origin::user);
    panels->saveAnswer = dir / "Set.kovadjproject";
    commands->saveProject(true);
    EXPECT_EQ(store->lastScriptNames, std::vector<std::string>{"Kept"});
}

TEST_F(ProjectCommandsFixture, loadFailuresBecomeTheNoticeAndChangeNothing) {
    model->setProjectNotes("my notes");
    const auto missing = dir / "Missing.kovadjproject";
    const auto newer = dir / "Newer.kovadjproject";
    store->failures[newer] = "This project was saved by a newer version of KOVA DJ (format 2).";
    commands->openProject(missing);
    EXPECT_EQ(notice(), "The project could not be read: project.json is missing");
    commands->openProject(newer);
    EXPECT_EQ(notice(), "This project was saved by a newer version of KOVA DJ (format 2).");
    EXPECT_FALSE(model->projectURL().has_value());
    EXPECT_EQ(model->projectNotes(), "my notes");
    EXPECT_TRUE(store->applied.empty());
}

TEST_F(ProjectCommandsFixture, openedNoticeUsesTheStoredNameAndCountsMissingMedia) {
    const auto copy = dir / "Copy.kovadjproject";
    store->packages[copy] = {"Friday", "notes of friday", {}, {}};
    const std::int64_t revision = model->libraryRevision();
    commands->openProject(copy);
    ASSERT_TRUE(test::waitFor([&] { return model->projectURL().has_value(); }));
    EXPECT_EQ(notice(), "Opened \"Friday\"");
    EXPECT_EQ(model->projectURL(), copy);
    EXPECT_EQ(model->projectNotes(), "notes of friday");
    EXPECT_EQ(model->libraryRevision(), revision + 1);
    EXPECT_EQ(ProjectCommands::openedNotice("Friday", 1), "Opened \"Friday\". 1 audio file is missing.");
    EXPECT_EQ(ProjectCommands::openedNotice("Friday", 3), "Opened \"Friday\". 3 audio files are missing.");
    store->missingOnApply = {"/a.wav", "/b.wav", "/c.wav"};
    commands->openProject(copy);
    ASSERT_TRUE(test::waitFor([&] { return notice() == "Opened \"Friday\". 3 audio files are missing."; }));
}

TEST_F(ProjectCommandsFixture, restoreNeverMakesTheAutosaveTheProjectAndOnlyTheLatestOpenCounts) {
    commands->autosave();
    const auto autosave = commands->autosavePackage();
    ASSERT_EQ(store->packages.count(autosave), 1u);
    EXPECT_FALSE(model->notice().has_value());  // an autosave is silent

    commands->openProject(autosave, ProjectCommands::OpenMode::restore);
    ASSERT_TRUE(test::waitFor([&] { return model->notice().has_value(); }));
    EXPECT_FALSE(model->projectURL().has_value());

    // Two opens whose applies finish in reverse order: the earlier one's late completion (from
    // another thread) neither sets the URL nor speaks.
    store->completeAtOnce = false;
    const auto first = dir / "First.kovadjproject";
    const auto second = dir / "Second.kovadjproject";
    store->packages[first] = {"First", "", {}, {}};
    store->packages[second] = {"Second", "", {}, {}};
    commands->openProject(first);
    commands->openProject(second);
    ASSERT_EQ(store->pendingApplies.size(), 2u);
    store->pendingApplies[1]({});
    ASSERT_TRUE(test::waitFor([&] { return model->projectURL() == second; }));
    std::thread late([&] { store->pendingApplies[0]({}); });
    late.join();
    QTest::qWait(50);
    EXPECT_EQ(model->projectURL(), second);
    EXPECT_EQ(notice(), "Opened \"Second\"");
}

TEST_F(ProjectCommandsFixture, recoverableSessionNeedsALoadedDeckInTheAutosave) {
    EXPECT_FALSE(commands->hasRecoverableSession());  // no autosave at all
    commands->autosave();
    EXPECT_FALSE(commands->hasRecoverableSession());  // decks all empty
    store->packages[commands->autosavePackage()].decks[1].trackPath = "/music/track.flac";
    EXPECT_TRUE(commands->hasRecoverableSession());
}

TEST_F(ProjectCommandsFixture, autosaveFailuresAreSilent) {
    store->failures.clear();
    struct Throwing : MemoryProjectStore {
        void save(const Document&, const std::filesystem::path&) override { throw Failure("disk full"); }
    };
    auto throwing = std::make_shared<Throwing>();
    ProjectCommands failing(*model, throwing, panels);
    failing.autosave();
    model->autosave();  // the model's action goes to the newest commands
    EXPECT_FALSE(model->notice().has_value());
    EXPECT_FALSE(model->projectURL().has_value());
}

}  // namespace
}  // namespace kova
