// Expression evaluation of a running automation: parameter reads through the target, operators
// and builtins through the shared Evaluator at the current tempo, the run's random sequence, and
// value-returning functions whose bodies run to completion inside the expression.

#include <array>
#include <cmath>

#include "script/runtime/AutomationInstance.h"
#include "script/runtime/AutomationInternals.h"
#include "script/runtime/Evaluator.h"
#include "script/values/FormatNumber.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Joins several lambdas into one visitor for std::visit. A visit without a catch-all lambda stops
// compiling when the variant gains an alternative, which shows where a new node kind has to be
// handled.
template <class... F>
struct EvaluatorOverloaded : F... { using F::operator()...; };
template <class... F>
EvaluatorOverloaded(F...) -> EvaluatorOverloaded<F...>;

// Tells which nodes eval() walks with its loop: the two kinds whose left child can be another of
// the same sort, as in a + b + c or x[0][1].
bool isSpine(const PExpr& expr) {
    return std::holds_alternative<pexpr::Binary>(expr.node) || std::holds_alternative<pexpr::Index>(expr.node);
}

// Valid only for nodes that pass isSpine(); std::get throws for other kinds.
const PExpr* leftOf(const PExpr& expr) {
    if (const auto* b = std::get_if<pexpr::Binary>(&expr.node)) return b->left.get();
    return std::get<pexpr::Index>(expr.node).base.get();
}

std::string limitText(long long n) { return std::to_string(n); }

bool isOperator(const std::string& op, char a, char b) { return op.size() == 2 && op[0] == a && op[1] == b; }

// The value of a constant or a local without copying it; null for anything to compute.
const Value* peek(const PExpr& expr, const std::vector<Value>& slots) {
    // The pointer refers into the expression or the frame, so it must not be kept past a write to
    // that slot.
    if (const auto* c = std::get_if<pexpr::Const>(&expr.node)) return &c->value;
    if (const auto* l = std::get_if<pexpr::Local>(&expr.node)) return &slots[static_cast<std::size_t>(l->slot)];
    return nullptr;
}

}  // namespace

