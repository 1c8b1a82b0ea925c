/*
 * Draws waveform views and compares their pixels with the plain C++ drawing rules, allowing a
 * difference of 2 in 255, then checks texture uploads, redraw timing, the painted fallback and the
 * shared context. Made-up tracks go into a local DeckStatus, which the view reads through a
 * callback holding a reference, so a test changes the picture by editing that local. The status
 * must therefore be declared before the view and outlive it. The values a view reports, such as
 * its uniforms, belong to the last frame drawn, so a frame is grabbed before they are read.
 */
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>
#include <unistd.h>

#include "features/waveforms/WaveformRenderer.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

// Builds a repeatable track: the same seed gives the same bytes. The id, title and duration do not
// depend on the seed, so two tracks made with different seeds still compare equal, which
// equalTrackReloadUploadsNothing relies on. The duration is not derived from the column count;
// callers keep them in step, as with 150 * 40 columns for 40 seconds.
LoadedTrack synthTrack(int columns, double duration, std::uint32_t seed = 7) {
    LoadedTrack track;
    track.libraryID = 42;
    track.title = "Synthetic";
    track.duration = duration;
    WaveformSummary w;
    w.columnsPerSecond = 150;
    std::uint32_t x = seed;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator that wraps at a power of two
        // repeat after very few steps.
        return static_cast<std::uint8_t>(x >> 24);
    };
    // One value goes to each of the four lists per column, so they stay equally long.
    for (int i = 0; i < columns; ++i) {
        w.low.push_back(next());
        w.mid.push_back(next());
        w.high.push_back(next());
        w.peak.push_back(next());
    }
    track.waveform = std::make_shared<const WaveformSummary>(std::move(w));
    return track;
}

// Grabs the renderer's framebuffer and compares it with the plain C++ rules at a lattice of
// pixels plus the listed columns; returns the largest difference found in 1/255 steps.
int worstDifference(WaveformRenderer& view, const DeckStatus& status, const std::vector<int>& columns = {}) {
    // The grab has to come first: it draws the frame whose uniforms are read below. RGB32 gives
    // one known pixel layout whatever format the grab returned.
    const QImage image = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    // Compared against the rules the fallback paints too: a frame that silently fell back to
    // QPainter would pass against itself.
    EXPECT_TRUE(view.lastFrameFromGPU());
    const WaveformUniforms& u = view.lastUniforms();
    EXPECT_EQ(image.width(), static_cast<int>(u.view[0]));
    const WaveformTexture texture = makeWaveformTexture(status.track);
    int worst = 0;
    std::vector<int> xs = columns;
    // Every third column and every second row keeps the check quick. A detail that must not slip
    // between the lattice columns goes in the columns argument, whose values have to lie inside
    // the image.
    for (int x = 0; x < image.width(); x += 3) xs.push_back(x);
    for (const int x : xs) {
        // Half a pixel is added because a fragment shader is evaluated at pixel centres: column 0
        // is sampled at 0.5.
        const WaveformColumn column = waveformColumn(u, texture, static_cast<float>(x) + 0.5f);
        for (int y = 0; y < image.height(); y += 2) {
            const auto want = waveformPixel(u, column, static_cast<float>(y) + 0.5f);
            const QRgb got = image.pixel(x, y);
            const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
            for (int ch = 0; ch < 3; ++ch) {
                // Clamped and then rounded to nearest, as a value is when stored in an 8-bit
                // channel: 0.5 becomes 127.5 and then 128, and 1.2 becomes 255.
                const int expected = static_cast<int>(std::lround(std::clamp(want[static_cast<std::size_t>(ch)], 0.0f, 1.0f) * 255));
                const int diff = std::abs(channels[ch] - expected);
                // Only a new worst pixel is reported, so a wholly wrong frame does not print a
                // line per pixel: differences of 3, 3 and 5 give two failures.
                if (diff > worst) {
                    worst = diff;
                    if (diff > 2) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << " got " << channels[ch]
                                                << " want " << expected;
                }
            }
        }
    }
    return worst;
}

// The renderer keeps state shared by all views, such as the test shader and the fallback flag, so
// it is reset after each test. By then the views a test body held as locals are already destroyed.
struct RendererFixture : ::testing::Test {
    void TearDown() override { WaveformRenderer::resetForTesting(); }

