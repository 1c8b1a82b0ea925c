/*
 * Checks the built-in script presets against a hand-written table, from their text through
 * compilation to a simulated run. The table gives each preset's name, category and static length
 * in gallery order, and the tests either walk it beside the library by index or look each preset
 * up by name. Compilation must yield the table's length, and the simulator must then take about
 * that many beats. A new, moved or renamed preset therefore needs a matching change in the table.
 */
#include "script/tools/ScriptPresets.h"

#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/Simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace kova {
namespace {

using C = PresetCategory;

struct Row {
    const char* name;
    PresetCategory category;
    // An empty value is an expectation too: the test fails if the compiler starts to report a
    // length for such a preset.
    std::optional<double> lengthBeats;  // the compiler's static length; none when undeterminable
};

// Gallery order. Lengths: 4 beats per bar, counted from the statements each preset runs.
const Row rows[] = {
    {"Eight Bar Transition", C::transitions, 32},
    {"Bass Swap", C::transitions, 32},
    {"Harmonic Transition", C::transitions, 64},
    {"Smooth Crossfade", C::crossfades, 32},
    {"Quick Cut", C::crossfades, std::nullopt},       // waits for the next bar
    {"Filter Sweep", C::filters, 16},
    {"Low-Pass Dive", C::filters, 12},
    {"Echo Out", C::echo, 12},
    {"Dub Echo Throw", C::echo, 12},
    {"Reverb Wash", C::reverb, 8},
    {"Beat Repeat", C::beatEffects, std::nullopt},     // a timed body inside for … in
    {"Gate Pattern", C::beatEffects, 8},
    {"Progressive Build-up", C::buildUps, 32},
    {"Snare Roll Build", C::buildUps, 8},
    {"Drop Preparation", C::drops, 16},
    {"Tape Stop Drop", C::drops, std::nullopt},        // waits until a bar
    {"Loop Roll", C::loops, 12},
    {"Loop and Hold", C::loops, std::nullopt},         // event handler
    {"Auto DJ Blend", C::autoDJ, std::nullopt},        // durations computed from a parameter
    {"Play Next on Track End", C::autoDJ, std::nullopt},
    {"Stutter Cut", C::creative, 4},
    {"Ping-Pong Delay Ride", C::creative, 20},
    {"Four Deck Layering", C::creative, 32},
    {"Beat Counter", C::creative, std::nullopt},
};

TEST(ScriptPresets, libraryListsTheTwentyFourPresetsInGalleryOrder) {
    const auto& all = PresetLibrary::all();
    // Must stop the test on a mismatch, because the loop below indexes rows by the library's
    // positions and a longer library would read past the table.
    ASSERT_EQ(all.size(), std::size(rows));
    std::set<std::string> names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ScriptPreset& p = all[i];
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.category, rows[i].category) << p.name;
        EXPECT_FALSE(p.summary.empty()) << p.name;
        EXPECT_TRUE(names.insert(p.name).second) << "repeated " << p.name;
        // Source conventions: a title comment, the automation named like the preset, no final line break.
        EXPECT_EQ(p.source.rfind("// " + p.name + "\n", 0), 0u) << p.name;
        // The leading line feed pins the automation to the start of a line, and the trailing text
        // requires an explicit quantize clause.
        EXPECT_NE(p.source.find("\nautomation \"" + p.name + "\" quantize "), std::string::npos) << p.name;
        EXPECT_EQ(p.source.back(), '}') << p.name;
    }
    // The first and last summaries are compared word for word; the loop only requires the others
    // not to be empty.
    EXPECT_EQ(all[0].summary, "Deck A fades out under a rising high-pass while deck B comes in, over eight bars.");
    EXPECT_EQ(all[23].summary, "Prints the bar number of the master clock; a starting point for event-driven scripts.");
}

TEST(ScriptPresets, twoPresetsAreExactlyAsPublished) {
    EXPECT_EQ(PresetLibrary::preset("Smooth Crossfade")->source,
              "// Smooth Crossfade\n"
              "automation \"Smooth Crossfade\" quantize bar {\n"
              "    mixer.curve = \"smooth\"\n"
              "    mixer.crossfader = 0\n"
              "    deck.B.sync(true)\n"
              "    deck.B.play()\n"
              "    over 8 bars curve smooth { mixer.crossfader -> 1 }\n"
              "    deck.A.pause()\n"
              "}");
    EXPECT_EQ(PresetLibrary::preset("Loop and Hold")->source,
              "// Loop and Hold\n"
              "// Fire trigger 1 (a MIDI pad, the keyboard, or 'trigger 1' in the console) to leave the loop.\n"
              "automation \"Loop and Hold\" quantize bar {\n"
              "    deck.A.loop(8beats)\n"
              "    on trigger(1) once {\n"
              "        deck.A.loopExit()\n"
              "        stop\n"
              "    }\n"
              "}");
}

