/*
 * Builds, compares and releases expression trees, and converts paths and start quantize values to
 * text. The factories move operands into shared child nodes, on the heap or in an arena, and
 * comparison and release later follow those pointers. Release counts its nesting per thread and
 * changes from recursion to a work list once the count reaches a fixed depth. Kind and the variant
 * must list the node types in the same order, because the release code casts one to the other.
 */
#include "script/syntax/SyntaxTree.h"

#include "script/syntax/ExprArena.h"
#include "script/values/ScriptJSONError.h"

#include <nlohmann/json.hpp>

namespace kova {

std::string PathExpr::text() const {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The dot goes before each segment but the first: deck, A and volume give deck.A.volume.
        if (i > 0) out += '.';
        out += segments[i];
    }
    return out;
}

namespace {

bool samePtr(const ExprPtr& a, const ExprPtr& b) {
    // Copies of a tree share nodes, so equal pointers settle the matter without a walk. This also
    // covers two null pointers; a single null is unequal.
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

// Moves the shared child pointers of a node, and those of its children held by value, into
// `pending`, leaving the node with nothing to release. Work moves pointers, never nodes.
void takeChildren(Expr::Node& node, std::vector<ExprPtr>& pending) {
    auto take = [&](ExprPtr& child) {
        if (child) pending.push_back(std::move(child));
    };
    auto takeAll = [&](std::vector<Expr>& children) {
        // Children held by value nest only as deep as the parser allows.
        for (Expr& c : children) takeChildren(c.node, pending);
        // The loop has to come first. By now the elements hold no pointers, so destroying them
        // goes no deeper.
        children.clear();
    };
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::Call>) takeAll(n.arguments);
            else if constexpr (std::is_same_v<T, Expr::Array>) takeAll(n.elements);
            else if constexpr (std::is_same_v<T, Expr::Unary>) take(n.operand);
            else if constexpr (std::is_same_v<T, Expr::Binary>) {
                take(n.left);
                take(n.right);
            } else if constexpr (std::is_same_v<T, Expr::Index>) {
                take(n.base);
                take(n.index);
            }
        },
        node);
}

bool hasChildren(const Expr::Node& node) {
    // If the enum and the variant ever differed in order, std::get would throw inside the
    // destructor and end the program.
    switch (static_cast<Expr::Kind>(node.index())) {
        case Expr::Kind::literal:
        case Expr::Kind::path: return false;
        case Expr::Kind::call: return !std::get<Expr::Call>(node).arguments.empty();
        case Expr::Kind::array: return !std::get<Expr::Array>(node).elements.empty();
        case Expr::Kind::unary: return std::get<Expr::Unary>(node).operand != nullptr;
        case Expr::Kind::binary: {
            const auto& b = std::get<Expr::Binary>(node);
            return b.left || b.right;
        }
        case Expr::Kind::index: {
            const auto& i = std::get<Expr::Index>(node);
            return i.base || i.index;
        }
    }
    // A variant left valueless by an exception matches no case and counts as childless, which
    // keeps std::visit from being called on it.
    return false;
}

}  // namespace

// Shallow trees are released by plain recursion, which allocates nothing; past a depth that
// any stack can afford, the rest of the subtree is released through an explicit work list.
namespace {
constexpr int recursiveReleaseDepth = 128;
// One count per thread, since each thread has its own stack to protect.
thread_local int releaseDepth = 0;

// Dropping the last pointer to a child runs ~Expr on it, so the recursion passes through the
// destructor, where the depth is counted.
void releaseChildrenRecursively(Expr::Node& node) {
    std::visit(
        [](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::Call>) n.arguments.clear();
            else if constexpr (std::is_same_v<T, Expr::Array>) n.elements.clear();
            else if constexpr (std::is_same_v<T, Expr::Unary>) n.operand.reset();
            else if constexpr (std::is_same_v<T, Expr::Binary>) {
                n.left.reset();
                n.right.reset();
            } else if constexpr (std::is_same_v<T, Expr::Index>) {
                n.base.reset();
                n.index.reset();
            }
        },
        node);
}
}  // namespace

Expr::~Expr() {
    // Leaves and moved-from nodes stop here.
    if (!hasChildren(node)) return;
    // In a chain of 1000 operators with no other owners, the first 128 destructors see depths 0 to
    // 127 and recurse. The next one sees 128 and takes the rest apart in its loop.
    if (releaseDepth < recursiveReleaseDepth) {
        ++releaseDepth;
        releaseChildrenRecursively(node);
        --releaseDepth;
        return;
    }
    std::vector<ExprPtr> pending;
    takeChildren(node, pending);
    while (!pending.empty()) {
        // Moved out before pop_back(), because takeChildren may grow the vector and a reference to
        // its last element would then dangle.
        ExprPtr next = std::move(pending.back());
        pending.pop_back();
        // Only the last owner takes the subtree apart; nodes are made non-const by this file's
        // factories, so the cast is sound.
        if (next.use_count() == 1) takeChildren(const_cast<Expr&>(*next).node, pending);
        // `next` now has no children and is released without recursing.
    }
}

