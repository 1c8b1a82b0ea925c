// The views that show one row or card per item of the user's data, at 10,000 items or at the most
// the data can reach where that is lower: how long the longest single slice of interface-thread
// work lasts while each fills and while it takes one change. Each case reports that slice as its
// time (the goal: at most 50 ms, so the window answers throughout) and the whole work beside it.
//
//   triggers      the simulation settings' trigger rows: 10,000 triggers shown, then one added
//   rules         the smart crate editor's rule rows: 10,000 rules shown, one added, one typed in
//   takes         the Recording screen's takes: a folder of 10,000 takes listed, then one more
//   tabs          the script editor's document tabs: 10,000 scripts opened at once, then one edited
//   turns         Claude Studio's conversation: a column made over 10,000 turns, then one more
//   cards         the visual builder's cards: a script of 1,000 blocks imported (the most it opens),
//                 then one block added
//   runs          the monitor's run rows: 10,000 active runs shown, then one 5 Hz refresh
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "design/LazyRows.h"
#include "engine/CAFWriter.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioEditorPane.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "features/automation/panels/DetailsColumn.h"
#include "features/automation/panels/MonitorPanel.h"
#include "features/automation/panels/SimulationSettingsSection.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeStudioView.h"
#include "features/library/LibraryController.h"
#include "features/library/crates/LibrarySmartCrateEditor.h"
#include "features/library/crates/LibrarySmartCrates.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingTakesPanel.h"
#include "script/compiler/ScriptCompiler.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

// 10,000, or KOVA_BENCH_ITEMS items where set (to see how a view's cost grows).
const int manyItems = [] {
    const char* set = std::getenv("KOVA_BENCH_ITEMS");
    return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 10000;
}();

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What one change cost the interface thread: its longest slice and the whole of its work.
struct Slices {
    double longest = 0;
    double total = 0;
};

// Runs `change` (one slice: the handler of the user's action or of the signal that brought the
// data), then the event loop until `done` holds and the layouts and paints it posted have run.
Slices measure(const std::function<void()>& change, const std::function<bool()>& done) {
    Slices slices;
    const auto start = Clock::now();
    change();
    slices.longest = millisSince(start);
    slices.longest = std::max(slices.longest, bench::pumpUntil(done));
    // What the change left posted (the layout of the rows made, their first paint).
    for (int pass = 0; pass < 3; ++pass) {
        const auto slice = Clock::now();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        slices.longest = std::max(slices.longest, millisSince(slice));
    }
    slices.total = millisSince(start);
    return slices;
}

// The case's time is the longest slice of all its steps; each step's longest slice and whole
// work are counters of their own ("fill_ms" and "fill_total_ms").
void report(benchmark::State& state, std::initializer_list<std::pair<const char*, Slices>> steps, int items) {
    double longest = 0;
    for (const auto& [name, slices] : steps) {
        longest = std::max(longest, slices.longest);
        state.counters[std::string(name) + "_ms"] = slices.longest;
        state.counters[std::string(name) + "_total_ms"] = slices.total;
    }
    state.SetIterationTime(longest / 1000);
    state.counters["items"] = items;
}

