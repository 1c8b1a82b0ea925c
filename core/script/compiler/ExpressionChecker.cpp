// Expression typing, constant folding through the shared evaluator, and coercion of values
// written to parameters.
#include <cmath>

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/runtime/Evaluator.h"
#include "script/values/FormatNumber.h"
#include "script/values/SchemaAccess.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Slack allowed at both ends of a parameter's range, so that rounding in folded arithmetic does
// not refuse a limit: 0.1 + 0.2 gives slightly more than 0.3 and still passes a maximum of 0.3. It
// is an absolute amount, in the unit the range is tested in.
constexpr double kRangeTolerance = 1e-9;

// The operators for which a missing unit is the likely mistake; others, such as '*', get no hint
// from the frequency and duration cases.
bool isComparisonOrAdditive(const std::string& op) {
    return op == "+" || op == "-" || op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==";
}

// The correction hint of a refused operator; types are matched in either order.
std::string operatorHint(const std::string& op, const ScriptType& left, const ScriptType& right) {
    auto pairIs = [&](const ScriptType& a, const ScriptType& b) {
        return (left == a && right == b) || (left == b && right == a);
    };
    if (pairIs(frequencyType(), numberType()) && isComparisonOrAdditive(op)) return " Add the unit: 200Hz.";
    if (pairIs(durationType(), numberType()) && isComparisonOrAdditive(op)) return " Add the unit: 4beats.";
    // Narrower than the two cases above: comparing a gain with a plain number gets the message
    // without a hint.
    if (pairIs(gainType(), numberType()) && (op == "+" || op == "-")) return " Add the unit: 3dB.";
    return {};
}

// The message of an operator refused for its operand types.
std::string cannotCombineMessage(const std::string& op, const ScriptType& left, const ScriptType& right) {
    return "Operator '" + op + "' cannot combine " + left.description() + " and " + right.description() + "." +
           operatorHint(op, left, right);
}

// Text added to the type error in coerced(), starting with a space because it follows a full stop.
// It depends on the expected type; the given type matters only for a plain-number parameter, where
// a gain or frequency shows that a unit was written by mistake and the range is worth quoting.
std::string expectedHint(const ScriptType& expected, const ScriptType& given, const ParamDef& def) {
    switch (expected.kind()) {
        case ScriptType::Kind::bool_: return " Write true or false.";
        case ScriptType::Kind::frequency: return " Write a frequency such as 800Hz or 12kHz.";
        case ScriptType::Kind::gain: return " Write a gain such as -6dB.";
        case ScriptType::Kind::duration: return " Write a duration such as 1/4beat, 2beats or 250ms.";
        case ScriptType::Kind::number:
            if (given == gainType() || given == frequencyType()) {
                return " This parameter is a plain number (" + def.rangeText() + ").";
            }
            return {};
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array: return {};
    }
    return {};
}

// The finite test is needed because infinity equals its own floor. 2.0 passes and 2.5 does not; a
// negative whole number passes too, so the caller checks the bounds.
bool isWholeIndex(double x) { return std::isfinite(x) && std::floor(x) == x; }

}  // namespace

