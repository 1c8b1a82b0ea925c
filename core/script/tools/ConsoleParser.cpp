/*
 * Sorts one console line into empty, command, script or invalid. parse() trims the line, refuses
 * one over the script size limit, then compares its leading letters, lower-cased, with the command
 * table. A match becomes a command unless the text after it reads as script; everything else goes
 * to the script compiler, whose program or errors fill the result. Nothing is executed here, and
 * the make functions keep each kind paired with its own fields.
 */
#include "script/tools/ConsoleParser.h"

#include "script/tools/ToolText.h"

namespace kova {

ConsoleInput ConsoleInput::makeCommand(std::string name, std::optional<std::string> argument) {
    ConsoleInput input;
    input.kind = Kind::command;
    input.name = std::move(name);
    input.argument = std::move(argument);
    return input;
}

ConsoleInput ConsoleInput::makeScript(std::shared_ptr<const Program> program) {
    ConsoleInput input;
    input.kind = Kind::script;
    input.program = std::move(program);
    return input;
}

ConsoleInput ConsoleInput::makeInvalid(std::vector<Diagnostic> diagnostics) {
    ConsoleInput input;
    input.kind = Kind::invalid;
    input.diagnostics = std::move(diagnostics);
    return input;
}

// Relies on the default member values: kind starts as empty and the other fields hold nothing.
ConsoleInput ConsoleInput::makeEmpty() { return ConsoleInput(); }

namespace ConsoleParser {

const std::vector<ConsoleCommand>& commands() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Names must be lower case, because parse() lowers the typed word before looking
    // it up.
    static const std::vector<ConsoleCommand> table{
        {"help", "help [topic]",
         "Lists the console commands, or looks a path up in the reference (help deck.A.volume)."},
        {"list", "list", "Lists the saved automations."},
        {"run", "run \"Name\"", "Starts a saved automation."},
        {"stop", "stop [\"Name\" | all]", "Stops one running automation, or all of them."},
        {"pause", "pause [\"Name\"]", "Freezes running automations."},
        {"resume", "resume [\"Name\"]", "Resumes paused automations."},
        {"status", "status", "Shows running automations, pending events and the master clock."},
        {"decks", "decks", "Shows the state of every deck."},
        {"fx", "fx", "Shows the effects in every rack."},
        {"trigger", "trigger <n>", "Fires automation trigger n."},
        {"panic", "panic", "Emergency stop: stops every automation and bypasses every effect."},
        {"clear", "clear", "Clears the console."},
        {"version", "version", "Shows the KOVA Script version."},
    };
    return table;
}

namespace {

// Exact, case-sensitive match; the caller passes a word already in lower case.
bool isCommandName(std::string_view word) {
    for (const auto& command : commands()) {
        if (command.name == word) return true;
    }
    return false;
}

// Keeps no argument apart from an empty one: `stop` gives nullopt, `stop ""` an empty string. One
// outer pair of quotes is removed, so `run "My Set"` yields My Set, while a lone quote fails the
// size check and stays as typed.
std::optional<std::string> argumentOf(std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        return std::string(rest.substr(1, rest.size() - 2));
    }
    return std::string(rest);
}

}  // namespace

ConsoleInput parse(std::string_view line, const Capabilities& capabilities) {
    const std::string_view trimmed = ToolText::trimWhitespaceAndNewlines(line);
    if (trimmed.empty()) return ConsoleInput::makeEmpty();
    // A line longer than any script may be is refused as a whole, before any of it is copied.
    if (trimmed.size() > CompileLimits::maxSourceBytes) {
        return ConsoleInput::makeInvalid(ScriptCompiler::compileConsole(trimmed, capabilities).errors());
    }

    const std::size_t wordBytes = ToolText::leadingLetterBytes(trimmed);
    const std::string word = ToolText::lowercased(trimmed.substr(0, wordBytes));
    // Trimming lets the next test see past spaces, so `trigger (1)` is treated like `trigger(1)`.
    const std::string_view rest = ToolText::trimHorizontal(trimmed.substr(wordBytes));
    // A command word followed by one of these starts a path, a call or an assignment.
    const bool continuesAsScript = !rest.empty() && (rest.front() == '=' || rest.front() == '.' || rest.front() == '(');
    // `fx` alone is a command, but `fx.echo.mix = 0.5` leaves a rest starting with a dot and goes
    // to the compiler.
    if (!word.empty() && isCommandName(word) && !continuesAsScript) {
        return ConsoleInput::makeCommand(word, argumentOf(rest));
    }

    CompileResult result = ScriptCompiler::compileConsole(trimmed, capabilities);
    // A program without automations is not enough, since a script result promises at least one.
    if (result.program && !result.program->automations.empty()) {
        return ConsoleInput::makeScript(std::move(result.program));
    }
    std::vector<Diagnostic> errors = result.errors();
    if (!errors.empty()) return ConsoleInput::makeInvalid(std::move(errors));
    // Reached when compiling gave neither an automation nor an error; this diagnostic keeps the
    // list of an invalid result from being empty.
    return ConsoleInput::makeInvalid(
        {Diagnostic(DiagnosticSeverity::error, "E-SYNTAX", "Nothing to run.", SourceLocation{1, 1}, 1)});
}

}  // namespace ConsoleParser

}  // namespace kova
