/*
 * Builds shared, immutable expression nodes and reads plain numbers and beat lengths back out of
 * constant ones.
 */
#include "script/CompiledPlan.h"

#include "script/ValueAccess.h"

namespace kova {

PExprPtr makeExpr(PExpr::Node node) { return std::make_shared<const PExpr>(PExpr{std::move(node)}); }

PExprPtr makeConst(Value value) { return makeExpr(pexpr::Const{std::move(value)}); }

std::optional<double> constantNumber(const PExprPtr& expr) {
    const Value* value = expr ? expr->constant() : nullptr;
    return value ? numberOf(*value) : std::nullopt;
}

std::optional<double> constantBeats(const PExprPtr& expr) {
    const Value* value = expr ? expr->constant() : nullptr;
    const TimeSpan* span = value ? durationOf(*value) : nullptr;
    // A null or non-constant expression, a value that is no duration and a duration not in beats
    // all give nothing.
    if (!span || !span->isBeats()) return std::nullopt;
    return span->magnitude();
}

}  // namespace kova
