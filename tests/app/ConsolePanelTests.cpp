#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <future>

#include "AutomationStudioTestSupport.h"
#include "RowStretchSupport.h"
#include "features/automation/panels/ConsoleInputLine.h"
#include "features/automation/panels/ConsolePanel.h"
#include "features/automation/panels/PanelParts.h"
#include "script/tools/Autocomplete.h"

namespace kova::test {
namespace {

TEST(ConsoleSuggestions, commandsOnlyForAWholeDotFreeWord) {
    const ConsoleInputLine::Completions st = ConsoleInputLine::completions("st");
    ASSERT_GE(st.items.size(), 2u);
    EXPECT_EQ(st.prefix, "st");
    EXPECT_EQ(st.items[0], (ConsoleInputLine::Suggestion{"stop", "stop [\"Name\" | all]", "command",
                                                         "Stops one running automation, or all of them."}));
    EXPECT_EQ(st.items[1].insert, "status");
    EXPECT_EQ(st.items[1].detail, "command");
    const std::size_t completer = Autocomplete::completions("st", {}, 12).size();
    EXPECT_EQ(st.items.size(), std::min<std::size_t>(12, 2 + completer)) << "commands first, 12 in all";

    const struct {
        const char* input;
        bool offersCommand;
        const char* prefix;
    } cases[] = {
        {" st", false, "st"},        {"run st", false, "st"},     {"help", false, "help"},
        {"Help", true, "Help"},      {"deck.A.vo", false, "deck.A.vo"},
        {"1.5", false, ""},          {"deck.A.volume = -6", false, ""}, {"stop ", false, ""}, {"", false, ""},
    };
    for (const auto& c : cases) {
        const ConsoleInputLine::Completions shown = ConsoleInputLine::completions(c.input);
        bool command = false;
        for (const auto& s : shown.items) command = command || s.detail == "command";
        EXPECT_EQ(command, c.offersCommand) << c.input;
        EXPECT_EQ(shown.prefix, c.prefix) << c.input;
        if (c.prefix[0] == '\0') {
            EXPECT_TRUE(shown.items.empty()) << c.input;
        }
    }
    const auto help = ConsoleInputLine::completions("Help");
    EXPECT_EQ(help.items.front().insert, "help") << "matched lower-cased, excluded only when equal as typed";

    for (std::size_t n : {ConsoleInputLine::completions("s").items.size(), ConsoleInputLine::completions("d").items.size()})
        EXPECT_LE(n, 12u);
}

TEST(ConsoleSuggestions, acceptingReplacesTheWholeRunAndDropsArguments) {
    EXPECT_EQ(ConsoleInputLine::insertText({"fade(to, over)", "fade", "action", ""}), "fade()");
    EXPECT_EQ(ConsoleInputLine::insertText({"max(a, b)", "max", "builtin", ""}), "max(a, b)");
    EXPECT_EQ(ConsoleInputLine::insertText({"volume", "volume", "gain", ""}), "volume");

    ConsoleInputLine line;
    line.setInput("x = deck.A.vo");
    const auto shown = ConsoleInputLine::completions(line.input());
    ASSERT_FALSE(shown.items.empty());
    line.accept(shown.items.front(), shown.prefix);
    EXPECT_EQ(line.input(), "x = " + ConsoleInputLine::insertText(shown.items.front()));
    EXPECT_EQ(line.suggestion(), 0);
}

TEST(ConsoleSuggestions, controlRightCyclesAndEditsReset) {
    ConsoleInputLine line;
    line.setInput("st");
    const std::size_t count = ConsoleInputLine::completions("st").items.size();
    std::vector<int> seen;
    for (std::size_t i = 0; i <= count; ++i) {
        seen.push_back(line.highlighted(count));
        line.cycle();
    }
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen.back(), 0) << "wraps from the last chip to the first";
    line.cycle();
    line.setInput("sta");
    EXPECT_EQ(line.suggestion(), 0);

