// The studio's simulation chart and trace table at their worst sizes: the chart of a 512-beat run
// with 12 curves of 2,000 points and 1,000 markers at 900 points (drawn whole, and again per
// pointer move), a trace of 200,000 entries (the model built, the rows laid out at a width, one
// viewport painted), and the simulator's trace of 5,000 and 100,000 entries read as a screen
// reader reads it (goal: under 5 ms of the interface thread a fetch).
#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "app/AccessibleRead.h"
#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/panels/SimulationTimeline.h"
#include "features/automation/panels/SimulatorPanel.h"
#include "features/automation/panels/TraceTable.h"
#include "shell/AppModel.h"

namespace {

using namespace kova;

SimulationRun longRun() {
    SimulationRun run;
    run.automation = "Long";
    run.result.beats = 512;
    run.result.playSpans = {{{0, 256}}, {{128, 512}}, {}, {}};
    const char* keys[] = {"volume", "filter", "eq.low", "eq.mid", "eq.high", "trim"};
    for (int c = 0; c < 12; ++c) {
        std::vector<CurvePoint> points;
        for (int i = 0; i < 2000; ++i)
            points.push_back({i * 512.0 / 2000, std::sin(i * 0.01 + c) * (i % 7 == 0 ? 2 : 1)});
        run.result.curves[ParamAddress::deckParam(c % 4, keys[c / 4 + (c % 2) * 3])] = std::move(points);
    }
    for (int i = 0; i < 1000; ++i)
        run.result.trace.emplace_back(i * 0.5, i % 3 ? TraceKind::action : TraceKind::print, "marker", i + 1);
    return run;
}

struct TimelineRig {
    SimulationTimeline timeline;
    QImage image;
    TimelineRig() {
        timeline.setRun(longRun());
        timeline.resize(900, timeline.chartHeight());
        image = QImage(timeline.size(), QImage::Format_ARGB32_Premultiplied);
    }
};

void BM_TimelineFullPaint900(benchmark::State& state) {
    TimelineRig& rig = bench::sharedRig<TimelineRig>();
    for (auto _ : state) {
        // A style change drops the kept chart, as a resize or an appearance switch does.
        QEvent changed(QEvent::StyleChange);
        QApplication::sendEvent(&rig.timeline, &changed);
        rig.timeline.setHover(400);
        rig.timeline.render(&rig.image);
    }
}
BENCHMARK(BM_TimelineFullPaint900)->Unit(benchmark::kMillisecond);

void BM_TimelinePointerMove900(benchmark::State& state) {
    TimelineRig& rig = bench::sharedRig<TimelineRig>();
    double x = 200;
    for (auto _ : state) {
        x = x > 880 ? 200 : x + 7;
        rig.timeline.setHover(x);
        rig.timeline.render(&rig.image);
    }
}
BENCHMARK(BM_TimelinePointerMove900)->Unit(benchmark::kMillisecond);

std::vector<TraceEvent> longTrace() {
    std::vector<TraceEvent> trace;
    trace.reserve(200000);
    for (int i = 0; i < 200000; ++i)
        trace.emplace_back(i * 0.125, static_cast<TraceKind>(i % 14), "deck.A.volume = -6 dB", i % 5 ? i % 400 : 0);
    return trace;
}

void BM_TraceModelBuild200k(benchmark::State& state) {
    const std::vector<TraceEvent> trace = longTrace();
    for (auto _ : state) {
        TraceModel model;
        model.setTrace(trace);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_TraceModelBuild200k)->Unit(benchmark::kMillisecond);

// A trace of 200,000 entries, one in ten too long for one line, laid out afresh at 900 points:
// the list's whole layout, as after a new simulation or a width change.
void BM_TraceLayout200k(benchmark::State& state) {
    std::vector<TraceEvent> trace = longTrace();
    for (std::size_t i = 0; i < trace.size(); i += 10)
        trace[i].text = "deck.A.volume ramps from -12 dB to -6 dB over 8 beats while the filter opens and the "
                        "crossfader eases towards deck B until the drop";
    for (auto _ : state) {
        TraceTable table{false};
        table.setTrace(trace);
        table.resize(900, 320);
        table.view().doItemsLayout();
        benchmark::DoNotOptimize(table.view().visualRect(table.model().index(199999)));
    }
}
BENCHMARK(BM_TraceLayout200k)->Unit(benchmark::kMillisecond);

struct TraceRig {
    TraceTable table{false};
    QImage image;
    TraceRig() {
        table.setTrace(longTrace());
        table.resize(900, 320);
        table.view().scrollTo(table.model().index(100000));
        image = QImage(table.view().viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
};

void BM_TraceViewportPaint200k(benchmark::State& state) {
    TraceRig& rig = bench::sharedRig<TraceRig>();
    for (auto _ : state) rig.table.view().viewport()->render(&rig.image);
}
BENCHMARK(BM_TraceViewportPaint200k)->Unit(benchmark::kMillisecond);

// The simulator panel showing a simulated run whose trace holds about `entries` lines (ten prints
// and a wait per round), at the default window's width: the trace is as tall as all its rows
// inside the panel's scroll area, which shows a few.
struct SimulatorTraceRig {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model = bench::isolatedModel(dir.path().toStdString());
    AutomationStudioState studio{*model};
    SimulatorPanel panel{*model, studio};
    QListView* list = nullptr;

    explicit SimulatorTraceRig(int entries) {
        const std::string source = "automation \"Ticks\" {\n    repeat " + std::to_string(entries / 11) +
                                   " {\n        repeat 10 {\n            print(\"tick\")\n        }\n"
                                   "        wait 0.01beats\n    }\n}\n";
        studio.simulate(source, "Ticks", std::nullopt, std::nullopt);
        bench::pumpUntil(
            [&] { return studio.simulation().has_value() || studio.simulationMessage().has_value(); });
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        panel.resize(1440, 320);
        panel.show();
        list = &panel.findChild<TraceTable*>("automation-simulator-trace")->view();
        // The table fits its height to its rows once the layout has placed it.
        bench::pumpUntil(
            [&] { return list->model()->rowCount() > 0 && list->height() > list->model()->rowCount() * 10; });
    }
};

// One fetch of the trace list as a screen reader makes it: its children (the rows on screen) and
// each row's name and description. The count of rows handed over stays that of the rows shown.
void BM_AccessibleSimulatorTraceFetch(benchmark::State& state) {
    SimulatorTraceRig rig(static_cast<int>(state.range(0)));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rig.list);
    int children = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        children = list->childCount();
        characters += bench::readChildren(list);
    }
    benchmark::DoNotOptimize(characters);
    state.counters["entries"] = rig.list->model()->rowCount();
    state.counters["children"] = children;
}
BENCHMARK(BM_AccessibleSimulatorTraceFetch)
    ->Arg(5000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
