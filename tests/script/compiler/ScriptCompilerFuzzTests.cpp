// Mutated and generated sources through lexer, parser and compiler: nothing may crash or hang,
// and every result keeps the compiler's promises.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

// Seed scripts with functions, ramps, loops, event handlers and value expressions, built once on
// first use. Each has to compile without errors under full capabilities, as
// theCorpusCompilesCleanly asserts, so that mutations start from code the compiler follows to the
// end and not from a script it already rejects.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> scripts = {
        "let fade = 8bars\nlet side = deck.B\nfn level(x: number) -> gain {\n  return db(x * -6)\n}\n"
        "fn nudge(d: deck) {\n  d.volume = -3dB\n  wait 1beat\n}\n"
        "automation \"Mix\" quantize bar {\n  deck.A.play()\n  over fade curve smooth {\n"
        "    deck.A.volume -> -60dB\n    side.volume -> 0dB\n    mixer.crossfader -> 1\n  }\n"
        "  at bar 9 {\n    fx.echo.enable()\n    deck.B.fx.echo.mix = 0.5\n  }\n  nudge(deck.A)\n}\n",
        "automation \"Loops\" {\n  for i in 1...4 {\n    deck.A.loop(i * 1beat)\n    wait 2beats\n    if i == 3 {\n"
        "      break\n    } else if i > 10 {\n      continue\n    }\n  }\n  repeat 2 {\n    deck.A.hotcue(1)\n  }\n"
        "  var n = 0\n  while n < 3 limit 8 {\n    n = n + 1\n  }\n  for g in [1dB, 2dB] {\n    print(g, n)\n  }\n}\n",
        "automation \"Events\" {\n  on deck.A.trackEnd once {\n    deck.B.play()\n  }\n  on trigger(3) {\n"
        "    deck.A.cue()\n  }\n  on beat {\n    print(master.beat)\n  }\n  every 1beat for 16beats {\n"
        "    deck.A.filter = random() * 2 - 1\n  }\n  wait until bar 5\n  wait nextBar\n  stop\n}\n",
        "let names = [\"a\", \"b\"]\nautomation \"Values\" {\n  let t = toSeconds(4beats) + toBeats(2s)\n"
        "  let s = names[1] + \"x\"\n  let l = len(s) + len(names)\n  let m = max(1beat, 500ms)\n"
        "  let c = clamp(lerp(-12dB, 0dB, 0.5), -6dB, 0dB)\n  deck.A.filter.highpass = 2kHz\n"
        "  mixer.channel.B.eq.low = -26dB\n  mixer.curve = \"cut\"\n  master.bpm = 124\n  at 30s {\n"
        "    deck.A.seek(16beats)\n  }\n}\n",
    };
    return scripts;
}

// Pieces for mutate and the token soup: keywords, paths, operators and literals, along with broken
// fragments such as an unfinished string, a lone comment opener and the byte 0xFF, which never
// occurs in valid UTF-8. Some numbers sit at an edge: 10001 is one past the largest while limit
// that PlanChecker accepts.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = {
        "automation", "fn", "let", "var", "wait", "at", "over", "every", "for", "in", "repeat", "while", "limit",
        "if", "else", "on", "once", "return", "stop", "break", "continue", "until", "nextBar", "nextBeat", "bar",
        "beat", "curve", "quantize", "trigger", "not", "and", "or", "deck", "deck.A", "deck.E", "mixer", "fx",
        "master", "fx.echo", "deck.A.fx.reverb.mix", "mixer.channel.C", "x", "d", "print", "random", "min", "len",
        "{", "}", "(", ")", "[", "]", ",", ".", "=", "->", "...", "..<", "+", "-", "*", "/", "%", "==", "!=", "<",
        ">=", "&&", "||", "!", ":", "->", "\n", "\n", " ", "0", "1", "-1", "0.5", "1e308", "1e-320", "10001",
        "4beats", "1/128beat", "250ms", "3dB", "800Hz", "12kHz", "2bars", "1s", "120bpm", "5st", "50%", "\"s\"",
        "\"caf\xC3\xA9\"", "\"\\\"", "number", "gain", "[number]", "duration", "bool", "string", "//", "/*", "*/",
        "\xF0\x9F\x8E\xA7", "\xFF", "\t", "\r\n",
    };
    return words;
}