// A window of the size a DJ's screen gives the view, shown.
struct Window {
    QWidget widget;
    QVBoxLayout* layout;
    Window() : layout(new QVBoxLayout(&widget)) {
        widget.resize(1440, 900);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    template <typename View>
    View* hold(View* view) {
        layout->addWidget(view);
        return view;
    }
    void show() {
        widget.show();
        const bool exposed = QTest::qWaitForWindowExposed(&widget);
        Q_UNUSED(exposed);
        QApplication::processEvents();
    }
};

// The rows shown (of that name, when given).
template <typename Row>
int rowsOf(QWidget& in, const char* name = nullptr) {
    int count = 0;
    const QList<Row*> rows = name == nullptr ? in.findChildren<Row*>() : in.findChildren<Row*>(QString::fromLatin1(name));
    for (Row* row : rows) count += row->isHidden() ? 0 : 1;
    return count;
}

// ---- Trigger rows

void triggers(benchmark::State& state) {
    for (auto _ : state) {
        test::TempDir dir;
        auto model = bench::isolatedModel(dir.path());
        {
            AutomationStudioState studio(*model);
            Window window;
            // As the studio shows it: in the inspector, which scrolls.
            auto* inspector = window.hold(new StudioInspectorView(*model, studio));
            auto* section = inspector->findChild<SimulationSettingsSection*>();
            window.show();
            SimSettings settings = studio.settings();
            for (int i = 0; i < manyItems; ++i) settings.triggers.push_back(SimTrigger{QUuid::createUuid(), 8.0 + i, 1 + i % 16});
            // Every trigger listed, and rows shown for the first of them.
            const auto listed = [&](int count) {
                return [&, count] {
                    return section->triggerRows()->count() == count &&
                           rowsOf<QWidget>(*section, "automation-sim-trigger") > 0;
                };
            };
            const Slices filled = measure([&] { studio.setSettings(settings); }, listed(manyItems));
            auto* add = section->findChild<QAbstractButton*>("automation-sim-add-trigger");
            const Slices added = measure([&] { add->click(); }, listed(manyItems + 1));
            report(state, {{"fill", filled}, {"add", added}}, manyItems);
        }
        model->shutdown();
    }
}
BENCHMARK(triggers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Smart crate rule rows

void rules(benchmark::State& state) {
    for (auto _ : state) {
        test::TempDir dir;
        auto model = bench::isolatedModel(dir.path());
        {
            LibraryController controller(*model);
            Window window;
            auto* editor = window.hold(new LibrarySmartCrateEditor(*model, controller));
            editor->setPreviewDelay(std::chrono::hours(1));  // the preview's query is not what is timed
            window.show();
            SmartCrateDraft draft;
            draft.name = "Many";
            for (int i = 0; i < manyItems; ++i)
                draft.rules.push_back(
                    SmartRuleDraft{QUuid::createUuid(), SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains,
                                                                  "house " + std::to_string(i))});
            const auto shown = [&](int count) {
                return [&, count] {
                    const auto& now = controller.smartDraft();
                    return now && static_cast<int>(now->rules.size()) == count &&
                           editor->findChild<LazyRows*>("library-smart-rules")->count() == count &&
                           rowsOf<LibrarySmartRuleRow>(*editor) > 0;
                };
            };
            const Slices filled = measure([&] { controller.setSmartDraft(draft); }, shown(manyItems));
            const Slices added = measure([&] { LibrarySmartEditor::addRule(controller); }, shown(manyItems + 1));
            const QUuid first = controller.smartDraft()->rules.front().id;
            const Slices typed = measure(
                [&] { LibrarySmartEditor::updateRule(controller, first, [](SmartRule& r) { r.value += "x"; }); },
                [] { return true; });
            report(state, {{"fill", filled}, {"add", added}, {"type", typed}}, manyItems);
        }
        model->shutdown();
    }
}
BENCHMARK(rules)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Recording takes

// A folder of takes as a long residency leaves it: 10,000 short takes (the recorder keeps its
// takes in "In Progress"; a take is listed from 4 KB).
struct TakesFolder {
    test::TempDir dir;
    std::filesystem::path takesFolder() const { return dir / "data" / "Recordings" / "In Progress"; }
    std::filesystem::path take(int index) const { return takesFolder() / ("take " + std::to_string(100000 + index) + ".caf"); }
    void write(int index) const {
        CAFWriter writer(take(index), 48000, 2);
        const std::vector<float> frames(2 * 1024, 0.0f);
        writer.append(frames.data(), 1024);
        writer.close();
    }
    TakesFolder() {
        std::filesystem::create_directories(takesFolder());
        for (int i = 0; i < manyItems; ++i) write(i);
    }
    static TakesFolder& shared() { return bench::sharedRig<TakesFolder>(); }
};

void takes(benchmark::State& state) {
    TakesFolder& folder = TakesFolder::shared();
    for (auto _ : state) {
        auto model = bench::isolatedModel(folder.dir.path());
        {
            RecordingController controller(*model);
            Window window;
            auto* panel = window.hold(new RecordingTakesPanel(*model, controller));
            window.show();
            const auto listed = [&](std::size_t count) {
                return [&, count] {
                    return controller.takes().size() == count && panel->rows()->count() == static_cast<int>(count) &&
                           rowsOf<RecordingTakeRow>(*panel) > 0;
                };
            };
            // The scans run on the pool; what the interface thread does with their answers is timed.
            const Slices filled = measure([&] { controller.refresh(); }, listed(manyItems));
            folder.write(manyItems);
            const Slices added = measure([&] { controller.refresh(); }, listed(manyItems + 1));
            std::filesystem::remove(folder.take(manyItems));
            report(state, {{"fill", filled}, {"add", added}}, manyItems);
        }
        model->shutdown();
    }
}
BENCHMARK(takes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Editor tabs

void tabs(benchmark::State& state) {
    for (auto _ : state) {
        test::TempDir dir;
        auto model = bench::isolatedModel(dir.path());
        {
            AutomationStudioState studio(*model);
            Window window;
            auto* pane = window.hold(new StudioEditorPane(*model, studio));
            window.show();
            std::vector<ScriptRecord> records;
            for (int i = 0; i < manyItems; ++i) {
                ScriptRecord record;
                record.id = i + 1;
                record.name = "Script " + std::to_string(i);
                record.source = "automation \"A" + std::to_string(i) + "\" {\n    wait 1 beat\n}\n";
                records.push_back(record);
            }
            const std::size_t before = model->documents().size();
            const auto tabCount = [&] { return pane->findChild<LazyRows*>("automation-tab-list")->count(); };
            const Slices opened = measure([&] { model->open(records); },
                                          [&] { return tabCount() == static_cast<int>(before) + manyItems; });
            const Slices edited = measure(
                [&] {
                    std::optional<ScriptDocument> document = model->activeDocument();
                    document->source += " ";
                    model->setActiveDocument(document);
                },
                [] { return true; });
            report(state, {{"open", opened}, {"type", edited}}, manyItems);
        }
        model->shutdown();
    }
}
BENCHMARK(tabs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Claude Studio's turns

ClaudeTurn answeredTurn(int index) {
    ClaudeTurn turn;
    turn.id = QUuid::createUuid();
    turn.task = AssistantTask::explain;
    turn.prompt = "What does the fade in script " + std::to_string(index) + " do?";
    turn.sentText = turn.prompt;
    turn.answer = "It lowers deck A over 32 beats while deck B rises, then stops deck A.";
    return turn;
}

void turns(benchmark::State& state) {
    for (auto _ : state) {
        test::TempDir dir;
        auto model = bench::isolatedModel(dir.path());
        {
            ClaudeStudioModel studio(*model);
            for (int i = 0; i < manyItems; ++i) studio.appendTurn(answeredTurn(i));
            Window window;
            window.show();
            ClaudeConversationView* column = nullptr;
            const Slices made = measure(
                [&] {
                    column = window.hold(new ClaudeConversationView(studio));
                },
                [&] { return column->turnViewCount() == manyItems; });
            const Slices appended = measure([&] { studio.appendTurn(answeredTurn(manyItems)); },
                                            [&] { return column->turnViewCount() == manyItems + 1; });
            report(state, {{"fill", made}, {"add", appended}}, manyItems);
        }
        model->shutdown();
    }
}
BENCHMARK(turns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Builder cards

void cards(benchmark::State& state) {
    const int most = VisualBuilderState::maxOpenedBlocks;
    std::string script = "automation \"Big\" {\n";
    for (int i = 0; i < most; ++i) script += "    stop\n";
    script += "}\n";
    for (auto _ : state) {
        test::TempDir dir;
        auto model = bench::isolatedModel(dir.path());
        {
            AutomationStudioState studio(*model);
            Window window;
            auto* view = window.hold(new VisualBuilderView(*model, studio));
            window.show();
            VisualBuilderState& builder = studio.builder();
            const auto cardsShown = [&](int count) {
                return [&, count] { return view->blocks()->count() == count && !view->blocks()->cards().empty(); };
            };
            const Slices imported = measure([&] { builder.importScript(script, *model); }, cardsShown(most));
            const Slices added = measure([&] { view->blocks()->add(VBEditRules::newKind(VBEditRules::AddChoice::wait)); },
                                         cardsShown(most + 1));
            report(state, {{"fill", imported}, {"add", added}}, most);
        }
        model->shutdown();
    }
}
BENCHMARK(cards)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Monitor run rows

void runs(benchmark::State& state) {
    for (auto _ : state) {
        test::TempDir dir;
        auto model = bench::isolatedModel(dir.path());
        {
            const CompileResult compiled = ScriptCompiler::compile(
                "automation \"Long\" {\n    wait 100000 beats\n}\n", Capabilities::full());
            AutomationHost& host = model->session().host();
            for (int i = 0; i < manyItems; ++i) host.start(compiled.program, std::nullopt, "console");
            Window window;
            auto* panel = window.hold(new MonitorPanel(*model));
            window.show();
            const auto rowsShown = [&] {
                return panel->findChild<LazyRows*>("automation-monitor-active-runs")->count() == manyItems &&
                       rowsOf<QWidget>(*panel, "automation-monitor-run") > 0;
            };
            const Slices shown = measure([&] { model->refreshSlow(); }, rowsShown);
            const Slices refreshed = measure([&] { model->refreshSlow(); }, rowsShown);
            report(state, {{"fill", shown}, {"refresh", refreshed}}, manyItems);
            host.stopAll();
        }
        model->shutdown();
    }
}
BENCHMARK(runs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
