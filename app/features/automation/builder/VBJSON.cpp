/*
 * Converts graphs, and single blocks, kinds and values, to compact JSON and back. Writer appends
 * directly to one string while it descends from graph to blocks to kinds; reading first parses the
 * text into a tree, which Reader descends in the same way. Both halves express a choice as an
 * object whose one case key holds a payload object, with "_0" and "_1" for unnamed members, so a
 * changed key or case must be changed in both. Writing gives an empty optional for a number JSON
 * cannot hold, while reading throws VBJSONError at the first mismatch.
 */
#include "features/automation/builder/VBJSON.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "library/LibraryJSON.h"

namespace kova::VBJSON {

namespace {

// ---- Writing
//
// Keys are written in the order of their bytes, fixed per object below ("_0" and "_1" sort
// before lower-case letters), so no sorting happens at run time.

class Writer {
public:
    std::string out;
    // Turns false at the first infinite or NaN number and stays so; written() then discards the
    // whole text.
    bool finite = true;

    // Appends without escaping, so it is used only for JSON text fixed in the code. Names and
    // other data go through string().
    void raw(std::string_view text) { out += text; }

    // Writes a quoted JSON string that is valid UTF-8 whatever bytes come in: ASCII is handled
    // byte by byte, longer sequences are copied whole once checked.
    void string(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        out += '"';
        std::size_t i = 0;
        while (i < text.size()) {
            // Where char is signed, a byte such as 0xC3 would be negative and pass the ASCII test
            // below; the cast prevents that.
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                switch (c) {
                    case '"':
                        out += "\\\"";
                        break;
                    case '\\':
                        out += "\\\\";
                        break;
                    case '/':
                        // JSON allows a bare slash, yet it is written escaped: a/b becomes a\/b.
                        // Parsers read both forms alike, but the bytes differ.
                        out += "\\/";
                        break;
                    case '\b':
                        out += "\\b";
                        break;
                    case '\f':
                        out += "\\f";
                        break;
                    case '\n':
                        out += "\\n";
                        break;
                    case '\r':
                        out += "\\r";
                        break;
                    case '\t':
                        out += "\\t";
                        break;
                    default:
                        if (c < 0x20) {
                            out += "\\u00";
                            out += hex[c >> 4];
                            out += hex[c & 0x0F];
                        } else {
                            out += static_cast<char>(c);
                        }
                }
                ++i;
                continue;
            }
            const std::size_t length = validSequence(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid UTF-8 sequence
                // Skips just the one byte, so text after a broken sequence survives: 0xE2 followed
                // by 'A' at the end gives U+FFFD and then A.
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
        }
        out += '"';
    }

    // std::to_chars gives the shortest text that reads back to the same double, whatever the
    // locale: 0.1 stays 0.1 and 2.0 becomes 2.
    void number(double x) {
        if (!std::isfinite(x)) {
            finite = false;
            // The zero only keeps the text well formed while writing goes on; it never reaches a
            // caller, because the flag is now down.
            out += '0';
            return;
        }
        // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters,
        // so the conversion cannot run out of room and its error code needs no test.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
        out.append(buffer, result.ptr);
    }

    void integer(long long n) {
        // A 64-bit integer needs at most 20 characters, sign included.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
        out.append(buffer, result.ptr);
    }

    void boolean(bool b) { out += b ? "true" : "false"; }
    void uuid(const UUID& id) {
        out += '"';
        out += id.toString();
        out += '"';
    }

    // The first switch opens two objects, which the final "}}" closes: the number 2 becomes
    // {"number":{"_0":2}}. The kind also decides which field holds the payload: flag, text or
    // magnitude.
    void value(const VBValue& v) {
        switch (v.kind) {
            case VBValue::Kind::number:
                raw("{\"number\":{\"_0\":");
                break;
            case VBValue::Kind::gain:
                raw("{\"gain\":{\"_0\":");
                break;
            case VBValue::Kind::frequency:
                raw("{\"frequency\":{\"_0\":");
                break;
            case VBValue::Kind::beats:
                raw("{\"beats\":{\"_0\":");
                break;
            case VBValue::Kind::seconds:
                raw("{\"seconds\":{\"_0\":");
                break;
            case VBValue::Kind::bool_:
                raw("{\"bool\":{\"_0\":");
                break;
            case VBValue::Kind::string:
                raw("{\"string\":{\"_0\":");
                break;
        }
        if (v.kind == VBValue::Kind::bool_) {
            boolean(v.flag);
        } else if (v.kind == VBValue::Kind::string) {
            string(v.text);
        } else {
            number(v.magnitude);
        }
        raw("}}");
    }

