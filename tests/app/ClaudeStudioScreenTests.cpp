#include "features/docs/MarkdownText.h"
#include "features/claude/ClaudeStudioView.h"
#include "script/compiler/ScriptCompiler.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "ClaudeTestSupport.h"
#include "ScreenTestSupport.h"
#include "design/BuildSteps.h"
#include "design/Panel.h"
#include "features/claude/ClaudeConfirmSheet.h"
#include "features/claude/ClaudeParts.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeTurnView.h"
#include "features/settings/SettingsLaunchOption.h"
#include "features/settings/SettingsNavigation.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "support/HangLimit.h"
#include "support/ScreensBuilt.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using test::ScreenFixture;
using test::ScriptedResponse;
using test::waitUntil;

// The screen in a window of the minimum main-window size, over the fixture's model.
struct ClaudeScreenTest : ::testing::Test, test::ClaudeFixture {
    std::unique_ptr<test::CanvasWindow> window;
    ClaudeStudioView* view = nullptr;

    ClaudeStudioView& show(AppModel& over) {
        window = std::make_unique<test::CanvasWindow>(QSize(1180, 800));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ClaudeStudioView(over, window.get());
        layout->addWidget(view);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
        ClaudeAccess::shared().waitUntilIdle();
        QApplication::processEvents();
        return *view;
    }
    ClaudeStudioView& show() { return show(*model); }
    void TearDown() override {
        window.reset();
        SettingsLaunchOption::resetForTests();
        SettingsNavigation::shared().setTab(SettingsTab::audio);
        KOVA::setCurrentAppearance(Appearance::dark);
    }
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    void type(const QString& text) {
        auto* prompt = find<QPlainTextEdit>(QStringLiteral("claude-prompt"));
        ASSERT_NE(prompt, nullptr);
        prompt->setFocus();
        QTest::keyClicks(prompt, text);
    }
    // Sends a prompt without the sheet and waits for its turn.
    void ask(const QString& prompt, std::size_t turns) {
        confirmOff();
        type(prompt);
        click(QStringLiteral("claude-send"));
        ASSERT_TRUE(waitUntil([&] { return view->studio().turns().size() == turns && !view->studio().streaming(); }));
        QApplication::processEvents();
    }
    static std::string shownText(const QWidget& root) {
        std::string all;
        for (const QLabel* label : root.findChildren<QLabel*>()) {
            if (label->textFormat() == Qt::PlainText) {
                all += label->text().toStdString() + "\n";
            } else {
                QTextDocument document;
                document.setHtml(label->text());
                all += document.toPlainText().toStdString() + "\n";
            }
        }
        // Rendered Markdown is drawn as formatted text, not through labels.
        for (const FormattedText* text : root.findChildren<FormattedText*>()) all += text->text().toStdString() + "\n";
        return all;
    }
    void grab(const std::string& name) { ScreenFixture::grabBoth(*window, name); }
    // The screen on the improve task, sharing the open script "Intro".
    void showImprovingIntro() {
        storeKey();
        const QUuid document =
            model->newDocument("Intro", "automation \"Build Up\" {\n    deck.A.volume = -6dB\n}\n", ScriptRecord::Origin::user);
        model->setActiveDocumentID(document);
        show();
        click(QStringLiteral("claude-task-improve"));
    }
};

TEST_F(ClaudeScreenTest, setUpFaceOpensSettingsOnTheAIPage) {
    show();
    EXPECT_FALSE(view->showsWorkingLayout());
    ASSERT_NE(find(QStringLiteral("claude-setup")), nullptr);
    grab("setup");
    SettingsNavigation::shared().setTab(SettingsTab::mixer);
    QSignalSpy opened(&SettingsNavigation::shared(), &SettingsNavigation::openRequested);
    find(QStringLiteral("claude-setup"))->setFocus();
    QTest::keyClick(find(QStringLiteral("claude-setup")), Qt::Key_Return);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(SettingsNavigation::shared().tab(), SettingsTab::ai);
    click(QStringLiteral("claude-open-settings"));
    EXPECT_EQ(opened.count(), 2);
}

