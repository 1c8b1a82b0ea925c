#include "dsp/Decibels.h"

#include <benchmark/benchmark.h>

static void BM_DbToLinear(benchmark::State& state) {
    float x = -12.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kova::dbToLinear(x));
        x = x > 0.0f ? -59.0f : x + 0.01f;
    }
}
BENCHMARK(BM_DbToLinear);
