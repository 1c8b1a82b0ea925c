// The Automation Studio's script explorer on a library of 5,000 stored scripts: its first show,
// from the view made (the library read and the list built) to the window's first paint, with the
// longest single slice of main-thread work, which must stay within one frame.
#include <QApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/explorer/ScriptExplorerView.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

struct ExplorerRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;

    ExplorerRig() {
        model = bench::isolatedModel(dir.path());
        LibraryStore& library = model->session().library();
        library.write([&](SQLiteDatabase&) {
            for (int i = 0; i < 5000; ++i) {
                const std::string name = "Transition " + std::to_string(i);
                const std::string source = "automation \"" + name + "\" {\n    deck.A.volume = -" +
                                           std::to_string(i % 24) + "dB\n    wait 4beats\n}\n";
                std::vector<std::string> tags;
                if (i % 3 == 0) tags = {"drop", "set " + std::to_string(i % 7)};
                library.createScript(name, source, tags, i % 11 == 0);
            }
        });
        // The application has drawn its windows before the explorer first shows: fonts, styles
        // and icons are loaded by then.
        AutomationStudioState studio(*model);
        ScriptExplorerView warm(*model, studio);
        warm.resize(260, 800);
        warm.show();
        bench::pumpUntil([&] { return warm.controller().records().size() == 5000; });
        QApplication::processEvents();
    }
    ~ExplorerRig() { model->shutdown(); }
};

// Counts the paints of the window.
struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

void BM_ScriptExplorerFirstShow5000(benchmark::State& state) {
    ExplorerRig& rig = bench::sharedRig<ExplorerRig>();
    double longest = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        AutomationStudioState studio(*rig.model);
        Paints paints;
        const auto start = Clock::now();
        auto view = std::make_unique<ScriptExplorerView>(*rig.model, studio);
        view->installEventFilter(&paints);
        view->resize(260, 800);
        view->show();
        const double a = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Until the list is filled and drawn.
        const double b = bench::pumpUntil([&] { return view->controller().records().size() == 5000; });
        const int before = paints.count;
        view->update();
        const double c = bench::pumpUntil([&] { return paints.count > before; });
        longest = std::max({longest, a, b, c});
        listed = view->controller().records().size();
        view.reset();
        QApplication::processEvents();
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["longest_main_slice_ms"] = longest;
}
BENCHMARK(BM_ScriptExplorerFirstShow5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Switching the shown explorer's order between date and name with 5,000 scripts listed: each
// switch reads the library and reorders every row on the main thread, and must answer at once.
void BM_ScriptExplorerResort5000(benchmark::State& state) {
    ExplorerRig& rig = bench::sharedRig<ExplorerRig>();
    AutomationStudioState studio(*rig.model);
    ScriptExplorerView view(*rig.model, studio);
    view.resize(260, 800);
    view.show();
    bench::pumpUntil([&] { return view.controller().records().size() == 5000; });
    double longest = 0;
    for (auto _ : state) {
        for (auto sort : {ScriptExplorerController::Sort::date, ScriptExplorerController::Sort::name}) {
            const auto start = Clock::now();
            view.controller().setSort(sort);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["longest_main_slice_ms"] = longest;
}
BENCHMARK(BM_ScriptExplorerResort5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
