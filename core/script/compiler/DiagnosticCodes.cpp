/*
 * Holds two fixed tables of message codes, one for compiling and one for running, and answers
 * whether a code belongs to either. The lookups scan the same tables that are handed out as lists,
 * so a listed code and a recognised code cannot differ. Adding a code means adding its row here as
 * well as its constant, and a code that both phases can report needs a row in each table.
 */
#include "script/compiler/DiagnosticCodes.h"

#include <algorithm>
#include <array>

namespace kova::DiagnosticCodes {

namespace {

// The size is written out by hand and must match the rows: one row too many fails to compile,
// while one too few leaves a blank row with an empty code at the end. Errors come first and the
// advisory codes last, and the flag in each row agrees with the E or W prefix of its code.
constexpr std::array<DiagnosticCodeInfo, 32> kCompileCodes{{
    {lex, true, "an unexpected character, an unterminated string or block comment"},
    {unit, true, "a number followed by a word that is not a unit"},
    {syntax, true, "malformed source; an automation with an empty name; an empty console line"},
    {limit, true, "a size or count limit was exceeded"},
    {unbounded, true, "a 'while' without a constant limit from 1 to 10000"},
    {empty, true, "the script declares no automation"},
    {constant, true, "a top-level 'let' that is not constant; assigning to a 'let' local or a top-level constant"},
    {redeclared, true, "a name declared twice"},
    {undeclared, true, "a name that is neither a local, a constant, a function nor a schema path"},
    {type, true, "a value of the wrong type"},
    {readOnly, true, "writing or ramping a parameter that is not writable"},
    {ramp, true, "'->' outside an 'over' block; ramping a parameter that is not rampable"},
    {curve, true, "an 'over' curve name that is not a ramp curve"},
    {over, true, "a statement not allowed inside an 'over' block"},
    {pure, true, "an effect inside a function that returns a value"},
    {returns, true, "a misplaced, missing or superfluous 'return'"},
    {recursion, true, "a function that calls itself directly or through other functions"},
    {loop, true, "'break' or 'continue' outside a loop"},
    {event, true, "a misplaced or unknown event handler"},
    {range, true, "a constant outside its allowed range"},
    {path, true, "a malformed parameter or action path"},
    {deck, true, "a deck letter other than A, B, C, D"},
    {capability, true, "a deck or an effect that the current setup does not offer"},
    {effect, true, "an unknown effect name"},
    {args, true, "wrong number or kind of arguments"},
    {math, true, "a folded arithmetic result that is not a finite number"},
    {warnAt, false, "'at bar' inside a function"},
    {warnOver, false, "an 'over' block without ramps"},
    {warnRamp, false, "a parameter ramped twice in one 'over' block"},
    {warnShadow, false, "a local hides a top-level constant"},
    {warnUnreachable, false, "a statement directly after 'return', 'stop', 'break' or 'continue'"},
    {warnUnused, false, "the result of a value-returning call is ignored"},
}};

// Some codes appear in the compile table too, with a meaning that fits the phase: E-UNBOUNDED is a
// missing constant limit there and a loop that reached its limit here. No row is advisory.
constexpr std::array<DiagnosticCodeInfo, 14> kRuntimeCodes{{
    {budget, true, "too many operations in one step or over the run"},
    {rate, true, "too many commands in one beat"},
    {internal, true, "an unexpected failure during a step"},
    {math, true, "an arithmetic result that is not a finite number"},
    {type, true, "a value of the wrong type met while running"},
    {range, true, "a computed value outside its range"},
    {limit, true, "a run-time size or count limit was exceeded"},
    {unbounded, true, "a 'while' loop reached its limit"},
    {action, true, "the rig refused an action"},
    {unavailable, true, "a parameter read returned nothing"},
    {over, true, "a timed statement inside an 'over' block"},
    {ramp, true, "a ramp on a value that has no scalar"},
    {returns, true, "a function ended without a value"},
    {pure, true, "a disallowed statement while evaluating a pure function"},
}};

// Compares whole texts and case, so "E-LEX" is found in the compile table but "e-lex" and "E-LE"
// are not.
bool contains(std::span<const DiagnosticCodeInfo> table, std::string_view code) {
    return std::any_of(table.begin(), table.end(),
                       [code](const DiagnosticCodeInfo& info) { return info.code == code; });
}

}  // namespace

// The span points into a constant table with static storage, so callers may keep it for the life
// of the program.
std::span<const DiagnosticCodeInfo> compileCodes() { return kCompileCodes; }
std::span<const DiagnosticCodeInfo> runtimeCodes() { return kRuntimeCodes; }
// The two tests do not exclude each other: E-MATH passes both, E-LEX only this one and E-BUDGET
// only the next.
bool isCompileCode(std::string_view code) { return contains(kCompileCodes, code); }
bool isRuntimeCode(std::string_view code) { return contains(kRuntimeCodes, code); }

}  // namespace kova::DiagnosticCodes
