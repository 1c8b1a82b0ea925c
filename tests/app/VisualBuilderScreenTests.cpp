// The visual builder's screen over a real model (silent engine, library in a temporary folder)
// and the real studio state: driven through its widgets, found by identifier and accessible name.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>

#include "VisualBuilderScreenSupport.h"
#include "automation/VisualBuilderTestGraphs.h"
#include "support/FreezeGuard.h"
#include "app/support/LocaleText.h"
#include "design/HighlightedSource.h"
#include "design/NameField.h"
#include "design/NumberField.h"
#include "design/SegmentedPicker.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/StudioControls.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBHeaderEditors.h"
#include "features/automation/builder/VBKindEditors.h"
#include "features/automation/builder/VBJSON.h"
#include "features/automation/builder/VBValueEditor.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "features/common/TokenLabel.h"
#include "library/LibraryStore.h"
#include "design/QtText.h"
#include "support/DangerPixels.h"
#include "support/GrabPng.h"
#include "support/HostileNames.h"
#include "support/NulNames.h"
#include "session/DJSession.h"

namespace kova::test {
namespace {

// The studio in builder mode holding the imported worked example and one set-parameter block, at
// the default and the minimum window.
TEST_F(BuilderScreen, theStudioInBuilderModeHoldingTheWorkedExample) {
    for (QSize size : {QSize(1440, 826), QSize(1180, 726)}) {
        const QUuid doc =
            model->newDocument("Example", VBCodegen::source(exampleGraph()), ScriptRecord::Origin::user);
        window = std::make_unique<CanvasWindow>(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* studioView = new AutomationStudioView(*model, window.get());
        layout->addWidget(studioView);
        window->show();
        settle();
        studioView->studio().setMode(StudioMode::builder);
        settle();
        auto* builderView = qobject_cast<VisualBuilderView*>(studioView->centre());
        ASSERT_NE(builderView, nullptr);
        model->setActiveDocumentID(doc);
        click(builderView->importButton());
        EXPECT_EQ(VBTree::count(studioView->studio().builder().graph().blocks), 10);
        QAction* setParam = item(builderView->blocks()->addMenu(), "Mixer Action (Set Parameter)");
        ASSERT_NE(setParam, nullptr);
        setParam->trigger();
        settle();
        grabBoth(*window, "studio-builder-" + std::to_string(size.width()));
        window.reset();
        settle();
    }
}

TEST_F(BuilderScreen, anEmptyGraphShowsTheStartCardOneConnectorAndAddBlock) {
    build();
    EXPECT_EQ(view->objectName(), "automation-builder");
    EXPECT_NE(get("automation-builder-start-card"), nullptr);
    EXPECT_EQ(view->blocks()->connectorCount(), 1);
    EXPECT_TRUE(view->blocks()->cards().empty());
    EXPECT_EQ(view->blocks()->addButton()->objectName(), "automation-builder-add");
    EXPECT_EQ(view->startPicker()->objectName(), "automation-builder-start");
    EXPECT_TRUE(view->startPicker()->segments()[2]->selected());
    EXPECT_EQ(view->validityLabel()->text(), "Valid");
    EXPECT_TRUE(view->diagnosticsPane()->isHidden());
    EXPECT_EQ(view->sourceView()->source().toStdString(), source());
    EXPECT_FALSE(view->importBanner()->isVisible());
    EXPECT_EQ(texts(view->blocks()->addMenu()),
              (std::vector<std::string>{"Trigger: Event", "-", "Wait", "Deck Action",
                                        "Mixer Action (Set Parameter)", "Effect Action",
                                        "Parameter Automation", "Condition", "Loop", "Stop"}));

    int compiles = 0;
    QObject::connect(&builder(), &VisualBuilderState::resultChanged, [&] { ++compiles; });
    add(view->blocks(), "Wait");
    EXPECT_EQ(compiles, 1);
    ASSERT_EQ(builder().graph().blocks.size(), 1u);
    EXPECT_EQ(top(0).kind, (VBKind{VBKind::Wait{VBWait::forDuration(VBValue::beats(4))}}));
    EXPECT_NE(source().find("wait 1bar"), std::string::npos) << source();
    EXPECT_EQ(view->sourceView()->source().toStdString(), source());
    EXPECT_EQ(view->blocks()->connectorCount(), 2);
    EXPECT_EQ(view->validityLabel()->text(), "Valid");

    // Quantize through the start picker; a block list inside a loop offers no event handler.
    click(view->startPicker()->segments()[0]);
    EXPECT_EQ(builder().graph().quantize, StartQuantize::none);
    add(view->blocks(), "Loop");
    auto* loop = editorOf<VBLoopEditor>(top(1).id);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->body()->addButton()->objectName(), "automation-builder-add-nested");
    EXPECT_EQ(item(loop->body()->addMenu(), "Trigger: Event"), nullptr);
    EXPECT_EQ(texts(loop->body()->addMenu()).front(), "Wait");
    EXPECT_EQ(loop->body()->connectorCount(), 1);
    grabBoth(*window, "builder-two-blocks");
}

TEST_F(BuilderScreen, typingKeepsFocusAndCaretWhileTheSourceFollows) {
    build();
    QLineEdit* name = view->nameField();
    typeKeeping(name, "Deep House", [&](const QString& typed) {
        EXPECT_EQ(builder().graph().name, typed.toStdString());
        // The script names the automation trimmed; the graph keeps the name as typed.
        EXPECT_NE(source().find("automation \"" + typed.trimmed().toStdString() + "\""), std::string::npos);
        EXPECT_EQ(view->sourceView()->source().toStdString(), source());
    });

    add(view->blocks(), "Deck Action");
    auto* action = editorOf<VBDeckActionEditor>(top(0).id);
    ASSERT_NE(action, nullptr);
    choose(action->action(), "load");
    settle();
    ASSERT_EQ(action->arguments().size(), 1u);
    QLineEdit* title = action->arguments()[0]->textField();
    typeKeeping(title, "Warehouse!", [&](const QString& typed) {
        EXPECT_NE(source().find("deck.A.load(\"" + typed.toStdString() + "\")"), std::string::npos)
            << source();
    });
    EXPECT_EQ(action->arguments()[0]->textField(), title);

    add(view->blocks(), "Wait");
    auto* wait = editorOf<VBWaitEditor>(top(1).id);
    ASSERT_NE(wait, nullptr);
    NumberField* number = wait->duration()->numberField();
    const std::string before = source();
    typeKeeping(number, test::localDecimal("12.5000000"), [&](const QString&) { EXPECT_EQ(source(), before); });
    QTest::keyClick(number, Qt::Key_Return);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), number);
    EXPECT_EQ(wait->duration()->numberField(), number);
    // The field showed 1 bar: 12.5 bars are 50 beats, which are no whole number of bars.
    EXPECT_NE(source().find("wait 50beats"), std::string::npos) << source();
    EXPECT_EQ(number->text(), "50");
}

