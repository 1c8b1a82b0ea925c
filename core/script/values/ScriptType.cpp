/*
 * Builds script types and prints, hashes and compares them. An array type is a chain: each array
 * links to its element type, and the first kind that is not an array ends it. The three walks
 * follow that chain in a loop without checking for null, so every array must hold an element,
 * which both the constructor and array() see to.
 */
#include "script/values/ScriptType.h"

namespace kova {

// Plain kinds leave element_ null; only arrays carry one.
ScriptType::ScriptType(Kind kind) : kind_(kind) {
    if (kind == Kind::array) element_ = std::make_shared<const ScriptType>();
}

ScriptType ScriptType::array(ScriptType element) {
    ScriptType t;
    t.kind_ = Kind::array;
    t.element_ = std::make_shared<const ScriptType>(std::move(element));
    return t;
}

std::string ScriptType::description() const {
    // Iterative, so a deeply nested array type cannot exhaust the stack.
    std::size_t brackets = 0;
    const ScriptType* t = this;
    // For [[gain]] this counts two brackets and stops at gain, giving "[[" + "gain" + "]]".
    while (t->kind_ == Kind::array) {
        ++brackets;
        t = t->element_.get();
    }
    std::string_view name;
    switch (t->kind_) {
        case Kind::number: name = "number"; break;
        case Kind::duration: name = "duration"; break;
        case Kind::gain: name = "gain"; break;
        case Kind::frequency: name = "frequency"; break;
        case Kind::bool_: name = "bool"; break;
        case Kind::string: name = "string"; break;
        case Kind::deck: name = "deck"; break;
        case Kind::void_: name = "void"; break;
        // The loop above has already passed every array, so name is set by one of the other cases.
        case Kind::array: break;
    }
    std::string text(brackets, '[');
    text += name;
    text.append(brackets, ']');
    return text;
}

std::optional<ScriptType> ScriptType::named(std::string_view name) {
    if (name == "number") return number();
    if (name == "duration") return duration();
    if (name == "gain") return gain();
    if (name == "frequency") return frequency();
    if (name == "bool") return boolean();
    if (name == "string") return string();
    if (name == "deck") return deck();
    return std::nullopt;
}

std::size_t ScriptType::hash() const {
    std::size_t h = 0;
    const ScriptType* t = this;
    for (;;) {
        // The + 1 lets number, whose kind is 0, still count: number hashes to 1 and [number] to 9
        // * 31 + 1 = 280.
        h = h * 31 + static_cast<std::size_t>(t->kind_) + 1;
        if (t->kind_ != Kind::array) return h;
        t = t->element_.get();
    }
}

bool ScriptType::operator==(const ScriptType& other) const {
    const ScriptType* a = this;
    const ScriptType* b = &other;
    for (;;) {
        if (a->kind_ != b->kind_) return false;
        if (a->kind_ != Kind::array) return true;
        // Elements are compared by structure, not by pointer, so types built separately can be
        // equal.
        a = a->element_.get();
        b = b->element_.get();
    }
}

}  // namespace kova
