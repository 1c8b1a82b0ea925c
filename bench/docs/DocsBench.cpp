/*
 * Measures how long the documentation takes to load and parse: the whole bundled folder, one long
 * chapter, and text built to strain the parser. The folder benchmark reads the files again in each
 * iteration. The two parsing benchmarks prepare their text before the timed loop, so they count
 * parsing alone.
 */
#include "docs/DocsContents.h"
#include "docs/MarkdownParser.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace kova;

namespace {

// About 1 MB of real chapter text: the bundled chapters repeated.
const std::string& megabyteChapter() {
    // Built once, on the first call, and kept for the life of the process, so callers may hold the
    // reference.
    static const std::string text = [] {
        std::string chapters;
        for (const auto& item : std::filesystem::directory_iterator(KOVA_DOCS_FOLDER)) {
            if (item.path().extension() != ".md") continue;
            std::ifstream in(item.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // The added line break keeps the last line of one chapter from running into the first
            // line of the next.
            chapters += bytes.str() + "\n";
        }
        // Grows by whole copies, so the text ends at or somewhat above 1 MB and never in the
        // middle of a chapter. The folder must hold at least one .md file for it to grow.
        std::string out;
        while (out.size() < 1'000'000) out += chapters;
        return out;
    }();
    return text;
}

std::string hostile(int kind) {
    switch (kind) {
    case 0:
        return std::string(100'000, '[');
    case 1:
        return std::string(100'000, '*');
    case 2: {
        std::string s;
        while (s.size() < 100'000) s += " _a";  // openers that never close
        return s;
    }
    case 3: {
        std::string s;
        while (s.size() < 100'000) s += "[a](";  // labels whose destination never closes
        return s;
    }
    case 4: {
        std::string s;
        while (s.size() < 100'000) s += "<http://a ";
        return s;
    }
    default: {
        // One line is 1,000 quote marks plus " deep" and a line break, 1,006 bytes, so 100 copies
        // make 100,600 bytes.
        std::string s;
        for (int i = 0; i < 1000; ++i) s += ">";
        s += " deep\n";
        std::string out;
        while (out.size() < 100'000) out += s;
        return out;
    }
    }
}

}  // namespace

// Reading and parsing the bundled documentation folder, with its search lines.
static void BM_LoadBundledFolder(benchmark::State& state) {
    for (auto _ : state) {
        auto contents = DocsContents::read(KOVA_DOCS_FOLDER);
        benchmark::DoNotOptimize(contents.entries.size());
    }
}
BENCHMARK(BM_LoadBundledFolder)->Unit(benchmark::kMillisecond);

static void BM_ParseOneMegabyteChapter(benchmark::State& state) {
    const std::string& text = megabyteChapter();
    for (auto _ : state) {
        auto document = MarkdownParser::parse(text);
        benchmark::DoNotOptimize(document.nodes.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOneMegabyteChapter)->Unit(benchmark::kMillisecond);

// 100 KB of hostile text: "[", "*", unclosed "_" openers, unclosed link destinations, unclosed
// autolinks, and lines of 1,000 nested quotes.
static void BM_ParseHostileText(benchmark::State& state) {
    // Arguments 0 to 4 pick the named cases and 5 falls to the default, the nested quotes.
    const std::string text = hostile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto document = MarkdownParser::parse(text);
        benchmark::DoNotOptimize(document.nodes.size());
    }
}
BENCHMARK(BM_ParseHostileText)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