TEST_F(BuilderScreen, theGraphMenuSavesOpensAndDeletesInTheSameOrder) {
    build();
    EXPECT_EQ(view->graphButton()->text(), "Graph");
    EXPECT_EQ(texts(view->graphMenu()),
              (std::vector<std::string>{"New Graph", "Save Graph", "-", "No saved graph"}));
    EXPECT_FALSE(item(view->graphMenu(), "No saved graph")->isEnabled());
    EXPECT_EQ(item(view->graphMenu(), "Delete Saved Graph"), nullptr);

    for (const char* name : {"Zeta", "Alpha", "Mid"}) {
        view->nameField()->setText(name);
        Q_EMIT view->nameField()->textEdited(name);
        EXPECT_EQ(view->graphButton()->text(), "Graph (edited)");
        item(view->graphMenu(), "Save Graph")->trigger();
        settle();
        EXPECT_EQ(notice(), std::string("Graph \"") + name + "\" saved");
        EXPECT_EQ(view->graphButton()->text(), "Graph");
    }
    QMenu* menu = view->graphMenu();
    EXPECT_EQ(texts(menu), (std::vector<std::string>{"New Graph", "Save Graph", "-", "Alpha", "Mid", "Zeta",
                                                     "-", "Delete Saved Graph"}));
    QMenu* remove = item(menu, "Delete Saved Graph")->menu();
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(texts(remove), (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));

    add(view->blocks(), "Stop");
    EXPECT_EQ(view->graphButton()->text(), "Graph (edited)");
    menu->actions()[3]->trigger();  // Alpha
    settle();
    EXPECT_EQ(builder().graph().name, "Alpha");
    EXPECT_EQ(view->nameField()->text(), "Alpha");
    EXPECT_TRUE(builder().graph().blocks.empty());
    EXPECT_EQ(view->graphButton()->text(), "Graph");

    // Deleting happens at once, also the graph on screen's own document; the graph stays.
    remove->actions()[0]->trigger();
    settle();
    EXPECT_EQ(texts(view->graphMenu()), (std::vector<std::string>{"New Graph", "Save Graph", "-", "Mid",
                                                                  "Zeta", "-", "Delete Saved Graph"}));
    EXPECT_EQ(builder().graph().name, "Alpha");
    item(view->graphMenu(), "New Graph")->trigger();
    settle();
    EXPECT_TRUE(builder().graph().isPristine());
    EXPECT_EQ(view->nameField()->text(), "Untitled");
    EXPECT_EQ(view->graphButton()->text(), "Graph");

    // Documents written elsewhere show when the screen is shown again.
    model->session().library().saveDocument(DocumentKind::visualGraph, "Beta",
                                            *VisualBuilderState::json(VBGraph{}));
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(texts(view->graphMenu())[3], "Beta");
}

