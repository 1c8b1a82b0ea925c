// Call statements: deck and effect actions, procedure calls, discarded function results and
// print; and the argument check of user function calls.
#include <cmath>

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/NameSuggestions.h"
#include "script/values/SchemaAccess.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// The finite test is needed because infinity equals its own floor. 2.0 passes, 2.5 does not.
bool isWholeArgument(double x) { return std::isfinite(x) && std::floor(x) == x; }

}  // namespace

// The proposal for an unknown function: the script's functions, then the builtins.
std::string Compilation::suggestFunction(std::string_view name) {
    // The result is appended straight to an error message, so empty text simply leaves the
    // proposal out.
    if (!listsMoreErrors()) return {};
    NearestName near(name, &suggestionWork);
    for (const PFunction& function : compiledFunctions) near.offer(function.name);
    near.offer(builtinNames());
    return near.text();
}

// Used where the callee is already rejected: the typed results are dropped, and only the errors
// found inside the arguments matter.
void Compilation::compileArgumentsForDiagnostics(const std::vector<Expr>& args) {
    for (const Expr& arg : args) expression(arg);
}

// A dotted callee is an action. A single name is tried as print, then as a function of the script,
// then as a builtin, so a script function hides a builtin of the same name but cannot replace
// print.
std::optional<PStmtKind> Compilation::call(const PathExpr& callee, const std::vector<Expr>& args, SourceLocation at) {
    if (callee.segments.size() > 1) {
        if (!requireEffects("Calling '" + callee.text() + "'", at)) return std::nullopt;
        return actionCall(callee, args, at);
    }
    const std::string& name = callee.segments.front();
    if (name == "print") {
        std::vector<PExprPtr> values;
        for (const Expr& arg : args) {
            std::optional<TypedExpr> typed = expression(arg);
            // A bad argument is left out and the loop goes on, so one print can report several
            // errors.
            if (!typed) continue;
            if (typed->type == voidType()) {
                error(DiagnosticCodes::type, "This expression has no value.", arg.location());
                continue;
            }
            values.push_back(typed->expr);
        }
        // Tested after the arguments, so that errors inside them are reported as well.
        if (context == BodyContext::pureFunction) {
            error(DiagnosticCodes::pure, "print() is not allowed in a function that returns a value.", at);
            return std::nullopt;
        }
        return PStmtKind{pstmt::Print{std::move(values)}};
    }
    if (auto function = functions.find(name); function != functions.end()) {
        const FnDecl& decl = *function->second.decl;
        const int index = function->second.index;
        std::optional<std::vector<PExprPtr>> typedArgs = arguments(args, decl, at);
        if (!typedArgs) return std::nullopt;
        // Reached only when the arguments fit; functions and procedures are both recorded, even if
        // the call is refused further down.
        recordCall(index);
        if (decl.returnType) {
            warning(DiagnosticCodes::warnUnused, "The result of '" + name + "' is not used.", at);
            // The call still has to run, so its unwanted result goes into a scratch slot, and the
            // script gets a warning, not an error.
            return PStmtKind{pstmt::SetLocal{scratchSlot(),
                                             makeExpr(pexpr::CallFunction{index, std::move(*typedArgs), at})}};
        }
        if (context == BodyContext::pureFunction) {
            error(DiagnosticCodes::pure,
                  "'" + name + "' is a procedure and cannot be called from a function that returns a value.", at);
            return std::nullopt;
        }
        // A procedure is refused at any depth of 'over' blocks, whereas the function branch above
        // has already returned and is not affected.
        if (overDepth >= 1) {
            error(DiagnosticCodes::over, "Procedures cannot be called inside an 'over' block.", at);
            return std::nullopt;
        }
        return PStmtKind{pstmt::CallProcedure{index, std::move(*typedArgs)}};
    }
    if (isBuiltinName(name)) {
        std::optional<TypedExpr> typed = builtinCall(name, args, callee);
        if (!typed) return std::nullopt;
        warning(DiagnosticCodes::warnUnused, "The result of '" + name + "' is not used.", at);
        return PStmtKind{pstmt::SetLocal{scratchSlot(), typed->expr}};
    }
    error(DiagnosticCodes::undeclared, "Unknown function '" + name + "'." + suggestFunction(name),
          at, pathLength(callee));
    compileArgumentsForDiagnostics(args);
    return std::nullopt;
}

