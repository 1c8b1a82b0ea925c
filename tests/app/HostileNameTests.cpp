// The screens that quote a script's name in a question or a title, given the hostile name: each
// shows it literally and the window comes back. Before, the name's image tag made Qt read
// /dev/zero for ever as soon as the question was laid out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>

#include "ScriptExplorerTestSupport.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioView.h"
#include "features/claude/ClaudeStudioText.h"
#include "features/common/TokenLabel.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "features/automation/explorer/ScriptHistorySheet.h"
#include "shell/QuitQuestion.h"
#include "features/automation/StudioWork.h"
#include "features/library/crates/SmartCrateWork.h"
#include "features/midi/MIDIDraftWork.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "support/DangerPixels.h"
#include "support/DirectionNames.h"
#include "support/FreezeGuard.h"
#include "support/GrabPng.h"
#include "support/HostileNames.h"

namespace kova::test {
namespace {

const std::vector<std::string> none;

struct HostileNameTest : ExplorerFixture {
    std::unique_ptr<CanvasWindow> window;
    void TearDown() override {
        window.reset();
        ExplorerFixture::TearDown();
    }
    QWidget& openWindow() {
        window = std::make_unique<CanvasWindow>(QSize(1180, 800));
        window->show();
        QApplication::processEvents();
        return *window;
    }
    // The question is shown, drawn in both appearances and walked; it quotes the name whole.
    void expectLiteral(QWidget& question, const std::string& grab) {
        EXPECT_EQ(userTextFaults(question), none) << grab;
        grabBoth(question, grab);
    }
};

TEST_F(HostileNameTest, theVersionHistoryTitleShowsTheNameLiterally) {
    const ScriptRecord record = library().createScript(hostileName, "// v1");
    FreezeGuard guard("the version history of a script named like markup");
    ScriptHistorySheet sheet(*model, record, nullptr);
    sheet.show();
    QApplication::processEvents();
    bool titled = false;
    for (const QLabel* label : sheet.findChildren<QLabel*>())
        titled = titled || label->text() == QStringLiteral("Version history \u2014 ") + hostileQName();
    EXPECT_TRUE(titled);
    expectLiteral(sheet, "history-hostile-name");
}

TEST_F(HostileNameTest, theQuitQuestionQuotesTheNameLiterally) {
    model->newDocument(hostileName, "// edited", ScriptRecord::Origin::user);
    StudioWork::of(*model).builder().rename(hostileName);  // a builder graph not saved, named alike
    MIDIMappingProfile profile;  // and a MIDI profile edited, and a smart crate being made
    profile.name = hostileName;
    MIDIDraftWork::of(*model).kept = {profile, hostileName, true};
    SmartCrateDraft crate;
    crate.name = hostileName;
    SmartCrateWork::of(*model).draft = crate;
    QWidget& parent = openWindow();
    FreezeGuard guard("the quit question about a script, a graph, a profile and a smart crate named like markup");
    QMessageBox* box = QuitQuestion::open(*model, &parent, [] {});
    QApplication::processEvents();
    EXPECT_EQ(box->text().count(hostileQName()), 4);
    expectLiteral(*box, "quit-hostile-name");
    EXPECT_TRUE(UserText::isDestructive(box->findChild<QPushButton*>("quit-unsaved-discard")));
    box->reject();
    QApplication::processEvents();
}

TEST_F(HostileNameTest, theStudiosRunAndCloseQuestionsQuoteTheNameLiterally) {
    QWidget& parent = openWindow();
    auto* view = new AutomationStudioView(*model, &parent);
    view->resize(parent.size());
    view->show();
    const QUuid edited = model->newDocument(hostileName, "// edited", ScriptRecord::Origin::user);
    QApplication::processEvents();
    {
        FreezeGuard guard("the studio's run question about a script named like markup");
        PendingLiveRun run;
        run.source = "// edited";
        run.title = hostileName;
        run.origin = "editor";
        view->studio().setPendingRun(run);
        QApplication::processEvents();
        auto* question = parent.findChild<QMessageBox*>("automation-run-dialog");
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->text().contains(hostileQName()));
        expectLiteral(*question, "studio-run-hostile-name");
        question->reject();
        QApplication::processEvents();
    }
    {
        FreezeGuard guard("the studio's close question about a script named like markup");
        view->studio().setCloseRequest(edited);
        QApplication::processEvents();
        auto* question = parent.findChild<QMessageBox*>("automation-close-dialog");
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->text().contains(hostileQName()));
        expectLiteral(*question, "studio-close-hostile-name");
        question->reject();
        QApplication::processEvents();
    }
}