    // An unset deck or effect is left out rather than written as null. Since "area" always comes
    // first, each later key can bring its own leading comma.
    void address(const ParamAddress& a) {
        raw("{\"area\":");
        string(toString(a.area));
        if (a.deck) {
            raw(",\"deck\":");
            integer(*a.deck);
        }
        if (a.effect) {
            raw(",\"effect\":");
            string(toString(*a.effect));
        }
        raw(",\"key\":");
        string(a.key);
        raw("}");
    }

    // Beat and bar carry no data but still hold an empty object, because enumCase() on the reading
    // side insists on an object as payload.
    void event(const VBEvent& e) {
        switch (e.kind) {
            case VBEvent::Kind::deck:
                raw("{\"deck\":{\"_0\":");
                integer(e.deck);
                raw(",\"_1\":");
                string(e.name);
                raw("}}");
                break;
            case VBEvent::Kind::beat:
                raw("{\"beat\":{}}");
                break;
            case VBEvent::Kind::bar:
                raw("{\"bar\":{}}");
                break;
            case VBEvent::Kind::trigger:
                raw("{\"trigger\":{\"_0\":");
                integer(e.number);
                raw("}}");
                break;
        }
    }

    // Calls itself through block() and kind() for nested bodies, so the call depth follows the
    // nesting of the graph. An empty list gives [].
    void blocks(const std::vector<VBBlock>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            block(list[i]);
        }
        out += ']';
    }

    void block(const VBBlock& b) {
        raw("{\"id\":");
        uuid(b.id);
        raw(",\"kind\":");
        kind(b.kind);
        out += '}';
    }

    // The visit picks the kindNode overload by the node's type, so a new kind of block does not
    // compile until it has an overload here.
    void kind(const VBKind& k) {
        std::visit([this](const auto& node) { kindNode(node); }, k.node);
    }

