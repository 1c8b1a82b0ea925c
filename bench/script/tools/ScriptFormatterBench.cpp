// Format at the script cap, as the studio asks for it: bounded by the 256 KB cap and the editor's
// 2,000-unit lines. The largest texts the editor accepts that format within the cap should format
// in a few tens of milliseconds; nested "{" lines whose result would pass the cap are refused at
// the cost of reading them, not of building gigabytes first.
#include "script/tools/ScriptFormatter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr kova::ScriptFormatter::Limits formatterScriptCap{262'144, 2'000};

// A realistic automation, formatted, repeated until the next copy would pass the cap.
const std::string& formattedAtTheCap() {
    static const std::string source = [] {
        const std::string block = R"(automation "Transition %" quantize bar {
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
    stop
}

)";
        std::string s;
        for (int n = 0;; ++n) {
            std::string b = block;
            b.replace(b.find('%'), 1, std::to_string(n));
            if (s.size() + b.size() > formatterScriptCap.maxBytes) break;
            s += b;
        }
        return s;
    }();
    return source;
}

// The same text as typed without care: every line at the left margin, trailing spaces. It
// formats back to the text above, which fills the cap.
const std::string& messyAtTheCap() {
    static const std::string source = [] {
        std::string out;
        const std::string& tidy = formattedAtTheCap();
        std::size_t start = 0;
        while (start < tidy.size()) {
            std::size_t end = tidy.find('\n', start);
            if (end == std::string::npos) end = tidy.size();
            std::size_t first = start;
            while (first < end && tidy[first] == ' ') ++first;
            out.append(tidy, first, end - first);
            if (first < end) out += "  ";
            out += '\n';
            start = end + 1;
        }
        return out;
    }();
    return source;
}

void formatBounded(benchmark::State& state, const std::string& text) {
    std::size_t produced = 0;
    for (auto _ : state) {
        const kova::ScriptFormatter::Outcome outcome = kova::ScriptFormatter::format(text, formatterScriptCap);
        produced = outcome.text.size();
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["inKB"] = static_cast<double>(text.size()) / 1024.0;
    state.counters["outKB"] = static_cast<double>(produced) / 1024.0;
}

void BM_FormatAlreadyFormattedAtTheCap(benchmark::State& state) { formatBounded(state, formattedAtTheCap()); }
BENCHMARK(BM_FormatAlreadyFormattedAtTheCap)->Unit(benchmark::kMillisecond);

void BM_FormatMessyToTheCap(benchmark::State& state) { formatBounded(state, messyAtTheCap()); }
BENCHMARK(BM_FormatMessyToTheCap)->Unit(benchmark::kMillisecond);

// n lines of "{": 12,000 froze the studio for seconds and 40,000 ran it out of memory when the
// text was built before the cap was checked. Refused now, nothing built.
void BM_FormatNestedBracesPastTheCap(benchmark::State& state) {
    std::string text;
    for (long i = 0; i < state.range(0); ++i) text += "{\n";
    formatBounded(state, text);
}
BENCHMARK(BM_FormatNestedBracesPastTheCap)->Arg(12'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace
