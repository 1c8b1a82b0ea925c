/*
 * Builds block graphs in memory, either one fixed example or graphs drawn from a seeded generator.
 * RandomGraphs starts at graph(), which fills the top-level list through blocks() and kind();
 * these two call each other for nested bodies until a depth limit ends the recursion. All draws
 * share one generator, so adding, removing or reordering a draw changes everything drawn after it.
 * Ramp ids come from UUID::random() instead, so graphs that are otherwise alike compare equal only
 * after withoutIDs().
 */
#pragma once

// Graphs the builder's tests share: the worked example and random graphs, either within the
// limits of what the importer reads back ("tame") or anything the stored form can hold.

#include <random>
#include <string>
#include <vector>

#include "features/automation/builder/VBModel.h"

namespace kova::test {

// The worked example: a handler, a wait, a loop and a condition with an else branch.
inline VBGraph exampleGraph() {
    // The example holds every block kind that RandomGraphs can draw except SetParam, so that kind
    // needs coverage elsewhere.
    VBKind::Over over{};
    over.duration = VBValue::beats(16);
    over.curve = "linear";
    over.ramps = {{UUID::random(), ParamAddress::mixer("crossfader"), VBValue::number(1)}};
    VBKind::DeckAction play{};
    play.deck = 1;
    play.action = "play";
    VBKind::Event event{};
    event.event = VBEvent::deckEvent(0, "trackEnd");
    event.once = true;
    event.body = {VBBlock::make(play), VBBlock::make(over)};

    VBKind::Effect toggle{};
    toggle.rack = 1;
    toggle.effect = EffectKind::echo;
    toggle.op = VBEffectOp::toggle();
    VBKind::Loop loop{};
    loop.count = 2;
    loop.body = {VBBlock::make(toggle), VBBlock::make(VBKind::Wait{VBWait::forDuration(VBValue::beats(1))})};

    // No rack is set here, unlike the toggle above, so the example covers an effect with a deck
    // and one without.
    VBKind::Effect reverbMix{};
    reverbMix.effect = EffectKind::reverb;
    reverbMix.op = VBEffectOp::set("mix", VBValue::number(0.25));
    VBKind::Condition condition{};
    condition.condition = {ParamAddress::deckParam(0, "playing"), "==", VBValue::boolean(true)};
    condition.then = {VBBlock::make(VBKind::Stop{})};
    condition.otherwise = std::vector<VBBlock>{VBBlock::make(reverbMix)};

    VBGraph graph;
    graph.blocks = {VBBlock::make(event), VBBlock::make(VBKind::Wait{VBWait::nextBar()}), VBBlock::make(loop),
                    VBBlock::make(condition)};
    return graph;
}

// The graph with every block and ramp id zeroed, to compare graphs up to their ids.
inline void clearIDs(std::vector<VBBlock>& blocks) {
    for (VBBlock& b : blocks) {
        b.id = UUID{};
        // The walk has to name each kind that holds blocks or ids of its own. A new kind of that
        // sort must be added here, or graphs containing it would keep differing by id.
        if (auto* e = b.kind.as<VBKind::Event>()) clearIDs(e->body);
        if (auto* l = b.kind.as<VBKind::Loop>()) clearIDs(l->body);
        if (auto* o = b.kind.as<VBKind::Over>())
            for (VBRamp& r : o->ramps) r.id = UUID{};
        if (auto* c = b.kind.as<VBKind::Condition>()) {
            clearIDs(c->then);
            // A missing else branch stays missing and an empty one stays empty, so the comparison
            // still tells them apart.
            if (c->otherwise) clearIDs(*c->otherwise);
        }
    }
}
// Takes the graph by value, so the caller's own graph keeps its ids.
inline VBGraph withoutIDs(VBGraph graph) {
    clearIDs(graph.blocks);
    return graph;
}

// The seed repeats a sequence of graphs only with the same standard library, since the standard
// fixes the output of mt19937 but not how the distributions use it. Tame and wild runs of one seed
// also drift apart, because some draws happen in only one mode.
class RandomGraphs {
public:
    explicit RandomGraphs(unsigned seed, bool tame) : rng_(seed), tame_(tame) {}

