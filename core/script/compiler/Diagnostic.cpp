/*
 * Turns script messages into text and JSON and back. Severity words come from one pair of
 * conversions, which the one-line description, the JSON writer and the JSON reader share, so a new
 * severity has to be added to both or its own output could not be read back. The readers fill a
 * fresh value and assign it last, so a decode that throws halfway leaves the caller's object as it
 * was.
 */
#include "script/compiler/Diagnostic.h"

#include "script/values/ScriptJSONError.h"

#include <nlohmann/json.hpp>

namespace kova {

std::string_view toString(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::error: return "error";
        case DiagnosticSeverity::warning: return "warning";
        case DiagnosticSeverity::note: return "note";
    }
    // Reached only when the enum holds a value outside its three names; such a value reads as an
    // error.
    return "error";
}

std::optional<DiagnosticSeverity> diagnosticSeverityFromString(std::string_view text) {
    if (text == "error") return DiagnosticSeverity::error;
    if (text == "warning") return DiagnosticSeverity::warning;
    if (text == "note") return DiagnosticSeverity::note;
    return std::nullopt;
}

// The initialisers follow the order in which the fields are declared, where the code comes last
// although it is the second parameter.
Diagnostic::Diagnostic(DiagnosticSeverity severity_, std::string code_, std::string message_,
                       SourceLocation at, int length_)
    : severity(severity_),
      message(std::move(message_)),
      location(at),
      length(length_ > 1 ? length_ : 1),
      code(std::move(code_)) {}

std::string Diagnostic::description() const {
    return std::to_string(location.line) + ":" + std::to_string(location.column) + ": " +
           std::string(toString(severity)) + ": " + message + " [" + code + "]";
}

void to_json(nlohmann::json& j, const SourceLocation& location) {
    j = nlohmann::json{{"line", location.line}, {"column", location.column}};
}

void from_json(const nlohmann::json& j, SourceLocation& location) {
    using namespace json_read;
    requireObject(j, "a source location");
    SourceLocation decoded;
    decoded.line = requireInt(requireKey(j, "line"), "line");
    decoded.column = requireInt(requireKey(j, "column"), "column");
    location = decoded;
}

void to_json(nlohmann::json& j, const DiagnosticSeverity& severity) {
    j = std::string(toString(severity));
}

void from_json(const nlohmann::json& j, DiagnosticSeverity& severity) {
    const auto& text = json_read::requireString(j, "severity");
    auto parsed = diagnosticSeverityFromString(text);
    if (!parsed) {
        throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                              "Cannot initialize DiagnosticSeverity from invalid String value " +
                                  text + ".");
    }
    severity = *parsed;
}

void to_json(nlohmann::json& j, const Diagnostic& diagnostic) {
    // The nested severity and location are converted by the overloads above.
    j = nlohmann::json{{"severity", diagnostic.severity},
                       {"message", diagnostic.message},
                       {"location", diagnostic.location},
                       {"length", diagnostic.length},
                       {"code", diagnostic.code}};
}

void from_json(const nlohmann::json& j, Diagnostic& diagnostic) {
    using namespace json_read;
    requireObject(j, "a diagnostic");
    Diagnostic decoded;
    from_json(requireKey(j, "severity"), decoded.severity);
    decoded.message = requireString(requireKey(j, "message"), "message");
    from_json(requireKey(j, "location"), decoded.location);
    // Assigned to the field directly, so the constructor's lower bound does not apply: a stored 0
    // stays 0.
    decoded.length = requireInt(requireKey(j, "length"), "length");
    decoded.code = requireString(requireKey(j, "code"), "code");
    diagnostic = std::move(decoded);
}

}  // namespace kova
