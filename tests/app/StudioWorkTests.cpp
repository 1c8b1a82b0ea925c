// What the user makes in the Automation Studio besides scripts outlives the studio's screen: a
// visual-builder graph and its unsaved mark come back after a visit to another section, and
// quitting or closing the window with a graph not saved asks first, as an edited script does.
// Driven in the real window with the mouse and keys, arriving from another section.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "AppEntry.h"
#include "QuitWindowSupport.h"
#include "ScreenTestSupport.h"
#include "ShellTestSupport.h"
#include "design/SegmentedPicker.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/StudioWork.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBCard.h"
#include "features/automation/builder/VBJSON.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "shell/MainWindow.h"
#include "shell/QuitQuestion.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

struct StudioWorkInWindow : test::QuitWindowFixture {
    void SetUp() override { open(AppSection::library); }
    VisualBuilderView* builderView() const { return window().findChild<VisualBuilderView*>("automation-builder"); }
    // The builder of the studio on screen.
    VisualBuilderState& shownBuilder() const {
        return window().findChild<AutomationStudioView*>()->studio().builder();
    }
    // The entry of a button's pop-up menu, chosen with the mouse.
    void choose(const QString& button, const QString& entryText) {
        auto* opener = find<VBPlainButton>(button);
        ASSERT_NE(opener, nullptr);
        QTest::mouseClick(opener, Qt::LeftButton);
        QMenu* menu = opener->menu();
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, test::hangLimitMs()));
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == entryText) chosen = action;
        ASSERT_NE(chosen, nullptr) << entryText.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        QApplication::processEvents();
        ASSERT_FALSE(menu->isVisible());
        QApplication::setActiveWindow(&window());  // as the window manager does when the menu goes
    }
    // From the Library: the studio's visual builder, a graph named "Builder Fade" typed into its
    // name field and a parameter automation added from the Add Block menu.
    void buildFade() {
        click("section-automation");
        click("automation-mode-builder");
        ASSERT_NE(builderView(), nullptr);
        QLineEdit* name = builderView()->nameField();
        QTest::mouseClick(name, Qt::LeftButton);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, "Builder Fade");
        choose("automation-builder-add", "Parameter Automation");
        const VBGraph& graph = shownBuilder().graph();
        ASSERT_EQ(graph.name, "Builder Fade");
        ASSERT_EQ(graph.blocks.size(), 1u);
        ASSERT_NE(graph.blocks.front().kind.as<VBKind::Over>(), nullptr);
        ASSERT_EQ(builderView()->graphButton()->text(), "Graph (edited)");
    }
    // The builder as a user finds it on coming back: the mode, the name, the block, the mark.
    void expectFadeShown(const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_NE(builderView(), nullptr);
        EXPECT_EQ(builderView()->nameField()->text(), "Builder Fade");
        EXPECT_EQ(builderView()->graphButton()->text(), "Graph (edited)");
        EXPECT_EQ(builderView()->blocks()->cards().size(), 1u);
    }
};

TEST_F(StudioWorkInWindow, aGraphBuiltComesBackWithItsUnsavedMarkAfterAVisitToAnotherScreen) {
    buildFade();
    click("section-library");
    EXPECT_EQ(window().findChild<AutomationStudioView*>(), nullptr);
    click("section-automation");
    EXPECT_TRUE(window().findChild<PickerSegment*>("automation-mode-builder")->selected());
    expectFadeShown("back from the Library");
    test::ScreenFixture::grabSizes(window(), "studio-builder-kept");

    // The studio's other modes and a second visit keep it too.
    click("automation-mode-editor");
    click("section-studio");
    click("section-automation");
    EXPECT_TRUE(window().findChild<PickerSegment*>("automation-mode-editor")->selected());
    click("automation-mode-builder");
    expectFadeShown("back from the Studio in the editor mode");
}

