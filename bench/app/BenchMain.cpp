// The main() of bench_app: one QApplication for every benchmark, made before the first and
// destroyed at the end of main(), after the rigs kept across benchmarks are released. Neither may
// outlive main(): at exit Qt's own globals are destroyed before function statics made later.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/BenchApplication.h"
#include "design/AppStyle.h"
#include "features/waveforms/WaveformRenderer.h"
#include "midi/WorkQueue.h"

namespace kova::bench {
namespace {

std::vector<std::function<void()>>& releases() {
    static std::vector<std::function<void()>> list;
    return list;
}

std::vector<std::function<void(std::int64_t)>>& librarySizeRegistrations() {
    static std::vector<std::function<void(std::int64_t)>> list;
    return list;
}

}  // namespace

void atEnd(std::function<void()> release) { releases().push_back(std::move(release)); }

void forEachLibrarySize(std::function<void(std::int64_t tracks)> registration) {
    registration(100000);
    librarySizeRegistrations().push_back(std::move(registration));
}

namespace {

int run(int argc, char** argv) {
    // Under cmake/run-under-xvfb.sh (QT_QPA_PLATFORM=xcb) the waveforms draw with OpenGL;
    // offscreen otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kova::setWaveformSurfaceFormat();
    int qtArgc = 1;
    char name[] = "bench_app";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setStyle(new kova::AppStyle);

    bool million = std::getenv("KOVA_BENCH_LIBRARY_MILLION") != nullptr;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--library_million")
            million = true;
        else
            rest.push_back(argv[i]);
    }
    if (million)
        for (const auto& registration : kova::bench::librarySizeRegistrations()) registration(1000000);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& releases = kova::bench::releases();
    while (!releases.empty()) {
        const std::function<void()> release = std::move(releases.back());
        releases.pop_back();
        release();
    }
    return 0;
}

}  // namespace
}  // namespace kova::bench

// A rig's device list let go at its model's shutdown ends before the libraries' exit handlers run,
// or the process ends without them, as the application does.
int main(int argc, char** argv) {
    const int status = kova::bench::run(argc, argv);
    return kova::WorkQueue::exitStatusBesideLetGoWorkers(status, std::chrono::minutes(1));
}
