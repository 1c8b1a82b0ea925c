#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dsp/EffectCatalog.h"
#include "script/values/RampCurve.h"
#include "script/values/ScriptSchema.h"
#include "script/syntax/ExprArena.h"
#include "script/syntax/SyntaxTree.h"
#include "script/compiler/Diagnostic.h"
#include "script/values/Value.h"

namespace kova {

// The compiled plan: plain, immutable value records in which every name is resolved (locals
// to slots, functions to indices, paths to schema definitions), every type settled and every
// constant sub-expression folded. Children are held through shared pointers to const nodes,
// so copying a plan shares its subtrees and a finished Program can be read from any thread.

struct PExpr;
using PExprPtr = std::shared_ptr<const PExpr>;

// A resolved parameter: always an existing schema parameter.
struct PPath {
    SchemaArea area = SchemaArea::deck;
    PExprPtr deck;                       // present when the path names a deck (a deck-typed expression)
    std::optional<EffectKind> effect;
    std::string key;
    ParamDef def;
};

struct PAction {
    SchemaArea area = SchemaArea::deck;
    PExprPtr deck;                       // present for deck actions and deck-rack effect actions
    std::optional<EffectKind> effect;
    std::string name;
};

namespace pexpr {
struct Const { Value value; };
struct Local { int slot = 0; };
// The path sits behind a pointer: it carries a whole parameter definition, and held by value it
// would make every node of every plan (each constant too) several times larger.
struct Read { std::shared_ptr<const PPath> path; SourceLocation location; };
struct Unary { std::string op; PExprPtr operand; SourceLocation location; };
struct Binary { std::string op; PExprPtr left; PExprPtr right; SourceLocation location; };
struct Builtin { std::string name; std::vector<PExprPtr> args; SourceLocation location; };
struct CallFunction { int function = 0; std::vector<PExprPtr> args; SourceLocation location; };
struct Array { std::vector<PExprPtr> elements; };
struct Index { PExprPtr base; PExprPtr index; SourceLocation location; };
}  // namespace pexpr

struct PExpr {
    using Node = std::variant<pexpr::Const, pexpr::Local, pexpr::Read, pexpr::Unary, pexpr::Binary,
                              pexpr::Builtin, pexpr::CallFunction, pexpr::Array, pexpr::Index>;
    Node node;

    explicit PExpr(Node n) : node(std::move(n)) {}
    PExpr(const PExpr&) = default;
    PExpr(PExpr&&) noexcept = default;
    PExpr& operator=(const PExpr&) = default;
    PExpr& operator=(PExpr&&) noexcept = default;
    // Operator chains such as x + x + … have no depth bound in the language, so a node releases
    // its subtree iteratively rather than by recursion.
    ~PExpr();