// Entry point for expressions. Operators and subscripts are worked out here, and other nodes go to
// evalNode(), which comes back here for its operands. `depth` counts nested function calls, not
// nested expressions, so operands receive it unchanged.
Value AutomationInstance::eval(const PExpr& expr, Frame& frame, int depth) {
    if (!isSpine(expr)) return evalNode(expr, frame, depth);

    // The common case, one operator over two simple operands, needs no spine walk.
    if (const auto* b = std::get_if<pexpr::Binary>(&expr.node); b && !isSpine(*b->left)) {
        // Charged before either operand is evaluated, in the same order as the spine walk below,
        // so an exhausted budget is reported at the same place on both paths.
        chargeOperations(1, b->location);
        const Value* left = peek(*b->left, frame.slots);
        // Holds a computed left operand. `left` points either at this or straight at a constant or
        // slot, which saves a copy.
        Value leftValue;
        if (!left) {
            leftValue = evalNode(*b->left, frame, depth);
            left = &leftValue;
        }
        // The right side is skipped altogether, including its parameter reads, random draws and
        // charges. A left operand that is not a bool equals neither true nor false here, so it
        // goes on to Evaluator::binary and fails there with E-TYPE.
        if (isOperator(b->op, '&', '&') && boolOf(*left) == false) return *left;
        if (isOperator(b->op, '|', '|') && boolOf(*left) == true) return *left;
        if (const Value* right = peek(*b->right, frame.slots)) return Evaluator::binary(b->op, *left, *right, tempo(), b->location);
        // The right operand may be an operator chain itself, as in a * (b + c), so it goes through
        // eval(). `left` may still point into the slots meanwhile: expressions do not assign
        // locals of this frame, and called functions write to their own.
        const Value right = eval(*b->right, frame, depth);
        return Evaluator::binary(b->op, *left, right, tempo(), b->location);
    }

    // Operator chains (a + b + c …) and subscript chains nest to the left without a bound, so
    // their left spine is walked with a loop. The scratch stack is shared by nested walks: each
    // walk works above the height it found and leaves the stack at that height.
    const std::size_t base = spine_.size();
    const PExpr* node = &expr;
    // Pushes the outermost node first. For a + b + c the stack receives (a + b) + c, then a + b,
    // and the walk stops at a.
    while (isSpine(*node)) {
        spine_.push_back(node);
        node = leftOf(*node);
    }
    // A destructor, so the height is also restored when a runtime error leaves the walk; otherwise
    // the nodes of the failed expression would stay on the shared stack.
    struct Restore {
        std::vector<const PExpr*>& stack;
        std::size_t height;
        ~Restore() { stack.resize(height); }
    } restore{spine_, base};

    // Charges come in the order a recursive walk makes them: every operator on the way down
    // before its left operand is evaluated.
    for (std::size_t i = base; i < spine_.size(); ++i) {
        // Subscripts cost nothing themselves: x[i] + y is one operation when i and y are plain
        // locals.
        if (const auto* b = std::get_if<pexpr::Binary>(&spine_[i]->node)) chargeOperations(1, b->location);
    }
    Value acc = evalNode(*node, frame, depth);
    // Applies the operators from the innermost outwards, each to the result so far. Entries are
    // fetched by index on every turn because a nested eval() may grow the vector and move its
    // storage.
    for (std::size_t i = spine_.size(); i-- > base;) {
        if (const auto* b = std::get_if<pexpr::Binary>(&spine_[i]->node)) {
            // Skips just this operator, not the rest of the chain: in false && x || y the value
            // false stays in acc, x is never evaluated, and the || then goes on to y.
            if (isOperator(b->op, '&', '&') && boolOf(acc) == false) continue;
            if (isOperator(b->op, '|', '|') && boolOf(acc) == true) continue;
            if (const Value* right = peek(*b->right, frame.slots)) {
                acc = Evaluator::binary(b->op, acc, *right, tempo(), b->location);
            } else {
                const Value computed = eval(*b->right, frame, depth);
                acc = Evaluator::binary(b->op, acc, computed, tempo(), b->location);
            }
        } else {
            const auto& ix = std::get<pexpr::Index>(spine_[i]->node);
            const std::vector<Value>* items = arrayOf(acc);
            if (!items) runtimeFail("E-TYPE", "Only arrays can be indexed with a number.", ix.location);
            const std::optional<double> index = numberOf(eval(*ix.index, frame, depth));
            if (!index) runtimeFail("E-TYPE", "Only arrays can be indexed with a number.", ix.location);
            const double count = static_cast<double>(items->size());
            // Written as a negated condition so that NaN is refused too. With three items, 0, 1
            // and 2 pass, while 3, -1 and 1.5 fail; fractions are not rounded.
            if (!(std::floor(*index) == *index && *index >= 0 && *index < count)) {
                runtimeFail("E-RANGE", "Index " + formatNumber(*index, 3) + " is outside the array (0 to " +
                                           limitText(static_cast<long long>(items->size()) - 1) + ").",
                            ix.location);
            }
            // Taken out into a value of its own first, because the element belongs to the array
            // held by acc, which the assignment replaces.
            Value element = (*items)[static_cast<std::size_t>(*index)];
            acc = std::move(element);
        }
    }
    return acc;
}

// Evaluates a single node. Operators and subscripts are sent back to eval(), which handles these
// two kinds itself, so the mutual calls end.
Value AutomationInstance::evalNode(const PExpr& expr, Frame& frame, int depth) {
    return std::visit(
        EvaluatorOverloaded{
            [&](const pexpr::Const& e) -> Value { return e.value; },
            [&](const pexpr::Local& e) -> Value { return frame.slots[static_cast<std::size_t>(e.slot)]; },
            [&](const pexpr::Read& e) -> Value {
                chargeOperations(1, e.location);
                const ParamAddress addr = address(*e.path, frame, e.location);
                // An empty result means the target has no value for this address at the moment. It
                // becomes an error instead of a default, with a hint about enable() for addresses
                // in the fx area.
                std::optional<Value> value = target_->read(addr);
                if (!value) {
                    runtimeFail("E-UNAVAILABLE",
                                "'" + addr.description() + "' cannot be read right now" +
                                    (addr.area == SchemaArea::fx ? " (the effect is not in the rack; call enable() first)." : "."),
                                e.location);
                }
                return std::move(*value);
            },
            [&](const pexpr::Unary& e) -> Value {
                return Evaluator::unary(e.op, eval(*e.operand, frame, depth), e.location);
            },
            [&](const pexpr::Binary&) -> Value { return eval(expr, frame, depth); },
            [&](const pexpr::Builtin& e) -> Value {
                chargeOperations(1, e.location);
                // Answered here because a draw advances the random sequence of this run, while the
                // shared Evaluator holds no state.
                if (e.name == "random") return Value::number(nextRandom());
                // Up to four arguments fit in this local array, so no vector is allocated. The
                // span covers only those actually passed, which hides the unused entries from the
                // builtin. Arguments are evaluated from left to right, which fixes the order of
                // random draws.
                std::array<Value, 4> fixed;
                if (e.args.size() <= fixed.size()) {
                    for (std::size_t i = 0; i < e.args.size(); ++i) fixed[i] = eval(*e.args[i], frame, depth);
                    return Evaluator::builtin(e.name, std::span<const Value>(fixed.data(), e.args.size()), tempo(), e.location);
                }
                std::vector<Value> args;
                args.reserve(e.args.size());
                for (const PExprPtr& arg : e.args) args.push_back(eval(*arg, frame, depth));
                return Evaluator::builtin(e.name, args, tempo(), e.location);
            },
            [&](const pexpr::CallFunction& e) -> Value { return callFunction(e.function, e.args, e.location, frame, depth); },
            [&](const pexpr::Array& e) -> Value {
                std::vector<Value> items;
                items.reserve(e.elements.size());
                for (const PExprPtr& element : e.elements) items.push_back(eval(*element, frame, depth));
                return Value::array(std::move(items));
            },
            [&](const pexpr::Index&) -> Value { return eval(expr, frame, depth); },
        },
        expr.node);
}

