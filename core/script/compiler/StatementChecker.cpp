// Statement checking: each syntax-tree statement becomes a planned statement or nothing.

#include <cmath>
#include <set>

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/NameSuggestions.h"
#include "script/values/SchemaAccess.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// These words begin an address into the rig. assignment() passes them on to resolveParam instead
// of reporting an undeclared variable.
bool isAreaWord(const std::string& word) {
    return word == "deck" || word == "mixer" || word == "fx" || word == "master";
}

// The one list of accepted deck event names: event() matches against it and also builds its
// suggestions and error texts from it.
const char* const kDeckEvents[] = {"trackEnd", "play", "pause", "loaded", "beat"};

// The separator goes only between names: " / " gives "trackEnd / play / pause / loaded / beat".
std::string joined(const char* separator) {
    std::string text;
    for (const char* name : kDeckEvents) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

// Built from allRampCurves, so the error text follows the set of curves without being edited.
std::string curveList() {
    std::string text;
    for (RampCurve curve : allRampCurves) {
        if (!text.empty()) text += ", ";
        text += toString(curve);
    }
    return text;
}

// The finite test is needed because floor(infinity) equals infinity. 4.0 passes and 2.5 fails, but
// -3 passes too, so callers test the lower bound themselves.
bool isWholeCount(double x) { return std::isfinite(x) && std::floor(x) == x; }

}  // namespace

// The statement's type picks its checker at compile time. An empty result means there is nothing
// to plan, and the caller leaves the statement out and carries on with the next one.
std::optional<PStmtKind> Compilation::statement(const Stmt& stmt) {
    const SourceLocation at = stmt.location;
    return std::visit(
        [&](const auto& s) -> std::optional<PStmtKind> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, StmtKind::Declare>) {
                return declaration(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::Assign>) {
                return assignment(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::Ramp>) {
                // overStatement plans the ramps of its own block and never sends them here, so a
                // ramp that arrives stands outside such a block.
                error(DiagnosticCodes::ramp,
                      "'->' ramps a parameter over time and is only valid inside an 'over' block, e.g. over 8bars { " +
                          s.target.text() + " -> … }. Use '=' to set a value now.",
                      at);
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, StmtKind::Call>) {
                return call(s.callee, s.arguments, at);
            } else if constexpr (std::is_same_v<S, StmtKind::Wait>) {
                return waitStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::At>) {
                return atStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::Over>) {
                return overStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::Every>) {
                return everyStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::RepeatLoop>) {
                return repeatStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::ForRange>) {
                return forRangeStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::ForIn>) {
                return forInStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::WhileLoop>) {
                return whileStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::IfElse>) {
                return ifStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::On>) {
                return onStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::ReturnValue>) {
                return returnStatement(s, at);
            } else if constexpr (std::is_same_v<S, StmtKind::Stop>) {
                // Procedures and automations may stop the run; only a function that returns a
                // value may not.
                if (context == BodyContext::pureFunction) {
                    error(DiagnosticCodes::pure, "'stop' is not allowed in a function that returns a value.", at);
                    return std::nullopt;
                }
                return PStmtKind{pstmt::Stop{}};
            } else if constexpr (std::is_same_v<S, StmtKind::BreakLoop>) {
                // The depth is zero inside an 'at' or 'on' block even when a loop surrounds it,
                // because detachedBody resets it.
                if (loopDepth > 0) return PStmtKind{pstmt::BreakLoop{}};
                error(DiagnosticCodes::loop, "'break' is only valid inside a loop.", at);
                return std::nullopt;
            } else {
                // A new statement kind without a branch above fails to build here instead of being
                // treated as 'continue'.
                static_assert(std::is_same_v<S, StmtKind::ContinueLoop>);
                if (loopDepth > 0) return PStmtKind{pstmt::ContinueLoop{}};
                error(DiagnosticCodes::loop, "'continue' is only valid inside a loop.", at);
                return std::nullopt;
            }
        },
        stmt.kind.node);
}

std::optional<PStmtKind> Compilation::declaration(const StmtKind::Declare& s, SourceLocation at) {
    // The initializer is checked before the name is declared, so in "var x = x + 1" the right-hand
    // x is an outer x, not the new one.
    const std::optional<TypedExpr> typed = expression(s.value);
    if (!typed) {
        // Declared anyway so that later uses do not cascade into further errors.
        declare(s.name, s.type.value_or(numberType()), s.isMutable, at);
        return std::nullopt;
    }
    // A call to a function without a return type ends up here: it is a valid expression but leaves
    // nothing to store.
    if (typed->type == voidType()) {
        error(DiagnosticCodes::type, "This expression has no value.", s.value.location());
        return std::nullopt;
    }
    // Types must match exactly; a declaration does no conversion.
    if (s.type && *s.type != typed->type) {
        error(DiagnosticCodes::type,
              "'" + s.name + "' is declared as " + s.type->description() + " but its value is " +
                  typed->type.description() + ".",
              s.value.location());
    }
    // The slot takes the type of the value rather than the written one. Where the two differ, the
    // error above already keeps the program from being built.
    const int slot = declare(s.name, typed->type, s.isMutable, at);
    return PStmtKind{pstmt::SetLocal{slot, typed->expr}};
}

