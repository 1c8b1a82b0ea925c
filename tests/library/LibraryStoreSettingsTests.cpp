/*
 * Checks how a LibraryStore keeps settings and named JSON documents. Each test opens its own
 * in-memory store, so no state passes between tests and no file is touched. Writes go in through
 * the public calls and are read back through the lookups and listings, while changeCount shows
 * whether a call counted as a write.
 */
#include <gtest/gtest.h>

#include <string>

#include "library/LibraryJSON.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

TEST(LibrarySettings, setReadAndDelete) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto before = store.changeCount();
    store.setSetting("midi.activeProfile", std::nullopt);  // deleting an unset key is fine
    // A delete that finds no row still counts as one change.
    EXPECT_EQ(store.changeCount(), before + 1);
    store.setSetting("midi.activeProfile", "Deck Pro");
    store.setSetting("midi.activeProfile", "Mixer One");
    store.setSetting("other", "");
    EXPECT_EQ(store.setting("midi.activeProfile"), "Mixer One");
    // An empty string is a stored value, distinct from std::nullopt, which removes the key.
    EXPECT_EQ(store.allSettings(), (std::map<std::string, std::string>{{"midi.activeProfile", "Mixer One"},
                                                                       {"other", ""}}));
    store.setSetting("midi.activeProfile", std::nullopt);
    EXPECT_EQ(store.setting("midi.activeProfile"), std::nullopt);
}

TEST(LibraryDocuments, saveKeepsIdAndReplacesJSON) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto first = store.saveDocument(DocumentKind::midiMapping, "Pro", R"({"a":1})");
    const auto second = store.saveDocument(DocumentKind::midiMapping, "Pro", R"({"a":2})");
    // Kind and name together identify a document, so the same name under another kind gets its own
    // id.
    const auto other = store.saveDocument(DocumentKind::visualGraph, "Pro", "{}");
    EXPECT_EQ(second.id, first.id);
    EXPECT_NE(other.id, first.id);
    // Not strictly greater, since both saves can fall on the same clock reading.
    EXPECT_GE(second.updatedAt, first.updatedAt);
    EXPECT_EQ(store.document(DocumentKind::midiMapping, "Pro"), second);
    EXPECT_EQ(store.document(DocumentKind::midiMapping, "Nope"), std::nullopt);
    EXPECT_TRUE(store.deleteDocument(DocumentKind::midiMapping, "Pro"));
    EXPECT_FALSE(store.deleteDocument(DocumentKind::midiMapping, "Pro"));
    EXPECT_TRUE(store.deleteDocument(other.id));
    EXPECT_FALSE(store.deleteDocument(other.id));
}

TEST(LibraryDocuments, validationRunsBeforeAnyWrite) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto before = store.changeCount();
    struct Case {
        const char* kind;
        const char* name;
        const char* json;
        const char* error;  // nullptr: accepted
    };
    // A name of one space passes because only empty ones are refused, and a bare number or string
    // is a whole JSON document.
    const Case cases[] = {
        {"", "n", "{}", "a document needs a kind and a name"},
        {"k", "", "{}", "a document needs a kind and a name"},
        {"k", "n", "", "document k/n is not valid JSON"},
        {"k", "n", "{\"a\":", "document k/n is not valid JSON"},
        {"visual-graph", " ", "{}", nullptr},
        {"k", "number", "42", nullptr},
        {"k", "string", "\"text\"", nullptr},
    };
    int accepted = 0;
    for (const Case& c : cases) {
        try {
            store.saveDocument(c.kind, c.name, c.json);
            EXPECT_EQ(c.error, nullptr) << c.json;
            ++accepted;
        } catch (const LibraryError& e) {
            // Must be an ASSERT: it leaves the test before a null pointer reaches invalidArgument.
            ASSERT_NE(c.error, nullptr) << c.json;
            EXPECT_EQ(e, LibraryError::invalidArgument(c.error)) << c.json;
        }
    }
    // Three of the seven cases are accepted, so the count rises by 3 and the four refusals add
    // nothing.
    EXPECT_EQ(store.changeCount(), before + static_cast<std::uint64_t>(accepted));
    // Valid JSON over the cap is refused for its size, not called invalid.
    const std::string large = "\"" + std::string(libraryjson::maxTextBytes, 'a') + "\"";
    // The two quotes make the text maxTextBytes + 2 bytes long.
    try {
        store.saveDocument("k", "large", large);
        ADD_FAILURE() << "a document over the cap was stored";
    } catch (const LibraryError& e) {
        EXPECT_EQ(e, LibraryError::invalidArgument("document k/large is too large (over 16 MB)"));
    }
}

TEST(LibraryDocuments, listedInFoldedNameOrderThenId) {
    LibraryStore store(LibraryStore::InMemory{});
    // The literal is split because a hex escape takes in every hex digit after it, and the "c" of
    // "clair" is one.
    for (const char* name : {"\xC3\xA9" "clair", "Beta", "alpha", "Eclair", "ECLAIR"})
        store.saveDocument("k", name, "{}");
    std::vector<std::string> names;
    for (const auto& d : store.documents("k")) names.push_back(d.name);
    // Case and accent are ignored, so the last three names tie and stay in the order they were
    // saved. Plain byte order would put "Beta" first and the accented name last.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "\xC3\xA9" "clair", "Eclair", "ECLAIR"}));
}

}  // namespace
}  // namespace kova