TEST_F(ClaudeScreenTest, savingAKeyFlipsTheFaceAndRemovingFlipsItBack) {
    show();
    ASSERT_FALSE(view->showsWorkingLayout());
    ClaudeAccess::shared().save("sk-ant-a-new-key-123");
    ClaudeAccess::shared().waitUntilIdle();
    EXPECT_TRUE(view->showsWorkingLayout());
    ClaudeAccess::shared().remove();
    ClaudeAccess::shared().waitUntilIdle();
    EXPECT_FALSE(view->showsWorkingLayout());
    // Nothing of the key ever shows on the screen.
    EXPECT_EQ(shownText(*view).find("sk-ant-a-new"), std::string::npos);
}

TEST_F(ClaudeScreenTest, claudeTaskOptionIsExactAndAppliedOncePerScreen) {
    for (const auto& [text, expected] : std::vector<std::pair<std::string, AssistantTask>>{
             {"midi", AssistantTask::midi}, {"MIDI", AssistantTask::generate}}) {
        test::TempDir other;
        LaunchOptions options = test::testOptions(other / "data");
        options.pairs["KOVAClaudeTask"] = text;
        AppModel launched(options, test::testServices());
        show(launched);
        EXPECT_EQ(view->studio().task(), expected) << text;
        view->studio().setTask(AssistantTask::plan);
        window->hide();
        window->show();
        QApplication::processEvents();
        EXPECT_EQ(view->studio().task(), AssistantTask::plan) << "applied again on a later showing";
        window.reset();
        launched.shutdown();
    }
}

TEST_F(ClaudeScreenTest, openSettingsOptionOnceAndWrongCaseOpensWithoutSwitching) {
    SettingsLaunchOption::setDelay(20ms);
    QSignalSpy opened(&SettingsNavigation::shared(), &SettingsNavigation::openRequested);
    {
        test::TempDir other;
        LaunchOptions options = test::testOptions(other / "data");
        options.pairs["KOVAOpenSettings"] = "automation";
        AppModel launched(options, test::testServices());
        show(launched);
        ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }));
        EXPECT_EQ(SettingsNavigation::shared().tab(), SettingsTab::automation);
        window.reset();
        show(launched);  // a later showing in the same process does nothing more
        ASSERT_TRUE(test::waitPastTimers(SettingsLaunchOption::delay()));
        EXPECT_EQ(opened.count(), 1);
        window.reset();
        launched.shutdown();
    }
    SettingsLaunchOption::resetForTests();
    SettingsLaunchOption::setDelay(20ms);
    SettingsNavigation::shared().setTab(SettingsTab::audio);
    test::TempDir other;
    LaunchOptions options = test::testOptions(other / "data");
    options.pairs["KOVAOpenSettings"] = "Automation";
    AppModel launched(options, test::testServices());
    show(launched);
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 2; }));
    EXPECT_EQ(SettingsNavigation::shared().tab(), SettingsTab::audio);
    window.reset();
    launched.shutdown();
}