// Opening a project leaves the graph as it is, so it asks nothing; quitting (Ctrl+Q) and closing
// the window each ask, naming the graph: Cancel (Return) keeps it with its mark, Save All stores
// it in the library and quits.
TEST_F(StudioWorkInWindow, quittingWithAGraphNotSavedAsksAndCancelKeepsIt) {
    buildFade();
    const std::filesystem::path package = dir / "Set.kovadjproject";
    store->packages[package] = test::projectNamed("Set");
    panels->openAnswer = package;
    QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return model().notice() == std::optional<std::string>("Opened \"Set\""); }));
    EXPECT_EQ(question(), nullptr);
    expectFadeShown("after opening a project");

    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    QMessageBox* box = question();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Quit with unsaved changes?");
    EXPECT_EQ(box->text(),
              "The visual builder\u2019s graph \u201CBuilder Fade\u201D has changes that are not saved in the library.");
    test::ScreenFixture::grabBoth(*box, "quit-unsaved-graph");
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(window().isVisible());
    expectFadeShown("after Cancel");

    const std::optional<std::string> graph = VisualBuilderState::json(shownBuilder().graph());
    QApplication::setActiveWindow(&window());  // as the window manager does when the question goes
    window().windowHandle()->close();          // the window manager's close
    box = question();
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("quit-unsaved-save")->click();
    QApplication::processEvents();
    EXPECT_EQ(closed, 1);
    const std::vector<LibraryDocument> stored = model().session().library().documents(DocumentKind::visualGraph);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().name, "Builder Fade");
    EXPECT_EQ(std::optional<std::string>(stored.front().json), graph);
}

// Save All stores the scripts and the graph; a graph it cannot store (no name) keeps the
// application open, with the notice that says why, and nothing is lost.
TEST_F(StudioWorkInWindow, saveAllThatCannotStoreTheGraphDoesNotQuit) {
    buildFade();
    std::optional<ScriptDocument> script = model().activeDocument();
    ASSERT_TRUE(script);
    script->source += "\n// the drop at 2:30\n";
    model().setActiveDocument(script);
    QLineEdit* name = builderView()->nameField();
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(name, Qt::Key_Space);

    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    QMessageBox* box = question();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(),
              "\u201C" + script->name + "\u201D has changes that are not saved in the script library.\n\n"
              "The visual builder\u2019s graph \u201C \u201D has changes that are not saved in the library.");
    box->findChild<QPushButton*>("quit-unsaved-save")->click();
    QApplication::processEvents();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(model().notice(), std::optional<std::string>("Name the automation before saving the graph."));
    EXPECT_EQ(model().session().library().scriptNamed(script->name)->source, script->source);
    EXPECT_TRUE(model().session().library().documents(DocumentKind::visualGraph).empty());
    EXPECT_EQ(builderView()->graphButton()->text(), "Graph (edited)");
    EXPECT_EQ(QuitQuestion::otherWork(model()).size(), 1u);
}

// A studio made after another one went (the next visit) takes up what the user left in it:
// the builder's graph, the mode, the simulation settings and the automation chosen for a script.
struct StudioWorkAlone : test::ScreenFixture {};

TEST_F(StudioWorkAlone, aNewStudioTakesUpTheWorkTheLastOneLeft) {
    const QUuid doc = model->newDocument(
        "Two", "automation \"First\" {\n    wait 1beats\n}\nautomation \"Second\" {\n    wait 2beats\n}\n",
        ScriptRecord::Origin::user);
    SimSettings settings;
    settings.bpm = 140;
    settings.triggers.push_back({QUuid::createUuid(), 8, 3});
    {
        AutomationStudioState first(*model);
        first.setMode(StudioMode::presets);
        first.setSettings(settings);
        first.setSelectedAutomation(doc, "Second");
        first.builder().rename("Kept");
    }
    AutomationStudioState second(*model);
    EXPECT_EQ(second.mode(), StudioMode::presets);
    EXPECT_EQ(second.settings(), settings);
    EXPECT_EQ(second.selectedAutomation(), (std::map<QUuid, std::string>{{doc, "Second"}}));
    EXPECT_EQ(second.builder().graph().name, "Kept");
    EXPECT_TRUE(second.builder().hasUnsavedChanges());
    EXPECT_EQ(QuitQuestion::otherWork(*model),
              std::vector<std::string>{
                  "The visual builder\u2019s graph \u201CKept\u201D has changes that are not saved in the library."});
    second.builder().newGraph();
    EXPECT_TRUE(QuitQuestion::otherWork(*model).empty());
}

}  // namespace
}  // namespace kova