// The explorer's rows, its menu and its delete question: the button names the script with its
// ampersand ("Drum _Bass" before), and the menu's Delete item is drawn as destructive.
TEST_F(HostileNameTest, theExplorerShowsTheNameLiterallyAndDrawsDeleteAsDestructive) {
    const ScriptRecord record = library().createScript(hostileName, "// v1", {hostileName});
    QWidget& parent = openWindow();
    auto* view = new ScriptExplorerView(*model, *studio, &parent);
    view->setGeometry(0, 0, 300, 800);
    view->show();
    settle();
    grabBoth(parent, "explorer-hostile-name");

    QMenu* menu = view->menuFor(record);
    EXPECT_EQ(userTextFaults(*menu), none);
    std::vector<std::string> danger = itemsDrawnInDanger(*menu);
    EXPECT_EQ(danger, (std::vector<std::string>{"light: Delete…", "dark: Delete…"}));

    QDialog* question = view->openDelete(record);
    auto* confirm = question->findChild<QPushButton*>("automation-explorer-delete-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), menuText(QStringLiteral("Delete \"") + hostileQName() + QStringLiteral("\"")));
    EXPECT_TRUE(UserText::isDestructive(confirm));
    // Assistive technology reads the name as typed, the ampersand once.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(confirm);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Delete \"") + hostileQName() + QStringLiteral("\""));
    expectLiteral(*question, "explorer-delete-hostile-name");
    question->reject();
}

// Whether `text` reads left to right as laid out: each character of it stands right of the one
// before, as it does when nothing reorders it.
bool laidOutInOrder(const QString& text, const QString& from, const QString& to) {
    QTextLayout layout(text, QApplication::font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.cursorToX(int(text.indexOf(from))) < line.cursorToX(int(text.indexOf(to)));
}

// A name holding direction controls: an override inside it reverses nothing, and the name is set
// apart in a direction isolate so it reorders nothing around it, in the document's tab, the
// explorer's delete question and the notices naming it. Before, the tab read "live rtl.kovadj".
TEST_F(HostileNameTest, aNameWithDirectionControlsIsShownIsolatedAndNotReversed) {
    const QChar fsi(0x2068), pdi(0x2069);
    struct Case {
        QString name;
        QString shown;
    };
    for (const Case& c : std::vector<Case>{
             {QStringLiteral("\u202Eevil\u202C rtl.kovadj"), fsi + QStringLiteral("evil rtl.kovadj") + pdi},
             {QStringLiteral("Set \u202E1"), fsi + QStringLiteral("Set 1") + pdi},  // an override never closed
             {QStringLiteral("\u2067a\u2069\u202Bb\u202Ac\u202D"), fsi + QStringLiteral("abc") + pdi},
             {QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2"), fsi + QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2") + pdi},
             {QStringLiteral("Intro \u00E9t\u00E9 \U0001F3B5"), QStringLiteral("Intro \u00E9t\u00E9 \U0001F3B5")},
             {QStringLiteral("Plain"), QStringLiteral("Plain")},
         })
        EXPECT_EQ(UserText::name(c.name), c.shown) << c.name.toStdString();

    const std::string name = "\u202Eevil\u202C rtl.kovadj";
    const QString shown = fsi + QStringLiteral("evil rtl.kovadj") + pdi;
    QWidget& parent = openWindow();
    auto* view = new AutomationStudioView(*model, &parent);
    view->resize(parent.size());
    view->show();
    model->newDocument(name, "// edited", ScriptRecord::Origin::user);
    QApplication::processEvents();
    QWidget* tab = parent.findChild<QWidget*>("automation-tab-" + QString::fromStdString(name));
    ASSERT_NE(tab, nullptr);
    bool titled = false;
    for (const TokenLabel* label : tab->findChildren<TokenLabel*>()) {
        if (!label->text().contains(QStringLiteral("rtl"))) continue;
        titled = true;
        EXPECT_EQ(label->text(), shown);
        EXPECT_TRUE(laidOutInOrder(label->text(), QStringLiteral("e"), QStringLiteral("l")));
    }
    EXPECT_TRUE(titled);

    ASSERT_TRUE(model->saveActiveDocument());
    EXPECT_EQ(notice(), "Saved \"" + shown.toStdString() + "\"");
    EXPECT_TRUE(laidOutInOrder(QString::fromStdString(notice()), QStringLiteral("Saved"), QStringLiteral("evil")));
    EXPECT_EQ(ClaudeStudioText::mappingSavedNotice("Deck \u202E1", false),
              "MIDI mapping \"" + (fsi + QStringLiteral("Deck 1") + pdi).toStdString() + "\" saved");

    auto* explorer = new ScriptExplorerView(*model, *studio, &parent);
    explorer->setGeometry(0, 0, 300, 800);
    explorer->show();
    settle();
    const std::optional<ScriptRecord> record = library().scriptNamed(name);
    ASSERT_TRUE(record);
    QDialog* question = explorer->openDelete(*record);
    auto* confirm = question->findChild<QPushButton*>("automation-explorer-delete-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), menuText(QStringLiteral("Delete \"") + shown + QStringLiteral("\"")));
    expectLiteral(*question, "explorer-delete-direction-controls");
    question->reject();
}