    ConsoleInputLine none;
    none.setInput("1.5");
    none.cycle();
    EXPECT_EQ(none.suggestion(), 0);
    EXPECT_FALSE(none.acceptHighlighted()) << "Tab is not consumed without suggestions";
    EXPECT_EQ(none.input(), "1.5");
}

TEST(ConsoleHistory, browsingKeepsADraft) {
    const std::vector<std::string> history = {"a", "b", "c"};
    ConsoleInputLine line;
    line.setInput("x");
    const struct {
        int delta;
        const char* input;
        std::optional<int> index;
    } steps[] = {
        {-1, "c", 2}, {-1, "b", 1}, {-1, "a", 0}, {-1, "a", 0}, {1, "b", 1},
        {1, "c", 2},  {1, "x", std::nullopt},     {1, "x", std::nullopt},
    };
    for (const auto& step : steps) {
        line.browse(step.delta, history);
        EXPECT_EQ(line.input(), step.input);
        EXPECT_EQ(line.historyIndex(), step.index);
    }
    EXPECT_EQ(line.draft(), "x");

    // An edited entry is dropped by the next move; the draft stays the text from before.
    line.browse(-1, history);
    line.setInput("c edited");
    line.browse(-1, history);
    EXPECT_EQ(line.input(), "b");
    EXPECT_EQ(line.draft(), "x");

    ConsoleInputLine empty;
    empty.setInput("y");
    empty.browse(-1, {});
    EXPECT_EQ(empty.input(), "y");
    EXPECT_EQ(empty.historyIndex(), std::nullopt);

    EXPECT_EQ(line.submit(), "b");
    EXPECT_EQ(line.input(), "");
    EXPECT_EQ(line.draft(), "");
    EXPECT_EQ(line.historyIndex(), std::nullopt);
}

struct Console : ScreenFixture {
    std::unique_ptr<QWidget> window;
    ConsolePanel* panel = nullptr;

    void SetUp() override {
        ScreenFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(700, 300);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new ConsolePanel(*model, window.get());
        layout->addWidget(panel);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        window.reset();
        ScreenFixture::TearDown();
    }
    void submit(const QString& text) {
        panel->field().setText(text);
        Q_EMIT panel->field().textEdited(text);
        QTest::keyClick(&panel->field(), Qt::Key_Return);
        QApplication::processEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&panel->field(), k, modifiers);
        QApplication::processEvents();
    }
};