TEST(ScriptPresets, lookupByNameIsExact) {
    const ScriptPreset* hold = PresetLibrary::preset("Loop and Hold");
    ASSERT_NE(hold, nullptr);
    // Comparing addresses shows that the lookup returns the library's own entry rather than a
    // copy. Index 17 is the gallery position, so it shifts when a preset is inserted before this
    // one.
    EXPECT_EQ(hold, &PresetLibrary::all()[17]);
    EXPECT_EQ(PresetLibrary::preset("loop and hold"), nullptr);
    EXPECT_EQ(PresetLibrary::preset("Loop and Hold "), nullptr);
    EXPECT_EQ(PresetLibrary::preset(""), nullptr);
}

TEST(ScriptPresets, categoriesReadOnlyTheirDisplayNames) {
    EXPECT_EQ(presetCategoryFromString("Beat effects"), C::beatEffects);
    // The enumerator's spelling is rejected as firmly as a wrong capital: only the display name is
    // read.
    EXPECT_EQ(presetCategoryFromString("beatEffects"), std::nullopt);
    EXPECT_EQ(presetCategoryFromString("beat effects"), std::nullopt);
    for (PresetCategory category : allPresetCategories) {
        EXPECT_EQ(presetCategoryFromString(toString(category)), category);
    }
    EXPECT_EQ(toString(C::creative), "Creative performance");
    EXPECT_EQ(toString(C::autoDJ), "Auto DJ");
    EXPECT_EQ(toString(C::buildUps), "Build-ups");
}

// A preset must compile without errors or warnings and hold exactly one automation, named like the
// preset. Lengths are compared as optionals, so a missing length matches only a missing length.
TEST(ScriptPresets, everyPresetCompilesCleanlyWithItsStaticLength) {
    for (const Row& row : rows) {
        const ScriptPreset* preset = PresetLibrary::preset(row.name);
        ASSERT_NE(preset, nullptr) << row.name;
        const CompileResult result = ScriptCompiler::compile(preset->source, Capabilities::full());
        // All diagnostics are joined first, so that a failure message shows every problem of the
        // preset at once.
        std::string problems;
        for (const Diagnostic& d : result.diagnostics) problems += d.description() + "\n";
        ASSERT_TRUE(result.succeeded()) << row.name << "\n" << problems;
        EXPECT_TRUE(result.warnings().empty()) << row.name << "\n" << problems;
        ASSERT_EQ(result.program->automations.size(), 1u) << row.name;
        const CompiledAutomation& automation = result.program->automations.front();
        EXPECT_EQ(automation.name, row.name);
        EXPECT_EQ(automation.requirements.lengthBeats, row.lengthBeats) << row.name;
    }
}

TEST(ScriptPresets, everyPresetSimulatesWithoutFailure) {
    SimulationConfig config;
    // Leaves room for the longest static length in the table, 64 beats, and for the track end at
    // beat 40; a preset that is still running at the cap counts as timed out.
    config.maxBeats = 96;
    config.stepsPerBeat = 8;
    for (auto& deck : config.decks) deck.loaded = true;
    config.decks[0].playing = true;
    config.decks[0].positionBeats = config.decks[0].lengthBeats - 40;  // deck A's track ends after 40 beats
    // Loop and Hold leaves its loop only on trigger 1, so without this entry it would run into the
    // beat cap.
    config.triggers.push_back({24, 1});

    for (const Row& row : rows) {
        const CompileResult compiled = ScriptCompiler::compile(PresetLibrary::preset(row.name)->source, Capabilities::full());
        ASSERT_TRUE(compiled.succeeded()) << row.name;
        const auto result = Simulator::run(compiled.program, std::string_view(row.name), config);
        ASSERT_TRUE(result.has_value()) << row.name;
        EXPECT_EQ(result->error(), nullptr) << row.name << ": " << (result->error() ? result->error()->description() : "");
        if (std::string_view(row.name) == "Beat Counter") {
            // Runs until stopped.
            EXPECT_TRUE(result->timedOut);
            // The checks below demand a finished run, which this preset does not reach by itself.
            continue;
        }
        EXPECT_FALSE(result->timedOut) << row.name;
        EXPECT_FALSE(result->state.isAlive()) << row.name;
        if (row.lengthBeats) {
            // Time advances in steps of 1/8 beat, so the end may miss the static length by one
            // step: a 32-beat preset must end between 31.875 and 32.125.
            EXPECT_NEAR(result->beats, *row.lengthBeats, 1.0 / config.stepsPerBeat) << row.name;
        }
    }
}

}  // namespace
}  // namespace kova
