#include "shell/SettingsStore.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/ChildWatch.h"
#include "support/Polling.h"
#include "support/TempDir.h"
#include "support/UnixSocket.h"

namespace kova {
namespace {

using test::TempDir;

TEST(SettingsStore, keepsTheKindOfEveryValueAcrossReopening) {
    const TempDir dir;
    const auto file = dir / "KOVA DJ" / "suite.json";
    {
        SettingsStore store(file);
        store.set("a.int", std::int64_t{44100});
        store.set("a.double", 44100.0);
        store.set("a.bool", true);
        store.set("a.text", std::string("hw:CARD=PCH,DEV=0"));
    }
    const SettingsStore again(file);
    EXPECT_EQ(again.object("a.int"), SettingsStore::Value(std::int64_t{44100}));
    EXPECT_EQ(again.object("a.double"), SettingsStore::Value(44100.0));
    EXPECT_EQ(again.object("a.bool"), SettingsStore::Value(true));
    EXPECT_EQ(again.string("a.text"), "hw:CARD=PCH,DEV=0");
    EXPECT_FALSE(again.object("missing"));
}

TEST(SettingsStore, typedReadsTakeOnlyTheirKind) {
    const TempDir dir;
    SettingsStore store(dir / "s.json");
    store.set("whole", 4.0);
    store.set("half", 4.5);
    store.set("int", std::int64_t{7});
    store.set("text", std::string("48000"));
    EXPECT_EQ(store.integer("whole"), 4);
    EXPECT_FALSE(store.integer("half"));
    EXPECT_FALSE(store.integer("text"));
    EXPECT_EQ(store.number("int"), 7.0);
    EXPECT_FALSE(store.number("text"));
    EXPECT_FALSE(store.string("int"));
    EXPECT_FALSE(store.set("nan", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(store.object("nan"));

    const struct { SettingsStore::Value value; bool expected; } booleans[] = {
        {std::string("YES"), true}, {std::string("true"), true}, {std::string("1"), true},
        {std::string("NO"), false}, {std::string("false"), false}, {std::string("maybe"), false},
        {std::int64_t{2}, true},    {std::int64_t{0}, false},      {false, false}};
    for (const auto& c : booleans) {
        store.set("b", c.value);
        EXPECT_EQ(store.boolean("b"), c.expected);
    }
    EXPECT_FALSE(store.boolean("absent"));
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsStore, aDamagedFileIsSetAsideAndWhatStillReadsIsKept) {
    const TempDir dir;
    const auto file = dir / "s.json";
    const auto aside = [&](const std::string& suffix) {
        auto path = file;
        path += suffix;
        return path;
    };
    // Cut off after a member, and one value no double can hold: the members around them stay.
    const struct { std::string text; std::vector<std::string> keys; } cases[] = {
        {"{\"ui.deckCount\": 4,", {"ui.deckCount"}},
        {"{\"a\": 1, \"audio.sampleRate\": 1e400, \"b\": {\"c\": [1, \"}\"]}, \"d\": \"x\"}", {"a", "b", "d"}},
        {"[1, 2]", {}},
        {"", {}}};
    std::vector<std::string> copies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        const SettingsStore store(file);
        EXPECT_EQ(store.keys(), c.keys);
        ASSERT_TRUE(store.damagedCopy());
        // Every damaged file keeps its own copy; none replaces an earlier one.
        EXPECT_EQ(slurp(*store.damagedCopy()), c.text);
        copies.push_back(store.damagedCopy()->string());
        // What read is written back at once, so it holds at the next start too.
        EXPECT_EQ(SettingsStore(file).keys(), c.keys);
    }
    EXPECT_EQ(copies, (std::vector<std::string>{aside(".damaged").string(), aside(".damaged-2").string(),
                                                 aside(".damaged-3").string(), aside(".damaged-4").string()}));
    SettingsStore store(file);
    EXPECT_FALSE(store.damagedCopy());
    store.set("ui.deckCount", std::int64_t{2});
    EXPECT_EQ(SettingsStore(file).integer("ui.deckCount"), 2);
}

// Some editors save UTF-8 with a byte-order mark: the file still reads whole, also for the reset
// the start offers, and nothing is set aside.
TEST(SettingsStore, aFileBeginningWithAByteOrderMarkReads) {
    const TempDir dir;
    const auto file = dir / "s.json";
    const std::string text = "\xEF\xBB\xBF{\"ui.deckCount\": 4, \"ui.palette\": \"ember\", \"x\": 1}";
    std::ofstream(file, std::ios::binary) << text;
    {
        const SettingsStore store(file);
        EXPECT_EQ(store.integer("ui.deckCount"), 4);
        EXPECT_EQ(store.string("ui.palette"), "ember");
        EXPECT_FALSE(store.damagedCopy());
    }
    EXPECT_EQ(slurp(file), text) << "a file read whole is not rewritten";
    ASSERT_EQ(SettingsStore::resetStored(file, "x"), std::nullopt);
    auto aside = file;
    aside += ".damaged";
    EXPECT_FALSE(std::filesystem::exists(aside));
    const SettingsStore store(file);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"ui.deckCount", "ui.palette"}));
    EXPECT_EQ(store.integer("ui.deckCount"), 4);
}

