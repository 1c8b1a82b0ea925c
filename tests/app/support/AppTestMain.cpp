// The main() of every interface test: one QApplication for the process, set up so that widgets
// look the same on every machine (offscreen, Fusion, a fixed font, pixel ratio 1) and so that no
// test reads or writes the user's own settings or data (XDG folders in a private temporary
// folder, removed at exit).
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "design/AppStyle.h"
#include "features/waveforms/WaveformRenderer.h"
#include "midi/WorkQueue.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace {

int run(int argc, char** argv, const kova::test::TempDir& home) {
    // Tests that hold OpenGL views run on a private X server (the launcher sets this): offscreen
    // gives them no GL context.
    if (qgetenv("KOVA_TEST_DISPLAY") == "xvfb")
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_FONT_DPI", "96");

    const std::filesystem::path config = home / "config";
    const std::filesystem::path data = home / "data";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(data);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // A user's session names a runtime folder; without one, PulseAudio's client (which ALSA's
    // device listing reaches) makes a folder of its own in the system's temporary folder for
    // every process, and leaves it there.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        const std::filesystem::path runtime = home / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    kova::setWaveformSurfaceFormat();
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    QApplication::setStyle(new kova::AppStyle);
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace

// As the application's own main ends: a device call a model let go at its shutdown (a test's
// listing still in ALSA) ends before the libraries' exit handlers run, or the process ends
// without them.
int main(int argc, char** argv) {
    // The private folder outlives every call let go: a listing still in ALSA reaches PulseAudio's
    // client, which makes its folders in the settings and runtime folders, and would make them
    // again, parents and all, in a folder already removed. A call that never ends keeps it.
    std::optional<kova::test::TempDir> home(std::in_place);
    const int status = run(argc, argv, *home);
    if (kova::WorkQueue::waitForLetGoWorkers(kova::test::hangLimit())) home.reset();
    return kova::WorkQueue::exitStatusBesideLetGoWorkers(status, std::chrono::seconds(0));
}
