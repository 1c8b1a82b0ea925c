/*
 * Measures two kinds of work behind the script assistant: diffing an old script against a new one,
 * and reading a streamed answer. Each benchmark prepares its input before the timed loop, so
 * building text and choosing chunk borders are not counted. The diff takes two whole texts in one
 * call, while the reader is fed piece by piece and then finished.
 */
#include "assistant/EventStream.h"
#include "assistant/ScriptAssistant.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>

namespace kova {
namespace {

// 1,999 old lines against 2,000 new ones, every tenth line changed: the largest table the
// diff accepts.
void BM_DiffLargestTable(benchmark::State& state) {
    std::string oldText;
    std::string newText;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "    deck.A.volume -> -" + std::to_string(i % 60) + "dB // " + std::to_string(i);
        if (i < 1999) {
            oldText += line + "\n";
        }
        newText += (i % 10 == 0 ? line + " changed" : line) + "\n";
    }
    // Without the last line break, neither text can count an empty line beyond its 1,999 or 2,000.
    oldText.pop_back();
    newText.pop_back();
    for (auto _ : state) {
        auto lines = ScriptAssistant::diff(oldText, newText);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_DiffLargestTable)->Unit(benchmark::kMillisecond);

// A 1 MB Messages event stream (text deltas between pings and usage events) fed in chunks of
// 1 to 4 KB, as libcurl hands them over.
void BM_EventStreamParser(benchmark::State& state) {
    std::string stream;
    int n = 0;
    while (stream.size() < 1'000'000) {
        if (n % 20 == 0) {
            stream += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
        }
        stream += "event: content_block_delta\ndata: " +
                  nlohmann::json({{"type", "content_block_delta"},
                                  {"index", 0},
                                  {"delta", {{"type", "text_delta"}, {"text", "deck.A.volume -> -" + std::to_string(n % 60) + "dB\n"}}}})
                      .dump() +
                  "\n\n";
        ++n;
    }
    stream += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n";
    stream += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    // The fixed seed repeats the same cuts on every run, so timings stay comparable.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> size(1024, 4096);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < stream.size();) {
        cuts.push_back(at);
        at += size(rng);
    }
    // N chunks need N + 1 borders, as the loop below pairs cuts[i] with cuts[i + 1]. Cuts ignore
    // event borders, so an event may arrive split over two feeds.
    cuts.push_back(stream.size());
    for (auto _ : state) {
        std::size_t delivered = 0;
        MessageStreamReader reader({}, [&](const std::string& t) { delivered += t.size(); });
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            reader.feed(std::string_view(stream).substr(cuts[i], std::min(cuts[i + 1], stream.size()) - cuts[i]));
        }
        auto result = reader.finish();
        benchmark::DoNotOptimize(result.text.data());
        benchmark::DoNotOptimize(delivered);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_EventStreamParser)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kova