// A user who keeps the settings elsewhere and links them here keeps the link: every write (an
// assignment, the reset, a damaged target set aside) goes to the target.
TEST(SettingsStore, aLinkedFileIsWrittenThroughToItsTarget) {
    const TempDir dir;
    const auto target = dir / "dotfiles" / "kova.json";
    const auto link = dir / "config" / "s.json";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(link.parent_path());
    std::ofstream(target) << R"({"ui.deckCount": 2, "x": 1})";
    std::filesystem::create_symlink(target, link);
    const auto stillLinked = [&] {
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
        EXPECT_EQ(std::filesystem::read_symlink(link), target);
    };
    SettingsStore(link).set("ui.deckCount", std::int64_t{4});
    stillLinked();
    EXPECT_EQ(SettingsStore(target).integer("ui.deckCount"), 4);
    ASSERT_EQ(SettingsStore::resetStored(link, "x"), std::nullopt);
    stillLinked();
    EXPECT_EQ(SettingsStore(target).keys(), (std::vector<std::string>{"ui.deckCount"}));

    // A damaged target goes aside beside itself; what still read is written to the target.
    std::ofstream(target, std::ios::trunc) << R"({"ui.deckCount": 3,)";
    const SettingsStore store(link);
    stillLinked();
    auto aside = target;
    aside += ".damaged";
    EXPECT_EQ(store.damagedCopy(), aside);
    EXPECT_EQ(slurp(aside), R"({"ui.deckCount": 3,)");
    EXPECT_EQ(SettingsStore(target).integer("ui.deckCount"), 3);
}