// A target of one word is tried as a local variable, then as a top-level constant, then as an area
// word. Anything left, including every dotted path, is treated as a parameter of the rig.
std::optional<PStmtKind> Compilation::assignment(const StmtKind::Assign& s, SourceLocation at) {
    const PathExpr& path = s.target;
    const std::string text = path.text();
    if (path.segments.size() == 1) {
        const std::string& name = path.segments.front();
        // Locals are looked up before constants, so a local variable hides a top-level constant of
        // the same name.
        if (const std::optional<VarInfo> local = lookup(name)) {
            // Checked before mutability, so mistakes inside the value show up even when the target
            // is fixed.
            const std::optional<TypedExpr> typed = expression(s.value);
            if (!typed) return std::nullopt;
            if (!local->isMutable) {
                error(DiagnosticCodes::constant,
                      "'" + name + "' was declared with 'let' and cannot change. Declare it with 'var'.",
                      path.location, pathLength(path));
                return std::nullopt;
            }
            // A local needs exactly its own type, whereas a parameter's value goes through
            // coerced() further down.
            if (typed->type == local->type) return PStmtKind{pstmt::SetLocal{local->slot, typed->expr}};
            error(DiagnosticCodes::type,
                  "Cannot assign " + typed->type.description() + " to '" + name + "' of type " +
                      local->type.description() + ".",
                  s.value.location());
            return std::nullopt;
        }
        if (constants.count(name) != 0) {
            error(DiagnosticCodes::constant, "'" + name + "' is a top-level constant and cannot change.",
                  path.location, pathLength(path));
            return std::nullopt;
        }
        if (!isAreaWord(name)) {
            error(DiagnosticCodes::undeclared,
                  "'" + name + "' is not declared. Declare it first: let " + name + " = …  (or 'var' if it changes).",
                  path.location, pathLength(path));
            // The result is dropped; the call is made for the errors inside the value.
            expression(s.value);
            return std::nullopt;
        }
    }
    // Assignments to local variables have returned by now, so this restriction touches only
    // parameter writes.
    if (!requireEffects("Changing '" + text + "'", at)) return std::nullopt;
    const std::optional<PPath> resolved = resolveParam(path);
    if (!resolved) {
        // With no parameter to convert to, the value is still checked for errors of its own.
        expression(s.value);
        return std::nullopt;
    }
    if (!resolved->def.writable) {
        error(DiagnosticCodes::readOnly, "'" + text + "' is read-only.", path.location, pathLength(path));
        return std::nullopt;
    }
    // The parameter's definition decides what the value is checked against and turned into, so
    // this has to wait until the path is resolved.
    std::optional<PExprPtr> converted = coerced(s.value, resolved->def, text);
    if (!converted) return std::nullopt;
    return PStmtKind{pstmt::Write{std::make_shared<const PPath>(std::move(*resolved)), std::move(*converted)}};
}

std::optional<PStmtKind> Compilation::waitStatement(const StmtKind::Wait& s, SourceLocation at) {
    // All timed statements pass this gate first, so where timing is refused nothing further in the
    // statement is checked.
    if (!requireTiming("'wait'", at)) return std::nullopt;
    return std::visit(
        [&](const auto& spec) -> std::optional<PStmtKind> {
            using W = std::decay_t<decltype(spec)>;
            if constexpr (std::is_same_v<W, WaitSpec::Duration>) {
                const std::optional<TypedExpr> typed = expression(spec.duration);
                if (!typed) return std::nullopt;
                if (typed->type != durationType()) {
                    error(DiagnosticCodes::type,
                          "'wait' needs a duration such as 4beats, 2bars or 500ms, not " +
                              typed->type.description() + ".",
                          spec.duration.location());
                    return std::nullopt;
                }
                // Zero is allowed here, so "wait 0beats" compiles. The check looks at constant
                // durations only; a computed one is planned as it stands.
                checkNonNegative(typed->expr, "A wait", spec.duration.location(), true);
                return PStmtKind{pstmt::Wait{pwait::Duration{typed->expr}}};
            } else if constexpr (std::is_same_v<W, WaitSpec::Until>) {
                // Shares anchor() with the 'at' statement, so both read positions the same way.
                std::optional<PAnchor> target = anchor(spec.anchor);
                if (!target) return std::nullopt;
                return PStmtKind{pstmt::Wait{pwait::Until{std::move(*target)}}};
            } else if constexpr (std::is_same_v<W, WaitSpec::NextBeat>) {
                return PStmtKind{pstmt::Wait{pwait::NextBeat{}}};
            } else {
                static_assert(std::is_same_v<W, WaitSpec::NextBar>);
                return PStmtKind{pstmt::Wait{pwait::NextBar{}}};
            }
        },
        s.spec.value);
}