// Applies one to six random edits. pick(n) includes n itself, so pick(5) gives 0 to 5 and pick(4)
// can reach the default case. For the same reason a position can equal text.size(), which erase
// and insert accept as the end of the text.
std::string mutate(std::string text, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    const int edits = 1 + static_cast<int>(pick(5));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = pick(text.size());
        switch (pick(4)) {
            case 0: text.erase(at, pick(12)); break;
            case 1: text.insert(at, vocabulary()[pick(vocabulary().size() - 1)]); break;
            case 2: text.insert(at, " " + vocabulary()[pick(vocabulary().size() - 1)] + " "); break;
            case 3: {
                const std::size_t length = pick(40);
                // substr copies the piece, up to 40 characters, before insert changes the text. A
                // start at the very end gives an empty piece.
                text.insert(at, text.substr(pick(text.size()), length));
                break;
            }
            // The end position has no byte to overwrite, hence the test. The new byte can be
            // anything from 0 to 255, so the source may hold a zero byte or stop being valid
            // UTF-8.
            default: if (at < text.size()) text[at] = static_cast<char>(pick(255)); break;
        }
    }
    return text;
}

// Every index the plan holds points at something that exists.
struct PlanChecker {
    const Program& program;
    // Size of the slot table of the one automation or function being walked. checkResult makes a
    // new checker for each, because a slot number has a meaning only within its own body.
    std::size_t slots = 0;

    // Checks one expression and goes down into its operands. ASSERT_TRUE returns from this call
    // alone, so a null node is reported without being dereferenced and the rest of the walk goes
    // on. Node kinds without a branch pass unchecked. The recursion is as deep as the tree, so a
    // chain of thousands of operators would need as many nested calls.
    void expr(const PExprPtr& e) {
        ASSERT_TRUE(e);
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, pexpr::Local>) {
                    EXPECT_LT(static_cast<std::size_t>(n.slot), slots);
                } else if constexpr (std::is_same_v<T, pexpr::Read>) {
                    // The deck expression is optional, and a null one must not reach expr, which
                    // would report it as a failure.
                    if (n.path->deck) expr(n.path->deck);
                } else if constexpr (std::is_same_v<T, pexpr::Unary>) {
                    expr(n.operand);
                } else if constexpr (std::is_same_v<T, pexpr::Binary>) {
                    expr(n.left);
                    expr(n.right);
                } else if constexpr (std::is_same_v<T, pexpr::Builtin>) {
                    for (const auto& a : n.args) expr(a);
                } else if constexpr (std::is_same_v<T, pexpr::CallFunction>) {
                    EXPECT_LT(static_cast<std::size_t>(n.function), program.functions.size());
                    // A call inside an expression has to yield a value, so its function needs a
                    // return type. CallProcedure makes no such demand.
                    EXPECT_TRUE(program.functions[static_cast<std::size_t>(n.function)].returnType);
                    for (const auto& a : n.args) expr(a);
                } else if constexpr (std::is_same_v<T, pexpr::Array>) {
                    for (const auto& a : n.elements) expr(a);
                } else if constexpr (std::is_same_v<T, pexpr::Index>) {
                    expr(n.base);
                    expr(n.index);
                }
            },
            e->node);
    }

    // Walks the statements in order and follows nested bodies with the same slot count, since
    // blocks share the table of the automation or function around them. A write needs a writable
    // path and a ramp a rampable one.
    void body(const PBody& statements) {
        for (const PStmt& s : statements) {
            std::visit(
                [&](const auto& k) {
                    using T = std::decay_t<decltype(k)>;
                    if constexpr (std::is_same_v<T, pstmt::SetLocal>) {
                        EXPECT_LT(static_cast<std::size_t>(k.slot), slots);
                        expr(k.value);
                    } else if constexpr (std::is_same_v<T, pstmt::Write>) {
                        EXPECT_TRUE(k.path->def.writable);
                        expr(k.value);
                    } else if constexpr (std::is_same_v<T, pstmt::CallProcedure>) {
                        EXPECT_LT(static_cast<std::size_t>(k.function), program.functions.size());
                        for (const auto& a : k.args) expr(a);
                    } else if constexpr (std::is_same_v<T, pstmt::Over>) {
                        for (const PRamp& r : k.ramps) EXPECT_TRUE(r.path.def.rampable);
                        body(k.statements);
                    } else if constexpr (std::is_same_v<T, pstmt::WhileLoop>) {
                        // Whatever number the source gave, a while loop that reaches the plan has
                        // to carry a limit from 1 to 10000.
                        EXPECT_GE(k.limit, 1);
                        EXPECT_LE(k.limit, 10000);
                        body(k.body);
                    } else if constexpr (std::is_same_v<T, pstmt::ForRange> || std::is_same_v<T, pstmt::ForIn>) {
                        // Both forms of for loop keep their variable in a slot, which must be in
                        // range like that of any other local.
                        EXPECT_LT(static_cast<std::size_t>(k.slot), slots);
                        body(k.body);
                    } else if constexpr (std::is_same_v<T, pstmt::IfElse>) {
                        body(k.thenBody);
                        body(k.elseBody);
                    } else if constexpr (requires { k.body; }) {
                        // Takes the remaining statement kinds that have a member called body, so a
                        // new block statement is walked without an edit here. One that keeps its
                        // statements under another name needs its own branch, or its contents go
                        // unchecked without any error.
                        body(k.body);
                    }
                },
                s.kind);
        }
    }
};

