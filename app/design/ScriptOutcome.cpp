/*
 * Compiles a script text, wrapping it first if it is only a snippet, and sorts what the compiler
 * reports into errors and warnings. evaluate and complete ask the same hasAutomationLine, so
 * positions are shifted back exactly when a wrapper was added. A simulation follows on request if
 * the compiler produced a program. The two formatting helpers turn beats and trace events into
 * text.
 */
#include "design/ScriptOutcome.h"

#include "design/FixedText.h"

#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/Simulator.h"

#include <cmath>
#include <string_view>

namespace kova {

namespace {

bool isWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A line whose first word, after optional white space, is exactly "automation". One pass over the
// text: a snippet can be an answer's megabyte, and a backtracking matcher recurses per character.
bool hasAutomationLine(std::string_view text) {
    constexpr std::string_view word = "automation";
    std::size_t at = 0;
    while (at < text.size()) {
        // The line feed is left out of the skipped characters, so the skip cannot run on into the
        // next line and the search below finds the end of this one.
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\f' || text[at] == '\v' ||
                                    text[at] == '\r'))
            ++at;
        // The word must end here: "automation{" counts, "automations" does not.
        if (text.substr(at, word.size()) == word &&
            (at + word.size() == text.size() || !isWordCharacter(text[at + word.size()])))
            return true;
        at = text.find('\n', at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return false;
}

}  // namespace

// Gives "4" for 4.0 and "4.50" for 4.5.
std::string formatBeats(double beats) {
    // "%.0f" of a whole number, "%.2f" of anything else (and of NaN and the infinities).
    return fixedText(beats, std::isfinite(beats) && beats == std::round(beats) ? 0 : 2);
}

std::string traceLine(const TraceEvent& event) {
    // The kind is cut or padded to exactly eight characters, so the event texts line up below one
    // another.
    std::string kind(toString(event.kind).substr(0, 8));
    kind.resize(8, ' ');
    return fixedText(event.beat, 2, 7) + "  " + kind + " " + event.text;
}

std::string ScriptOutcome::complete(const std::string& text) {
    // A complete script is passed on as it is, except that a missing final line feed is added.
    if (hasAutomationLine(text)) return text.empty() || text.back() != '\n' ? text + "\n" : text;
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    std::size_t first = 0, last = text.size();
    while (first < last && isBreak(text[first])) ++first;
    while (last > first && isBreak(text[last - 1])) --last;
    const std::string body = text.substr(first, last - first);
    // This header takes exactly one line and each body line is indented by four spaces; evaluate
    // subtracts the same amounts, so the two must change together.
    std::string out = "automation \"Example\" {\n";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = body.find('\n', start);
        const std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty lines get no indent. The last line gets its line feed from the closing brace's
        // text, so an empty snippet becomes a block with one blank line.
        if (!line.empty()) out += "    " + line;
        if (end == std::string::npos) break;
        out += '\n';
        start = end + 1;
    }
    out += "\n}\n";
    return out;
}

ScriptOutcome ScriptOutcome::evaluate(const std::string& text, bool simulate) {
    ScriptOutcome outcome;
    outcome.wrapped = !hasAutomationLine(text);
    const CompileResult result = ScriptCompiler::compile(complete(text), Capabilities::full());
    for (Diagnostic d : result.diagnostics) {
        if (d.severity == DiagnosticSeverity::note) continue;
        if (outcome.wrapped) {
            d.location.line = std::max(d.location.line - 1, 1);
            d.location.column = std::max(d.location.column - 4, 1);
        }
        (d.severity == DiagnosticSeverity::error ? outcome.errors : outcome.warnings).push_back(std::move(d));
    }
    // What decides is whether there is a program, so warnings alone do not prevent a run.
    if (simulate && result.program) outcome.simulation = Simulator::run(result.program, std::nullopt, SimulationConfig());
    return outcome;
}

}  // namespace kova