// The body of an 'at' or 'on' block runs on its own timeline, so 'break' and 'continue' inside
// it never reach a loop around the block.
PBody Compilation::detachedBody(const std::vector<Stmt>& body) {
    const int savedLoopDepth = loopDepth;
    // With a depth of 2 outside, the block starts at 0, a loop within it counts as 1, and the 2 is
    // put back afterwards.
    loopDepth = 0;
    PBody planned = block(body, true);
    loopDepth = savedLoopDepth;
    return planned;
}

PBody Compilation::loopBody(const std::vector<Stmt>& body) {
    // A count rather than a flag, so that leaving an inner loop does not make 'break' invalid in
    // the outer one.
    ++loopDepth;
    PBody planned = block(body, true);
    --loopDepth;
    return planned;
}

// Used when a loop's header failed: the planned body is thrown away and only its diagnostics
// remain. It goes through loopBody so that 'break' and 'continue' are not reported as misplaced.
void Compilation::compileForDiagnostics(const std::vector<Stmt>& body) { loopBody(body); }

std::optional<PStmtKind> Compilation::atStatement(const StmtKind::At& s, SourceLocation at) {
    if (!requireTiming("'at'", at)) return std::nullopt;
    // Only the bar form gets this warning. A function may be called at any point of the
    // automation, so a bar number in it is easily misread as relative to the call.
    if (context != BodyContext::automation && std::holds_alternative<Anchor::Bar>(s.anchor.value)) {
        warning(DiagnosticCodes::warnAt,
                "'at bar' inside a function counts from the start of the automation, not from the call.", at);
    }
    std::optional<PAnchor> start = anchor(s.anchor);
    // Checked before the anchor's result is tested, so a bad position does not hide errors in the
    // block.
    PBody body = detachedBody(s.body);
    if (!start) return std::nullopt;
    return PStmtKind{pstmt::Spawn{std::move(*start), std::move(body)}};
}

