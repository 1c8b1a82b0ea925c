/*
 * Checks the values the script syntax tree is built from: start-quantize settings converted to and
 * from text and JSON, and expression nodes. Expressions are built through factory functions, then
 * copied, compared, reassigned and read back through typed access. A very deep chain covers the
 * release of nodes and the sharing of a subtree.
 */
#include "script/values/ScriptJSONError.h"
#include "script/syntax/SyntaxTree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kova {
namespace {

TEST(SyntaxTree, StartQuantizeTextAndJson) {
    for (auto q : {StartQuantize::none, StartQuantize::beat, StartQuantize::bar}) {
        EXPECT_EQ(startQuantizeFromString(toString(q)), q);
        EXPECT_EQ(nlohmann::json(q).get<StartQuantize>(), q);
    }
    EXPECT_EQ(nlohmann::json(StartQuantize::bar), "bar");
    // Names match exactly, case included. An unknown name gives an empty result here, while the
    // JSON conversion below throws.
    EXPECT_FALSE(startQuantizeFromString("Bar"));
    EXPECT_THROW((void)nlohmann::json("minute").get<StartQuantize>(), ScriptJSONError);
    EXPECT_THROW((void)nlohmann::json(1).get<StartQuantize>(), ScriptJSONError);
}

TEST(SyntaxTree, CopiesAreIndependentValuesAndCompareDeeply) {
    const SourceLocation at{1, 3};
    Expr sum = Expr::binary("+", Expr::literal(Value::number(1), {1, 1}), Expr::literal(Value::number(2), {1, 5}), at);
    Expr copy = sum;
    EXPECT_EQ(copy, sum);
    EXPECT_EQ(copy.location(), at);
    Expr other = Expr::binary("+", Expr::literal(Value::number(1), {1, 1}), Expr::literal(Value::number(3), {1, 5}), at);
    EXPECT_NE(other, sum);
    // Reassigning the source must leave the copy holding 1 + 2.
    sum = Expr::path(PathExpr{{"deck", "A", "volume"}, {2, 1}, 13});
    EXPECT_EQ(copy.as<Expr::Binary>()->right->as<Expr::Literal>()->value, Value::number(2));
    EXPECT_EQ(sum.as<Expr::Path>()->path.text(), "deck.A.volume");
}

TEST(SyntaxTree, DeepChainsAreReleasedWithoutRecursion) {
    // Two hundred thousand nested nodes would overflow the stack if released recursively.
    Expr chain = Expr::literal(Value::number(0), {});
    // The last step has i = 199999, which is odd, so the outermost node is a binary one.
    for (int i = 0; i < 200000; ++i) {
        chain = i % 2 ? Expr::binary("+", std::move(chain), Expr::literal(Value::number(1), {}), {})
                      : Expr::index(std::move(chain), Expr::literal(Value::number(0), {}), {});
    }
    Expr shared = chain;  // a shared subtree survives the other owner's release
    chain = Expr{};
    EXPECT_EQ(shared.kind(), Expr::Kind::binary);
}

}  // namespace
}  // namespace kova
