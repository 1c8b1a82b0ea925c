#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/EffectCatalog.h"
#include "script/compiler/Diagnostic.h"
#include "script/compiler/Program.h"

namespace kova {

// The decks and effects the running setup offers; a script naming anything beyond them fails
// with E-CAPABILITY.
struct Capabilities {
    int deckCount = 4;
    std::set<EffectKind> effects;

    Capabilities(int deckCount, std::set<EffectKind> effects);
    // Four decks and every effect.
    static Capabilities full();

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Every bound the compiler enforces; messages name these values.
namespace CompileLimits {
inline constexpr std::size_t maxSourceBytes = 262144;
inline constexpr int maxStatements = 20000;
inline constexpr int maxHandlers = 32;
inline constexpr int maxLoopIterations = 10000;
inline constexpr std::size_t maxArrayLength = 256;
inline constexpr double minEveryPeriodBeats = 1.0 / 64.0;
inline constexpr int maxVariables = 512;
inline constexpr double maxSpanBeats = 100000;
}  // namespace CompileLimits

struct CompileResult {
    // Present exactly when no diagnostic is an error. Immutable and shareable across threads.
    std::shared_ptr<const Program> program;
    std::vector<Diagnostic> diagnostics;   // parser and compiler, every severity

    std::vector<Diagnostic> errors() const;
    std::vector<Diagnostic> warnings() const;
    bool succeeded() const { return program != nullptr; }
};

// The one door through which script text becomes a program. Both entries are pure functions
// of their arguments: they share no state and may run on any thread, also in parallel.
namespace ScriptCompiler {

// A whole script file. Diagnostics come out sorted by line and column.
CompileResult compile(std::string_view source, const Capabilities& capabilities);

// One console line: its loose statements become an automation named "console". Diagnostics
// come out in production order.
CompileResult compileConsole(std::string_view source, const Capabilities& capabilities);

}  // namespace ScriptCompiler

}  // namespace kova
