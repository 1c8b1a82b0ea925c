#include "script/syntax/Lexer.h"
#include "script/syntax/Parser.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kova {
namespace {

// The schema tables are built on first use by whichever thread comes first; concurrent first
// readers must all see complete tables, and parsing shares nothing between threads.
TEST(ScriptSchemaThreads, ConcurrentFirstUseAndParsing) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            if (ScriptSchema::completionPaths(deckLetters[static_cast<std::size_t>(t % 4)]).size() != 212u) ++failures;
            const ParamDef* mix = ScriptSchema::fxParam(EffectKind::delay, "mix");
            if (!mix || mix->defaultValue != Value::number(static_cast<double>(0.25f))) ++failures;
            if (!ScriptSchema::deckParam("volume") || !ScriptSchema::isKeyword("automation")) ++failures;
            auto r = Parser::parse("automation \"A\" {\n  deck.A.volume -> -3dB\n}\n");
            if (!r.diagnostics.empty() || r.file.automations.size() != 1u) ++failures;
            if (Lexer::highlight("deck.A.play()").size() != 7u) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kova
