/*
 * Turns parse results into short strings and lists that the parser tests can compare with
 * literals. One render overload walks an expression tree recursively, the other joins diagnostics,
 * and automationBody takes out the statements to inspect. The functions are inline because several
 * test sources include this header.
 */
#pragma once

#include "script/syntax/Parser.h"

#include <string>
#include <vector>

namespace kova::test {

// A compact text of an expression tree: (+ 1 (* 2 3)), deck.A.play(), [1, 2], (index a 1).
inline std::string render(const Expr& e) {
    // Recursion goes one call deeper per tree level. A chain such as 1+1+1 adds a level per
    // operator, so very long chains should not be rendered.
    switch (e.kind()) {
        case Expr::Kind::literal: return e.as<Expr::Literal>()->value.description();
        case Expr::Kind::path: return e.as<Expr::Path>()->path.text();
        case Expr::Kind::call: {
            const auto* c = e.as<Expr::Call>();
            std::string out = c->callee.text() + "(";
            // The separator goes before the second and later arguments, so an empty list gives
            // "f()".
            for (std::size_t i = 0; i < c->arguments.size(); ++i) out += (i ? ", " : "") + render(c->arguments[i]);
            return out + ")";
        }
        case Expr::Kind::unary: {
            const auto* u = e.as<Expr::Unary>();
            return "(" + u->op + " " + render(*u->operand) + ")";
        }
        case Expr::Kind::binary: {
            const auto* b = e.as<Expr::Binary>();
            return "(" + b->op + " " + render(*b->left) + " " + render(*b->right) + ")";
        }
        case Expr::Kind::array: {
            const auto* a = e.as<Expr::Array>();
            std::string out = "[";
            for (std::size_t i = 0; i < a->elements.size(); ++i) out += (i ? ", " : "") + render(a->elements[i]);
            return out + "]";
        }
        case Expr::Kind::index: {
            const auto* x = e.as<Expr::Index>();
            return "(index " + render(*x->base) + " " + render(*x->index) + ")";
        }
    }
    return "?";
}

// "line:column CODE message" per diagnostic, joined by " | ".
inline std::string render(const std::vector<Diagnostic>& diagnostics) {
    // No diagnostics gives an empty string, which tests compare with "" to demand a clean parse.
    std::string out;
    for (const auto& d : diagnostics) {
        if (!out.empty()) out += " | ";
        out += std::to_string(d.location.line) + ":" + std::to_string(d.location.column) + " " + d.code + " " +
               d.message;
    }
    return out;
}

// The statements of the single automation of a source, or an empty list.
inline std::vector<Stmt> automationBody(const ParseResult& r) {
    // Returns a copy, so the argument may be a temporary. Two or more automations also give an
    // empty list.
    return r.file.automations.size() == 1 ? r.file.automations[0].body : std::vector<Stmt>{};
}

}  // namespace kova::test
