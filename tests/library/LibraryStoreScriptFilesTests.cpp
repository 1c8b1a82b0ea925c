/*
 * Tests how a script store writes scripts to files, reads them back as new scripts, and backs up
 * the whole library into a folder. Each test builds its own CollectionLibrary and works through
 * its store, with files placed under the library's directory. Two helpers move raw bytes to and
 * from disk, so that line endings, a byte-order mark and the written header can be checked
 * exactly. Expected failures go through libraryErrorOf, which turns a failing call into an error
 * value that can be compared.
 */
#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kova {
namespace {

using test::CollectionLibrary;
using test::libraryErrorOf;
using Origin = ScriptRecord::Origin;
namespace fs = std::filesystem;

// Binary mode keeps "\r\n" intact on platforms that translate text. A file that cannot be opened
// yields an empty string rather than an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces existing content. The stream closes on return, so the bytes can be read straight
// afterwards. The parent folder must already exist, as a failed open goes unnoticed here.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

TEST(LibraryStoreScriptFiles, exportThenImportGivesANewScriptWithTheSameContent) {
    CollectionLibrary lib;
    const ScriptRecord original =
        lib.store->createScript("Intro", "play A\r\nwait 1 bar\r\n", {"live", "warm-up"}, true, Origin::ai);
    const fs::path file = lib.dir / "Intro.kovadj";
    lib.store->exportScript(original.id, file);
    EXPECT_EQ(slurp(file), LibraryStore::scriptFileContents(original));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read);

    // Taken after the create and the export, so the difference below counts the import alone.
    const std::uint64_t changes = lib.store->changeCount();
    const ScriptRecord imported = lib.store->importScript(file);
    EXPECT_EQ(lib.store->changeCount(), changes + 1);
    EXPECT_NE(imported.id, original.id);
    // The original still holds "Intro", so the import gets a numbered name instead of replacing
    // it.
    EXPECT_EQ(imported.name, "Intro 2");
    EXPECT_EQ(imported.source, "play A\nwait 1 bar\n");
    EXPECT_EQ(imported.tags, original.tags);
    EXPECT_EQ(imported.origin, Origin::ai);
    EXPECT_TRUE(imported.favorite);
    EXPECT_GE(imported.createdAt, original.createdAt);
    EXPECT_EQ(lib.store->scriptVersions(imported.id).size(), 1u);

    // Exporting over an existing file replaces it.
    lib.store->exportScript(imported.id, file);
    EXPECT_NE(slurp(file).find("// name: Intro 2\n"), std::string::npos);
}

TEST(LibraryStoreScriptFiles, importTakesFilesWithoutAHeaderAsSource) {
    CollectionLibrary lib;
    // Line endings come in as the editor holds them (LF); a byte-order mark is dropped before the
    // header is looked for, as when the editor opens the file.
    struct File {
        std::string name;
        std::string bytes;
        std::string scriptName;
        std::string source;
    };
    // The names differ, so no import gets a number added. The third file has a first header line
    // but no "// ---" to end the header, so all of it is source: its favorite line has no effect
    // and the name comes from the file, losing only the last extension. The fourth holds U+2028,
    // U+2029 and a lone "\r", each of which becomes "\n".
    const std::vector<File> files = {
        {"plain.kovadj", "play A\r\n", "plain", "play A\n"},
        {"bom.kovadj", "\xEF\xBB\xBF// KOVA DJ Script v1\n// name: X\n// ---\nplay A", "X", "play A"},
        {"a.b.kovadj", "// KOVA DJ Script v1\r\n// favorite: true\r\nplay A\r\n", "a.b",
         "// KOVA DJ Script v1\n// favorite: true\nplay A\n"},
        {"separators.kovadj", "play A\xE2\x80\xA8wait 1 bar\xE2\x80\xA9stop A\rplay B", "separators",
         "play A\nwait 1 bar\nstop A\nplay B"},
    };
    for (const File& file : files) {
        spit(lib.dir / file.name, file.bytes);
        const ScriptRecord r = lib.store->importScript(lib.dir / file.name);
        EXPECT_EQ(r.name, file.scriptName);
        EXPECT_EQ(r.source, file.source) << file.name;
        EXPECT_EQ(r.origin, Origin::user);
        EXPECT_FALSE(r.favorite);
        EXPECT_TRUE(r.tags.empty());
    }
}

TEST(LibraryStoreScriptFiles, fileAndStoreFailuresAreReportedWithTheirPaths) {
    CollectionLibrary lib;
    const fs::path missing = lib.dir / "nowhere.kovadj";
    EXPECT_EQ(libraryErrorOf([&] { lib.store->importScript(missing); }),
              LibraryError::io("cannot read " + missing.string() + ": No such file or directory"));
    // The library has no scripts yet, so any id would do.
    EXPECT_EQ(libraryErrorOf([&] { lib.store->exportScript(12, lib.dir / "x.kovadj"); }),
              LibraryError::notFound("script 12"));
    // A script that exists, so the error below can only come from the path.
    const ScriptRecord r = lib.store->createScript("S", "");
    const fs::path unwritable = lib.dir / "no-folder" / "x.kovadj";
    EXPECT_EQ(libraryErrorOf([&] { lib.store->exportScript(r.id, unwritable); }),
              LibraryError::io("cannot write " + unwritable.string() + ": No such file or directory"));
    // Export does not create parent folders, unlike backupScripts.
    EXPECT_FALSE(fs::exists(lib.dir / "no-folder"));
}