    // A shown view (display scale 1 on the test's X server) drawing the given status.
    std::unique_ptr<WaveformRenderer> shownView(DeckStatus& status, int width = 320, int height = 96) {
        auto view = std::make_unique<WaveformRenderer>(0, nullptr);
        // Only a reference is held, so later edits to the caller's status show up in the next
        // frame.
        view->setStatusSource([&status] { return status; });
        view->resize(width, height);
        view->show();
        // EXPECT is used since ASSERT returns without a value, which a function returning a
        // pointer cannot do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::hangLimitMs()));
        return view;
    }
};

// Only places the deck within a 40 second track; the playing flag keeps its default. The cue lies
// 0.6 s before the position, which is 32 points at 6 seconds across 320 points.
DeckStatus playingTrack(double position) {
    DeckStatus status(0);
    status.track = synthTrack(150 * 40, 40);
    status.position = position;
    status.cuePoint = position - 0.6;
    return status;
}

TEST_F(RendererFixture, emptyDeckAndTrackWithoutSummaryMatchTheRules) {
    DeckStatus status(0);
    auto view = shownView(status);
    EXPECT_LE(worstDifference(*view, status), 2);
    EXPECT_DOUBLE_EQ(view->displayScale(), 1.0);

    // With no summary there are no bands, but the beat grid, cue, loop and hot cues still have to
    // be drawn. The marks all lie within two seconds of position 12, and the hot cues use the
    // first and last slots.
    LoadedTrack bare;
    bare.duration = 30;
    bare.grid = BeatGrid{128, 0.1, 0};
    status.track = bare;
    status.position = 12;
    status.cuePoint = 11;
    status.loop = LoopRegion{12.5, 13.2, true};
    status.hotcues[0] = 10.5;
    status.hotcues[7] = 13.9;
    EXPECT_LE(worstDifference(*view, status), 2);
    EXPECT_EQ(view->columns(), 0);
}