    // The folded value when this node is a constant, else null.
    const Value* constant() const { return std::get_if<pexpr::Const>(&node) ? &std::get<pexpr::Const>(node).value : nullptr; }
};

// The only way nodes are made: the release of long chains relies on nodes being allocated
// non-const behind their const handles. With an `arena` the node is stored there (see
// ExprArena) and keeps it alive; without, on the heap.
PExprPtr makeExpr(PExpr::Node node, ExprArena* arena = nullptr);
PExprPtr makeConst(Value value, ExprArena* arena = nullptr);

// The folded number, or the folded duration in beats, of an expression; nothing when it is not
// such a constant.
std::optional<double> constantNumber(const PExprPtr& expr);
std::optional<double> constantBeats(const PExprPtr& expr);

// Where an 'at' block starts, counted from the automation's start.
namespace panchor {
struct OffsetBeats { PExprPtr beats; };   // a number of beats
struct Offset { PExprPtr duration; };     // a duration
struct NextBeat {};
struct NextBar {};
}  // namespace panchor
using PAnchor = std::variant<panchor::OffsetBeats, panchor::Offset, panchor::NextBeat, panchor::NextBar>;

namespace pwait {
struct Duration { PExprPtr duration; };
struct Until { PAnchor anchor; };
struct NextBeat {};
struct NextBar {};
}  // namespace pwait
using PWait = std::variant<pwait::Duration, pwait::Until, pwait::NextBeat, pwait::NextBar>;

namespace pevent {
struct Deck { PExprPtr deck; std::string name; };   // "trackEnd", "play", "pause", "loaded", "beat"
struct Trigger { PExprPtr number; };               // a constant is already known to be 1…16
struct Beat {};
struct Bar {};
}  // namespace pevent
using PEvent = std::variant<pevent::Deck, pevent::Trigger, pevent::Beat, pevent::Bar>;

struct PRamp {
    PPath path;          // writable and rampable
    PExprPtr target;     // of the parameter's type
    SourceLocation location;
};

struct PStmt;
using PBody = std::vector<PStmt>;

namespace pstmt {
struct SetLocal { int slot = 0; PExprPtr value; };
// Behind a pointer for the same reason as pexpr::Read: held by value it would make every
// statement of every plan several times larger.
struct Write { std::shared_ptr<const PPath> path; PExprPtr value; };
struct Action { PAction action; std::vector<PExprPtr> args; };
struct CallProcedure { int function = 0; std::vector<PExprPtr> args; };
struct Print { std::vector<PExprPtr> values; };
struct Wait { PWait wait; };
struct Spawn { PAnchor anchor; PBody body; };
struct Over { PExprPtr duration; RampCurve curve = RampCurve::linear; std::vector<PRamp> ramps; PBody statements; };
struct Every { PExprPtr period; PExprPtr total; PBody body; };
struct RepeatLoop { PExprPtr count; PBody body; };
struct ForRange {
    int slot = 0;
    PExprPtr from;
    PExprPtr to;
    bool inclusive = false;
    PBody body;

    // A range counts by adding 1 to a number, which stops changing it past 2^53: there 2^53 + 1
    // rounds back to 2^53, and the loop would run in place for good (or skip values below −2^53).
    // So a range that runs must start at −2^53 or above and end where the value after its last
    // is 2^53 at most. The compiler refuses constant bounds with this, the runtime computed ones.
    static constexpr double countableLimit = 9007199254740992.0;  // 2^53
    static bool countsPastLimit(double from, double to, bool inclusive) {
        // to + 1 would itself round back at 2^53: the last value counted is compared instead.
        return from < -countableLimit || to > (inclusive ? countableLimit - 1 : countableLimit);
    }
    static constexpr std::string_view pastLimitMessage =
        "A range counts by one only between -9007199254740992 and 9007199254740992 (2^53): beyond them "
        "adding 1 no longer changes a number.";
};
struct ForIn { int slot = 0; PExprPtr array; PBody body; };
struct WhileLoop { PExprPtr condition; int limit = 1; PBody body; };
struct IfElse { PExprPtr condition; PBody thenBody; PBody elseBody; };
struct On { PEvent event; bool once = false; PBody body; };
struct ReturnValue { PExprPtr value; };   // null for a bare 'return'
struct Stop {};
struct BreakLoop {};
struct ContinueLoop {};
}  // namespace pstmt

using PStmtKind = std::variant<pstmt::SetLocal, pstmt::Write, pstmt::Action, pstmt::CallProcedure,
                               pstmt::Print, pstmt::Wait, pstmt::Spawn, pstmt::Over, pstmt::Every,
                               pstmt::RepeatLoop, pstmt::ForRange, pstmt::ForIn, pstmt::WhileLoop,
                               pstmt::IfElse, pstmt::On, pstmt::ReturnValue, pstmt::Stop,
                               pstmt::BreakLoop, pstmt::ContinueLoop>;

struct PStmt {
    PStmtKind kind;
    SourceLocation location;
};

struct PFunction {
    std::string name;
    int paramCount = 0;
    std::vector<std::string> slotNames;   // parameters first, then the body's locals
    PBody body;
    std::optional<ScriptType> returnType; // absent for a procedure
};

}  // namespace kova