// A large stored graph chosen in the graph menu while the graph on screen was being edited: until
// it arrives the name field, the start card and the blocks take no input and Save Graph is off, so
// nothing typed meanwhile is replaced unseen; then the opened graph shows whole and editable.
TEST_F(BuilderScreen, whileALargeGraphOpensTheFlowTakesNoInputAndThenShowsTheGraph) {
    VBGraph large{"Large", StartQuantize::beat, {}};
    for (int n = 0; n < 900; ++n) large.blocks.push_back(VBBlock::make(VBKind::Stop{}));
    model->session().library().saveDocument(DocumentKind::visualGraph, "Large", *VisualBuilderState::json(large));
    build();
    QLineEdit* name = view->nameField();
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Mine");
    ASSERT_EQ(builder().graph().name, "Mine");

    item(view->graphMenu(), "Large")->trigger();
    // Typed and clicked before the opened graph is back on the interface thread.
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(view->startPicker()->isEnabled());
    EXPECT_FALSE(view->blocks()->addButton()->isEnabled());
    EXPECT_FALSE(item(view->graphMenu(), "Save Graph")->isEnabled());
    QTest::keyClicks(name, " typed");
    QTest::mouseClick(view->startPicker()->segments()[0], Qt::LeftButton);
    EXPECT_EQ(builder().graph().name, "Mine");
    EXPECT_EQ(builder().graph().quantize, StartQuantize::bar);

    settle();
    EXPECT_EQ(builder().graph(), large);
    EXPECT_EQ(name->text(), "Large");
    EXPECT_EQ(view->blocks()->count(), 900);
    EXPECT_FALSE(view->blocks()->cards().empty());
    EXPECT_EQ(view->graphButton()->text(), "Graph");
    EXPECT_TRUE(name->isEnabled());
    EXPECT_TRUE(view->blocks()->addButton()->isEnabled());
    EXPECT_TRUE(item(view->graphMenu(), "Save Graph")->isEnabled());
    click(view->startPicker()->segments()[0]);
    EXPECT_EQ(builder().graph().quantize, StartQuantize::none);
}

// A name pasted holding a NUL is refused at the name field with the reason, so saving never
// writes over the graph "Alpha" that the text before the NUL names.
TEST_F(BuilderScreen, aNamePastedWithANulIsRefusedAndNoGraphIsSavedOver) {
    build();
    VBGraph alpha;
    alpha.name = "Alpha";
    const std::string own = *VisualBuilderState::json(alpha);
    model->session().library().saveDocument(DocumentKind::visualGraph, "Alpha", own);
    QLineEdit* name = view->nameField();
    const QString before = name->text();
    pasteOver(name, nulQName("Alpha", " mix"));
    EXPECT_EQ(name->text(), before);
    EXPECT_EQ(builder().graph().name, before.toStdString());
    EXPECT_EQ(NameField::lastRefusal(name).toStdString(), nulPasteRefusal);
    add(view->blocks(), "Stop");
    item(view->graphMenu(), "Save Graph")->trigger();
    settle();
    const auto graphs = model->session().library().documents(DocumentKind::visualGraph);
    ASSERT_EQ(graphs.size(), 2u);
    EXPECT_EQ(graphs[0].name, "Alpha");
    EXPECT_EQ(graphs[0].json, own);
    EXPECT_EQ(graphs[1].name, before.toStdString());
}