TEST_F(ClaudeScreenTest, sheetReturnSendsEscapeCancelsCtrlReturnOpensIt) {
    storeKey();
    show();
    ASSERT_TRUE(view->showsWorkingLayout());
    type(QStringLiteral("Fade deck A out"));
    QTest::keyClick(find(QStringLiteral("claude-prompt")), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(view->studio().pending());
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_TRUE(view->sheet()->isVisible());
    ScreenFixture::grabBoth(*view->sheet(), "sheet");
    QTest::keyClick(view->sheet(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view->studio().pending());
    EXPECT_EQ(view->studio().prompt(), "Fade deck A out");
    EXPECT_EQ(server.requestCount(), 0u);

    server.enqueue(test::streamedAnswer({"Done."}));
    click(QStringLiteral("claude-send"));
    ASSERT_NE(view->sheet(), nullptr);
    QTest::keyClick(view->sheet(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view->studio().turns().size() == 1 && !view->studio().streaming(); }));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(view->studio().pending());
}

// Ctrl+. belongs to Stop while the streaming section exists and returns to stop-all afterwards.
TEST_F(ClaudeScreenTest, ctrlPeriodStopsWhileStreamingAndReturnsToStopAll) {
    storeKey();
    show();
    auto* stopAll = new QAction(QStringLiteral("Stop All Automations"), window.get());
    stopAll->setObjectName(QStringLiteral("stop-all"));
    stopAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    window->addAction(stopAll);
    ScriptedResponse slow = test::streamedAnswer({"Part of the answer, "});
    slow.chunks.pop_back();
    slow.stallAfterChunks = test::hangLimit();  // until the call is cancelled
    server.enqueue(slow);
    confirmOff();
    type(QStringLiteral("Slow one"));
    click(QStringLiteral("claude-send"));
    ASSERT_TRUE(waitUntil([&] { return view->studio().streamText() == "Part of the answer, "; }));
    QApplication::processEvents();
    EXPECT_TRUE(stopAll->shortcut().isEmpty());
    EXPECT_EQ(find<TextWell>(QStringLiteral("claude-stream-text"))->text(), QStringLiteral("Part of the answer, "));
    grab("streaming");
    QTest::keyClick(window.get(), Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->studio().turns().size() == 1 && !view->studio().streaming(); }));
    EXPECT_EQ(view->studio().turns()[0].error, "Cancelled.");
    QApplication::processEvents();
    EXPECT_EQ(stopAll->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
}

TEST_F(ClaudeScreenTest, validatedProposalWithDiffRunsLiveAsClaude) {
    showImprovingIntro();
    EXPECT_TRUE(view->studio().includeScript());
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    ask(QStringLiteral("Lower it less"), 1);
    ASSERT_NE(find(QStringLiteral("claude-proposal")), nullptr);
    ASSERT_NE(find(QStringLiteral("claude-proposal-diff")), nullptr);
    auto* diff = find<ClaudeDiffView>(QStringLiteral("claude-diff"));
    ASSERT_NE(diff, nullptr);
    EXPECT_GT(diff->added(), 0);
    bool titled = false;
    for (const SectionLabel* label : view->findChildren<SectionLabel*>())
        titled = titled || label->text() == QStringLiteral("Changes against \"Intro\"");
    EXPECT_TRUE(titled);
    ScreenFixture::grabSizes(*window, "validated-proposal");

    click(QStringLiteral("claude-proposal-run"));
    auto* turnView = view->findChild<ClaudeTurnView*>(QStringLiteral("claude-turn"));
    ASSERT_NE(turnView, nullptr);
    ASSERT_NE(turnView->runAlert(), nullptr);
    EXPECT_NE(turnView->runAlert()->text().toStdString().find("take control of deck A, B"), std::string::npos);
    QTest::mouseClick(turnView->runAlert()->findChild<QPushButton*>(QStringLiteral("claude-run-confirm")), Qt::LeftButton);
    QApplication::processEvents();
    model->refreshSlow();
    ASSERT_FALSE(model->runs().empty());
    EXPECT_EQ(model->runs().back().origin, "claude");
}

// Each diff row is one element for assistive technology, labelled by its kind.
TEST(ClaudeDiffAccessibility, eachRowIsLabelledAddedRemovedOrUnchanged) {
    ClaudeDiffView diff("automation \"A\" {\n    deck.A.volume = -6dB\n}\n",
                        "automation \"A\" {\n    deck.A.volume = -3dB\n}\n");
    diff.resize(600, 200);
    diff.show();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&diff);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->childCount(), 1 + 4);
    EXPECT_EQ(element->child(0)->text(QAccessible::Name), "1 lines added, 1 lines removed");
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 1; i < element->childCount(); ++i)
        rows.emplace_back(element->child(i)->text(QAccessible::Name), element->child(i)->text(QAccessible::Value));
    EXPECT_EQ(rows, (std::vector<std::pair<QString, QString>>{{"Unchanged", "automation \"A\" {"},
                                                                {"Removed", "    deck.A.volume = -6dB"},
                                                                {"Added", "    deck.A.volume = -3dB"},
                                                                {"Unchanged", "}"}}));
    EXPECT_EQ(element->indexOfChild(element->child(3)), 3);
    EXPECT_FALSE(element->child(2)->rect().isEmpty());
}

