#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The static type of a script value. `bool` and `void` are C++ keywords, so those two cases
// carry a trailing underscore. Array types hold their element type through a shared immutable
// pointer: copies are cheap and arrays of arrays nest.
class ScriptType {
public:
    enum class Kind { number, duration, gain, frequency, bool_, string, deck, void_, array };

    ScriptType() = default;  // number
    explicit ScriptType(Kind kind);  // a plain kind; Kind::array gives an array of number

    static ScriptType number() { return ScriptType(Kind::number); }
    static ScriptType duration() { return ScriptType(Kind::duration); }
    static ScriptType gain() { return ScriptType(Kind::gain); }
    static ScriptType frequency() { return ScriptType(Kind::frequency); }
    static ScriptType boolean() { return ScriptType(Kind::bool_); }
    static ScriptType string() { return ScriptType(Kind::string); }
    static ScriptType deck() { return ScriptType(Kind::deck); }
    static ScriptType voidType() { return ScriptType(Kind::void_); }
    static ScriptType array(ScriptType element);

    Kind kind() const { return kind_; }
    bool isArray() const { return kind_ == Kind::array; }
    // The element type of an array; null for every other kind.
    const ScriptType* element() const { return element_.get(); }

    // As written in scripts: "number", …, "void"; arrays "[" + element + "]", e.g. [[gain]].
    std::string description() const;

    // The type for a simple type name of a script: "number", "duration", "gain", "frequency",
    // "bool", "string" or "deck"; anything else ("void", "[gain]", "Number") is absent.
    static std::optional<ScriptType> named(std::string_view name);

    std::size_t hash() const;
    bool operator==(const ScriptType& other) const;

private:
    Kind kind_ = Kind::number;
    std::shared_ptr<const ScriptType> element_;
};

}  // namespace kova

template <>
struct std::hash<kova::ScriptType> {
    std::size_t operator()(const kova::ScriptType& t) const noexcept { return t.hash(); }
};
