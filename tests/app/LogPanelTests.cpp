/*
 * Checks the automation log panel at two levels: its filtering rules as plain functions over a
 * vector of lines, and the built widget inside a shown window. Widget tests append lines to the
 * fixture's model, and the panel picks them up while the event loop runs, so events are processed
 * before the count, the run picker, the scroll bar or the selection is read. Lines may enter the
 * model before the panel exists or after it. The later tests send real drags and copy keys to the
 * list and read the system clipboard.
 */
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include "AutomationStudioTestSupport.h"
#include "RowStretchSupport.h"
#include "features/automation/panels/LogPanel.h"
#include "features/automation/panels/PanelParts.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "support/GrabPng.h"

namespace kova::test {
namespace {

// Run 0 stands for the host, so logLine(2, 0, ...) is named "host" and logLine(1, 12, ...) is
// named "Auto 12". The beat merely repeats the id.
AutomationLogLine logLine(std::int64_t id, std::int64_t run, TraceKind kind, const std::string& text = "line") {
    AutomationLogLine line;
    line.id = id;
    line.runID = run;
    line.automation = run == 0 ? "host" : "Auto " + std::to_string(run);
    line.beat = static_cast<double>(id);
    line.kind = kind;
    line.text = text;
    return line;
}

TEST(LogRules, visibleLinesRunChoicesAndLabels) {
    // Runs arrive as 12, 0, 3, 12, 3, so a picker that kept arrival order or repeated a run would
    // show up.
    const std::vector<AutomationLogLine> lines = {
        logLine(1, 12, TraceKind::start), logLine(2, 0, TraceKind::warning), logLine(3, 3, TraceKind::print),
        logLine(4, 12, TraceKind::event), logLine(5, 3, TraceKind::breakpoint)};
    EXPECT_EQ(LogPanel::runChoices(lines, 0), (std::vector<std::int64_t>{0, 3, 12})) << "host first, numeric order";
    // The second argument is the clear mark: ids 1 and 2 drop out. Id 2 was the one host line, so
    // 0 is gone, while 12 stays through id 4.
    EXPECT_EQ(LogPanel::runChoices(lines, 2), (std::vector<std::int64_t>{3, 12}));
    EXPECT_EQ(LogPanel::runLabel(0), "host");
    EXPECT_EQ(LogPanel::runLabel(12), "#12");
    const auto ids = [](const std::vector<AutomationLogLine>& shown) {
        std::vector<std::int64_t> found;
        for (const auto& line : shown) found.push_back(line.id);
        return found;
    };
    EXPECT_EQ(ids(LogPanel::visibleLines(lines, 0, std::nullopt, std::nullopt)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids(LogPanel::visibleLines(lines, 0, std::nullopt, 3)), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(ids(LogPanel::visibleLines(lines, 0, TraceKind::print, std::nullopt)), (std::vector<std::int64_t>{3}));
    // The filters add up: mark 3 leaves ids 4 and 5, and run 12 leaves id 4.
    EXPECT_EQ(ids(LogPanel::visibleLines(lines, 3, std::nullopt, 12)), (std::vector<std::int64_t>{4}));
    // Lines of these two kinds still show when no kind is chosen, as ids 4 and 5 do above; they
    // just cannot be picked as a filter.
    for (TraceKind offered : LogPanel::kindChoices()) {
        EXPECT_NE(offered, TraceKind::event);
        EXPECT_NE(offered, TraceKind::breakpoint);
    }
    EXPECT_EQ(LogPanel::kindChoices().size(), 10u);
}

// The window owns the panel through Qt's parent link, so the raw pointer is null before make() and
// dangles after TearDown(). count() and runs() find their widgets by object name and use the
// result unchecked: renaming one in the panel crashes these tests.
struct Log : StudioFixture {
    std::unique_ptr<QWidget> window;
    LogPanel* panel = nullptr;

    // Kept out of SetUp so that a test can fill the model before the panel is built.
    void make() {
        window = std::make_unique<QWidget>();
        window->resize(800, 260);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new LogPanel(*model, *studio, window.get());
        layout->addWidget(panel);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The panel was built on references to the model and the studio, so it goes before the
        // base fixture is torn down.
        window.reset();
        StudioFixture::TearDown();
    }
    void add(std::int64_t id, std::int64_t run, TraceKind kind = TraceKind::print) {
        model->append(logLine(id, run, kind));
        QApplication::processEvents();
    }
    QString count() const { return window->findChild<PanelText*>("automation-log-count")->text(); }
    QComboBox* runs() const { return window->findChild<QComboBox*>("automation-log-run"); }
    QScrollBar* bar() const { return panel->list().verticalScrollBar(); }
};

TEST_F(Log, runPickerCountAndClearMark) {
    // A line of the host itself, through the real host, before lines of runs.
    model->session().host().logWarning(0, "from the host");
    // The host's line reaches the model through the event loop, hence the polling.
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return model->logLines().size() == 1;
    }));
    // The host chose this id, so the ids that follow are counted up from it to stay in order.
    const std::int64_t hostLine = model->logLines().front().id;
    add(hostLine + 1, 12);
    add(hostLine + 2, 3);
    make();
    // Watches the line model for the rest of the test and aborts at the first inconsistent row or
    // signal.
    QAbstractItemModelTester tester(&panel->lines(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(runs()->count(), 4);
    EXPECT_EQ(runs()->itemText(0), "All runs");
    EXPECT_EQ(runs()->itemText(1), "host");
    EXPECT_EQ(runs()->itemText(2), "#3");
    EXPECT_EQ(runs()->itemText(3), "#12");
    EXPECT_EQ(count(), "3 lines");
    panel->setKind(TraceKind::start);
    EXPECT_EQ(count(), "0 lines");
    panel->setKind(std::nullopt);

    // A run chosen, then Clear: everything hidden, the filter stays with no entry shown.
    panel->setRun(3);
    EXPECT_EQ(count(), "1 lines");
    window->findChild<QAbstractButton*>("automation-log-clear")->click();
    QApplication::processEvents();
    EXPECT_EQ(studio->logClearedThroughID(), hostLine + 2);
    EXPECT_TRUE(model->session().host().logLines().empty()) << "the host's own log is emptied";
    EXPECT_EQ(model->logLines().size(), 3u) << "the model keeps its lines";
    EXPECT_EQ(count(), "0 lines");
    EXPECT_EQ(panel->run(), std::optional<std::int64_t>(3));
    EXPECT_EQ(runs()->currentIndex(), -1) << "a filter no longer listed shows none";
    // One line each for runs 12 and 3 lies past the mark, so the count is 1 for run 3 and the
    // picker holds "All runs", "#3" and "#12"; the host's line lies before it.
    add(hostLine + 3, 12);
    add(hostLine + 4, 3);
    EXPECT_EQ(count(), "1 lines") << "only new lines of the chosen run";
    EXPECT_EQ(runs()->count(), 3) << "the runs of the lines after the mark";
}

TEST_F(Log, autoscrollFollowsTheLastVisibleLineButNotTheCheckbox) {
    // Sixty rows are meant to overflow the 260 pixel high window; with a maximum of 0, top and end
    // would be the same place.
    for (int i = 1; i <= 60; ++i) model->append(logLine(i, 1, TraceKind::print));
    make();
    QApplication::processEvents();
    EXPECT_EQ(bar()->value(), bar()->maximum()) << "shown at the end";

    // A selected row stays selected and in place as lines arrive.
    panel->list().setCurrentIndex(panel->lines().index(10));
    // Comes after the selection, because making a row current can itself scroll the list. Row 10
    // counts from 0, so it holds id 11.
    bar()->setValue(0);
    panel->setAutoscroll(false);
    add(61, 1);
    EXPECT_EQ(bar()->value(), 0) << "autoscroll off: the list stays";
    EXPECT_EQ(panel->list().currentIndex().data(Qt::UserRole).toLongLong(), 11);
    panel->setAutoscroll(true);
    QApplication::processEvents();
    EXPECT_EQ(bar()->value(), 0) << "ticking the box does not scroll";
    add(62, 2);
    panel->setRun(1);
    QApplication::processEvents();
    bar()->setValue(0);
    add(63, 2);
    EXPECT_EQ(bar()->value(), 0) << "a line the filters hide does not move the list";
    add(64, 1);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_EQ(panel->list().currentIndex().data(Qt::UserRole).toLongLong(), 11);
}

TEST_F(Log, longTextWrapsInItsColumnLongNamesStayOnOneLineAndRowsCopy) {
    AutomationLogLine longName = logLine(1, 1, TraceKind::print, "short");
    longName.automation = "An automation whose name is far too long for its column";
    model->append(longName);
    model->append(
        logLine(2, 1, TraceKind::print,
                "the filter opens over eight beats while the crossfader eases towards deck B and the "
                "echo feedback follows the same curve until the drop"));
    make();
    window->resize(700, 300);
    QApplication::processEvents();
    QListView& view = panel->list();
    view.doItemsLayout();
    // One text line plus 4 pixels, so one - 4 is the bare font height. With a height of 15, one is
    // 19 and the wrapped row must reach 49, which is three text lines.
    const int one = QFontMetrics(KOVA::Typeface::mono()).height() + 4;
    EXPECT_EQ(view.visualRect(panel->lines().index(0)).height(), one) << "the name is cut, not wrapped";
    EXPECT_GE(view.visualRect(panel->lines().index(1)).height(), one + 2 * (one - 4)) << "the text wraps";
    // The picture check covers the list: the name's cut is its column's, nothing else is shortened.
    for (const std::string& fault : elisionFaults(*window)) ADD_FAILURE() << fault;

    view.setFocus();
    view.selectAll();
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "short\n" + QString::fromStdString(model->logLines()[1].text));
}

// A stretch of a log line's text is picked by a drag inside it and copied alone.
TEST_F(Log, aDragInsideALinesTextCopiesThatStretch) {
    model->append(logLine(1, 1, TraceKind::print, "filter opens over eight beats"));
    make();
    QListView& view = panel->list();
    view.doItemsLayout();
    const QRect row = view.visualRect(panel->lines().index(0));
    // The columns in front of the text add up to 386 pixels. These widths repeat the panel's own
    // layout and must change with it.
    const int leading = 12 + 38 + 8 + 150 + 8 + 70 + 8 + 84 + 8;
    const double advance = monoAdvance();
    const auto at = [&](int column) {
        // The extra pixel puts the point just inside the character cell, so rounding down cannot
        // land it in the one before.
        return QPoint(row.left() + leading + static_cast<int>(advance * column) + 1, row.top() + 6);
    };
    // In "filter opens over" the o of "opens" is column 7 and the blank after it is column 12.
    dragAcross(*view.viewport(), at(7), at(12));
    EXPECT_EQ(panel->stretch().selectedText(), "opens");
    view.setFocus();
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "opens");
    add(2, 1);
    EXPECT_EQ(panel->stretch().selectedText(), "opens");
}

}  // namespace
}  // namespace kova::test
