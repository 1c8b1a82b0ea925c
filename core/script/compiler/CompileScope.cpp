// Scopes, slots, blocks, function bodies, the recursion ban and the context guards.
#include <algorithm>

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/NameSuggestions.h"
#include "script/values/SchemaAccess.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Keeps the scopes, variable slots and diagnostics of one compile, and drives the checking of
// blocks and function bodies. resetBody has to run before a body is checked, because it leaves the
// one base scope that declare and block build on. compileFunction then fills the compiledFunctions
// entry of its index, while recordCall collects the edges of callGraph; detectRecursion reads
// both, so it belongs after the bodies. Reporting a problem never stops the work: errors are
// listed up to a limit and counted beyond it.
bool isTerminator(const Stmt& stmt) {
    switch (stmt.kind.kind()) {
        case StmtKind::Kind::returnValue:
        case StmtKind::Kind::stop:
        case StmtKind::Kind::breakLoop:
        case StmtKind::Kind::continueLoop: return true;
        case StmtKind::Kind::declare:
        case StmtKind::Kind::assign:
        case StmtKind::Kind::ramp:
        case StmtKind::Kind::call:
        case StmtKind::Kind::wait:
        case StmtKind::Kind::at:
        case StmtKind::Kind::over:
        case StmtKind::Kind::every:
        case StmtKind::Kind::repeatLoop:
        case StmtKind::Kind::forRange:
        case StmtKind::Kind::forIn:
        case StmtKind::Kind::whileLoop:
        // Not a terminator even when both branches return, so a statement after such an 'if' gets
        // no unreachable warning. alwaysReturns does look into the branches.
        case StmtKind::Kind::ifElse:
        case StmtKind::Kind::on: return false;
    }
    return false;
}

}  // namespace

// Takes over the front end's diagnostics under the same limits as error() and warning(), so both
// stages share one list. Diagnostics of any other severity are listed without a limit.
Compilation::Compilation(const Capabilities& caps, std::vector<Diagnostic> parserDiagnostics,
                         std::optional<SourceLocation> frontEndStoppedAt)
    : capabilities(caps) {
    diagnostics.reserve(std::min(parserDiagnostics.size(), maxListedErrors) + 16);
    for (Diagnostic& d : parserDiagnostics) {
        ++reportedCount;
        if (d.severity == DiagnosticSeverity::error) {
            if (!listsMoreErrors()) {
                // The increment yields the old count, so the sum is 0 only for the first problem
                // left out, be it error or warning. Later ones leave firstUnlisted alone.
                if (unlistedErrors++ + unlistedWarnings == 0) firstUnlisted = d.location;
                continue;
            }
            ++listedErrors;
        } else if (d.severity == DiagnosticSeverity::warning) {
            if (listedWarnings >= maxListedWarnings) {
                if (unlistedErrors + unlistedWarnings++ == 0) firstUnlisted = d.location;
                continue;
            }
            ++listedWarnings;
        }
        // The location must be read before the next line moves the diagnostic away.
        diagnosticLocations.insert(d.location);
        diagnostics.push_back(std::move(d));
    }
    // An early stop counts as one unlisted error even when nothing else was cut. hasErrors() is
    // then true and unlistedNotice() has a place to point to.
    if (frontEndStoppedAt && unlistedErrors++ + unlistedWarnings == 0) firstUnlisted = *frontEndStoppedAt;
    resetBody(BodyContext::automation);
}

// Only a listed error enters diagnosticLocations, so hasDiagnosticAt() does not know of the ones
// that were merely counted.
void Compilation::error(std::string_view code, std::string message, SourceLocation at, int length) {
    ++reportedCount;
    if (!listsMoreErrors()) {
        if (unlistedErrors++ + unlistedWarnings == 0) firstUnlisted = at;
        return;
    }
    ++listedErrors;
    diagnosticLocations.insert(at);
    diagnostics.emplace_back(DiagnosticSeverity::error, std::string(code), std::move(message), at, length);
}

void Compilation::warning(std::string_view code, std::string message, SourceLocation at, int length) {
    ++reportedCount;
    if (listedWarnings >= maxListedWarnings) {
        if (unlistedErrors + unlistedWarnings++ == 0) firstUnlisted = at;
        return;
    }
    ++listedWarnings;
    diagnosticLocations.insert(at);
    diagnostics.emplace_back(DiagnosticSeverity::warning, std::string(code), std::move(message), at, length);
}

// Needs both an error and a cut list. 150 warnings alone give nothing; 150 warnings and one error
// give a notice at the 101st warning, if that was the first problem left out.
std::optional<Diagnostic> Compilation::unlistedNotice() const {
    if (!hasErrors() || unlistedErrors + unlistedWarnings == 0) return std::nullopt;
    return Diagnostic(DiagnosticSeverity::error, std::string(DiagnosticCodes::limit),
                      "Too many problems: the list stops after " + std::to_string(maxListedErrors) + " errors and " +
                          std::to_string(maxListedWarnings) + " warnings. Fix these and compile again.",
                      firstUnlisted, 1);
}

