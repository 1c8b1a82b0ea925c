// Text views given hostile or very long text, as the main thread sees them: an AI answer of 200 KB
// of "*a*a…" (a hundred thousand alternating italic runs), documentation chapters of 1 MB, the
// reader of the longest bundled chapter laid out at 1920 wide, and a script whose one line is
// 5 MB opened in the studio's editor and in the version history's preview. Each reports the
// longest single slice of main-thread work ("longest_slice_ms"): the window's responsiveness.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "assistant/ScriptAssistant.h"
#include "docs/DocsContents.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/explorer/ScriptHistorySheet.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeStudioView.h"
#include "features/claude/ClaudeTurnView.h"
#include "features/docs/DocsReader.h"
#include "features/docs/DocsStore.h"
#include "features/docs/MarkdownText.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;

double elapsedMs(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// Runs every pending event (layouts, paints, deferred builds) and returns the longest slice.
double settle() {
    double longest = 0;
    for (int round = 0; round < 4; ++round) {
        QElapsedTimer slice;
        slice.start();
        QApplication::processEvents();
        longest = std::max(longest, elapsedMs(slice));
    }
    return longest;
}

std::string adversarialEmphasis(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += "*a";
    return text;
}

// ---- Claude Studio

struct TextViewsClaudeRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    AssistantProposal adversarial;

    TextViewsClaudeRig() {
        model = bench::isolatedModel(dir.path());
        adversarial = ScriptAssistant::evaluate(adversarialEmphasis(200'000), AssistantTask::explain, SimulationConfig());
    }
    ~TextViewsClaudeRig() { model->shutdown(); }
};

// The turn view of an explain answer of 200 KB of "*a*a…", built in the conversation and drawn.
void BM_ClaudeAdversarialAnswer200KB(benchmark::State& state) {
    auto& rig = bench::sharedRig<TextViewsClaudeRig>();
    ClaudeStudioModel studio(*rig.model);
    ClaudeTurn turn;
    turn.id = QUuid::createUuid();
    turn.task = AssistantTask::explain;
    turn.prompt = "Explain";
    turn.sentText = "Explain";
    turn.answer = rig.adversarial.answer;
    turn.proposal = rig.adversarial;
    studio.appendTurn(turn);
    QScrollArea window;
    window.resize(900, 800);
    window.setWidgetResizable(true);
    auto* content = new QWidget(&window);
    auto* layout = new QVBoxLayout(content);
    window.setWidget(content);
    window.show();
    settle();
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer slice;
        slice.start();
        auto* view = new ClaudeTurnView(studio, turn.id, content);
        layout->addWidget(view);
        longest = std::max(longest, elapsedMs(slice));
        // Shown: the answer's text is in the window (its blocks may arrive from the task pool).
        longest = std::max(longest, bench::pumpUntil([&] { return view->findChild<FormattedText*>() != nullptr; }));
        longest = std::max(longest, settle());
        state.PauseTiming();
        delete view;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_slice_ms"] = longest;
}
BENCHMARK(BM_ClaudeAdversarialAnswer200KB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same 200 KB streamed into the shown live text in 16-byte deltas, the event loop running
// after every 20 of them as it would between network reads.
void BM_ClaudeAdversarialAnswerStreaming200KB(benchmark::State& state) {
    auto& rig = bench::sharedRig<TextViewsClaudeRig>();
    const QString all = QString::fromStdString(adversarialEmphasis(200'000));
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClaudeStudioModel studio(*rig.model);
        QWidget window;
        window.resize(900, 800);
        auto* layout = new QVBoxLayout(&window);
        auto* column = new ClaudeConversationView(studio, &window);
        layout->addWidget(column);
        window.show();
        Q_EMIT studio.streamingStarted();
        settle();
        state.ResumeTiming();
        QElapsedTimer slice;
        slice.start();
        for (qsizetype at = 0, n = 0; at < all.size(); at += 16, ++n) {
            Q_EMIT studio.streamTextAppended(all.mid(at, 16));
            if (n % 20 == 19) {
                QApplication::processEvents();
                longest = std::max(longest, elapsedMs(slice));
                slice.start();
            }
        }
        longest = std::max(longest, std::max(elapsedMs(slice), settle()));
    }
    state.counters["longest_slice_ms"] = longest;
}
BENCHMARK(BM_ClaudeAdversarialAnswerStreaming200KB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Documentation

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Two chapters of 1 MB: the bundled chapters' text one after the other until 1 MB, and one
// paragraph of 1 MB of words.
struct TextViewsDocsRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<DocsStore> store;
    std::unique_ptr<DocsStore> bundled;

    TextViewsDocsRig() {
        model = bench::isolatedModel(dir.path());
        const std::filesystem::path source = KOVA_APP_DOCS_FOLDER;
        std::string chapters;
        std::vector<std::string> texts;
        for (const auto& item : std::filesystem::directory_iterator(source))
            if (item.path().extension() == ".md") texts.push_back(readFile(item.path()));
        std::sort(texts.begin(), texts.end());
        for (std::size_t i = 0; chapters.size() < 1'000'000; ++i) chapters += texts[i % texts.size()] + "\n\n";
        std::string paragraph = "# One paragraph\n\n";
        for (int i = 0; paragraph.size() < 1'000'000; ++i) paragraph += "word" + std::to_string(i % 97) + " ";
        const auto folder = dir / "megabyte";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "chapters.md", std::ios::binary) << chapters;
        std::ofstream(folder / "paragraph.md", std::ios::binary) << paragraph;
        store = std::make_unique<DocsStore>(*model);
        store->apply(DocsContents::read(folder));
        bundled = std::make_unique<DocsStore>(*model);
        bundled->apply(DocsContents::read(source));
    }
    ~TextViewsDocsRig() {
        store.reset();
        bundled.reset();
        model->shutdown();
    }
};

// Opening a 1 MB chapter: the reader built, shown at 1440 × 900 and its first screen drawn.
void openMegabyteChapter(benchmark::State& state, const char* file) {
    auto& rig = bench::sharedRig<TextViewsDocsRig>();
    const DocChapter* chapter = nullptr;
    for (const auto& [key, value] : rig.store->chapters())
        if (key == file) chapter = &value;
    if (chapter == nullptr) {
        state.SkipWithError("chapter missing");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer slice;
        slice.start();
        auto reader = std::make_unique<DocsReader>(*rig.store, rig.model.get(), *chapter, 1.0, DocsReader::Actions{});
        reader->resize(1180, 860);
        reader->show();
        longest = std::max(longest, std::max(elapsedMs(slice), settle()));
        state.PauseTiming();
        reader.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(chapter->document.nodes.size());
    state.counters["longest_slice_ms"] = longest;
}

void BM_DocsOpenMegabyteChapter(benchmark::State& state) { openMegabyteChapter(state, "chapters.md"); }
BENCHMARK(BM_DocsOpenMegabyteChapter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DocsOpenMegabyteParagraph(benchmark::State& state) { openMegabyteChapter(state, "paragraph.md"); }
BENCHMARK(BM_DocsOpenMegabyteParagraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reader of the longest bundled chapter, every node built, laid out again at 1920 wide
// (from 1919, so each iteration is a real relayout) and drawn.
void BM_DocsLongestChapterLayoutAt1920(benchmark::State& state) {
    auto& rig = bench::sharedRig<TextViewsDocsRig>();
    const DocChapter* longest = nullptr;
    for (const auto& [file, chapter] : rig.bundled->chapters())
        if (longest == nullptr || chapter.foldedText.size() > longest->foldedText.size()) longest = &chapter;
    DocsReader reader(*rig.bundled, rig.model.get(), *longest, 1.0, DocsReader::Actions{});
    reader.resize(1919, 1080);
    reader.show();
    reader.scrollToNode(longest->document.nodes.back().id);
    settle();
    reader.body()->verticalScrollBar()->setValue(0);
    settle();
    int width = 1920;
    for (auto _ : state) {
        reader.resize(width, 1080);
        reader.layout()->activate();
        reader.body()->widget()->layout()->activate();
        reader.repaint();
        width = width == 1920 ? 1919 : 1920;
    }
    state.counters["built_nodes"] = reader.builtCount();
}
BENCHMARK(BM_DocsLongestChapterLayoutAt1920)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A script of one 5 MB line

const std::string& fiveMegabyteLine() {
    static const std::string text = [] {
        std::string s = "automation \"Minified\" { ";
        for (int n = 0; s.size() < 5 * 1024 * 1024; ++n)
            s += "deck.A.volume = -" + std::to_string(n % 12) + "dB; log(\"step " + std::to_string(n) + "\"); ";
        return s + "}";
    }();
    return text;
}

// Opening the script in the studio's editor (1180 × 726) until it is coloured, then paging
// down and to the end of the line.
void BM_StudioOpenFiveMegabyteLine(benchmark::State& state) {
    double longest = 0;
    double scrolling = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1180, 726);
        QElapsedTimer slice;
        slice.start();
        auto editor = std::make_unique<CodeEditor>(QUuid::createUuid(), fiveMegabyteLine());
        editor->widget()->setParent(&window);
        editor->widget()->setGeometry(window.rect());
        window.show();
        longest = std::max(longest, elapsedMs(slice));
        longest = std::max(longest, bench::pumpUntil([&] { return !editor->colouringPending(); }));
        longest = std::max(longest, settle());
        QPlainTextEdit* view = editor->textView();
        for (int step = 0; step < 4; ++step) {
            slice.start();
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + view->verticalScrollBar()->pageStep());
            view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() * (step + 1) / 4);
            view->viewport()->repaint();
            scrolling = std::max(scrolling, elapsedMs(slice));
        }
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_slice_ms"] = longest;
    state.counters["scroll_frame_ms"] = scrolling;
}
BENCHMARK(BM_StudioOpenFiveMegabyteLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct TextViewsHistoryRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    ScriptRecord record;

    TextViewsHistoryRig() {
        model = bench::isolatedModel(dir.path());
        record = model->session().library().createScript("Minified", "automation \"Minified\" { }");
        record = model->session().library().saveScript(record.id, fiveMegabyteLine(), record.updatedAt);
    }
    ~TextViewsHistoryRig() { model->shutdown(); }
};

// The version history opened on that script: its list and the preview of the newest version.
void BM_HistoryPreviewFiveMegabyteLine(benchmark::State& state) {
    auto& rig = bench::sharedRig<TextViewsHistoryRig>();
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer slice;
        slice.start();
        auto sheet = std::make_unique<ScriptHistorySheet>(*rig.model, rig.record, [](const ScriptRecord&) {});
        sheet->show();
        longest = std::max(longest, std::max(elapsedMs(slice), settle()));
        state.PauseTiming();
        sheet.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_slice_ms"] = longest;
}
BENCHMARK(BM_HistoryPreviewFiveMegabyteLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
