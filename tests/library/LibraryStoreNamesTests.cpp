// Names as the store takes them: one holding a NUL is refused by every operation that stores a
// name, and finds nothing where one is looked up, instead of standing for the name before its NUL
// (which hung the numbering of scripts, saved a document over another and made a second crate of
// one name); the numbering of a name ends whatever the table answers.
#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "files/NameRule.h"
#include "support/FreezeGuard.h"

namespace kova {
namespace {

using test::CollectionLibrary;
using test::libraryErrorOf;

const std::string kept = "Friday";
const std::string withNul = std::string("Friday") + '\0' + "late set";
const std::vector<std::string> documentKinds = {DocumentKind::effectChainPreset, DocumentKind::midiMapping,
                                                DocumentKind::visualGraph};

// A library holding one of each named thing under `kept`, and "Other" of each kind that renames.
struct NamedLibrary : CollectionLibrary {
    std::int64_t crate = store->createCrate(kept).id;
    std::int64_t otherCrate = store->createCrate("Other").id;
    std::int64_t playlist = store->createPlaylist(kept).id;
    std::int64_t otherPlaylist = store->createPlaylist("Other").id;
    SmartCrate smart = store->createSmartCrate(kept, SmartCrate::Match::all, {});
    SmartCrate otherSmart = store->createSmartCrate("Other", SmartCrate::Match::all, {});
    ScriptRecord script = store->createScript(kept, "// the user's own\n");
    ScriptRecord otherScript = store->createScript("Other", "// another\n");

    NamedLibrary() {
        for (const std::string& kind : documentKinds) store->saveDocument(kind, kept, R"({"own":true})");
    }

    // Every name the library holds, each with its kind, and every document's text.
    std::vector<std::string> contents() {
        std::vector<std::string> out;
        for (const Crate& c : store->crates()) out.push_back("crate " + c.name);
        for (const Playlist& p : store->playlists()) out.push_back("playlist " + p.name);
        for (const SmartCrate& s : store->smartCrates()) out.push_back("smart crate " + s.name);
        for (const ScriptRecord& s : store->scripts()) out.push_back("script " + s.name + ": " + s.source);
        for (const std::string& kind : documentKinds)
            for (const LibraryDocument& d : store->documents(kind)) out.push_back(kind + " " + d.name + ": " + d.json);
        return out;
    }
};

// Each way a name is stored, given a name whose text before the NUL names what the library already
// holds: refused with the reason before anything is written, everything left as it was.
TEST(LibraryStoreNames, aNameHoldingANulIsRefusedWhereverItWouldBeStored) {
    NamedLibrary lib;
    const std::vector<std::string> before = lib.contents();
    const std::vector<std::pair<std::string, std::function<void()>>> stores = {
        {"a new crate", [&] { lib.store->createCrate(withNul); }},
        {"a renamed crate", [&] { lib.store->renameCrate(lib.otherCrate, withNul); }},
        {"a new playlist", [&] { lib.store->createPlaylist(withNul); }},
        {"a renamed playlist", [&] { lib.store->renamePlaylist(lib.otherPlaylist, withNul); }},
        {"a new smart crate", [&] { lib.store->createSmartCrate(withNul, SmartCrate::Match::any, {}); }},
        {"a renamed smart crate",
         [&] {
             SmartCrate renamed = lib.otherSmart;
             renamed.name = withNul;
             lib.store->updateSmartCrate(renamed);
         }},
        {"a new script", [&] { lib.store->createScript(withNul, "// a stranger's\n"); }},
        {"a renamed script", [&] { lib.store->renameScript(lib.otherScript.id, withNul); }},
        {"an effect chain", [&] { lib.store->saveDocument(DocumentKind::effectChainPreset, withNul, "{}"); }},
        {"a MIDI profile", [&] { lib.store->saveDocument(DocumentKind::midiMapping, withNul, "{}"); }},
        {"a graph", [&] { lib.store->saveDocument(DocumentKind::visualGraph, withNul, "{}"); }},
    };
    for (const auto& [what, store] : stores) {
        // Numbering a script's name once counted the name before the NUL for ever.
        const test::FreezeGuard guard("storing " + what + " named with a NUL");
        const LibraryError error = libraryErrorOf(store);
        EXPECT_EQ(error.kind(), LibraryError::Kind::invalidArgument) << what;
        EXPECT_EQ(error.message(), NameRule::nulRefusal) << what;
    }
    EXPECT_EQ(lib.contents(), before);
}

// Looked up, such a name is no stored name: it neither finds nor deletes the document or script
// named by the text before its NUL.
TEST(LibraryStoreNames, aNameHoldingANulFindsAndDeletesNothing) {
    NamedLibrary lib;
    const std::vector<std::string> before = lib.contents();
    EXPECT_FALSE(lib.store->scriptNamed(withNul));
    for (const std::string& kind : documentKinds) {
        EXPECT_FALSE(lib.store->document(kind, withNul)) << kind;
        EXPECT_FALSE(lib.store->deleteDocument(kind, withNul)) << kind;
    }
    EXPECT_EQ(lib.contents(), before);
}

// A script file whose header names it with a NUL: refused with the reason, as the import reports
// a file, while "Friday" stays the library's only script of that name.
TEST(LibraryStoreNames, aScriptFileNamedWithANulIsNotImported) {
    NamedLibrary lib;
    const std::vector<std::string> before = lib.contents();
    const std::filesystem::path file = lib.dir / "Late.kovadj";
    std::ofstream(file, std::ios::binary) << "// KOVA DJ Script v1\n// name: " << withNul << "\n// ---\n// theirs\n";
    const test::FreezeGuard guard("importing a script file named with a NUL");
    const LibraryError error = libraryErrorOf([&] { lib.store->importScript(file); });
    EXPECT_EQ(error.kind(), LibraryError::Kind::io);
    EXPECT_EQ(error.message(), "cannot import " + file.string() + ": " + std::string(NameRule::nulRefusal));
    EXPECT_EQ(lib.contents(), before);
}

// The search for a free script name asks the table once per name; on a connection whose NOCASE
// calls every two names equal, every name is taken. The search gives up with the reason after its
// last numbered name instead of asking for ever, and stores nothing.
TEST(LibraryStoreNames, theSearchForAFreeNameEndsWhenEveryNameIsTaken) {
    CollectionLibrary lib;
    lib.store->createScript("Anything", "");
    const auto allEqual = [](void*, int, const void*, int, const void*) { return 0; };
    lib.store->write([&](SQLiteDatabase& db) {
        ASSERT_EQ(sqlite3_create_collation_v2(db.rawHandle(), "NOCASE", SQLITE_UTF8, nullptr, allEqual, nullptr),
                  SQLITE_OK);
    });
    const test::FreezeGuard guard("a free name searched where every name is taken");
    const LibraryError error = libraryErrorOf([&] { lib.store->createScript("Intro", ""); });
    EXPECT_EQ(error.kind(), LibraryError::Kind::invalidArgument);
    EXPECT_EQ(error.message(), "every name from \"Intro\" to \"Intro 10000\" is taken");
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM scripts"), 1);
}

}  // namespace
}  // namespace kova
