// The compiler shares no mutable state: compiles run in parallel, and a compiled program is
// read from other threads after its compiling thread has let go of it.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "script/compiler/ScriptCompiler.h"
#include "script/syntax/Parser.h"

namespace kova {
namespace {

// `fx.eko` names no known effect, so every compile yields at least one diagnostic and the parallel
// results have something to be compared on.
const char* const kScript =
    "let fade = 8bars\n"
    "fn level(x: number) -> gain {\n  return db(x * -6)\n}\n"
    "automation \"Mix\" {\n  deck.A.play()\n  over fade {\n    deck.A.volume -> level(2)\n"
    "    mixer.crossfader -> 1\n  }\n  fx.eko.mix = 0.5\n}\n";

TEST(ScriptCompilerThreadTests, parallelCompilesAgree) {
    // Compiled before any thread starts, so the threads only ever read it.
    const CompileResult reference = ScriptCompiler::compile(kScript, Capabilities::full());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The captures are references to locals, which holds only because every thread is joined
        // before the test returns.
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const CompileResult result = ScriptCompiler::compile(kScript, Capabilities::full());
                if (result.diagnostics != reference.diagnostics) ++mismatches;
                const CompileResult console = ScriptCompiler::compileConsole("deck.B.play()", Capabilities::full());
                if (!console.succeeded()) ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(reference.diagnostics.empty());   // the unknown effect is reported every time
}

TEST(ScriptCompilerThreadTests, aProgramIsReadFromOtherThreads) {
    std::shared_ptr<const Program> program;
    {
        // The result and its diagnostics die with this block, leaving `program` as the test's only
        // handle on the compiled program.
        const CompileResult result =
            ScriptCompiler::compile("automation \"Mix\" {\nover 4beats {\ndeck.A.volume -> -6dB\n}\n}",
                                    Capabilities::full());
        ASSERT_TRUE(result.succeeded());
        program = result.program;
    }
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // `program` is captured by value so that each reader owns a reference; by reference, the
        // reset below would pull the pointer away from running readers.
        readers.emplace_back([program, &found] {
            const CompiledAutomation* automation = program->automation("Mix");
            // A missing automation leaves `found` short of 4, so the failure shows in the final
            // check on the main thread.
            if (!automation) return;
            const auto& over = std::get<pstmt::Over>(automation->body.at(0).kind);
            // The size test comes first so that index 0 is read only when a ramp exists.
            if (over.ramps.size() == 1 && over.ramps[0].target->constant()) ++found;
        });
    }
    program.reset();   // the readers now hold the last references
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(found.load(), 4);
}

// A parse's nodes share storage that goes with the last of them, on whichever thread lets go.
TEST(ScriptCompilerThreadTests, parsedTreesAreReleasedOnOtherThreads) {
    std::string source = "automation \"a\" {\nlet a = 1";
    // The terms cycle through x[0], x[1], x[2] with no newline between them, so all 2000 extend
    // the one `let` expression and the body stays at two statements.
    for (int i = 0; i < 2000; ++i) source += " + x[" + std::to_string(i % 3) + "]";
    source += "\nprint(-a, [1, 2])\n}\n";
    std::vector<Stmt> copies;
    {
        ParseResult parsed = Parser::parse(source);
        ASSERT_EQ(parsed.file.automations.size(), 1u);
        copies = parsed.file.automations[0].body;
    }
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each closure copies the vector, and `mutable` lets it clear that copy on its own thread.
        threads.emplace_back([mine = copies, &seen]() mutable {
            if (mine.size() == 2 && mine[0].as<StmtKind::Declare>()) ++seen;
            mine.clear();
        });
    }
    // Runs while the threads may still be clearing theirs, so the last release can fall on any of
    // the five threads.
    copies.clear();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(seen.load(), 4);
}

}  // namespace
}  // namespace kova
