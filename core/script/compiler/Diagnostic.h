#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Position in script source: line and column counted from 1; columns count user-perceived
// characters (grapheme clusters), not bytes or UTF-16 units.
struct SourceLocation {
    int line = 1;
    int column = 1;

    bool operator==(const SourceLocation&) const = default;
};

enum class DiagnosticSeverity { error, warning, note };

std::string_view toString(DiagnosticSeverity severity);
// Exact, case-sensitive match of "error", "warning" or "note".
std::optional<DiagnosticSeverity> diagnosticSeverityFromString(std::string_view text);

// One message of the lexer, parser or compiler.
struct Diagnostic {
    DiagnosticSeverity severity = DiagnosticSeverity::error;
    std::string message;
    SourceLocation location;
    int length = 1;     // characters marked from location
    std::string code;   // stable: "E-SYNTAX", "E-LEX", "E-LIMIT", "W-UNUSED", …

    Diagnostic() = default;
    // The code comes before the message; a length below 1 is stored as 1.
    Diagnostic(DiagnosticSeverity severity, std::string code, std::string message,
               SourceLocation at, int length = 1);

    // "3:12: error: Unterminated string. [E-LEX]"
    std::string description() const;

    bool operator==(const Diagnostic&) const = default;
};

// JSON: {"line","column"} and {"severity","message","location","length","code"}, every key
// required, other keys ignored; a decoded length is kept as stored. Decoding throws
// ScriptJSONError.
void to_json(nlohmann::json& j, const SourceLocation& location);
void from_json(const nlohmann::json& j, SourceLocation& location);
void to_json(nlohmann::json& j, const DiagnosticSeverity& severity);
void from_json(const nlohmann::json& j, DiagnosticSeverity& severity);
void to_json(nlohmann::json& j, const Diagnostic& diagnostic);
void from_json(const nlohmann::json& j, Diagnostic& diagnostic);

}  // namespace kova

template <>
struct std::hash<kova::SourceLocation> {
    std::size_t operator()(const kova::SourceLocation& l) const noexcept {
        return std::hash<long long>()((static_cast<long long>(l.line) << 32) ^
                                      static_cast<unsigned int>(l.column));
    }
};