TEST_F(Console, submittingRecordsTrimmedLinesAndClearDiffersFromTheButton) {
    QAbstractItemModelTester tester(&panel->lines(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(window->findChild<QWidget*>("automation-console-copy")->isEnabled());
    submit("   ");
    EXPECT_TRUE(model->consoleHistory().empty());
    EXPECT_EQ(panel->field().text(), "");
    submit(" version ");
    EXPECT_EQ(model->consoleHistory(), (std::vector<std::string>{"version"}));
    ASSERT_FALSE(model->consoleLines().empty());
    EXPECT_EQ(panel->lines().rowCount(), static_cast<int>(model->consoleLines().size()));
    EXPECT_TRUE(window->findChild<QWidget*>("automation-console-clear")->isEnabled());

    submit("clear");
    EXPECT_TRUE(model->consoleLines().empty());
    EXPECT_EQ(model->consoleHistory().back(), "clear");
    submit("version");
    const std::size_t recorded = model->consoleHistory().size();
    window->findChild<QAbstractButton*>("automation-console-clear")->click();
    EXPECT_TRUE(model->consoleLines().empty());
    EXPECT_EQ(model->consoleHistory().size(), recorded) << "the button records nothing";
}

TEST_F(Console, keysBrowseCompleteAndCycle) {
    submit("version");
    submit("decks");
    key(Qt::Key_Up);
    EXPECT_EQ(panel->field().text(), "decks");
    key(Qt::Key_Up);
    EXPECT_EQ(panel->field().text(), "version");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(panel->field().text(), "");

    panel->field().setText("st");
    Q_EMIT panel->field().textEdited("st");
    EXPECT_TRUE(window->findChild<QWidget*>("automation-console-completions")->isVisibleTo(window.get()));
    key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(panel->input().suggestion(), 1);
    key(Qt::Key_Tab);
    EXPECT_EQ(panel->field().text(), "status") << "Tab takes the highlighted chip";
    EXPECT_EQ(panel->input().suggestion(), 0);

    // Return runs the line as typed even while chips show.
    panel->field().setText("sta");
    Q_EMIT panel->field().textEdited("sta");
    key(Qt::Key_Return);
    EXPECT_EQ(model->consoleHistory().back(), "sta");
}

TEST_F(Console, copyOutputWritesPrefixedLinesAndTellsTheUser) {
    submit("nonsense(");
    ASSERT_GE(model->consoleLines().size(), 2u);
    window->findChild<QAbstractButton*>("automation-console-copy")->click();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, ConsoleOutputModel::copiedText(model->consoleLines()));
    EXPECT_TRUE(copied.startsWith("> nonsense("));
    EXPECT_TRUE(copied.contains("\n! ")) << copied.toStdString();
    EXPECT_FALSE(copied.endsWith("\n"));
    EXPECT_EQ(model->notice(), "Console output copied");
}

TEST_F(Console, theOutputFollowsNewLinesInPlace) {
    for (int i = 0; i < 40; ++i) submit("version");
    QApplication::processEvents();
    QScrollBar* bar = panel->output().verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "scrolled to the last line";

    ConsoleOutputModel lines;
    QAbstractItemModelTester tester(&lines, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&lines, &QAbstractItemModel::modelReset);
    std::vector<ConsoleLine> shown = {{1, ConsoleLineKind::input, "a"}, {2, ConsoleLineKind::result, "b"}};
    lines.setLines(shown);
    shown.erase(shown.begin());
    shown.push_back({3, ConsoleLineKind::info, "c"});
    lines.setLines(shown);
    EXPECT_EQ(reset.count(), 0) << "trimmed at the top, appended at the bottom";
    EXPECT_EQ(lines.index(1).data(Qt::UserRole).toLongLong(), 3);
    lines.setLines({});
    EXPECT_EQ(lines.rowCount(), 0);
}

// Every worker of the session's work queue held until release() or the end of the scope, so
// work handed to the queue (a load's search) waits meanwhile.
class HeldWorkQueue {
public:
    explicit HeldWorkQueue(DJSession& session) : released_(release_.get_future().share()) {
        for (unsigned i = 0; i < DJSession::workThreads; ++i)
            session.runInBackground([holding = holding_, released = released_] {
                holding->fetch_add(1);
                released.wait();
            });
    }
    ~HeldWorkQueue() { release(); }
    HeldWorkQueue(const HeldWorkQueue&) = delete;
    HeldWorkQueue& operator=(const HeldWorkQueue&) = delete;
    // True once every worker is held.
    bool holding() const {
        return waitUntil([&] { return holding_->load() == static_cast<int>(DJSession::workThreads); });
    }
    void release() {
        if (done_) return;
        done_ = true;
        release_.set_value();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    std::shared_ptr<std::atomic<int>> holding_ = std::make_shared<std::atomic<int>>(0);
    bool done_ = false;
};

// Mend: a console line is answered with its outcome, on the row after it: a tempo write the
// engine refuses and a load whose title matches nothing answer with the refusal, a load of a
// known title with what it loaded. A load searched on the work queue shows pending on its row
// until the answer takes that row, measured again for its new text; never "= OK" before.
TEST_F(Console, aTypedLineIsAnsweredWithItsOutcomeOnItsOwnRow) {
    const std::filesystem::path file = dir / "Night Drive.wav";
    writeTone(file, 2);
    model->importURLs({file});
    std::vector<Track> tracks;
    ASSERT_TRUE(waitUntil([&] {
        tracks = model->session().library().tracks(TrackQuery{});
        return !tracks.empty();
    }));
    const QString title = QString::fromStdString(tracks.front().title);

    QListView& view = panel->output();
    const auto row = [&](int r) { return panel->lines().index(r).data().toString(); };
    // The rows as shown, one a line: read as text in a failure message.
    const auto rows = [&] {
        QStringList out;
        for (int r = 0; r < panel->lines().rowCount(); ++r) out << row(r);
        return out.join("\n").toStdString();
    };
    const auto type = [&](const QString& text) {
        QTest::keyClicks(&panel->field(), text);
        QTest::keyClick(&panel->field(), Qt::Key_Return);
        QApplication::processEvents();
    };
    const auto answered = [&](int r, const QString& text) {
        return waitUntil([&] {
            QApplication::processEvents();
            return row(r) == text;
        });
    };

    type("deck.A.bpm = 128");
    EXPECT_EQ(rows(), "> deck.A.bpm = 128\n! deck.A.bpm: Deck A has no analysed tempo, so its BPM cannot be set.");

    // The work queue held: the search waits, the line is pending.
    HeldWorkQueue held(model->session());
    ASSERT_TRUE(held.holding());
    const QString pending = "# Loading \"zzz nothing\" on deck A\u2026";
    const QString refusal = "! No library track matches \"zzz nothing\".";
    type("deck.A.load(\"zzz nothing\")");
    ASSERT_EQ(panel->lines().rowCount(), 4);
    EXPECT_EQ(row(2), "> deck.A.load(\"zzz nothing\")");
    EXPECT_EQ(row(3), pending) << rows();
    const qlonglong pendingID = panel->lines().index(3).data(Qt::UserRole).toLongLong();
    grabBoth(*window, "console-pending-refused");

    // Narrow enough that the refusal wraps where the pending text did not.
    const int chrome = window->width() - view.viewport()->width();
    window->resize(chrome + 24 + static_cast<int>(std::ceil(monoAdvance() * (pending.size() + 2))), 300);
    QApplication::processEvents();
    const auto wrappedHeight = [&](const QString& text) {
        return WrappedText(text, KOVA::Typeface::mono(), view.viewport()->width() - 24, 2).height() + 1;
    };
    ASSERT_LT(wrappedHeight(pending), wrappedHeight(refusal));
    view.doItemsLayout();
    EXPECT_EQ(view.visualRect(panel->lines().index(3)).height(), wrappedHeight(pending));

    held.release();
    ASSERT_TRUE(answered(3, refusal)) << row(3).toStdString();
    EXPECT_EQ(panel->lines().rowCount(), 4) << "answered in place, no line added";
    EXPECT_EQ(panel->lines().index(3).data(Qt::UserRole).toLongLong(), pendingID);
    const QWidget* announcement = window->findChild<QWidget*>("announcement");
    ASSERT_NE(announcement, nullptr) << "the answer that came later is told to a screen reader";
    EXPECT_EQ(announcement->accessibleName(), refusal);
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return view.visualRect(panel->lines().index(3)).height() == wrappedHeight(refusal);
    })) << "the answered row is measured again for its own text";

    window->resize(700, 300);
    QApplication::processEvents();
    grabBoth(*window, "console-answered");
    type("deck.B.load(\"night\")");
    ASSERT_EQ(panel->lines().rowCount(), 6);
    EXPECT_TRUE(answered(5, "= Loaded \"" + title + "\" on deck B")) << row(5).toStdString();
    model->refreshFast();
    ASSERT_TRUE(model->decks()[1].track);
    EXPECT_EQ(QString::fromStdString(model->decks()[1].track->title), title);
    EXPECT_EQ(rows().find("= OK"), std::string::npos) << rows();
}