TEST_F(ClaudeScreenTest, invalidProposalCannotRunAndOutsideTextStaysPlain) {
    storeKey();
    show();
    server.enqueue(test::streamedAnswer(
        {"<b>bold</b> <img src=x> and a broken script:\n```kovadj\nautomation \"x\" {\n    deck.Q.nothing(\n}\n```\n"}));
    ask(QStringLiteral("<i>Write</i> it"), 1);
    auto* run = find<QAbstractButton>(QStringLiteral("claude-proposal-run"));
    ASSERT_NE(run, nullptr);
    EXPECT_FALSE(run->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("claude-proposal-test"))->isEnabled());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("claude-proposal-save"))->isEnabled());
    ASSERT_NE(find(QStringLiteral("claude-proposal-run-note")), nullptr);
    const std::string shown = shownText(*view);
    EXPECT_NE(shown.find("<b>bold</b> <img src=x>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<i>Write</i> it"), std::string::npos);
    grab("invalid-proposal");
}

TEST_F(ClaudeScreenTest, midiCardSavesUnderTheFreeName) {
    MIDIMappingProfile mine;
    mine.name = "club";
    model->session().saveMIDIProfile(mine, false);
    storeKey();
    show();
    click(QStringLiteral("claude-task-midi"));
    ASSERT_TRUE(find(QStringLiteral("claude-share-controller"))->isVisibleTo(view));
    server.enqueue(test::streamedAnswer({test::midiAnswer}));
    ask(QStringLiteral("Map my controller"), 1);
    ASSERT_NE(find(QStringLiteral("claude-midi-proposal")), nullptr);
    ASSERT_NE(find(QStringLiteral("claude-midi-issues")), nullptr);
    grab("midi-card");
    click(QStringLiteral("claude-midi-save"));
    auto* turnView = view->findChild<ClaudeTurnView*>(QStringLiteral("claude-turn"));
    ASSERT_NE(turnView->mappingDialog(), nullptr);
    EXPECT_TRUE(turnView->mappingDialog()->text().startsWith(QStringLiteral("\"Club 2\" with 1 mappings")));
    QTest::mouseClick(turnView->mappingDialog()->findChild<QPushButton*>(QStringLiteral("claude-midi-save-only")),
                      Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(model->notice(), "MIDI mapping \"Club 2\" saved");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* save = find<QAbstractButton>(QStringLiteral("claude-midi-save"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->text(), QStringLiteral("Saved"));
}

TEST_F(ClaudeScreenTest, aNewTurnKeepsAnEarlierTurnsOpenTrace) {
    storeKey();
    show();
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    ask(QStringLiteral("First"), 1);
    auto* first = view->findChild<ClaudeTurnView*>(QStringLiteral("claude-turn"));
    ASSERT_NE(first, nullptr);
    click(QStringLiteral("claude-proposal-trace"));
    QApplication::processEvents();
    EXPECT_TRUE(first->showTrace());
    view->findChild<QAbstractButton*>(QStringLiteral("claude-turn-sent-toggle"))->click();
    EXPECT_TRUE(first->showSent());
    server.enqueue(test::streamedAnswer({"Plain words."}));
    ask(QStringLiteral("Second"), 2);
    const QList<ClaudeTurnView*> turns = view->findChildren<ClaudeTurnView*>(QStringLiteral("claude-turn"));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_TRUE(turns.contains(first));
    EXPECT_TRUE(first->showTrace());
    EXPECT_TRUE(first->showSent());
    EXPECT_EQ(view->conversation()->turnViewCount(), 2);
}

// Showing and hiding the trace, and a save, keep the script and the diff blocks as built.
TEST_F(ClaudeScreenTest, theTraceToggleAndASaveKeepTheScriptAndDiffBlocks) {
    showImprovingIntro();
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    ask(QStringLiteral("Lower it less"), 1);
    auto* turnView = view->findChild<ClaudeTurnView*>(QStringLiteral("claude-turn"));
    ASSERT_NE(turnView, nullptr);
    QWidget* script = find(QStringLiteral("claude-proposal-script"));
    QWidget* diff = find(QStringLiteral("claude-diff"));
    ASSERT_NE(script, nullptr);
    ASSERT_NE(diff, nullptr);
    const auto traceButton = [&] { return find<ClaudeButton>(QStringLiteral("claude-proposal-trace")); };
    ASSERT_NE(traceButton(), nullptr);
    const QString closed = traceButton()->text();
    for (const bool open : {true, false}) {
        traceButton()->click();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(turnView->showTrace(), open);
        EXPECT_EQ(traceButton()->text() == closed, !open);
        EXPECT_EQ(find(QStringLiteral("claude-proposal-script")), script);
        EXPECT_EQ(find(QStringLiteral("claude-diff")), diff);
    }
    click(QStringLiteral("claude-proposal-save"));
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find<QAbstractButton>(QStringLiteral("claude-proposal-save"))->text(), QStringLiteral("Saved"));
    EXPECT_EQ(find(QStringLiteral("claude-proposal-script")), script);
    EXPECT_EQ(find(QStringLiteral("claude-diff")), diff);
    EXPECT_TRUE(script->isVisibleTo(view));
    EXPECT_TRUE(diff->isVisibleTo(view));
}

// A script with a line wider than the card, improving a shared script: both wells are as tall as
// their rows (no band kept for a scroll bar) and scroll sideways; grabbed at the three window sizes.
TEST_F(ClaudeScreenTest, aWideProposalAndItsDiffScrollSidewaysWithNoEmptyBand) {
    showImprovingIntro();
    const std::string wide = "    // Bring the filter on deck A down over sixteen bars while deck B comes in, then hand over "
                             "the low end at the drop and keep the vocal out until the break";
    server.enqueue(test::streamedAnswer({"Here it is.\n```kovadj\nautomation \"Build Up\" {\n    deck.A.volume = -3dB\n" +
                                         wide + "\n}\n```\nIt lowers deck A less."}));
    ask(QStringLiteral("Lower it less"), 1);
    auto* script = find<CodeRows>(QStringLiteral("claude-proposal-script"));
    auto* diff = find<ClaudeDiffView>(QStringLiteral("claude-diff"));
    ASSERT_NE(script, nullptr);
    ASSERT_NE(diff, nullptr);
    const double line = QFontMetricsF(KOVA::systemFont(12, QFont::Normal, true)).height();
    // 4 lines padded 10 above and below, 2.5 between them; 5 diff rows of a line and 1 above and
    // below, inset 4 in the well.
    EXPECT_EQ(script->height(), static_cast<int>(std::ceil(10 + 4 * line + 3 * 2.5 + 10)));
    EXPECT_EQ(diff->lines()->height(), static_cast<int>(std::ceil(4 + 5 * (line + 2) + 4)));
    EXPECT_EQ(script->parentWidget()->height(), script->height());
    for (CodeRows* rows : {script, diff->lines()}) {
        ASSERT_GT(rows->maximumScroll(), 0);
        // Shift with the wheel goes sideways; the wheel alone is left to the conversation.
        QWheelEvent down(QPointF(20, 10), rows->mapToGlobal(QPointF(20, 10)), {}, QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rows, &down);
        EXPECT_FALSE(down.isAccepted());
        EXPECT_EQ(rows->scrolled(), 0);
        QWheelEvent sideways(QPointF(20, 10), rows->mapToGlobal(QPointF(20, 10)), {}, QPoint(0, -120), Qt::NoButton,
                             Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rows, &sideways);
        EXPECT_GT(rows->scrolled(), 0);
        rows->scrollTo(0);
    }
    ScreenFixture::grabSizes(*window, "wide-proposal");
}

// A proposal past the compiler's limit is shown line by line as it stands: colouring megabytes of
// it held the interface thread for seconds.
TEST_F(ClaudeScreenTest, aProposalPastTheScriptLimitIsShownUncoloured) {
    showImprovingIntro();
    std::string body;
    int lines = 2;
    while (body.size() <= CompileLimits::maxSourceBytes) {
        body += "    // keep the low end of deck B out until the drop\n";
        ++lines;
    }
    server.enqueue(test::streamedAnswer({"Here it is.\n```kovadj\nautomation \"Long\" {\n" + body + "}\n```\nDone."}));
    ask(QStringLiteral("Make it long"), 1);
    auto* script = find<CodeRows>(QStringLiteral("claude-proposal-script"));
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->rows().empty()) << "the rows are the text's lines, not coloured runs";
    EXPECT_EQ(script->rowCount(), lines);
    EXPECT_EQ(script->rowText(0), QStringLiteral("automation \"Long\" {"));
}

