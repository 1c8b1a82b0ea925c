// Names the user types or the file system holds, through the real entry: what the save panels
// save opens again, and a name with a line break keeps the editor's tab one line high.
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "AppEntry.h"
#include "AppModelTestSupport.h"
#include "features/automation/StudioEditorPane.h"
#include "features/common/TokenLabel.h"
#include "shell/FilePanels.h"
#include "shell/MainWindow.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "session/ProjectStore.h"
#include "shell/ProjectCommands.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

// The real entry over a real model, with Qt's own file dialogs and the session's project store.
struct SavedNamesEntry : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<QtFilePanels> panels = std::make_shared<QtFilePanels>();
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.appearance = "dark";
        options.filePanels = panels;
        auto p = panels;
        options.makeModel = [p](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(p));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        ASSERT_NE(entry->model(), nullptr);
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry->mainWindow(), test::hangLimitMs()));
    }
    void TearDown() override {
        entry->shutdown();
        entry->mainWindow().close();
        entry.reset();
    }
    AppModel& model() const { return *entry->model(); }
    // Answers the next file dialog: in `folder`, `name` typed, then its own accept, as its button.
    void answerDialog(const std::filesystem::path& folder, const std::string& name) {
        QTimer::singleShot(0, [folder, name] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(QString::fromStdString(folder.string()));
            dialog->selectFile(QString::fromStdString(name));
            QMetaObject::invokeMethod(dialog, "accept");
            if (QApplication::activeModalWidget() == dialog) dialog->reject();
        });
    }
    bool noticeIs(const std::string& text) const {
        return test::waitUntil([&] { return model().notice() == std::optional<std::string>(text); });
    }
};

// "Set.KOVADJPROJECT" does not end in the package extension as the application opens it: the
// save panel adds ".kovadjproject", so Open Project and the command line open what was saved.
TEST_F(SavedNamesEntry, aProjectNamedInCapitalsIsSavedWithTheExtensionAndOpensAgain) {
    const std::filesystem::path saved = dir / "Set.KOVADJPROJECT.kovadjproject";
    answerDialog(dir.path(), "Set.KOVADJPROJECT");
    entry->projects()->saveProject(true);
    ASSERT_TRUE(noticeIs("Project saved"));
    ASSERT_TRUE(std::filesystem::is_directory(saved)) << "saved as typed: the open panel would refuse it";
    EXPECT_FALSE(std::filesystem::exists(dir / "Set.KOVADJPROJECT"));
    EXPECT_EQ(model().projectURL(), saved);

    model().showNotice("before");
    model().setProjectURL(std::nullopt);
    answerDialog(dir.path(), saved.filename().string());
    entry->projects()->chooseProjectToOpen();
    EXPECT_TRUE(noticeIs("Opened \"Set.KOVADJPROJECT\""));
    EXPECT_EQ(model().projectURL(), saved);

    model().showNotice("before");
    model().setProjectURL(std::nullopt);
    entry->openFiles(AppEntry::positionalPaths({"kova-dj", "-KOVASilent", "YES", saved.string()}));
    EXPECT_TRUE(noticeIs("Opened \"Set.KOVADJPROJECT\""));
    EXPECT_EQ(model().projectURL(), saved);
}

// A project whose script and MIDI profile are named with a NUL, the text before it naming the
// user's "Club": opened through the open panel, it says in its notice that the script was not
// saved and the profile not used, and why; the user's "Club" keeps its text.
TEST_F(SavedNamesEntry, aProjectsNamesHoldingANulAreRefusedWithTheReasonWhenItOpens) {
    LibraryStore& library = model().session().library();
    library.createScript("Club", "// the user's own\n");
    ProjectDocument project;
    project.name = "Gig";
    project.scripts = {{std::string("Club") + '\0' + " remix", "// theirs\n"}};
    MIDIMappingProfile profile;
    profile.name = std::string("Club") + '\0' + "kit";
    project.midiProfile = profile;
    const std::filesystem::path package = dir / "Gig.kovadjproject";
    ProjectStore::save(project, package);
    answerDialog(dir.path(), package.filename().string());
    entry->projects()->chooseProjectToOpen();
    EXPECT_TRUE(noticeIs("Opened \"Gig\". 1 script was not saved: a name cannot hold a NUL character. The MIDI "
                         "profile was not used: a name cannot hold a NUL character."));
    EXPECT_EQ(library.scripts().size(), 1u);
    EXPECT_EQ(library.scriptNamed("Club")->source, "// the user's own\n");
}

// Every save panel takes the one rule: only the exact lower-case extension counts as given.
TEST(SavedNamesRule, onlyTheExactExtensionCountsAsGiven) {
    const struct {
        const char* typed;
        const char* extension;
        const char* saved;
    } cases[] = {
        {"Set.KOVADJPROJECT", "kovadjproject", "Set.KOVADJPROJECT.kovadjproject"},
        {"Set.kovadjproject", "kovadjproject", "Set.kovadjproject"},
        {"Intro.KovaDJ", "kovadj", "Intro.KovaDJ.kovadj"},
        {"Pads.KOVAMIDI", "kovamidi", "Pads.KOVAMIDI.kovamidi"},
        {"Take 1.WAV", "wav", "Take 1.WAV.wav"},
        {"Take 1.wav", "wav", "Take 1.wav"},
        {"notes", "", "notes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withExtension(std::filesystem::path("/m") / c.typed, c.extension), std::filesystem::path("/m") / c.saved)
            << c.typed;
}

// A script file whose name holds a line break opens with a one-line tab title.
TEST_F(SavedNamesEntry, aLineBreakInAScriptsNameShowsAsASpaceInItsTab) {
    const std::filesystem::path script = dir / "Two\nLines.kovadj";
    std::ofstream(script) << "automation \"Two\" {\n}\n";
    entry->openFiles({script});
    ASSERT_TRUE(test::waitUntil([&] { return model().activeDocument() && model().activeDocument()->name == "Two\nLines"; }));
    ASSERT_EQ(model().section(), AppSection::automation);
    StudioDocumentTab* tab = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        for (auto* each : entry->mainWindow().findChildren<StudioDocumentTab*>())
            if (each->documentID() == model().activeDocumentID()) tab = each;
        return tab != nullptr;
    }));
    QApplication::processEvents();
    std::vector<QString> titles;
    for (auto* label : tab->findChildren<TokenLabel*>()) titles.push_back(label->text());
    EXPECT_NE(std::find(titles.begin(), titles.end(), QStringLiteral("Two Lines")), titles.end());
    for (const QString& title : titles) EXPECT_FALSE(title.contains(QLatin1Char('\n'))) << title.toStdString();
}

}  // namespace
}  // namespace kova
