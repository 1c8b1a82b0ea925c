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

// One text at the cap and one a byte over it, each as an exported file (header and all) and as a
// bare file with CR LF endings, through every way a script enters: at the cap it opens (or is
// stored) everywhere; over it, every path refuses with the same words and stores nothing.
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
    struct Text {
        std::string what;
        std::string script;
        bool header;
        bool fits;
    };
    const std::vector<Text> texts = {
        {"at the cap, exported", scriptOfSize(ScriptTextCap::maxBytes), true, true},
        {"at the cap, CR LF", scriptOfSize(ScriptTextCap::maxBytes, "\r\n"), false, true},
        {"one byte over, exported", scriptOfSize(ScriptTextCap::maxBytes + 1), true, false},
        {"one byte over, CR LF", scriptOfSize(ScriptTextCap::maxBytes + 1, "\r\n"), false, false},
    };
    int n = 0;
    for (const Text& text : texts) {
        ASSERT_EQ(ScriptTextCap::editorBytes(text.script), ScriptTextCap::maxBytes + (text.fits ? 0 : 1));
        for (const auto& [name, path] : paths) {
            const std::filesystem::path saved = file(text.script, text.header, "Cap " + std::to_string(++n));
            const std::size_t stored = scripts();
            model->showNotice("");
            const Outcome outcome = path(saved, text.script);
            EXPECT_EQ(outcome.opened, text.fits) << name << ", " << text.what << ": " << outcome.message;
            if (!text.fits) {
                EXPECT_NE(outcome.message.find(refusal), std::string::npos)
                    << name << ", " << text.what << ": " << outcome.message;
                EXPECT_EQ(scripts(), stored) << name << ", " << text.what;
            }
        }
    }
}

}  // namespace
}  // namespace kova::test