// Diff rows: the marker centred in a 12-point frame after 6 points of padding, the text 8 points
// after the frame, every row at least 560 wide; selecting all and copying gives the lines.
TEST(ClaudeDiffView, rowsHaveTheMarkerFrameAndMinimumWidth) {
    ClaudeDiffView diff("a = 1\nb = 2\n", "a = 1\nb = 3\n");
    diff.resize(700, 200);
    diff.show();
    QApplication::processEvents();
    CodeRows* rows = diff.lines();
    EXPECT_EQ(rows->sizeHint().width(), 560);
    EXPECT_EQ(rows->maximumScroll(), 0);
    const QImage image = rows->grab().toImage();
    // The added row (the third): its marker's ink and the start of its text.
    const QRect row = rows->rowRect(2);
    const QColor background = image.pixelColor(image.width() - 20, row.center().y());
    int markerLeft = -1, markerRight = -1, textLeft = -1;
    for (int x = 0; x < 60; ++x)
        for (int y = row.top() + 2; y <= row.bottom() - 2; ++y) {
            if (image.pixelColor(x, y) == background) continue;
            if (x < 22) {
                if (markerLeft < 0) markerLeft = x;
                markerRight = x;
            } else if (textLeft < 0) {
                textLeft = x;
            }
        }
    ASSERT_GE(markerLeft, 0);
    EXPECT_NEAR((markerLeft + markerRight + 1) / 2.0, 6 + 6, 1.5);
    EXPECT_GE(textLeft, 6 + 12 + 8);
    EXPECT_LE(textLeft, 6 + 12 + 8 + 2);
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(rows->selectedText(), QStringLiteral("a = 1\nb = 2\nb = 3"));
}