// A graph an older version stored under the name before its NUL, its whole name kept in the
// document, opens under the name it is stored under: its script is named so, and saving it writes
// its own document and nothing else.
TEST_F(BuilderScreen, aGraphStoredUnderTheNameBeforeItsNulOpensUnderThatName) {
    build();
    VBGraph stored;
    stored.name = nulName("Alpha", " mix");
    model->session().library().saveDocument(DocumentKind::visualGraph, "Alpha", *VisualBuilderState::json(stored));
    window->hide();
    window->show();
    settle();
    item(view->graphMenu(), "Alpha")->trigger();
    settle();
    EXPECT_EQ(builder().graph().name, "Alpha");
    EXPECT_EQ(view->nameField()->text(), "Alpha");
    EXPECT_NE(source().find("automation \"Alpha\""), std::string::npos) << source();
    add(view->blocks(), "Stop");
    item(view->graphMenu(), "Save Graph")->trigger();
    settle();
    EXPECT_EQ(notice(), "Graph \"Alpha\" saved");
    const auto graphs = model->session().library().documents(DocumentKind::visualGraph);
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ(VBJSON::readGraph(graphs[0].json).blocks.size(), 1u);
}

// A stored graph with a name of megabytes opens with its name whole in the graph, and shown
// shortened in the name field, the source pane, the graph menu and the notices; a graph of more
// blocks than the builder shows (saved by an earlier version) opens as its script in the editor and
// leaves the builder's graph as it was.
TEST_F(BuilderScreen, aHugeStoredNameIsShownShortenedAndAHugeGraphIsRefused) {
    const std::string name(300000, 'g');
    VBGraph named;
    named.name = name;
    named.blocks.push_back(VBBlock::make(VBKind::Stop{}));
    LibraryStore& library = model->session().library();
    library.saveDocument(DocumentKind::visualGraph, name, *VisualBuilderState::json(named));
    VBGraph huge;
    huge.name = "Huge";
    for (int n = 0; n <= VisualBuilderState::maxOpenedBlocks; ++n) huge.blocks.push_back(VBBlock::make(VBKind::Stop{}));
    library.saveDocument(DocumentKind::visualGraph, "Huge", *VisualBuilderState::json(huge));
    build();

    QAction* longName = nullptr;
    for (QAction* action : view->graphMenu()->actions())
        if (action->text().startsWith(QStringLiteral("ggg"))) longName = action;
    ASSERT_NE(longName, nullptr);
    EXPECT_LT(longName->text().size(), 1000);
    longName->trigger();
    settle();
    EXPECT_EQ(builder().graph().name, name);
    const QString field = view->nameField()->text();
    EXPECT_LE(field.size(), 1001);
    EXPECT_TRUE(field.endsWith(QStringLiteral("\u2026")));
    const QString shown = get<HighlightedSource>("automation-builder-source")->source();
    EXPECT_LT(shown.size(), 3000);
    EXPECT_NE(shown.indexOf(QStringLiteral("\u2026")), -1);
    EXPECT_EQ(source().size(), VBCodegen::source(named).size());  // the script itself is whole

    item(view->graphMenu(), "Huge")->trigger();
    settle();
    EXPECT_EQ(notice(),
              "The saved graph \"Huge\" is too large to open: it has more than 1,000 blocks; its script is opened in "
              "the editor.");
    EXPECT_EQ(builder().graph().name, name);
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    ASSERT_TRUE(model->activeDocument());
    EXPECT_EQ(model->activeDocument()->name, "Huge");
    EXPECT_TRUE(model->activeDocument()->source == VBCodegen::source(huge));
    builder().save(*model);
    EXPECT_LT(notice().size(), 1000u);
}

