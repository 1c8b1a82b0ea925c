// The console and log panels taking 1,000 new lines at once, each long enough to wrap at the
// panel's width: the rows go in, the view lays them out and scrolls to the end, and one viewport
// is painted. The goal is one frame (16 ms) on the main thread.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QListView>
#include <QTemporaryDir>

#include <memory>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/panels/ConsolePanel.h"
#include "features/automation/panels/LogPanel.h"
#include "shell/AppModel.h"

namespace {

using namespace kova;

constexpr int lineCount = 1000;

std::string longText(int i) {
    return "deck.A.volume ramps from -12 dB to -6 dB over 8 beats while the filter opens; step " +
           std::to_string(i) +
           " of the build, with the crossfader easing towards deck B and the echo "
           "feedback following the same curve until the drop";
}

struct PanelsRig {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model = bench::isolatedModel(dir.path().toStdString());
    AutomationStudioState studio{*model};
    ConsolePanel console{*model};
    LogPanel log{*model, studio};
    // One batch renumbered on each step: the previous lines all leave and 1,000 new ids join,
    // none of them measured before.
    std::vector<ConsoleLine> consoleBatch;
    std::vector<AutomationLogLine> logBatch;
    std::int64_t nextID = 1;
    QImage image;

    PanelsRig() {
        for (int i = 0; i < lineCount; ++i) {
            consoleBatch.push_back({0, static_cast<ConsoleLineKind>(i % 4), longText(i)});
            AutomationLogLine line;
            line.runID = i % 5;
            line.automation = "Build and drop";
            line.beat = i * 0.25;
            line.kind = TraceKind::print;
            line.text = longText(i);
            logBatch.push_back(line);
        }
        renumber();
        for (QWidget* panel : {static_cast<QWidget*>(&console), static_cast<QWidget*>(&log)}) {
            panel->setAttribute(Qt::WA_DontShowOnScreen);
            panel->resize(900, 320);
            panel->show();
        }
        image = QImage(QSize(900, 320), QImage::Format_ARGB32_Premultiplied);
    }
    void renumber() {
        for (int i = 0; i < lineCount; ++i) {
            consoleBatch[static_cast<std::size_t>(i)].id = nextID + i;
            logBatch[static_cast<std::size_t>(i)].id = nextID + i;
        }
        nextID += lineCount;
    }
};

void BM_ConsoleAppend1000Wrapped(benchmark::State& state) {
    PanelsRig& rig = bench::sharedRig<PanelsRig>();
    for (auto _ : state) {
        rig.renumber();
        rig.console.lines().setLines(rig.consoleBatch);
        QListView& view = rig.console.output();
        view.doItemsLayout();
        view.scrollToBottom();
        view.viewport()->render(&rig.image);
    }
}
BENCHMARK(BM_ConsoleAppend1000Wrapped)->Unit(benchmark::kMillisecond);

void BM_LogAppend1000Wrapped(benchmark::State& state) {
    PanelsRig& rig = bench::sharedRig<PanelsRig>();
    for (auto _ : state) {
        rig.renumber();
        rig.log.lines().setLines(rig.logBatch);
        QListView& view = rig.log.list();
        view.doItemsLayout();
        view.scrollToBottom();
        view.viewport()->render(&rig.image);
    }
}
BENCHMARK(BM_LogAppend1000Wrapped)->Unit(benchmark::kMillisecond);

}  // namespace