std::optional<PStmtKind> Compilation::actionCall(const PathExpr& callee, const std::vector<Expr>& args,
                                                 SourceLocation at) {
    const int length = pathLength(callee);
    const std::string& name = callee.segments.back();
    // Splits off the last segment: deck.a.fx.echo.enable gives the name "enable" and the target
    // deck, a, fx, echo.
    const std::vector<std::string> target(callee.segments.begin(), callee.segments.end() - 1);
    const std::string& first = target.front();

    // Shared by the two effect forms: fx.<effect> passes a null deck, the deck form passes its
    // deck expression. The effect is resolved before the action name is looked up.
    auto effectAction = [&](const PExprPtr& deck, const std::string& effect) -> std::optional<PStmtKind> {
        const std::optional<EffectKind> kind = effectKind(effect, deck, callee);
        if (!kind) return std::nullopt;
        const ActionDef* def = schemaFxAction(name);
        if (!def) {
            error(DiagnosticCodes::path, "Unknown effect action '" + name + "'." + suggest(name, schemaFxActionNames()),
                  at, length);
            return std::nullopt;
        }
        return actionArguments(PAction{SchemaArea::fx, deck, kind, name}, *def, callee, args, at);
    };

    if (first == "fx") {
        if (target.size() != 2) {
            error(DiagnosticCodes::path,
                  "Write fx.<effect>.enable(), fx.<effect>.disable() or fx.<effect>.toggle().", at, length);
            return std::nullopt;
        }
        return effectAction(nullptr, target[1]);
    }
    if (first == "mixer" || first == "master") {
        error(DiagnosticCodes::path, "'" + first + "' has no actions; set its parameters with '='.", at, length);
        return std::nullopt;
    }
    // Drops the action name from the segments but keeps the location and length of the whole
    // callee.
    const PathExpr targetPath{target, callee.location, callee.length};
    std::optional<DeckPrefix> prefix = deckPrefix(targetPath);
    if (!prefix) {
        // Adds a message only if none exists at this place yet, so one wrong name is not reported
        // twice.
        if (first != "deck" && !hasDiagnosticAt(callee.location)) {
            std::optional<std::string> message = notADeck(first);
            error(DiagnosticCodes::undeclared, message ? std::move(*message) : "'" + first + "' is not declared.", at,
                  length);
        }
        compileArgumentsForDiagnostics(args);
        return std::nullopt;
    }
    // What follows the deck decides the case: "fx" and an effect name is an effect action, nothing
    // at all is a deck action, and anything else is an error.
    const auto& rest = prefix->rest;
    if (!rest.empty() && rest.front() == "fx") {
        if (rest.size() != 2) {
            error(DiagnosticCodes::path, "Write deck.X.fx.<effect>.enable().", at, length);
            return std::nullopt;
        }
        return effectAction(prefix->deck, rest[1]);
    }
    if (!rest.empty()) {
        error(DiagnosticCodes::path, "'" + callee.text() + "' is not an action.", at, length);
        return std::nullopt;
    }
    if (const ActionDef* def = schemaDeckAction(name)) {
        return actionArguments(PAction{SchemaArea::deck, prefix->deck, std::nullopt, name}, *def, callee, args, at);
    }
    // A parameter written as a call gets its own message, which shows the assignment to write.
    if (schemaDeckParam(name)) {
        error(DiagnosticCodes::path,
              "'" + name + "' is a parameter, not an action: write " + callee.text() + " = value.", at, length);
    } else {
        error(DiagnosticCodes::path, "Unknown deck action '" + name + "'." + suggest(name, schemaDeckActionNames()),
              at, length);
    }
    return std::nullopt;
}