// States what must hold for any source, good or bad: known compile codes, positions and lengths
// that start at 1, and indexes in the plan that stay in range. The fuzz tests call it on each
// result, so a new promise of the compiler added here is tested on all their sources at once.
void checkResult(const CompileResult& result, const std::string& source) {
    bool anyError = false;
    for (const Diagnostic& d : result.diagnostics) {
        EXPECT_TRUE(DiagnosticCodes::isCompileCode(d.code)) << d.description() << "\n" << source;
        EXPECT_GE(d.location.line, 1);
        EXPECT_GE(d.location.column, 1);
        EXPECT_GE(d.length, 1);
        anyError = anyError || d.severity == DiagnosticSeverity::error;
    }
    // Fails in both directions: on a success that comes with an error, and on a failure with no
    // error to explain it. Warnings alone must not fail a compile.
    ASSERT_EQ(result.succeeded(), !anyError) << source;
    if (!result.program) return;
    for (const CompiledAutomation& automation : result.program->automations) {
        PlanChecker checker{*result.program, automation.slotNames.size()};
        checker.body(automation.body);
    }
    for (const PFunction& function : result.program->functions) {
        PlanChecker checker{*result.program, function.slotNames.size()};
        // Parameters are stored in slots as well, so there cannot be more of them than slots.
        EXPECT_LE(static_cast<std::size_t>(function.paramCount), function.slotNames.size());
        checker.body(function.body);
    }
}

TEST(ScriptCompilerFuzzTests, theCorpusCompilesCleanly) {
    for (const std::string& source : corpus()) {
        const CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
        // Collected first, so that a corpus script that stops compiling shows its diagnostics next
        // to its source.
        std::string listing;
        for (const Diagnostic& d : result.diagnostics) listing += "\n" + d.description();
        EXPECT_TRUE(result.succeeded()) << source << listing;
        checkResult(result, source);
    }
}

TEST(ScriptCompilerFuzzTests, mutatedSourcesNeverBreakTheCompiler) {
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library. Each source goes through both compile and compileConsole, under full capabilities
    // or a set with echo as its one effect.
    std::mt19937 rng(20261212);
    const Capabilities setups[] = {Capabilities::full(), Capabilities(2, {EffectKind::echo})};
    for (int i = 0; i < 500; ++i) {
        const std::string& seed = corpus()[static_cast<std::size_t>(i) % corpus().size()];
        const std::string source = mutate(seed, rng);
        const Capabilities& caps = setups[i % 2];
        checkResult(ScriptCompiler::compile(source, caps), source);
        checkResult(ScriptCompiler::compileConsole(source, caps), source);
    }
}

// Mutated scripts stay close to valid code; here 1 to 60 vocabulary pieces stand in random order
// inside an automation, so brackets rarely match and keywords turn up where they cannot stand.
TEST(ScriptCompilerFuzzTests, randomTokenSoupNeverBreaksTheCompiler) {
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        std::string source = "automation \"t\" {\n";
        const int tokens = 1 + static_cast<int>(rng() % 60);
        for (int t = 0; t < tokens; ++t) source += vocabulary()[rng() % vocabulary().size()] + " ";
        source += "\n}\n";
        checkResult(ScriptCompiler::compile(source, Capabilities::full()), source);
        checkResult(ScriptCompiler::compileConsole(source, Capabilities::full()), source);
    }
}

TEST(ScriptCompilerFuzzTests, longOperatorAndSubscriptChainsDoNotExhaustTheStack) {
    // 20000 operators in one expression: far deeper than a recursive walk could take.
    std::string chain = "var x = 1\nlet y = x";
    for (int i = 0; i < 20000; ++i) chain += " + x";
    // Only success is asked for. checkResult would send the plan through PlanChecker, which
    // recurses once per operator.
    const CompileResult sum = ScriptCompiler::compile("automation \"t\" {\n" + chain + "\n}\n", Capabilities::full());
    EXPECT_TRUE(sum.succeeded());

    std::string subscripts = "var v = [1]\nlet y = v";
    for (int i = 0; i < 20000; ++i) subscripts += "[0]";
    const CompileResult indexed =
        ScriptCompiler::compile("automation \"t\" {\n" + subscripts + "\n}\n", Capabilities::full());
    EXPECT_FALSE(indexed.succeeded());   // the second subscript indexes a number
}