std::optional<PStmtKind> Compilation::overStatement(const StmtKind::Over& s, SourceLocation at) {
    if (!requireTiming("'over'", at)) return std::nullopt;
    // Linear applies when no curve is named. It also stands in for an unknown one, so that the
    // rest of the block is still checked.
    RampCurve curve = RampCurve::linear;
    if (s.curve) {
        if (const auto known = rampCurveFromString(*s.curve)) {
            curve = *known;
        } else {
            error(DiagnosticCodes::curve, "Unknown curve '" + *s.curve + "'. Curves: " + curveList() + ".", at);
        }
    }
    const std::optional<TypedExpr> duration = expression(s.duration);
    if (!duration) return std::nullopt;
    if (duration->type != durationType()) {
        error(DiagnosticCodes::type, "'over' needs a duration such as 8bars, not " + duration->type.description() + ".",
              s.duration.location());
        return std::nullopt;
    }
    // Unlike a wait, a ramp needs a span to run over, so a constant zero is refused here.
    checkNonNegative(duration->expr, "An 'over' duration", s.duration.location(), false);

    // Nothing from here to the matching popScope and decrement returns early. A new early exit in
    // the loop would have to undo both, or the scope and the depth would stay raised for the
    // statements that follow.
    ++overDepth;
    pushScope();
    std::vector<PRamp> ramps;
    PBody statements;
    // Holds the written form of each target ramped so far, to detect the same one being ramped
    // twice.
    std::set<std::string> rampedPaths;
    for (const Stmt& inner : s.body) {
        // This loop walks the statements itself instead of calling block(), so it has to add them
        // to the script's total here.
        ++statementCount;
        switch (inner.kind.kind()) {
            case StmtKind::Kind::declare:
            case StmtKind::Kind::assign:
            case StmtKind::Kind::call:
                // A statement that fails is left out and the walk goes on, so one bad line does
                // not hide errors in the next.
                if (auto kind = statement(inner)) statements.push_back(PStmt{std::move(*kind), inner.location});
                break;
            case StmtKind::Kind::ramp: {
                const auto& ramp = std::get<StmtKind::Ramp>(inner.kind.node);
                const std::string text = ramp.target.text();
                const std::optional<PPath> path = resolveParam(ramp.target);
                if (!path) {
                    // The target is unknown, so the value is checked only for its own errors.
                    expression(ramp.value);
                    break;
                }
                if (!path->def.writable) {
                    error(DiagnosticCodes::readOnly, "'" + text + "' is read-only.", ramp.target.location,
                          pathLength(ramp.target));
                    break;
                }
                // Being writable is not enough: some parameters can be set at once but not moved
                // gradually.
                if (!path->def.rampable) {
                    error(DiagnosticCodes::ramp,
                          "'" + text + "' (" + path->def.type.description() + ") cannot be ramped; set it with '='.",
                          ramp.target.location, pathLength(ramp.target));
                    break;
                }
                std::optional<PExprPtr> target = coerced(ramp.value, path->def, text);
                if (!target) break;
                // When the deck is known only at run time, equal text does not prove that both
                // ramps reach the same parameter. Such ramps are neither recorded nor warned
                // about.
                const bool computedDeck = path->deck && !path->deck->constant();
                if (!computedDeck && !rampedPaths.insert(text).second) {
                    warning(DiagnosticCodes::warnRamp,
                            "'" + text + "' is ramped twice in the same block; the last ramp wins.",
                            ramp.target.location, pathLength(ramp.target));
                }
                // A repeated target is kept as well. The warning does not drop either ramp, and
                // their order in the list is the order in the script.
                ramps.push_back(PRamp{*path, std::move(*target), inner.location});
                break;
            }
            // The switch has no default and names the rejected kinds one by one, so a compiler can
            // point out a new kind that has no case here. What a rejected statement contains is
            // not checked.
            case StmtKind::Kind::wait:
            case StmtKind::Kind::at:
            case StmtKind::Kind::over:
            case StmtKind::Kind::every:
            case StmtKind::Kind::repeatLoop:
            case StmtKind::Kind::forRange:
            case StmtKind::Kind::forIn:
            case StmtKind::Kind::whileLoop:
            case StmtKind::Kind::ifElse:
            case StmtKind::Kind::on:
            case StmtKind::Kind::returnValue:
            case StmtKind::Kind::stop:
            case StmtKind::Kind::breakLoop:
            case StmtKind::Kind::continueLoop:
                error(DiagnosticCodes::over,
                      "Only ramps ('->'), assignments and actions are allowed inside 'over'. Move this statement "
                      "outside the block.",
                      inner.location);
                break;
        }
    }
    popScope();
    --overDepth;
    // Only a warning, because a block without ramps can still serve as a wait; it is planned with
    // an empty ramp list.
    if (ramps.empty()) {
        warning(DiagnosticCodes::warnOver,
                "This 'over' block ramps nothing; it only waits. Use 'wait' if that is intended.", at);
    }
    return PStmtKind{pstmt::Over{duration->expr, curve, std::move(ramps), std::move(statements)}};
}

std::optional<PStmtKind> Compilation::everyStatement(const StmtKind::Every& s, SourceLocation at) {
    if (!requireTiming("'every'", at)) return std::nullopt;
    // Both durations are checked before either result is tested, so mistakes in the two are
    // reported together.
    const std::optional<TypedExpr> period = expression(s.period);
    const std::optional<TypedExpr> total = expression(s.total);
    if (!period || !total) {
        // The body's own errors should show even though the loop cannot be planned.
        compileForDiagnostics(s.body);
        return std::nullopt;
    }
    if (period->type != durationType() || total->type != durationType()) {
        error(DiagnosticCodes::type, "'every' needs two durations: every 1beat for 8beats { … }.", at);
        return std::nullopt;
    }
    const Value* p = period->expr->constant();
    const Value* t = total->expr->constant();
    // The limits can be tested here only when both values are constant. An error below does not
    // return, so the body is still checked.
    if (p && t) {
        const TimeSpan periodSpan = *durationOf(*p);
        const TimeSpan totalSpan = *durationOf(*t);
        // Written as a negated comparison so that a value that is not a number is refused along
        // with zero and negative ones. The division further down relies on this.
        if (!(periodSpan.magnitude() > 0)) {
            error(DiagnosticCodes::range, "The 'every' period must be greater than zero.", s.period.location());
        } else if (periodSpan.isBeats() && periodSpan.magnitude() < CompileLimits::minEveryPeriodBeats) {
            // The minimum is stated in beats and applies only to periods in beats: 0.01 beats is
            // below 1/64, which is 0.015625, and is refused.
            error(DiagnosticCodes::limit, "The 'every' period cannot be shorter than 1/64 beat.", s.period.location());
        } else if (periodSpan.isBeats() && totalSpan.isBeats() &&
                   totalSpan.magnitude() / periodSpan.magnitude() > CompileLimits::maxLoopIterations) {
            // Dividing the spans gives the number of runs only if both are in beats; a mix with
            // seconds would depend on the tempo. A period of 1/64 beat over 200 beats would make
            // 12800 runs, above the limit of 10000.
            error(DiagnosticCodes::limit,
                  "This 'every' loop would run more than " + std::to_string(CompileLimits::maxLoopIterations) +
                      " times.",
                  at);
        }
    }
    PBody body = loopBody(s.body);
    return PStmtKind{pstmt::Every{period->expr, total->expr, std::move(body)}};
}

