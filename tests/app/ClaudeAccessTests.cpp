#include "features/claude/ClaudeAccess.h"

#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "AppModelTestSupport.h"
#include "assistant/APIKeyStore.h"
#include "assistant/SecretBackend.h"

namespace kova {
namespace {

using test::TempDir;

// The shared access over a fresh in-memory store, configured by a model on its own data folder
// (so the service ends in ".test").
struct ClaudeAccessTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<InMemorySecretBackend> store = std::make_shared<InMemorySecretBackend>();
    std::unique_ptr<AppModel> model;
    ClaudeAccess& access = ClaudeAccess::shared();

    void SetUp() override {
        access.resetForTests();
        APIKeyStore::setBackend(store);
        model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices());
    }
    void TearDown() override {
        access.resetForTests();
        model.reset();
    }
    bool save(const std::string& key) {
        bool result = false;
        access.save(key, nullptr, [&](bool stored) { result = stored; });
        access.waitUntilIdle();
        return result;
    }
    bool remove() {
        bool result = false;
        access.remove(nullptr, [&](bool removed) { result = removed; });
        access.waitUntilIdle();
        return result;
    }
};

const std::string testService = APIKeyStore::defaultService() + ".test";

TEST_F(ClaudeAccessTest, configureFixesTheTestServiceOnceAndReadsTheStoredKey) {
    store->store(testService, "api-key", "label", "sk-ant-0123456789abcd");
    EXPECT_FALSE(access.maskedKey());
    access.configure(*model);
    access.waitUntilIdle();
    EXPECT_EQ(access.service(), testService);
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u2026abcd");

    // A second configure, even from a model on the standard folder, changes nothing and reads
    // nothing.
    store->store(testService, "api-key", "label", "sk-ant-other-key-9999");
    LaunchOptions standard;
    standard.silent = true;
    AppModel everyday(standard, test::testServices());
    access.configure(everyday);
    access.waitUntilIdle();
    EXPECT_EQ(access.service(), testService);
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u2026abcd");
}

TEST_F(ClaudeAccessTest, keysOfTheTestServiceAreInvisibleToTheEverydayOneAndTheReverse) {
    store->store(APIKeyStore::defaultService(), "api-key", "label", "everyday-key-1234567");
    access.configure(*model);
    access.waitUntilIdle();
    EXPECT_FALSE(access.maskedKey());
    ASSERT_TRUE(save("test-run-key"));
    EXPECT_EQ(store->lookup(APIKeyStore::defaultService(), "api-key"), "everyday-key-1234567");
    EXPECT_EQ(store->lookup(testService, "api-key"), "test-run-key");
}

TEST_F(ClaudeAccessTest, saveTrimsReplacesAndRemoveClears) {
    access.configure(*model);
    access.waitUntilIdle();
    QSignalSpy changed(&access, &ClaudeAccess::maskedKeyChanged);

    EXPECT_TRUE(save("  \n abcdef\t\n"));
    EXPECT_EQ(store->lookup(testService, "api-key"), "abcdef");
    EXPECT_EQ(access.maskedKey(), "\u2022\u2022\u2022\u2022\u2022\u2022");

    EXPECT_TRUE(save("sk-ant-abcdef"));  // 13 characters: 7, "…", 4
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u2026cdef");
    EXPECT_EQ(store->itemCount(), 1u);

    EXPECT_TRUE(remove());
    EXPECT_FALSE(access.maskedKey());
    EXPECT_TRUE(remove());  // nothing stored: still true
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(ClaudeAccessTest, blankKeyWritesNothing) {
    access.configure(*model);
    ASSERT_TRUE(save("first-key-123456"));
    const std::optional<std::string> before = access.maskedKey();
    EXPECT_FALSE(save(" \n\t "));
    EXPECT_EQ(store->lookup(testService, "api-key"), "first-key-123456");
    EXPECT_EQ(access.maskedKey(), before);
}

// A refused write leaves the previous key and its masked form (the store replaces in one step).
TEST_F(ClaudeAccessTest, refusedWriteKeepsTheOldKey) {
    access.configure(*model);
    ASSERT_TRUE(save("first-key-123456"));
    store->setRefusesWrites(true);
    EXPECT_FALSE(save("second-key-654321"));
    EXPECT_EQ(store->lookup(testService, "api-key"), "first-key-123456");
    EXPECT_EQ(access.maskedKey(), "first-k\u20263456");
}

TEST_F(ClaudeAccessTest, resultsForAGoneCallerAreDropped) {
    access.configure(*model);
    bool called = false;
    {
        QObject caller;
        access.loadKey(&caller, [&](std::optional<std::string>) { called = true; });
    }
    access.waitUntilIdle();
    EXPECT_FALSE(called);

    QObject caller;
    std::optional<std::string> key;
    ASSERT_TRUE(save("the-key-0000000"));
    access.loadKey(&caller, [&](std::optional<std::string> loaded) { key = loaded; });
    access.waitUntilIdle();
    EXPECT_EQ(key, "the-key-0000000");
}

// Runs only under tests/assistant/run-with-secret-service.sh (a private bus and keyring).
TEST_F(ClaudeAccessTest, realSecretServiceSavesReplacesAndRemoves) {
    if (!std::getenv("KOVA_PRIVATE_SECRET_SERVICE"))
        GTEST_SKIP() << "needs the private Secret Service of run-with-secret-service.sh";
    APIKeyStore::setBackend(std::make_shared<LibsecretBackend>());
    access.configure(*model);
    access.waitUntilIdle();
    ASSERT_TRUE(save("  sk-ant-real-store-0001 "));
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u20260001");
    ASSERT_TRUE(save("sk-ant-real-store-0002"));
    EXPECT_EQ(access.maskedKey(), "sk-ant-\u20260002");
    EXPECT_EQ(APIKeyStore::load(testService), "sk-ant-real-store-0002");
    EXPECT_FALSE(APIKeyStore::load(APIKeyStore::defaultService()));
    EXPECT_TRUE(remove());
    EXPECT_FALSE(access.maskedKey());
}

}  // namespace
}  // namespace kova