std::optional<TypedExpr> Compilation::expression(const Expr& expr) {
    // Operator chains (a + b + c …) and subscript chains (a[0][1] …) nest to the left without a
    // bound, so their spine is walked with a loop; every other kind of nesting is bounded by the
    // parser.
    std::vector<const Expr*> spine;
    // Walks from the outermost operator down to the leftmost leaf. For a[0] + b + c the spine
    // receives '+ c', '+ b', '[0]' and the bottom is a; going through it in reverse then applies
    // '[0]', '+ b' and '+ c' in source order.
    const Expr* bottom = &expr;
    for (;;) {
        if (const auto* binary = bottom->as<Expr::Binary>()) {
            spine.push_back(bottom);
            bottom = binary->left.get();
        } else if (const auto* index = bottom->as<Expr::Index>()) {
            spine.push_back(bottom);
            bottom = index->base.get();
        } else {
            break;
        }
    }
    std::optional<TypedExpr> result = leafValue(*bottom);
    for (auto node = spine.rbegin(); node != spine.rend(); ++node) {
        if (const auto* binary = (*node)->as<Expr::Binary>()) {
            // A constant chain (1 + 1 + …) takes each literal straight into the folded value,
            // without a plan node for the literal first.
            if (const auto* literal = binary->right->as<Expr::Literal>(); literal && result && result->expr->constant()) {
                result = literalValue(*binary, std::move(*result), literal->value);
                continue;
            }
            // The right operand is compiled even when the left one failed, for its diagnostics.
            std::optional<TypedExpr> right = expression(*binary->right);
            // A failure on either side makes the result empty, and that emptiness travels up the
            // rest of the spine without further type errors about it.
            result = result && right ? binaryValue(*binary, std::move(*result), std::move(*right)) : std::nullopt;
        } else {
            const auto& index = *(*node)->as<Expr::Index>();
            // Unlike a right operand, a subscript is not compiled once its base has failed, so it
            // adds no diagnostics of its own.
            result = result ? indexValue(index, std::move(*result)) : std::nullopt;
        }
    }
    return result;
}

// Compiles the expression at the bottom of a spine by its kind. The visit covers each kind
// explicitly, and the assertion in the last branch stops the build if a new kind is added without
// a case here.
std::optional<TypedExpr> Compilation::leafValue(const Expr& expr) {
    return std::visit(
        [&](const auto& e) -> std::optional<TypedExpr> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Expr::Literal>) {
                return TypedExpr{makeConst(e.value), e.value.type()};
            } else if constexpr (std::is_same_v<E, Expr::Path>) {
                return pathValue(e.path);
            } else if constexpr (std::is_same_v<E, Expr::Call>) {
                return callValue(e.callee, e.arguments);
            } else if constexpr (std::is_same_v<E, Expr::Unary>) {
                return unaryValue(e);
            } else if constexpr (std::is_same_v<E, Expr::Array>) {
                return arrayValue(e);
            } else {
                // Operator and subscript spines never get here: expression() walks them.
                static_assert(std::is_same_v<E, Expr::Binary> || std::is_same_v<E, Expr::Index>);
                return std::nullopt;
            }
        },
        expr.node);
}

std::optional<TypedExpr> Compilation::pathValue(const PathExpr& path) {
    const auto& segments = path.segments;
    if (segments.size() == 1) {
        const std::string& name = segments.front();
        // The order of these lookups is the scoping rule: a local hides a top-level constant, and
        // both come before function names. A single name that matches none of them goes on to be
        // resolved as a parameter.
        if (const std::optional<VarInfo> local = lookup(name)) {
            return TypedExpr{makeExpr(pexpr::Local{local->slot}), local->type};
        }
        if (auto constant = constants.find(name); constant != constants.end()) {
            // A use of a top-level constant becomes its value, so no name is left to look up at
            // run time and expressions built on it can fold.
            return TypedExpr{makeConst(constant->second), constant->second.type()};
        }
        if (functions.count(name) != 0 || isBuiltinName(name)) {
            error(DiagnosticCodes::syntax, "'" + name + "' is a function: call it with parentheses.", path.location,
                  pathLength(path));
            return std::nullopt;
        }
    } else if (segments.size() == 2 && segments.front() == "deck") {
        // Exactly two segments starting with "deck" denote the deck itself as a value; longer
        // paths go on to parameter resolution.
        std::optional<DeckPrefix> prefix = deckPrefix(path);
        if (!prefix) return std::nullopt;
        return TypedExpr{prefix->deck, deckType()};
    }
    std::optional<PPath> resolved = resolveParam(path);
    if (!resolved) return std::nullopt;
    // Checked after the path is resolved, so a path that does not resolve is reported as such
    // rather than as a live read.
    if (context == BodyContext::pureFunction) {
        error(DiagnosticCodes::pure,
              "A function that returns a value cannot read live values such as '" + path.text() +
                  "'; pass them as arguments.",
              path.location, pathLength(path));
        return std::nullopt;
    }
    // Copied out first, because the braces below are evaluated left to right and the path has been
    // moved away by the time the type is filled in.
    ScriptType type = resolved->def.type;
    return TypedExpr{makeExpr(pexpr::Read{std::make_shared<const PPath>(std::move(*resolved)), path.location}), std::move(type)};
}