// A long explanation is read on the task pool: the turn shows at once with a note, the text
// follows, and a rebuild of the outcome keeps it rather than reading it again.
TEST_F(ClaudeScreenTest, aLongExplanationFollowsTheTurnAndIsKeptAcrossRebuilds) {
    std::string answer;
    while (answer.size() < 200'000) answer += "*a";
    ClaudeStudioModel studio(*model);
    ClaudeTurn turn;
    turn.id = QUuid::createUuid();
    turn.task = AssistantTask::explain;
    turn.prompt = "Explain";
    turn.sentText = "Explain";
    turn.proposal = ScriptAssistant::evaluate(answer, AssistantTask::explain, SimulationConfig());
    turn.answer = turn.proposal->answer;
    studio.appendTurn(turn);
    QScrollArea area;
    area.resize(900, 700);
    area.setWidgetResizable(true);
    auto* turnView = new ClaudeTurnView(studio, turn.id);
    area.setWidget(turnView);
    area.show();
    EXPECT_NE(turnView->findChild<QWidget*>(QStringLiteral("claude-turn-explanation-pending")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return turnView->findChild<FormattedText*>() != nullptr; }));
    auto* text = turnView->findChild<FormattedText*>();
    EXPECT_EQ(text->text().count(QLatin1Char('a')), 100'000);
    EXPECT_EQ(turnView->findChild<QWidget*>(QStringLiteral("claude-turn-explanation-pending")), nullptr);
    turnView->refresh();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(turnView->findChild<FormattedText*>(), text);
    EXPECT_TRUE(text->isVisibleTo(turnView));
}

// The live text shows a long line without line feeds in pieces of bounded length, keeps the
// text exactly as streamed, and shows the pieces appended in one pass of the event loop together.
TEST(TextWell, longLinesShowInBoundedPiecesAndTheTextStaysExact) {
    QString line;
    while (line.size() < 5000) line += QStringLiteral("word ");
    TextWell well(line.left(2500), 12, KOVA::Palette::textPrimary, 0);
    well.append(line.mid(2500, 1000));
    well.append(QStringLiteral("\n") + line.mid(3500));
    EXPECT_EQ(well.text(), line.left(3500) + QStringLiteral("\n") + line.mid(3500));
    QApplication::processEvents();
    const QTextDocument* document = well.editor()->document();
    int longest = 0;
    QString shown;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        longest = std::max(longest, static_cast<int>(block.text().size()));
        shown += block.text();
    }
    EXPECT_LE(longest, 1200);
    QString expected = well.text();
    expected.remove(QLatin1Char('\n'));
    EXPECT_EQ(shown, expected);
}

