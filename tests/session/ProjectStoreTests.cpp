#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "session/ProjectStore.h"
#include "support/ChildWatch.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

using namespace kova;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

ProjectDocument document(const std::string& name, std::vector<ProjectScript> scripts = {}) {
    ProjectDocument doc;
    doc.name = name;
    doc.savedAt = std::chrono::floor<std::chrono::seconds>(doc.savedAt);
    doc.decks.assign(4, ProjectDeck{});
    doc.scripts = std::move(scripts);
    return doc;
}

std::vector<std::string> hiddenEntries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().filename().string());
    return out;
}

ProjectError loadError(const fs::path& package) {
    try {
        (void)ProjectStore::load(package);
    } catch (const ProjectError& e) {
        return e;
    }
    ADD_FAILURE() << "loaded " << package;
    return ProjectError::io("none");
}

}  // namespace

TEST(ProjectStore, savesAPackageThatLoadsBack) {
    test::TempDir dir;
    const fs::path package = dir / "Sets" / "deeper" / "My Set.kovadjproject";  // parents created
    const auto doc = document("My Set", {{"A/B", "first"}, {"A-B", "second"}, {"Intro", "automation \"i\" {\n}\n"}});
    ProjectStore::save(doc, package);

    EXPECT_EQ(ProjectStore::load(package), doc);
    EXPECT_TRUE(fs::is_regular_file(package / "project.json"));
    // "A/B" and "A-B" share one file: the later one wins there, both stay in the document.
    EXPECT_EQ(readFile(package / "Scripts" / "A-B.kovadj"), "second");
    EXPECT_EQ(readFile(package / "Scripts" / "Intro.kovadj"), "automation \"i\" {\n}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(package / "Scripts"), fs::directory_iterator()), 2);
    EXPECT_TRUE(hiddenEntries(package.parent_path()).empty());

    // An empty script list still makes the folder.
    ProjectStore::save(document("Empty"), dir / "Empty.kovadjproject");
    EXPECT_TRUE(fs::is_directory(dir / "Empty.kovadjproject" / "Scripts"));
}

TEST(ProjectStore, savingOverAPackageReplacesItWhole) {
    test::TempDir dir;
    const fs::path package = dir / "Set.kovadjproject";
    ProjectStore::save(document("Old", {{"Old script", "old"}}), package);
    writeFile(package / "stray.txt", "left by the user");
    ProjectStore::save(document("New", {{"New script", "new"}}), package);

    EXPECT_EQ(ProjectStore::load(package).name, "New");
    EXPECT_FALSE(fs::exists(package / "Scripts" / "Old script.kovadj"));
    EXPECT_FALSE(fs::exists(package / "stray.txt"));
    EXPECT_TRUE(fs::exists(package / "Scripts" / "New script.kovadj"));
    EXPECT_TRUE(hiddenEntries(dir.path()).empty());

    // A plain file at the destination is replaced too.
    writeFile(dir / "file.kovadjproject", "not a package");
    ProjectStore::save(document("Over a file"), dir / "file.kovadjproject");
    EXPECT_EQ(ProjectStore::load(dir / "file.kovadjproject").name, "Over a file");
}

TEST(ProjectStore, aFailedScriptWriteLeavesNoTemporaryFolderAndTheOldPackage) {
    test::TempDir dir;
    // A parent so deep that project.json still fits the path limit and a long script name does
    // not: the script write fails after the package folder and its document were written.
    fs::path parent = dir.path();
    while (parent.string().size() < 3600) parent /= std::string(200, 'd');
    parent /= std::string(3850 - parent.string().size() - 1, 'e');
    fs::create_directories(parent);
    const fs::path package = parent / "P";
    ProjectStore::save(document("Old", {{"kept", "old source"}}), package);

    try {
        ProjectStore::save(document("New", {{"short", "s"}, {std::string(300, 'x'), "too long a path"}}), package);
        ADD_FAILURE() << "saved";
    } catch (const ProjectError& e) {
        EXPECT_EQ(e.kind(), ProjectError::Kind::io);
        EXPECT_EQ(std::string(e.what()).rfind("The project could not be saved: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(hiddenEntries(parent).empty());
    EXPECT_EQ(ProjectStore::load(package).name, "Old");
    EXPECT_EQ(readFile(package / "Scripts" / "kept.kovadj"), "old source");
}

TEST(ProjectStore, aDocumentThatCannotBeEncodedTouchesNothing) {
    test::TempDir dir;
    auto doc = document("Bad");
    doc.decks[0].position = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(ProjectStore::save(doc, dir / "Bad.kovadjproject"), ProjectError);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ProjectStore, scriptFileNamesReplaceSlashAndNulAndFitTheFileSystem) {
    EXPECT_EQ(ProjectStore::scriptFileName("A/B"), "A-B.kovadj");
    EXPECT_EQ(ProjectStore::scriptFileName("a:b\\c*?.x"), "a:b\\c*?.x.kovadj");
    EXPECT_EQ(ProjectStore::scriptFileName(std::string("nul\0here", 8)), "nul-here.kovadj");
    // 124 two-byte characters are 248 bytes, which fits exactly; one more does not and the
    // cut falls before it, never inside it.
    std::string wide;
    for (int i = 0; i < 125; ++i) wide += "é";
    EXPECT_EQ(ProjectStore::scriptFileName(wide).size(), 248u + 7u);
    std::string odd = "x" + wide;
    EXPECT_EQ(ProjectStore::scriptFileName(odd), "x" + wide.substr(0, 246) + ".kovadj");

    test::TempDir dir;
    const std::string longName = std::string(300, 'n');
    ProjectStore::save(document("Long", {{longName, "long"}, {std::string("a\0b", 3), "nul"}}), dir / "L");
    EXPECT_EQ(ProjectStore::load(dir / "L").scripts[0].name, longName);
    EXPECT_EQ(readFile(dir / "L" / "Scripts" / (std::string(248, 'n') + ".kovadj")), "long");
    EXPECT_EQ(readFile(dir / "L" / "Scripts" / "a-b.kovadj"), "nul");
}

TEST(ProjectStore, loadReportsMissingInvalidAndNewerPackages) {
    test::TempDir dir;
    const fs::path package = dir / "P.kovadjproject";
    EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is missing"));
    fs::create_directories(package / "project.json");  // not a file
    EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is missing"));
    fs::remove(package / "project.json");
    writeFile(package / "project.json", "{ not json");
    EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is not valid"));
    writeFile(package / "project.json", R"({"name": "no version"})");
    EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is not valid"));
    writeFile(package / "project.json", R"({"formatVersion": 2})");
    const auto newer = loadError(package);
    EXPECT_EQ(newer, ProjectError::newerFormat(2));
    EXPECT_EQ(std::string(newer.what()).substr(std::string(newer.what()).size() - 4), " 2).");

    // The Scripts folder is never read.
    ProjectStore::save(document("S", {{"x", "source"}}), package);
    fs::remove_all(package / "Scripts");
    EXPECT_EQ(ProjectStore::load(package).scripts, (std::vector<ProjectScript>{{"x", "source"}}));

    // Too large to be a project.
    std::ofstream(package / "project.json", std::ios::binary | std::ios::trunc)
        << std::string(ProjectJSON::maxDocumentBytes + 1, ' ');
    EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is too large"));
}

// A process killed at any moment of a save leaves the destination holding the old or the new
// package, whole.
TEST(ProjectStore, aSaveKilledAtAnyMomentLeavesTheOldOrTheNewPackage) {
    test::TempDir dir;
    const fs::path package = dir / "Autosave.kovadjproject";
    std::vector<ProjectScript> scripts;
    for (int i = 0; i < 20; ++i) scripts.push_back({"Script " + std::to_string(i), std::string(4000, 'a' + i % 26)});
    const auto first = document("First", scripts);
    const auto second = document("Second", scripts);
    ProjectStore::save(first, package);

    std::mt19937 random(20240305);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                try {
                    ProjectStore::save(i % 2 ? first : second, package);
                } catch (...) {
                    _exit(3);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 40000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed";
        const auto loaded = ProjectStore::load(package);
        EXPECT_TRUE(loaded == first || loaded == second) << loaded.name;
    }
}

// A project of more scripts than the process may hold files open saves whole: its script files
// are flushed and closed in batches. Run in a child whose limit is lowered far below a desktop's.
TEST(ProjectStore, aProjectOfMoreScriptsThanOpenFilesSavesWhole) {
    test::TempDir dir;
    const fs::path package = dir / "Many.kovadjproject";
    std::vector<ProjectScript> scripts;
    for (int i = 0; i < 300; ++i) scripts.push_back({"Script " + std::to_string(i), "// " + std::to_string(i) + "\n"});
    const ProjectDocument many = document("Many", scripts);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{100, 100};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        try {
            ProjectStore::save(many, package);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    const std::optional<int> ended = test::ChildWatch(child).wait();
    ASSERT_TRUE(ended) << "the save never ended and was killed past the hang limit";
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the save failed";
    EXPECT_TRUE(ProjectStore::load(package) == many);
    EXPECT_EQ(readFile(package / "Scripts" / "Script 299.kovadj"), "// 299\n");
}

// What stands at "project.json" must be a regular file: a FIFO would block the caller until a
// writer came, so each refusal must come at once (a hang here stalls the test, caught by the
// run's own timeout, and the FIFO is opened for writing afterwards to free a stuck reader).
TEST(ProjectStore, aFIFOOrAFolderAsTheDocumentIsRefusedAtOnce) {
    kova::test::TempDir dir;
    const fs::path fifoPackage = dir / "Fifo.kovadjproject";
    fs::create_directories(fifoPackage);
    ASSERT_EQ(::mkfifo((fifoPackage / "project.json").c_str(), 0644), 0);
    const fs::path folderPackage = dir / "Folder.kovadjproject";
    fs::create_directories(folderPackage / "project.json");
    const fs::path linkPackage = dir / "Link.kovadjproject";
    fs::create_directories(linkPackage);
    fs::create_symlink("/dev/zero", linkPackage / "project.json");

    for (const fs::path& package : {fifoPackage, folderPackage, linkPackage}) {
        SCOPED_TRACE(package.filename().string());
        auto result = std::async(std::launch::async, [package] { return loadError(package); });
        if (result.wait_for(kova::test::hangLimit()) != std::future_status::ready) {
            ADD_FAILURE() << "load blocked";
            const int unblock = ::open((package / "project.json").c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0) ::close(unblock);
        }
        EXPECT_EQ(result.get(), ProjectError::unreadable("project.json is missing"));
    }
}

TEST(ProjectStore, versionsBelowOneAreRefused) {
    kova::test::TempDir dir;
    const fs::path package = dir / "Old.kovadjproject";
    ProjectStore::save(document("Old"), package);
    std::string text = readFile(package / "project.json");
    const std::size_t at = text.find("\"formatVersion\": 1");
    ASSERT_NE(at, std::string::npos);
    for (const char* version : {"0", "-3"}) {
        std::string changed = text;
        changed.replace(at, 18, std::string("\"formatVersion\": ") + version);
        writeFile(package / "project.json", changed);
        EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is not valid")) << version;
    }
}

// Depth is counted before parsing, in one pass: a flat list of 300,000 empty objects decodes
// (its size table is a benchmark's business), brackets inside strings do not count, and real
// nesting past the cap is refused.
TEST(ProjectStore, nestingIsCountedInOnePassBeforeParsing) {
    kova::test::TempDir dir;
    const fs::path package = dir / "Flat.kovadjproject";
    ProjectStore::save(document("Flat"), package);
    const std::string text = readFile(package / "project.json");
    std::string flat = "[";
    for (int i = 0; i < 300'000; ++i) flat += i == 0 ? "{}" : ",{}";
    flat += "]";
    std::string withFlat = text;
    withFlat.insert(text.rfind('}'), ",\"unknownList\":" + flat + ",\"brackets\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\\"[[[[\"");
    writeFile(package / "project.json", withFlat);
    EXPECT_EQ(ProjectStore::load(package).name, "Flat");

    std::string deep = text;
    deep.insert(text.rfind('}'), ",\"unknown\":" + std::string(40, '[') + std::string(40, ']'));
    writeFile(package / "project.json", deep);
    EXPECT_EQ(loadError(package), ProjectError::unreadable("project.json is nested too deeply"));
}

// Where the file system refuses the atomic exchange, the old package is renamed aside before the
// new one takes its place. A crash between those renames must not lose the project: the next
// load finds the new package (or the old one) and nothing hidden is left over.
TEST(ProjectStore, aSaveKilledBetweenTheFallbackRenamesIsRecoveredByTheNextLoad) {
    kova::test::TempDir dir;
    const fs::path package = dir / "Set.kovadjproject";
    ProjectStore::save(document("Old"), package);

    const pid_t child = fork();
    if (child == 0) {
        ProjectStore::setSaveSeamsForTesting({true, [] { _exit(0); }});
        try {
            ProjectStore::save(document("New"), package);
        } catch (...) {
        }
        _exit(1);  // the seam never ran
    }
    const std::optional<int> ended = test::ChildWatch(child).wait();
    ASSERT_TRUE(ended) << "the save never ended and was killed past the hang limit";
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(fs::exists(package));  // the moment with nothing at the destination
    EXPECT_EQ(hiddenEntries(dir.path()).size(), 3u);

    EXPECT_EQ(ProjectStore::load(package).name, "New");
    EXPECT_TRUE(hiddenEntries(dir.path()).empty());

    // The fallback itself, uninterrupted, leaves nothing behind either.
    ProjectStore::setSaveSeamsForTesting({true, {}});
    ProjectStore::save(document("Newer"), package);
    ProjectStore::setSaveSeamsForTesting({});
    EXPECT_EQ(ProjectStore::load(package).name, "Newer");
    EXPECT_TRUE(hiddenEntries(dir.path()).empty());
}

// Saves killed while writing leave their hidden temporary folders; the next save removes them,
// and leaves alone what is not one of them.
TEST(ProjectStore, theNextSaveRemovesLeftoversOfInterruptedSaves) {
    kova::test::TempDir dir;
    for (const char* name : {".0F4E3C9A-1B2D-4E5F-8A9B-0C1D2E3F4A5B.tmp", ".11111111-2222-4333-8444-555555555555.old"}) {
        fs::create_directories(dir / name / "Scripts");
        writeFile(dir / name / "project.json", "{}");
    }
    fs::create_directories(dir / ".keep.tmp");
    ProjectStore::save(document("Set"), dir / "Set.kovadjproject");
    EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{".keep.tmp"});
}

// Every list and map a project brings has a bound far above a saved set's: a document holding
// each at its bound loads back whole; one entry more in any of them refuses the whole document,
// naming the list and the bound, and the save refuses to write such a document.
TEST(ProjectStore, everyListAProjectBringsIsBoundedAndOnePastItsBoundRefusesTheWhole) {
    kova::test::TempDir dir;
    ProjectDocument full = document("Full");
    full.decks.assign(ProjectJSON::maxDecks, ProjectDeck{});
    ProjectDeck& deck = full.decks[0];
    deck.hotcues.assign(ProjectJSON::maxHotcues, std::optional<double>(1.0));
    for (std::size_t i = 0; i < ProjectJSON::maxParameterValues; ++i) {
        deck.values["value" + std::to_string(i)] = 0.5;
        full.mixer["mixer" + std::to_string(i)] = 0.5;
    }
    const EffectSlotStatus slot{EffectKind::echo, true, 0.5f, std::vector<float>(ProjectJSON::maxSlotValues, 0.25f)};
    full.racks.assign(ProjectJSON::maxRacks, EffectChain{"Rack", {}});
    full.racks[0].slots.assign(ProjectJSON::maxRackSlots, slot);
    for (std::size_t i = 0; i < ProjectJSON::maxScripts; ++i) full.scripts.push_back({"Script " + std::to_string(i), "//\n"});
    full.autoDJQueue.assign(ProjectJSON::maxListedNames, "queued");
    full.recordings.assign(ProjectJSON::maxListedNames, "take");
    full.midiProfile = MIDIMappingProfile{};
    full.midiProfile->name = "Controller";
    full.midiProfile->mappings.resize(MIDIMappingProfile::maxMappings);
    // Its project.json only: a save would also write (and flush) a file per script.
    const fs::path package = dir / "Full.kovadjproject";
    fs::create_directories(package);
    const std::string text = ProjectJSON::encode(full);
    writeFile(package / "project.json", text);
    ASSERT_TRUE(ProjectStore::load(package) == full);

    struct Case {
        std::string list;  // as the refusal names it
        nlohmann::json::json_pointer at;
        std::size_t bound;
    };
    using Pointer = nlohmann::json::json_pointer;
    const Case cases[] = {
        {"decks", Pointer("/decks"), ProjectJSON::maxDecks},
        {"decks[0].hotcues", Pointer("/decks/0/hotcues"), ProjectJSON::maxHotcues},
        {"decks[0].values", Pointer("/decks/0/values"), ProjectJSON::maxParameterValues},
        {"mixer", Pointer("/mixer"), ProjectJSON::maxParameterValues},
        {"racks", Pointer("/racks"), ProjectJSON::maxRacks},
        {"racks[0].slots", Pointer("/racks/0/slots"), ProjectJSON::maxRackSlots},
        {"racks[0].slots[0].values", Pointer("/racks/0/slots/0/values"), ProjectJSON::maxSlotValues},
        {"scripts", Pointer("/scripts"), ProjectJSON::maxScripts},
        {"autoDJQueue", Pointer("/autoDJQueue"), ProjectJSON::maxListedNames},
        {"recordings", Pointer("/recordings"), ProjectJSON::maxListedNames},
        {"midiProfile.mappings", Pointer("/midiProfile/mappings"), MIDIMappingProfile::maxMappings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        nlohmann::json j = nlohmann::json::parse(text);
        nlohmann::json& list = j[c.at];
        ASSERT_EQ(list.size(), c.bound);
        if (list.is_object()) list["one more"] = 0.5;
        else list.push_back(list.back());
        writeFile(package / "project.json", j.dump());
        EXPECT_EQ(loadError(package),
                  ProjectError::unreadable(c.list + ": holds " + std::to_string(c.bound + 1) +
                                           " entries, more than the " + std::to_string(c.bound) +
                                           " a project may hold"));
    }

    ProjectDocument over = document("Over");
    over.scripts.assign(ProjectJSON::maxScripts + 1, ProjectScript{"Same", "//\n"});
    try {
        ProjectStore::save(over, dir / "Over.kovadjproject");
        ADD_FAILURE() << "saved a document the reader refuses";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error.kind(), ProjectError::Kind::io);
        EXPECT_NE(std::string(error.what()).find("more than the 10000 a project may hold"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "Over.kovadjproject"));
}