std::optional<TypedExpr> Compilation::callValue(const PathExpr& callee, const std::vector<Expr>& args) {
    // A call with a dotted name is taken for an action, which yields nothing to compute with.
    if (callee.segments.size() > 1) {
        error(DiagnosticCodes::type,
              "'" + callee.text() + "()' is an action and has no value; it cannot be used in an expression.",
              callee.location, pathLength(callee));
        return std::nullopt;
    }
    const std::string& name = callee.segments.front();
    auto function = functions.find(name);
    // Declared functions are looked up before builtins. A name that is neither also ends up in
    // builtinCall().
    if (function == functions.end()) return builtinCall(name, args, callee);
    const FnDecl& decl = *function->second.decl;
    if (!decl.returnType) {
        error(DiagnosticCodes::type, "'" + name + "' does not return a value (add '-> type' to its declaration).",
              callee.location, pathLength(callee));
        return std::nullopt;
    }
    std::optional<std::vector<PExprPtr>> typedArgs = arguments(args, decl, callee.location);
    if (!typedArgs) return std::nullopt;
    // Reached only after the arguments have passed, so a refused call leaves no record.
    recordCall(function->second.index);
    // The node carries the function's index and the type comes from its declaration, so the
    // callee's body is not needed here.
    return TypedExpr{makeExpr(pexpr::CallFunction{function->second.index, std::move(*typedArgs), callee.location}),
                     *decl.returnType};
}

std::optional<TypedExpr> Compilation::unaryValue(const Expr::Unary& e) {
    std::optional<TypedExpr> operand = expression(*e.operand);
    if (!operand) return std::nullopt;
    // '!' takes a bool only and the other unary operators a numeric type; in both cases the result
    // keeps the operand's type, which the return below relies on.
    const bool accepted = e.op == "!" ? operand->type == boolType() : isNumericType(operand->type);
    if (!accepted) {
        // The message names the operator 'not' where the tree stores '!'.
        const std::string shown = e.op == "!" ? "not" : e.op;
        error(DiagnosticCodes::type,
              "Operator '" + shown + "' cannot be applied to " + operand->type.description() + ".", e.location);
        return std::nullopt;
    }
    return TypedExpr{fold(makeExpr(pexpr::Unary{e.op, operand->expr, e.location})), operand->type};
}

std::optional<TypedExpr> Compilation::binaryValue(const Expr::Binary& e, TypedExpr left, TypedExpr right) {
    // The type is settled before any folding, since the result needs it whether the operator
    // becomes a constant or stays a node.
    std::optional<ScriptType> type = Evaluator::binaryType(e.op, left.type, right.type);
    if (!type) {
        error(DiagnosticCodes::type, cannotCombineMessage(e.op, left.type, right.type), e.location);
        return std::nullopt;
    }
    // Two constants fold straight away, without building the operator node first: long
    // constant chains (1 + 1 + …) cost one node per operator instead of three.
    if (PExprPtr folded = foldedBinary(e.op, left.expr, right.expr, e.location)) {
        return TypedExpr{std::move(folded), std::move(*type)};
    }
    // Also reached when two constants could not be folded. If the evaluator refused them, the
    // error is already recorded, and the node with its known type lets checking of the surrounding
    // expression go on.
    return TypedExpr{makeExpr(pexpr::Binary{e.op, std::move(left.expr), std::move(right.expr), e.location}),
                     std::move(*type)};
}