TEST_F(RendererFixture, bandsMarksAndZoomMatchTheRules) {
    struct Case {
        const char* name;
        double seconds;
        std::function<void(DeckStatus&)> shape;
    };
    // The zoom decides what each case exercises. At 32 seconds across 320 points a pixel covers 15
    // summary columns, against about 2.8 at 6 seconds. A grid of 174 beats per minute then puts
    // beats about 3.4 points apart, under the limit of 7.
    const std::vector<Case> cases{
        {"plain", 6, [](DeckStatus&) {}},
        {"zoomed out, eight taps", 32, [](DeckStatus&) {}},
        {"beats closer than 7 points", 32,
         [](DeckStatus& s) { s.track->grid = BeatGrid{174, 0.05, 0}; }},
        {"downbeats", 4, [](DeckStatus& s) { s.track->grid = BeatGrid{120, 0.02, 3}; }},
        {"loop shading and edges", 6, [](DeckStatus& s) { s.loop = LoopRegion{19.6, 21.1, true}; }},
        {"inactive loop", 6, [](DeckStatus& s) { s.loop = LoopRegion{19.6, 21.1, false}; }},
        {"hot cues", 6,
         [](DeckStatus& s) {
             // The cues run from 18.0 to 21.15, inside the 17 to 23 seconds seen around position
             // 20. Clearing slot 3 afterwards checks that a gap does not disturb the later slots.
             for (std::size_t i = 0; i < 8; ++i) s.hotcues[i] = 18.0 + 0.45 * static_cast<double>(i);
             s.hotcues[3].reset();
         }},
        {"past the end", 6, [](DeckStatus& s) { s.position = 39.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh status and view, so no mark, zoom or texture carries over
        // from the one before.
        DeckStatus status = playingTrack(20);
        c.shape(status);
        auto view = shownView(status);
        view->setSecondsVisible(c.seconds);
        EXPECT_LE(worstDifference(*view, status), 2);
    }
}

TEST_F(RendererFixture, secondTextureRowIsRead) {
    DeckStatus status(0);
    status.track = synthTrack(4097, 4097.0 / 150.0);
    // The track shares its summary as const, so the change is made on a copy that is then put in
    // its place.
    WaveformSummary louder = *status.track->waveform;
    // Index 4096 is the last of 4097 columns and the only one in the second row. Full values set
    // it apart from what a wrong row would give.
    louder.low[4096] = 255;
    louder.mid[4096] = 255;
    status.track->waveform = std::make_shared<const WaveformSummary>(std::move(louder));
    // The middle of column 4096 is put at the playhead. At one second across 320 points a column
    // is about 2.1 pixels wide, so pixels 159 and 160 fall in it and 161 lies just past the end.
    status.position = 4096.5 / 150.0;
    status.cuePoint = 0;
    auto view = shownView(status);
    view->setSecondsVisible(1);
    EXPECT_LE(worstDifference(*view, status, {159, 160, 161}), 2);
    EXPECT_EQ(view->columns(), 4097);
}

TEST_F(RendererFixture, viewInNoWindowDrawsAtDisplayScaleTwo) {
    DeckStatus status = playingTrack(20);
    status.track->grid = BeatGrid{120, 0, 0};
    // The view is never shown and has no parent, so it has no screen scale to follow and uses 2.
    // The comparison then covers line widths and positions at that scale as well.
    WaveformRenderer view(0, nullptr);
    view.setStatusSource([&status] { return status; });
    view.resize(300, 80);
    EXPECT_DOUBLE_EQ(view.displayScale(), 2.0);
    EXPECT_LE(worstDifference(view, status), 2);
    EXPECT_FLOAT_EQ(view.lastUniforms().misc[0], 2.0f);
}

TEST_F(RendererFixture, storedZoomOfZeroOrNaNDrawsAtItsClampedValue) {
    DeckStatus status = playingTrack(20);
    auto view = shownView(status);
    view->setSecondsVisible(std::numeric_limits<double>::quiet_NaN());
    EXPECT_LE(worstDifference(*view, status), 2);
    // This uniform holds the seconds per point: a zoom that is not a number draws as 6 seconds,
    // while 0 draws as the lower limit of 1. Both are divided by the width of 320.
    EXPECT_FLOAT_EQ(view->lastUniforms().view[3], static_cast<float>(6.0 / 320.0));
    view->setSecondsVisible(0);
    EXPECT_LE(worstDifference(*view, status), 2);
    EXPECT_FLOAT_EQ(view->lastUniforms().view[3], static_cast<float>(1.0 / 320.0));
}

TEST_F(RendererFixture, equalTrackReloadUploadsNothing) {
    DeckStatus status = playingTrack(20);
    auto view = shownView(status);
    view->grabFramebuffer();
    EXPECT_EQ(view->uploadCount(), 1);
    // Equal under track equality (a fresh copy with the same id, title, duration, grid and key).
    status.track = synthTrack(150 * 40, 40, 99);
    view->grabFramebuffer();
    EXPECT_EQ(view->uploadCount(), 1);
    // Same track, another column count: rebuilt.
    status.track = synthTrack(150 * 40 + 1, 40);
    view->grabFramebuffer();
    EXPECT_EQ(view->uploadCount(), 2);
    // Emptied deck: texture dropped.
    status.track.reset();
    view->grabFramebuffer();
    EXPECT_EQ(view->columns(), 0);
}

TEST_F(RendererFixture, redrawRateFollowsPlaying) {
    DeckStatus status = playingTrack(20);
    auto view = shownView(status);
    view->grabFramebuffer();
    // About 15 frames a second while stopped and about 60 while playing. A frame is grabbed after
    // each change so that the view has read the new status.
    EXPECT_EQ(view->frameInterval(), 67);
    status.playing = true;
    view->grabFramebuffer();
    EXPECT_EQ(view->frameInterval(), 17);
}

// A stopped deck draws the same picture for minutes: the redraw timer's tick draws again only
// when something the picture shows has changed, and each change is drawn. Driven by the view's
// own timer: each tick reads the deck's status once, and a tick that asked for a frame is drawn
// by the paint it asked for.
TEST_F(RendererFixture, timerTicksDrawOnlyWhenThePictureWouldChange) {
    DeckStatus status = playingTrack(20);
    int reads = 0;
    auto view = shownView(status);
    view->setStatusSource([&] {
        ++reads;
        return status;
    });
    // Draws the starting picture, so the ticks below have a frame to compare with.
    view->grabFramebuffer();
    // The frames drawn while the timer ticks `ticks` more times (each read of the status is a tick
    // or a frame drawn).
    const auto drawnOver = [&](int ticks) {
        const int before = view->framesDrawn();
        // Counted from the present number of reads. A frame drawn in between also counts as a
        // read, so fewer ticks may pass, but the difference returned below then shows that frame.
        const int until = reads + ticks;
        EXPECT_TRUE(QTest::qWaitFor([&] { return reads >= until; }, test::hangLimitMs())) << "the timer stopped";
        return view->framesDrawn() - before;
    };
    EXPECT_EQ(drawnOver(3), 0) << "an unchanged stopped deck";
    // The changes add up in this order and are never undone. After the deck plays, its position
    // still stands still, so no further frames are due; the zoom and palette changes are made on
    // an already emptied deck.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"the position moves", [&] { status.position = 21; }},
        {"the deck plays", [&] { status.playing = true; }},
        {"the cue point moves", [&] { status.cuePoint = 3; }},
        {"another track of another length", [&] { status.track = synthTrack(150 * 40 + 1, 40); }},
        {"the deck is emptied", [&] { status.track.reset(); }},
        {"the zoom changes", [&] { view->setSecondsVisible(12); }},
        {"the palette changes", [&] { view->setPalette(WaveformPalette::mono); }},
    };
    for (const auto& [what, change] : changes) {
        // Taken before the change, so a frame drawn straight from the setter is counted too.
        const int before = view->framesDrawn();
        change();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > before; }, test::hangLimitMs())) << what;
        EXPECT_EQ(view->framesDrawn(), before + 1) << what;
        EXPECT_EQ(drawnOver(2), 0) << what << ", then nothing more";
    }
}

