#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/compiler/CompiledPlan.h"
#include "script/compiler/Diagnostic.h"
#include "script/compiler/Program.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/values/ScriptSchema.h"
#include "script/syntax/SyntaxTree.h"

namespace kova {

// The working state of one compile call, threaded through every checking function and thrown
// away afterwards. Checking is split by idea over several sources: CompileScope.cpp (scopes,
// blocks, functions, recursion), StatementChecker.cpp, ExpressionChecker.cpp, PathResolver.cpp,
// ActionCalls.cpp and BuiltinCalls.cpp. Every rule reports a diagnostic and carries on.

struct VarInfo {
    int slot = 0;
    ScriptType type;
    bool isMutable = false;
};

struct FnInfo {
    int index = 0;
    const FnDecl* decl = nullptr;   // points into the parsed file, which outlives the compile
};

enum class BodyContext { automation, procedure, pureFunction };

struct TypedExpr {
    PExprPtr expr;
    ScriptType type;
};

struct DeckPrefix {
    PExprPtr deck;                       // a constant deck or a deck variable's slot
    std::vector<std::string> rest;       // the segments after the deck part
};

class Compilation {
public:
    // `frontEndStoppedAt`: where the front end stopped at the error limit, if it did.
    Compilation(const Capabilities& capabilities, std::vector<Diagnostic> parserDiagnostics,
                std::optional<SourceLocation> frontEndStoppedAt = std::nullopt);
    Compilation(const Compilation&) = delete;
    Compilation& operator=(const Compilation&) = delete;

    // The whole-file pass: constants, function signatures and bodies, recursion, automations,
    // the statement total and assembly.
    Program compileFile(const ScriptFile& file);

    std::vector<Diagnostic> takeDiagnostics() { return std::move(diagnostics); }
    bool hasErrors() const { return listedErrors + unlistedErrors > 0; }

    // Reporting. Lengths below 1 are stored as 1.
    //
    // At most maxListedErrors errors (the front end's included) and maxListedWarnings warnings
    // are listed. A hostile source can hold a problem every two bytes; listing each would cost
    // more than the rest of the compile and help no one. Later errors are still counted, so the
    // program is dropped all the same, and when the compile fails with a cut list,
    // unlistedNotice() gives the one E-LIMIT error that says so. A compile that succeeds with
    // more warnings than listed has no such notice: an error there would drop the program.
    static constexpr std::size_t maxListedErrors = 100;
    static constexpr std::size_t maxListedWarnings = 100;
    void error(std::string_view code, std::string message, SourceLocation at, int length = 1);
    void warning(std::string_view code, std::string message, SourceLocation at, int length = 1);
    bool hasDiagnosticAt(SourceLocation at) const { return diagnosticLocations.count(at) != 0; }
    // False once further errors would go unlisted: a message's proposal need not be searched.
    bool listsMoreErrors() const { return listedErrors < maxListedErrors; }
    std::optional<Diagnostic> unlistedNotice() const;
    // " Did you mean …?" for an unknown name, drawing on the compile's proposal budget.
    std::string suggest(std::string_view name, const std::vector<std::string>& candidates);

    // Scopes, declarations and functions.
    std::optional<VarInfo> lookup(const std::string& name) const;
    int declare(const std::string& name, const ScriptType& type, bool isMutable, SourceLocation at);
    int scratchSlot();
    PBody block(const std::vector<Stmt>& statements, bool newScope);
    void compileFunction(int index, const FnDecl& decl);
    void detectRecursion();
    static bool alwaysReturns(const PBody& body);
    bool requireTiming(std::string_view what, SourceLocation at);
    bool requireEffects(const std::string& what, SourceLocation at);
    void resetBody(BodyContext bodyContext);

    // Statements.
    std::optional<PStmtKind> statement(const Stmt& stmt);
    std::optional<PAnchor> anchor(const Anchor& anchor);
    std::optional<PEvent> event(const EventSpec& spec, SourceLocation statementLocation);
    void checkNonNegative(const PExprPtr& e, std::string_view what, SourceLocation at, bool allowZero);
    void checkLoopCount(double count, SourceLocation at);

    // Expressions.
    std::optional<TypedExpr> expression(const Expr& expr);
    std::optional<PExprPtr> coerced(const Expr& expr, const ParamDef& def, const std::string& name);
    PExprPtr fold(PExprPtr expr);
    // The constant that op gives on two constant operands; null when either is not constant,
    // when the units need the run-time tempo, or when the operation fails (reported here).
    PExprPtr foldedBinary(const std::string& op, const PExprPtr& left, const PExprPtr& right, SourceLocation at);
    // The same on two values: absent when the units need the run-time tempo or when the
    // operation fails (reported here).
    std::optional<Value> foldedValue(const std::string& op, const Value& left, const Value& right, SourceLocation at);

    // Paths.
    std::optional<PPath> resolveParam(const PathExpr& path);
    std::optional<DeckPrefix> deckPrefix(const PathExpr& path);
    std::optional<EffectKind> effectKind(const std::string& name, const PExprPtr& deck, const PathExpr& path);
    std::optional<std::string> notADeck(const std::string& name) const;

