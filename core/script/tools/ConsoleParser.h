#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/compiler/Program.h"
#include "script/compiler/ScriptCompiler.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// One line typed into the automation console, classified.
struct ConsoleInput {
    enum class Kind {
        command,  // name (lower case, one of ConsoleParser::commands) and an optional argument
        script,   // a compiled program with at least one automation
        invalid,  // the diagnostics of a line that did not compile or holds nothing to run
        empty     // only white space
    };

    Kind kind = Kind::empty;
    std::string name;                          // command only
    std::optional<std::string> argument;       // command only
    std::shared_ptr<const Program> program;    // script only
    std::vector<Diagnostic> diagnostics;       // invalid only: errors, never empty

    static ConsoleInput makeCommand(std::string name, std::optional<std::string> argument);
    static ConsoleInput makeScript(std::shared_ptr<const Program> program);
    static ConsoleInput makeInvalid(std::vector<Diagnostic> diagnostics);
    static ConsoleInput makeEmpty();
};

// A console command as the help lists it.
struct ConsoleCommand {
    std::string name;
    std::string usage;
    std::string doc;
    bool operator==(const ConsoleCommand&) const = default;
};

// Tells console commands from script lines and compiles the latter. It decides nothing about
// what a command does: the host executes commands. Pure functions; any thread.
namespace ConsoleParser {

// The thirteen commands, in the order the help lists them.
const std::vector<ConsoleCommand>& commands();

ConsoleInput parse(std::string_view line, const Capabilities& capabilities);

}  // namespace ConsoleParser

}  // namespace kova
