/*
 * Holds the text of the built-in automation scripts, hands them out as a list or by name, and maps
 * preset categories to and from their display texts. makePresets builds the whole table once;
 * all() keeps it in a function-local static, and preset() searches that same vector, so both give
 * access to one shared object. The category functions do not touch the table: toString holds the
 * display texts, and presetCategoryFromString recognises a category by comparing with what
 * toString returns. Nothing here parses or runs a script; to this code the sources are plain
 * strings.
 */
#include "script/tools/ScriptPresets.h"

namespace kova {

// The returned views point at string literals, so they stay valid for the whole run and nothing is
// allocated. The switch has no default label, which lets a compiler that checks enum switches
// point at a new category without a text. These texts are also the input that
// presetCategoryFromString accepts, so rewording one changes what parses, and two categories with
// the same text would leave the later one impossible to reach by parsing.
std::string_view toString(PresetCategory category) noexcept {
    switch (category) {
        case PresetCategory::transitions: return "Transitions";
        case PresetCategory::crossfades: return "Crossfades";
        case PresetCategory::filters: return "Filters";
        case PresetCategory::echo: return "Echo";
        case PresetCategory::reverb: return "Reverb";
        // The text is not the enumerator's spelling: "Beat effects" parses back to this category,
        // while "beatEffects" does not parse at all.
        case PresetCategory::beatEffects: return "Beat effects";
        case PresetCategory::buildUps: return "Build-ups";
        case PresetCategory::drops: return "Drops";
        case PresetCategory::loops: return "Loops";
        case PresetCategory::autoDJ: return "Auto DJ";
        case PresetCategory::creative: return "Creative performance";
    }
    // Reached only when the value is none of the enumerators, for example one cast from the
    // integer 11. The enum has the underlying type int, so it can hold such a value and the
    // function still has to return something.
    return "";
}

// The inverse of toString, done as a linear search instead of a second table, so the two
// directions cannot drift apart. "Echo" is compared with "Transitions", "Crossfades" and "Filters"
// and matches on the fourth step. Only categories listed in allPresetCategories can be found: a
// new one needs its enumerator, its entry in that array, the array's written size and its case in
// toString.
std::optional<PresetCategory> presetCategoryFromString(std::string_view text) noexcept {
    for (PresetCategory category : allPresetCategories) {
        if (toString(category) == text) return category;
    }
    // An unknown text gives an empty optional and not a default category, because transitions is a
    // real answer and the caller could not tell the two apart.
    return std::nullopt;
}

namespace PresetLibrary {
namespace {

using C = PresetCategory;

// Each entry fills ScriptPreset in member order: name, category, summary, source. The order of the
// entries is the order of the gallery and of the search in preset(). Initializer list elements are
// const, so the vector copies every string once; that is acceptable because only all() calls this,
// and only to fill its static. An entry's name stands in three places, the name field, the comment
// that opens the script and the automation line, and nothing here compares them, so a rename has
// to change all three.
std::vector<ScriptPreset> makePresets() {
    // Everything between R"( and the closing )" is script text, line breaks and indentation
    // included, so the scripts start at the left margin whatever the C++ nesting and end on their
    // last brace without a line feed. A script must not contain a closing parenthesis directly
    // followed by a double quote, since that ends the literal early. Lengths in a summary have to
    // follow from the script: "Snare Roll Build" starts at 1 beat and halves 3 times, giving 1/2,
    // 1/4 and 1/8, the eighth its summary names.
    return {
        {"Eight Bar Transition", C::transitions,
         "Deck A fades out under a rising high-pass while deck B comes in, over eight bars.",
         R"(// Eight Bar Transition
// Start while deck A plays and deck B is cued on its first beat.
automation "Eight Bar Transition" quantize bar {
    deck.B.sync(true)
    deck.B.volume = -12dB
    deck.A.filter.highpass = 20Hz
    deck.B.play()
    over 8 bars {
        deck.A.filter.highpass -> 12000Hz
        deck.A.volume -> -60dB
        deck.B.volume -> 0dB
    }
    deck.A.pause()
    deck.A.filter.highpass = 20Hz
    deck.A.volume = 0dB
})"},
        {"Bass Swap", C::transitions, "Brings deck B in without its bass, then swaps the low end on the bar.",
         R"(// Bass Swap
automation "Bass Swap" quantize bar {
    deck.B.sync(true)
    deck.B.eq.low = -26dB
    deck.B.volume = -60dB
    deck.B.play()
    over 4 bars { deck.B.volume -> 0dB }
    // On the bar: the low end moves from A to B.
    deck.A.eq.low = -26dB
    deck.B.eq.low = 0dB
    over 4 bars { deck.A.volume -> -60dB }
    deck.A.pause()
    deck.A.eq.low = 0dB
    deck.A.volume = 0dB
})"},
        {"Harmonic Transition", C::transitions,
         "Long blend that only runs when both tracks have a tempo; mid EQ makes room for the new track.",
         R"(// Harmonic Transition
automation "Harmonic Transition" quantize bar {
    if deck.A.trackBpm == 0 or deck.B.trackBpm == 0 {
        print("Harmonic Transition needs an analysed tempo on both decks.")
        stop
    }
    deck.B.sync(true)
    deck.B.keylock = true
    deck.B.volume = -60dB
    deck.B.eq.low = -26dB
    deck.B.play()
    over 8 bars {
        deck.B.volume -> 0dB
        deck.A.eq.mid -> -6dB
    }
    deck.A.eq.low = -26dB
    deck.B.eq.low = 0dB
    over 8 bars {
        deck.A.volume -> -60dB
        deck.A.eq.high -> -12dB
    }
    deck.A.pause()
    deck.A.eq.low = 0dB
    deck.A.eq.mid = 0dB
    deck.A.eq.high = 0dB
    deck.A.volume = 0dB
})"},
        {"Smooth Crossfade", C::crossfades, "Moves the crossfader from A to B over eight bars with a smooth curve.",
         R"(// Smooth Crossfade
automation "Smooth Crossfade" quantize bar {
    mixer.curve = "smooth"
    mixer.crossfader = 0
    deck.B.sync(true)
    deck.B.play()
    over 8 bars curve smooth { mixer.crossfader -> 1 }
    deck.A.pause()
})"},
        {"Quick Cut", C::crossfades, "Cuts from A to B on the next bar.",
         R"(// Quick Cut
automation "Quick Cut" quantize none {
    mixer.curve = "cut"
    deck.B.sync(true)
    wait nextBar
    deck.B.play()
    mixer.crossfader = 1
    deck.A.pause()
})"},
        {"Filter Sweep", C::filters, "Opens a high-pass on deck A over four bars and snaps it back on the bar.",
         R"(// Filter Sweep
automation "Filter Sweep" quantize bar {
    deck.A.filter.resonance = 2
    over 4 bars curve easeIn { deck.A.filter.highpass -> 6kHz }
    deck.A.filter.highpass = 20Hz
    deck.A.filter.resonance = 0.9
})"},
        {"Low-Pass Dive", C::filters, "Closes a low-pass on the master for two bars, then releases it.",
         R"(// Low-Pass Dive
automation "Low-Pass Dive" quantize bar {
    fx.lowpass.cutoff = 20kHz
    fx.lowpass.resonance = 1.5
    fx.lowpass.enable()
    over 2 bars curve easeOut { fx.lowpass.cutoff -> 250Hz }
    over 1 bar curve easeIn { fx.lowpass.cutoff -> 20kHz }
    fx.lowpass.disable()
})"},
        {"Echo Out", C::echo, "Throws deck A into a three-quarter-beat echo and lets the tail carry the exit.",
         R"(// Echo Out
automation "Echo Out" quantize bar {
    deck.A.fx.echo.time = 3/4 beat
    deck.A.fx.echo.feedback = 0.6
    deck.A.fx.echo.mix = 0
    deck.A.fx.echo.enable()
    over 2 beats { deck.A.fx.echo.mix -> 0.6 }
    wait 2 beats
    // The echo keeps repeating what it holds after the deck stops.
    deck.A.pause()
    over 2 bars { deck.A.fx.echo.feedback -> 0.2 }
    deck.A.fx.echo.disable()
})"},
        {"Dub Echo Throw", C::echo, "A one-beat echo throw on the last beat of the bar.",
         R"(// Dub Echo Throw
automation "Dub Echo Throw" quantize bar {
    fx.echo.time = 1/2 beat
    fx.echo.feedback = 0.7
    fx.echo.tone = 2500Hz
    fx.echo.mix = 0
    fx.echo.enable()
    wait 3 beats
    fx.echo.mix = 0.8
    wait 1 beat
    fx.echo.mix = 0
    wait 2 bars
    fx.echo.disable()
})"},
        {"Reverb Wash", C::reverb, "Swells a large reverb over two bars, then cuts it dry on the bar.",
         R"(// Reverb Wash
automation "Reverb Wash" quantize bar {
    fx.reverb.size = 0.85
    fx.reverb.damping = 0.3
    fx.reverb.mix = 0
    fx.reverb.enable()
    over 2 bars curve easeIn { fx.reverb.mix -> 0.7 }
    fx.reverb.mix = 0
    fx.reverb.disable()
})"},
        {"Beat Repeat", C::beatEffects, "Repeats the last quarter beat for one bar, halving the slice every beat.",
         R"(// Beat Repeat
automation "Beat Repeat" quantize beat {
    let slices = [1/4 beat, 1/8 beat, 1/8 beat, 1/16 beat]
    for slice in slices {
        fx.beatrepeat.length = slice
        fx.beatrepeat.enable()
        wait 1 beat
        fx.beatrepeat.disable()
    }
})"},
        {"Gate Pattern", C::beatEffects, "A sixteenth-note gate on deck A for two bars.",
         R"(// Gate Pattern
automation "Gate Pattern" quantize bar {
    deck.A.fx.gate.rate = 1/4 beat
    deck.A.fx.gate.duty = 0.5
    deck.A.fx.gate.depth = 1
    deck.A.fx.gate.enable()
    wait 2 bars
    deck.A.fx.gate.disable()
})"},
        {"Progressive Build-up", C::buildUps,
         "Eight bars of rising high-pass, noise riser and reverb, released on the drop.",
         R"(// Progressive Build-up
automation "Progressive Build-up" quantize bar {
    fx.noise.level = -60dB
    fx.noise.cutoff = 400Hz
    fx.noise.enable()
    fx.reverb.mix = 0
    fx.reverb.size = 0.7
    fx.reverb.enable()
    over 8 bars curve easeIn {
        deck.A.filter.highpass -> 900Hz
        fx.noise.level -> -14dB
        fx.noise.cutoff -> 9kHz
        fx.reverb.mix -> 0.35
    }
    // The drop: everything back at once.
    deck.A.filter.highpass = 20Hz
    fx.noise.disable()
    fx.reverb.mix = 0
    fx.reverb.disable()
})"},
        {"Snare Roll Build", C::buildUps, "Loop roll that halves every two beats, from one beat down to an eighth.",
         R"(// Snare Roll Build
automation "Snare Roll Build" quantize bar {
    deck.A.loop(1 beat)
    repeat 3 {
        wait 2 beats
        deck.A.loopHalve()
    }
    wait 2 beats
    deck.A.loopExit()
})"},
        {"Drop Preparation", C::drops, "Kills the bass for the last bar before the drop and brings it back on the one.",
         R"(// Drop Preparation
automation "Drop Preparation" quantize bar {
    wait 3 bars
    deck.A.eq.low = -26dB
    over 1 bar { deck.A.filter.highpass -> 400Hz }
    deck.A.eq.low = 0dB
    deck.A.filter.highpass = 20Hz
})"},
        {"Tape Stop Drop", C::drops, "Brakes deck A over one beat and starts deck B on the next bar.",
         R"(// Tape Stop Drop
automation "Tape Stop Drop" quantize none {
    deck.B.sync(true)
    wait until bar 2
    at bar 2 {
        wait 3 beats
        deck.A.brake(1 beat)
    }
    wait until bar 3
    deck.B.play()
})"},
        {"Loop Roll", C::loops, "Four-beat loop on deck A that tightens to a quarter beat, then releases.",
         R"(// Loop Roll
automation "Loop Roll" quantize bar {
    deck.A.loop(4 beats)
    wait 1 bar
    repeat 4 {
        deck.A.loopHalve()
        wait 2 beats
    }
    deck.A.loopExit()
})"},
        {"Loop and Hold", C::loops, "Holds an eight-beat loop on deck A until trigger 1 is fired.",
         R"(// Loop and Hold
// Fire trigger 1 (a MIDI pad, the keyboard, or 'trigger 1' in the console) to leave the loop.
automation "Loop and Hold" quantize bar {
    deck.A.loop(8beats)
    on trigger(1) once {
        deck.A.loopExit()
        stop
    }
})"},
        {"Auto DJ Blend", C::autoDJ,
         "The transition Auto DJ uses by default: sync, bass swap and a sixteen-bar blend.",
         R"(// Auto DJ Blend
// Auto DJ generates this script with its own decks and length; this copy blends from deck A to deck B.
fn blend(from: deck, to: deck, length: duration) {
    to.sync(true)
    to.volume = -60dB
    to.eq.low = -26dB
    to.play()
    over length / 2 { to.volume -> 0dB }
    from.eq.low = -26dB
    to.eq.low = 0dB
    over length / 2 { from.volume -> -60dB }
    from.pause()
    from.eq.low = 0dB
    from.volume = 0dB
}

automation "Auto DJ Blend" quantize bar {
    blend(deck.A, deck.B, 16 bars)
})"},
        {"Play Next on Track End", C::autoDJ, "Starts deck B the moment deck A reaches the end of its track.",
         R"(// Play Next on Track End
automation "Play Next on Track End" quantize none {
    on deck.A.trackEnd once {
        deck.B.play()
        stop
    }
})"},
        {"Stutter Cut", C::creative, "Chops deck A's fader in eighths for one bar.",
         R"(// Stutter Cut
automation "Stutter Cut" quantize bar {
    var open = false
    every 1/2 beat for 1 bar {
        if open {
            deck.A.volume = 0dB
        } else {
            deck.A.volume = -60dB
        }
        open = not open
    }
    deck.A.volume = 0dB
})"},
        {"Ping-Pong Delay Ride", C::creative,
         "A ping-pong delay whose feedback and mix rise for four bars and then drop out.",
         R"(// Ping-Pong Delay Ride
automation "Ping-Pong Delay Ride" quantize bar {
    fx.delay.time = 3/4 beat
    fx.delay.pingpong = true
    fx.delay.feedback = 0.2
    fx.delay.mix = 0.1
    fx.delay.enable()
    over 4 bars {
        fx.delay.feedback -> 0.75
        fx.delay.mix -> 0.5
    }
    fx.delay.mix = 0
    wait 1 bar
    fx.delay.disable()
})"},
        {"Four Deck Layering", C::creative, "Brings decks C and D in under A and B one after the other, four bars apart.",
         R"(// Four Deck Layering
automation "Four Deck Layering" quantize bar {
    let levels = [-9dB, -12dB]
    deck.C.sync(true)
    deck.D.sync(true)
    deck.C.volume = -60dB
    deck.D.volume = -60dB
    deck.C.play()
    over 4 bars { deck.C.volume -> levels[0] }
    deck.D.play()
    over 4 bars { deck.D.volume -> levels[1] }
})"},
        {"Beat Counter", C::creative,
         "Prints the bar number of the master clock; a starting point for event-driven scripts.",
         R"(// Beat Counter
// Runs until stopped: add your own handlers beside this one.
automation "Beat Counter" quantize none {
    var count = 0
    on bar {
        count = count + 1
        print("bar", count, "at", master.bpm, "BPM")
    }
})"},
    };
}

}  // namespace

// The first call, from whichever thread, builds the table; the language makes other threads wait
// until that initialisation is done, and later calls only return the reference. Because the table
// is built on first use and not at program start, a static object in another source file can call
// this from its constructor without depending on the order in which files are initialised.
const std::vector<ScriptPreset>& all() {
    // If building throws, for instance when memory runs out, the static counts as not initialised
    // and the next call tries again. The const is what allows reading without a lock afterwards.
    static const std::vector<ScriptPreset> presets = makePresets();
    // The vector is never resized after this, so references and pointers to its elements, those
    // from preset() included, keep their meaning until static objects are destroyed at program
    // exit.
    return presets;
}

// Walks the table from the front and returns a pointer into it, which the caller must not delete.
// "Bass Swap" is found on the second comparison. The first call may also pay for building the
// table, because it goes through all(). The name is only read during the call, so a view of a
// temporary string is fine.
const ScriptPreset* preset(std::string_view name) {
    // The loop variable has to be a reference: with a copy, &p would point at a local object that
    // is gone once the function returns.
    for (const ScriptPreset& p : all()) {
        // The comparison covers the full length, so a prefix is no match: "Loop" finds neither
        // "Loop Roll" nor "Loop and Hold".
        if (p.name == name) return &p;
    }
    // Null is the ordinary answer for an unknown name, so callers test the pointer before using
    // it.
    return nullptr;
}

}  // namespace PresetLibrary

}  // namespace kova
