// Compile speed. The editor validates on every pause in typing, so a typical script should
// compile in well under 200 µs; the largest accepted script (256 KB, 20000 statements) in
// under 30 ms.
#include <string>

#include <benchmark/benchmark.h>

#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

// 20000 statements in 256 KB: short statements of every common kind, spread over automations
// so that no body passes its variable limit, then padded with a comment to the byte limit.
std::string largestScript() {
    // Seven of these eight lines count as statements; the closing brace does not. A full
    // automation of 400 lines thus adds 350, plus its var, so 56 full ones hold 19,656 and the
    // 57th stops after 344 more.
    const char* const lines[] = {
        "x = x + 1\n", "wait 1beat\n", "print(x)\n", "deck.A.play()\n", "if x > 3 {\n", "stop\n", "}\n",
        "mixer.crossfader = 0.5\n",
    };
    std::string text;
    int statements = 0;
    int automation = 0;
    while (statements < 20000) {
        text += "automation \"a" + std::to_string(automation++) + "\" {\nvar x = 0\n";
        ++statements;
        // The second condition ends the last automation at exactly 20000 statements. That falls
        // after 49 complete cycles of the lines, so the if block opened in each cycle is closed
        // again.
        for (int i = 0; i < 400 && statements < 20000; ++i) {
            const char* line = lines[i % 8];
            text += line;
            if (line[0] != '}') ++statements;
        }
        if (text.size() >= 6 && text.compare(text.size() - 6, 6, "stop\n") == 0) text += "}\n";
        text += "}\n";
    }
    if (text.size() < CompileLimits::maxSourceBytes) {
        // The subtracted 2 is for the comment's own slashes, so the text ends exactly at the byte
        // limit. The statements take about 244,000 bytes, and the filler makes up the rest without
        // adding to their count.
        text += "//" + std::string(CompileLimits::maxSourceBytes - text.size() - 2, 'x');
    }
    return text;
}

// Must stay valid: compileTypical reports an error if it does not compile. The text must not
// contain a closing parenthesis directly followed by a double quote, which would end the raw
// string.
const char* const kTypical = R"(// A two-deck blend with a filter sweep and a drop.
let blend = 16bars
let sweep = 8bars

fn level(x: number) -> gain {
  return db(-6 * x)
}

fn cueUp(d: deck, cue: number) {
  d.hotcue(cue)
  d.sync(true)
  wait 1beat
}

automation "Blend" quantize bar {
  cueUp(deck.B, 1)
  deck.B.volume = -60dB
  deck.B.play()
  over blend curve smooth {
    deck.A.volume -> level(2)
    deck.B.volume -> 0dB
    mixer.crossfader -> 1
  }
  at bar 9 {
    fx.echo.enable()
    deck.A.fx.echo.mix = 0.4
    over sweep curve easeIn {
      deck.A.filter -> -0.8
      deck.A.eq.low -> -26dB
    }
  }
  wait 4bars
  for i in 1...4 {
    deck.B.loop(i * 1beat)
    wait 2beats
    deck.B.loopExit()
  }
  var hits = 0
  on deck.A.trackEnd once {
    deck.A.stop()
    fx.echo.disable()
  }
  on trigger(1) {
    hits = hits + 1
    print("drop", hits)
    deck.B.hotcue(2)
  }
  repeat 8 {
    deck.B.filter = random() * 0.2
    wait 1beat
  }
  every 1beat for 8beats {
    mixer.channel.B.eq.high = lerp(-12dB, 0dB, 0.5)
  }
  if deck.B.bpm > 125 {
    master.bpm = 125
  } else {
    master.bpm = deck.B.bpm
  }
  let names = ["intro", "build", "drop"]
  for n in names {
    print(n, len(n))
  }
  var steps = 0
  while steps < 4 limit 16 {
    steps = steps + 1
    deck.A.jump(-1bar)
  }
  wait until bar 33
  deck.A.pause()
  stop
}

automation "Brake" {
  deck.A.brake(2beats)
  wait 2beats
  deck.A.volume = -60dB
  at beat 3 {
    deck.B.play()
  }
  over 4beats {
    deck.B.volume -> 0dB
  }
}
)";

// The source is built before the loop, so only compiling is timed, together with destroying each
// result, which goes out of scope inside the loop.
void compileLargest(benchmark::State& state) {
    const std::string source = largestScript();
    for (auto _ : state) {
        CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
        // Marks the benchmark as failed, so that the time of a rejected script is not taken for
        // the compile speed.
        if (!result.succeeded()) state.SkipWithError("the large script did not compile");
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytes"] = static_cast<double>(source.size());
}
BENCHMARK(compileLargest)->Unit(benchmark::kMillisecond);

void compileTypical(benchmark::State& state) {
    const std::string source = kTypical;
    for (auto _ : state) {
        CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
        if (!result.succeeded()) state.SkipWithError("the typical script did not compile");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(compileTypical)->Unit(benchmark::kMicrosecond);

// Takes one bare statement through compileConsole, with no automation around it. The input is only
// 20 characters, so this shows what a compile costs when there is hardly any script.
void compileConsoleLine(benchmark::State& state) {
    for (auto _ : state) {
        CompileResult result = ScriptCompiler::compileConsole("deck.A.volume = -6dB", Capabilities::full());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(compileConsoleLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kova