std::optional<PStmtKind> Compilation::repeatStatement(const StmtKind::RepeatLoop& s, SourceLocation) {
    const std::optional<TypedExpr> count = expression(s.count);
    if (!count) {
        // Checks the body for its own errors although the count is unusable.
        compileForDiagnostics(s.body);
        return std::nullopt;
    }
    if (count->type != numberType()) {
        error(DiagnosticCodes::type,
              "'repeat' needs a whole number of iterations, not " + count->type.description() + ".",
              s.count.location());
        return std::nullopt;
    }
    // A constant count is tested now: 0 to 10000 pass, 2.5 and -1 do not. A computed count is
    // planned without this test.
    if (const Value* n = count->expr->constant()) checkLoopCount(*numberOf(*n), s.count.location());
    PBody body = loopBody(s.body);
    return PStmtKind{pstmt::RepeatLoop{count->expr, std::move(body)}};
}

std::optional<PStmtKind> Compilation::forRangeStatement(const StmtKind::ForRange& s, SourceLocation at) {
    const std::optional<TypedExpr> from = expression(s.from);
    const std::optional<TypedExpr> to = expression(s.to);
    if (!from || !to) {
        // The loop variable is declared so that its uses in the body do not cascade.
        pushScope();
        // The variable gets the type it would have in a valid loop, so the body is checked under
        // the same conditions.
        declare(s.name, numberType(), false, at);
        compileForDiagnostics(s.body);
        popScope();
        return std::nullopt;
    }
    if (from->type != numberType() || to->type != numberType()) {
        error(DiagnosticCodes::type, "Range bounds must be numbers.", s.from.location());
        return std::nullopt;
    }
    const Value* a = from->expr->constant();
    const Value* b = to->expr->constant();
    if (a && b) {
        // These two numbers hide the checked expressions of the same names until the end of this
        // block; the plan at the end uses the expressions again.
        const double from = *numberOf(*a);
        const double to = *numberOf(*b);
        // An inclusive range counts both ends: 1 to 8 gives 1 + 7 = 8 passes, and 7 when
        // exclusive. Only the distance must be whole, so 0.5 to 2.5 is accepted. A range running
        // down from 5 to 3 gives a negative count either way and is refused.
        checkLoopCount((s.inclusive ? 1.0 : 0.0) + (to - from), s.from.location());
        // A range over the loop limit has its error already.
        if ((s.inclusive ? from <= to : from < to) && to - from <= CompileLimits::maxLoopIterations &&
            pstmt::ForRange::countsPastLimit(from, to, s.inclusive))
            error(DiagnosticCodes::range, std::string(pstmt::ForRange::pastLimitMessage), s.from.location());
    }
    // Opened after the bounds were checked, so they cannot refer to the loop variable, and closed
    // after the body, so the name ends with the loop.
    pushScope();
    // Declared as not mutable: assignment() refuses a change to the loop variable inside the body.
    const int slot = declare(s.name, numberType(), false, at);
    PBody body = loopBody(s.body);
    popScope();
    return PStmtKind{pstmt::ForRange{slot, from->expr, to->expr, s.inclusive, std::move(body)}};
}

std::optional<PStmtKind> Compilation::forInStatement(const StmtKind::ForIn& s, SourceLocation at) {
    const std::optional<TypedExpr> array = expression(s.array);
    if (!array) {
        pushScope();
        // The element type is unknown here, so number stands in for it. The name at least resolves
        // in the body, and the error in the array expression already rules out a program.
        declare(s.name, numberType(), false, at);
        compileForDiagnostics(s.body);
        popScope();
        return std::nullopt;
    }
    // element() is read without a test further down, which is only valid for an array type.
    if (!array->type.isArray()) {
        error(DiagnosticCodes::type,
              "'for … in' needs an array or a range (1...8), not " + array->type.description() + ".",
              s.array.location());
        return std::nullopt;
    }
    pushScope();
    // The variable takes the array's element type and cannot be reassigned in the body.
    const int slot = declare(s.name, *array->type.element(), false, at);
    PBody body = loopBody(s.body);
    popScope();
    return PStmtKind{pstmt::ForIn{slot, array->expr, std::move(body)}};
}

