// Compile time on hostile inputs: every shape fills the 256 KB the compiler accepts, and each
// must compile (to a program or to diagnostics) in under 30 ms so that pasting junk into the
// editor never stalls it. compileHostileWorst sweeps every shape and reports the slowest.
#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

// Taken from the compiler's own limit, so the shapes grow or shrink with it.
constexpr std::size_t budget = CompileLimits::maxSourceBytes;

// Repeats `unit` between `head` and `tail` as often as the byte limit allows.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail) {
    // Head and tail are kept whole and only complete units go between them. With a budget of 20, a
    // 10-byte head, a 3-byte unit and a 2-byte tail, two units fit and the result is 18 bytes. The
    // unit must not be empty, or the loop would never end.
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= budget) text += unit;
    return text + tail;
}

// Returns exactly budget bytes. Without printable, a byte may take any value, including zero and
// sequences that are not valid UTF-8. The caller fixes the seed, so repeated runs compile the same
// text.
std::string randomBytes(unsigned seed, bool printable) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> ascii(32, 126);
    std::string text(budget, ' ');
    for (char& c : text) {
        c = static_cast<char>(printable ? ascii(rng) : byte(rng));
        // The tilde is one of 95 characters drawn, so turning it into a line break gives lines of
        // about 94 characters on average.
        if (printable && c == '~') c = '\n';
    }
    return text;
}

// Random tokens of the language in random order: the shape that produces the most diagnostics
// per byte, since almost every token is a fresh error.
std::string tokenSoup(unsigned seed) {
    static const char* const words[] = {
        "automation", "fn", "let", "var", "wait", "at", "over", "every", "for", "in", "repeat", "while", "limit",
        "if", "else", "on", "once", "return", "stop", "break", "continue", "deck.A.volume", "deck.E", "mixer",
        "fx.echo", "{", "}", "(", ")", "[", "]", ",", ".", "=", "->", "+", "*", "==", "1", "4beats", "3dB", "\"s\"",
        "x", "nosuch", "print", "\n",
    };
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string text;
    // The margin leaves room for one more word and its space: the longest, deck.A.volume, takes 14
    // bytes, so the text ends at least 3 bytes under the budget. A word longer than 16 characters
    // would need a wider margin.
    while (text.size() < budget - 16) {
        text += words[pick(rng)];
        text += ' ';
    }
    return text;
}

// Procedures that each call the next one twice, as many as fit, called from one automation.
std::string callTree() {
    // Each level doubles the number of call paths: f0 is called once, f1 twice, and f10 is reached
    // along 2^10 = 1024 paths. A compile step that followed every path instead of visiting each
    // function once would take exponential time here.
    std::string text = "automation \"a\" {\nf0()\n}\n";
    for (int i = 0;; ++i) {
        const std::string next = "f" + std::to_string(i + 1) + "()\n";
        const std::string fn = "fn f" + std::to_string(i) + "() {\n" + next + next + "}\n";
        const std::string last = "fn f" + std::to_string(i + 1) + "() {\nwait 1beat\n}\n";
        if (text.size() + fn.size() + last.size() > budget) return text + last;
        text += fn;
    }
}

// A long line of operators mixing constants and a variable, so nothing folds away.
std::string mixedChain() {
    return filled("automation \"a\" {\nvar x = 1\nlet a = x", " * 2 + x", "\n}\n");
}

// Holding a function rather than the text lets the table be built at startup without 256 KB for
// every entry.
struct Shape {
    const char* name;
    std::function<std::string()> make;
};