// Import from Script of 20,000 blocks (a script the editor takes) is refused at once with the
// reason in the banner, and nothing changes; a script of as many blocks as the builder shows
// imports, its cards made as the flow scrolls to them, the last one too. (Before, the cards were
// built and laid out one by one on the interface thread: 4,000 held the window for a minute,
// 20,000 for hours.)
TEST_F(BuilderScreen, anImportOfMoreBlocksThanTheBuilderShowsIsRefusedAtOnce) {
    build();
    add(view->blocks(), "Stop");
    const VBGraph graph = builder().graph();
    const std::string shownSource = source();
    const auto stops = [](int count) {
        std::string body;
        for (int i = 0; i < count; ++i) body += "    stop\n";
        return script("Many", body);
    };
    {
        const FreezeGuard guard("importing a script of 20,000 blocks");
        open("Twenty thousand", stops(20000));
        click(view->importButton());
    }
    ASSERT_TRUE(view->importBanner()->isVisible());
    EXPECT_EQ(get<QLabel>("automation-builder-import-failure-text")->text().toStdString(),
              "Not imported. A script of more than 1,000 blocks is not supported by the Visual Builder. Nothing was "
              "changed.");
    EXPECT_EQ(builder().graph(), graph);
    EXPECT_EQ(source(), shownSource);
    EXPECT_EQ(view->blocks()->cards().size(), 1u);

    open("A thousand", stops(VisualBuilderState::maxOpenedBlocks));
    click(view->importButton());
    EXPECT_FALSE(view->importBanner()->isVisible());
    EXPECT_EQ(view->blocks()->count(), VisualBuilderState::maxOpenedBlocks);
    const std::vector<VBBlockView*> cards = view->blocks()->cards();
    ASSERT_FALSE(cards.empty());
    EXPECT_LT(cards.size(), 200u) << "cards made for blocks far out of view";
    EXPECT_EQ(view->blocks()->connectorCount(), static_cast<int>(cards.size()) + 1);
    EXPECT_EQ(cards.front()->block().id, builder().graph().blocks.front().id);
    EXPECT_TRUE(cards.front()->isVisibleTo(window.get()));
    const int firstAt = cards.front()->mapTo(view->blocks(), QPoint()).y();
    const QPointer<VBBlockView> last = view->blocks()->reveal(VisualBuilderState::maxOpenedBlocks - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->block().id, builder().graph().blocks.back().id);
    EXPECT_TRUE(last->isVisibleTo(window.get()));
    EXPECT_GT(last->mapTo(view->blocks(), QPoint()).y(), firstAt);

    // A block more than the builder opens: Save Graph says why and stores nothing.
    add(view->blocks(), "Stop");
    EXPECT_EQ(VBTree::count(builder().graph().blocks), VisualBuilderState::maxOpenedBlocks + 1);
    item(view->graphMenu(), "Save Graph")->trigger();
    settle();
    EXPECT_EQ(notice(), "The graph is too large to be saved: it has more than 1,000 blocks.");
    EXPECT_TRUE(model->session().library().documents(DocumentKind::visualGraph).empty());
    EXPECT_TRUE(builder().hasUnsavedChanges());
}

// A saved graph named as hostile markup: the screen and the graph menu show it literally, and
// "Delete Saved Graph" with its items is drawn as destructive in both appearances.
TEST_F(BuilderScreen, aHostileGraphNameShowsLiterallyAndDeletingIsDrawnAsDestructive) {
    VBGraph graph;
    graph.name = hostileName;
    model->session().library().saveDocument(DocumentKind::visualGraph, hostileName, *VisualBuilderState::json(graph));
    build();
    QMenu* menu = view->graphMenu();
    ASSERT_NE(item(menu, "Delete Saved Graph"), nullptr);
    item(menu, menuText(QString::fromUtf8(hostileName)))->trigger();
    settle();
    EXPECT_EQ(view->nameField()->text(), QString::fromUtf8(hostileName));
    grabBoth(*window, "builder-hostile-name");
    EXPECT_EQ(userTextFaults(*view->graphMenu()), std::vector<std::string>());
    menu = view->graphMenu();
    EXPECT_EQ(itemsDrawnInDanger(*menu),
              (std::vector<std::string>{"light: Delete Saved Graph", "dark: Delete Saved Graph"}));
    QMenu* remove = item(menu, "Delete Saved Graph")->menu();
    EXPECT_EQ(itemsDrawnInDanger(*remove), (std::vector<std::string>{"light: " + menuText(QString::fromUtf8(hostileName)).toStdString(),
                                                                     "dark: " + menuText(QString::fromUtf8(hostileName)).toStdString()}));
}

