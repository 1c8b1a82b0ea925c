// A request cancelled while its answer streams: the time from the stop asked on another thread
// (the screen's Stop, or the application quitting) to the client's call returning with its
// transfer torn down. The server has sent the first delta and then stalls with the connection
// open, so only the cancel ends the call. The goal: well under a second (a DJ who presses Stop
// sees the conversation come back at once).
#include "assistant/AnthropicClient.h"
#include "support/HangLimit.h"
#include "support/LoopbackHTTPServer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace kova {
namespace {

std::string streamEvent(const nlohmann::json& j) { return "event: x\ndata: " + j.dump() + "\n\n"; }

void BM_AnthropicCancelMidStream(benchmark::State& state) {
    test::LoopbackHTTPServer server;
    AnthropicClient::Options options;
    options.transfer.allowPlainHTTP = true;
    options.sleep = [](std::chrono::duration<double>, std::stop_token) {};
    AnthropicClient client(server.baseURL(), options);
    test::ScriptedResponse stalled = test::ScriptedResponse::ok(
        streamEvent({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "first"}}}}),
        "text/event-stream");
    stalled.stallAfterChunks = test::hangLimit();
    server.setHandler([stalled](const test::RecordedRequest&) { return stalled; });
    const AnthropicRequest request{"You are terse.", {{"user", "now"}}};
    int cancelled = 0;
    for (auto _ : state) {
        std::stop_source source;
        std::promise<void> gotText;
        std::chrono::steady_clock::time_point asked;
        std::thread canceller([&] {
            gotText.get_future().wait();
            asked = std::chrono::steady_clock::now();
            source.request_stop();
        });
        bool once = false;
        try {
            client.send(request, {}, "sk-bench-key-0123456789", [&](const std::string&) {
                if (!std::exchange(once, true)) gotText.set_value();
            }, source.get_token());
        } catch (const AnthropicError& e) {
            cancelled += e == AnthropicError::cancelled() ? 1 : 0;
        }
        const auto returned = std::chrono::steady_clock::now();
        canceller.join();
        state.SetIterationTime(std::chrono::duration<double>(returned - asked).count());
    }
    state.counters["cancelled"] = cancelled;
}
BENCHMARK(BM_AnthropicCancelMidStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
}  // namespace kova
