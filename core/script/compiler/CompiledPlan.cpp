#include "script/compiler/CompiledPlan.h"

#include <type_traits>

#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Moves the children of a node into `pending`, leaving the node without children.
void takePlanChildren(PExpr::Node& node, std::vector<PExprPtr>& pending) {
    auto take = [&](PExprPtr& child) {
        if (child) pending.push_back(std::move(child));
    };
    auto takeAll = [&](std::vector<PExprPtr>& children) {
        for (PExprPtr& child : children) take(child);
        children.clear();
    };
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, pexpr::Read>) {
                // A path's deck is a constant or a variable's slot: nothing deep to take apart.
            } else if constexpr (std::is_same_v<T, pexpr::Unary>) {
                take(n.operand);
            } else if constexpr (std::is_same_v<T, pexpr::Binary>) {
                take(n.left);
                take(n.right);
            } else if constexpr (std::is_same_v<T, pexpr::Builtin> || std::is_same_v<T, pexpr::CallFunction>) {
                takeAll(n.args);
            } else if constexpr (std::is_same_v<T, pexpr::Array>) {
                takeAll(n.elements);
            } else if constexpr (std::is_same_v<T, pexpr::Index>) {
                take(n.base);
                take(n.index);
            }
        },
        node);
}

}  // namespace

PExpr::~PExpr() {
    std::vector<PExprPtr> pending;
    takePlanChildren(node, pending);
    while (!pending.empty()) {
        PExprPtr next = std::move(pending.back());
        pending.pop_back();
        // Only the last owner takes the subtree apart; nodes are created non-const by makeExpr,
        // so the cast is sound.
        if (next.use_count() == 1) takePlanChildren(const_cast<PExpr&>(*next).node, pending);
    }
}

PExprPtr makeExpr(PExpr::Node node, ExprArena* arena) {
    if (!arena) return std::make_shared<PExpr>(std::move(node));
    return std::allocate_shared<PExpr>(ExprArenaAllocator<PExpr>(arena), std::move(node));
}

PExprPtr makeConst(Value value, ExprArena* arena) {
    return makeExpr(pexpr::Const{std::move(value)}, arena);
}

std::optional<double> constantNumber(const PExprPtr& expr) {
    const Value* value = expr ? expr->constant() : nullptr;
    return value ? numberOf(*value) : std::nullopt;
}

std::optional<double> constantBeats(const PExprPtr& expr) {
    const Value* value = expr ? expr->constant() : nullptr;
    const TimeSpan* span = value ? durationOf(*value) : nullptr;
    if (!span || !span->isBeats()) return std::nullopt;
    return span->magnitude();
}

}  // namespace kova
