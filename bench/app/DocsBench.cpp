#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "BenchApplication.h"
#include "app/BenchModel.h"
#include "design/ScriptOutcome.h"
#include "design/ScriptRunCache.h"
#include "docs/DocsContents.h"
#include "features/docs/DocsCodeBlock.h"
#include "features/docs/DocsReader.h"
#include "features/docs/DocsSearchResults.h"
#include "features/docs/DocsStore.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;

const std::filesystem::path bundledFolder = KOVA_APP_DOCS_FOLDER;

// A model, a store over the bundled documentation and one over a generated 5 MB set.
struct DocsRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<DocsStore> bundled;
    std::unique_ptr<DocsStore> large;

    DocsRig() {
        model = bench::isolatedModel(dir.path());
        bundled = std::make_unique<DocsStore>(*model);
        bundled->apply(DocsContents::read(bundledFolder));
        // 5 MB: the bundled chapters copied into 100 numbered folders.
        std::string all;
        std::vector<std::pair<std::string, std::string>> chapters;
        for (const auto& item : std::filesystem::directory_iterator(bundledFolder)) {
            if (item.path().extension() != ".md") continue;
            std::ifstream in(item.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            chapters.emplace_back(item.path().filename().string(), bytes.str());
        }
        std::size_t total = 0;
        for (int copy = 0; total < 5'000'000; ++copy) {
            const auto folder = dir / "large" / ("part " + std::to_string(copy));
            std::filesystem::create_directories(folder);
            for (const auto& [name, text] : chapters) {
                std::ofstream(folder / name, std::ios::binary) << text;
                total += text.size();
            }
        }
        large = std::make_unique<DocsStore>(*model);
        large->apply(DocsContents::read(dir / "large"));
    }
    ~DocsRig() {
        bundled.reset();
        large.reset();
        model->shutdown();
    }
    static DocsRig& shared() { return bench::sharedRig<DocsRig>(); }
};

// One keystroke of a two-letter query: the search and the rebuilt result list, drawn.
void searchAsYouType(benchmark::State& state, DocsStore& store) {
    DocsSearchResults results([](const std::string&, int) {});
    results.resize(288, 720);
    results.show();
    QApplication::processEvents();
    const char* queries[] = {"ov", "de", "fx", "ba"};
    int n = 0;
    int hits = 0;
    for (auto _ : state) {
        results.setResult(store.search(queries[n++ % 4], 400));
        results.list()->viewport()->repaint();
        hits = results.model()->rowCount();
    }
    state.counters["rows"] = hits;
}

}  // namespace

static void BM_DocsSearchAsYouTypeBundled(benchmark::State& state) { searchAsYouType(state, *DocsRig::shared().bundled); }
BENCHMARK(BM_DocsSearchAsYouTypeBundled)->Unit(benchmark::kMillisecond);

static void BM_DocsSearchAsYouTypeFiveMegabytes(benchmark::State& state) {
    searchAsYouType(state, *DocsRig::shared().large);
}
BENCHMARK(BM_DocsSearchAsYouTypeFiveMegabytes)->Unit(benchmark::kMillisecond);

// Opening the longest bundled chapter: the reader built and its first screen drawn.
static void BM_DocsFirstPaintOfTheLongestChapter(benchmark::State& state) {
    DocsRig& rig = DocsRig::shared();
    const DocChapter* longest = nullptr;
    std::size_t most = 0;
    for (const auto& [file, chapter] : rig.bundled->chapters()) {
        if (chapter.document.nodes.size() > most) {
            most = chapter.document.nodes.size();
            longest = &chapter;
        }
    }
    double building = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DocsReader reader(*rig.bundled, rig.model.get(), *longest, 1.0, DocsReader::Actions{});
        building += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        reader.resize(892, 800);
        QPixmap frame = reader.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
    state.counters["nodes"] = static_cast<double>(most);
    state.counters["build_ms"] = building / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DocsFirstPaintOfTheLongestChapter)->Unit(benchmark::kMillisecond);

// The actions on a code block holding one line of a megabyte, as an example or an answer may:
// 0 "Open in Editor" on a block naming an automation of a megabyte (refused as too large), 1 "Run
// in Simulator" on a line of a megabyte of spaces until its result is shown, 2 the evaluation
// Claude's re-test runs on the task pool for such a proposal.
static void BM_DocsCodeBlockActionOnAMegabyteLine(benchmark::State& state) {
    DocsRig& rig = DocsRig::shared();
    MarkdownStyle style;
    style.scriptActions = true;
    const std::string name = "automation \"" + std::string(1 << 20, 'n') + "\" {\n}";
    // The spaces come first: a backtracking matcher looking for the automation line recursed once
    // per space.
    const std::string spaces = std::string(1 << 20, ' ') + "\nautomation \"Wide\" {\n}\n";
    const int action = static_cast<int>(state.range(0));
    DocsCodeBlock block(rig.model.get(), "kovadj", action == 0 ? name : spaces, style);
    auto* open = block.findChild<QAbstractButton*>("docs-code-open");
    auto* run = block.findChild<QAbstractButton*>("docs-code-run");
    ScriptRunCache& cache = ScriptRunCache::shared();
    for (auto _ : state) {
        switch (action) {
        case 0:
            open->click();
            break;
        case 1:
            run->click();
            bench::pumpUntil([&] { return cache.outcome(spaces) != nullptr; });
            state.PauseTiming();
            cache.forget(spaces);
            state.ResumeTiming();
            break;
        default:
            benchmark::DoNotOptimize(ScriptOutcome::evaluate(spaces, true).errors.size());
            break;
        }
    }
}
BENCHMARK(BM_DocsCodeBlockActionOnAMegabyteLine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
