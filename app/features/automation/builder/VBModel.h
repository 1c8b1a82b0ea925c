#pragma once

// The visual builder's block graph: one automation as a tree of typed blocks, the values they
// carry, the edits that find a block by its id anywhere in the tree and the schema lookups the
// builder needs. Plain values without Qt: copies are deep, equality is field by field (ids
// included, numbers by numeric equality).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dsp/EffectCatalog.h"
#include "midi/UUID.h"
#include "script/syntax/SyntaxTree.h"
#include "script/values/ParamAddress.h"
#include "script/values/ScriptSchema.h"
#include "script/values/Value.h"

namespace kova {

// A typed value a block carries. Only the payload of the value's own case takes part in
// equality.
struct VBValue {
    enum class Kind { number, gain, frequency, beats, seconds, bool_, string };

    Kind kind = Kind::number;
    double magnitude = 0;  // number, gain (dB), frequency (Hz), beats, seconds
    bool flag = false;     // bool
    std::string text;      // string

    static VBValue number(double x) { return {Kind::number, x, false, {}}; }
    static VBValue gain(double dB) { return {Kind::gain, dB, false, {}}; }
    static VBValue frequency(double hz) { return {Kind::frequency, hz, false, {}}; }
    static VBValue beats(double b) { return {Kind::beats, b, false, {}}; }
    static VBValue seconds(double s) { return {Kind::seconds, s, false, {}}; }
    static VBValue boolean(bool b) { return {Kind::bool_, 0, b, {}}; }
    static VBValue string(std::string t) { return {Kind::string, 0, false, std::move(t)}; }

    // The builder's value of a script value; nothing for a deck, an array or void.
    static std::optional<VBValue> from(const Value& value);

    // The value as a script literal: 1bar, -500ms, 12.5kHz, -6dB, 0.333, "a\"b". A line break
    // inside a string is written as \n, so the literal never spans two lines.
    std::string source() const;
    // The unit an editor shows beside the magnitude: "", "dB", "Hz", "bars"/"beats", "ms"/"s".
    std::string unitLabel() const;
    // The number an editor shows beside unitLabel().
    double shownMagnitude() const;
    VBValue withMagnitude(double m) const;
    VBValue withDurationUnit(std::string_view unit) const;

    bool operator==(const VBValue& other) const;
};

struct VBEvent {
    enum class Kind { deck, beat, bar, trigger };

    Kind kind = Kind::beat;
    int deck = 0;      // deck
    std::string name;  // deck: the deck event's name
    int number = 1;    // trigger

    static VBEvent deckEvent(int deck, std::string name) { return {Kind::deck, deck, std::move(name), 1}; }
    static VBEvent beat() { return {Kind::beat, 0, {}, 1}; }
    static VBEvent bar() { return {Kind::bar, 0, {}, 1}; }
    static VBEvent trigger(int number) { return {Kind::trigger, 0, {}, number}; }

    // deck.A.trackEnd, trigger(3), beat, bar; the deck letter clamped into A…D.
    std::string source() const;

    bool operator==(const VBEvent& other) const;
};

struct VBWait {
    enum class Kind { duration, nextBeat, nextBar };

    Kind kind = Kind::nextBar;
    VBValue duration;  // duration

    static VBWait forDuration(VBValue value) { return {Kind::duration, std::move(value)}; }
    static VBWait nextBeat() { return {Kind::nextBeat, {}}; }
    static VBWait nextBar() { return {Kind::nextBar, {}}; }

    bool operator==(const VBWait& other) const;
};

struct VBEffectOp {
    enum class Kind { enable, disable, toggle, set };

    Kind kind = Kind::toggle;
    std::string key;  // set
    VBValue value;    // set

    static VBEffectOp enable() { return {Kind::enable, {}, {}}; }
    static VBEffectOp disable() { return {Kind::disable, {}, {}}; }
    static VBEffectOp toggle() { return {Kind::toggle, {}, {}}; }
    static VBEffectOp set(std::string key, VBValue value) {
        return {Kind::set, std::move(key), std::move(value)};
    }

    bool operator==(const VBEffectOp& other) const;
};

struct VBRamp {
    UUID id;
    ParamAddress target;
    VBValue value;

    bool operator==(const VBRamp&) const = default;
};

struct VBCondition {
    ParamAddress left;
    std::string op;
    VBValue right;

    // The comparisons the editor offers and the importer accepts.
    static constexpr std::array<std::string_view, 6> operators = {"==", "!=", "<", "<=", ">", ">="};