std::optional<PStmtKind> Compilation::whileStatement(const StmtKind::WhileLoop& s, SourceLocation) {
    const std::optional<TypedExpr> condition = expression(s.condition);
    // The limit is checked before either result is tested, so errors in the condition and in the
    // limit appear in the same run.
    const std::optional<TypedExpr> limit = expression(s.limit);
    if (!condition || !limit) {
        compileForDiagnostics(s.body);
        return std::nullopt;
    }
    if (condition->type != boolType()) {
        error(DiagnosticCodes::type,
              "The 'while' condition must be true or false, not " + condition->type.description() + ".",
              s.condition.location());
        return std::nullopt;
    }
    const Value* bound = limit->expr->constant();
    // Stays empty for a computed limit and also for a constant that is not a number, so both end
    // in the same error below.
    const std::optional<double> n = bound ? numberOf(*bound) : std::nullopt;
    // The empty case must be tested first, since the other tests read the number. 0, 2.5 and 10001
    // are refused; 1 and 10000 are accepted.
    if (!n || !isWholeCount(*n) || *n < 1 || *n > CompileLimits::maxLoopIterations) {
        error(DiagnosticCodes::unbounded,
              "The 'while' limit must be a constant whole number from 1 to " +
                  std::to_string(CompileLimits::maxLoopIterations) + ".",
              s.limit.location());
        return std::nullopt;
    }
    PBody body = loopBody(s.body);
    // The conversion to int loses nothing, because the limit is known to be whole and at most
    // 10000.
    return PStmtKind{pstmt::WhileLoop{condition->expr, static_cast<int>(*n), std::move(body)}};
}

std::optional<PStmtKind> Compilation::ifStatement(const StmtKind::IfElse& s, SourceLocation) {
    const std::optional<TypedExpr> condition = expression(s.condition);
    // Also false when the condition itself failed, which has been reported already; the type error
    // below is then skipped.
    const bool isBool = condition && condition->type == boolType();
    if (condition && !isBool) {
        error(DiagnosticCodes::type,
              "The condition must be true or false, not " + condition->type.description() +
                  ". Compare it, e.g. deck.A.bpm > 120.",
              s.condition.location());
    }
    // Both branches are checked even after a bad condition. They go through block() directly,
    // leaving the loop depth alone, so a 'break' inside an 'if' still belongs to the loop around
    // it.
    PBody thenBody = block(s.thenBody, true);
    // A missing 'else' is planned as an empty body, the same as an empty 'else'.
    PBody elseBody = s.elseBody ? block(*s.elseBody, true) : PBody{};
    if (!isBool) return std::nullopt;
    return PStmtKind{pstmt::IfElse{condition->expr, std::move(thenBody), std::move(elseBody)}};
}

std::optional<PStmtKind> Compilation::onStatement(const StmtKind::On& s, SourceLocation at) {
    if (!requireTiming("'on'", at)) return std::nullopt;
    // Functions are refused as a place for handlers, both with and without a return type.
    if (context != BodyContext::automation) {
        error(DiagnosticCodes::event, "Event handlers can only be declared inside an automation.", at);
        return std::nullopt;
    }
    // A loop would declare the same handler again on each pass.
    if (loopDepth >= 1) {
        error(DiagnosticCodes::event, "Event handlers cannot be declared inside a loop.", at);
        return std::nullopt;
    }
    // The count restarts for each automation in compileFile. The 32nd handler passes and the 33rd
    // is reported, after which checking continues.
    if (++handlerCount > CompileLimits::maxHandlers) {
        error(DiagnosticCodes::limit,
              "More than " + std::to_string(CompileLimits::maxHandlers) + " event handlers in one automation.", at);
    }
    // Set before the event is looked at, so even a handler that fails counts. compileFile reads it
    // after the body and then leaves the static length absent.
    requirements.usesEvents = true;
    std::optional<PEvent> trigger = event(s.event, at);
    // The handler's body is checked before the trigger's result is tested, so errors in both are
    // reported.
    PBody body = detachedBody(s.body);
    if (!trigger) return std::nullopt;
    return PStmtKind{pstmt::On{std::move(*trigger), s.once, std::move(body)}};
}

