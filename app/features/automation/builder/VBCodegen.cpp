/*
 * Turns a block graph into script text in one pass over the tree. source writes the opening
 * comment, the automation header and the last brace, and emit fills the space between, calling
 * itself for nested bodies one level deeper. Names held as free text go through small helpers that
 * test them with isIdentifier or isDottedIdentifier and fall back to quoting. Lines gather in one
 * shared vector without line ends and are joined at the end, so the recursion has just a depth to
 * carry along.
 */
#include "features/automation/builder/VBCodegen.h"

#include <algorithm>

#include "script/syntax/Lexer.h"
#include "script/values/ScriptLanguage.h"

namespace kova::VBCodegen {

namespace {

// A deck outside A to D is written as "?", as a parameter address shows it: the compiler then
// reports that block's line, where a clamped letter would silently drive another deck.
std::string_view letter(int deck) {
    // The check comes before the cast: a negative deck turned into size_t would index far past the
    // table.
    if (deck < 0 || deck > 3) return "?";
    return deckLetters[static_cast<std::size_t>(deck)];
}

// Borrows VBValue's string form, so a quoted name follows the same rule as a string value held by
// the graph.
std::string asQuoted(std::string_view text) {
    return VBValue::string(std::string(text)).source();
}

// A name as it stands when it is one token of its kind, else as a quoted string.
std::string name(std::string_view text) {
    return isIdentifier(text) ? std::string(text) : asQuoted(text);
}
// Unlike name, lets dots through: "a.b" stays bare here, while name would quote it.
std::string key(std::string_view text) {
    return isDottedIdentifier(text) ? std::string(text) : asQuoted(text);
}

// A key that needs quotes is cleared in a copy first, so description writes just the part before
// it and the quoted key can follow.
std::string address(const ParamAddress& a) {
    if (isDottedIdentifier(a.key)) return a.description();
    ParamAddress head = a;
    head.key.clear();
    return head.description() + asQuoted(a.key);  // the description ends in the "." before the key
}

// A deck event is put together here because its name is free text; the other kinds write
// themselves. An empty name fails isIdentifier and is quoted.
std::string event(const VBEvent& e) {
    if (e.kind == VBEvent::Kind::deck) return "deck." + std::string(letter(e.deck)) + "." + name(e.name);
    return e.source();
}

// Operators are not identifiers, so the test is membership of the list operatorsFor also offers.
std::string comparison(std::string_view op) {
    const auto& ops = VBCondition::operators;
    return std::find(ops.begin(), ops.end(), op) != ops.end() ? std::string(op) : asQuoted(op);
}

// The byte count of a UTF-8 character, read from its first byte: 0xE2 gives 3. A stray
// continuation byte counts as 1, so a caller stepping by the result still moves forward.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Space separators (Unicode Zs) and the tab, as UTF-8.
bool isSpace(std::string_view s) {
    static constexpr std::string_view spaces[] = {" ",      "\t",     "\u00A0", "\u1680", "\u2000", "\u2001",
                                                  "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                  "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    return std::find(std::begin(spaces), std::end(spaces), s) != std::end(spaces);
}

}  // namespace

bool isIdentifier(std::string_view text) {
    if (text.empty()) return false;
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Pure ASCII is settled without a lexer: "_a1" passes, "1a" and "a b" do not.
    if (ascii) {
        const auto letter = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        };
        if (!letter(text[0])) return false;
        return std::all_of(text.begin(), text.end(),
                           [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
    }
    // Letters beyond ASCII: ask the lexer, so the answer is exactly what the compiler will read.
    Lexer lexer(text);
    const TokenList tokens = lexer.tokenize();
    // Two tokens are the identifier and the end marker. The text is compared as well, so input of
    // which the token covers just a part, such as a word with blanks around it, does not pass.
    return lexer.diagnostics().empty() && tokens.size() == 2 && tokens[0].is(TokenKind::Tag::identifier) &&
           tokens[0].kind.text() == text;
}

// Tests the pieces between the dots one by one. An empty piece fails, which rejects "", ".a" and
// "a..b". For "a." start becomes 2, the size of the text, where substr is still valid and gives
// the empty piece that ends the loop with false.
bool isDottedIdentifier(std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (!isIdentifier(
                text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string scriptName(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Steps onto the \n of a \r\n pair, so the pair becomes one space and not two.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        text += raw[i] == '\n' || raw[i] == '\r' ? ' ' : raw[i];
    }
    std::size_t first = 0;
    while (first < text.size()) {
        // The cap matters for a character cut short at the end of the text: without it first could
        // pass the size and the substr after the loops would throw.
        const std::size_t n =
            std::min(utf8Length(static_cast<unsigned char>(text[first])), text.size() - first);
        if (!isSpace(std::string_view(text).substr(first, n))) break;
        first += n;
    }
    std::size_t last = text.size();
    while (last > first) {
        // Walks back over continuation bytes (10xxxxxx) to the start of the last character, since
        // isSpace compares whole characters. For U+3000 that is two steps back from its third
        // byte.
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isSpace(std::string_view(text).substr(start, last - start))) break;
        last = start;
    }
    text = text.substr(first, last - first);
    return text.empty() ? "Untitled" : text;
}

// A block with a body pushes its opening line, lets emit append the body and then pushes the
// closing brace, so this order is what pairs the braces. A negative depth counts as 0, which keeps
// the cast from asking for a huge indent; depth 2 gives 8 spaces.
void emit(const std::vector<VBBlock>& blocks, int depth, std::vector<std::string>& lines) {
    const std::string ind(static_cast<std::size_t>(std::max(depth, 0)) * 4, ' ');
    for (const VBBlock& block : blocks) {
        const VBKind& kind = block.kind;
        if (const auto* e = kind.as<VBKind::Event>()) {
            // Deck 0, name trackEnd and once set give "on deck.A.trackEnd once {".
            lines.push_back(ind + "on " + event(e->event) + (e->once ? " once" : "") + " {");
            emit(e->body, depth + 1, lines);
            lines.push_back(ind + "}");
        } else if (const auto* w = kind.as<VBKind::Wait>()) {
            switch (w->wait.kind) {
                case VBWait::Kind::duration:
                    lines.push_back(ind + "wait " + w->wait.duration.source());
                    break;
                case VBWait::Kind::nextBeat:
                    lines.push_back(ind + "wait nextBeat");
                    break;
                case VBWait::Kind::nextBar:
                    lines.push_back(ind + "wait nextBar");
                    break;
            }
        } else if (const auto* a = kind.as<VBKind::DeckAction>()) {
            // The parentheses are written even without arguments: deck 0 with play gives
            // "deck.A.play()".
            std::string line = ind + "deck." + std::string(letter(a->deck)) + "." + name(a->action) + "(";
            for (std::size_t i = 0; i < a->args.size(); ++i) {
                if (i > 0) line += ", ";
                line += a->args[i].source();
            }
            lines.push_back(line + ")");
        } else if (const auto* s = kind.as<VBKind::SetParam>()) {
            lines.push_back(ind + address(s->address) + " = " + s->value.source());
        } else if (const auto* f = kind.as<VBKind::Effect>()) {
            std::string line = ind;
            // Without a rack the line starts at "fx.", which is how the master rack is written.
            if (f->rack) line += "deck." + std::string(letter(*f->rack)) + ".";
            line += "fx." + std::string(toString(f->effect));
            switch (f->op.kind) {
                case VBEffectOp::Kind::enable:
                    line += ".enable()";
                    break;
                case VBEffectOp::Kind::disable:
                    line += ".disable()";
                    break;
                case VBEffectOp::Kind::toggle:
                    line += ".toggle()";
                    break;
                case VBEffectOp::Kind::set:
                    line += "." + key(f->op.key) + " = " + f->op.value.source();
                    break;
            }
            lines.push_back(std::move(line));
        } else if (const auto* o = kind.as<VBKind::Over>()) {
            lines.push_back(ind + "over " + o->duration.source() +
                            (o->curve ? " curve " + name(*o->curve) : "") + " {");
            // Ramps are not blocks and do not pass through emit; the four extra spaces match its
            // next depth.
            for (const VBRamp& ramp : o->ramps)
                lines.push_back(ind + "    " + address(ramp.target) + " -> " + ramp.value.source());
            lines.push_back(ind + "}");
        } else if (const auto* c = kind.as<VBKind::Condition>()) {
            lines.push_back(ind + "if " + address(c->condition.left) + " " + comparison(c->condition.op) +
                            " " + c->condition.right.source() + " {");
            emit(c->then, depth + 1, lines);
            // An else branch that exists but is empty is still written, so it stays distinct from
            // a condition without one.
            if (c->otherwise) {
                lines.push_back(ind + "} else {");
                emit(*c->otherwise, depth + 1, lines);
            }
            lines.push_back(ind + "}");
        } else if (const auto* l = kind.as<VBKind::Loop>()) {
            // A negative count is written as 0. The upper limit is not applied here; clampedCount
            // holds it.
            lines.push_back(ind + "repeat " + std::to_string(std::max(l->count, 0)) + " {");
            emit(l->body, depth + 1, lines);
            lines.push_back(ind + "}");
        } else {
            // Stop is whatever the tests above leave over, so a new kind needs its own branch or
            // it would be written as "stop".
            lines.push_back(ind + "stop");
        }
    }
}

std::string source(const VBGraph& graph) {
    std::vector<std::string> lines;
    // An estimate: two lines for a block, plus the comment, the header and the last brace. Else
    // lines and ramps may exceed it, and the vector then simply grows.
    lines.reserve(static_cast<std::size_t>(VBTree::count(graph.blocks)) * 2 + 3);
    lines.emplace_back("// Built with the KOVA DJ Visual Builder.");
    std::string head = "automation " + asQuoted(scriptName(graph.name));
    if (graph.quantize == StartQuantize::beat) head += " quantize beat";
    if (graph.quantize == StartQuantize::bar) head += " quantize bar";
    lines.push_back(head + " {");
    emit(graph.blocks, 1, lines);
    lines.emplace_back("}");
    // Adds one for each line's \n, so the result is built in a single allocation.
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 1;
    std::string out;
    out.reserve(size);
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace kova::VBCodegen