std::string Compilation::suggest(std::string_view name, const std::vector<std::string>& candidates) {
    // The message this text would join is not going to be listed, so the search is skipped and the
    // budget left alone.
    if (!listsMoreErrors()) return {};
    // The budget is passed by pointer, so what one search uses is gone for the later ones of the
    // same compile.
    NearestName near(name, &suggestionWork);
    near.offer(candidates);
    return near.text();
}

// Leaves one empty scope, so scopes.back() is valid at once, and numbers slots from 0 again.
// currentFunction, handlerCount and statementCount are not touched: they are not part of the
// per-body state reset here.
void Compilation::resetBody(BodyContext bodyContext) {
    scopes.assign(1, {});
    scopeOrder.assign(1, {});
    slotNames.clear();
    discardSlot.reset();
    loopDepth = 0;
    overDepth = 0;
    context = bodyContext;
}

void Compilation::pushScope() {
    scopes.emplace_back();
    scopeOrder.emplace_back();
}

// Only the names go. Their slots stay in slotNames, so variables of two sibling blocks never share
// a slot.
void Compilation::popScope() {
    scopes.pop_back();
    scopeOrder.pop_back();
}

// Searches from the innermost scope outwards, so an inner variable hides an outer one of the same
// name. Top-level constants are not looked at here.
std::optional<VarInfo> Compilation::lookup(const std::string& name) const {
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        if (auto found = scope->find(name); found != scope->end()) return found->second;
    }
    return std::nullopt;
}

// Returns a usable slot even after an error, so checking can go on. A name declared twice in one
// block takes a second slot and the newer entry replaces the older, while scopeOrder keeps the
// name once.
int Compilation::declare(const std::string& name, const ScriptType& type, bool isMutable, SourceLocation at) {
    auto& innermost = scopes.back();
    if (innermost.count(name) != 0) {
        error(DiagnosticCodes::redeclared, "'" + name + "' is already declared in this block.", at);
    } else {
        scopeOrder.back().push_back(name);
    }
    if (constants.count(name) != 0) {
        warning(DiagnosticCodes::warnShadow, "'" + name + "' hides the top-level constant of the same name.", at);
    }
    if (slotNames.size() >= static_cast<std::size_t>(CompileLimits::maxVariables)) {
        error(DiagnosticCodes::limit, "More than 512 variables in one automation or function.", at);
    }
    // The next free slot is the current length of slotNames, so the name must be appended right
    // after; slot and index would otherwise drift apart.
    const int slot = static_cast<int>(slotNames.size());
    slotNames.push_back(name);
    innermost[name] = VarInfo{slot, type, isMutable};
    return slot;
}

// Created on first use and then shared by the whole body; resetBody() forgets it, because slot
// numbers start again there.
int Compilation::scratchSlot() {
    if (!discardSlot) {
        discardSlot = static_cast<int>(slotNames.size());
        slotNames.emplace_back("$discard");
    }
    return *discardSlot;
}

// With newScope false the statements declare into the caller's scope. A statement that fails is
// left out of the plan, and the ones after it are still checked.
PBody Compilation::block(const std::vector<Stmt>& statements, bool newScope) {
    if (newScope) pushScope();
    PBody planned;
    planned.reserve(statements.size());
    const Stmt* previous = nullptr;
    for (const Stmt& stmt : statements) {
        // Looks only at the direct predecessor, which keeps the warnings few: in "return, a, b"
        // just a is reported.
        if (previous && isTerminator(*previous)) {
            warning(DiagnosticCodes::warnUnreachable, "This statement is never reached.", stmt.location);
        }
        // Counted before the check, so statements that fail count too.
        ++statementCount;
        if (auto kind = statement(stmt)) planned.push_back(PStmt{std::move(*kind), stmt.location});
        previous = &stmt;
    }
    if (newScope) popScope();
    return planned;
}

// compiledFunctions must already have an entry at this index. A declared return type makes the
// body a pure function, which bars timing and effects.
void Compilation::compileFunction(int index, const FnDecl& decl) {
    resetBody(decl.returnType ? BodyContext::pureFunction : BodyContext::procedure);
    currentFunction = index;
    // What the body adds to the requirements is undone at the end, so compiling a function does
    // not change those of the compile.
    const AutomationRequirements saved = requirements;
    for (const FnParam& param : decl.params) {
        if (scopes.back().count(param.name) != 0) {
            error(DiagnosticCodes::redeclared, "Parameter '" + param.name + "' appears twice.", param.location);
        } else {
            scopeOrder.back().push_back(param.name);
        }
        // Parameters take the first slots in order and are immutable: for (a, b) a is 0, b is 1,
        // and the first local gets 2. A repeated name still takes a slot, so positions keep
        // matching the declaration.
        scopes.back()[param.name] = VarInfo{static_cast<int>(slotNames.size()), param.type, false};
        slotNames.push_back(param.name);
    }
    // No new scope, so a local declared at the top of the body with a parameter's name counts as
    // declared twice.
    PBody body = block(decl.body, false);
    if (decl.returnType && !alwaysReturns(body)) {
        error(DiagnosticCodes::returns,
              "Function '" + decl.name + "' must return a " + decl.returnType->description() + " on every path.",
              decl.location);
    }
    PFunction& compiled = compiledFunctions[static_cast<std::size_t>(index)];
    compiled.slotNames = slotNames;
    compiled.body = std::move(body);
    requirements = saved;
    currentFunction.reset();
}

