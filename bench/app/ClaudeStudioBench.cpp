// Claude Studio's main-thread work: the live text of a streamed answer (4,000 deltas, 64 KB,
// appended one by one as they arrive) and building the turn view of a 2,000-line proposal with
// its diff against the 1,999-line shared script; and quitting while an answer streams.
#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "assistant/ScriptAssistant.h"
#include "features/claude/ClaudeParts.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeStudioView.h"
#include "features/claude/ClaudeTurnView.h"
#include "shell/AppModel.h"
#include "shell/LaunchOptions.h"
#include "support/HangLimit.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

struct ClaudeRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::string oldScript;
    std::string newScript;
    AssistantProposal proposal;

    ClaudeRig() {
        model = bench::isolatedModel(dir.path());
        // 1,999 and 2,000 lines: the body changes every tenth line, so the diff is a real one.
        std::string body;
        for (int i = 0; i < 1997; ++i)
            body += "    deck.A.volume = -" + std::to_string(i % 10 == 0 ? 6 : 3) + "dB\n";
        oldScript = "automation \"Long\" {\n" + body + "}";
        std::string changed;
        for (int i = 0; i < 1998; ++i)
            changed += "    deck.A.volume = -" + std::to_string(i % 10 == 0 ? 4 : 3) + "dB\n";
        newScript = "automation \"Long\" {\n" + changed + "}";
        proposal = ScriptAssistant::evaluate("```kovadj\n" + newScript + "\n```\nLonger.", AssistantTask::improve,
                                             SimulationConfig());
    }
    ~ClaudeRig() { model->shutdown(); }
    static ClaudeRig& shared() { return bench::sharedRig<ClaudeRig>(); }
};

// 4,000 deltas of 16 bytes into the live text of a shown conversation column: every piece is
// delivered as the model delivers it (one signal, one append), then the pending layout runs.
void BM_ClaudeLiveText4000Deltas(benchmark::State& state) {
    ClaudeRig& rig = ClaudeRig::shared();
    const QString piece = QStringLiteral("answer text 16b\n").left(16);
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClaudeStudioModel studio(*rig.model);
        QWidget window;
        window.resize(780, 800);
        auto* layout = new QVBoxLayout(&window);
        auto* column = new ClaudeConversationView(studio, &window);
        layout->addWidget(column);
        window.show();
        Q_EMIT studio.streamingStarted();
        column->liveText()->setVisible(true);
        QApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < 4000; ++i) Q_EMIT studio.streamTextAppended(i % 40 == 39 ? QStringLiteral("line end here.\n\n") : piece);
        QApplication::processEvents();
        state.PauseTiming();
        bytes = double(column->liveText()->text().size());
        state.ResumeTiming();
    }
    state.counters["characters"] = bytes;
}
BENCHMARK(BM_ClaudeLiveText4000Deltas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The turn view of a 2,000-line proposal whose changes section diffs it against 1,999 lines.
void BM_ClaudeTurnView2000LineProposal(benchmark::State& state) {
    ClaudeRig& rig = ClaudeRig::shared();
    ClaudeStudioModel studio(*rig.model);
    ClaudeTurn turn;
    turn.id = QUuid::createUuid();
    turn.task = AssistantTask::improve;
    turn.prompt = "Longer";
    turn.sentText = "Longer";
    turn.answer = rig.proposal.answer;
    turn.proposal = rig.proposal;
    turn.originalScript = rig.oldScript;
    turn.originalName = "Long";
    studio.appendTurn(turn);
    // As the conversation holds it: in a scroll area, so the window keeps its size however tall
    // the turn is.
    QScrollArea window;
    window.resize(900, 800);
    window.setWidgetResizable(true);
    auto* content = new QWidget(&window);
    auto* layout = new QVBoxLayout(content);
    window.setWidget(content);
    window.show();
    int added = 0;
    int laidOut = 0;
    qsizetype widgets = 0;
    for (auto _ : state) {
        auto* view = new ClaudeTurnView(studio, turn.id, content);
        layout->addWidget(view);
        QApplication::processEvents();
        state.PauseTiming();
        if (auto* diff = view->findChild<ClaudeDiffView*>()) added = diff->added();
        // Rows laid out once the window is drawn: what it shows, not the 4,000 rows.
        for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
        window.repaint();
        laidOut = 0;
        for (const CodeRows* rows : view->findChildren<CodeRows*>()) laidOut += rows->laidOutRows();
        widgets = view->findChildren<QWidget*>().size();
        delete view;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["added_lines"] = added;
    state.counters["laid_out_rows"] = laidOut;
    state.counters["widgets"] = double(widgets);
    std::size_t warnings = 0;
    if (rig.proposal.compile)
        for (const Diagnostic& d : rig.proposal.compile->diagnostics) warnings += d.severity == DiagnosticSeverity::warning;
    state.counters["warnings"] = double(warnings);
    state.counters["trace_events"] = rig.proposal.simulation ? double(rig.proposal.simulation->trace.size()) : 0;
}
BENCHMARK(BM_ClaudeTurnView2000LineProposal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Quitting while an answer streams: how long AppModel::shutdown() takes to cancel the call and
// join it, as Claude Studio sends it (on the model's pool, ended by the model's shutdown). The
// service has sent its first words and then stalls with the connection open, so only the cancel
// ends the call. The goal: well under a second, as any quit.
void BM_ShutdownWithAnAnswerStreaming(benchmark::State& state) {
    test::LoopbackHTTPServer server;
    test::ScriptedResponse stalled = test::ScriptedResponse::ok(
        "event: x\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-served\"}}\n\n"
        "event: x\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"Part \"}}\n\n",
        "text/event-stream");
    stalled.stallAfterChunks = test::hangLimit();
    server.setHandler([stalled](const test::RecordedRequest&) { return stalled; });
    int cancelled = 0;
    for (auto _ : state) {
        test::TempDir dir;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        LaunchOptions options;
        options.dataDirectory = dir / "data";
        options.silent = true;
        AppModel::Services services;
        services.libraryInBackground = false;
        services.observeDevices = nullptr;
        services.anthropicBaseURL = server.baseURL();
        services.anthropicOptions.transfer.allowPlainHTTP = true;
        auto model = std::make_unique<AppModel>(options, std::move(services));
        auto streaming = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        AnthropicClient* client = &model->anthropic();
        model->runInBackground(
            nullptr,
            [client, streaming, ended, shutdown = model->shutdownToken()] {
                try {
                    client->send({"You are terse.", {{"user", "now"}}}, {}, "sk-bench-key-0123456789",
                                 [streaming](const std::string&) { streaming->store(true); }, shutdown);
                } catch (const AnthropicError&) {
                    ended->store(true);
                }
            },
            [] {});
        while (!streaming->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto asked = Clock::now();
        model->shutdown();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
        cancelled += ended->load() ? 1 : 0;
    }
    state.counters["cancelled"] = cancelled;
}
BENCHMARK(BM_ShutdownWithAnAnswerStreaming)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