// Runs a function to its end inside the expression. The arguments are evaluated in the caller's
// frame and stored in the first slots of a new one; the slots after them serve the function's
// other locals.
Value AutomationInstance::callFunction(int index, const std::vector<PExprPtr>& args, SourceLocation at, Frame& frame,
                                       int depth) {
    // With a limit of 3, calls made at depths 0, 1 and 2 go through and one at depth 3 fails.
    if (depth >= limits_.maxCallDepth) {
        runtimeFail("E-LIMIT", "Function calls nested more than " + limitText(limits_.maxCallDepth) + " deep.", at);
    }
    const PFunction& function = program_->functions[static_cast<std::size_t>(index)];
    // Acquired before the arguments are evaluated, so a call inside an argument works with another
    // frame while this one is being filled. In f(g(1)) both run at the same depth, since g has
    // finished before f's body starts.
    const FrameRef callee(framePool_->acquire(function.slotNames.size()));
    for (std::size_t i = 0; i < args.size() && i < (*callee).slots.size(); ++i) {
        (*callee).slots[i] = eval(*args[i], frame, depth);
    }
    Flow flow = runFunctionBody(function.body, *callee, depth + 1);
    // Running off the end of the body is an error, as the expression needs a value to continue
    // with.
    if (flow.kind != Flow::Kind::returned) {
        runtimeFail("E-RETURN", "Function '" + function.name + "' ended without returning a value.", at);
    }
    return std::move(flow.value);
}