// Scripts named with a direction override, closed inside the name or left open: the Scripts list
// (names and tags), the version history's title, the quit and run questions, the notice of a file
// that cannot be opened and the assistant's comparison title each read the name in its logical
// order, set apart from the sentence around it.
TEST_F(HostileNameTest, everyPlaceShowsAScriptNameWithDirectionControlsInItsLogicalOrder) {
    std::vector<Shown> seen;
    std::vector<ScriptRecord> records;
    for (const std::string& name : directionNames) {
        records.push_back(library().createScript(name, "// v1", {name}));
        model->newDocument(name, "// edited", ScriptRecord::Origin::user);
    }
    QWidget& parent = openWindow();
    auto* explorer = new ScriptExplorerView(*model, *studio, &parent);
    explorer->setGeometry(0, 0, 300, 800);
    explorer->show();
    settle();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ScriptRecord& record = records[i];
        const std::string which = " of script " + std::to_string(i + 1);
        auto* row = explorer->findChild<QWidget*>("automation-script-" + QString::number(record.id));
        ASSERT_NE(row, nullptr);
        for (Shown& run : painted("the Scripts list's row" + which, *row)) seen.push_back(run);
        ScriptHistorySheet sheet(*model, record, nullptr);
        for (const QLabel* label : sheet.findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Version history")))
                seen.push_back(given("the version history's title" + which, label->text()));
        PendingLiveRun run;
        run.source = "// v1";
        run.title = record.name;
        run.origin = "editor";
        studio->setPendingRun(run);
        seen.push_back(given("the run question" + which, toQString(studio->runConfirmationMessage(*model))));
        studio->cancelPendingRun();
        std::string failure;
        EXPECT_FALSE(ScriptFiles::readForEditor(dir / (record.name + ".kovadj"), failure, {}));
        seen.push_back(given("the notice of a script not opened" + which, toQString(failure)));
        seen.push_back(
            given("the assistant's comparison" + which, toQString(ClaudeStudioText::changesTitle(record.name))));
    }
    // Both edited: the question lists them one a line, the first above the second.
    seen.push_back(given("the quit question", toQString(QuitQuestion::message(QuitQuestion::editedDocuments(*model)))));
    seen.push_back(given("the quit question about one script",
                         toQString(QuitQuestion::message({QuitQuestion::editedDocuments(*model).back()}))));
    EXPECT_TRUE(readInOrder(seen));
}

}  // namespace
}  // namespace kova::test