// binaryValue for a constant left operand and a literal right one: the same diagnostics, the
// same result.
std::optional<TypedExpr> Compilation::literalValue(const Expr::Binary& e, TypedExpr left, const Value& right) {
    const ScriptType rightType = right.type();
    std::optional<ScriptType> type = Evaluator::binaryType(e.op, left.type, rightType);
    if (!type) {
        error(DiagnosticCodes::type, cannotCombineMessage(e.op, left.type, rightType), e.location);
        return std::nullopt;
    }
    // The left operand must be a constant, which expression() has checked; it is dereferenced
    // without a test. In 1 + 2 + 3 the node made for 1 is given 3 and then 6, and the literals 2
    // and 3 never get nodes.
    if (std::optional<Value> folded = foldedValue(e.op, *left.expr->constant(), right, e.location)) {
        // The chain's running constant is owned here alone, so it takes the new value in place
        // rather than a fresh node per operator. Plan nodes are made non-const (makeExpr), so
        // writing through the handle is sound.
        if (left.expr.use_count() == 1) {
            std::get<pexpr::Const>(const_cast<PExpr&>(*left.expr).node).value = std::move(*folded);
            return TypedExpr{std::move(left.expr), std::move(*type)};
        }
        // Another handle shares the left node, so writing into it would change the value that
        // holder sees; the result gets a node of its own.
        return TypedExpr{makeConst(std::move(*folded)), std::move(*type)};
    }
    // Folding gave nothing, as with beats plus seconds, so the literal now needs a node to be an
    // operand at run time.
    return TypedExpr{makeExpr(pexpr::Binary{e.op, std::move(left.expr), makeConst(right), e.location}),
                     std::move(*type)};
}

std::optional<TypedExpr> Compilation::arrayValue(const Expr::Array& e) {
    if (e.elements.empty()) {
        error(DiagnosticCodes::type, "An empty array has no element type; arrays need at least one element.",
              e.location);
        return std::nullopt;
    }
    // Tested before the elements are compiled, so an oversized array costs one message and no plan
    // nodes.
    if (e.elements.size() > CompileLimits::maxArrayLength) {
        error(DiagnosticCodes::limit,
              "Arrays hold at most " + std::to_string(CompileLimits::maxArrayLength) + " elements.", e.location);
        return std::nullopt;
    }
    std::vector<PExprPtr> elements;
    elements.reserve(e.elements.size());
    std::optional<ScriptType> elementType;
    for (const Expr& element : e.elements) {
        std::optional<TypedExpr> typed = expression(element);
        // The first element that fails ends the array, so later elements are not compiled or
        // reported.
        if (!typed) return std::nullopt;
        // Each element is compared with the one before it, which is enough to make all of them
        // equal to the first. The test precedes the one for nesting, so [1, [2]] is reported as
        // mixed types and [[1], [2]] as a nested array.
        if (elementType && *elementType != typed->type) {
            error(DiagnosticCodes::type,
                  "All elements of an array must have the same type (" + elementType->description() + " and " +
                      typed->type.description() + " found).",
                  element.location());
            return std::nullopt;
        }
        if (typed->type.isArray()) {
            error(DiagnosticCodes::type, "Arrays cannot contain arrays.", element.location());
            return std::nullopt;
        }
        elementType = typed->type;
        elements.push_back(typed->expr);
    }
    // When all elements are constants the array becomes a single constant, which lets a constant
    // index into it be checked and resolved during compilation.
    return TypedExpr{fold(makeExpr(pexpr::Array{std::move(elements)})), ScriptType::array(*elementType)};
}