    // Calls.
    std::optional<PStmtKind> call(const PathExpr& callee, const std::vector<Expr>& args, SourceLocation at);
    std::optional<std::vector<PExprPtr>> arguments(const std::vector<Expr>& args, const FnDecl& decl,
                                                   SourceLocation at);
    std::optional<TypedExpr> builtinCall(const std::string& name, const std::vector<Expr>& args,
                                         const PathExpr& callee);

    // Plan nodes. The plan of one compile is made and released as a whole, so its nodes come
    // from one arena (see ExprArena) rather than one heap allocation each; inside the checker
    // these hide the free functions of the same names.
    PExprPtr makeExpr(PExpr::Node node) { return kova::makeExpr(std::move(node), planArena.get()); }
    PExprPtr makeConst(Value value) { return kova::makeConst(std::move(value), planArena.get()); }

    // State, in the order the compiler's design lists it.
    Capabilities capabilities;
    std::vector<Diagnostic> diagnostics;
    std::size_t reportedCount = 0;                     // every diagnostic reported, listed or not
    std::size_t listedErrors = 0;
    std::size_t unlistedErrors = 0;
    std::size_t listedWarnings = 0;
    std::size_t unlistedWarnings = 0;
    SourceLocation firstUnlisted;    // of the first problem left out, error or warning
    std::unordered_set<SourceLocation> diagnosticLocations;
    // Distance cells all name proposals of one compile may use (see NearestName): ordinary
    // scripts use a few thousand.
    long long suggestionWork = 4'000'000;
    std::unordered_map<std::string, Value> constants;
    std::vector<std::string> constantOrder;            // constant names in declaration order
    std::unordered_map<std::string, FnInfo> functions;
    std::vector<PFunction> compiledFunctions;
    std::vector<SourceLocation> functionLocations;     // declaration of each compiled function
    std::map<int, std::set<int>> callGraph;
    std::vector<std::unordered_map<std::string, VarInfo>> scopes;
    std::vector<std::vector<std::string>> scopeOrder;  // names per scope in declaration order
    std::vector<std::string> slotNames;
    BodyContext context = BodyContext::automation;
    std::optional<int> currentFunction;
    int loopDepth = 0;
    int overDepth = 0;
    int handlerCount = 0;
    int statementCount = 0;
    AutomationRequirements requirements;
    std::optional<int> discardSlot;                   // the "$discard" slot of the current body
    ExprArena::Owner planArena = ExprArena::create();

private:
    void pushScope();
    void popScope();
    void recordCall(int callee);
    std::string suggestFunction(std::string_view name);

    std::optional<PStmtKind> declaration(const StmtKind::Declare& s, SourceLocation at);
    std::optional<PStmtKind> assignment(const StmtKind::Assign& s, SourceLocation at);
    std::optional<PStmtKind> waitStatement(const StmtKind::Wait& s, SourceLocation at);
    std::optional<PStmtKind> atStatement(const StmtKind::At& s, SourceLocation at);
    std::optional<PStmtKind> overStatement(const StmtKind::Over& s, SourceLocation at);
    std::optional<PStmtKind> everyStatement(const StmtKind::Every& s, SourceLocation at);
    std::optional<PStmtKind> repeatStatement(const StmtKind::RepeatLoop& s, SourceLocation at);
    std::optional<PStmtKind> forRangeStatement(const StmtKind::ForRange& s, SourceLocation at);
    std::optional<PStmtKind> forInStatement(const StmtKind::ForIn& s, SourceLocation at);
    std::optional<PStmtKind> whileStatement(const StmtKind::WhileLoop& s, SourceLocation at);
    std::optional<PStmtKind> ifStatement(const StmtKind::IfElse& s, SourceLocation at);
    std::optional<PStmtKind> onStatement(const StmtKind::On& s, SourceLocation at);
    std::optional<PStmtKind> returnStatement(const StmtKind::ReturnValue& s, SourceLocation at);
    PBody loopBody(const std::vector<Stmt>& body);
    PBody detachedBody(const std::vector<Stmt>& body);
    void compileForDiagnostics(const std::vector<Stmt>& body);
    void compileArgumentsForDiagnostics(const std::vector<Expr>& args);

    std::optional<TypedExpr> pathValue(const PathExpr& path);
    std::optional<TypedExpr> callValue(const PathExpr& callee, const std::vector<Expr>& args);
    std::optional<TypedExpr> unaryValue(const Expr::Unary& e);
    std::optional<TypedExpr> leafValue(const Expr& expr);
    std::optional<TypedExpr> binaryValue(const Expr::Binary& e, TypedExpr left, TypedExpr right);
    std::optional<TypedExpr> literalValue(const Expr::Binary& e, TypedExpr constantLeft, const Value& right);
    std::optional<TypedExpr> arrayValue(const Expr::Array& e);
    std::optional<TypedExpr> indexValue(const Expr::Index& e, TypedExpr base);

    std::optional<PStmtKind> actionCall(const PathExpr& callee, const std::vector<Expr>& args, SourceLocation at);
    std::optional<PStmtKind> actionArguments(const PAction& action, const ActionDef& def, const PathExpr& callee,
                                             const std::vector<Expr>& args, SourceLocation at);
};

// Length of a path-based diagnostic: at least 1.
inline int pathLength(const PathExpr& path) { return path.length > 1 ? path.length : 1; }

}  // namespace kova