    void kindNode(const VBKind::Event& e) {
        raw("{\"event\":{\"_0\":");
        event(e.event);
        raw(",\"body\":");
        blocks(e.body);
        raw(",\"once\":");
        boolean(e.once);
        raw("}}");
    }
    // Two choices are nested, the block kind and then the wait kind:
    // {"wait":{"_0":{"nextBeat":{}}}}.
    void kindNode(const VBKind::Wait& w) {
        raw("{\"wait\":{\"_0\":");
        switch (w.wait.kind) {
            case VBWait::Kind::duration:
                raw("{\"duration\":{\"_0\":");
                value(w.wait.duration);
                raw("}}");
                break;
            case VBWait::Kind::nextBeat:
                raw("{\"nextBeat\":{}}");
                break;
            case VBWait::Kind::nextBar:
                raw("{\"nextBar\":{}}");
                break;
        }
        raw("}}");
    }
    void kindNode(const VBKind::DeckAction& a) {
        raw("{\"deckAction\":{\"action\":");
        string(a.action);
        raw(",\"args\":[");
        for (std::size_t i = 0; i < a.args.size(); ++i) {
            if (i > 0) out += ',';
            value(a.args[i]);
        }
        raw("],\"deck\":");
        integer(a.deck);
        raw("}}");
    }
    void kindNode(const VBKind::SetParam& s) {
        raw("{\"setParam\":{\"_0\":");
        address(s.address);
        raw(",\"_1\":");
        value(s.value);
        raw("}}");
    }
    // The operation is a choice of its own inside the effect. Only "set" has members, the
    // parameter's key and its value.
    void kindNode(const VBKind::Effect& e) {
        raw("{\"effect\":{\"effect\":");
        string(toString(e.effect));
        raw(",\"op\":");
        switch (e.op.kind) {
            case VBEffectOp::Kind::enable:
                raw("{\"enable\":{}}");
                break;
            case VBEffectOp::Kind::disable:
                raw("{\"disable\":{}}");
                break;
            case VBEffectOp::Kind::toggle:
                raw("{\"toggle\":{}}");
                break;
            case VBEffectOp::Kind::set:
                raw("{\"set\":{\"key\":");
                string(e.op.key);
                raw(",\"value\":");
                value(e.op.value);
                raw("}}");
                break;
        }
        // An effect on the master rack has no rack number, so the key is omitted; the reader takes
        // its absence to mean the same.
        if (e.rack) {
            raw(",\"rack\":");
            integer(*e.rack);
        }
        raw("}}");
    }
    void kindNode(const VBKind::Over& o) {
        raw("{\"over\":{");
        // The optional curve sorts first, so it brings a trailing comma instead of a leading one;
        // the duration that always follows makes that valid.
        if (o.curve) {
            raw("\"curve\":");
            string(*o.curve);
            out += ',';
        }
        raw("\"duration\":");
        value(o.duration);
        raw(",\"ramps\":[");
        for (std::size_t i = 0; i < o.ramps.size(); ++i) {
            if (i > 0) out += ',';
            raw("{\"id\":");
            uuid(o.ramps[i].id);
            raw(",\"target\":");
            address(o.ramps[i].target);
            raw(",\"value\":");
            value(o.ramps[i].value);
            out += '}';
        }
        raw("]}}");
    }
    void kindNode(const VBKind::Condition& c) {
        raw("{\"condition\":{\"_0\":{\"left\":");
        address(c.condition.left);
        raw(",\"op\":");
        string(c.condition.op);
        raw(",\"right\":");
        value(c.condition.right);
        // Closes only the test object under "_0"; the branches that follow are its siblings in the
        // condition's payload.
        out += '}';
        // A missing else is omitted, while an else without blocks is written as []. Reading keeps
        // the two apart, so the distinction survives a round trip.
        if (c.otherwise) {
            raw(",\"otherwise\":");
            blocks(*c.otherwise);
        }
        raw(",\"then\":");
        blocks(c.then);
        raw("}}");
    }
    void kindNode(const VBKind::Loop& l) {
        raw("{\"loop\":{\"body\":");
        blocks(l.body);
        raw(",\"count\":");
        integer(l.count);
        raw("}}");
    }
    void kindNode(const VBKind::Stop&) { raw("{\"stop\":{}}"); }

    void graph(const VBGraph& g) {
        raw("{\"blocks\":");
        blocks(g.blocks);
        raw(",\"name\":");
        string(g.name);
        raw(",\"quantize\":");
        string(toString(g.quantize));
        out += '}';
    }

private:
    // The length of the valid UTF-8 sequence (2 to 4 bytes) at `i`, or 0.
    static std::size_t validSequence(std::string_view text, std::size_t i) {
        // Reads bytes as unsigned, for the range comparisons and bit masks below.
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char c = at(i);
        std::size_t length = 0;
        char32_t cp = 0;
        // 0xC0 and 0xC1 are left out because they could only begin an overlong two-byte form. That
        // is why the length test further down covers just three and four bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return 0;
        }
        // A sequence cut off by the end of the text is invalid; testing this first also keeps the
        // loop inside the view.
        if (i + length > text.size()) return 0;
        for (std::size_t k = 1; k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) return 0;
            // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82
            // and then to 0x20AC.
            cp = (cp << 6) | (at(i + k) & 0x3F);
        }
        // Well-formed bits can still be invalid: E0 80 AF would spell 0x2F in three bytes, values
        // past 0x10FFFF do not exist, and 0xD800 to 0xDFFF are surrogates, which UTF-8 excludes.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return length;
    }
};

// Runs one of the Writer's methods, chosen by the callable, on a fresh Writer. The finite flag can
// be judged only after the whole text is written, since a bad number may sit at any depth.
template <typename Write>
std::optional<std::string> written(Write write) {
    Writer writer;
    write(writer);
    if (!writer.finite) return std::nullopt;
    return std::move(writer.out);
}

// ---- Reading

using nlohmann::json;

// Every reading error leaves through here, so callers have one exception type to catch. Being
// [[noreturn]], it lets helpers go on without an else.
[[noreturn]] void fail(const std::string& message) {
    throw VBJSONError(message);
}