    bool operator==(const VBCondition&) const = default;
};

struct VBBlock;

// What a block does. The nested records carry no default member initialisers (the variant must
// see them as default-constructible before VBKind is complete); value-initialisation zeroes them.
// The child lists (event body, condition then/otherwise, loop body) are
// owned vectors, so copying a kind copies its whole subtree.
struct VBKind {
    struct Event {
        VBEvent event;
        bool once;
        std::vector<VBBlock> body;
        bool operator==(const Event& other) const;
    };
    struct Wait {
        VBWait wait;
        bool operator==(const Wait&) const = default;
    };
    struct DeckAction {
        int deck;
        std::string action;
        std::vector<VBValue> args;
        bool operator==(const DeckAction&) const = default;
    };
    struct SetParam {
        ParamAddress address;
        VBValue value;
        bool operator==(const SetParam&) const = default;
    };
    struct Effect {
        std::optional<int> rack;  // absent: the master rack
        EffectKind effect;
        VBEffectOp op;
        bool operator==(const Effect&) const = default;
    };
    struct Over {
        VBValue duration;
        std::optional<std::string> curve;
        std::vector<VBRamp> ramps;
        bool operator==(const Over&) const = default;
    };
    struct Condition {
        VBCondition condition;
        std::vector<VBBlock> then;
        std::optional<std::vector<VBBlock>> otherwise;  // absent: no else branch
        bool operator==(const Condition& other) const;
    };
    struct Loop {
        int count;
        std::vector<VBBlock> body;
        bool operator==(const Loop& other) const;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };

    using Node = std::variant<Event, Wait, DeckAction, SetParam, Effect, Over, Condition, Loop, Stop>;
    Node node;

    template <typename T>
    T* as() {
        return std::get_if<T>(&node);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&node);
    }

    bool operator==(const VBKind&) const = default;
};

struct VBBlock {
    UUID id;
    VBKind kind;

    // A block with a freshly drawn id.
    static VBBlock make(VBKind::Node node) { return {UUID::random(), {std::move(node)}}; }
    static VBBlock make(VBKind kind) { return {UUID::random(), std::move(kind)}; }

    bool operator==(const VBBlock&) const = default;
};

struct VBGraph {
    std::string name = "Untitled";
    StartQuantize quantize = StartQuantize::bar;
    std::vector<VBBlock> blocks;

    // "Untitled", bar, no blocks: a new graph.
    bool isPristine() const;

    bool operator==(const VBGraph&) const = default;
};

// The child list of a parent block that append() adds to.
enum class VBSlot { body, otherwise };

// Edits of a block tree by block id.
namespace VBTree {

// Calls `visit` with every block, nested ones included: each block, then its child lists (loop
// body; condition then, then otherwise; event body), in block order.
void forEach(const std::vector<VBBlock>& blocks, const std::function<void(const VBBlock&)>& visit);

// Every block counts one plus the blocks of its child lists; ramps do not count.
int count(const std::vector<VBBlock>& blocks);

// Offers `blocks`, then depth first each block's child lists (loop body; condition then, then
// otherwise; event body) to `edit` until it accepts one; true when one accepted.
bool editLists(std::vector<VBBlock>& blocks, const std::function<bool(std::vector<VBBlock>&)>& edit);

void update(const UUID& id, std::vector<VBBlock>& blocks, const std::function<void(VBKind&)>& change);
void remove(const UUID& id, std::vector<VBBlock>& blocks);
void move(const UUID& id, int offset, std::vector<VBBlock>& blocks);
// Appends at the end of the top level without a parent; into a loop or event body; into a
// condition's then list (slot body) or else list (slot otherwise, created when absent).
void append(VBBlock block, const std::optional<UUID>& parent, VBSlot slot, std::vector<VBBlock>& blocks);

struct Position {
    int index = 0;
    int count = 0;
    bool operator==(const Position&) const = default;
};
// Searches the whole list first, then the children of each block in block order.
std::optional<Position> position(const UUID& id, const std::vector<VBBlock>& blocks);

}  // namespace VBTree

namespace VBSchema {

// The address of a script path's parts (deck.A.volume, mixer.channel.B.filter, fx.echo.mix),
// or nothing when the schema has no such parameter. Parts compare exactly.
std::optional<ParamAddress> address(const std::vector<std::string>& parts);
// The rampable parameters of an effect in a rack (absent: the master rack), in schema order.
std::vector<ParamAddress> rampableEffectTargets(EffectKind effect, std::optional<int> rack);
// One starting value per required parameter of a deck action.
std::vector<VBValue> defaultArguments(const ActionDef& action);

}  // namespace VBSchema

}  // namespace kova
