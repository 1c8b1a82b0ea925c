/*
 * Times the script front end on one text of about 256 KB: splitting it into tokens, parsing it,
 * and producing highlight spans. The three benchmarks share a source that is generated on first
 * use and then kept. Each fetches it before its timed loop and reports bytes processed, so their
 * throughputs can be compared directly.
 */
#include "script/syntax/Lexer.h"
#include "script/syntax/Parser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// About 256 KB of realistic automations: ramps, waits, conditionals, loops, effects and calls.
const std::string& largeScript() {
    static const std::string source = [] {
        const std::string block = R"(// Intro blend with a filter sweep
let fadeBeats = 16beats

fn blend(from: deck, to: deck, length: duration) {
    over length curve smooth {
        mixer.crossfader -> 1
        deck.B.eq.low -> 0dB
        deck.A.eq.low -> -26dB
    }
}

automation "Transition %" quantize bar {
    deck.B.sync(true)
    deck.B.play()
    wait until bar 2
    at bar 3 {
        fx.echo.enable()
        fx.echo.time = 3/4 beats
        fx.echo.mix -> 35%
    }
    over 8 beats curve easeIn {
        deck.A.filter -> -0.6
        deck.A.volume -> -12dB
        fx.noise.cutoff -> 2.5kHz
    }
    for i in 1...4 {
        deck.A.hotcue(i)
        wait 1beat
    }
    var level = 0
    while level < 8 limit 64 {
        level = level + 1
        if deck.A.playing and not deck.B.looping {
            print("level", level, deck.A.position)
        } else if level % 2 == 0 {
            deck.B.jump(-4beats)
        } else {
            wait nextBeat
        }
    }
    on trigger(3) once {
        deck.A.brake(2beats)
    }
    every 1beat for 8beats {
        deck.B.filter = random() * 0.4 - 0.2
    }
    blend(deck.A, deck.B, fadeBeats)
    repeat 4 { wait 250ms }
    stop
}

)";
        std::string s;
        int n = 0;
        // Only whole blocks are added, so the text passes 256 KB by less than one block.
        while (s.size() < 256 * 1024) {
            std::string b = block;
            // Replaces the first % only, which has to be the one in the automation name; the block
            // uses % again in 35% and in level % 2. A % placed earlier, as in the leading comment,
            // would take the number instead.
            b.replace(b.find('%'), 1, std::to_string(n++));
            s += b;
        }
        return s;
    }();
    return source;
}

void BM_Lex(benchmark::State& state) {
    const std::string& source = largeScript();
    for (auto _ : state) {
        // Constructed anew so that each pass starts at the beginning of the text; the construction
        // is timed too.
        kova::Lexer lexer(source);
        auto tokens = lexer.tokenize();
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

void BM_LexAndParse(benchmark::State& state) {
    const std::string& source = largeScript();
    for (auto _ : state) {
        // Starts from the text, so tokenizing is included; the difference from BM_Lex gives a
        // rough cost for parsing alone.
        auto result = kova::Parser::parse(source);
        benchmark::DoNotOptimize(result.file.automations.data());
        if (!result.diagnostics.empty()) state.SkipWithError("the benchmark script does not parse cleanly");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LexAndParse)->Unit(benchmark::kMillisecond);

void BM_Highlight(benchmark::State& state) {
    const std::string& source = largeScript();
    for (auto _ : state) {
        // Works from the text, not from the tokens of BM_Lex, so its time stands on its own.
        auto spans = kova::Lexer::highlight(source);
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Highlight)->Unit(benchmark::kMillisecond);

}  // namespace