// The answer to a line shows under it at once, and a screen reader hears it then, as the
// window's announcement: the value, an error marked as one, a long answer's first lines and how
// many more there are; the line itself, and a line with no answer ("clear"), tell nothing.
TEST_F(Console, aLinesAnswerIsToldAsItShows) {
    const auto told = [&] {
        const QWidget* announcement = window->findChild<QWidget*>("announcement");
        return announcement != nullptr ? announcement->accessibleName() : QString();
    };
    submit("1 + 1");
    EXPECT_EQ(told(), "2");
    submit("deck.A.bpm = 128");
    EXPECT_EQ(told(), "Error: deck.A.bpm: Deck A has no analysed tempo, so its BPM cannot be set.");
    submit("clear");
    EXPECT_EQ(told(), "Error: deck.A.bpm: Deck A has no analysed tempo, so its BPM cannot be set.");

    const std::vector<ConsoleLine> help{{1, ConsoleLineKind::input, "help"}};
    std::vector<ConsoleLine> lines = help;
    for (int i = 0; i < ConsoleOutputModel::spokenLines + 2; ++i)
        lines.push_back({2 + i, ConsoleLineKind::info, "line " + std::to_string(i)});
    const QStringList spoken = ConsoleOutputModel::spokenAnswer(lines, 0).split('\n');
    ASSERT_EQ(spoken.size(), ConsoleOutputModel::spokenLines + 1);
    EXPECT_EQ(spoken.front(), "line 0");
    EXPECT_EQ(spoken.back(), "and 2 more lines in the console");
    EXPECT_EQ(ConsoleOutputModel::spokenAnswer(lines, 1 + ConsoleOutputModel::spokenLines).toStdString(),
              "line 12\nline 13")
        << "the lines before the one asked about are not the answer";
    EXPECT_TRUE(ConsoleOutputModel::spokenAnswer(help, 0).isEmpty());
}

