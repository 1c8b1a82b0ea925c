// Automation run speed. advance() runs inside the 4 ms automation tick, so its worst case
// (20000 operations, 128 running ramps, 256 tasks in one call) should stay under 0.5 ms; a full
// simulation of a typical script (256 beats at 16 steps per beat) under 2 ms.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "script/runtime/AutomationInstance.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/Simulator.h"

namespace kova {
namespace {

std::shared_ptr<const Program> compiled(const std::string& source) {
    CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
    if (!result.succeeded()) {
        std::string listing;
        for (const Diagnostic& d : result.diagnostics) listing += d.description() + "\n";
        throw std::runtime_error("benchmark script does not compile:\n" + listing);
    }
    return result.program;
}

// A target that answers every read and takes every call without doing any work of its own,
// so the figures are the runtime's.
class NullTarget : public AutomationTarget {
public:
    std::optional<Value> read(const ParamAddress&) override { return Value::number(0.25); }
    void write(const ParamAddress&, const Value&, double, double) override { ++writes; }
    std::optional<std::string> perform(const ActionAddress&, std::span<const Value>, double) override { return std::nullopt; }
    double clockBPM() const override { return 126; }
    long long writes = 0;
};

// 128 ramps over the whole run, then 255 blocks that each do 77 operations per beat: with the
// main task that is 256 tasks and about 19,650 operations in every one-beat advance.
std::string worstCaseScript() {
    std::string ramps;
    int count = 0;
    auto ramp = [&](const std::string& line) {
        if (count < 128) ramps += "    " + line + "\n";
        ++count;
    };
    const char* const effects[] = {"reverb", "delay", "echo", "flanger", "phaser", "chorus", "distortion", "bitcrusher",
                                   "highpass", "lowpass", "bandpass", "tremolo", "autopan", "gate", "compressor",
                                   "limiter", "beatrepeat", "noise"};
    const char* const racks[] = {"deck.A.", "deck.B.", "deck.C.", "deck.D.", ""};
    for (const char* rack : racks) {
        for (const char* effect : effects) ramp(std::string(rack) + "fx." + effect + ".mix -> 0.5");
    }
    for (const char* deck : {"A", "B", "C", "D"}) {
        const std::string d = std::string("deck.") + deck + ".";
        ramp(d + "volume -> -6dB");
        ramp(d + "gain -> -3dB");
        ramp(d + "eq.low -> -6dB");
        ramp(d + "eq.mid -> -6dB");
        ramp(d + "eq.high -> -6dB");
        ramp(d + "filter -> 0.5");
        ramp(d + "filter.resonance -> 2");
        ramp(d + "keyShift -> 2");
    }
    ramp("mixer.crossfader -> 0.7");
    ramp("mixer.master.volume -> -3dB");
    ramp("mixer.cue.mix -> 0.5");
    ramp("mixer.cue.volume -> -6dB");
    ramp("deck.A.rate -> 1.1");
    ramp("deck.B.rate -> 1.1");

    std::string source = "automation \"worst\" {\nvar x = 0\n";
    for (int i = 0; i < 255; ++i) {
        source += "at beat 2 {\n  every 1beat for 9000beats {\n    repeat 25 {\n      x = x + 1\n    }\n  }\n}\n";
    }
    source += "over 9000beats {\n" + ramps + "}\n}\n";
    return source;
}

void BM_AdvanceWorstCase(benchmark::State& state) {
    const auto program = compiled(worstCaseScript());
    RuntimeLimits limits;
    limits.maxOperationsPerStep = 25000;   // the budget is what the benchmark measures up to
    limits.maxTotalOperations = 1 << 30;
    NullTarget target;
    std::unique_ptr<AutomationInstance> instance;
    double beat = 0;
    auto restart = [&] {
        instance = std::make_unique<AutomationInstance>(program, program->automations[0], target, 0, limits);
        instance->advance(0);
        instance->advance(1);   // the blocks start at beat 1 and warm the pools
        beat = 1;
    };
    restart();
    long long operations = 0;
    for (auto _ : state) {
        if (beat > 8000) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        const long long before = instance->stats().operations;
        beat += 1;
        instance->advance(beat);
        operations += instance->stats().operations - before;
    }
    if (instance->state().kind() != AutomationState::Kind::running) state.SkipWithError("the run ended");
    state.counters["operations_per_advance"] = static_cast<double>(operations) / static_cast<double>(state.iterations());
    state.counters["ramps"] = static_cast<double>(instance->rampSnapshots().size());
    state.counters["tasks"] = static_cast<double>(instance->taskSnapshots().size());
}
BENCHMARK(BM_AdvanceWorstCase)->Unit(benchmark::kMicrosecond);

// A typical transition: blend into deck B over 16 bars with an EQ swap, a filter sweep, an
// echo throw on every bar, a beat handler and filter swells until the 256-beat limit.
const char* const kTypicalPreset = R"(automation "blend" quantize bar {
  deck.B.sync()
  deck.B.play()
  deck.B.eq.low = -26dB
  over 32beats curve smooth {
    mixer.crossfader -> 0.5
    deck.A.filter -> -0.4
  }
  deck.B.fx.echo.enable()
  every 4beats for 32beats {
    deck.B.fx.echo.mix = 0.4
    over 1beat {
      deck.B.fx.echo.mix -> 0
    }
  }
  on deck.B.beat {
    deck.B.fx.echo.time = 0.75beats
  }
  over 16beats curve easeIn {
    deck.A.eq.low -> -26dB
    deck.B.eq.low -> 0dB
  }
  over 32beats {
    mixer.crossfader -> 1
    deck.A.volume -> -60dB
  }
  deck.A.pause()
  every 16beats for 144beats {
    over 8beats curve exp {
      deck.B.filter.lowpass -> 2kHz
    }
    deck.B.filter.lowpass = 20kHz
  }
  print("done", mixer.crossfader)
  stop
}
)";

void BM_SimulateTypicalPreset(benchmark::State& state) {
    const auto program = compiled(kTypicalPreset);
    SimulationConfig config;   // 256 beats at 16 steps per beat
    std::size_t traceLines = 0;
    double beats = 0;
    for (auto _ : state) {
        std::optional<SimulationResult> result = Simulator::run(program, std::nullopt, config);
        traceLines = result->trace.size();
        beats = result->beats;
        if (result->error()) state.SkipWithError(result->error()->description().c_str());
        benchmark::DoNotOptimize(result);
    }
    state.counters["trace_lines"] = static_cast<double>(traceLines);
    state.counters["beats"] = beats;
}
BENCHMARK(BM_SimulateTypicalPreset)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kova
