#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/waveforms/WaveformPixel.h"

namespace kova {
namespace {

using RGB = std::array<float, 3>;

void expectRGB(const RGB& got, const RGB& want, float tolerance = 1e-5f) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

LoadedTrack trackWithColumns(int columns, double duration, std::uint8_t value = 0) {
    LoadedTrack track;
    track.title = "Tone";
    track.duration = duration;
    WaveformSummary w;
    w.columnsPerSecond = 150;
    w.low.assign(static_cast<std::size_t>(columns), value);
    w.mid = w.low;
    w.high = w.low;
    w.peak = w.low;
    track.waveform = std::make_shared<const WaveformSummary>(std::move(w));
    return track;
}

// Deck 0 holding a track of the given length (no summary) at `position`, its cue point at `cue`.
DeckStatus deckWithTrack(double duration, double position, double cue) {
    DeckStatus status(0);
    LoadedTrack track;
    track.duration = duration;
    status.track = track;
    status.position = position;
    status.cuePoint = cue;
    return status;
}

WaveformFrameInput frame(double width, double height, double scale, double seconds) {
    WaveformFrameInput in;
    in.width = width;
    in.height = height;
    in.scale = scale;
    in.secondsVisible = seconds;
    return in;
}

TEST(WaveformPixel, emptyDeckShowsOnlyTheLiftCentreLineAndPlayhead) {
    const DeckStatus status(0);
    const WaveformUniforms u = makeWaveformUniforms(status, frame(200, 100, 1, 6));
    EXPECT_FLOAT_EQ(u.grid[3], -1.0f);  // no cue without a track
    const WaveformTexture none;
    const RGB lifted{0.032f, 0.039f, 0.067f};
    expectRGB(waveformPixel(u, none, 10.5f, 10.5f), lifted);
    // y = 0.01 at row 50.5 of 100: the centre line mixes 0.5 × 0.10 of white.
    const float k = 0.05f;
    expectRGB(waveformPixel(u, none, 10.5f, 50.5f),
              {lifted[0] + (1 - lifted[0]) * k, lifted[1] + (1 - lifted[1]) * k, lifted[2] + (1 - lifted[2]) * k});
    // The playhead column: half a pixel from the centre, 0.75 of white.
    const RGB head = waveformPixel(u, none, 100.5f, 10.5f);
    expectRGB(head, {lifted[0] + (1 - lifted[0]) * 0.75f, lifted[1] + (1 - lifted[1]) * 0.75f,
                     lifted[2] + (1 - lifted[2]) * 0.75f});
}

TEST(WaveformPixel, trackWithoutSummaryDrawsMarksButNoBandsAndNoDimming) {
    DeckStatus status = deckWithTrack(60, 10, 9.0);
    const WaveformUniforms u = makeWaveformUniforms(status, frame(200, 100, 1, 6));
    const WaveformTexture none;
    // Left half (the past) at a row away from the centre line: plain background, not dimmed.
    expectRGB(waveformPixel(u, none, 40.5f, 5.5f), {0.02f, 0.027f, 0.055f});
    // The cue point at 9 s sits at px = 100 - 1/0.03 ≈ 66.67; its core is drawn in cue orange.
    const RGB cue = waveformPixel(u, none, 66.5f, 5.5f);
    EXPECT_GT(cue[0], 0.8f);
    EXPECT_LT(cue[2], 0.1f);
}

TEST(WaveformPixel, textureOfFourThousandNinetySevenColumnsHasASecondRow) {
    LoadedTrack track = trackWithColumns(4097, 30);
    WaveformSummary last = *track.waveform;
    last.low[4096] = 200;
    last.peak[4096] = 7;
    track.waveform = std::make_shared<const WaveformSummary>(std::move(last));
    const WaveformTexture tex = makeWaveformTexture(track);
    EXPECT_EQ(tex.rows, 2);
    ASSERT_EQ(tex.bytes.size(), 2u * 16384u);
    EXPECT_EQ(tex.bytes[16384], 200);
    EXPECT_EQ(tex.bytes[16384 + 3], 7);
    for (std::size_t i = 16384 + 4; i < tex.bytes.size(); ++i) ASSERT_EQ(tex.bytes[i], 0) << i;
    EXPECT_EQ(makeWaveformTexture(trackWithColumns(4096, 30)).rows, 1);

    LoadedTrack ragged = trackWithColumns(10, 1);
    WaveformSummary shortMid = *ragged.waveform;
    shortMid.mid.pop_back();
    ragged.waveform = std::make_shared<const WaveformSummary>(std::move(shortMid));
    EXPECT_EQ(waveformColumnCount(ragged), 0);
    EXPECT_EQ(makeWaveformTexture(ragged).rows, 0);
}

TEST(WaveformPixel, zoomedFarOutComparesEightEvenlySpacedColumns) {
    // 16 columns per pixel: taps at offsets 0, 2, 4, … 14 from the pixel's first column.
    DeckStatus status(0);
    status.track = trackWithColumns(30000, 200);
    status.position = 100;
    const double width = 100;
    WaveformFrameInput in = frame(width, 100, 1, 16.0 / 150.0 * width);
    in.columns = 30000;
    const WaveformUniforms u = makeWaveformUniforms(status, in);
    const float px = 80.0f;  // a pixel edge: cpos is a whole column number
    const float cpos = (u.view[2] + (px - 50.0f) * u.view[3]) * 150.0f;
    const int first = static_cast<int>(std::lround(cpos));
    for (const auto& [offset, drawn] : std::vector<std::pair<int, bool>>{{2, true}, {3, false}, {14, true}, {15, false}}) {
        LoadedTrack t = trackWithColumns(30000, 200);
        WaveformSummary marked = *t.waveform;
        marked.low[static_cast<std::size_t>(first + offset)] = 255;
        t.waveform = std::make_shared<const WaveformSummary>(std::move(marked));
        const WaveformTexture tex = makeWaveformTexture(t);
        const WaveformColumn col = waveformColumn(u, tex, px);
        EXPECT_EQ(col.amplitude[0] > 0.9f, drawn) << "offset " << offset;
    }
}

TEST(WaveformPixel, beatLinesNeedSevenPointsAndDownbeatsAreStronger) {
    DeckStatus status = deckWithTrack(100, 20, 0);  // a downbeat? beat 40 - index 1 = 39: not a bar start
    status.track->grid = BeatGrid{120, 0, 1};
    struct Case { double scale; double pixelsPerBeat; float alpha; };
    // Beat 0.5 s apart; at the playhead (beat 40) bar = (40 - 1 + 4000) mod 4 = 3 → not a downbeat.
    for (const Case c : {Case{1, 8, 0.14f}, Case{1, 6.9, 0.0f}, Case{2, 13.9, 0.0f}, Case{2, 14.1, 0.14f}}) {
        const double width = 400;
        const WaveformUniforms u = makeWaveformUniforms(status, frame(width, 100, c.scale, 0.5 / c.pixelsPerBeat * width));
        const WaveformColumn col = waveformColumn(u, WaveformTexture{}, 200.0f);  // exactly on the beat
        EXPECT_NEAR(col.beatAlpha, c.alpha, 1e-6) << c.scale << " " << c.pixelsPerBeat;
    }
    status.position = 20.5;  // beat 41: (41 - 1) mod 4 = 0, a downbeat
    const WaveformUniforms u = makeWaveformUniforms(status, frame(400, 100, 1, 0.5 / 8 * 400));
    EXPECT_NEAR(waveformColumn(u, WaveformTexture{}, 200.0f).beatAlpha, 0.42f, 1e-6);
}

TEST(WaveformPixel, loopShadingAndEdgesUseTheDeckColour) {
    DeckStatus status = deckWithTrack(100, 10, 0);
    status.loop = LoopRegion{10.3, 11.2, true};
    WaveformFrameInput in = frame(200, 100, 1, 6);
    in.deckColor = {1, 0, 0, 1};
    const WaveformUniforms u = makeWaveformUniforms(status, in);
    // Inside the loop, away from edges and marks: background mixed 0.16 towards red.
    const RGB bg{0.02f, 0.027f, 0.055f};
    expectRGB(waveformPixel(u, WaveformTexture{}, 120.5f, 5.5f),
              {bg[0] + (1 - bg[0]) * 0.16f, bg[1] * 0.84f, bg[2] * 0.84f});
    // The loop start at px = 100 + 0.3/0.03 = 110: the edge's core at 0.95.
    const RGB edge = waveformPixel(u, WaveformTexture{}, 110.0f, 5.5f);
    EXPECT_GT(edge[0], 0.9f);
    // Inactive loop: nothing.
    status.loop->active = false;
    expectRGB(waveformPixel(makeWaveformUniforms(status, in), WaveformTexture{}, 120.5f, 5.5f), bg);
}

TEST(WaveformPixel, cueLineIsSofterAcrossTheMiddle) {
    DeckStatus status = deckWithTrack(100, 10, 10.3);  // px = 110
    const WaveformUniforms u = makeWaveformUniforms(status, frame(200, 100, 1, 6));
    const RGB bg{0.02f, 0.027f, 0.055f};
    // Row 2.5: y = 0.95 > 0.55 → full strength (the line's core alpha at the centre is 1).
    expectRGB(waveformPixel(u, WaveformTexture{}, 110.0f, 2.5f), {1.0f, 0.62f, 0.04f});
    // Row 30.5: y = 0.39 → 0.55.
    expectRGB(waveformPixel(u, WaveformTexture{}, 110.0f, 30.5f),
              {bg[0] + (1.0f - bg[0]) * 0.55f, bg[1] + (0.62f - bg[1]) * 0.55f, bg[2] + (0.04f - bg[2]) * 0.55f});
}

TEST(WaveformPixel, hotCueFlagsAndUnsetEntries) {
    DeckStatus status = deckWithTrack(100, 10, 0);
    status.hotcues[2] = 10.3;  // px 110, colour (0.98, 0.75, 0.14)
    const WaveformUniforms u = makeWaveformUniforms(status, frame(200, 100, 2, 6));
    EXPECT_FLOAT_EQ(u.hotA[0], -1.0f);
    EXPECT_FLOAT_EQ(u.hotA[2], 10.3f);
    // Inside the flag: 9 points × scale 2 = 18 pixels square right of the line.
    expectRGB(waveformPixel(u, WaveformTexture{}, 125.5f, 10.5f), {0.98f, 0.75f, 0.14f});
    // Below the flag and away from the line: untouched.
    expectRGB(waveformPixel(u, WaveformTexture{}, 125.5f, 19.5f), {0.02f, 0.027f, 0.055f});
}

TEST(WaveformPixel, storedZoomIsClampedOnRead) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [stored, seconds] : std::vector<std::pair<double, double>>{
             {6, 6}, {0, 1}, {-4, 1}, {0.5, 1}, {40, 32}, {nan, 6}, {inf, 6}, {-inf, 6}, {12.5, 12.5}})
        EXPECT_DOUBLE_EQ(waveformZoomSeconds(stored), seconds) << stored;
    DeckStatus status(0);
    const WaveformUniforms u = makeWaveformUniforms(status, frame(100, 50, 1, nan));
    EXPECT_FLOAT_EQ(u.view[3], 0.06f);
}

TEST(WaveformPixel, paletteNamesFallBackToSpectrum) {
    EXPECT_EQ(waveformPaletteNamed("ember"), WaveformPalette::ember);
    EXPECT_EQ(waveformPaletteNamed("neon"), WaveformPalette::spectrum);
    const auto bands = waveformBandColors(WaveformPalette::colorBlindSafe);
    EXPECT_FLOAT_EQ(bands[0][2], 178.0f / 255.0f);
}

}  // namespace
}  // namespace kova
