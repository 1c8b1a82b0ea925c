/*
 * Turns script text into a block graph by walking the parser's syntax tree, and gives up at the
 * first node that has no block. Control runs from graph to whole, which checks size, syntax and
 * file shape, and then into blocks and kind, which call each other for nested bodies. Helpers
 * refuse by throwing a VBImportFailure; graph catches it and returns it in place of a graph, so
 * half-built lists are simply unwound. Ids are made afresh here, because the syntax tree supplies
 * none.
 */
#include "features/automation/builder/VBImporter.h"

#include "files/ScriptTextCap.h"

#include <algorithm>
#include <cmath>

#include "script/compiler/ScriptCompiler.h"
#include "script/syntax/Parser.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

std::string VBImportFailure::message() const {
    const std::string tail = construct + " is not supported by the Visual Builder.";
    if (line < 1) return tail;
    return "Line " + std::to_string(line) + ": " + tail;
}

namespace VBImporter {

namespace {

// Being [[noreturn]], this can end a function that must return a value, and lets callers use an
// optional right after testing it.
[[noreturn]] void refuse(std::string construct, int line) {
    throw VBImportFailure{std::move(construct), line};
}

// Shared by the two places that refuse a condition's shape, so both give the same wording.
const std::string computedCondition = "A condition other than '<property> <comparison> <value>'";

// The letter's position in deckLetters is the deck number the blocks store. An unknown letter
// gives an empty result, which callers turn into a refusal naming the full path.
std::optional<int> deckIndex(const std::string& letter) {
    for (std::size_t i = 0; i < deckLetters.size(); ++i)
        if (deckLetters[i] == letter) return static_cast<int>(i);
    return std::nullopt;
}

// A plain number literal (no unit, no sign, no expression) with a whole value in [low, high].
std::optional<int> wholeLiteral(const Expr& expr, int low, int high) {
    const auto* literal = expr.as<Expr::Literal>();
    if (!literal) return std::nullopt;
    const auto x = literal->value.numberValue();
    // With a range of 1 to 16, 16 passes, 2.5 fails the trunc test and 17 fails the range. NaN
    // fails too, as it differs from itself. Testing the range first keeps the cast to int defined.
    if (!x || *x != std::trunc(*x) || *x < low || *x > high) return std::nullopt;
    return static_cast<int>(*x);
}

// Accepts a constant with at most one sign in front, since a signed number arrives as a unary node
// around the literal. `construct` is the phrase used in the refusal when the expression is
// anything else.
VBValue literal(const Expr& expr, const std::string& construct) {
    if (const auto* l = expr.as<Expr::Literal>()) {
        if (auto value = VBValue::from(l->value)) return *value;
    } else if (const auto* u = expr.as<Expr::Unary>()) {
        const auto* operand = u->operand ? u->operand->as<Expr::Literal>() : nullptr;
        if (operand && (u->op == "+" || u->op == "-")) {
            if (auto value = VBValue::from(operand->value)) {
                if (u->op == "+") return *value;
                // Only kinds that use the magnitude can be negated: a magnitude of 6 becomes -6,
                // while a minus before a bool or string falls through to the refusal.
                if (value->kind != VBValue::Kind::bool_ && value->kind != VBValue::Kind::string) {
                    value->magnitude = -value->magnitude;
                    return *value;
                }
            }
        }
    }
    refuse(construct, expr.location().line);
}

// Needed after literal(), which accepts every kind of value: a plain number carries no time unit
// and cannot serve as a length.
bool isDuration(const VBValue& value) {
    return value.kind == VBValue::Kind::beats || value.kind == VBValue::Kind::seconds;
}

// Resolves the property a condition tests. Effect parameters have addresses too and can be
// assigned or ramped, but a condition on one is refused here.
ParamAddress left(const PathExpr& path) {
    const auto address = VBSchema::address(path.segments);
    if (!address || address->area == SchemaArea::fx)
        refuse("A condition on '" + path.text() + "'", path.location.line);
    return *address;
}

// Reduces three shapes to property, operator and value: a bare path becomes "== true", a negated
// path "== false", and a comparison keeps its operator. The path must be on the left, so a
// comparison written with the literal first is refused.
VBCondition condition(const Expr& test) {
    if (const auto* p = test.as<Expr::Path>()) return {left(p->path), "==", VBValue::boolean(true)};
    if (const auto* u = test.as<Expr::Unary>()) {
        if (u->op == "!" && u->operand) {
            if (const auto* p = u->operand->as<Expr::Path>())
                return {left(p->path), "==", VBValue::boolean(false)};
        }
    }
    if (const auto* b = test.as<Expr::Binary>()) {
        const auto& ops = VBCondition::operators;
        const auto* p = b->left ? b->left->as<Expr::Path>() : nullptr;
        if (p && std::find(ops.begin(), ops.end(), b->op) != ops.end()) {
            // Resolved before the right side is read, so an unknown property is reported ahead of
            // a computed value.
            ParamAddress address = left(p->path);
            return {std::move(address), b->op, literal(*b->right, computedCondition)};
        }
        // Only sharpens the message; without this test a compound condition would end in the
        // general refusal below.
        if (b->op == "&&" || b->op == "||")
            refuse(std::string("A compound condition ('") + (b->op == "&&" ? "and" : "or") + "')",
                   test.location().line);
    }
    refuse(computedCondition, test.location().line);
}

// Each accepted shape fixes both the number of path segments and whether an argument is present. A
// near miss, such as "beat" with an argument or trigger number 17, matches none and reaches the
// refusal at the end.
VBEvent event(const EventSpec& spec, int line) {
    const auto& parts = spec.path.segments;
    const std::string path = spec.path.text();
    if (parts.size() == 1 && !spec.argument) {
        if (parts[0] == "beat") return VBEvent::beat();
        if (parts[0] == "bar") return VBEvent::bar();
    }
    if (parts.size() == 1 && parts[0] == "trigger" && spec.argument) {
        if (const auto number = wholeLiteral(*spec.argument, 1, 16)) return VBEvent::trigger(*number);
    }
    if (parts.size() == 3 && parts[0] == "deck" && !spec.argument) {
        const auto deck = deckIndex(parts[1]);
        const auto& events = ScriptSchema::deckEvents();
        // The name must be one of the schema's deck events; a known deck alone is not enough.
        const bool known =
            std::any_of(events.begin(), events.end(), [&](const EventDef& e) { return e.name == parts[2]; });
        if (deck && known) return VBEvent::deckEvent(*deck, parts[2]);
    }
    refuse("The event '" + path + "'", line);
}

// Declared ahead because kind() calls it for nested bodies while its own definition calls kind().
std::vector<VBBlock> blocks(const std::vector<Stmt>& statements, bool topLevel);

// Maps a call to a deck action or to an effect switch. The two three-segment forms cannot be
// confused, as one starts with "deck" and the other with "fx".
VBKind call(const StmtKind::Call& c, int line) {
    const auto& parts = c.callee.segments;
    const std::string path = c.callee.text();
    if (parts.size() == 3 && parts[0] == "deck") {
        const auto deck = deckIndex(parts[1]);
        if (deck && ScriptSchema::deckAction(parts[2])) {
            VBKind::DeckAction action{};
            action.deck = *deck;
            action.action = parts[2];
            for (const Expr& argument : c.arguments)
                action.args.push_back(literal(argument, "A computed argument of '" + path + "'"));
            return {std::move(action)};
        }
    }
    // deck.L.fx.E.op or fx.E.op without arguments.
    const bool deckRack = parts.size() == 5 && parts[0] == "deck" && parts[2] == "fx";
    const bool masterRack = parts.size() == 3 && parts[0] == "fx";
    if ((deckRack || masterRack) && c.arguments.empty()) {
        // In deck.L.fx.E.op the effect is segment 3 and the operation segment 4; in fx.E.op they
        // are segments 1 and 2.
        const std::size_t e = deckRack ? 3 : 1;
        const auto effect = effectKindFromString(parts[e]);
        const std::string& op = parts[e + 1];
        const std::optional<int> deck = deckRack ? deckIndex(parts[1]) : std::nullopt;
        // An empty deck is right for the master rack, but for a deck rack it means an unknown
        // letter. Without the (masterRack || deck) test such a call would become a master rack
        // block.
        if (effect && (masterRack || deck) && (op == "enable" || op == "disable" || op == "toggle")) {
            VBKind::Effect block{};
            block.rack = deck;
            block.effect = *effect;
            block.op = op == "enable"    ? VBEffectOp::enable()
                       : op == "disable" ? VBEffectOp::disable()
                                         : VBEffectOp::toggle();
            return {std::move(block)};
        }
    }
    refuse("A call to '" + path + "'", line);
}

// Builds the block from a literal duration and a body made up of ramps alone.
VBKind over(const StmtKind::Over& o, int line) {
    VBKind::Over block{};
    block.duration = literal(o.duration, "A computed 'over' duration");
    if (!isDuration(block.duration)) refuse("An 'over' length that is not a duration", line);
    block.curve = o.curve;
    for (const Stmt& statement : o.body) {
        const auto* ramp = statement.as<StmtKind::Ramp>();
        // Reports the line of the offending statement, not the line where the 'over' block starts.
        if (!ramp) refuse("A statement other than a ramp inside an 'over' block", statement.location.line);
        const std::string path = ramp->target.text();
        const auto target = VBSchema::address(ramp->target.segments);
        if (!target) refuse("A ramp of '" + path + "'", statement.location.line);
        block.ramps.push_back(
            {UUID::random(), *target, literal(ramp->value, "A computed ramp target for '" + path + "'")});
    }
    return {std::move(block)};
}

// Tries the statement types in turn, building a block or refusing. `topLevel` is true only for
// statements directly in the automation's body, and only the event handler branch looks at it.
VBKind kind(const Stmt& statement, bool topLevel) {
    const int line = statement.location.line;
    const auto& node = statement.kind.node;
    if (const auto* d = std::get_if<StmtKind::Declare>(&node))
        refuse(
            std::string("A variable declaration ('") + (d->isMutable ? "var" : "let") + " " + d->name + "')",
            line);
    if (const auto* a = std::get_if<StmtKind::Assign>(&node)) {
        const std::string path = a->target.text();
        const auto address = VBSchema::address(a->target.segments);
        if (!address) refuse("An assignment to '" + path + "'", line);
        VBValue value = literal(a->value, "A computed value assigned to '" + path + "'");
        // An assignment to an effect parameter becomes an Effect block with a set operation, on
        // the rack named by the address; other addresses become SetParam.
        if (address->area == SchemaArea::fx && address->effect) {
            VBKind::Effect effect{};
            effect.rack = address->deck;
            effect.effect = *address->effect;
            effect.op = VBEffectOp::set(address->key, std::move(value));
            return {std::move(effect)};
        }
        return {VBKind::SetParam{*address, std::move(value)}};
    }
    // Ramps inside an 'over' block are consumed by over() and never arrive here, so this one must
    // stand outside.
    if (const auto* r = std::get_if<StmtKind::Ramp>(&node))
        refuse("A ramp of '" + r->target.text() + "' outside an 'over' block", line);
    if (const auto* c = std::get_if<StmtKind::Call>(&node)) return call(*c, line);
    if (const auto* w = std::get_if<StmtKind::Wait>(&node)) {
        if (const auto* d = std::get_if<WaitSpec::Duration>(&w->spec.value)) {
            VBValue value = literal(d->duration, "A computed wait");
            if (!isDuration(value)) refuse("A wait that is not a duration", line);
            return {VBKind::Wait{VBWait::forDuration(std::move(value))}};
        }
        if (std::holds_alternative<WaitSpec::NextBeat>(w->spec.value))
            return {VBKind::Wait{VBWait::nextBeat()}};
        if (std::holds_alternative<WaitSpec::NextBar>(w->spec.value))
            return {VBKind::Wait{VBWait::nextBar()}};
        refuse("'wait until'", line);
    }
    if (std::holds_alternative<StmtKind::At>(node)) refuse("An 'at' block", line);
    if (const auto* o = std::get_if<StmtKind::Over>(&node)) return over(*o, line);
    if (std::holds_alternative<StmtKind::Every>(node)) refuse("An 'every' loop", line);
    if (const auto* r = std::get_if<StmtKind::RepeatLoop>(&node)) {
        // A literal outside 0 to 10000, such as 10001, yields an empty result as well and gets the
        // same refusal as a computed count.
        const auto count = wholeLiteral(r->count, 0, 10000);
        if (!count) refuse("A 'repeat' with a computed count", line);
        VBKind::Loop loop{};
        loop.count = *count;
        loop.body = blocks(r->body, false);
        return {std::move(loop)};
    }
    if (std::holds_alternative<StmtKind::ForRange>(node) || std::holds_alternative<StmtKind::ForIn>(node))
        refuse("A 'for' loop", line);
    if (std::holds_alternative<StmtKind::WhileLoop>(node)) refuse("A 'while' loop", line);
    if (const auto* i = std::get_if<StmtKind::IfElse>(&node)) {
        VBKind::Condition block{};
        block.condition = condition(i->condition);
        block.then = blocks(i->thenBody, false);
        // A script without an else leaves `otherwise` unset, which differs from an else with an
        // empty body: that gives an empty list.
        if (i->elseBody) block.otherwise = blocks(*i->elseBody, false);
        return {std::move(block)};
    }
    if (const auto* on = std::get_if<StmtKind::On>(&node)) {
        if (!topLevel) refuse("An event handler nested inside another block", line);
        VBKind::Event block{};
        block.event = event(on->event, line);
        block.once = on->once;
        block.body = blocks(on->body, false);
        return {std::move(block)};
    }
    if (std::holds_alternative<StmtKind::ReturnValue>(node)) refuse("'return'", line);
    if (std::holds_alternative<StmtKind::Stop>(node)) return {VBKind::Stop{}};
    if (std::holds_alternative<StmtKind::BreakLoop>(node)) refuse("'break'", line);
    // Reached by elimination, without a test. A statement type added to the syntax tree would be
    // reported as 'continue' until it gets a branch above.
    refuse("'continue'", line);
}

// Keeps source order, one block per statement. If kind() throws, the list built so far is dropped
// with it.
std::vector<VBBlock> blocks(const std::vector<Stmt>& statements, bool topLevel) {
    std::vector<VBBlock> list;
    list.reserve(statements.size());
    for (const Stmt& statement : statements) {
        const UUID id = UUID::random();
        list.push_back({id, kind(statement, topLevel)});
    }
    return list;
}

VBGraph whole(std::string_view source) {
    // The compiler's own cap comes first: past it a script never compiles, and parsing a
    // multi-megabyte line into blocks would take seconds and hundreds of megabytes.
    if (!ScriptTextCap::fits(source)) refuse("A script larger than 256 KB", 0);
    const ParseResult parsed = Parser::parse(source, false);
    // Runs before the tree is used, because the parser hands back a file beside its diagnostics
    // even when there are errors. Diagnostics of lower severity do not stop the import.
    for (const Diagnostic& d : parsed.diagnostics)
        if (d.severity == DiagnosticSeverity::error)
            refuse("A script with syntax errors (" + d.message + ")", d.location.line);
    const ScriptFile& file = parsed.file;
    // These checks go by type of declaration, not by position: a constant is reported first even
    // if a function stands above it.
    if (!file.constants.empty()) refuse("A top-level constant", file.constants.front().location.line);
    if (!file.functions.empty())
        refuse("A function ('" + file.functions.front().name + "')", file.functions.front().location.line);
    if (file.automations.empty()) refuse("A script without an automation", 0);
    if (file.automations.size() > 1)
        refuse("A second automation in the same script", file.automations[1].location.line);
    const AutomationDecl& automation = file.automations.front();
    VBGraph graph;
    graph.name = automation.name;
    graph.quantize = automation.quantize;
    graph.blocks = blocks(automation.body, true);
    return graph;
}

}  // namespace

std::variant<VBGraph, VBImportFailure> graph(std::string_view source) {
    try {
        return whole(source);
    } catch (const VBImportFailure& failure) {
        return failure;
    } catch (...) {
        // Catches everything else, such as std::bad_alloc, so that callers need only look at the
        // result. The message then reads "This script is not supported by the Visual Builder."
        return VBImportFailure{"This script", 0};
    }
}

}  // namespace VBImporter

}  // namespace kova