// An answer that comes after its line was cleared away finds no line, and adds none.
TEST_F(Console, anAnswerForAClearedLineChangesNothing) {
    HeldWorkQueue held(model->session());
    ASSERT_TRUE(held.holding());
    QTest::keyClicks(&panel->field(), "deck.A.load(\"zzz nothing\")");
    QTest::keyClick(&panel->field(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(panel->lines().rowCount(), 2);
    window->findChild<QAbstractButton*>("automation-console-clear")->click();
    held.release();
    // The log's line is posted before the console's answer: once it is in, so is the answer.
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return !model->logLines().empty() && model->logLines().back().text == "No library track matches \"zzz nothing\".";
    }));
    QApplication::processEvents();
    EXPECT_TRUE(model->consoleLines().empty());
    EXPECT_EQ(panel->lines().rowCount(), 0);
}

// A title typed into a load is quoted in its answer as a name: a right-to-left one, or one holding
// an override, never turns "on deck A" or the quote marks around it.
TEST_F(Console, aLoadsTitleIsQuotedAsANameInItsPendingAndRefusedRows) {
    const auto row = [&](int r) { return panel->lines().index(r).data().toString(); };
    HeldWorkQueue held(model->session());
    ASSERT_TRUE(held.holding());
    // Pasted, as such a title is: key events carry no override character.
    submit(QString::fromUtf8("deck.A.load(\"\u202eevil \u05e9\u05dc\u05d5\u05dd\")"));
    ASSERT_EQ(panel->lines().rowCount(), 2);
    const QString name = QString::fromUtf8("\u2068evil \u05e9\u05dc\u05d5\u05dd\u2069");
    EXPECT_EQ(row(1), "# Loading \"" + name + "\" on deck A\u2026") << row(1).toStdString();
    held.release();
    const QString refusal = "! No library track matches \"" + name + "\".";
    EXPECT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return row(1) == refusal;
    })) << row(1).toStdString();
}

// The output's element holds the lines on screen, each read as its text with its prefix: a
// console of a thousand lines hands a screen reader the few it shows.
TEST_F(Console, theOutputElementHoldsTheLinesOnScreen) {
    std::vector<ConsoleLine> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back({i + 1, ConsoleLineKind::info, "line " + std::to_string(i)});
    panel->lines().setLines(many);
    QListView& view = panel->output();
    view.doItemsLayout();
    view.scrollToTop();
    QApplication::processEvents();
    QAccessibleInterface* output = QAccessible::queryAccessibleInterface(&view);
    const int shown = output->childCount();
    ASSERT_GT(shown, 0);
    EXPECT_LT(shown, 60);
    EXPECT_EQ(output->child(0)->text(QAccessible::Name), "# line 0");
    EXPECT_EQ(output->child(shown - 1)->text(QAccessible::Name), "# line " + QString::number(shown - 1));
    EXPECT_EQ(output->child(shown), nullptr);
}