// Returns its argument so the check can sit inside a larger expression. `what` is the phrase that
// opens the message, as in "a block must be an object".
const json& object(const json& j, const char* what) {
    if (!j.is_object()) fail(std::string(what) + " must be an object");
    return j;
}

// A null counts as present and is handed on, so it fails in the caller's type check instead of
// being called missing.
const json& required(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) fail(std::string("missing key \"") + key + "\"");
    return *it;
}

// An optional key: missing or null is absent.
const json* optionalKey(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

// In this and the next few helpers `key` is used only to word the error; the lookup has already
// been done.
std::string text(const json& j, const char* key) {
    if (!j.is_string()) fail(std::string("\"") + key + "\" must be a string");
    return j.get<std::string>();
}

bool boolean(const json& j, const char* key) {
    if (!j.is_boolean()) fail(std::string("\"") + key + "\" must be true or false");
    return j.get<bool>();
}

double number(const json& j, const char* key) {
    // Whole numbers pass as well, which the writer relies on: it writes 2.0 as 2.
    if (!j.is_number()) fail(std::string("\"") + key + "\" must be a number");
    const double x = j.get<double>();
    // A literal too large for a double (1e400) parses as infinity, which no graph can hold.
    if (!std::isfinite(x)) fail(std::string("\"") + key + "\" is not a finite number");
    return x;
}

int integer(const json& j, const char* key) {
    try {
        return libraryjson::asInt(j, key);
    } catch (const std::runtime_error& e) {
        // Rethrown as VBJSONError, keeping the text, so the helper's own exception type does not
        // leak out of the read functions.
        fail(e.what());
    }
}

const json& array(const json& j, const char* key) {
    if (!j.is_array()) fail(std::string("\"") + key + "\" must be an array");
    return j;
}

// The one case key of an enumeration object and its payload object.
template <std::size_t N>
std::pair<std::size_t, const json*> enumCase(const json& j, const char* what,
                                             const std::array<std::string_view, N>& cases) {
    // The result is the case's position in `cases` and a pointer into `j`, valid only as long as
    // that tree lives.
    object(j, what);
    std::size_t found = N;
    const json* payload = nullptr;
    // Walk the object's own keys (nearly always just the one) rather than look up every case.
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string_view key = it.key();
        for (std::size_t i = 0; i < N; ++i) {
            // Keys outside the list are passed over: {"beat":{},"x":1} still reads as beat. Two
            // known cases, or none, are an error.
            if (key != cases[i]) continue;
            if (found != N) fail("Invalid number of keys found, expected one.");
            found = i;
            payload = &*it;
            break;
        }
    }
    if (found == N) fail("Invalid number of keys found, expected one.");
    // Callers look up members in the payload without checking it again, so {"stop":null} is turned
    // away here.
    if (!payload->is_object())
        fail(std::string(what) + " case \"" + std::string(cases[found]) + "\" must hold an object");
    return {found, payload};
}

// Holds the ids met during one read, so each read needs a new instance. Blocks and ramps have
// separate sets, hence a ramp may share an id with a block. The methods that meet no block or ramp
// ids are static.
struct Reader {
    std::unordered_set<UUID> blockIDs;
    std::unordered_set<UUID> rampIDs;

    static UUID uuid(const json& j, const char* key) {
        const auto id = UUID::fromString(text(j, key));
        if (!id) fail(std::string("\"") + key + "\" is not a valid UUID");
        return *id;
    }

    static VBValue value(const json& j) {
        // The order must follow VBValue::Kind, because the position is cast to it below: "beats"
        // is at 3 and must be the enumerator with that value.
        static constexpr std::array<std::string_view, 7> cases = {"number",  "gain", "frequency", "beats",
                                                                  "seconds", "bool", "string"};
        const auto [index, payload] = enumCase(j, "a value", cases);
        const json& v = required(*payload, "_0");
        // Bool and string, at 5 and 6, have payloads of their own type. The other five share the
        // path that reads a finite number.
        switch (index) {
            case 5:
                return VBValue::boolean(boolean(v, "_0"));
            case 6:
                return VBValue::string(text(v, "_0"));
            default: {
                VBValue out;
                out.kind = static_cast<VBValue::Kind>(index);
                out.magnitude = number(v, "_0");
                return out;
            }
        }
    }