// A visit makes the face the key calls for in the click's pass (of the working face, its task
// picker and request) and the rest in later steps, each in its place; made before its window
// shows, the screen is whole at once.
TEST_F(ClaudeScreenTest, aVisitMakesTheShownFaceAtOnceAndTheRestLaterAndAFirstShowAtOnce) {
    const struct {
        const char* what;
        bool key;
        bool shownFirst;
    } cases[] = {
        {"visit without a key", false, true},
        {"visit with a key", true, true},
        {"first show", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.key) {
            storeKey();
            ASSERT_TRUE(QTest::qWaitFor([] { return ClaudeAccess::shared().maskedKey().has_value(); }, test::hangLimitMs()));
        }
        window = std::make_unique<test::CanvasWindow>(QSize(1180, 800));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        if (c.shownFirst) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::hangLimitMs()));
        }
        view = new ClaudeStudioView(*model, window.get());
        layout->addWidget(view);
        const auto made = [&](const char* name) { return find(QString::fromLatin1(name)) != nullptr; };
        EXPECT_EQ(view->showsWorkingLayout(), c.key);
        EXPECT_TRUE(made(c.key ? "claude-prompt" : "claude-open-settings"));
        EXPECT_EQ(made("claude-task-generate"), c.key || !c.shownFirst);
        EXPECT_EQ(made(c.key ? "claude-setup" : "claude-working"), !c.shownFirst);
        EXPECT_EQ(made("claude-context"), !c.shownFirst);
        EXPECT_EQ(view->conversation() == nullptr, c.shownFirst);
        EXPECT_EQ(BuildSteps::pendingUnder(window.get()), c.shownFirst);
        window->show();
        ASSERT_TRUE(test::waitForScreensBuilt(window.get()));
        EXPECT_EQ(view->showsWorkingLayout(), c.key);
        auto* faces = view->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(faces, nullptr);
        ASSERT_EQ(faces->count(), 2);
        EXPECT_EQ(faces->widget(0)->objectName(), "claude-setup");
        EXPECT_EQ(faces->widget(1)->objectName(), "claude-working");
        // The context panel under the request, the conversation right of the column's divider.
        auto* context = find("claude-context");
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->parentWidget()->layout()->indexOf(context), 2);
        ASSERT_NE(view->conversation(), nullptr);
        EXPECT_EQ(faces->widget(1)->layout()->indexOf(view->conversation()), 2);
        EXPECT_EQ(faces->widget(1)->layout()->count(), 3);
        EXPECT_EQ(view->findChildren<ClaudeConversationView*>().size(), 1u);
        if (c.key && c.shownFirst) ScreenFixture::grabSizes(*window, "visited-with-a-key");
    }
}

