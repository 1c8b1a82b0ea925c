// The visual builder's screen on a 300-block graph: one value edit, from the Return that commits
// a block's number field to the cards and the source pane updated and laid out (the graph edit,
// the script's regeneration and compile, the cards' in-place update and the source's colouring
// included). And the coloured source view of the version history switching between two stored
// versions of a 5,000-line script, with LF and with CR LF line breaks.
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

// Two versions of a long script that differ in one value every fifty lines, as a script edited
// over a set and saved again.
QString longVersion(int version, const QString& lineBreak) {
    QString text;
    for (int line = 0; line < 5000; ++line) {
        if (line % 10 == 0) text += "// section " + QString::number(line / 10) + lineBreak;
        else if (line % 50 == 7) text += "deck.A.volume = " + QString::number(version == 1 ? -6 : -12) + "dB" + lineBreak;
        else text += "wait 1 beat" + lineBreak;
    }
    return text;
}

// The history sheet's preview: one switch per iteration, from the new text to the view laid out.
void historySwitch(benchmark::State& state) {
    const QString lineBreak = state.range(0) == 0 ? QStringLiteral("\n") : QStringLiteral("\r\n");
    const QString versions[2] = {longVersion(1, lineBreak), longVersion(2, lineBreak)};
    QWidget window;
    window.resize(560, 420);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new HighlightedSource(&window);
    layout->addWidget(view);
    view->setSource(versions[0]);
    window.show();
    const bool exposed = QTest::qWaitForWindowExposed(&window);
    Q_UNUSED(exposed);
    int next = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        view->setSource(versions[next]);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        next = 1 - next;
    }
    state.counters["lines"] = 5000;
}
BENCHMARK(historySwitch)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