std::optional<TypedExpr> Compilation::indexValue(const Expr::Index& e, TypedExpr compiledBase) {
    const std::optional<TypedExpr> base = std::move(compiledBase);
    std::optional<TypedExpr> index = expression(*e.index);
    if (!index) return std::nullopt;
    // Both operand types are checked before giving up, so one subscript can report a bad base and
    // a bad index together.
    bool failed = false;
    if (!base->type.isArray()) {
        error(DiagnosticCodes::type, "Only arrays can be indexed, not " + base->type.description() + ".", e.location);
        failed = true;
    }
    if (index->type != numberType()) {
        error(DiagnosticCodes::type, "An array index must be a number (the first element is 0).", e.location);
        failed = true;
    }
    if (failed) return std::nullopt;
    const ScriptType elementType = *base->type.element();
    const Value* array = base->expr->constant();
    const Value* position = index->expr->constant();
    // The bounds can be checked here only when array and index are both constant; otherwise the
    // node built at the end leaves the lookup to run time.
    if (array && position) {
        const std::vector<Value>& elements = *arrayOf(*array);
        const double i = *numberOf(*position);
        // With three elements 0, 1 and 2 pass, while -1, 1.5 and 3 are refused. The conversion to
        // an unsigned index below depends on this test, because converting a negative or
        // non-finite number there is undefined.
        if (!isWholeIndex(i) || i < 0 || i >= static_cast<double>(elements.size())) {
            error(DiagnosticCodes::range,
                  "Index " + formatNumber(i, 3) + " is outside the array (0 to " +
                      std::to_string(static_cast<long long>(elements.size()) - 1) + ").",
                  e.location);
            return std::nullopt;
        }
        return TypedExpr{makeConst(elements[static_cast<std::size_t>(i)]), elementType};
    }
    return TypedExpr{makeExpr(pexpr::Index{base->expr, index->expr, e.location}), elementType};
}

// Returns null both when an operand is not constant and when two constants cannot be folded;
// callers keep the operator node in either case.
PExprPtr Compilation::foldedBinary(const std::string& op, const PExprPtr& leftExpr, const PExprPtr& rightExpr,
                                   SourceLocation at) {
    const Value* left = leftExpr->constant();
    const Value* right = rightExpr->constant();
    if (!left || !right) return nullptr;
    std::optional<Value> folded = foldedValue(op, *left, *right, at);
    return folded ? makeConst(std::move(*folded)) : nullptr;
}

std::optional<Value> Compilation::foldedValue(const std::string& op, const Value& left, const Value& right,
                                              SourceLocation at) {
    const TimeSpan* leftSpan = durationOf(left);
    const TimeSpan* rightSpan = durationOf(right);
    // Mixed units depend on the tempo at run time, so they are never folded.
    if (leftSpan && rightSpan && leftSpan->kind != rightSpan->kind) return std::nullopt;
    try {
        // The evaluator takes a tempo, but the pair whose result would depend on it has been
        // turned away above.
        return Evaluator::binary(op, left, right, Evaluator::foldingBPM, at);
    } catch (const ScriptRuntimeError& failure) {
        // The failure becomes a compile error at the operator, with the evaluator's own code and
        // message. Unary operators and builtins in fold() instead stay silent and keep their node.
        error(failure.code(), failure.message(), at);
    }
    return std::nullopt;
}

// Looks only one level down, which is enough because operands are compiled, and so folded, before
// the node around them is built. It returns either a new constant or the node it was given.
PExprPtr Compilation::fold(PExprPtr expr) {
    if (const auto* unary = std::get_if<pexpr::Unary>(&expr->node)) {
        if (const Value* operand = unary->operand->constant()) {
            try {
                return makeConst(Evaluator::unary(unary->op, *operand, unary->location));
            } catch (const ScriptRuntimeError&) {
                // Left for the run time, where the same evaluator reports it.
            }
        }
        return expr;
    }
    if (const auto* binary = std::get_if<pexpr::Binary>(&expr->node)) {
        PExprPtr folded = foldedBinary(binary->op, binary->left, binary->right, binary->location);
        return folded ? folded : expr;
    }
    if (const auto* builtin = std::get_if<pexpr::Builtin>(&expr->node)) {
        // Folding would freeze "random" to a single draw, and the two conversions would use the
        // folding tempo instead of the one in force when the script runs.
        if (builtin->name == "random" || builtin->name == "toBeats" || builtin->name == "toSeconds") return expr;
        std::vector<Value> values;
        values.reserve(builtin->args.size());
        for (const PExprPtr& arg : builtin->args) {
            const Value* value = arg->constant();
            // One argument unknown until run time is enough to keep the whole call.
            if (!value) return expr;
            values.push_back(*value);
        }
        try {
            return makeConst(Evaluator::builtin(builtin->name, values, Evaluator::foldingBPM, builtin->location));
        } catch (const ScriptRuntimeError&) {
            // Left for the run time.
        }
        return expr;
    }
    if (const auto* array = std::get_if<pexpr::Array>(&expr->node)) {
        std::vector<Value> values;
        values.reserve(array->elements.size());
        for (const PExprPtr& element : array->elements) {
            const Value* value = element->constant();
            if (!value) return expr;
            values.push_back(*value);
        }
        return makeConst(Value::array(std::move(values)));
    }
    // Constants, locals, parameter reads, function calls and index nodes come back unchanged.
    return expr;
}

