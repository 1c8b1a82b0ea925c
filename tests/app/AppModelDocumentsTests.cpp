/*
 * Checks how AppModel handles script documents and the console: creating, opening, editing,
 * closing, saving and running scripts, and keeping console lines and history. A fresh model on a
 * temporary directory serves each test, and the tests drive it through its public calls. An edit
 * is made on the document taken from activeDocument() and handed back with setActiveDocument().
 * Saves are then checked from two sides, the model's notice and the record in the LibraryStore
 * that belongs to the same session.
 */
#include <gtest/gtest.h>

#include "AppModelTestSupport.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

using Origin = ScriptRecord::Origin;

// The model is built but not started, and its document list is empty at first, so the names and
// counts below cover just what a test adds. dir is declared before model because members are
// destroyed in reverse order: the directory must outlive the model that uses it.
struct DocumentsTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    void SetUp() override {
        model = std::make_unique<AppModel>(test::testOptions(dir.path()), test::testServices());
    }
    // The store the model itself saves into, so a test can plant a script or change one behind an
    // open tab.
    LibraryStore& library() { return model->session().library(); }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& d : model->documents()) result.push_back(d.name);
        return result;
    }
};

TEST_F(DocumentsTest, theTemplateIs155CharactersInEightLines) {
    const std::string text = newScriptTemplate;
    EXPECT_EQ(text.size(), 155u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
}

TEST_F(DocumentsTest, namesAreMadeUniqueFromTheGivenName) {
    model->newDocument("Untitled", newScriptTemplate, Origin::user);
    const QUuid second = model->newDocument("Untitled", newScriptTemplate, Origin::user);
    model->newDocument("Untitled", newScriptTemplate, Origin::user);
    EXPECT_EQ(names(), (std::vector<std::string>{"Untitled", "Untitled 2", "Untitled 3"}));
    // Closing the second tab frees its number. The next "Untitled" takes the lowest free one, 2,
    // rather than 4, and its tab goes to the end, hence the order 1, 3, 2.
    model->close(second);
    model->newDocument("Untitled", newScriptTemplate, Origin::user);
    EXPECT_EQ(names(), (std::vector<std::string>{"Untitled", "Untitled 3", "Untitled 2"}));
}

TEST_F(DocumentsTest, unsavedMarksAndLineEndings) {
    model->newDocument("Untitled", newScriptTemplate, Origin::user);
    auto document = model->activeDocument();
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->hasUnsavedChanges());
    document->source += "x";
    model->setActiveDocument(document);
    EXPECT_TRUE(model->activeDocument()->hasUnsavedChanges());

    // The same text that was clean with the user origin counts as unsaved from the start when it
    // comes from a preset.
    model->newDocument("Preset", newScriptTemplate, Origin::preset);
    EXPECT_TRUE(model->activeDocument()->hasUnsavedChanges());

    // CR LF becomes one line feed, and so do a lone CR, U+2028 and U+2029 (the two three-byte
    // sequences). The literal is split before "d" because d is a hex digit and would otherwise be
    // read as part of the \xA8 escape.
    model->newDocument("Windows", "a\r\nb\rc\xE2\x80\xA8" "d\xE2\x80\xA9", Origin::user);
    EXPECT_EQ(model->activeDocument()->source, "a\nb\nc\nd\n");
}

TEST_F(DocumentsTest, openingALibraryScriptTwiceActivatesTheFirstTabAndKeepsItsEdits) {
    const ScriptRecord record = library().createScript("Fade", "automation \"Fade\" {\r\n}\r\n");
    model->open(record);
    auto first = model->activeDocument();
    ASSERT_TRUE(first);
    // The stored text has CR LF, the tab has line feeds, and that difference alone must not mark
    // the tab as unsaved.
    EXPECT_EQ(first->source, "automation \"Fade\" {\n}\n");
    EXPECT_FALSE(first->hasUnsavedChanges());
    first->source = "edited";
    model->setActiveDocument(first);
    // Another tab has to be active here, or the second open would have nothing to switch back to.
    model->newDocument("Other", "", Origin::user);
    model->open(record);
    EXPECT_EQ(model->documents().size(), 2u);
    EXPECT_EQ(model->activeDocumentID(), first->id);
    EXPECT_EQ(model->activeDocument()->source, "edited");
}

TEST_F(DocumentsTest, closing) {
    const QUuid a = model->newDocument("A", "", Origin::user);
    const QUuid b = model->newDocument("B", "", Origin::user);
    model->close(a);  // not the active one
    EXPECT_EQ(model->activeDocumentID(), b);
    model->close(b);  // the last one: a fresh Untitled takes its place
    ASSERT_EQ(model->documents().size(), 1u);
    EXPECT_EQ(model->documents()[0].name, "Untitled");
    EXPECT_EQ(model->documents()[0].source, newScriptTemplate);
    EXPECT_EQ(model->activeDocumentID(), model->documents()[0].id);
}

TEST_F(DocumentsTest, saveAsRefusesATakenNameInAnyCaseAndBindsTheTab) {
    library().createScript("Night Fade", "automation \"x\" {}\n");
    // The clash with the library's "Night Fade" does not stop the tab from being made; it shows at
    // the save, and the notice quotes the tab's spelling.
    model->newDocument("night fade", "automation \"y\" {}\n", Origin::user);
    EXPECT_FALSE(model->saveActiveDocument());
    EXPECT_EQ(model->notice(), "A script named \"night fade\" already exists. Choose another name.");
    // Read after the refused save, so the rise of one below belongs to the successful save alone.
    const std::int64_t revision = model->libraryRevision();
    EXPECT_TRUE(model->saveActiveDocument(std::string("Morning Fade")));
    const auto document = model->activeDocument();
    EXPECT_EQ(document->name, "Morning Fade");
    EXPECT_TRUE(document->recordID);
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_EQ(model->notice(), "Saved \"Morning Fade\"");
    EXPECT_EQ(model->libraryRevision(), revision + 1);
    EXPECT_EQ(library().script(*document->recordID)->source, "automation \"y\" {}\n");
}