TEST(WrappedTextLines, countedBreaksMatchATextLayout) {
    // Plain ASCII in the mono face is broken by counting; it must land on the lines a text layout
    // gives, or a row would be shorter than what it draws.
    const QFont& mono = KOVA::Typeface::mono();
    const std::vector<QString> texts = {
        "",
        "short",
        "deck.A.volume = -6dB",
        "the filter opens over eight beats while the crossfader eases towards deck B and then back",
        QString(300, 'x'),
        "word  two   spaces    between and a trailing space ",
        "a " + QString(120, 'y') + " then words after the long one",
    };
    for (int width : {40, 97, 150, 333, 800}) {
        for (const QString& text : texts) {
            QTextLayout layout(text, mono);
            EXPECT_EQ(WrappedText(text, mono, width).height(), layOutWrapped(layout, width))
                << "width " << width << ": " << text.toStdString();
        }
    }
    // Other text goes through a layout and still wraps.
    const QString accented = QString("Ünïcödé déck lïnë ").repeated(12);
    const int one = QFontMetrics(mono).height();
    EXPECT_GT(WrappedText(accented, mono, 150).height(), 3 * one - 2);
    EXPECT_LE(WrappedText("short", mono, 150).height(), one + 1);
}

TEST_F(Console, longLinesWrapInTheColumnAndSelectedLinesCopy) {
    window->resize(360, 300);
    QApplication::processEvents();
    submit("deck.A.volume = " + QString(60, '1') + " + a_name_that_does_not_exist + another_missing_name");
    submit("version");
    ASSERT_GE(panel->lines().rowCount(), 3);
    QListView& view = panel->output();
    view.doItemsLayout();
    const int one = QFontMetrics(KOVA::Typeface::mono()).height();
    EXPECT_GE(view.visualRect(panel->lines().index(0)).height(), 3 * one) << "the long input line wraps";
    EXPECT_LE(view.visualRect(panel->lines().index(panel->lines().rowCount() - 1)).height(), one + 2);
    for (int row = 0; row < panel->lines().rowCount(); ++row)
        EXPECT_LE(view.visualRect(panel->lines().index(row)).right(), view.viewport()->width()) << row;

    // Narrower still: the rows measure again for the new width.
    const int before = view.visualRect(panel->lines().index(0)).height();
    window->resize(250, 300);
    QApplication::processEvents();
    view.doItemsLayout();
    EXPECT_GT(view.visualRect(panel->lines().index(0)).height(), before);

    // Rows are selected like any list and Copy puts the chosen lines, with their prefixes, on the
    // clipboard in order.
    view.setFocus();
    view.selectionModel()->select(panel->lines().index(2), QItemSelectionModel::Select);
    view.selectionModel()->select(panel->lines().index(0), QItemSelectionModel::Select);
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied,
              panel->lines().index(0).data().toString() + "\n" + panel->lines().index(2).data().toString());
    EXPECT_TRUE(copied.startsWith("> deck.A.volume"));
}

// A drag inside one line picks a stretch of it, which Copy takes instead of the whole row; lines
// that join keep it on its line, a drag into another row selects whole rows again.
TEST_F(Console, aDragInsideALineSelectsAndCopiesAStretchOfIt) {
    window->resize(360, 300);
    QApplication::processEvents();
    submit("deck.A.volume = " + QString(60, '1') + " + a_name_that_does_not_exist");
    ASSERT_GE(panel->lines().rowCount(), 2);
    QListView& view = panel->output();
    view.doItemsLayout();
    const QModelIndex first = panel->lines().index(0);
    const QRect row = view.visualRect(first);
    const double advance = monoAdvance();
    const auto at = [&](int column) { return QPoint(row.left() + 12 + static_cast<int>(advance * column) + 1, row.top() + 4); };
    // "> deck.A.volume": characters 2 to 8 are "deck.A".
    dragAcross(*view.viewport(), at(2), at(8));
    EXPECT_EQ(panel->stretch().selectedText(), "deck.A");
    view.setFocus();
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "deck.A");

    submit("version");
    EXPECT_EQ(panel->stretch().selectedText(), "deck.A") << "a new line leaves the stretch on its line";
    grabBoth(*window, "console-stretch");

    const QRect second = view.visualRect(panel->lines().index(1));
    dragAcross(*view.viewport(), at(2), QPoint(second.left() + 40, second.center().y()));
    EXPECT_EQ(panel->stretch().selectedText(), "");
    view.selectionModel()->select(panel->lines().index(1), QItemSelectionModel::Select);
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("> deck.A.volume")) << "whole rows again";
}

}  // namespace
}  // namespace kova::test