// Compiles a value meant for a parameter and checks it in three steps: its type must match, except
// that a plain number is accepted for a gain; a constant must then lie in the parameter's range or
// list of allowed texts; anything else is returned for run time. An empty result means an error
// was reported.
std::optional<PExprPtr> Compilation::coerced(const Expr& expr, const ParamDef& def, const std::string& name) {
    std::optional<TypedExpr> typed = expression(expr);
    if (!typed) return std::nullopt;
    const SourceLocation at = expr.location();
    PExprPtr result = typed->expr;
    if (typed->type == numberType() && def.type == gainType()) {
        // Only a constant level can be tested here; a computed one goes into the conversion
        // unchecked.
        if (const Value* level = result->constant()) {
            const double x = *numberOf(*level);
            if (x < 0 || x > 4) {
                error(DiagnosticCodes::range, "A linear level must be between 0 and 4 (use dB for gains: -6dB).", at);
                return std::nullopt;
            }
        }
        // A constant level folds into a gain, so the range test further down sees the converted
        // value and compares it with the parameter's own limits.
        result = fold(makeExpr(pexpr::Builtin{"linearToGain", {result}, at}));
    } else if (typed->type != def.type) {
        error(DiagnosticCodes::type,
              "'" + name + "' expects " + def.type.description() + ", not " + typed->type.description() + "." +
                  expectedHint(def.type, typed->type, def),
              at);
        return std::nullopt;
    }
    const Value* constant = result->constant();
    // Without a known value there is nothing to compare, so the expression passes with only its
    // type checked.
    if (!constant) return result;
    auto outside = [&](double x) { return x < def.min - kRangeTolerance || x > def.max + kRangeTolerance; };
    auto rangeError = [&]() {
        error(DiagnosticCodes::range,
              constant->display("") + " is outside the range of '" + name + "' (" + def.rangeText() + ").", at);
    };
    // Stays empty for values that have no number to compare, such as a bool, a deck or a text, and
    // the range test is then skipped.
    std::optional<double> tested;
    if (auto x = numberOf(*constant)) tested = x;
    else if (auto g = gainOf(*constant)) tested = g;
    else if (auto f = frequencyOf(*constant)) tested = f;
    else if (const TimeSpan* span = durationOf(*constant)) {
        // A duration is tested only in the unit family of the parameter's range: beats as they
        // are, seconds multiplied by 1000, so 0.25 seconds is compared as 250. Beats against a
        // range in milliseconds, or seconds against one in beats, would need the tempo and are not
        // tested here.
        if (span->isBeats() && def.durationUnit == DurationUnit::beats) tested = span->magnitude();
        else if (span->isSeconds() && def.durationUnit == DurationUnit::milliseconds) tested = span->magnitude() * 1000;
    } else if (const std::string* text = stringOf(*constant)) {
        // An empty list of allowed texts accepts any string; otherwise the text must match an
        // entry exactly.
        if (!def.allowed.empty() && std::find(def.allowed.begin(), def.allowed.end(), *text) == def.allowed.end()) {
            error(DiagnosticCodes::range, "'" + name + "' accepts " + def.rangeText() + ", not \"" + *text + "\".", at);
            return std::nullopt;
        }
    }
    // With a maximum of 4, a folded 4.0000000001 passes and 4.1 is refused.
    if (tested && outside(*tested)) {
        rangeError();
        return std::nullopt;
    }
    // The value is passed on as computed, not clamped, so one accepted through the tolerance may
    // still lie a hair outside the range.
    return result;
}

}  // namespace kova