TEST_F(DocumentsTest, aScriptChangedElsewhereIsNotOverwritten) {
    model->newDocument("Loop", "automation \"Loop\" {}\n", Origin::user);
    ASSERT_TRUE(model->saveActiveDocument());
    auto document = model->activeDocument();
    const ScriptRecord stored = *library().script(*document->recordID);
    // Writes to the record behind the tab's back, passing the updatedAt just read so that the
    // store takes the change. The tab still stands on the earlier save.
    library().saveScript(stored.id, "changed elsewhere\n", stored.updatedAt);

    document->source = "mine\n";
    model->setActiveDocument(document);
    EXPECT_FALSE(model->saveActiveDocument());
    EXPECT_EQ(model->notice(),
              "This script changed in the library since you opened it. Use Save As to keep both versions.");
    EXPECT_EQ(library().script(stored.id)->source, "changed elsewhere\n");

    // A new name gives a new record, so the conflict does not apply, and the tab is bound to that
    // record from here on.
    EXPECT_TRUE(model->saveActiveDocument(std::string("Loop (mine)")));
    const auto bound = model->activeDocument();
    EXPECT_NE(bound->recordID, stored.id);
    EXPECT_EQ(library().script(*bound->recordID)->source, "mine\n");
    // Saving in place now works against the new script.
    auto again = *bound;
    again.source = "mine, again\n";
    model->setActiveDocument(again);
    EXPECT_TRUE(model->saveActiveDocument());
}

TEST_F(DocumentsTest, savedOriginFollowsTheDocument) {
    model->newDocument("From AI", "automation \"a\" {}\n", Origin::ai);
    ASSERT_TRUE(model->saveActiveDocument());
    EXPECT_EQ(library().script(*model->activeDocument()->recordID)->origin, Origin::ai);
    // A preset's text becomes the user's own script once saved, whereas the AI origin above is
    // kept.
    model->newDocument("From preset", "automation \"p\" {}\n", Origin::preset);
    ASSERT_TRUE(model->saveActiveDocument());
    EXPECT_EQ(library().script(*model->activeDocument()->recordID)->origin, Origin::user);
}

TEST_F(DocumentsTest, openInEditorSwitchesToTheAutomationSection) {
    model->openInEditor("Generated", "automation \"g\" {}\n", Origin::ai);
    EXPECT_EQ(model->section(), AppSection::automation);
    EXPECT_EQ(model->activeDocument()->name, "Generated");
}

TEST_F(DocumentsTest, runningReturnsErrorsOrStartsTheFirstAutomation) {
    // The assignment has no value, so the run is refused: the diagnostics come back to the caller
    // and no notice is shown.
    const auto errors = model->run("automation \"Broken\" {\n    deck.A.volume = \n}\n", "editor");
    EXPECT_FALSE(errors.empty());
    for (const auto& d : errors) EXPECT_EQ(d.severity, DiagnosticSeverity::error);
    // Called by hand so that the scheduler's figures are current before they are read.
    model->refreshSlow();
    EXPECT_EQ(model->schedulerStats().validationErrors, 1);
    EXPECT_FALSE(model->notice());

    EXPECT_TRUE(model->run(newScriptTemplate, "editor").empty());
    EXPECT_EQ(model->notice(), "Automation \"Untitled\" started");
    EXPECT_EQ(model->runs().size(), 1u);
}

TEST_F(DocumentsTest, theConsoleTrimsRecordsAndKeepsClearToItself) {
    const std::int64_t pulse = model->pulse();
    model->runConsole("  \tstatus \t ");
    EXPECT_EQ(model->consoleHistory(), std::vector<std::string>{"status"});
    ASSERT_FALSE(model->consoleLines().empty());
    EXPECT_EQ(model->consoleLines().front().kind, ConsoleLineKind::input);
    EXPECT_EQ(model->pulse(), pulse + 1);

    // Blank input is dropped after trimming, so the history stays at one entry.
    model->runConsole("   ");
    EXPECT_EQ(model->consoleHistory().size(), 1u);

    // Not even the echo of "clear" is left in the console, yet the command does enter the history.
    model->runConsole("clear");
    EXPECT_TRUE(model->consoleLines().empty());
    EXPECT_EQ(model->consoleHistory(), (std::vector<std::string>{"status", "clear"}));
    // A line break is not trimmed: it reaches the host as part of the line.
    model->runConsole("status\n");
    EXPECT_EQ(model->consoleHistory().back(), "status\n");
}

TEST_F(DocumentsTest, theConsoleKeepsTheLast800Lines) {
    while (model->consoleLines().size() < AppModel::maxConsoleLines) model->runConsole("help");
    // The size stays at the limit whether or not new lines arrive; a higher last id proves that
    // "version" did add some and that older ones made room.
    const std::int64_t lastBefore = model->consoleLines().back().id;
    model->runConsole("version");
    ASSERT_EQ(model->consoleLines().size(), AppModel::maxConsoleLines);
    EXPECT_GT(model->consoleLines().back().id, lastBefore);
    // Ids rise by one per line, so the oldest kept is exactly 799 before the newest.
    EXPECT_EQ(model->consoleLines().back().id - model->consoleLines().front().id, 799);
}

}  // namespace
}  // namespace kova
