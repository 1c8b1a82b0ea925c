/*
 * Turns script text into a shared, immutable program, or into diagnostics when something is wrong.
 * Both entry points refuse oversized text, parse the rest, hand the parser's diagnostics to a
 * Compilation and then run compileFile and finish on it. compileFile works in a fixed order,
 * because later steps read tables filled by earlier ones: constants, function signatures, function
 * bodies, the recursion check, then automations. Errors do not stop that sequence, so a single run
 * can report many of them. finish attaches the program only if no error was recorded at any stage.
 */
#include "script/compiler/ScriptCompiler.h"

#include <algorithm>

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/syntax/Parser.h"
#include "script/values/SchemaAccess.h"
#include "script/compiler/StaticLength.h"
#include "script/values/ValueAccess.h"

namespace kova {

Capabilities::Capabilities(int decks, std::set<EffectKind> kinds) : deckCount(decks), effects(std::move(kinds)) {}

Capabilities Capabilities::full() {
    return Capabilities(4, std::set<EffectKind>(allEffectKinds.begin(), allEffectKinds.end()));
}

std::vector<Diagnostic> CompileResult::errors() const {
    std::vector<Diagnostic> result;
    std::copy_if(diagnostics.begin(), diagnostics.end(), std::back_inserter(result),
                 [](const Diagnostic& d) { return d.severity == DiagnosticSeverity::error; });
    return result;
}

std::vector<Diagnostic> CompileResult::warnings() const {
    std::vector<Diagnostic> result;
    std::copy_if(diagnostics.begin(), diagnostics.end(), std::back_inserter(result),
                 [](const Diagnostic& d) { return d.severity == DiagnosticSeverity::warning; });
    return result;
}

// The result may be incomplete after an error; finish then drops it. The function tables keep
// pointers into file, so file must stay in place while this Compilation is in use.
Program Compilation::compileFile(const ScriptFile& file) {
    // Constants, in source order: each sees only the constants declared before it.
    for (const Stmt& stmt : file.constants) {
        const auto* declaration = stmt.as<StmtKind::Declare>();
        if (!declaration) continue;
        resetBody(BodyContext::automation);
        const std::optional<TypedExpr> typed = expression(declaration->value);
        if (!typed) continue;
        const Value* value = typed->expr->constant();
        if (!value) {
            error(DiagnosticCodes::constant,
                  "A top-level 'let' must be a constant expression; read live values inside an automation.",
                  stmt.location);
            continue;
        }
        // A type mismatch is reported, yet the constant is still registered below with its actual
        // value, so later uses of the name resolve.
        if (declaration->type && *declaration->type != typed->type) {
            error(DiagnosticCodes::type,
                  "'" + declaration->name + "' is declared as " + declaration->type->description() +
                      " but its value is " + typed->type.description() + ".",
                  stmt.location);
        }
        // On a duplicate, the later value replaces the first in the map, while constantOrder keeps
        // the name once, at its first position.
        if (constants.count(declaration->name) != 0) {
            error(DiagnosticCodes::redeclared, "'" + declaration->name + "' is already defined.", stmt.location);
        } else {
            constantOrder.push_back(declaration->name);
        }
        constants[declaration->name] = *value;
    }

    // Every signature before any body, so functions may call functions declared later.
    for (std::size_t i = 0; i < file.functions.size(); ++i) {
        const FnDecl& decl = file.functions[i];
        if (functions.count(decl.name) != 0 || isBuiltinName(decl.name) || isKeyword(decl.name)) {
            error(DiagnosticCodes::redeclared, "A function or builtin named '" + decl.name + "' already exists.",
                  decl.location);
        }
        // Runs for a rejected name too. Each declaration must add exactly one entry to
        // compiledFunctions, so that index i there is the function at file.functions[i].
        functions[decl.name] = FnInfo{static_cast<int>(i), &decl};
        PFunction compiled;
        compiled.name = decl.name;
        compiled.paramCount = static_cast<int>(decl.params.size());
        compiled.returnType = decl.returnType;
        compiledFunctions.push_back(std::move(compiled));
        functionLocations.push_back(decl.location);
    }
    // returnStatement reads the expected type from compiledFunctions, so the entries must exist
    // before a body is checked.
    for (std::size_t i = 0; i < file.functions.size(); ++i) compileFunction(static_cast<int>(i), file.functions[i]);
    detectRecursion();

    Program program;
    std::set<std::string> automationNames;
    StaticExtentMemo lengths;
    for (const AutomationDecl& decl : file.automations) {
        if (!automationNames.insert(decl.name).second) {
            error(DiagnosticCodes::redeclared,
                  "An automation named \"" + decl.name + "\" is already defined in this script.", decl.location);
        }
        if (decl.name.empty()) {
            error(DiagnosticCodes::syntax, "The automation name cannot be empty.", decl.location);
        }
        resetBody(BodyContext::automation);
        currentFunction.reset();
        handlerCount = 0;
        // The handler count and the requirements build up while block() runs. Without these
        // resets, the 32-handler limit and the requirements would carry over from the previous
        // automation.
        requirements = AutomationRequirements{};
        PBody body = block(decl.body, false);
        // Must follow block(), since onStatement sets usesEvents there. An automation with an
        // event handler keeps lengthBeats absent.
        if (!requirements.usesEvents) requirements.lengthBeats = staticLengthBeats(body, compiledFunctions, &lengths);
        CompiledAutomation automation;
        automation.name = decl.name;
        automation.quantize = decl.quantize;
        automation.body = std::move(body);
        automation.slotNames = slotNames;
        automation.requirements = requirements;
        automation.location = decl.location;
        program.automations.push_back(std::move(automation));
    }

    // Checked once, after everything is counted, so exactly 20000 statements pass. No single
    // statement is to blame, hence the position at the start of the script.
    if (statementCount > CompileLimits::maxStatements) {
        error(DiagnosticCodes::limit,
              "The script has more than " + std::to_string(CompileLimits::maxStatements) + " statements.",
              SourceLocation{1, 1});
    }
    program.functions = compiledFunctions;
    program.languageVersion = "1.0";
    return program;
}

namespace {

CompileResult finish(Compilation& compilation, Program program, bool sortDiagnostics) {
    CompileResult result;
    // Read before the diagnostics are taken out, so the verdict does not depend on what taking
    // them leaves behind.
    const bool failed = compilation.hasErrors();
    result.diagnostics = compilation.takeDiagnostics();
    if (sortDiagnostics) {
        // The sort is stable, so diagnostics at the same line and column keep the order in which
        // they were produced.
        std::stable_sort(result.diagnostics.begin(), result.diagnostics.end(),
                         [](const Diagnostic& a, const Diagnostic& b) {
                             if (a.location.line != b.location.line) return a.location.line < b.location.line;
                             return a.location.column < b.location.column;
                         });
    }
    // After the sort, so that the notice of a cut list stays the last entry.
    if (std::optional<Diagnostic> notice = compilation.unlistedNotice()) result.diagnostics.push_back(std::move(*notice));
    // The program becomes const here, at the moment it becomes shareable; after an error the
    // pointer stays null.
    if (!failed) result.program = std::make_shared<const Program>(std::move(program));
    return result;
}

}  // namespace

namespace ScriptCompiler {

namespace {

// Refused before the lexer sees it: a text far past the cap would cost time and memory in
// proportion to its length (a console line is compiled on the caller's thread, right before
// it runs under the automation host's lock).
std::optional<CompileResult> refusedForSize(std::string_view source) {
    // Exactly 262144 bytes still pass. The message divides by 1024 and so says 256 KB.
    if (source.size() <= CompileLimits::maxSourceBytes) return std::nullopt;
    CompileResult result;
    result.diagnostics.emplace_back(DiagnosticSeverity::error, std::string(DiagnosticCodes::limit),
                                    "Script larger than " + std::to_string(CompileLimits::maxSourceBytes / 1024) + " KB.",
                                    SourceLocation{1, 1}, 1);
    return result;
}

}  // namespace

CompileResult compile(std::string_view source, const Capabilities& capabilities) {
    if (std::optional<CompileResult> refused = refusedForSize(source)) return std::move(*refused);
    ParseResult parsed = Parser::parse(source, false, Compilation::maxListedErrors);
    // The parser's diagnostics are handed over first, so the final list covers both stages.
    Compilation compilation(capabilities, std::move(parsed.diagnostics), parsed.stoppedAt);
    Program program = compilation.compileFile(parsed.file);
    // Reported only when nothing else failed, so a script whose automations were lost to other
    // errors is not also called empty. It must come before finish, which decides from hasErrors
    // whether there is a program.
    if (parsed.file.automations.empty() && !compilation.hasErrors()) {
        compilation.error(DiagnosticCodes::empty,
                          "The script defines no automation. Start with: automation \"Name\" { … }",
                          SourceLocation{1, 1});
    }
    return finish(compilation, std::move(program), true);
}

CompileResult compileConsole(std::string_view source, const Capabilities& capabilities) {
    if (std::optional<CompileResult> refused = refusedForSize(source)) return std::move(*refused);
    ParseResult parsed = Parser::parse(source, true, Compilation::maxListedErrors);
    Compilation compilation(capabilities, std::move(parsed.diagnostics), parsed.stoppedAt);
    // A line without loose statements gets no console automation, and unlike in compile() that is
    // not an error.
    if (!parsed.file.loose.empty()) {
        AutomationDecl console;
        console.name = "console";
        console.quantize = StartQuantize::none;
        // Taken before the statements are moved out, because front() needs a non-empty vector.
        console.location = parsed.file.loose.front().location;
        console.body = std::move(parsed.file.loose);
        parsed.file.loose.clear();
        // Added at the end, so the console automation comes after any that the line itself
        // defines.
        parsed.file.automations.push_back(std::move(console));
    }
    Program program = compilation.compileFile(parsed.file);
    return finish(compilation, std::move(program), false);
}

}  // namespace ScriptCompiler

}  // namespace kova
