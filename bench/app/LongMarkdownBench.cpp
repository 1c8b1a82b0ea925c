// Markdown that a new user can hand the renderer, as the main thread sees it: a Claude answer
// holding a 50,000-line `kovadj` block (closed and unclosed) arriving in the conversation and the
// window then resized twice, an answer of one 7 MB paragraph, and in a chapter of the docs folder
// and in an answer alike a table of 1,000 × 1,000 cells (2 MB), an unclosed fence of 1 MB and a
// table of 10,000 columns, and an answer of 100,000 lines of quotes nested up to 300 deep. Each case reports the longest single slice of main-thread work
// ("longest_slice_ms"), the main thread's busy time from arrival until nothing is left to do
// ("total_ms") and the resident memory it added ("memory_mb", the peak over the start).
//
// A case that runs away (more than 3 GB over its start, or more than two minutes) ends the run
// with a line saying so, rather than taking the machine with it.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "assistant/ScriptAssistant.h"
#include "docs/DocsContents.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeStudioView.h"
#include "features/docs/DocsReader.h"
#include "features/docs/DocsStore.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

double residentMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// The peak resident size counts from here on.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Ends the process when the case in progress runs away.
class Watchdog {
public:
    Watchdog(double startMegabytes, const char* name) {
        thread_ = std::thread([this, startMegabytes, name] {
            const auto began = Clock::now();
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const double over = residentMegabytes("VmRSS") - startMegabytes;
                const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
                if (over > 3000 || seconds > 120) {
                    std::fprintf(stderr, "%s: stopped after %.1f s at %.0f MB over the start (did not finish)\n", name,
                                 seconds, over);
                    std::fflush(stderr);
                    _exit(3);
                }
            }
        });
    }
    ~Watchdog() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The main thread's work as a sequence of event-loop passes.
struct MarkdownSlices {
    double longest = 0;
    double total = 0;

    void time(const std::function<void()>& work) {
        QElapsedTimer slice;
        slice.start();
        work();
        const double ms = static_cast<double>(slice.nsecsElapsed()) / 1e6;
        longest = std::max(longest, ms);
        total += ms;
        if (std::getenv("SLICES")) std::fprintf(stderr, "work %.1f\n", ms);
    }
    // Passes until `ready` holds, then until the loop has had nothing to do for a while: twenty
    // passes in a row, a millisecond apart, each under a fifth of a millisecond. A pass that
    // finds nothing to do while the task pool still works is idle, not busy: it waits a
    // millisecond like the loop would, and does not count towards the total.
    void settle(const std::function<bool()>& ready) {
        int quiet = 0;
        while (quiet < 20) {
            QElapsedTimer slice;
            slice.start();
            QApplication::processEvents();
            const double ms = static_cast<double>(slice.nsecsElapsed()) / 1e6;
            longest = std::max(longest, ms);
            if (std::getenv("SLICES") && ms > 10) std::fprintf(stderr, "pass %.1f\n", ms);
            if (ms < 0.2) {
                if (ready()) ++quiet;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                total += ms;
                quiet = 0;
            }
        }
    }
};

void report(benchmark::State& state, const MarkdownSlices& slices, double startMegabytes) {
    state.counters["longest_slice_ms"] = slices.longest;
    state.counters["total_ms"] = slices.total;
    state.counters["memory_mb"] = residentMegabytes("VmHWM") - startMegabytes;
}

std::string kovadjLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "    deck." + std::string(1, char('A' + i % 4)) + ".volume = -" + std::to_string(i % 12) + "dB  // step " +
                 std::to_string(i) + "\n";
    return lines;
}

std::string sevenMegabyteParagraph() {
    std::string text;
    text.reserve(7'400'000);
    for (int i = 0; text.size() < 7'000'000; ++i) text += "word" + std::to_string(i % 997) + " ";
    return text;
}

std::string table(int columns, int rows) {
    std::string text = "|";
    for (int c = 0; c < columns; ++c) text += " H" + std::to_string(c) + " |";
    text += "\n|";
    for (int c = 0; c < columns; ++c) text += "---|";
    text += "\n";
    for (int r = 0; r < rows; ++r) {
        text += "|";
        for (int c = 0; c < columns; ++c) text += " " + std::to_string((r * 7 + c) % 10) + " |";
        text += "\n";
    }
    return text;
}

std::string unclosedFence() {
    std::string text = "Before the code.\n\n```\n";
    for (int i = 0; text.size() < 1'000'000; ++i) text += "line " + std::to_string(i) + " of a fence nobody closed\n";
    return text;
}

const std::string& megabyteTable() {
    static const std::string text = "A table:\n\n" + table(1000, 1000);
    return text;
}
const std::string& wideTable() {
    static const std::string text = "A table:\n\n" + table(10'000, 3);
    return text;
}
const std::string& fence() {
    static const std::string text = unclosedFence();
    return text;
}

struct LongMarkdownRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;

    LongMarkdownRig() { model = bench::isolatedModel(dir.path()); }
    ~LongMarkdownRig() { model->shutdown(); }
};