TEST_F(BuilderScreen, importTakesTheActiveScriptOrShowsWhyNot) {
    build();
    add(view->blocks(), "Stop");
    const VBGraph graph = builder().graph();
    const std::string shownSource = source();

    // No active document: nothing happens at all.
    model->setActiveDocumentID(std::nullopt);
    model->showNotice("before");
    click(view->importButton());
    EXPECT_EQ(builder().graph(), graph);
    EXPECT_EQ(notice(), "before");
    EXPECT_FALSE(view->importBanner()->isVisible());

    open("Unsupported", script("Later", "    wait until bar 9"));
    click(view->importButton());
    EXPECT_TRUE(view->importBanner()->isVisible());
    const QString banner = get<QLabel>("automation-builder-import-failure-text")->text();
    EXPECT_TRUE(banner.startsWith("Not imported. ")) << banner.toStdString();
    EXPECT_TRUE(banner.endsWith(" is not supported by the Visual Builder. Nothing was changed."))
        << banner.toStdString();
    EXPECT_EQ(builder().graph(), graph);
    EXPECT_EQ(source(), shownSource);
    EXPECT_EQ(view->sourceView()->source().toStdString(), shownSource);
    grabBoth(*window, "builder-import-failure");
    click(get<QAbstractButton>("automation-builder-import-dismiss"));
    EXPECT_FALSE(view->importBanner()->isVisible());

    open("Example", VBCodegen::source(exampleGraph()));
    int compiles = 0;
    QObject::connect(&builder(), &VisualBuilderState::resultChanged, [&] { ++compiles; });
    click(view->importButton());
    // Building every card of the imported graph reports no edit of its own.
    EXPECT_EQ(compiles, 1);
    EXPECT_EQ(notice(), "Imported 10 blocks from the script");
    EXPECT_EQ(view->blocks()->cards().size(), 4u);
    EXPECT_EQ(view->graphButton()->text(), "Graph (edited)");
}

TEST_F(BuilderScreen, theValidityLabelValidateRunAndOpenAsScript) {
    build();
    VBKind::Over empty{};
    empty.duration = VBValue::beats(4);
    VBGraph graph;
    graph.name = "Checks";
    graph.blocks = {
        VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::string("loud")}),
        VBBlock::make(empty), VBBlock::make(empty)};
    builder().replace(graph);
    settle();
    EXPECT_EQ(builder().result().errors().size(), 1u);
    EXPECT_EQ(builder().result().warnings().size(), 2u);
    EXPECT_EQ(view->validityLabel()->text(), "1 error");
    EXPECT_EQ(view->validityLabel()->symbol(), "xmark.octagon.fill");
    EXPECT_EQ(view->validityLabel()->color().dark, KOVA::Palette::danger.dark);
    EXPECT_FALSE(view->runButton()->isEnabled());
    EXPECT_FALSE(view->diagnosticsPane()->isHidden());
    ASSERT_EQ(view->diagnosticRows().size(), 3u);
    EXPECT_EQ(view->diagnosticRows()[0].toStdString(),
              VisualBuilderView::diagnosticText(builder().result().diagnostics[0]));
    EXPECT_TRUE(view->diagnosticRows()[0].startsWith("Line 3: "));
    EXPECT_TRUE(view->diagnosticRows()[1].endsWith("[W-OVER]"));
    click(get<QAbstractButton>("automation-builder-validate"));
    EXPECT_EQ(notice(), "1 error in the generated script");
    grabBoth(*window, "builder-one-error-two-warnings");

    click(card(top(0).id)->removeButton());
    EXPECT_EQ(view->validityLabel()->text(), "Valid, 2 warnings");
    EXPECT_EQ(view->validityLabel()->color().dark, KOVA::Palette::warning.dark);
    EXPECT_EQ(view->diagnosticRows().size(), 2u);
    EXPECT_TRUE(view->runButton()->isEnabled());
    click(get<QAbstractButton>("automation-builder-validate"));
    EXPECT_EQ(notice(), "The generated script is valid (2 warnings)");

    // A playing deck makes Run ask first; the run is the builder's.
    play(0);
    click(view->runButton());
    ASSERT_TRUE(studio->pendingRun().has_value());
    EXPECT_EQ(studio->pendingRun()->origin, "builder");
    EXPECT_EQ(studio->pendingRun()->title, "Checks");
    EXPECT_EQ(studio->pendingRun()->source, source());
    EXPECT_FALSE(studio->pendingRun()->automation.has_value());
    model->refreshSlow();
    EXPECT_TRUE(model->runs().empty());
    studio->cancelPendingRun();
    model->session().engine().pause(0);
    model->refreshFast();
    click(view->runButton());
    EXPECT_FALSE(studio->pendingRun().has_value());
    model->refreshSlow();
    EXPECT_EQ(model->runs().size(), 1u);

    const std::size_t documents = model->documents().size();
    const VBGraph kept = builder().graph();
    studio->setMode(StudioMode::builder);
    click(get<QAbstractButton>("automation-builder-open-script"));
    EXPECT_EQ(model->documents().size(), documents + 1);
    ASSERT_TRUE(model->activeDocument().has_value());
    EXPECT_EQ(model->activeDocument()->name, "Checks");
    EXPECT_EQ(model->activeDocument()->source, source());
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    EXPECT_EQ(builder().graph(), kept);
}