// What 'return' may carry depends on the kind of body: nothing is allowed in an automation, only a
// bare 'return' in a procedure, and a value of the declared type in a function that returns one.
std::optional<PStmtKind> Compilation::returnStatement(const StmtKind::ReturnValue& s, SourceLocation at) {
    switch (context) {
        case BodyContext::automation:
            error(DiagnosticCodes::returns,
                  "'return' is only valid inside a function. Use 'stop' to end the automation.", at);
            return std::nullopt;
        case BodyContext::procedure:
            // The null expression marks a return without a value; whoever reads the plan has to
            // expect it.
            if (!s.value) return PStmtKind{pstmt::ReturnValue{nullptr}};
            error(DiagnosticCodes::returns,
                  "This function has no return type, so it cannot return a value. Add '-> type' to its header.", at);
            return std::nullopt;
        case BodyContext::pureFunction: {
            if (!s.value) {
                error(DiagnosticCodes::returns, "This function must return a value.", at);
                return std::nullopt;
            }
            const std::optional<TypedExpr> typed = expression(*s.value);
            if (!typed) return std::nullopt;
            // Relies on two things: a body in this context has a return type, and
            // compiledFunctions gains no entries while bodies are checked, which keeps the
            // reference valid.
            const ScriptType& expected =
                *compiledFunctions[static_cast<std::size_t>(currentFunction.value_or(0))].returnType;
            // The type must match exactly; no conversion is tried on the returned value.
            if (typed->type != expected) {
                error(DiagnosticCodes::type,
                      "The function returns " + expected.description() + " but this value is " +
                          typed->type.description() + ".",
                      s.value->location());
                return std::nullopt;
            }
            return PStmtKind{pstmt::ReturnValue{typed->expr}};
        }
    }
    // Each case above returns, so this is reached only if context holds a value outside the enum.
    return std::nullopt;
}

// Turns a position into a planned anchor for 'at' and for a wait until a point. Bar and beat
// numbers, which count from 1, become offsets in beats that count from 0.
std::optional<PAnchor> Compilation::anchor(const Anchor& a) {
    return std::visit(
        [&](const auto& form) -> std::optional<PAnchor> {
            using A = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<A, Anchor::NextBeat>) {
                return PAnchor{panchor::NextBeat{}};
            } else if constexpr (std::is_same_v<A, Anchor::NextBar>) {
                return PAnchor{panchor::NextBar{}};
            } else if constexpr (std::is_same_v<A, Anchor::Offset>) {
                const std::optional<TypedExpr> typed = expression(form.offset);
                if (!typed) return std::nullopt;
                if (typed->type != durationType()) {
                    error(DiagnosticCodes::type, "'at' needs a position: at bar 5, at beat 17, at 30s, at nextBar.",
                          form.offset.location());
                    return std::nullopt;
                }
                // Zero is accepted as an offset; a negative constant is not.
                checkNonNegative(typed->expr, "An 'at' position", form.offset.location(), true);
                return PAnchor{panchor::Offset{typed->expr}};
            } else {
                constexpr bool isBar = std::is_same_v<A, Anchor::Bar>;
                // Only one of the two members exists in each form, so the choice has to be made at
                // compile time. The explicit return type keeps this a reference to the expression
                // instead of a copy.
                const Expr& e = [&]() -> const Expr& {
                    if constexpr (isBar) return form.bar;
                    else return form.beat;
                }();
                const std::string word = isBar ? "bar" : "beat";
                const std::optional<TypedExpr> typed = expression(e);
                if (!typed) return std::nullopt;
                if (typed->type != numberType()) {
                    error(DiagnosticCodes::type,
                          "'at " + word + "' needs a number (bars and beats count from 1).", e.location());
                    return std::nullopt;
                }
                // A known number is turned into a finished offset now, so no arithmetic is left
                // for the run.
                if (const Value* constant = typed->expr->constant()) {
                    const double x = *numberOf(*constant);
                    // Bar 1 and beat 1 are offset 0, so anything smaller would lie before the
                    // start.
                    if (x < 1) {
                        error(DiagnosticCodes::range,
                              std::string(isBar ? "Bars" : "Beats") + " count from 1: 'at " + word +
                                  " 1' is the start of the automation.",
                              e.location());
                        return std::nullopt;
                    }
                    // A bar is four beats: bar 5 gives (5 - 1) * 4 = 16, the same point as beat
                    // 17. Fractions work too, so bar 1.5 gives 2.
                    const double beats = isBar ? (x - 1) * 4 : x - 1;
                    return PAnchor{panchor::OffsetBeats{makeConst(numberValue(beats))}};
                }
                const SourceLocation loc = e.location();
                // The same formula, built as an expression to be evaluated later: number - 1, then
                // times 4 for bars. The test against 1 is not made here, since the value is still
                // unknown. Both nodes carry the position of the script's number.
                PExprPtr offset = makeExpr(pexpr::Binary{"-", typed->expr, makeConst(numberValue(1)), loc});
                if (isBar) offset = makeExpr(pexpr::Binary{"*", offset, makeConst(numberValue(4)), loc});
                return PAnchor{panchor::OffsetBeats{offset}};
            }
        },
        a.value);
}