bool Expr::Call::operator==(const Call& other) const {
    return callee == other.callee && arguments == other.arguments;
}
// Operands go through samePtr because == on shared pointers compares addresses, and two equal
// trees parsed separately would differ. Locations count too, so the same expression at another
// column is unequal.
bool Expr::Unary::operator==(const Unary& other) const {
    return op == other.op && location == other.location && samePtr(operand, other.operand);
}
bool Expr::Binary::operator==(const Binary& other) const {
    return op == other.op && location == other.location && samePtr(left, other.left) &&
           samePtr(right, other.right);
}
bool Expr::Array::operator==(const Array& other) const {
    return location == other.location && elements == other.elements;
}
bool Expr::Index::operator==(const Index& other) const {
    return location == other.location && samePtr(base, other.base) && samePtr(index, other.index);
}

namespace {

// Nodes are made non-const, which the iterative release relies on. Left operands and
// subscripted bases form the chains that run without bound: they go to the arena's spine.
ExprPtr childNode(Expr&& e, ExprArena* arena, ExprArena::Stream stream = ExprArena::Stream::other) {
    if (!arena) return std::make_shared<Expr>(std::move(e));
    // The allocator receives only the arena, so the stream must be selected before allocating.
    // Each call selects its own, so a spine choice does not carry over to the next child.
    arena->use(stream);
    return std::allocate_shared<Expr>(ExprArenaAllocator<Expr>(arena), std::move(e));
}

}  // namespace

Expr Expr::unary(std::string op, Expr&& operand, SourceLocation at, ExprArena* arena) {
    return Expr(Unary{std::move(op), childNode(std::move(operand), arena), at});
}

// In a + b + c the left operand is the node for a + b, so long sums grow through left. Braces
// evaluate in order, so left is stored before right.
Expr Expr::binary(std::string op, Expr&& left, Expr&& right, SourceLocation at, ExprArena* arena) {
    return Expr(Binary{std::move(op), childNode(std::move(left), arena, ExprArena::Stream::spine),
                       childNode(std::move(right), arena), at});
}

Expr Expr::index(Expr&& base, Expr&& subscript, SourceLocation at, ExprArena* arena) {
    return Expr(Index{childNode(std::move(base), arena, ExprArena::Stream::spine),
                      childNode(std::move(subscript), arena), at});
}

// Path and Call take the position from their PathExpr. The last branch needs a location field, so
// a new node type without one fails to compile.
SourceLocation Expr::location() const {
    return std::visit(
        [](const auto& n) -> SourceLocation {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Path>) return n.path.location;
            else if constexpr (std::is_same_v<T, Call>) return n.callee.location;
            else return n.location;
        },
        node);
}

// Stmt is incomplete where these structs are declared, so comparisons that enter a body are
// defined here. A field added to one of them must also be added to its operator by hand.
bool StmtKind::At::operator==(const At& o) const { return anchor == o.anchor && body == o.body; }
bool StmtKind::Over::operator==(const Over& o) const {
    return duration == o.duration && curve == o.curve && body == o.body;
}
bool StmtKind::Every::operator==(const Every& o) const {
    return period == o.period && total == o.total && body == o.body;
}
bool StmtKind::RepeatLoop::operator==(const RepeatLoop& o) const {
    return count == o.count && body == o.body;
}
bool StmtKind::ForRange::operator==(const ForRange& o) const {
    return name == o.name && from == o.from && to == o.to && inclusive == o.inclusive &&
           body == o.body;
}
bool StmtKind::ForIn::operator==(const ForIn& o) const {
    return name == o.name && array == o.array && body == o.body;
}
bool StmtKind::WhileLoop::operator==(const WhileLoop& o) const {
    return condition == o.condition && limit == o.limit && body == o.body;
}
// An absent else and an empty else block compare as different.
bool StmtKind::IfElse::operator==(const IfElse& o) const {
    return condition == o.condition && thenBody == o.thenBody && elseBody == o.elseBody;
}
bool StmtKind::On::operator==(const On& o) const {
    return event == o.event && once == o.once && body == o.body;
}

std::string_view toString(StartQuantize quantize) {
    switch (quantize) {
        case StartQuantize::none: return "none";
        case StartQuantize::beat: return "beat";
        case StartQuantize::bar: return "bar";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "none";
}

// The match is exact and case-sensitive, so "Bar" gives nullopt.
std::optional<StartQuantize> startQuantizeFromString(std::string_view text) {
    if (text == "none") return StartQuantize::none;
    if (text == "beat") return StartQuantize::beat;
    if (text == "bar") return StartQuantize::bar;
    return std::nullopt;
}

// The JSON library finds this pair by argument-dependent lookup, so both must stay in the enum's
// namespace.
void to_json(nlohmann::json& j, const StartQuantize& quantize) { j = std::string(toString(quantize)); }

void from_json(const nlohmann::json& j, StartQuantize& quantize) {
    const auto& text = json_read::requireString(j, "quantize");
    auto parsed = startQuantizeFromString(text);
    if (!parsed) {
        throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                              "Cannot initialize StartQuantize from invalid String value " + text + ".");
    }
    // Assigned last, so the throw above leaves the caller's value unchanged.
    quantize = *parsed;
}

}  // namespace kova