TEST(LibraryStoreScriptFiles, backupNamesFilesSafelyAndApartAndKeepsGoingPastAFailure) {
    CollectionLibrary lib;
    const ScriptRecord first = lib.store->createScript("Set/1", "a");
    const ScriptRecord second = lib.store->createScript("Set:1", "b");
    // Needs second's id, so it must be created after it. The name is the one "Set:1" would get
    // once "Set-1" is taken, differing only in case.
    const ScriptRecord third = lib.store->createScript("set-1 (" + std::to_string(second.id) + ")", "c");
    std::string longName;
    // Each "é" is two bytes, so the name is 600 bytes long, well past the 255 checked below for a
    // file name.
    for (int i = 0; i < 300; ++i) longName += "\xC3\xA9";
    const ScriptRecord longOne = lib.store->createScript(longName, "d");
    const ScriptRecord dots = lib.store->createScript("..", "e");
    const ScriptRecord blocked = lib.store->createScript("Blocked", "f");

    const fs::path folder = lib.dir / "Backups" / "Today";
    fs::create_directories(folder / "Blocked.kovadj");  // a folder where the file must go
    spit(folder / "Stranger.kovadj", "not ours");

    const ScriptBackup backup = lib.store->backupScripts(folder);

    // Name order by folded name: "..", "Blocked", "éé…" (folds to "ee…"), "set-1 (id)", "Set/1",
    // "Set:1" ("-" sorts before "/" and ":").
    std::vector<std::string> written;
    for (const auto& f : backup.files) {
        EXPECT_EQ(f.parent_path(), folder);
        EXPECT_LE(f.filename().string().size(), 255u);
        written.push_back(f.filename().string());
    }
    const std::string id2 = std::to_string(second.id);
    // Stops the test here on a wrong count, since the indexes below would run past the end.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0], "Untitled.kovadj");
    EXPECT_EQ(written[1].substr(0, 4), "\xC3\xA9\xC3\xA9");
    EXPECT_GE(written[1].size(), 230u) << "cut, not dropped";
    EXPECT_EQ(written[2], "set-1 (" + id2 + ").kovadj");
    EXPECT_EQ(written[3], "Set-1.kovadj");
    // "Set/1" and "Set:1" both turn into "Set-1". The second then tries its id as a suffix, finds
    // that taken by "set-1 (id)" when case is ignored, and adds "-2".
    EXPECT_EQ(written[4], "Set-1 (" + id2 + "-2).kovadj")
        << "a suffixed name already given out is told apart again";
    // Files are in name order, not creation order, hence the mixed indexes.
    EXPECT_EQ(slurp(backup.files[3]), LibraryStore::scriptFileContents(*lib.store->script(first.id)));
    EXPECT_EQ(slurp(backup.files[4]), LibraryStore::scriptFileContents(*lib.store->script(second.id)));
    EXPECT_EQ(slurp(backup.files[2]), LibraryStore::scriptFileContents(*lib.store->script(third.id)));
    EXPECT_EQ(slurp(backup.files[1]), LibraryStore::scriptFileContents(*lib.store->script(longOne.id)));
    EXPECT_EQ(slurp(backup.files[0]), LibraryStore::scriptFileContents(*lib.store->script(dots.id)));

    ASSERT_EQ(backup.failures.size(), 1u);
    EXPECT_EQ(backup.failures[0].scriptID, blocked.id);
    EXPECT_EQ(backup.failures[0].file, folder / "Blocked.kovadj");
    EXPECT_EQ(backup.failures[0].error.kind(), LibraryError::Kind::io);
    // rfind with position 0 tests for a prefix, leaving the system's own wording after the colon
    // open.
    EXPECT_EQ(backup.failures[0].error.message().rfind("cannot write " + (folder / "Blocked.kovadj").string() + ": ", 0), 0u);

    EXPECT_EQ(slurp(folder / "Stranger.kovadj"), "not ours");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    // Five written scripts, the "Blocked.kovadj" folder and "Stranger.kovadj" make seven.
    EXPECT_EQ(entries, 7u) << "no temporary files are left behind";
}

TEST(LibraryStoreScriptFiles, backupOfAnEmptyLibraryCreatesTheFolderOnly) {
    CollectionLibrary lib;
    const fs::path folder = lib.dir / "a" / "b";
    const ScriptBackup backup = lib.store->backupScripts(folder);
    EXPECT_TRUE(backup.files.empty());
    EXPECT_TRUE(backup.failures.empty());
    EXPECT_TRUE(fs::is_directory(folder));

    // A regular file used as a parent makes creating the folder fail. That fails the whole call,
    // whereas one script that cannot be written is only listed in failures.
    spit(lib.dir / "file", "x");
    EXPECT_EQ(libraryErrorOf([&] { lib.store->backupScripts(lib.dir / "file" / "sub"); }).message().rfind(
                  "cannot create " + (lib.dir / "file" / "sub").string() + ": ", 0),
              0u);
}

}  // namespace
}  // namespace kova