// Executes statements in order and reports how the body ended. Nested blocks recurse with the same
// frame and depth, so they share the function's slots and do not count as calls. Break, continue
// and return travel upwards as a Flow until a loop or callFunction() takes them.
AutomationInstance::Flow AutomationInstance::runFunctionBody(const PBody& body, Frame& frame, int depth) {
    for (const PStmt& statement : body) {
        const SourceLocation at = statement.location;
        // Each statement costs one and each loop pass another one. A repeat of 3 around a single
        // statement costs 1 + 3 * (1 + 1) = 7, plus whatever its expressions charge.
        chargeOperations(1, at);
        // Runs one pass of a loop body; true when the loop must end, with `out` set when the
        // outcome is a returned value.
        auto pass = [&](const PBody& loopBody, Flow& out) -> bool {
            Flow flow = runFunctionBody(loopBody, frame, depth);
            switch (flow.kind) {
                case Flow::Kind::normal:
                case Flow::Kind::continueLoop: return false;
                // `out` is left as it was, so the loop statement itself ends normally and an
                // enclosing loop carries on.
                case Flow::Kind::breakLoop: return true;
                case Flow::Kind::returned: out = std::move(flow); return true;
            }
            return false;
        };
        Flow result;
        bool returned = false;
        std::visit(
            EvaluatorOverloaded{
                [&](const pstmt::SetLocal& s) { frame.slots[static_cast<std::size_t>(s.slot)] = eval(*s.value, frame, depth); },
                [&](const pstmt::RepeatLoop& s) {
                    const std::optional<double> count = numberOf(eval(*s.count, frame, depth));
                    // The negated form also refuses NaN, which would pass a plain test for too
                    // small or too large.
                    if (!count || !(*count >= 0 && *count <= limits_.maxLoopIterations)) {
                        runtimeFail("E-LIMIT", "A loop count must be between 0 and " + limitText(limits_.maxLoopIterations) + ".", at);
                    }
                    // A fractional count is rounded down: 2.7 makes two passes.
                    const long long passes = static_cast<long long>(std::floor(*count));
                    for (long long n = 0; n < passes; ++n) {
                        chargeOperations(1, at);
                        if (pass(s.body, result)) break;
                    }
                },
                [&](const pstmt::ForRange& s) {
                    const std::optional<double> from = numberOf(eval(*s.from, frame, depth));
                    const std::optional<double> to = numberOf(eval(*s.to, frame, depth));
                    // Both bounds are read once, before the loop. The negated test also catches a
                    // NaN difference and an infinite upper bound; a range that runs backwards
                    // passes and simply makes no passes.
                    if (!from || !to || !(*to - *from <= limits_.maxLoopIterations)) {
                        runtimeFail("E-LIMIT", "A loop cannot run more than " + limitText(limits_.maxLoopIterations) + " times.", at);
                    }
                    if ((s.inclusive ? *from <= *to : *from < *to) && pstmt::ForRange::countsPastLimit(*from, *to, s.inclusive)) {
                        runtimeFail("E-RANGE", std::string(pstmt::ForRange::pastLimitMessage), at);
                    }
                    // Steps by 1 from the start value, which may be a fraction: 0.5 to 3 exclusive
                    // visits 0.5, 1.5 and 2.5.
                    for (double x = *from; s.inclusive ? x <= *to : x < *to; x += 1) {
                        chargeOperations(1, at);
                        // The slot receives a copy of the counter, so a body that assigns to the
                        // loop variable does not change the number of passes.
                        frame.slots[static_cast<std::size_t>(s.slot)] = Value::number(x);
                        if (pass(s.body, result)) break;
                    }
                },
                [&](const pstmt::ForIn& s) {
                    // The array is kept in a value of its own for the whole loop, so the body may
                    // reassign the variable it came from without disturbing the iteration.
                    const Value array = eval(*s.array, frame, depth);
                    const std::vector<Value>* items = arrayOf(array);
                    if (!items) runtimeFail("E-TYPE", "'for … in' needs an array.", at);
                    for (const Value& item : *items) {
                        chargeOperations(1, at);
                        frame.slots[static_cast<std::size_t>(s.slot)] = item;
                        if (pass(s.body, result)) break;
                    }
                },
                [&](const pstmt::WhileLoop& s) {
                    for (long long passes = 0;; ++passes) {
                        if (!(eval(*s.condition, frame, depth) == Value::boolean(true))) break;
                        // Tested after the condition, so a limit of 3 allows three full passes and
                        // a fourth check that turns out false. Only a fourth pass is an error.
                        if (passes >= s.limit) {
                            runtimeFail("E-UNBOUNDED", "The 'while' loop reached its limit without its condition becoming false.", at);
                        }
                        chargeOperations(1, at);
                        if (pass(s.body, result)) break;
                    }
                },
                [&](const pstmt::IfElse& s) {
                    const std::optional<bool> condition = boolOf(eval(*s.condition, frame, depth));
                    if (!condition) runtimeFail("E-TYPE", "The condition is not true or false.", at);
                    Flow flow = runFunctionBody(*condition ? s.thenBody : s.elseBody, frame, depth);
                    // A break or continue inside the branch belongs to the loop around it, so it
                    // is handed up unchanged.
                    if (flow.kind != Flow::Kind::normal) result = std::move(flow);
                },
                [&](const pstmt::ReturnValue& s) {
                    result.kind = Flow::Kind::returned;
                    // A return without an expression still counts as returned and carries the void
                    // value.
                    result.value = s.value ? eval(*s.value, frame, depth) : Value::voidValue();
                },
                [&](const pstmt::BreakLoop&) { result.kind = Flow::Kind::breakLoop; },
                [&](const pstmt::ContinueLoop&) { result.kind = Flow::Kind::continueLoop; },
                [&](const auto&) {
                    // Takes every statement kind not listed above. The whole body runs within one
                    // expression, so only assignments and control flow are accepted.
                    runtimeFail("E-PURE", "This statement is not allowed in a function that returns a value.", at);
                },
            },
            statement.kind);
        // Also true for break and continue, despite the name: whichever of the three occurs, the
        // remaining statements of this body are skipped.
        returned = result.kind != Flow::Kind::normal;
        if (returned) return result;
    }
    return Flow{};
}

}  // namespace kova