// Judges by the last planned statement alone. An 'if' counts when both branches end in a return,
// so one without 'else' does not, and neither does a loop, whatever its body holds.
bool Compilation::alwaysReturns(const PBody& body) {
    if (body.empty()) return false;
    const PStmtKind& last = body.back().kind;
    if (std::holds_alternative<pstmt::ReturnValue>(last)) return true;
    if (const auto* branch = std::get_if<pstmt::IfElse>(&last)) {
        return !branch->thenBody.empty() && !branch->elseBody.empty() && alwaysReturns(branch->thenBody) &&
               alwaysReturns(branch->elseBody);
    }
    return false;
}

void Compilation::recordCall(int callee) {
    // Calls made outside a function body add no edge. The set keeps repeated calls to one function
    // as a single edge.
    if (currentFunction) callGraph[*currentFunction].insert(callee);
}

// Depth-first over the call graph with an explicit stack, so a long chain of calls cannot
// exhaust the thread's stack.
void Compilation::detectRecursion() {
    enum class Mark { unvisited, inProgress, done };
    const std::size_t count = compiledFunctions.size();
    std::vector<Mark> marks(count, Mark::unvisited);
    std::vector<bool> reported(count, false);
    struct Frame {
        int function;
        std::vector<int> callees;
        std::size_t next;
    };
    auto calleesOf = [this](int function) {
        std::vector<int> callees;
        if (auto found = callGraph.find(function); found != callGraph.end()) {
            // The ascending order makes the walk, and with it the order of the messages, the same
            // on every run.
            callees.assign(found->second.begin(), found->second.end());   // ascending
        }
        return callees;
    };
    for (std::size_t start = 0; start < count; ++start) {
        if (marks[start] != Mark::unvisited) continue;
        std::vector<Frame> stack;
        marks[start] = Mark::inProgress;
        stack.push_back(Frame{static_cast<int>(start), calleesOf(static_cast<int>(start)), 0});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // All callees are finished, so nothing reachable from here leads back to a function
            // still in progress; a later path that meets a done function can skip it.
            if (frame.next >= frame.callees.size()) {
                marks[static_cast<std::size_t>(frame.function)] = Mark::done;
                stack.pop_back();
                continue;
            }
            // Advances before any push, so the frame resumes at its next callee. The push below
            // may move the stack's storage, after which the reference to this frame must not be
            // used.
            const int callee = frame.callees[frame.next++];
            if (callee < 0 || static_cast<std::size_t>(callee) >= count) continue;
            const auto c = static_cast<std::size_t>(callee);
            if (marks[c] == Mark::unvisited) {
                marks[c] = Mark::inProgress;
                stack.push_back(Frame{callee, calleesOf(callee), 0});
            } else if (marks[c] == Mark::inProgress && !reported[c]) {
                reported[c] = true;
                const PFunction& function = compiledFunctions[c];
                error(DiagnosticCodes::recursion,
                      "Function '" + function.name +
                          "' calls itself, directly or through other functions. Recursion is not allowed: "
                          "automations must be bounded.",
                      functionLocations[c]);
            }
        }
    }
}

// Reports at most one error: in a pure function the 'over' test is not reached. False means the
// error has been reported.
bool Compilation::requireTiming(std::string_view what, SourceLocation at) {
    if (context == BodyContext::pureFunction) {
        error(DiagnosticCodes::pure,
              std::string(what) +
                  " is not allowed in a function that returns a value. Use a function without a return type for "
                  "timed procedures.",
              at);
        return false;
    }
    if (overDepth >= 1) {
        error(DiagnosticCodes::over,
              std::string(what) + " is not allowed inside an 'over' block; put it before or after the block.", at);
        return false;
    }
    return true;
}

// Unlike requireTiming, this ignores overDepth, so effects are allowed inside an 'over' block.
bool Compilation::requireEffects(const std::string& what, SourceLocation at) {
    if (context == BodyContext::pureFunction) {
        error(DiagnosticCodes::pure,
              what + " is not allowed in a function that returns a value: such functions only compute.", at);
        return false;
    }
    return true;
}

}  // namespace kova