// Checks the argument count, then each type, then the range of constants. A wrong type or range
// lets the loop go on to report more, while an argument that does not compile ends the check at
// once.
std::optional<PStmtKind> Compilation::actionArguments(const PAction& action, const ActionDef& def,
                                                      const PathExpr& callee, const std::vector<Expr>& args,
                                                      SourceLocation at) {
    std::size_t required = 0;
    // Arguments are matched by position, so the ones left out are always the last. With two
    // parameters, one of them optional, required is 1, total is 2 and the message says "1 to 2".
    for (const ActionParamDef& param : def.params) required += param.optional ? 0 : 1;
    const std::size_t total = def.params.size();
    const std::size_t given = args.size();
    if (given < required || given > total) {
        const std::string count =
            required == total ? std::to_string(total) : std::to_string(required) + " to " + std::to_string(total);
        error(DiagnosticCodes::args,
              def.signature() + " takes " + count + " argument" + (total == 1 ? "" : "s") + ", not " +
                  std::to_string(given) + ".",
              at, pathLength(callee));
        return std::nullopt;
    }
    const bool hotCue = def.name == "hotcue" || def.name == "setHotcue" || def.name == "clearHotcue";
    std::vector<PExprPtr> typedArgs;
    bool failed = false;
    for (std::size_t i = 0; i < given; ++i) {
        const Expr& arg = args[i];
        const ActionParamDef& param = def.params[i];
        std::optional<TypedExpr> typed = expression(arg);
        if (!typed) return std::nullopt;
        if (typed->type != param.type) {
            error(DiagnosticCodes::type,
                  "Argument '" + param.name + "' of " + def.name + "() expects " + param.type.description() +
                      ", not " + typed->type.description() + ".",
                  arg.location());
            failed = true;
            continue;
        }
        // Only a value known at compile time can be checked against a range here; any other
        // expression goes into the plan as it is.
        if (const Value* constant = typed->expr->constant()) {
            if (hotCue) {
                const auto n = numberOf(*constant);
                // 1 and 8 pass; 0, 8.5 and 9 are refused.
                if (n && (!isWholeArgument(*n) || *n < 1 || *n > 8)) {
                    error(DiagnosticCodes::range, "Hot cues are numbered 1 to 8.", arg.location());
                    failed = true;
                }
            } else if (def.name == "loop") {
                const TimeSpan* span = durationOf(*constant);
                // Written as a negated range so that a NaN length is refused too, since it fails
                // both comparisons. Both limits are allowed, and lengths not given in beats are
                // not checked here.
                if (span && span->isBeats() && !(span->magnitude() >= 1.0 / 64 && span->magnitude() <= 256)) {
                    error(DiagnosticCodes::range, "A loop length must be between 1/64 beat and 256 beats.",
                          arg.location());
                    failed = true;
                }
            }
        }
        typedArgs.push_back(typed->expr);
    }
    // After a failure the list may lack entries or hold a value out of range, so no action is
    // built from it.
    if (failed) return std::nullopt;
    return PStmtKind{pstmt::Action{action, std::move(typedArgs)}};
}

// The counterpart of actionArguments for functions declared in the script: the count must match
// exactly, as there are no optional parameters, and no ranges are checked.
std::optional<std::vector<PExprPtr>> Compilation::arguments(const std::vector<Expr>& args, const FnDecl& decl,
                                                            SourceLocation at) {
    const std::size_t n = decl.params.size();
    // Also what makes indexing args and decl.params with the same i valid below.
    if (args.size() != n) {
        error(DiagnosticCodes::args,
              "'" + decl.name + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", not " +
                  std::to_string(args.size()) + ".",
              at);
        return std::nullopt;
    }
    std::vector<PExprPtr> typedArgs;
    bool failed = false;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<TypedExpr> typed = expression(args[i]);
        if (!typed) return std::nullopt;
        if (typed->type != decl.params[i].type) {
            error(DiagnosticCodes::type,
                  "Argument '" + decl.params[i].name + "' of '" + decl.name + "' expects " +
                      decl.params[i].type.description() + ", not " + typed->type.description() + ".",
                  args[i].location());
            failed = true;
            continue;
        }
        typedArgs.push_back(typed->expr);
    }
    // A mismatched argument was skipped, so later ones have moved up a place; the list must not
    // reach a call.
    if (failed) return std::nullopt;
    return typedArgs;
}

}  // namespace kova
