/*
 * Checks how the monitor panel turns scheduler counters and run records into text, and how its
 * buttons act on live automations. The first two tests pass hand-filled structs to static
 * functions and need no window. The others start scripts through the studio model, call
 * refreshSlow and pump events so that the panel catches up, then click buttons in its rows and
 * compare the model's runs or counters. The model is the shared state: the panel acts on it, and
 * the tests read the outcome back from there.
 */
#include <QAbstractButton>

#include "AutomationStudioTestSupport.h"
#include "engine/DJEngine.h"
#include "features/automation/panels/MonitorPanel.h"
#include "features/automation/panels/PanelParts.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"

namespace kova::test {
namespace {

// Starts from an untouched struct, where the average would be zero divided by zero: it must read
// 0.0 and no cell may warn.
TEST(MonitorCells, formatsAndWarnings) {
    SchedulerStats stats;
    auto cells = MonitorPanel::cells(stats, 48000);
    EXPECT_EQ(cells[1].value.toStdString(), "0.0 \u00B5s") << "no tick yet";
    for (const auto& cell : cells) EXPECT_FALSE(cell.warn) << cell.title.toStdString();

    // The average is 10 / 4 = 2.5 µs. The values 7.25 and 5.125 lie exactly halfway between two
    // printable numbers, and the expected texts take the even digit: 7.2 and 5.12.
    stats.ticks = 4;
    stats.totalTickMicros = 10;
    stats.maxTickMicros = 7.25;
    stats.maxTickGapMillis = 5.125;
    stats.started = 3;
    stats.finished = 2;
    stats.runtimeErrors = 1;
    stats.validationErrors = 2;
    stats.trackedEvents = 12345;
    stats.lateEvents = 1;
    // At 48000 Hz, 96 samples last 96 / 48000 s, which is 2.00 ms.
    stats.maxLateSamples = 96;
    stats.meanLateSamples = 1.5;
    stats.droppedControlEvents = 3;
    cells = MonitorPanel::cells(stats, 48000);
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"Ticks", "4"},
        {"Average tick", "2.5 \u00B5s"},
        {"Longest tick", "7.2 \u00B5s"},
        {"Largest tick gap", "5.12 ms"},
        {"Active automations", "0"},
        {"Pending tasks", "0"},
        {"Active ramps", "0"},
        {"Started / finished", "3 / 2"},
        {"Runtime errors", "1"},
        {"Validation errors", "2"},
        {"Timed commands", "12345"},
        {"Late commands", "1"},
        {"Worst lateness", "96 smp \u00B7 2.00 ms"},
        {"Mean lateness", "1.50 smp"},
        {"Dropped control events", "3"},
    };
    // Cells are matched to the table by index, so their order is checked too, and a cell added to
    // the panel needs its own row in the table.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].title.toStdString(), expected[i].first);
        EXPECT_EQ(cells[i].value.toStdString(), expected[i].second) << expected[i].first;
        // The warning cells are runtime errors, validation errors, late commands, worst lateness
        // and dropped events. The tick gap and mean lateness are not zero either, yet must stay
        // plain.
        const bool warns = i == 8 || i == 9 || i == 11 || i == 12 || i == 14;
        EXPECT_EQ(cells[i].warn, warns) << expected[i].first;
    }
    // A sample rate of zero must not be divided by: the sample count stays and the time reads 0.00
    // ms.
    EXPECT_EQ(MonitorPanel::cells(stats, 0)[12].value.toStdString(), "96 smp \u00B7 0.00 ms");
}

TEST(MonitorRows, progressAndDetails) {
    AutomationRunInfo run;
    run.id = 7;
    run.origin = "editor";
    // Whole beats are printed without decimals, as in 16, while 3.5 keeps its fraction. Once the
    // length is reset, the text says open in its place.
    run.elapsedBeats = 16;
    run.lengthBeats = 32;
    EXPECT_EQ(MonitorPanel::progressText(run), "16 / 32 beats");
    run.elapsedBeats = 3.5;
    run.lengthBeats.reset();
    EXPECT_EQ(MonitorPanel::progressText(run), "3.5 / open beats");
    run.tasks = 2;
    run.ramps = 1;
    // Passing true gives the live form with tasks, ramps and handlers; the handlers' names follow
    // in brackets only when there are some.
    EXPECT_EQ(MonitorPanel::detailText(run, true).toStdString(),
              "editor \u00B7 3.5 / open beats \u00B7 2 pending tasks \u00B7 1 ramps \u00B7 0 handlers");
    run.handlers = {"on trigger(1)", "on bar"};
    EXPECT_EQ(MonitorPanel::detailText(run, true).toStdString(),
              "editor \u00B7 3.5 / open beats \u00B7 2 pending tasks \u00B7 1 ramps \u00B7 2 handlers (on trigger(1), on bar)");
    run.stats.writes = 5;
    run.stats.actions = 1;
    // Passing false swaps the live counts for totals of writes and actions, so the tasks, ramps
    // and handlers still set on the struct must not show.
    EXPECT_EQ(MonitorPanel::detailText(run, false).toStdString(),
              "editor \u00B7 3.5 / open beats \u00B7 5 writes \u00B7 1 actions");
}

// The window owns the panel through Qt's parent link, so the panel pointer is valid only as long
// as the window exists.
struct Monitor : StudioFixture {
    std::unique_ptr<QWidget> window;
    MonitorPanel* panel = nullptr;