    // Area and effect must be names the converters know, whereas the key is taken as any text. A
    // missing or null deck or effect leaves that field unset.
    static ParamAddress address(const json& j) {
        object(j, "an address");
        ParamAddress a;
        const auto area = schemaAreaFromString(text(required(j, "area"), "area"));
        if (!area) fail("unknown area");
        a.area = *area;
        if (const json* deck = optionalKey(j, "deck")) a.deck = integer(*deck, "deck");
        if (const json* effect = optionalKey(j, "effect")) a.effect = effectKind(*effect, "effect");
        a.key = text(required(j, "key"), "key");
        return a;
    }

    static EffectKind effectKind(const json& j, const char* key) {
        const auto kind = effectKindFromString(text(j, key));
        if (!kind) fail("unknown effect");
        return *kind;
    }

    static VBEvent event(const json& j) {
        // The positions are the switch labels below, so reordering the list means renumbering the
        // cases.
        static constexpr std::array<std::string_view, 4> cases = {"deck", "beat", "bar", "trigger"};
        const auto [index, payload] = enumCase(j, "an event", cases);
        switch (index) {
            case 0:
                return VBEvent::deckEvent(integer(required(*payload, "_0"), "_0"),
                                          text(required(*payload, "_1"), "_1"));
            case 1:
                return VBEvent::beat();
            case 2:
                return VBEvent::bar();
            default:
                return VBEvent::trigger(integer(required(*payload, "_0"), "_0"));
        }
    }

    // The counterpart of Writer::blocks. It recurses through block() and kind(), and all levels
    // share this Reader's id sets.
    std::vector<VBBlock> blocks(const json& j, const char* key) {
        array(j, key);
        std::vector<VBBlock> list;
        list.reserve(j.size());
        for (const json& element : j) list.push_back(block(element));
        return list;
    }

    VBBlock block(const json& j) {
        object(j, "a block");
        VBBlock b;
        b.id = uuid(required(j, "id"), "id");
        // insert() reports false for an id already held. A block claims its id before its kind is
        // read, so a nested block that repeats its parent's id is caught too.
        if (!blockIDs.insert(b.id).second) fail("the block id " + b.id.toString() + " appears twice");
        b.kind = kind(required(j, "kind"));
        return b;
    }

    VBKind kind(const json& j) {
        // As with the events, position and switch label must agree: "event" is 0 and "stop" is 8.
        static constexpr std::array<std::string_view, 9> cases = {
            "event", "wait", "deckAction", "setParam", "effect", "over", "condition", "loop", "stop"};
        const auto [index, payloadPointer] = enumCase(j, "a block kind", cases);
        const json& p = *payloadPointer;
        switch (index) {
            case 0: {
                VBKind::Event e{};
                e.event = event(required(p, "_0"));
                e.body = blocks(required(p, "body"), "body");
                e.once = boolean(required(p, "once"), "once");
                return {std::move(e)};
            }
            case 1: {
                static constexpr std::array<std::string_view, 3> waits = {"duration", "nextBeat", "nextBar"};
                const auto [w, wp] = enumCase(required(p, "_0"), "a wait", waits);
                if (w == 0) return {VBKind::Wait{VBWait::forDuration(value(required(*wp, "_0")))}};
                // Only positions 1 and 2 are left here, nextBeat and nextBar.
                return {VBKind::Wait{w == 1 ? VBWait::nextBeat() : VBWait::nextBar()}};
            }
            case 2: {
                VBKind::DeckAction a{};
                a.action = text(required(p, "action"), "action");
                for (const json& arg : array(required(p, "args"), "args")) a.args.push_back(value(arg));
                a.deck = integer(required(p, "deck"), "deck");
                return {std::move(a)};
            }
            case 3:
                return {VBKind::SetParam{address(required(p, "_0")), value(required(p, "_1"))}};
            case 4: {
                VBKind::Effect e{};
                e.effect = effectKind(required(p, "effect"), "effect");
                // The first three entries must match the enumerators of VBEffectOp::Kind, as their
                // position is cast to it. "set" at 3 is built by its factory instead, since it
                // needs a key and a value.
                static constexpr std::array<std::string_view, 4> ops = {"enable", "disable", "toggle", "set"};
                const auto [o, op] = enumCase(required(p, "op"), "an effect operation", ops);
                if (o == 3) {
                    e.op = VBEffectOp::set(text(required(*op, "key"), "key"), value(required(*op, "value")));
                } else {
                    e.op.kind = static_cast<VBEffectOp::Kind>(o);
                }
                if (const json* rack = optionalKey(p, "rack")) e.rack = integer(*rack, "rack");
                return {std::move(e)};
            }
            case 5: {
                VBKind::Over o{};
                if (const json* curve = optionalKey(p, "curve")) o.curve = text(*curve, "curve");
                o.duration = value(required(p, "duration"));
                for (const json& r : array(required(p, "ramps"), "ramps")) {
                    object(r, "a ramp");
                    VBRamp ramp;
                    ramp.id = uuid(required(r, "id"), "id");
                    // The set spans the whole read, so an id may not recur even in a different
                    // 'over' block.
                    if (!rampIDs.insert(ramp.id).second)
                        fail("the ramp id " + ramp.id.toString() + " appears twice");
                    ramp.target = address(required(r, "target"));
                    ramp.value = value(required(r, "value"));
                    o.ramps.push_back(std::move(ramp));
                }
                return {std::move(o)};
            }
            case 6: {
                VBKind::Condition c{};
                const json& test = object(required(p, "_0"), "a condition");
                c.condition.left = address(required(test, "left"));
                c.condition.op = text(required(test, "op"), "op");
                c.condition.right = value(required(test, "right"));
                // Missing or null leaves the branch unset, while [] gives a branch with no blocks,
                // mirroring what the writer puts out.
                if (const json* otherwise = optionalKey(p, "otherwise"))
                    c.otherwise = blocks(*otherwise, "otherwise");
                c.then = blocks(required(p, "then"), "then");
                return {std::move(c)};
            }
            case 7: {
                VBKind::Loop l{};
                l.body = blocks(required(p, "body"), "body");
                l.count = integer(required(p, "count"), "count");
                return {std::move(l)};
            }
            // Only "stop" is left. Its payload had to be an object, but whatever it contains is
            // ignored.
            default:
                return {VBKind::Stop{}};
        }
    }

