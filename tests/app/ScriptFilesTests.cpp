#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ScriptExplorerTestSupport.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "library/ScriptFileFormat.h"
#include "support/FreezeGuard.h"
#include "support/NulNames.h"

namespace kova::test {
namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ScriptFilesTest : ExplorerFixture {};

TEST_F(ScriptFilesTest, ExportAndImportRoundTrip) {
    const ScriptRecord intro = library().createScript("Intro", "// intro\n", {"drop"}, true);
    const std::filesystem::path file = dir / "intro.kovadj";
    panels->saveAnswer = file;
    ScriptFiles::exportRecord(intro, *model);
    settle();
    EXPECT_EQ(panels->suggested.back(), "Intro.kovadj");
    EXPECT_EQ(notice(), "Exported \"Intro\"");
    EXPECT_EQ(readAll(file), LibraryStore::scriptFileContents(intro));

    const std::int64_t revision = model->libraryRevision();
    panels->filesAnswer = {file};
    ScriptFiles::importScripts(*model);
    settle();
    EXPECT_EQ(notice(), "Imported 1 script");
    EXPECT_EQ(panels->messages.back(), ScriptFiles::importMessage);
    EXPECT_EQ(model->libraryRevision(), revision + 1);
    const std::optional<ScriptDocument> active = model->activeDocument();
    ASSERT_TRUE(active && active->recordID);
    EXPECT_EQ(active->name, "Intro 2");  // a used name is numbered, nothing overwritten
    EXPECT_EQ(library().script(*active->recordID)->tags, std::vector<std::string>{"drop"});
    EXPECT_EQ(library().script(intro.id)->source, "// intro\n");
}

// A file whose script name an open, unsaved tab already carries is imported under the next free
// name: two tabs never show the same title.
TEST_F(ScriptFilesTest, AnImportedScriptNeverTakesAnOpenTabsTitle) {
    model->newDocument("Drop", "// typed, not saved\n", ScriptRecord::Origin::user);
    const std::filesystem::path file = dir / "Drop.kovadj";
    std::ofstream(file) << "// from a file\n";
    panels->filesAnswer = {file};
    ScriptFiles::importScripts(*model);
    settle();
    std::vector<std::string> titles;
    for (const ScriptDocument& document : model->documents()) titles.push_back(document.name);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(std::adjacent_find(titles.begin(), titles.end()), titles.end()) << ::testing::PrintToString(titles);
    const std::optional<ScriptDocument> imported = model->activeDocument();
    ASSERT_TRUE(imported && imported->recordID);
    EXPECT_EQ(imported->name, "Drop 2");
    EXPECT_EQ(library().script(*imported->recordID)->name, "Drop 2");
}

// The proposed name may not lead the panel into another folder.
TEST_F(ScriptFilesTest, ExportProposesASafeFileNameAndReportsAFailedWrite) {
    ScriptRecord record = library().createScript("A/B", "// ab");
    panels->saveAnswer = dir / "missing-folder" / "x.kovadj";
    ScriptFiles::exportRecord(record, *model);
    settle();
    EXPECT_EQ(panels->suggested.back(), "A-B.kovadj");
    EXPECT_EQ(notice().find("Exported"), std::string::npos) << notice();
    EXPECT_FALSE(notice().empty());

    // Cancelled: no script file anywhere and no notice.
    const auto scriptFiles = [&] {
        std::set<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.path().extension() == ".kovadj") found.insert(entry.path());
        return found;
    };
    const std::set<std::filesystem::path> filesBefore = scriptFiles();
    panels->saveAnswer.reset();
    const int before = panels->asked;
    QSignalSpy notices(model.get(), &AppModel::noticeChanged);
    ScriptFiles::exportRecord(record, *model);
    settle();
    EXPECT_EQ(panels->asked, before + 1);
    EXPECT_EQ(scriptFiles(), filesBefore);
    EXPECT_EQ(notices.count(), 0) << notice();
}

TEST_F(ScriptFilesTest, ExportActiveUsesTheStoredRecordWithTheEditedText) {
    const ScriptRecord intro = library().createScript("Intro", "// old", {"live"}, true);
    model->open(intro);
    ScriptDocument edited = *model->activeDocument();
    edited.source = "// new";
    model->setActiveDocument(edited);
    panels->saveAnswer = dir / "active.kovadj";
    ScriptFiles::exportActive(*model);
    settle();
    const ScriptFileFormat::Contents read = ScriptFileFormat::parse(readAll(dir / "active.kovadj"), "x");
    EXPECT_EQ(read.name, "Intro");
    EXPECT_EQ(read.tags, std::vector<std::string>{"live"});
    EXPECT_TRUE(read.favorite);
    EXPECT_EQ(read.source, "// new");

    model->newDocument("Loose", "// loose", ScriptRecord::Origin::ai);
    panels->saveAnswer = dir / "loose.kovadj";
    ScriptFiles::exportActive(*model);
    settle();
    const ScriptFileFormat::Contents loose = ScriptFileFormat::parse(readAll(dir / "loose.kovadj"), "x");
    EXPECT_EQ(loose.name, "Loose");
    EXPECT_TRUE(loose.tags.empty());
    EXPECT_EQ(loose.origin, ScriptRecord::Origin::ai);
}

