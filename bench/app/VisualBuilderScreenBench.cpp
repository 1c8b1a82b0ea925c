// The visual builder's screen on a 300-block graph: one value edit, from the Return that commits
// a block's number field to the cards and the source pane updated and laid out (the graph edit,
// the script's regeneration and compile, the cards' in-place update and the source's colouring
// included).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "design/HighlightedSource.h"
#include "design/NumberField.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBBlockView.h"
#include "features/automation/builder/VBKindEditors.h"
#include "features/automation/builder/VBValueEditor.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

// 300 blocks of every kind, in the shape a long set takes: handlers holding an action, a ramp
// and a loop with a condition, between settings of the four decks. It compiles without errors.
VBGraph threeHundredBlocks() {
    VBGraph graph;
    graph.name = "Long Set";
    while (VBTree::count(graph.blocks) < 300) {
        const int n = static_cast<int>(graph.blocks.size());
        VBKind::Over over{};
        over.duration = VBValue::beats(16);
        over.ramps = {{UUID::random(), ParamAddress::mixer("crossfader"), VBValue::number(n % 2 ? 1 : 0)}};
        VBKind::Condition condition{};
        condition.condition = {ParamAddress::deckParam(n % 4, "playing"), "==", VBValue::boolean(true)};
        condition.then = {VBBlock::make(VBKind::Effect{n % 4, EffectKind::echo, VBEffectOp::toggle()})};
        condition.otherwise = std::vector<VBBlock>{VBBlock::make(VBKind::Wait{VBWait::nextBeat()})};
        VBKind::Loop loop{};
        loop.count = 4;
        loop.body = {VBBlock::make(condition),
                     VBBlock::make(VBKind::Wait{VBWait::forDuration(VBValue::beats(1))})};
        VBKind::Event event{};
        event.event = n % 2 ? VBEvent::trigger(1 + n % 16) : VBEvent::deckEvent(n % 4, "trackEnd");
        event.body = {VBBlock::make(VBKind::DeckAction{(n + 1) % 4, "play", {}}), VBBlock::make(over),
                      VBBlock::make(loop)};
        graph.blocks.push_back(VBBlock::make(event));
        for (int k = 0; k < 4; ++k)
            graph.blocks.push_back(
                VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(k, "volume"), VBValue::gain(-6)}));
    }
    return graph;
}

struct BuilderRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AutomationStudioState> studio;
    std::unique_ptr<QWidget> window;
    VisualBuilderView* view = nullptr;
    NumberField* field = nullptr;

    BuilderRig() {
        model = bench::isolatedModel(dir.path());
        studio = std::make_unique<AutomationStudioState>(*model);
        window = std::make_unique<QWidget>();
        window->resize(1440, 826);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new VisualBuilderView(*model, *studio, window.get());
        layout->addWidget(view);
        studio->builder().replace(threeHundredBlocks());
        window->show();
        const bool exposed = QTest::qWaitForWindowExposed(window.get());
        Q_UNUSED(exposed);
        QApplication::setActiveWindow(window.get());
        // A set-parameter block in the middle of the list.
        const auto& blocks = studio->builder().graph().blocks;
        const UUID id = blocks[blocks.size() / 2].kind.as<VBKind::SetParam>() != nullptr
                            ? blocks[blocks.size() / 2].id
                            : blocks[blocks.size() / 2 + 1].id;
        auto* editor = dynamic_cast<VBSetParamEditor*>(view->blocks()->card(id)->editor());
        field = editor->value()->numberField();
        field->setFocus();
        QApplication::processEvents();
    }
    ~BuilderRig() {
        window.reset();
        studio.reset();
        model->shutdown();
    }
    static BuilderRig& shared() { return bench::sharedRig<BuilderRig>(); }
};

// One committed value per iteration, alternating so that every commit changes the graph.
void valueEdit(benchmark::State& state) {
    BuilderRig& rig = BuilderRig::shared();
    bool low = false;
    bool ok = true;
    for (auto _ : state) {
        low = !low;
        rig.field->setText(low ? "-12" : "-6");
        const std::string before = rig.studio->builder().source();
        const auto start = Clock::now();
        QTest::keyClick(rig.field, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        ok = ok && rig.studio->builder().source() != before && rig.studio->builder().result().succeeded();
    }
    if (!ok) state.SkipWithError("an edit did not regenerate a script that compiles");
    state.counters["blocks"] = VBTree::count(rig.studio->builder().graph().blocks);
}
BENCHMARK(valueEdit)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