// A request sent the moment the screen appears (the DJ typed and pressed Ctrl+Return before the
// screen's later steps ran) starts before the conversation column is made: the column, made
// after, shows it in flight with its Stop, which holds Ctrl+. as it does for any request, so the
// key cancels the request instead of stopping every automation; then its turn.
TEST_F(ClaudeScreenTest, aRequestSentBeforeTheConversationIsMadeIsShownInFlightOnceItIs) {
    ClaudeStudioView::registerScreen();
    storeKey();
    ASSERT_TRUE(QTest::qWaitFor([] { return ClaudeAccess::shared().maskedKey().has_value(); }, test::hangLimitMs()));
    confirmOff();
    ScriptedResponse slow = test::streamedAnswer({"Part of the answer, "});
    slow.chunks.pop_back();
    slow.stallAfterChunks = test::hangLimit();  // until the call is cancelled
    server.enqueue(slow);
    MainWindow main(model.get(), nullptr, std::nullopt);
    main.resize(1180, 800);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, test::hangLimitMs()));
    model->setSection(AppSection::claude);
    auto* screen = main.findChild<ClaudeStudioView*>(QStringLiteral("claude-root"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(BuildSteps::pendingUnder(&main));
    auto* prompt = screen->findChild<QPlainTextEdit*>(QStringLiteral("claude-prompt"));
    ASSERT_NE(prompt, nullptr);
    prompt->setFocus();
    QTest::keyClicks(prompt, QStringLiteral("Slow one"));
    QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
    // The key is read off the interface thread; its answer starts the request.
    ClaudeAccess::shared().waitUntilIdle();
    ASSERT_TRUE(screen->studio().streaming());
    ASSERT_EQ(screen->conversation(), nullptr) << "the column was made before the send";

    ASSERT_TRUE(test::waitForScreensBuilt(&main));
    ASSERT_TRUE(waitUntil([&] { return screen->studio().streamText() == "Part of the answer, "; }));
    QApplication::processEvents();
    auto* stop = screen->findChild<QWidget*>(QStringLiteral("claude-stop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isVisible());
    QAction* stopAll = main.action(QStringLiteral("stop-all"));
    EXPECT_TRUE(stopAll->shortcut().isEmpty());
    QTest::keyClick(&main, Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return screen->studio().turns().size() == 1 && !screen->studio().streaming(); }))
        << "Ctrl+. did not cancel the request";
    EXPECT_EQ(screen->studio().turns()[0].error, "Cancelled.");
    QApplication::processEvents();
    EXPECT_EQ(screen->conversation()->turnViewCount(), 1);
    EXPECT_EQ(stopAll->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
}

// Every shortcut of the main window with this screen in it is unique, also while a request streams.
TEST_F(ClaudeScreenTest, noShortcutCollidesInTheMainWindow) {
    ClaudeStudioView::registerScreen();
    storeKey();
    MainWindow main(model.get(), nullptr, std::nullopt);
    main.resize(1180, 800);
    main.show();
    model->setSection(AppSection::claude);
    ASSERT_TRUE(test::waitForScreensBuilt(&main));
    auto* screen = main.findChild<ClaudeStudioView*>(QStringLiteral("claude-root"));
    ASSERT_NE(screen, nullptr);
    const auto check = [&](const char* when) {
        std::set<QString> seen;
        for (QAction* action : main.findChildren<QAction*>()) {
            for (const QKeySequence& key : action->shortcuts()) {
                if (key.isEmpty()) continue;
                EXPECT_TRUE(seen.insert(key.toString()).second)
                    << when << ": " << action->objectName().toStdString() << " " << key.toString().toStdString();
            }
        }
    };
    check("idle");
    ScriptedResponse slow = test::streamedAnswer({"Slow "});
    slow.chunks.pop_back();
    slow.stallAfterChunks = test::hangLimit();  // until the call is cancelled
    server.enqueue(slow);
    confirmOff();
    screen->studio().setPrompt("Go");
    screen->studio().send();
    ASSERT_TRUE(waitUntil([&] { return screen->studio().streamText() == "Slow "; }));
    check("streaming");
    screen->studio().cancel();
    ASSERT_TRUE(waitUntil([&] { return !screen->studio().streaming(); }));
    EXPECT_EQ(main.action(QStringLiteral("stop-all"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
}

}  // namespace
}  // namespace kova