// Several files, some not imported: every good one is opened, and the notice gives the count of
// those imported and then every other file with its reason, those read and refused for what they
// hold never said to be unreadable.
TEST_F(ScriptFilesTest, ImportOpensEveryGoodFileAndTellsEveryFailureWithTheCount) {
    for (const char* name : {"one", "two"}) {
        std::ofstream(dir / (std::string(name) + ".kovadj")) << "// " << name << "\n";
    }
    std::ofstream(dir / "nul.kovadj", std::ios::binary) << std::string("// a\0b\n", 7);
    std::ofstream(dir / "big.kovadj", std::ios::binary) << "//" << std::string(300 * 1024, 'x') << "\n";
    std::filesystem::create_directories(dir / "folder.kovadj");
    panels->filesAnswer = {dir / "one.kovadj", dir / "gone.kovadj", dir / "nul.kovadj",
                           dir / "two.kovadj", dir / "big.kovadj",  dir / "folder.kovadj"};
    const std::size_t tabs = model->documents().size();
    const std::int64_t revision = model->libraryRevision();
    ScriptFiles::importScripts(*model);
    settle();
    EXPECT_EQ(model->documents().size(), tabs + 2);
    EXPECT_EQ(model->activeDocument()->name, "two");
    // The system's own words for a missing file, in the locale the application runs in.
    const std::string missing = std::strerror(ENOENT);
    EXPECT_EQ(notice(),
              "Imported 2 scripts; 4 not imported. gone.kovadj cannot be read: " + missing + ". "
              "nul.kovadj: A script cannot hold a NUL character. big.kovadj: Script larger than 256 KB. "
              "folder.kovadj cannot be read: it is a folder, not a file.");
    EXPECT_EQ(model->libraryRevision(), revision + 1);

    panels->filesAnswer = {dir / "none.kovadj"};
    ScriptFiles::importScripts(*model);
    settle();
    EXPECT_EQ(notice(), "Imported 0 scripts; 1 not imported. none.kovadj cannot be read: " + missing + ".");
    EXPECT_EQ(model->documents().size(), tabs + 2);
    EXPECT_EQ(model->libraryRevision(), revision + 2);
}

// Hundreds of files chosen at once: every one opens, in one change of the document list rather
// than one per file (each of which copied the whole list and had every tab shown again on the
// interface thread).
TEST_F(ScriptFilesTest, ManyImportedFilesOpenInOneChangeOfTheTabs) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 500; ++i) {
        files.push_back(dir / ("many " + std::to_string(i) + ".kovadj"));
        std::ofstream(files.back()) << "// " << i << "\n";
    }
    panels->filesAnswer = files;
    const std::size_t tabs = model->documents().size();
    QSignalSpy changes(model.get(), &AppModel::documentsChanged);
    ScriptFiles::importScripts(*model);
    settle();
    EXPECT_EQ(notice(), "Imported 500 scripts");
    EXPECT_EQ(model->documents().size(), tabs + 500);
    EXPECT_EQ(model->activeDocument()->name, "many 499");
    EXPECT_EQ(changes.count(), 1);
}

// A file whose header names the script with a NUL, the text before it naming the user's "Hello":
// not imported, the import's notice saying why, and "Hello" left as it was. The import counted
// "Hello" taken for every number it tried, for ever.
TEST_F(ScriptFilesTest, AFileNamingItsScriptWithANulIsNotImportedAndTheNoticeSaysWhy) {
    library().createScript("Hello", "// mine\n");
    std::ofstream(dir / "hello.kovadj", std::ios::binary)
        << "// KOVA DJ Script v1\n// name: " << nulName("Hello", "World") << "\n// ---\n// theirs\n";
    panels->filesAnswer = {dir / "hello.kovadj"};
    const FreezeGuard guard("importing a script file named with a NUL");
    ScriptFiles::importScripts(*model);
    settle();
    EXPECT_EQ(notice(), "Imported 0 scripts; 1 not imported. hello.kovadj: A name cannot hold a NUL character.");
    EXPECT_EQ(names(library().scripts()), std::vector<std::string>{"Hello"});
    EXPECT_EQ(library().scriptNamed("Hello")->source, "// mine\n");
}

TEST_F(ScriptFilesTest, BackUpCountsWrittenFilesAndReportsUnwritableOnes) {
    const std::filesystem::path folder = dir / "backup";
    std::filesystem::create_directories(folder);
    panels->folderAnswer = folder;
    ScriptFiles::backupAll(*model);
    settle();
    EXPECT_EQ(notice(), "Backed up 0 scripts to backup");
    EXPECT_EQ(panels->messages.back(), ScriptFiles::backupMessage);

    library().createScript("Intro", "// 1");
    ScriptFiles::backupAll(*model);
    settle();
    EXPECT_EQ(notice(), "Backed up 1 script to backup");
    const std::int64_t id = library().scripts().front().id;
    library().saveScript(id, "// 2", library().script(id)->updatedAt);
    library().createScript("Outro", "// o");
    ScriptFiles::backupAll(*model);
    settle();
    EXPECT_EQ(notice(), "Backed up 2 scripts to backup");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        if (entry.path().filename() == "Intro.kovadj") {
            EXPECT_NE(readAll(entry.path()).find("// 2"), std::string::npos);
        }
    }
    EXPECT_EQ(files, 2U);

    // A folder in the way of one file: the others are written, the failure is not hidden.
    const std::filesystem::path blocked = dir / "blocked";
    std::filesystem::create_directories(blocked / "Intro.kovadj");
    panels->folderAnswer = blocked;
    ScriptFiles::backupAll(*model);
    settle();
    EXPECT_EQ(notice().rfind("Backed up 1 script to blocked; 1 could not be written: ", 0), 0U) << notice();
}

}  // namespace
}  // namespace kova::test
