#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <fstream>
#include <functional>

#include "AppEntry.h"
#include "ScriptExplorerTestSupport.h"
#include "features/automation/StudioLaunchOptions.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "files/ScriptTextCap.h"
#include "library/LibraryError.h"
#include "library/ScriptFileFormat.h"
#include "script/compiler/ScriptCompiler.h"
#include "shell/LaunchOptions.h"

namespace kova::test {
namespace {

// A script of exactly `bytes` bytes once its line endings are LF, written with `ending` between
// lines: one automation, then comment lines.
std::string scriptOfSize(std::size_t bytes, const std::string& ending = "\n") {
    std::string text = "automation \"Cap\" {" + ending + "    deck.A.volume = -6dB" + ending + "}" + ending;
    std::size_t counted = ScriptTextCap::editorBytes(text);
    while (counted + 80 < bytes) {
        text += "// " + std::string(76, 'x') + ending;
        counted += 80;
    }
    text += "//" + std::string(bytes - counted - 3, 'y') + ending;
    return text;
}

struct Outcome {
    bool opened = false;   // the script is in the editor or the library
    std::string message;   // what the path told the user otherwise
};

struct ScriptCapTest : ExplorerFixture {
    // A ".kovadj" file holding the script: with the header the application writes, or bare.
    std::filesystem::path file(const std::string& source, bool header, const std::string& name) {
        const std::filesystem::path path = dir / (name + ".kovadj");
        ScriptRecord record;
        record.name = name;
        record.source = source;
        std::ofstream(path, std::ios::binary) << (header ? ScriptFileFormat::contents(record) : source);
        return path;
    }
    std::size_t scripts() { return library().scripts().size(); }
};

// The same text with a NUL put in place of the byte at `at`.
std::string withNul(std::string text, std::size_t at) {
    text[at] = '\0';
    return text;
}

// One text at the cap and one a byte over it, each as an exported file (header and all) and as a
// bare file with CR LF endings, through every way a script enters: at the cap it opens (or is
// stored) everywhere; over it, every path refuses with the same words and stores nothing. A text
// holding a NUL, which the library would store cut at the NUL, is refused the same way with its
// own words, wherever the NUL is and however many there are.
TEST_F(ScriptCapTest, aScriptAtTheCapOpensEverywhereAndOneByteOverIsRefusedEverywhere) {
    using Path = std::function<Outcome(const std::filesystem::path&, const std::string&)>;
    const std::vector<std::pair<std::string, Path>> paths = {
        {"the editor",
         [&](const std::filesystem::path&, const std::string& script) {
             CodeEditor editor(QUuid::createUuid(), script);
             auto* note = editor.widget()->findChild<QLabel*>("automation-editor-too-large");
             return Outcome{!editor.refused(), note ? note->text().toStdString() : std::string()};
         }},
        {"the command line",
         [&](const std::filesystem::path& path, const std::string&) {
             std::string failure;
             const std::optional<std::string> text = AppEntry::readScriptFile(path, failure);
             if (text) {
                 CodeEditor editor(QUuid::createUuid(), *text);
                 return Outcome{!editor.refused(), failure};
             }
             return Outcome{false, failure};
         }},
        {"the launch option",
         [&](const std::filesystem::path& path, const std::string&) {
             AutomationStudioState fresh(*model);
             LaunchOptions options = testOptions(dir / "data");
             options.pairs = {{"KOVAAutomationSourceFile", path.string()}};
             const std::size_t before = model->documents().size();
             applyStudioLaunchOptions(fresh, *model, options);
             if (model->documents().size() == before) return Outcome{false, notice()};
             CodeEditor editor(QUuid::createUuid(), model->activeDocument()->source);
             return Outcome{!editor.refused(), notice()};
         }},
        {"the import",
         [&](const std::filesystem::path& path, const std::string&) {
             try {
                 library().importScript(path);
                 return Outcome{true, {}};
             } catch (const LibraryError& error) {
                 return Outcome{false, error.description()};
             }
         }},
        {"the explorer's file import",
         [&](const std::filesystem::path& path, const std::string&) {
             const std::size_t before = scripts();
             panels->filesAnswer = {path};
             ScriptFiles::importScripts(*model);
             settle();
             return Outcome{scripts() > before, notice()};
         }},
        {"the builder",
         [&](const std::filesystem::path&, const std::string& script) {
             studio->builder().importScript(script, *model);
             const std::optional<std::string> failure = studio->builder().importFailure();
             return Outcome{!failure, failure.value_or("")};
         }},
    };
    const std::string refusal(ScriptTextCap::refusal);
    const std::string nul(ScriptTextCap::nulRefusal);
    struct Text {
        std::string what;
        std::string script;
        bool header;
        std::optional<std::string> refusal;  // none: it opens
    };
    const std::string atCap = scriptOfSize(ScriptTextCap::maxBytes);
    const std::vector<Text> texts = {
        {"at the cap, exported", atCap, true, std::nullopt},
        {"at the cap, CR LF", scriptOfSize(ScriptTextCap::maxBytes, "\r\n"), false, std::nullopt},
        {"one byte over, exported", scriptOfSize(ScriptTextCap::maxBytes + 1), true, refusal},
        {"one byte over, CR LF", scriptOfSize(ScriptTextCap::maxBytes + 1, "\r\n"), false, refusal},
        // 51 bytes: the library held the 25 before the NUL.
        {"a NUL, bare", withNul("automation \"A\" {\n    deck.A.volume = -6dB\n}\n", 25), false, nul},
        {"a NUL, exported", withNul("automation \"A\" {\n    deck.A.volume = -6dB\n}\n", 25), true, nul},
        {"at the cap with a NUL", withNul(atCap, 27), false, nul},
        {"at the cap with a NUL at its end", withNul(atCap, atCap.size() - 2), true, nul},
        {"100,000 NULs", std::string(100000, '\0'), false, nul},
    };
    int n = 0;
    for (const Text& text : texts) {
        if (text.refusal != nul) {
            ASSERT_EQ(ScriptTextCap::editorBytes(text.script),
                      ScriptTextCap::maxBytes + (text.refusal ? 1 : 0))
                << text.what;
        }
        for (const auto& [name, path] : paths) {
            const std::filesystem::path saved = file(text.script, text.header, "Cap " + std::to_string(++n));
            const std::size_t stored = scripts();
            model->showNotice("");
            const Outcome outcome = path(saved, text.script);
            EXPECT_EQ(outcome.opened, !text.refusal) << name << ", " << text.what << ": " << outcome.message;
            if (text.refusal) {
                EXPECT_NE(outcome.message.find(*text.refusal), std::string::npos)
                    << name << ", " << text.what << ": " << outcome.message;
                EXPECT_EQ(outcome.message.find("cannot read"), std::string::npos)
                    << name << ", " << text.what << ": the file was read: " << outcome.message;
                EXPECT_EQ(scripts(), stored) << name << ", " << text.what;
            }
        }
    }
}

// The import reads a file as the editor opens it and keeps the editor's limits: line endings of
// every kind count (and are stored) as LF and a byte-order mark is dropped, so a file at the cap
// is stored at the compiler's size and opens and compiles; a line the editor would refuse is
// refused here, with the reason.
TEST_F(ScriptCapTest, whatTheImportStoresTheEditorOpensAndTheCompilerAccepts) {
    std::string longLine = scriptOfSize(4096);
    longLine += "//" + std::string(ScriptTextCap::maxLineUnits - 1, 'w') + "\n";
    struct Row {
        std::string what;
        std::string bytes;
        std::optional<std::string> refusal;
    };
    const std::vector<Row> rows = {
        {"a line of 2,001 units", longLine, std::string(ScriptTextCap::lineRefusal)},
        {"CR LF at the cap", scriptOfSize(ScriptTextCap::maxBytes, "\r\n"), std::nullopt},
        {"U+2028 at the cap", scriptOfSize(ScriptTextCap::maxBytes, "\u2028"), std::nullopt},
        {"U+2029 at the cap", scriptOfSize(ScriptTextCap::maxBytes, "\u2029"), std::nullopt},
        {"a byte-order mark and 256 KB", "\xEF\xBB\xBF" + scriptOfSize(ScriptTextCap::maxBytes), std::nullopt},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::filesystem::path path = dir / ("Import " + std::to_string(++n) + ".kovadj");
        std::ofstream(path, std::ios::binary) << row.bytes;
        const std::size_t before = scripts();
        try {
            const ScriptRecord stored = library().importScript(path);
            EXPECT_FALSE(row.refusal) << row.what;
            EXPECT_LE(stored.source.size(), CompileLimits::maxSourceBytes) << row.what;
            EXPECT_EQ(stored.source.find_first_of("\r"), std::string::npos) << row.what;
            EXPECT_FALSE(stored.source.starts_with("\xEF\xBB\xBF")) << row.what;
            CodeEditor editor(QUuid::createUuid(), stored.source);
            EXPECT_FALSE(editor.refused()) << row.what;
            EXPECT_EQ(editor.text().toStdString(), stored.source) << row.what << ": opens as stored";
            const CompileResult compiled = ScriptCompiler::compile(stored.source, Capabilities::full());
            EXPECT_TRUE(compiled.succeeded()) << row.what << ": "
                                              << (compiled.errors().empty() ? "" : compiled.errors().front().message);
        } catch (const LibraryError& error) {
            ASSERT_TRUE(row.refusal) << row.what << ": " << error.description();
            EXPECT_NE(error.description().find(*row.refusal), std::string::npos) << row.what << ": " << error.description();
            EXPECT_EQ(scripts(), before) << row.what;
        }
    }
}

// A text over the cap, or holding a NUL the library would cut it at, is never stored, whoever
// saves it: the studio's Save and Save As (a new script and one already in the library) say so
// and never "Saved", and the store refuses it itself, so no save can report a text the library
// then does not hold. A version the editor could not open is not restored.
TEST_F(ScriptCapTest, aTextOverTheCapIsNeverSavedWhoeverSaves) {
    const std::string small = "automation \"Small\" {\n}\n";
    const ScriptRecord kept = library().createScript("Kept", small);
    const auto refusedByTheStore = [&](const std::function<void()>& save) {
        try {
            save();
            return std::string("stored");
        } catch (const LibraryError& error) {
            return error.description();
        }
    };
    struct Text {
        std::string what;
        std::string text;
        std::string refusal;
    };
    for (const Text& refused : std::vector<Text>{
             {"over the cap", scriptOfSize(ScriptTextCap::maxBytes + 1), std::string(ScriptTextCap::refusal)},
             {"a NUL", withNul("automation \"A\" {\n    deck.A.volume = -6dB\n}\n", 25),
              std::string(ScriptTextCap::nulRefusal)},
             {"100,000 NULs", std::string(100000, '\0'), std::string(ScriptTextCap::nulRefusal)}}) {
        SCOPED_TRACE(refused.what);
        const std::string& text = refused.text;
        const std::string& refusal = refused.refusal;
        EXPECT_NE(refusedByTheStore([&] { library().createScript("Refused", text); }).find(refusal),
                  std::string::npos);
        EXPECT_NE(
            refusedByTheStore([&] { library().saveScript(kept.id, text, kept.updatedAt); }).find(refusal),
            std::string::npos);

        struct Save {
            std::string what;
            bool inLibrary;
            std::optional<std::string> name;
        };
        for (const Save& save : std::vector<Save>{{"Save of a new script", false, std::nullopt},
                                                  {"Save of a stored script", true, std::nullopt},
                                                  {"Save As", true, std::string("Copy")}}) {
            if (save.inLibrary)
                model->open(*library().script(kept.id));
            else
                model->newDocument("Fresh", small, ScriptRecord::Origin::user);
            std::optional<ScriptDocument> document = model->activeDocument();
            ASSERT_TRUE(document);
            document->source = text;
            model->setActiveDocument(document);
            model->showNotice("");
            EXPECT_FALSE(model->saveActiveDocument(save.name)) << save.what;
            EXPECT_EQ(notice(), "Not saved: " + refusal) << save.what;
        }
    }
    EXPECT_EQ(library().script(kept.id)->source, small);
    EXPECT_EQ(library().scriptVersions(kept.id).size(), 1u);
    EXPECT_EQ(library().scripts().size(), 1u);

    // A version stored before the line limit: restoring it would bring back a text the editor refuses.
    const ScriptRecord old = library().createScript("Old", "//" + std::string(ScriptTextCap::maxLineUnits, 'o'));
    const ScriptRecord saved = library().saveScript(old.id, small, old.updatedAt);
    const std::vector<ScriptVersion> versions = library().scriptVersions(old.id);
    ASSERT_EQ(versions.size(), 2u);
    const std::int64_t first = versions.front().version == 1 ? versions.front().id : versions.back().id;
    EXPECT_NE(refusedByTheStore([&] { library().restoreScriptVersion(old.id, first); })
                  .find(std::string(ScriptTextCap::lineRefusal)),
              std::string::npos);
    EXPECT_EQ(library().script(old.id)->source, small);
    EXPECT_EQ(library().script(old.id)->updatedAt, saved.updatedAt);
}

// A text handed to the editor whole (the builder's, an assistant's, a generated one) keeps the
// rules every edit keeps: one over the cap, with a line too long or holding a NUL never becomes a
// document.
TEST_F(ScriptCapTest, aTextHandedToTheEditorKeepsTheRulesOfAnEdit) {
    struct Text {
        std::string what;
        std::string text;
        std::optional<std::string_view> refusal;
    };
    const std::vector<Text> texts = {
        {"at the cap", scriptOfSize(ScriptTextCap::maxBytes), std::nullopt},
        {"a byte over the cap", scriptOfSize(ScriptTextCap::maxBytes + 1), ScriptTextCap::refusal},
        {"a line of 2,001 units", "//" + std::string(ScriptTextCap::maxLineUnits - 1, 'w'),
         ScriptTextCap::lineRefusal},
        {"a NUL", withNul(scriptOfSize(4096), 40), ScriptTextCap::nulRefusal},
    };
    for (const Text& text : texts) {
        const std::size_t before = model->documents().size();
        model->showNotice("");
        model->openInEditor("Handed", text.text, ScriptRecord::Origin::ai);
        EXPECT_EQ(model->documents().size(), before + (text.refusal ? 0 : 1)) << text.what;
        if (text.refusal) {
            EXPECT_NE(notice().find(*text.refusal), std::string::npos) << text.what << ": " << notice();
        }
    }
}

}  // namespace
}  // namespace kova::test
