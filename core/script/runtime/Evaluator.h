#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "script/runtime/ScriptRuntimeError.h"
#include "script/compiler/Diagnostic.h"
#include "script/values/Value.h"

namespace kova {

// The one meaning of every script operator and builtin. The compiler folds constants with it at
// 120 BPM and the runtime evaluates with it at the current tempo, so a folded constant and a
// value computed while running always agree. Stateless: callable from any thread at once.
// Failures are thrown as ScriptRuntimeError carrying the caller's location.
namespace Evaluator {

// The tempo constant folding uses.
inline constexpr double foldingBPM = 120.0;

// Static result type of a two-operand operator, or nothing when it does not apply.
std::optional<ScriptType> binaryType(std::string_view op, const ScriptType& left, const ScriptType& right);

Value unary(std::string_view op, const Value& operand, SourceLocation at);
Value binary(std::string_view op, const Value& left, const Value& right, double bpm, SourceLocation at);

// -1, 0 or 1; nothing when the two values are not ordered against each other. A NaN on either
// side compares as 0.
std::optional<int> compare(const Value& left, const Value& right, double bpm);

// Builtin functions by name (and the internal "linearToGain"); "random" and "print" are not
// evaluated here.
Value builtin(std::string_view name, std::span<const Value> args, double bpm, SourceLocation at);

}  // namespace Evaluator

}  // namespace kova