// The answer arrives as a finished turn in the shown conversation column (1440 × 900), its blocks
// are built and drawn; then the window is made narrower and wider again.
void answerArrives(benchmark::State& state, const std::string& answer, AssistantTask task) {
    auto& rig = bench::sharedRig<LongMarkdownRig>();
    ClaudeTurn turn;
    turn.task = task;
    turn.prompt = "Show me";
    turn.sentText = "Show me";
    turn.answer = answer;
    turn.proposal = ScriptAssistant::evaluate(answer, task, SimulationConfig());
    // Made with the proposal on the task pool, as the studio's request makes it.
    turn.explanation = std::make_shared<const std::string>(turn.proposal->explanation);
    for (auto _ : state) {
        state.PauseTiming();
        ClaudeStudioModel studio(*rig.model);
        QWidget window;
        window.resize(1440, 900);
        auto* layout = new QVBoxLayout(&window);
        auto* column = new ClaudeConversationView(studio, &window);
        layout->addWidget(column);
        window.show();
        QApplication::processEvents();
        turn.id = QUuid::createUuid();
        // The studio's request hands its finished turn over by moving it; the copy is made here.
        ClaudeTurn arriving = turn;
        resetPeak();
        const double start = residentMegabytes("VmRSS");
        Watchdog watchdog(start, "this case");
        state.ResumeTiming();
        MarkdownSlices slices;
        slices.time([&] { studio.appendTurn(std::move(arriving)); });
        const auto explained = [&] {
            return window.findChild<QWidget*>(QStringLiteral("claude-turn-explanation-pending")) == nullptr;
        };
        slices.settle(explained);
        for (const int width : {1180, 1440}) {
            slices.time([&] { window.resize(width, 900); });
            slices.settle(explained);
        }
        state.PauseTiming();
        report(state, slices, start);
        state.ResumeTiming();
    }
}

// The text is a chapter of the docs folder, opened in the reader (1440 × 900) and drawn, then
// resized as above.
void chapterOpens(benchmark::State& state, const std::string& text) {
    auto& rig = bench::sharedRig<LongMarkdownRig>();
    const auto folder = rig.dir / ("docs-" + std::to_string(std::hash<std::string>{}(text)));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "chapter.md", std::ios::binary) << text;
    DocsStore store(*rig.model);
    store.apply(DocsContents::read(folder));
    const DocChapter* chapter = nullptr;
    for (const auto& [key, value] : store.chapters())
        if (key == "chapter.md") chapter = &value;
    if (chapter == nullptr) {
        state.SkipWithError("chapter missing");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The docs screen's window is on screen already; the reader is made inside it.
        QWidget window;
        window.resize(1440, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
        QApplication::processEvents();
        resetPeak();
        const double start = residentMegabytes("VmRSS");
        Watchdog watchdog(start, "this case");
        state.ResumeTiming();
        MarkdownSlices slices;
        slices.time([&] {
            layout->addWidget(new DocsReader(store, rig.model.get(), *chapter, 1.0, DocsReader::Actions{}, &window));
        });
        slices.settle([] { return true; });
        for (const int width : {1180, 1440}) {
            slices.time([&] { window.resize(width, 900); });
            slices.settle([] { return true; });
        }
        state.PauseTiming();
        report(state, slices, start);
        state.ResumeTiming();
    }
}

void BM_ClaudeAnswerKovadjBlock50000Lines(benchmark::State& state) {
    const bool closed = state.range(0) != 0;
    // Lines without an automation in them: the block stays in the explanation, as a plain
    // answer's example does, rather than becoming the proposal.
    const std::string answer =
        "Here are the steps:\n\n```kovadj\n" + kovadjLines(50'000) + (closed ? "```\n\nThat is all.\n" : "");
    state.SetLabel(closed ? "closed" : "unclosed");
    answerArrives(state, answer, AssistantTask::explain);
}
BENCHMARK(BM_ClaudeAnswerKovadjBlock50000Lines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ClaudeAnswerSevenMegabyteParagraph(benchmark::State& state) {
    answerArrives(state, sevenMegabyteParagraph(), AssistantTask::explain);
}
BENCHMARK(BM_ClaudeAnswerSevenMegabyteParagraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 100,000 quoted lines (8.4 MB) whose depth climbs to 300 levels of ">" and back down, then
// stays shallow for a thousand lines, again and again.
std::string nestedQuotes() {
    std::string text;
    text.reserve(8'600'000);
    for (int i = 0; i < 100'000; ++i) {
        const int step = i % 1600;
        const int depth = step < 300 ? step + 1 : step < 600 ? 600 - step : 1 + step % 5;
        text.append(static_cast<std::size_t>(depth), '>');
        text += " a quoted line no. " + std::to_string(i) + "\n";
    }
    return text;
}

void BM_ClaudeAnswerNestedQuotes8MB(benchmark::State& state) {
    static const std::string answer = nestedQuotes();
    state.counters["answer_mb"] = static_cast<double>(answer.size()) / 1e6;
    answerArrives(state, answer, AssistantTask::explain);
}
BENCHMARK(BM_ClaudeAnswerNestedQuotes8MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Arg 0: a chapter of the docs folder; 1: a Claude answer.
void markdownCase(benchmark::State& state, const std::string& text) {
    if (state.range(0) == 0) {
        state.SetLabel("docs");
        chapterOpens(state, text);
    } else {
        state.SetLabel("answer");
        answerArrives(state, text, AssistantTask::explain);
    }
}

void BM_MarkdownTable1000x1000(benchmark::State& state) { markdownCase(state, megabyteTable()); }
BENCHMARK(BM_MarkdownTable1000x1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MarkdownUnclosedFence1MB(benchmark::State& state) { markdownCase(state, fence()); }
BENCHMARK(BM_MarkdownUnclosedFence1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MarkdownTable10000Columns(benchmark::State& state) { markdownCase(state, wideTable()); }
BENCHMARK(BM_MarkdownTable10000Columns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