    // maxBlocks limits the top-level list alone, from 0 up to and including it; nested blocks come
    // on top. It must not be negative.
    VBGraph graph(int maxBlocks = 12) {
        VBGraph g;
        const std::string names[] = {"Untitled", "Echo Out", "Drop \"B\"", "a/b\\c", "Übergang ✓", "x"};
        g.name = pick(names);
        if (!tame_ && chance(0.3)) g.name = wildText();
        g.quantize = static_cast<StartQuantize>(below(3));
        g.blocks = blocks(below(maxBlocks + 1), 0, true);
        return g;
    }

private:
    std::mt19937 rng_;
    bool tame_;

    // Gives 0 to n - 1. n must be at least 1, because the distribution does not allow an upper
    // bound below the lower one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[static_cast<std::size_t>(below(int(N)))];
    }
    // The list must not be empty. The result refers into it, so when the list is a temporary, the
    // item has to be used or copied within the same expression.
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(below(int(items.size())))];
    }

    std::string wildText() {
        // Quotes, backslashes, control characters and multi-byte characters put escaping to the
        // test. Between 0 and 5 pieces are joined, so the text can be empty.
        const std::string pieces[] = {"a", "\"", "\\", "/", "\n", "\t", "\x01", "é", "🎧", " ", "}", "\u2028"};
        std::string s;
        for (int i = below(6); i > 0; --i) s += pick(pieces);
        return s;
    }

    // Magnitudes whose script text keeps every decimal: quarters (and whole kilohertz below).
    double magnitude() { return (below(400) - 200) / 4.0; }

    VBValue value() {
        // A 32-bit draw is scaled down by up to 59 powers of two, giving fractions far finer than
        // the three decimals that script text keeps. Hence wild mode only.
        if (!tame_ && chance(0.2))
            return VBValue::number(std::ldexp(double(rng_()), -below(60)) * (chance(0.5) ? -1 : 1));
        switch (below(7)) {
            case 0:
                return VBValue::number(magnitude());
            case 1:
                return VBValue::gain(magnitude());
            case 2:
                // Either whole hertz from 0 to 998 or whole kilohertz from 1000 to 19000, so
                // nothing is lost when the larger ones are written in kHz.
                return VBValue::frequency(chance(0.5) ? double(below(999)) : 1000.0 * (1 + below(19)));
            case 3:
                return duration();
            case 4:
                return VBValue::seconds(below(16) / 4.0);
            case 5:
                return VBValue::boolean(chance(0.5));
            default: {
                const std::string texts[] = {"", "smooth", "say \"hi\"", "back\\slash", "a/b", "Ünïcode ✓"};
                return VBValue::string(tame_ ? pick(texts) : wildText());
            }
        }
    }
    VBValue duration() {
        return chance(0.5) ? VBValue::beats(below(40) / 4.0) : VBValue::seconds(below(12) / 4.0);
    }
    // Tame decks are 0 to 3 and wild ones -4 to 7. An event's text clamps to A to D, so a deck of
    // 7 would be read back as 3.
    int deck() { return tame_ ? below(4) : below(12) - 4; }

    // Without allowEffects the draw stops at 2 and the effect case cannot be reached. Ramps always
    // allow effects; parameter settings and conditions do so only in wild graphs.
    ParamAddress address(bool allowEffects) {
        switch (below(allowEffects ? 4 : 3)) {
            case 0:
                return ParamAddress::deckParam(deck(), pick(ScriptSchema::deckParams()).key);
            case 1:
                return ParamAddress::mixer(pick(ScriptSchema::mixerParams()).key);
            case 2:
                return ParamAddress::master(pick(ScriptSchema::masterParams()).key);
            default: {
                // The 18 must not exceed the number of entries in allEffectKinds, or the index
                // runs past its end; the same holds for the draw in kind().
                const EffectKind kind = allEffectKinds[static_cast<std::size_t>(below(18))];
                const std::optional<int> rack = chance(0.5) ? std::optional<int>(deck()) : std::nullopt;
                return ParamAddress::fx(kind, rack, pick(ScriptSchema::fxParams(kind)).key);
            }
        }
    }

    std::vector<VBBlock> blocks(int n, int depth, bool topLevel) {
        std::vector<VBBlock> list;
        for (int i = 0; i < n; ++i) list.push_back(VBBlock::make(kind(depth, topLevel)));
        return list;
    }

    VBKind kind(int depth, bool topLevel) {
        // Containers may appear at depths 0 to 2, so the deepest blocks lie at depth 3. There, a
        // container draw becomes a stop, which is what ends the recursion.
        const bool nest = depth < 3;
        switch (below(9)) {
            case 0: {
                // In tame graphs a handler may stand only at the top level; in wild ones it may
                // also sit inside other blocks, down to the depth limit.
                if (!(topLevel || !tame_) || !nest) return {VBKind::Stop{}};
                VBKind::Event e{};
                switch (below(4)) {
                    case 0:
                        e.event = VBEvent::deckEvent(deck(), pick(ScriptSchema::deckEvents()).name);
                        break;
                    case 1:
                        e.event = VBEvent::beat();
                        break;
                    case 2:
                        e.event = VBEvent::bar();
                        break;
                    default:
                        // Tame triggers run from 1 to 16, wild ones from -10 to 49.
                        e.event = VBEvent::trigger(tame_ ? 1 + below(16) : below(60) - 10);
                        break;
                }
                e.once = chance(0.5);
                e.body = blocks(below(3), depth + 1, false);
                return {std::move(e)};
            }
            case 1: {
                const int w = below(3);
                // A wild wait may get a value that is no duration at all, such as a string or a
                // boolean.
                if (w == 0) return {VBKind::Wait{VBWait::forDuration(tame_ ? duration() : value())}};
                return {VBKind::Wait{w == 1 ? VBWait::nextBeat() : VBWait::nextBar()}};
            }
            case 2: {
                VBKind::DeckAction a{};
                a.deck = deck();
                a.action = pick(ScriptSchema::deckActions()).name;
                // Zero to two arguments are drawn without regard to what the action takes, even in
                // tame graphs.
                for (int k = below(3); k > 0; --k) a.args.push_back(value());
                return {std::move(a)};
            }
            case 3:
                return {VBKind::SetParam{address(!tame_), value()}};
            case 4: {
                VBKind::Effect e{};
                if (chance(0.5)) e.rack = deck();
                e.effect = allEffectKinds[static_cast<std::size_t>(below(18))];
                switch (below(4)) {
                    case 0:
                        e.op = VBEffectOp::enable();
                        break;
                    case 1:
                        e.op = VBEffectOp::disable();
                        break;
                    case 2:
                        e.op = VBEffectOp::toggle();
                        break;
                    default:
                        // The key comes from the chosen effect's own parameters, so e.effect has
                        // to be set before this point.
                        e.op = VBEffectOp::set(pick(ScriptSchema::fxParams(e.effect)).key, value());
                        break;
                }
                return {std::move(e)};
            }
            case 5: {
                VBKind::Over o{};
                o.duration = tame_ ? duration() : value();
                if (chance(0.5)) o.curve = pick(ScriptSchema::rampCurves());
                // May add no ramps at all, so an empty block of this kind is among the results.
                for (int k = below(3); k > 0; --k)
                    o.ramps.push_back({UUID::random(), address(true), value()});
                return {std::move(o)};
            }
            case 6: {
                if (!nest) return {VBKind::Stop{}};
                VBKind::Condition c{};
                c.condition = {address(!tame_),
                               std::string(VBCondition::operators[static_cast<std::size_t>(below(6))]),
                               value()};
                c.then = blocks(below(3), depth + 1, false);
                // An else branch is left out four times in ten and, when present, can still hold
                // no blocks, so both forms turn up.
                if (chance(0.6)) c.otherwise = blocks(below(3), depth + 1, false);
                return {std::move(c)};
            }
            case 7: {
                if (!nest) return {VBKind::Stop{}};
                VBKind::Loop l{};
                // Tame counts run from 0 to 19, so a loop that runs zero times counts as tame;
                // wild ones run from -10 to 29.
                l.count = tame_ ? below(20) : below(40) - 10;
                l.body = blocks(below(3), depth + 1, false);
                return {std::move(l)};
            }
            default:
                return {VBKind::Stop{}};
        }
    }
};

}  // namespace kova::test
