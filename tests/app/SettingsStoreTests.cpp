#include "shell/SettingsStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/TempDir.h"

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

TEST(SettingsStore, damagedFileIsSetAsideAndReadsEmpty) {
    const TempDir dir;
    const auto file = dir / "s.json";
    std::ofstream(file) << "{\"ui.deckCount\": 4,";
    SettingsStore store(file);
    EXPECT_TRUE(store.keys().empty());
    auto aside = file;
    aside += ".damaged";
    EXPECT_TRUE(std::filesystem::exists(aside));
    store.set("ui.deckCount", std::int64_t{2});
    EXPECT_EQ(SettingsStore(file).integer("ui.deckCount"), 2);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const SettingsStore after(file);
    EXPECT_EQ(after.string("kept"), "before");
    auto aside = file;
    aside += ".damaged";
    EXPECT_FALSE(std::filesystem::exists(aside));
}

}  // namespace
}  // namespace kova
