// Compile-time rules of the builtin functions; their values are in Builtins.cpp.
#include <algorithm>
#include <array>

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/NameSuggestions.h"
#include "script/values/SchemaAccess.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Checks calls to builtin functions used as values and turns each accepted one into a typed plan
// node. The table holds the known names and the message texts, while resultType decides from the
// argument types whether a call fits and what type it gives, so a new builtin needs both a row and
// a branch there. builtinCall ties them together: it finds the row, compiles the arguments in
// order, asks for the result type and then builds the node. A refused call gives an empty result.
struct BuiltinRule {
    const char* name;
    const char* signature;
    const char* expects;   // inserted into the argument message
};

// The size must match the number of rows. With fewer rows than the size, the rest would have a
// null name, which findRule cannot compare.
constexpr std::array<BuiltinRule, 19> kBuiltins{{
    {"min", "min(a, b) -> same type", "two values of the same numeric type"},
    {"max", "max(a, b) -> same type", "two values of the same numeric type"},
    {"clamp", "clamp(x, low, high) -> same type", "three values of the same numeric type"},
    {"abs", "abs(x: number) -> number", "one number"},
    {"round", "round(x: number) -> number", "one number"},
    {"floor", "floor(x: number) -> number", "one number"},
    {"ceil", "ceil(x: number) -> number", "one number"},
    {"lerp", "lerp(a, b, t: number) -> same type", "two values of the same numeric type and a number"},
    {"random", "random() -> number", "no argument"},
    {"len", "len(a: array) -> number", "an array or a string"},
    {"db", "db(x: number) -> gain", "one number"},
    {"hz", "hz(x: number) -> frequency", "one number"},
    {"beats", "beats(x: number) -> duration", "one number"},
    {"bars", "bars(x: number) -> duration", "one number"},
    {"seconds", "seconds(x: number) -> duration", "one number"},
    {"toBeats", "toBeats(d: duration) -> number", "one duration"},
    {"toSeconds", "toSeconds(d: duration) -> number", "one duration"},
    {"toNumber", "toNumber(x: gain | frequency) -> number", "a gain or a frequency"},
    {"print", "print(values…)", ""},
}};

// Exact, case-sensitive match by a linear scan. The pointer leads into the constant table, so it
// stays valid for the whole run.
const BuiltinRule* findRule(std::string_view name) {
    for (const BuiltinRule& rule : kBuiltins) {
        if (name == rule.name) return &rule;
    }
    return nullptr;
}

// The result type when the argument types satisfy the builtin's rule.
std::optional<ScriptType> resultType(std::string_view name, const std::vector<ScriptType>& types) {
    auto count = [&](std::size_t n) { return types.size() == n; };
    auto allSameNumeric = [&]() {
        // The emptiness test must come first, as types[0] is read next.
        return !types.empty() && isNumericType(types[0]) &&
               std::all_of(types.begin(), types.end(), [&](const ScriptType& t) { return t == types[0]; });
    };
    // True for exactly one argument of type t; the count guards the index.
    auto oneOf = [&](const ScriptType& t) { return count(1) && types[0] == t; };
    if (name == "min" || name == "max") return count(2) && allSameNumeric() ? std::optional(types[0]) : std::nullopt;
    if (name == "clamp") return count(3) && allSameNumeric() ? std::optional(types[0]) : std::nullopt;
    if (name == "abs" || name == "round" || name == "floor" || name == "ceil") {
        return oneOf(numberType()) ? std::optional(numberType()) : std::nullopt;
    }
    if (name == "lerp") {
        // The third argument is a plain number even when the first two carry a unit: (gain, gain,
        // number) gives gain, while (gain, gain, gain) is refused.
        const bool ok = count(3) && isNumericType(types[0]) && types[1] == types[0] && types[2] == numberType();
        return ok ? std::optional(types[0]) : std::nullopt;
    }
    if (name == "random") return count(0) ? std::optional(numberType()) : std::nullopt;
    if (name == "len") {
        return count(1) && (types[0].isArray() || types[0] == stringType()) ? std::optional(numberType())
                                                                            : std::nullopt;
    }
    if (name == "db") return oneOf(numberType()) ? std::optional(gainType()) : std::nullopt;
    if (name == "hz") return oneOf(numberType()) ? std::optional(frequencyType()) : std::nullopt;
    if (name == "beats" || name == "bars" || name == "seconds") {
        return oneOf(numberType()) ? std::optional(durationType()) : std::nullopt;
    }
    if (name == "toBeats" || name == "toSeconds") {
        return oneOf(durationType()) ? std::optional(numberType()) : std::nullopt;
    }
    if (name == "toNumber") {
        return oneOf(gainType()) || oneOf(frequencyType()) ? std::optional(numberType()) : std::nullopt;
    }
    // A table name without a branch above ends here, so its calls would be refused whatever their
    // arguments.
    return std::nullopt;
}

}  // namespace

// Built once, on the first call, in table order; callers share the same list. It includes print,
// although print gives no value.
const std::vector<std::string>& builtinNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const BuiltinRule& rule : kBuiltins) list.emplace_back(rule.name);
        return list;
    }();
    return names;
}

bool isBuiltinName(std::string_view name) { return findRule(name) != nullptr; }

std::optional<TypedExpr> Compilation::builtinCall(const std::string& name, const std::vector<Expr>& args,
                                                  const PathExpr& callee) {
    const BuiltinRule* rule = findRule(name);
    if (!rule) {
        error(DiagnosticCodes::undeclared,
              "Unknown function '" + name + "'." + suggestFunction(name), callee.location,
              pathLength(callee));
        // The call is already lost, but its arguments are still compiled so that mistakes inside
        // them are reported in the same run.
        compileArgumentsForDiagnostics(args);
        return std::nullopt;
    }
    if (name == "print") {
        error(DiagnosticCodes::type, "print() has no value.", callee.location);
        compileArgumentsForDiagnostics(args);
        return std::nullopt;
    }
    std::vector<PExprPtr> typedArgs;
    std::vector<ScriptType> types;
    for (const Expr& arg : args) {
        std::optional<TypedExpr> typed = expression(arg);
        // Stops at the first argument that fails: without its type the rule cannot be judged, and
        // a message about the argument types would only add noise.
        if (!typed) return std::nullopt;
        typedArgs.push_back(typed->expr);
        types.push_back(typed->type);
    }
    std::optional<ScriptType> type = resultType(name, types);
    if (!type) {
        error(DiagnosticCodes::args,
              name + "() expects " + rule->expects + ". Signature: " + rule->signature, callee.location,
              pathLength(callee));
        return std::nullopt;
    }
    // Tested after the argument rule, so random(1) in such a function gets the argument message
    // and not this one. Procedures and automations may call random().
    if (name == "random" && context == BodyContext::pureFunction) {
        error(DiagnosticCodes::pure, "random() is not allowed in a function that returns a value.", callee.location);
        return std::nullopt;
    }
    // The type comes from resultType and not from the folded node, so folding has no say in it.
    return TypedExpr{fold(makeExpr(pexpr::Builtin{name, std::move(typedArgs), callee.location})), std::move(*type)};
}

}  // namespace kova
