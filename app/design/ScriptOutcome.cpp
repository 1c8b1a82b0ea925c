#include "design/ScriptOutcome.h"

#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/Simulator.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace kova {

namespace {

// The integer part and two decimals of a finite value, without the C locale's decimal comma.
std::string fixedTwo(double value) {
    const double rounded = std::round(value * 100.0) / 100.0;
    const bool negative = rounded < 0;
    const long long hundredths = std::llround(std::abs(rounded) * 100.0);
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", negative ? "-" : "", hundredths / 100, hundredths % 100);
    return text;
}

bool hasAutomationLine(const std::string& text) {
    // A line whose first word, after optional white space, is exactly "automation".
    static const std::regex pattern(R"((^|\n)[ \t\f\v\r]*automation(?![A-Za-z0-9_]))");
    return std::regex_search(text, pattern);
}

}  // namespace

std::string formatBeats(double beats) {
    if (!std::isfinite(beats)) return beats > 0 ? "inf" : (beats < 0 ? "-inf" : "nan");
    if (beats == std::round(beats) && std::abs(beats) < 1e15) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(beats));
        return text;
    }
    return fixedTwo(beats);
}

std::string traceLine(const TraceEvent& event) {
    std::string beat = std::isfinite(event.beat) ? fixedTwo(event.beat) : formatBeats(event.beat);
    if (beat.size() < 7) beat.insert(0, 7 - beat.size(), ' ');
    std::string kind(toString(event.kind).substr(0, 8));
    kind.resize(8, ' ');
    return beat + "  " + kind + " " + event.text;
}

std::string ScriptOutcome::complete(const std::string& text) {
    if (hasAutomationLine(text)) return text.empty() || text.back() != '\n' ? text + "\n" : text;
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    std::size_t first = 0, last = text.size();
    while (first < last && isBreak(text[first])) ++first;
    while (last > first && isBreak(text[last - 1])) --last;
    const std::string body = text.substr(first, last - first);
    std::string out = "automation \"Example\" {\n";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = body.find('\n', start);
        const std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
    if (simulate && result.program) outcome.simulation = Simulator::run(result.program, std::nullopt, SimulationConfig());
    return outcome;
}

}  // namespace kova