TEST_F(BuilderScreen, simulateHandsTheGeneratedScriptToTheStudio) {
    build();
    add(view->blocks(), "Wait");
    click(get<QAbstractButton>("automation-builder-simulate"));
    settle();
    EXPECT_EQ(studio->tab(), StudioTab::simulator);
    ASSERT_TRUE(studio->simulation().has_value());
    EXPECT_EQ(studio->simulation()->source, source());
    EXPECT_EQ(studio->simulation()->title, "Untitled");
    EXPECT_FALSE(studio->simulation()->docID.has_value());
}

// The source pane rewrites only the runs that changed; what it shows is always what a fresh
// view of the same text shows, colours included.
TEST(BuilderSourcePane, anUpdatedSourceShowsExactlyWhatAFreshOneShows) {
    const QString example = QString::fromStdString(VBCodegen::source(exampleGraph()));
    QString middle = example;
    middle.replace("0.25", "0.5");
    const std::vector<QString> texts = {
        example,
        middle,
        "// a new first line\n" + middle,
        middle.left(middle.size() / 2) + "\"unterminated " + middle.mid(middle.size() / 2),
        "",
        QStringLiteral("\U0001F3B5 deck.A.play() // go\nwait 1bar"),
        QStringLiteral("\U0001F3B5\U0001F3B5 deck.A.play() // go\nwait 1bar"),
        example,
        example.left(example.size() - 10),
    };
    HighlightedSource shown;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(80).toStdString());
        shown.setSource(text);
        HighlightedSource fresh;
        fresh.setSource(text);
        // A view fills a few milliseconds at a time: a busy machine leaves either one part-filled
        // until the event loop comes round again.
        ASSERT_TRUE(test::waitUntil([&] { return !shown.colouringPending() && !fresh.colouringPending(); }));
        ASSERT_EQ(shown.toPlainText(), text);
        for (int position = 0; position < text.size(); ++position) {
            QTextCursor a(shown.document());
            a.setPosition(position + 1);
            QTextCursor b(fresh.document());
            b.setPosition(position + 1);
            ASSERT_EQ(a.charFormat().foreground().color(), b.charFormat().foreground().color())
                << "at " << position << " of " << text.toStdString();
            ASSERT_EQ(a.charFormat().font().italic(), b.charFormat().font().italic());
        }
    }
}

// Every symbol the builder draws is one of our own icons.
TEST(BuilderSymbols, everySymbolTheBuilderDrawsIsOurs) {
    for (const char* symbol : {"square.stack.3d.up",
                               "arrow.down.doc",
                               "exclamationmark.triangle.fill",
                               "play.circle.fill",
                               "xmark.octagon.fill",
                               "checkmark.circle.fill",
                               "checkmark.seal",
                               "chart.xyaxis.line",
                               "play.fill",
                               "arrow.up.forward.square",
                               "plus.circle.fill",
                               "antenna.radiowaves.left.and.right",
                               "hourglass",
                               "opticaldisc",
                               "slider.vertical.3",
                               "sparkles",
                               "line.diagonal.arrow",
                               "arrow.triangle.branch",
                               "repeat",
                               "stop.fill",
                               "chevron.up",
                               "chevron.down",
                               "xmark",
                               "arrow.right",
                               "minus.circle",
                               "plus",
                               "minus"})
        EXPECT_TRUE(Symbols::has(symbol)) << symbol;
}

}  // namespace
}  // namespace kova::test