// A socket file at `path`, nobody listening on it.
bool makeSocketFile(const std::filesystem::path& path) {
    const int fd = test::UnixSocketPath(path).bind(false);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A settings link that leads to no regular file (a named pipe, a socket, a folder; a device such
// as /dev/zero is the case met in the field) once had its target renamed and a file written in
// its place. The target stays exactly as it was and nothing appears beside it: the link itself
// is set aside, and the settings go to a file of their own at the link's name.
TEST(SettingsStore, aLinkToSomethingOtherThanAFileLeavesItsTargetAlone) {
    const TempDir dir;
    using std::filesystem::file_type;
    const struct {
        const char* what;
        std::function<bool(const std::filesystem::path&)> make;
        file_type type;
    } cases[] = {
        {"named pipe", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, file_type::fifo},
        {"socket", makeSocketFile, file_type::socket},
        {"folder",
         [](const std::filesystem::path& p) {
             std::filesystem::create_directory(p);
             std::ofstream(p / "inside.txt") << "kept";
             return true;
         },
         file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto elsewhere = dir / c.what;
        const auto target = elsewhere / "target";
        const auto link = dir / c.what / "config" / "s.json";
        std::filesystem::create_directories(link.parent_path());
        ASSERT_TRUE(c.make(target));
        std::filesystem::create_symlink(target, link);
        {
            SettingsStore store(link);
            EXPECT_TRUE(store.keys().empty());
            ASSERT_TRUE(store.damagedCopy());
            EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(*store.damagedCopy())));
            std::error_code notALink;
            EXPECT_EQ(std::filesystem::read_symlink(*store.damagedCopy(), notALink), target);
            EXPECT_TRUE(store.set("k", true));
            EXPECT_EQ(store.lastWriteError(), std::nullopt);
        }
        EXPECT_EQ(std::filesystem::symlink_status(target).type(), c.type);
        EXPECT_EQ(namesIn(elsewhere), (std::vector<std::string>{"config", "target"}));
        if (c.type == file_type::directory) {
            EXPECT_EQ(namesIn(target), (std::vector<std::string>{"inside.txt"}));
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
        EXPECT_TRUE(SettingsStore(link).boolean("k"));
    }
}

// A file written through a link, or in place, keeps the permissions its owner gave it.
TEST(SettingsStore, aRewrittenFileKeepsItsMode) {
    const TempDir dir;
    const auto target = dir / "dotfiles" / "kova.json";
    const auto link = dir / "config" / "s.json";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
    for (const auto& written : {link, target}) {
        for (const mode_t mode : {0644, 0600, 0640}) {
            SCOPED_TRACE(written.string() + " " + std::to_string(mode));
            std::ofstream(target, std::ios::trunc) << R"({"x": 1})";
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            SettingsStore(written).set("ui.deckCount", std::int64_t{4});
            struct stat info {};
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            EXPECT_EQ(SettingsStore(target).integer("ui.deckCount"), 4);
        }
    }
}

TEST(SettingsStore, valuesOfEveryJSONKindSurviveAWrite) {
    const TempDir dir;
    const auto file = dir / "s.json";
    std::ofstream(file) << R"({"n": null, "o": {"deep": [1, {"x": true}]}, "a": [], "i": 3, "later.key": "v"})";
    {
        SettingsStore store(file);
        EXPECT_FALSE(store.object("n"));
        EXPECT_FALSE(store.object("o"));
        EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "i", "later.key", "n", "o"}));
        store.set("i", std::int64_t{4});
        store.remove("a");
    }
    const nlohmann::json written = nlohmann::json::parse(slurp(file));
    EXPECT_EQ(written, nlohmann::json::parse(R"({"n": null, "o": {"deep": [1, {"x": true}]}, "i": 4, "later.key": "v"})"));
    // Assigning a key of another kind replaces it.
    SettingsStore(file).set("o", std::string("now text"));
    EXPECT_EQ(SettingsStore(file).string("o"), "now text");
}

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Writing back a value nested a few hundred thousand deep once overflowed the stack at every start.
TEST(SettingsStore, aValueNestedTooDeepIsRefusedByKeyAndResetAloneLeavingTheRestAsWritten) {
    const TempDir dir;
    const auto file = dir / "s.json";
    const std::string deep = nested(200000);
    const std::string limit = nested(SettingsStore::maxValueDepth);
    const std::string text = "{\"ui.deckMode\": \"vinyl\", \"later\": {\"a\": [1]}, \"ok\": " + limit +
                             ", \"x\": " + deep + ", \"other\": " + nested(100) + ", \"x\": 1}";
    std::ofstream(file, std::ios::binary) << text;
    try {
        const SettingsStore store(file);
        FAIL() << "a value nested 200000 deep was taken";
    } catch (const StoredSettingError& error) {
        EXPECT_EQ(error.key(), "x");
        EXPECT_EQ(error.file(), file);
        EXPECT_NE(std::string(error.what()).find("\"x\""), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("200000 levels deep"), std::string::npos) << error.what();
    }
    EXPECT_EQ(slurp(file), text);  // refused, not changed

    // Every member named so goes; the next refusal names the next such key.
    ASSERT_EQ(SettingsStore::resetStored(file, "x"), std::nullopt);
    EXPECT_THROW(SettingsStore{file}, StoredSettingError);
    ASSERT_EQ(SettingsStore::resetStored(file, "other"), std::nullopt);
    const SettingsStore store(file);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"later", "ok", "ui.deckMode"}));
    EXPECT_EQ(store.string("ui.deckMode"), "vinyl");
    EXPECT_FALSE(store.damagedCopy());
    EXPECT_EQ(nlohmann::json::parse(slurp(file))["later"], nlohmann::json::parse(R"({"a": [1]})"));

    // A text that breaks off keeps its damaged copy, as a load would.
    const std::string broken = "{\"k\": 1, \"x\": " + deep + ", \"cut";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << broken;
    ASSERT_EQ(SettingsStore::resetStored(file, "x"), std::nullopt);
    auto aside = file;
    aside += ".damaged";
    EXPECT_EQ(slurp(aside), broken);
    EXPECT_EQ(SettingsStore(file).keys(), (std::vector<std::string>{"k"}));
}

TEST(SettingsStore, aFileThatIsNoRegularFileIsNotReadAndNotBlockedOn) {
    const TempDir dir;
    const auto file = dir / "s.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    SettingsStore store(file);
    EXPECT_TRUE(store.keys().empty());
    EXPECT_TRUE(store.set("k", true));
    EXPECT_TRUE(SettingsStore(file).boolean("k"));
}