// Does more than its name says: it also enforces the upper limit in beats and notes the use of
// seconds in the requirements. It only reports and returns nothing, so callers go on planning the
// statement.
void Compilation::checkNonNegative(const PExprPtr& e, std::string_view what, SourceLocation at, bool allowZero) {
    const Value* constant = e->constant();
    const TimeSpan* span = constant ? durationOf(*constant) : nullptr;
    // A computed value, or a constant that is not a duration, is passed over without a message.
    if (!span) return;
    // Set before the range tests, and only for constant durations in seconds that reach this
    // method.
    if (span->isSeconds()) requirements.usesAbsoluteTime = true;
    const double x = span->magnitude();
    // Zero is the one value on which callers differ: 'wait' and 'at' accept it, 'over' does not.
    if (x < 0 || (x == 0 && !allowZero)) {
        error(DiagnosticCodes::range,
              std::string(what) + " must be " + (allowZero ? "zero or more" : "greater than zero") + ".", at);
    }
    // The limit is in beats, so a length in seconds has no upper bound here.
    if (span->isBeats() && x > CompileLimits::maxSpanBeats) {
        // The number in the message is written out, so a change to maxSpanBeats has to be repeated
        // here.
        error(DiagnosticCodes::limit, std::string(what) + " cannot exceed 100000 beats.", at);
    }
}

void Compilation::checkLoopCount(double n, SourceLocation at) {
    // Comes first so that infinite or undefined counts are caught here; the comparisons below then
    // see only whole numbers. Zero is accepted and means that the loop does not run.
    if (!isWholeCount(n)) {
        error(DiagnosticCodes::range, "A loop count must be a whole number.", at);
    } else if (n < 0) {
        error(DiagnosticCodes::range, "A loop count cannot be negative.", at);
    } else if (n > CompileLimits::maxLoopIterations) {
        error(DiagnosticCodes::limit,
              "A loop cannot run more than " + std::to_string(CompileLimits::maxLoopIterations) + " times.", at);
    }
}

// Single words are matched first, then paths beginning with a deck. Whatever is left gets the
// general message at the end.
std::optional<PEvent> Compilation::event(const EventSpec& spec, SourceLocation) {
    const PathExpr& path = spec.path;
    const auto& segments = path.segments;
    // The bare word is an event of its own; "deck.A.beat" goes through the deck branch below and
    // keeps its deck.
    if (segments.size() == 1 && segments[0] == "beat") return PEvent{pevent::Beat{}};
    if (segments.size() == 1 && segments[0] == "bar") return PEvent{pevent::Bar{}};
    if (segments.size() == 1 && segments[0] == "trigger") {
        std::optional<TypedExpr> number;
        if (spec.argument) {
            number = expression(*spec.argument);
            if (!number) return std::nullopt;   // its own diagnostics stand
        }
        // A missing number and one of the wrong type get the same message, because the cure is the
        // same.
        if (!number || number->type != numberType()) {
            error(DiagnosticCodes::event, "'on trigger' needs a trigger number: on trigger(1) { … }.", path.location);
            return std::nullopt;
        }
        if (const Value* constant = number->expr->constant()) {
            const double n = *numberOf(*constant);
            // Trigger numbers 1 to 16 pass; 0, 17 and 1.5 do not. The argument can be read for its
            // position because a number exists only if one was given.
            if (!isWholeCount(n) || n < 1 || n > 16) {
                error(DiagnosticCodes::range, "Triggers are numbered 1 to 16", spec.argument->location());
                return std::nullopt;
            }
        }
        // A computed number is planned without the range test above.
        return PEvent{pevent::Trigger{number->expr}};
    }
    if (segments.size() >= 2) {
        // Remembered so that the code after the prefix check can tell whether deckPrefix has
        // reported something itself.
        const std::size_t before = reportedCount;
        std::optional<DeckPrefix> prefix = deckPrefix(path);
        // Exactly one word must follow the deck, as in "deck.A.play". A longer or shorter path
        // falls through to the general message.
        if (prefix && prefix->rest.size() == 1) {
            const std::string& name = prefix->rest.front();
            for (const char* known : kDeckEvents) {
                if (name == known) return PEvent{pevent::Deck{prefix->deck, name}};
            }
            // Only names from the deck list are offered as suggestions, since the deck part has
            // been understood by this point.
            const std::vector<std::string> candidates(std::begin(kDeckEvents), std::end(kDeckEvents));
            error(DiagnosticCodes::event,
                  "Unknown deck event '" + name + "'." + suggest(name, candidates) + " Events: " + joined(", "),
                  path.location, pathLength(path));
            return std::nullopt;
        }
        // A deck prefix that failed has explained itself already.
        if (reportedCount != before) return std::nullopt;
    }
    // Reached by an unknown single word, and by a dotted path that is not a deck event but has not
    // been reported yet.
    error(DiagnosticCodes::event,
          "Unknown event '" + path.text() + "'. Events: beat, bar, trigger(n), deck.X." + joined(" / "),
          path.location, pathLength(path));
    return std::nullopt;
}

}  // namespace kova