    // Blocks are read before the name and the quantize setting, so an error inside a block is
    // reported ahead of one in either of those.
    VBGraph graph(const json& j) {
        object(j, "a graph");
        VBGraph g;
        g.blocks = blocks(required(j, "blocks"), "blocks");
        g.name = text(required(j, "name"), "name");
        const auto quantize = startQuantizeFromString(text(required(j, "quantize"), "quantize"));
        if (!quantize) fail("unknown quantize");
        g.quantize = *quantize;
        return g;
    }
};

// Turns whatever standard exception the parse raises into a VBJSONError, so malformed text and a
// wrong structure reach the caller in the same way.
json parsed(std::string_view text) {
    try {
        return libraryjson::parse(text);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

}  // namespace

// The overloads differ only in where the Writer starts: a block written alone has the same text as
// it has inside a graph.
std::optional<std::string> write(const VBGraph& graph) {
    return written([&](Writer& w) { w.graph(graph); });
}
std::optional<std::string> write(const VBBlock& block) {
    return written([&](Writer& w) { w.block(block); });
}
std::optional<std::string> write(const VBKind& kind) {
    return written([&](Writer& w) { w.kind(kind); });
}
std::optional<std::string> write(const VBValue& value) {
    return written([&](Writer& w) { w.value(value); });
}

VBGraph readGraph(std::string_view text) {
    // The parsed tree is a temporary that lasts until the whole expression is done, which suffices
    // because the result holds its own copies. The new Reader starts with empty id sets.
    return Reader{}.graph(parsed(text));
}
VBBlock readBlock(std::string_view text) {
    // Ids are checked only within this text; a block that repeats an id used in some other graph
    // is accepted.
    return Reader{}.block(parsed(text));
}
VBKind readKind(std::string_view text) {
    return Reader{}.kind(parsed(text));
}
VBValue readValue(std::string_view text) {
    // A value contains no ids, so no Reader instance is needed.
    return Reader::value(parsed(text));
}

// Tells only whether the library's parser accepts the text; the tree is thrown away, so true does
// not mean the text describes a graph.
bool fitsLibrary(std::string_view json) {
    try {
        libraryjson::parse(json);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace kova::VBJSON