    void SetUp() override {
        // The base set-up has to come first, because the panel is constructed from *model.
        StudioFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 300);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new MonitorPanel(*model, window.get());
        layout->addWidget(panel);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The window goes before the base tear-down, so the panel is destroyed while the model it
        // was given still exists.
        window.reset();
        StudioFixture::TearDown();
    }
    std::vector<AutomationState::Kind> states() const {
        std::vector<AutomationState::Kind> kinds;
        for (const AutomationRunInfo& run : model->runs()) kinds.push_back(run.state.kind());
        return kinds;
    }
    // Hidden rows are found by name as well, so they are filtered out here. Active and recent runs
    // share one object name, and the list therefore counts both.
    QList<QWidget*> rows() const {
        QList<QWidget*> shown;
        for (QWidget* row : panel->findChildren<QWidget*>("automation-monitor-run"))
            if (row->isVisibleTo(window.get())) shown << row;
        return shown;
    }
    // A hidden button is treated like a missing one, so null means that the row does not offer the
    // action.
    static QAbstractButton* button(QWidget* row, const char* name) {
        auto* found = row->findChild<QAbstractButton*>(name);
        return found && !found->isHidden() ? found : nullptr;
    }
};

TEST_F(Monitor, pauseAndResumeActOnTheNameStopOnTheRun) {
    EXPECT_TRUE(panel->findChild<PanelText*>("automation-monitor-no-active")->isVisibleTo(window.get()));
    EXPECT_TRUE(panel->findChild<PanelText*>("automation-monitor-no-recent")->isVisibleTo(window.get()));
    // Two runs share the name Twin, which lets the test tell actions on a name from actions on one
    // run. The long wait keeps both alive, and an empty result means the script was accepted.
    ASSERT_TRUE(model->run(script("Twin", "    wait 64beats"), "editor").empty());
    ASSERT_TRUE(model->run(script("Twin", "    wait 64beats"), "editor").empty());
    model->refreshSlow();
    QApplication::processEvents();
    ASSERT_EQ(rows().size(), 2);
    EXPECT_FALSE(panel->findChild<PanelText*>("automation-monitor-no-active")->isVisibleTo(window.get()));

    ASSERT_NE(button(rows()[1], "automation-monitor-pause"), nullptr);
    // Pause is clicked in the second row only, yet both runs must stop; Resume is then clicked in
    // the first row and must wake both.
    button(rows()[1], "automation-monitor-pause")->click();
    QApplication::processEvents();
    EXPECT_EQ(states(), (std::vector{AutomationState::Kind::paused, AutomationState::Kind::paused}));
    EXPECT_EQ(button(rows()[0], "automation-monitor-pause"), nullptr) << "a paused run offers Resume";
    ASSERT_NE(button(rows()[0], "automation-monitor-resume"), nullptr);
    button(rows()[0], "automation-monitor-resume")->click();
    QApplication::processEvents();
    EXPECT_EQ(states(), (std::vector{AutomationState::Kind::running, AutomationState::Kind::running}));

    // The id is noted before the stop, because the remaining run moves from index 1 to index 0
    // afterwards.
    const std::int64_t second = model->runs()[1].id;
    button(rows()[0], "automation-monitor-stop")->click();
    QApplication::processEvents();
    ASSERT_EQ(model->runs().size(), 1u);
    EXPECT_EQ(model->runs()[0].id, second) << "Stop ends only its own run";
    ASSERT_EQ(model->recentRuns().size(), 1u);
    EXPECT_EQ(rows().size(), 2) << "one active, one recent";
    int stops = 0;
    for (QWidget* row : rows()) stops += button(row, "automation-monitor-stop") ? 1 : 0;
    EXPECT_EQ(stops, 1) << "recent runs have no buttons";
}

TEST_F(Monitor, resetKeepsTheEngineCounters) {
    ASSERT_TRUE(model->run(script("Counted", "    deck.A.volume = -6dB\n    wait 1beats"), "editor").empty());
    // The engine applies the run's timed command, so its counter is not zero before the reset.
    model->session().host().renderOffline(4800);
    model->refreshSlow();
    // This is a copy, so the reset below cannot change it. The asserts that follow make sure the
    // counters are above zero, as a reset from zero would prove nothing.
    const SchedulerStats before = model->schedulerStats();
    ASSERT_GE(before.started, 1);
    ASSERT_GT(before.ticks, 0);
    ASSERT_GT(before.trackedEvents, 0u);
    panel->findChild<QAbstractButton*>("automation-monitor-reset")->click();
    const SchedulerStats after = model->schedulerStats();
    EXPECT_EQ(after.started, 0) << "the scheduler's own counters restart";
    EXPECT_EQ(after.ticks, 0);
    EXPECT_EQ(after.trackedEvents, before.trackedEvents) << "the engine's stay";
    EXPECT_EQ(after.lateEvents, before.lateEvents);
    EXPECT_EQ(after.droppedControlEvents, before.droppedControlEvents);
    const double rate = model->session().engine().core()->sampleRate();
    // The rate is cut to a whole number first, since std::to_string on a double would add six
    // decimals.
    EXPECT_EQ(panel->findChild<PanelText*>("automation-monitor-rate")->text().toStdString(),
              "Lateness is converted at the engine sample rate, " + std::to_string(static_cast<long long>(rate)) +
                  " Hz.");
}

}  // namespace
}  // namespace kova::test
