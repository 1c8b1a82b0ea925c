#include "assistant/APIKeyStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kova {
namespace {

// The contract of the key store, run against whichever backend is installed.
void checkContract(SecretBackend& store) {
    const std::string service = "org.kovadj.KovaDJ.contract-test";
    const std::string testService = service + ".test";
    ASSERT_TRUE(APIKeyStore::deleteKey(service));
    ASSERT_TRUE(APIKeyStore::deleteKey(testService));
    EXPECT_TRUE(APIKeyStore::deleteKey(service));  // nothing stored: still true
    EXPECT_FALSE(APIKeyStore::load(service).has_value());

    EXPECT_TRUE(APIKeyStore::save("  sk-ant-first\n", service));
    EXPECT_EQ(APIKeyStore::load(service), "sk-ant-first");
    EXPECT_TRUE(APIKeyStore::save("sk-ant-second", service));
    EXPECT_EQ(APIKeyStore::load(service), "sk-ant-second");

    EXPECT_TRUE(APIKeyStore::save("sk-ant-test-only", testService));
    EXPECT_EQ(APIKeyStore::load(service), "sk-ant-second");
    EXPECT_EQ(APIKeyStore::load(testService), "sk-ant-test-only");

    EXPECT_TRUE(APIKeyStore::save(" \t\r\n\u3000", service));  // white space only removes the key
    EXPECT_FALSE(APIKeyStore::load(service).has_value());
    EXPECT_EQ(APIKeyStore::load(testService), "sk-ant-test-only");
    EXPECT_TRUE(APIKeyStore::deleteKey(testService));
    EXPECT_FALSE(APIKeyStore::load(testService).has_value());
    EXPECT_FALSE(store.availability().has_value());
}

class APIKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override { APIKeyStore::setBackend(memory); }
    void TearDown() override { APIKeyStore::setBackend(nullptr); }
    std::shared_ptr<InMemorySecretBackend> memory = std::make_shared<InMemorySecretBackend>();
};

TEST_F(APIKeyStoreTest, inMemoryStoreKeepsTheContract) {
    checkContract(*memory);
    APIKeyStore::save("sk-ant-labelled");
    EXPECT_EQ(memory->label(APIKeyStore::defaultService(), "api-key"), "KOVA DJ \u2013 Anthropic API key");
    EXPECT_EQ(APIKeyStore::defaultService(), "org.kovadj.KovaDJ.anthropic");
    EXPECT_EQ(memory->itemCount(), 1u);
}

TEST_F(APIKeyStoreTest, aRefusedSaveKeepsTheOldKeyAndAMissingStoreIsUnavailable) {
    ASSERT_TRUE(APIKeyStore::save("sk-ant-kept"));
    memory->setRefusesWrites(true);
    EXPECT_FALSE(APIKeyStore::save("sk-ant-new"));
    EXPECT_EQ(APIKeyStore::load(), "sk-ant-kept");
    EXPECT_FALSE(APIKeyStore::save("   "));  // the removal was refused, so the key is still there
    EXPECT_EQ(APIKeyStore::load(), "sk-ant-kept");

    memory->setAvailable(false);
    EXPECT_FALSE(APIKeyStore::save("sk-ant-new"));
    EXPECT_FALSE(APIKeyStore::load().has_value());
    EXPECT_FALSE(APIKeyStore::deleteKey());
    EXPECT_TRUE(APIKeyStore::availability().has_value());
}

TEST(APIKeyStore, trimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(APIKeyStore::trimmed("\u00A0\u2028 key\u00E9 x\u2029\u0085\t"), "key\u00E9 x");
    EXPECT_EQ(APIKeyStore::trimmed("\u200Bkey"), "\u200Bkey");  // zero-width space is not white space
    EXPECT_EQ(APIKeyStore::trimmed("   "), "");
    EXPECT_EQ(APIKeyStore::trimmed(""), "");
}

TEST(APIKeyStore, masksByUserPerceivedCharacters) {
    struct Case {
        const char* key;
        const char* masked;
    };
    const Case cases[] = {
        {"", ""},
        {"abcdefghijkl", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
        {"abcdefghijklm", "abcdefg\u2026jklm"},
        {"sk-ant-api03-0123456789-WXYZ", "sk-ant-\u2026WXYZ"},
        // "e" with a combining accent and a flag are one character each.
        {"e\u0301bc", "\u2022\u2022\u2022"},
        {"\U0001F1E9\U0001F1EAabcdefghijk\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EAabcdef\u2026ijk\U0001F1EB\U0001F1F7"},
        // A byte that is not UTF-8 counts as one character; CR LF is one character.
        {"abcdefghijk\xFF\xFE", "abcdefg\u2026jk\xFF\xFE"},
        {"abc\r\ndefghijklm", "abc\r\ndef\u2026jklm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(APIKeyStore::masked(c.key), c.masked) << c.key;
    }
}

// With no Secret Service answering, nothing is stored anywhere else.
TEST(APIKeyStore, withoutASecretServiceTheStoreIsUnavailable) {
    if (std::getenv("KOVA_PRIVATE_SECRET_SERVICE")) {
        GTEST_SKIP() << "a private Secret Service is running";
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kova-no-bus", 1);
    LibsecretBackend store;
    const auto reason = store.availability();
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("No key store is available"), std::string::npos);
    APIKeyStore::setBackend(std::make_shared<LibsecretBackend>());
    EXPECT_FALSE(APIKeyStore::save("sk-ant-nowhere", "org.kovadj.KovaDJ.no-service-test"));
    EXPECT_FALSE(APIKeyStore::load("org.kovadj.KovaDJ.no-service-test").has_value());
    EXPECT_FALSE(APIKeyStore::deleteKey("org.kovadj.KovaDJ.no-service-test"));
}

// Runs only under run-with-secret-service.sh, which gives it a private bus and keyring.
TEST(APIKeyStore, realSecretServiceKeepsTheContract) {
    if (!std::getenv("KOVA_PRIVATE_SECRET_SERVICE")) {
        GTEST_SKIP() << "needs the private Secret Service of run-with-secret-service.sh";
    }
    auto store = std::make_shared<LibsecretBackend>();
    APIKeyStore::setBackend(store);
    checkContract(*store);
}

}  // namespace
}  // namespace kova
