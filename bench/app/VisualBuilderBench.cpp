// The visual builder on a 1,000-block graph: installing it (generate and compile the script),
// writing and reading its stored JSON, and importing its generated script.
#include <benchmark/benchmark.h>

#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBImporter.h"
#include "features/automation/builder/VBJSON.h"
#include "features/automation/builder/VisualBuilderState.h"

namespace {

using namespace kova;

// A condition block with fresh ids throughout.
VBBlock condition(int n) {
    // Contributes four blocks to the tree: the condition itself, two under `then` and one under
    // `otherwise`. `n % 4` keeps the deck index within 0 to 3 for any non-negative `n`.
    VBKind::Condition condition{};
    condition.condition = {ParamAddress::deckParam(n % 4, "playing"), "==", VBValue::boolean(true)};
    condition.then = {VBBlock::make(VBKind::Effect{n % 4, EffectKind::echo, VBEffectOp::toggle()}),
                      VBBlock::make(VBKind::Wait{VBWait::forDuration(VBValue::beats(1))})};
    condition.otherwise = std::vector<VBBlock>{
        VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(n % 4, "volume"), VBValue::number(0.75)})};
    return VBBlock::make(condition);
}

// 1,000 blocks of every kind: 20 handlers, each holding a loop with a condition, a ramp and
// settings, in the shape a long performance script takes. It compiles without errors.
VBGraph thousandBlocks() {
    VBGraph graph;
    graph.name = "Long Set";
    // One round adds 48 blocks, nested ones included: the handler, its action, ramp and loop, 8 ×
    // 5 inside the loop (a four-block condition and a wait), and four settings after it. The size
    // is checked only between rounds, so the last round is finished even when it passes 1,000.
    while (VBTree::count(graph.blocks) < 1000) {
        // The top-level count grows by five a round (0, 5, 10, 15), so `n % 2` alternates the
        // event kind and crossfader target, while `n % 4` steps through the decks 0, 1, 2, 3.
        const int n = static_cast<int>(graph.blocks.size());
        VBKind::Over over{};
        over.duration = VBValue::beats(16);
        over.curve = "smooth";
        over.ramps = {{UUID::random(), ParamAddress::mixer("crossfader"), VBValue::number(n % 2 ? 1 : 0)},
                      {UUID::random(), ParamAddress::fx(EffectKind::reverb, std::nullopt, "mix"),
                       VBValue::number(0.25)}};
        VBKind::Loop loop{};
        loop.count = 4;
        for (int k = 0; k < 8; ++k) {
            // Built anew on each pass, since pushing copies of one condition would repeat its ids
            // within the graph.
            loop.body.push_back(condition(n));
            loop.body.push_back(VBBlock::make(VBKind::Wait{VBWait::nextBeat()}));
        }
        VBKind::Event event{};
        // An odd `n` gives a trigger from 1 to 16, as 5 gives 6 and 15 gives 16; an even one gives
        // a deck event.
        event.event = n % 2 ? VBEvent::trigger(1 + n % 16) : VBEvent::deckEvent(n % 4, "trackEnd");
        event.body = {VBBlock::make(VBKind::DeckAction{(n + 1) % 4, "play", {}}), VBBlock::make(over),
                      VBBlock::make(loop)};
        graph.blocks.push_back(VBBlock::make(event));
        for (int k = 0; k < 4; ++k) {
            graph.blocks.push_back(
                VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(k, "eq.low"), VBValue::gain(-6)}));
        }
    }
    return graph;
}

const VBGraph& graph() {
    // Built on the first call, then shared by the benchmarks below. It is const, so a benchmark
    // that edits has to take its own copy.
    static const VBGraph g = thousandBlocks();
    return g;
}

void BM_VisualBuilderReplace(benchmark::State& s) {
    VisualBuilderState state;
    VBGraph edited = graph();
    bool ok = true;
    for (auto _ : s) {
        // A small edit each time, as the block editors make them.
        edited.name = edited.name == "Long Set" ? "Long Set 2" : "Long Set";
        state.replace(edited);
        // One failed pass keeps `ok` false, so a later success cannot hide it.
        ok = ok && state.result().succeeded();
    }
    if (!ok)
        s.SkipWithError(
            ("the graph's script does not compile: " + state.result().errors().front().description())
                .c_str());
    s.counters["blocks"] = VBTree::count(graph().blocks);
}
BENCHMARK(BM_VisualBuilderReplace)->Unit(benchmark::kMillisecond);

void BM_VisualBuilderJSONWrite(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(VBJSON::write(graph()));
    s.counters["bytes"] = static_cast<double>(VBJSON::write(graph())->size());
}
BENCHMARK(BM_VisualBuilderJSONWrite)->Unit(benchmark::kMillisecond);

void BM_VisualBuilderJSONRead(benchmark::State& s) {
    // Written once ahead of the loop, so that only the reading is timed.
    const std::string text = *VBJSON::write(graph());
    for (auto _ : s) benchmark::DoNotOptimize(VBJSON::readGraph(text));
}
BENCHMARK(BM_VisualBuilderJSONRead)->Unit(benchmark::kMillisecond);

void BM_VisualBuilderImport(benchmark::State& s) {
    const std::string source = VBCodegen::source(graph());
    bool ok = true;
    for (auto _ : s) {
        const auto result = VBImporter::graph(source);
        // The importer returns a variant, which holds a graph only when the import succeeded.
        ok = ok && std::holds_alternative<VBGraph>(result);
    }
    if (!ok) s.SkipWithError("the import failed");
    s.counters["lines"] = static_cast<double>(std::count(source.begin(), source.end(), '\n'));
}
BENCHMARK(BM_VisualBuilderImport)->Unit(benchmark::kMillisecond);

}  // namespace
