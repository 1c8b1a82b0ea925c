#pragma once

#include <span>
#include <string_view>

namespace kova {

// The stable codes every script message carries. Editors, the problems list, the console, the
// assistant and the documentation match on these texts, so they never change with the wording
// of a message.
enum class DiagnosticCodePhase { compile, runtime };

struct DiagnosticCodeInfo {
    std::string_view code;
    bool isError;              // "E-" codes fail a compile or a run; "W-" codes are advisory
    std::string_view meaning;
};

namespace DiagnosticCodes {

inline constexpr std::string_view lex = "E-LEX";
inline constexpr std::string_view unit = "E-UNIT";
inline constexpr std::string_view syntax = "E-SYNTAX";
inline constexpr std::string_view limit = "E-LIMIT";
inline constexpr std::string_view unbounded = "E-UNBOUNDED";
inline constexpr std::string_view empty = "E-EMPTY";
inline constexpr std::string_view constant = "E-CONST";
inline constexpr std::string_view redeclared = "E-REDECLARED";
inline constexpr std::string_view undeclared = "E-UNDECLARED";
inline constexpr std::string_view type = "E-TYPE";
inline constexpr std::string_view readOnly = "E-READONLY";
inline constexpr std::string_view ramp = "E-RAMP";
inline constexpr std::string_view curve = "E-CURVE";
inline constexpr std::string_view over = "E-OVER";
inline constexpr std::string_view pure = "E-PURE";
inline constexpr std::string_view returns = "E-RETURN";
inline constexpr std::string_view recursion = "E-RECURSION";
inline constexpr std::string_view loop = "E-LOOP";
inline constexpr std::string_view event = "E-EVENT";
inline constexpr std::string_view range = "E-RANGE";
inline constexpr std::string_view path = "E-PATH";
inline constexpr std::string_view deck = "E-DECK";
inline constexpr std::string_view capability = "E-CAPABILITY";
inline constexpr std::string_view effect = "E-EFFECT";
inline constexpr std::string_view args = "E-ARGS";
inline constexpr std::string_view math = "E-MATH";
inline constexpr std::string_view budget = "E-BUDGET";
inline constexpr std::string_view rate = "E-RATE";
inline constexpr std::string_view internal = "E-INTERNAL";
inline constexpr std::string_view action = "E-ACTION";
inline constexpr std::string_view unavailable = "E-UNAVAILABLE";

inline constexpr std::string_view warnAt = "W-AT";
inline constexpr std::string_view warnOver = "W-OVER";
inline constexpr std::string_view warnRamp = "W-RAMP";
inline constexpr std::string_view warnShadow = "W-SHADOW";
inline constexpr std::string_view warnUnreachable = "W-UNREACHABLE";
inline constexpr std::string_view warnUnused = "W-UNUSED";

// Every code a compile (lexer, parser or compiler) may produce, in table order.
std::span<const DiagnosticCodeInfo> compileCodes();
// Every code a running automation may fail with, in table order.
std::span<const DiagnosticCodeInfo> runtimeCodes();

bool isCompileCode(std::string_view code);
bool isRuntimeCode(std::string_view code);

}  // namespace DiagnosticCodes

}  // namespace kova