TEST(ScriptCompilerFuzzTests, aCallTreeThatDoublesAtEveryLevelHasItsLengthAtOnce) {
    // Each procedure calls the next twice: the length walk meets the last one along 2^30 paths.
    std::string source;
    // f30 waits 1 beat, f29 calls it twice and takes 2, and so on up to f0 with 2^30 = 1073741824
    // beats. Following each path would mean over a billion visits, so a function's length has to
    // be worked out once and reused. Powers of two are exact in a double, which is why EXPECT_EQ
    // can compare the result.
    const int levels = 30;
    for (int i = 0; i < levels; ++i) {
        const std::string next = "f" + std::to_string(i + 1) + "()\n";
        source += "fn f" + std::to_string(i) + "() {\n" + next + next + "}\n";
    }
    source += "fn f" + std::to_string(levels) + "() {\nwait 1beat\n}\nautomation \"a\" {\nf0()\n}\n";
    const CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.program->automations[0].requirements.lengthBeats, std::ldexp(1.0, levels));
}

TEST(ScriptCompilerFuzzTests, errorsPastTheLimitAreCountedNotListed) {
    auto undeclared = [](int count) {
        std::string body;
        for (int i = 0; i < count; ++i) body += "nosuch" + std::to_string(i) + " = 1\n";
        return "automation \"a\" {\n" + body + "}\n";
    };
    // Exactly at the limit: all 100 errors are listed and no notice follows.
    const CompileResult within = ScriptCompiler::compile(undeclared(100), Capabilities::full());
    EXPECT_EQ(within.errors().size(), 100u);
    EXPECT_NE(within.diagnostics.back().code, "E-LIMIT");

    for (bool console : {false, true}) {
        const std::string source = undeclared(150);
        const CompileResult past = console ? ScriptCompiler::compileConsole(source, Capabilities::full())
                                           : ScriptCompiler::compile(source, Capabilities::full());
        EXPECT_FALSE(past.succeeded());
        // 150 errors shrink to the first 100 plus the notice.
        ASSERT_EQ(past.diagnostics.size(), 101u);
        const Diagnostic& notice = past.diagnostics.back();
        EXPECT_EQ(notice.code, "E-LIMIT");
        EXPECT_EQ(notice.severity, DiagnosticSeverity::error);
        EXPECT_EQ(notice.message,
                  "Too many problems: the list stops after 100 errors and 100 warnings. Fix these and compile again.");
        EXPECT_EQ(notice.location, (SourceLocation{102, 1}));   // the 101st error's line
        EXPECT_EQ(past.diagnostics[99].location.line, 101);
    }

    // The lexer and the parser stop at the same limit: junk costs no more than its first errors.
    const CompileResult junk = ScriptCompiler::compile(std::string(200000, '@'), Capabilities::full());
    ASSERT_EQ(junk.diagnostics.size(), 101u);
    EXPECT_EQ(junk.diagnostics.front().code, "E-LEX");
    EXPECT_EQ(junk.diagnostics.back().code, "E-LIMIT");
    // All the junk is on one line with one error per character, so the 101st error falls on column
    // 101.
    EXPECT_EQ(junk.diagnostics.back().location, (SourceLocation{1, 101}));

    // Warnings are listed up to their own limit and never turn into an error: a script with
    // more of them still compiles, without the notice.
    std::string empty = "automation \"a\" {\n";
    for (int i = 0; i < 300; ++i) empty += "over 1beat {\n}\n";
    const CompileResult warned = ScriptCompiler::compile(empty + "}\n", Capabilities::full());
    EXPECT_TRUE(warned.succeeded());
    EXPECT_EQ(warned.warnings().size(), 100u);
    EXPECT_EQ(warned.diagnostics.size(), 100u);
    // With an error among them, the cut list ends in the notice.
    const CompileResult failed = ScriptCompiler::compile(empty + "nosuch = 1\n}\n", Capabilities::full());
    EXPECT_FALSE(failed.succeeded());
    // 100 warnings, the one error and the notice make 102. The error still gets its place, as it
    // counts against a limit of its own.
    ASSERT_EQ(failed.diagnostics.size(), 102u);
    EXPECT_EQ(failed.diagnostics.back().code, "E-LIMIT");
    EXPECT_EQ(failed.diagnostics.back().location, (SourceLocation{202, 1}));
}

}  // namespace
}  // namespace kova
