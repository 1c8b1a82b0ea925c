#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/values/ScriptType.h"
#include "script/values/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The parser's output and the compiler's input: one ScriptFile per source, exactly as written.
// It carries no types or resolved names; parentheses leave no node; the keyword operators are
// already their symbols ("or" is "||", "and" is "&&", "not" is "!"); number-with-unit literals
// are already typed Values.
//
// Nodes are values. Child expressions sit behind shared pointers to immutable nodes, so a copy
// of a tree is cheap and shares its subtrees. Chains of binary operators and subscripts have no
// depth bound in the grammar, so an expression releases its subtree iteratively instead of by
// recursion.

namespace kova {

class ExprArena;
struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

// A dotted path as written: deck.A.volume, print, trigger.
struct PathExpr {
    std::vector<std::string> segments;  // at least one
    SourceLocation location;            // of the first segment
    int length = 1;                     // columns from the first segment to the end of the last

    // The segments joined with ".".
    std::string text() const;
    bool operator==(const PathExpr&) const = default;
};

struct Expr {
    struct Literal {
        Value value;
        SourceLocation location;
        bool operator==(const Literal&) const = default;
    };
    struct Path {
        PathExpr path;
        bool operator==(const Path&) const = default;
    };
    struct Call {
        PathExpr callee;
        std::vector<Expr> arguments;
        bool operator==(const Call& other) const;
    };
    struct Unary {
        std::string op;  // "-", "+", "!"
        ExprPtr operand;
        SourceLocation location;  // of the operator
        bool operator==(const Unary& other) const;
    };
    struct Binary {
        std::string op;  // "||", "&&", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%"
        ExprPtr left;
        ExprPtr right;
        SourceLocation location;  // of the operator
        bool operator==(const Binary& other) const;
    };
    struct Array {
        std::vector<Expr> elements;
        SourceLocation location;  // of the "["
        bool operator==(const Array& other) const;
    };
    struct Index {
        ExprPtr base;
        ExprPtr index;
        SourceLocation location;  // of the subscript's "["
        bool operator==(const Index& other) const;
    };

    enum class Kind { literal, path, call, unary, binary, array, index };
    using Node = std::variant<Literal, Path, Call, Unary, Binary, Array, Index>;

    Node node;

    Expr() : node(Literal{}) {}
    Expr(Node n) : node(std::move(n)) {}
    Expr(const Expr&) = default;
    Expr(Expr&&) noexcept = default;
    Expr& operator=(const Expr&) = default;
    Expr& operator=(Expr&&) noexcept = default;
    ~Expr();

    static Expr literal(Value value, SourceLocation at) { return Expr(Literal{std::move(value), at}); }
    static Expr path(PathExpr p) { return Expr(Path{std::move(p)}); }
    static Expr call(PathExpr callee, std::vector<Expr> arguments) {
        return Expr(Call{std::move(callee), std::move(arguments)});
    }
    // With an `arena`, the new child nodes are stored there (see ExprArena); without, on the heap.
    static Expr unary(std::string op, Expr&& operand, SourceLocation at, ExprArena* arena = nullptr);
    static Expr binary(std::string op, Expr&& left, Expr&& right, SourceLocation at, ExprArena* arena = nullptr);
    static Expr array(std::vector<Expr> elements, SourceLocation at) {
        return Expr(Array{std::move(elements), at});
    }
    static Expr index(Expr&& base, Expr&& subscript, SourceLocation at, ExprArena* arena = nullptr);

    Kind kind() const { return static_cast<Kind>(node.index()); }
    template <typename T> const T* as() const { return std::get_if<T>(&node); }

    // The literal token, the path or callee, the operator, the "[" of an array or subscript.
    SourceLocation location() const;

    bool operator==(const Expr& other) const { return node == other.node; }
};

struct Stmt;

// A time position of `at` and `wait until`.
struct Anchor {
    struct Bar { Expr bar; bool operator==(const Bar&) const = default; };          // bar N
    struct Beat { Expr beat; bool operator==(const Beat&) const = default; };       // beat N
    struct Offset { Expr offset; bool operator==(const Offset&) const = default; }; // a duration
    struct NextBeat { bool operator==(const NextBeat&) const = default; };
    struct NextBar { bool operator==(const NextBar&) const = default; };

    std::variant<Bar, Beat, Offset, NextBeat, NextBar> value;
    bool operator==(const Anchor&) const = default;
};

struct WaitSpec {
    struct Duration { Expr duration; bool operator==(const Duration&) const = default; };
    struct Until { Anchor anchor; bool operator==(const Until&) const = default; };
    struct NextBeat { bool operator==(const NextBeat&) const = default; };
    struct NextBar { bool operator==(const NextBar&) const = default; };

