// Saving and loading a full project package: four decks with every value, five full effect
// racks, a MIDI profile and 20 scripts. Autosave runs every 30 s on the main thread. Goal:
// under 20 ms each.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dsp/EffectCatalog.h"
#include "session/ProjectStore.h"
#include "support/TempDir.h"

namespace kova {
namespace {

// Everything is derived from loop indices, with nothing random, so the save and load benchmarks
// work on the same content in each run.
ProjectDocument fullProject() {
    ProjectDocument doc;
    doc.name = "Benchmark set";
    for (int d = 0; d < 4; ++d) {
        ProjectDeck deck;
        deck.trackPath = "/music/Artist - Track " + std::to_string(d) + ".flac";
        deck.trackTitle = "Track " + std::to_string(d);
        deck.bookmark = std::vector<std::uint8_t>(96, static_cast<std::uint8_t>(d));
        deck.position = 61.5 + d;
        // Eight slots, with the third, fifth and eighth empty, so absent cues are stored among set
        // ones.
        deck.hotcues = {1.0, 2.0, std::nullopt, 4.0, std::nullopt, 6.0, 7.0, std::nullopt};
        for (const char* key : {"volume", "gain", "eq.low", "eq.mid", "eq.high", "eq.lowMid", "filter", "pan",
                                "pfl", "filter.lowpass", "filter.highpass", "trim"})
            deck.values[key] = 0.25 * d;
        doc.decks.push_back(deck);
    }
    for (const char* key : {"crossfader", "master.volume", "cue.mix", "cue.volume", "booth.volume"}) doc.mixer[key] = 0.5;
    for (int r = 0; r < 5; ++r) {
        // Racks 0 to 3 take a deck letter, r = 2 giving "Deck C"; the fifth is "Master".
        EffectChain chain{r < 4 ? "Deck " + std::string(1, char('A' + r)) : "Master", {}};
        // Adding r starts each rack one kind further along the catalogue, and the modulo wraps the
        // index so that it stays in range.
        for (int s = 0; s < 8; ++s) chain.slots.push_back({allEffectKinds[std::size_t(s + r) % allEffectKinds.size()], s % 2 == 0, 0.5f,
                                                           std::vector<float>(6, 0.3f)});
        doc.racks.push_back(chain);
    }
    for (int i = 0; i < 20; ++i) {
        std::string source = "automation \"Script " + std::to_string(i) + "\" quantize bar {\n";
        for (int line = 0; line < 80; ++line) source += "    deck.A.volume -> -" + std::to_string(line % 60) + "dB over 1beat\n";
        doc.scripts.push_back({"Script " + std::to_string(i), source + "}\n"});
    }
    MIDIMappingProfile profile;
    profile.name = "Controller";
    doc.midiProfile = profile;
    return doc;
}

void saveProject(benchmark::State& state) {
    test::TempDir dir;
    const auto doc = fullProject();
    // The document is built before the loop, so only saving is timed. Each pass after the first
    // writes to a path that already holds a package.
    for (auto _ : state) ProjectStore::save(doc, dir / "Set.kovadjproject");
}
BENCHMARK(saveProject)->Unit(benchmark::kMillisecond);

void loadProject(benchmark::State& state) {
    test::TempDir dir;
    ProjectStore::save(fullProject(), dir / "Set.kovadjproject");
    for (auto _ : state) benchmark::DoNotOptimize(ProjectStore::load(dir / "Set.kovadjproject"));
}
BENCHMARK(loadProject)->Unit(benchmark::kMillisecond);

// Loading a package whose document carries a flat list of N empty objects: the nesting check
// and the parse stay linear in N.
void loadFlatObjects(benchmark::State& state) {
    kova::test::TempDir dir;
    const auto package = dir / "Flat.kovadjproject";
    kova::ProjectDocument doc;
    doc.decks.assign(4, kova::ProjectDeck{});
    kova::ProjectStore::save(doc, package);
    // The inner scope closes the input stream before the same file is rewritten below.
    std::string text;
    {
        std::ifstream in(package / "project.json", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The leading comma continues the top object's existing members. For N = 3 the inserted text
    // is ,"unknownList":[{},{},{}].
    std::string flat = ",\"unknownList\":[";
    for (std::int64_t i = 0; i < state.range(0); ++i) flat += i == 0 ? "{}" : ",{}";
    flat += "]";
    // The last brace in the text closes the top object, so inserting before it makes the list a
    // top-level member.
    text.insert(text.rfind('}'), flat);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first load.
    std::ofstream(package / "project.json", std::ios::binary) << text;
    for (auto _ : state) benchmark::DoNotOptimize(kova::ProjectStore::load(package).decks.size());
    state.SetComplexityN(state.range(0));
}
// Each size doubles the one before, so linear work should take about twice as long at each step;
// the fit uses the N set above.
BENCHMARK(loadFlatObjects)
    ->Arg(37'500)->Arg(75'000)->Arg(150'000)->Arg(300'000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kova