// A file the store will not read (over its size cap, or a folder) is never replaced by the next
// write: it is set aside whole, and the new values go to a file of their own.
TEST(SettingsStore, aFileTooBigOrNotAFileIsSetAsideBeforeAnyWrite) {
    const TempDir dir;
    const auto file = dir / "s.json";
    const std::string big = "{\"ui.deckCount\": 4, \"pad\": \"" +
                            std::string(SettingsStore::maxFileBytes, 'x') + "\"}";
    std::ofstream(file, std::ios::binary) << big;
    {
        SettingsStore store(file);
        EXPECT_TRUE(store.keys().empty());
        ASSERT_TRUE(store.damagedCopy());
        EXPECT_TRUE(store.set("k", true));
        EXPECT_EQ(slurp(*store.damagedCopy()), big);
    }
    EXPECT_TRUE(SettingsStore(file).boolean("k"));

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    std::ofstream(file / "inside.txt") << "kept";
    SettingsStore store(file);
    ASSERT_TRUE(store.damagedCopy());
    EXPECT_TRUE(store.set("k", true));
    EXPECT_EQ(slurp(*store.damagedCopy() / "inside.txt"), "kept");
    EXPECT_TRUE(SettingsStore(file).boolean("k"));
}

TEST(SettingsStore, aWriteKilledHalfWayLeavesTheLastCompleteFile) {
    const TempDir dir;
    const auto file = dir / "s.json";
    {
        SettingsStore store(file);
        store.set("kept", std::string("before"));
    }
    // A child rewrites the file as fast as it can with a large value and is killed mid-stream.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsStore store(file);
        const std::string big(256 * 1024, 'x');
        for (std::int64_t i = 0;; ++i) store.set("counter", i), store.set("big", big);
    }
    // Killed once it has written a whole file of its own: from then on it is always writing.
    const bool writing = test::waitUntil([&] { return slurp(file).find("\"counter\"") != std::string::npos; });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "the child never wrote";
    const SettingsStore after(file);
    EXPECT_EQ(after.string("kept"), "before");
    auto aside = file;
    aside += ".damaged";
    EXPECT_FALSE(std::filesystem::exists(aside));
}

// A damaged file whose readable values cannot be written back at once (a full disk): it stays in
// its place, kept under its damaged copy's name as well, so the next start reads the same values
// again. (Before, it was moved aside first: the write failing, the next start had no settings.)
TEST(SettingsStore, aDamagedFileStaysInItsPlaceUntilWhatReadIsWrittenBack) {
    const TempDir dir;
    const auto file = dir / "s.json";
    const std::string text = "{\"ui.deckCount\": 4, \"ui.palette\": \"ember\",";
    std::ofstream(file, std::ios::binary) << text;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every write past a few bytes fails, as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const SettingsStore store(file);
        ::_exit(store.lastWriteError() && store.integer("ui.deckCount") == 4 ? 0 : 1);
    }
    const std::optional<int> ended = test::ChildWatch(child).wait();
    ASSERT_TRUE(ended) << "the store's child did not end within the hang limit and was killed";
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(slurp(file), text);
    auto aside = file;
    aside += ".damaged";
    EXPECT_EQ(slurp(aside), text);
    {
        const SettingsStore store(file);
        EXPECT_EQ(store.integer("ui.deckCount"), 4);
        EXPECT_EQ(store.string("ui.palette"), "ember");
    }
    const SettingsStore written(file);
    EXPECT_FALSE(written.damagedCopy());
    EXPECT_EQ(written.integer("ui.deckCount"), 4);
}

// A settings link to a file of the user's that is no settings file (notes, another program's text)
// is not read, set aside or written, and nothing appears beside it; each change fails saying why,
// and so does the reset the start offers. (Before, it was set aside as a damaged settings file,
// renamed in its own folder, and a settings file written under its name.)
TEST(SettingsStore, aLinkToAFileThatIsNoSettingsFileIsNeitherReadNorWritten) {
    const TempDir dir;
    const auto target = dir / "notes" / "notes.txt";
    const auto link = dir / "config" / "s.json";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(link.parent_path());
    const std::string text = "MY NOTES - KEEP\n{\"not\": \"settings\"}\n";
    std::ofstream(target, std::ios::binary) << text;
    std::filesystem::create_symlink(target, link);
    const std::string why = "is not a KOVA DJ settings file; nothing was changed";
    {
        SettingsStore store(link);
        EXPECT_TRUE(store.keys().empty());
        EXPECT_FALSE(store.damagedCopy());
        EXPECT_FALSE(store.set("ui.deckCount", std::int64_t{4}));
        ASSERT_TRUE(store.lastWriteError());
        EXPECT_NE(store.lastWriteError()->find(target.string() + ", which " + why), std::string::npos)
            << *store.lastWriteError();
    }
    const std::optional<std::string> reset = SettingsStore::resetStored(link, "x");
    ASSERT_TRUE(reset);
    EXPECT_NE(reset->find(why), std::string::npos) << *reset;
    EXPECT_EQ(slurp(target), text);
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(namesIn(link.parent_path()), std::vector<std::string>{"s.json"});
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
}

}  // namespace
}  // namespace kova