    std::variant<Duration, Until, NextBeat, NextBar> value;
    bool operator==(const WaitSpec&) const = default;
};

// The event of an `on` statement as written: a deck event path, beat, bar or trigger, with the
// value written in parentheses after it.
struct EventSpec {
    PathExpr path;
    std::optional<Expr> argument;
    bool operator==(const EventSpec&) const = default;
};

// The 18 statement forms, in the order of the variant's alternatives.
// Nested records carry no default member initialisers: the variant below must see them as
// default-constructible before StmtKind is complete (value-initialisation zeroes the flags).
struct StmtKind {
    struct Declare {  // let / var name [: type] = value
        std::string name;
        std::optional<ScriptType> type;
        Expr value;
        bool isMutable;  // true for var
        bool operator==(const Declare&) const = default;
    };
    struct Assign { PathExpr target; Expr value; bool operator==(const Assign&) const = default; };
    struct Ramp { PathExpr target; Expr value; bool operator==(const Ramp&) const = default; };
    struct Call {
        PathExpr callee;
        std::vector<Expr> arguments;
        bool operator==(const Call&) const = default;
    };
    struct Wait { WaitSpec spec; bool operator==(const Wait&) const = default; };
    struct At {
        Anchor anchor;
        std::vector<Stmt> body;
        bool operator==(const At& other) const;
    };
    struct Over {
        Expr duration;
        std::optional<std::string> curve;
        std::vector<Stmt> body;
        bool operator==(const Over& other) const;
    };
    struct Every {
        Expr period;
        Expr total;
        std::vector<Stmt> body;
        bool operator==(const Every& other) const;
    };
    struct RepeatLoop {
        Expr count;
        std::vector<Stmt> body;
        bool operator==(const RepeatLoop& other) const;
    };
    struct ForRange {
        std::string name;
        Expr from;
        Expr to;
        bool inclusive;  // "..." rather than "..<"
        std::vector<Stmt> body;
        bool operator==(const ForRange& other) const;
    };
    struct ForIn {
        std::string name;
        Expr array;
        std::vector<Stmt> body;
        bool operator==(const ForIn& other) const;
    };
    struct WhileLoop {
        Expr condition;
        Expr limit;
        std::vector<Stmt> body;
        bool operator==(const WhileLoop& other) const;
    };
    // An `else if` is an else-body holding exactly one IfElse statement.
    struct IfElse {
        Expr condition;
        std::vector<Stmt> thenBody;
        std::optional<std::vector<Stmt>> elseBody;
        bool operator==(const IfElse& other) const;
    };
    struct On {
        EventSpec event;
        bool once;
        std::vector<Stmt> body;
        bool operator==(const On& other) const;
    };
    struct ReturnValue {
        std::optional<Expr> value;
        bool operator==(const ReturnValue&) const = default;
    };
    struct Stop { bool operator==(const Stop&) const = default; };
    struct BreakLoop { bool operator==(const BreakLoop&) const = default; };
    struct ContinueLoop { bool operator==(const ContinueLoop&) const = default; };

    enum class Kind {
        declare, assign, ramp, call, wait, at, over, every, repeatLoop, forRange, forIn,
        whileLoop, ifElse, on, returnValue, stop, breakLoop, continueLoop
    };
    using Node = std::variant<Declare, Assign, Ramp, Call, Wait, At, Over, Every, RepeatLoop,
                              ForRange, ForIn, WhileLoop, IfElse, On, ReturnValue, Stop,
                              BreakLoop, ContinueLoop>;

    Node node;

    Kind kind() const { return static_cast<Kind>(node.index()); }
    bool operator==(const StmtKind&) const = default;
};

struct Stmt {
    StmtKind kind;
    SourceLocation location;  // the keyword, or the first path segment

    template <typename T> const T* as() const { return std::get_if<T>(&kind.node); }
    bool operator==(const Stmt&) const = default;
};

// Where a started automation's timeline begins: at once, on a beat or on a bar.
enum class StartQuantize { none, beat, bar };

std::string_view toString(StartQuantize quantize);
std::optional<StartQuantize> startQuantizeFromString(std::string_view text);
void to_json(nlohmann::json& j, const StartQuantize& quantize);
void from_json(const nlohmann::json& j, StartQuantize& quantize);  // throws ScriptJSONError

struct AutomationDecl {
    std::string name;  // the decoded quoted name
    StartQuantize quantize = StartQuantize::none;
    std::vector<Stmt> body;
    SourceLocation location;  // the `automation` keyword
    bool operator==(const AutomationDecl&) const = default;
};

struct FnParam {
    std::string name;
    ScriptType type;
    SourceLocation location;  // the parameter name
    bool operator==(const FnParam&) const = default;
};

struct FnDecl {
    std::string name;
    std::vector<FnParam> params;
    std::optional<ScriptType> returnType;  // absent: returns nothing
    std::vector<Stmt> body;
    SourceLocation location;  // the `fn` keyword
    bool operator==(const FnDecl&) const = default;
};

struct ScriptFile {
    std::vector<Stmt> constants;  // top-level `let` declarations (file mode)
    std::vector<FnDecl> functions;
    std::vector<AutomationDecl> automations;
    std::vector<Stmt> loose;      // statements outside declarations (console mode only)
    bool operator==(const ScriptFile&) const = default;
};

}  // namespace kova