TEST_F(RendererFixture, shaderThatFailsPrintsOneLineAndFallsBackToPainting) {
    const test::TempDir dir;
    const auto errPath = dir / "stderr.txt";
    // Empties the buffer first, or earlier output would end up in the captured file.
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, which catches output however it is written; this copy is
    // what restores it.
    const int saved = ::dup(2);
    FILE* capture = std::fopen(errPath.c_str(), "w");
    // Checked before the redirection, so leaving here does not leave stderr pointing elsewhere.
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), 2);

    // Has to be set before the first view draws, as that is when the shader is compiled.
    WaveformRenderer::setFragmentSourceForTesting("#version 330 core\nvoid main() { this is not glsl }\n");
    DeckStatus status = playingTrack(20);
    QImage first;
    QImage second;
    {
        WaveformRenderer a(0, nullptr);
        a.setStatusSource([&status] { return status; });
        a.resize(200, 60);
        first = a.grabFramebuffer();
        EXPECT_FALSE(a.lastFrameFromGPU());
        // A second view shows that the failure is reported once, not once per view.
        WaveformRenderer b(1, nullptr);
        b.setStatusSource([&status] { return status; });
        b.resize(200, 60);
        second = b.grabFramebuffer();
    }
    // Flushed while descriptor 2 still leads to the file; after the switch back, buffered text
    // would go to the real stderr.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(capture);

    EXPECT_TRUE(WaveformRenderer::usesFallback());
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    const std::string prefix = "KOVA DJ: waveform shader failed to compile: ";
    // Searching backwards from position 0 can only match at the start, so this means "begins
    // with". Together with the single newline below it proves exactly one line.
    EXPECT_EQ(written.rfind(prefix, 0), 0u) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;

    // The fallback paints the same rules (at display scale 2, the views being in no window).
    WaveformFrameInput input;
    input.width = 200;
    input.height = 60;
    input.columns = waveformColumnCount(status.track);
    const QImage want = WaveformRenderer::paintFallback(makeWaveformUniforms(status, input), makeWaveformTexture(status.track));
    const QImage got = first.convertToFormat(QImage::Format_RGB32);
    // Stops here on a mismatch, since the loop below reads both images at the same coordinates.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb g = got.pixel(x, y);
            const QRgb w = want.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(g) - qRed(w)), std::abs(qGreen(g) - qGreen(w)), std::abs(qBlue(g) - qBlue(w))});
        }
    EXPECT_LE(worst, 2);
    EXPECT_FALSE(second.isNull());
}

// Screens with waveforms are made anew at each visit. The window keeps the views' context from
// the first view on, so a visit makes no new one (its first frame waited for the making); the
// window's end releases it.
TEST_F(RendererFixture, theWindowKeepsTheSharedContextFromOneScreenToTheNext) {
    DeckStatus status = playingTrack(20);
    // The count runs on for the whole process, so only differences from it mean anything.
    const int before = WaveformRenderer::sharedContextsMade();
    {
        QWidget window;
        for (int visit = 0; visit < 3; ++visit) {
            auto* screen = new QWidget(&window);
            auto* view = new WaveformRenderer(0, nullptr, screen);
            view->setStatusSource([&status] { return status; });
            view->resize(200, 60);
            view->grabFramebuffer();
            EXPECT_TRUE(view->lastFrameFromGPU());
            // Deletes the view with its parent screen while the window lives on, as when the user
            // leaves a screen.
            delete screen;
        }
        EXPECT_LE(WaveformRenderer::sharedContextsMade(), before + 1);
    }
    const int afterWindow = WaveformRenderer::sharedContextsMade();
    { WaveformRenderer alone(0, nullptr); }
    // One more context is made only because the window's end released the kept one; had it
    // survived, this view would have shared it.
    EXPECT_EQ(WaveformRenderer::sharedContextsMade(), afterWindow + 1);
}

}  // namespace
}  // namespace kova
