/*
 * Pairs the parser's diagnostic codes with their wording. Texts that don't vary are string_view
 * constants, while texts that quote source, a limit or a list are functions that build a new
 * std::string on each call. The functions report nothing and keep no state: the caller passes the
 * finished text to its own error routine together with one of the codes. Since the definitions are
 * inline, several sources can include them without clashing at link time.
 */
#pragma once

#include <string>
#include <string_view>

// Every message of the parser with its stable code, in one place; the parser's sources build
// their diagnostics only from here.
namespace kova::parser_messages {

inline constexpr std::string_view syntax = "E-SYNTAX";
// parseIf reports an else-if chain that nests too deeply under this code.
inline constexpr std::string_view limit = "E-LIMIT";
// parseWhile uses this, not E-SYNTAX, when the word 'limit' is missing after the condition.
inline constexpr std::string_view unbounded = "E-UNBOUNDED";

// Only the symbol is quoted here; context and found go in as given, so context must read on from
// the symbol. With "=", "after the name" and "x" the result is: Expected '=' after the name, found
// x.
inline std::string expected(std::string_view symbol, std::string_view context, const std::string& found) {
    return "Expected '" + std::string(symbol) + "' " + std::string(context) + ", found " + found + ".";
}
inline std::string expectedEndOfLine(const std::string& found) { return "Expected end of line, found " + found + "."; }
inline std::string expectedTopLevel(const std::string& found) {
    return "Expected 'automation', 'fn' or 'let' at the top level, found " + found + ".";
}
inline constexpr std::string_view unexpectedBrace = "Unexpected '}'.";
inline constexpr std::string_view automationName =
    "Expected the automation name in quotes, e.g. automation \"Fade\" { \u2026 }.";
inline constexpr std::string_view quantizeValue = "Expected 'bar', 'beat' or 'none' after 'quantize'.";
inline constexpr std::string_view functionName = "Expected a function name after 'fn'.";
inline constexpr std::string_view parameterName = "Expected a parameter name.";
inline std::string reservedParameter(const std::string& name) {
    return "'" + name + "' is a reserved word and cannot name a parameter.";
}
inline std::string reservedVariable(const std::string& name) {
    return "'" + name + "' is a reserved word and cannot name a variable.";
}
inline constexpr std::string_view typeName =
    "Expected a type: number, duration, gain, frequency, bool, string or deck.";
// The limit is the deepest level still allowed, so 4 reads as "more than 4 levels deep".
inline std::string blocksTooDeep(int limit) {
    return "Blocks are nested more than " + std::to_string(limit) + " levels deep.";
}
inline std::string expressionTooDeep(int limit) {
    return "Expression nested more than " + std::to_string(limit) + " levels deep.";
}
inline std::string typeTooDeep(int limit) {
    return "Type nested more than " + std::to_string(limit) + " levels deep.";
}
inline std::string expectedValue(const std::string& found) { return "Expected a value, found " + found + "."; }
inline std::string expectedName(const std::string& found) { return "Expected a name, found " + found + "."; }
inline constexpr std::string_view digitSegment = "A path segment cannot start with a digit.";
inline std::string expectedStatement(const std::string& found) {
    return "Expected a statement, found " + found + ".";
}
inline std::string nameAfter(std::string_view word) { return "Expected a name after '" + std::string(word) + "'."; }
// Takes a finished list; parseOver joins the ramp curve names with commas before calling.
inline std::string curveName(const std::string& curves) { return "Expected a curve name: " + curves + "."; }
inline constexpr std::string_view everyTotal =
    "Expected 'for' and a total length, e.g. every 1beat for 8beats { \u2026 }.";
inline constexpr std::string_view loopVariable = "Expected a loop variable name after 'for'.";
inline constexpr std::string_view loopIn = "Expected 'in' after the loop variable.";
inline constexpr std::string_view whileBound =
    "A 'while' loop needs an iteration bound: while condition limit 64 { \u2026 }.";
inline std::string topLevelOnly(std::string_view word) {
    return "'" + std::string(word) + "' can only appear at the top level of a script.";
}
inline constexpr std::string_view elseWithoutIf = "'else' without a matching 'if'.";
inline std::string expectedAssignment(const std::string& path, const std::string& found) {
    return "Expected '=', '->' or '(' after '" + path + "', found " + found + ".";
}

}  // namespace kova::parser_messages