const std::vector<Shape>& shapes() {
    // Built on the first call, so registered can use it during static initialization. Most entries
    // repeat one unit: sumChain gives 1+1+1, while deepParentheses opens parentheses and never
    // closes one. nestedArrays is a flat list of one-element arrays; the deep nesting is in
    // deepBrackets.
    static const std::vector<Shape> list = {
        {"arrayLiteral", [] { return filled("automation \"a\" {\nlet a = [1", ",1", "]\n}\n"); }},
        {"nestedArrays", [] { return filled("automation \"a\" {\nlet a = [", "[1],", "1]\n}\n"); }},
        {"builtinCall", [] { return filled("automation \"a\" {\nprint(1", ",1", ")\n}\n"); }},
        {"actionCall", [] { return filled("automation \"a\" {\ndeck.A.play(1", ",1", ")\n}\n"); }},
        {"functionCall", [] { return filled("fn f(x: number) {\n}\nautomation \"a\" {\nf(1", ",1", ")\n}\n"); }},
        {"unknownCall", [] { return filled("automation \"a\" {\nnosuch(1", ",1", ")\n}\n"); }},
        {"sumChain", [] { return filled("automation \"a\" {\nlet a = 1", "+1", "\n}\n"); }},
        {"unaryChain", [] { return filled("automation \"a\" {\nlet a = ", "-", "1\n}\n"); }},
        {"indexChain", [] { return filled("automation \"a\" {\nlet a = [1]\nlet b = a", "[0]", "\n}\n"); }},
        {"deepParentheses", [] { return filled("automation \"a\" {\nlet a = ", "(", "1\n}\n"); }},
        {"deepBrackets", [] { return filled("automation \"a\" {\nlet a = ", "[", "1\n}\n"); }},
        {"deepBraces", [] { return filled("automation \"a\" ", "{", "\n"); }},
        {"deepIfs", [] { return filled("automation \"a\" {\n", "if true {\n", "\n"); }},
        {"closingBraces", [] { return filled("automation \"a\" {\n}\n", "}\n", ""); }},
        {"longString", [] { return filled("automation \"a\" {\nprint(\"", "x", "\")\n}\n"); }},
        {"unterminatedString", [] { return filled("automation \"a\" {\nprint(\"", "x", ""); }},
        {"unterminatedComment", [] { return filled("automation \"a\" {\n/*", "x", ""); }},
        {"longIdentifier", [] { return filled("automation \"a\" {\n", "x", " = 1\n}\n"); }},
        {"longPath", [] { return filled("automation \"a\" {\ndeck.A", ".volume", " = 1\n}\n"); }},
        {"longNumber", [] { return filled("automation \"a\" {\nlet a = 1", "0", "\n}\n"); }},
        {"manyStatements", [] { return filled("automation \"a\" {\n", "print(1)\n", "}\n"); }},
        {"manyDeclarations", [] { return filled("automation \"a\" {\n", "var x = 1\n", "}\n"); }},
        {"manyUnknownNames", [] { return filled("automation \"a\" {\n", "volumes = 1\n", "}\n"); }},
        {"manyBadPaths", [] { return filled("automation \"a\" {\n", "deck.A.volum = 1\n", "}\n"); }},
        {"manyBadDecks", [] { return filled("automation \"a\" {\n", "deck.E.volume = 1\n", "}\n"); }},
        {"manyHandlers", [] { return filled("automation \"a\" {\n", "on beat {\n}\n", "}\n"); }},
        {"manyAutomations", [] { return filled("", "automation \"a\" {\n}\n", ""); }},
        {"manyFunctions", [] { return filled("automation \"a\" {\n}\n", "fn f() {\n}\n", ""); }},
        {"manyConstants", [] { return filled("", "let c = 1\n", "automation \"a\" {\n}\n"); }},
        {"manyOvers", [] { return filled("automation \"a\" {\n", "over 1beat {\ndeck.A.volume -> 0dB\n}\n", "}\n"); }},
        {"callTree", callTree},
        {"mixedChain", mixedChain},
        {"manyWarnings", [] { return filled("automation \"a\" {\n", "stop\n", "}\n"); }},
        {"manyRamps", [] { return filled("automation \"a\" {\nover 4beats {\n", "deck.A.volume -> 0dB\n", "}\n}\n"); }},
        {"manyNewlines", [] { return filled("automation \"a\" {\n", "\n", "}\n"); }},
        {"badCharacters", [] { return filled("automation \"a\" {\n", "@", "}\n"); }},
        {"badUnits", [] { return filled("automation \"a\" {\n", "1zz ", "}\n"); }},
        {"randomBytes", [] { return randomBytes(1, false); }},
        {"randomPrintable", [] { return randomBytes(2, true); }},
        {"tokenSoup", [] { return tokenSoup(3); }},
    };
    return list;
}

// Success is not checked, since many shapes are invalid scripts; the diagnostics counter shows how
// much error reporting goes with the time.
void compileHostile(benchmark::State& state, const Shape& shape) {
    const std::string source = shape.make();
    std::size_t diagnostics = 0;
    for (auto _ : state) {
        CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
        diagnostics = result.diagnostics.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytes"] = static_cast<double>(source.size());
    state.counters["diagnostics"] = static_cast<double>(diagnostics);
}

// Each shape timed on its own (best of a few runs, to keep a stray scheduling pause out); the
// slowest is the figure that matters.
void compileHostileWorst(benchmark::State& state) {
    // Generated up front, to keep text building out of the timings. The order matches shapes(),
    // which worstIndex relies on when the name is looked up.
    std::vector<std::string> sources;
    for (const Shape& shape : shapes()) sources.push_back(shape.make());
    double worstMs = 0;
    std::size_t worstIndex = 0;
    for (auto _ : state) {
        worstMs = 0;
        for (std::size_t k = 0; k < sources.size(); ++k) {
            // Far above any expected time in milliseconds, so the first run replaces it. Runs of
            // 12, 9 and 31 ms leave 9, and the shape becomes the worst only if 9 exceeds the
            // figure so far.
            double best = 1e9;
            for (int run = 0; run < 3; ++run) {
                const auto start = std::chrono::steady_clock::now();
                CompileResult result = ScriptCompiler::compile(sources[k], Capabilities::full());
                benchmark::DoNotOptimize(result);
                // The clock is read before result is destroyed, so freeing it is not counted here,
                // unlike in compileHostile.
                best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            if (best > worstMs) {
                worstMs = best;
                worstIndex = k;
            }
        }
    }
    // The figure to read: the benchmark's own time covers 120 compiles, three for each of the 40
    // shapes.
    state.counters["worst_ms"] = worstMs;
    state.SetLabel(std::string("worst shape: ") + shapes()[worstIndex].name);
}

// The lambda is called to initialize this constant, so the benchmarks are registered during static
// initialization, ahead of the library's run. The value itself is never read, hence the attribute.
[[maybe_unused]] const bool registered = [] {
    for (const Shape& shape : shapes()) {
        benchmark::RegisterBenchmark((std::string("compileHostile/") + shape.name).c_str(), compileHostile, shape)
            ->Unit(benchmark::kMillisecond);
    }
    // Fixed at one iteration because a pass already takes the best of three runs; otherwise the
    // library could repeat the whole sweep.
    benchmark::RegisterBenchmark("compileHostileWorst", compileHostileWorst)->Unit(benchmark::kMillisecond)->Iterations(1);
    return true;
}();

}  // namespace
}  // namespace kova
