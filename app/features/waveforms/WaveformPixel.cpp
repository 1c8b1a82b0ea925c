/*
 * Computes the colour of a waveform pixel from plain values. makeWaveformTexture() packs the
 * track's bands into bytes and makeWaveformUniforms() packs deck state and view into vectors of
 * four. waveformColumn() then works out what depends on x, and waveformPixel() blends the layers
 * for a given y. Missing data travels as values, such as zero columns, zero bpm or a mark at -1,
 * so the pixel code needs no optionals. The functions keep no state between calls.
 */
#include "features/waveforms/WaveformPixel.h"

#include <algorithm>
#include <cmath>

#include "design/ShapeTokens.h"

namespace kova {
namespace {

using RGB = std::array<float, 3>;

// As bytes about (255, 158, 10), close to the cue line in OverviewWaveform.
constexpr RGB kCueColor{1.0f, 0.62f, 0.04f};
// Indexed by hot cue slot, in the order hotA, then hotB.
constexpr std::array<RGB, 8> kHotCueColors{{{1.0f, 0.29f, 0.23f},
                                            {1.0f, 0.62f, 0.26f},
                                            {0.98f, 0.75f, 0.14f},
                                            {0.29f, 0.87f, 0.5f},
                                            {0.13f, 0.83f, 0.93f},
                                            {0.3f, 0.55f, 1.0f},
                                            {0.65f, 0.55f, 0.98f},
                                            {0.96f, 0.45f, 0.71f}}};

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// Linear blend: k = 0 gives a, k = 1 gives b. k is not clamped here, so callers keep it within 0
// to 1.
RGB mix(const RGB& a, const RGB& b, float k) {
    return {a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k};
}

RGB rgbOf(const WaveformUniforms::Vec4& v) { return {v[0], v[1], v[2]}; }

// Coverage of a vertical line at time s, with half its width in pixels and a soft edge one pixel
// wide. For half = 1, a pixel 0.5 away gets 1, 1.0 away gets 0.5 and 1.5 away gets 0.
float lineAlpha(float t, float s, float half, float spp) { return clamp01(half + 0.5f - std::fabs(t - s) / spp); }

// Splits 0xRRGGBB into fractions: 0xFF8000 becomes 1, 0.502 and 0.
RGB hex(std::uint32_t value) {
    return {static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
            static_cast<float>(value & 0xFF) / 255.0f};
}

}  // namespace

int waveformColumnCount(const std::optional<LoadedTrack>& track) {
    if (!track || !track->waveform) return 0;
    const WaveformSummary& w = *track->waveform;
    const std::size_t n = w.count();
    // Bands of uneven length count as no waveform, so the copy in makeWaveformTexture() can use
    // one index for them.
    if (w.low.size() != n || w.mid.size() != n || w.high.size() != n) return 0;
    return static_cast<int>(n);
}

bool waveformTextureStale(const std::optional<LoadedTrack>& track, const std::optional<LoadedTrack>& made, int columns) {
    // An equal waveform is enough to keep the texture, whatever else differs between the two
    // tracks.
    if (track && made && track->waveform && track->waveform == made->waveform) return false;
    return track != made || waveformColumnCount(track) != columns;
}

WaveformTexture makeWaveformTexture(const std::optional<LoadedTrack>& track) {
    WaveformTexture texture;
    const int n = waveformColumnCount(track);
    if (n <= 0) return texture;
    const WaveformSummary& w = *track->waveform;
    texture.columns = n;
    // Rounds up, so a single column beyond a full row gets a row of its own.
    texture.rows = (n + kWaveformTextureWidth - 1) / kWaveformTextureWidth;
    // The zeros left after the last column read as silence.
    texture.bytes.assign(static_cast<std::size_t>(texture.rows) * kWaveformTextureRowBytes, 0);
    for (int i = 0; i < n; ++i) {
        // Texels run on from row to row without a gap. The row and column offset in
        // waveformColumn() finds the same byte as long as a row is four bytes per column.
        std::uint8_t* texel = texture.bytes.data() + static_cast<std::size_t>(i) * 4;
        texel[0] = w.low[static_cast<std::size_t>(i)];
        texel[1] = w.mid[static_cast<std::size_t>(i)];
        texel[2] = w.high[static_cast<std::size_t>(i)];
        texel[3] = w.peak[static_cast<std::size_t>(i)];
    }
    return texture;
}

double waveformZoomSeconds(double stored) {
    // NaN and infinity become 6 s; finite values are pulled into range, so 0.2 gives 1 and 100
    // gives 32.
    if (!std::isfinite(stored)) return 6.0;
    return std::clamp(stored, 1.0, 32.0);
}

WaveformPalette waveformPaletteNamed(const std::string& raw) {
    return WaveformPalettes::fromRawValue(raw).value_or(WaveformPalette::spectrum);
}

const std::array<std::uint32_t, 3>& waveformBands(WaveformPalette palette) {
    // The table's rows follow the order of the palette's cases.
    const auto& cases = WaveformPalettes::allCases;
    const auto at = std::find(cases.begin(), cases.end(), palette);
    // A palette absent from the list falls back to the first row.
    return KOVA::waveformBands[at == cases.end() ? 0 : static_cast<std::size_t>(at - cases.begin())];
}

std::array<std::array<float, 3>, 3> waveformBandColors(WaveformPalette palette) {
    const auto& bands = waveformBands(palette);
    return {hex(bands[0]), hex(bands[1]), hex(bands[2])};
}

WaveformUniforms makeWaveformUniforms(const DeckStatus& status, const WaveformFrameInput& in) {
    WaveformUniforms u;
    const auto f = [](double v) { return static_cast<float>(v); };
    const std::optional<LoadedTrack>& track = status.track;
    // Width, height, position and seconds per pixel: 6 s across 1200 pixels is 0.005. The floor of
    // one pixel avoids dividing by zero.
    u.view = {f(in.width), f(in.height), f(status.position),
              f(waveformZoomSeconds(in.secondsVisible) / std::max(in.width, 1.0))};
    u.data = {in.columnsPerSecond, f(in.columns), f(kWaveformTextureWidth), track ? f(track->duration) : 0.0f};
    // -1 means no mark, because 0 is a valid cue at the very start of the track.
    const float cue = track ? f(status.cuePoint) : -1.0f;
    // Without a grid the bpm is 0, which turns the beat lines off in waveformColumn().
    if (track && track->grid)
        u.grid = {f(track->grid->bpm), f(track->grid->firstBeatSeconds), f(static_cast<double>(track->grid->downbeatIndex)),
                  cue};
    else
        u.grid = {0, 0, 0, cue};
    // The third value says whether the loop is active. The fourth is no part of the loop: it is a
    // gain on the band amplitudes, so it stays 1 in both branches.
    if (status.loop)
        u.loop = {f(status.loop->start), f(status.loop->end), status.loop->active ? 1.0f : 0.0f, 1.0f};
    else
        u.loop = {0, 0, 0, 1};
    for (std::size_t i = 0; i < 8; ++i) {
        // Slots 0 to 3 go to hotA and 4 to 7 to hotB, so slot 5 is hotB[1].
        const float s = status.hotcues[i] ? f(*status.hotcues[i]) : -1.0f;
        (i < 4 ? u.hotA : u.hotB)[i % 4] = s;
    }
    const auto bands = waveformBandColors(in.palette);
    // The fourth value is the band's opacity, which waveformPixel() multiplies in.
    u.low = {bands[0][0], bands[0][1], bands[0][2], 1};
    u.mid = {bands[1][0], bands[1][1], bands[1][2], 1};
    u.high = {bands[2][0], bands[2][1], bands[2][2], 1};
    u.deck = in.deckColor;
    // About (5, 7, 14) in bytes, the colour of the message pill in ScrollingWaveform; change them
    // together.
    u.background = {0.02f, 0.027f, 0.055f, 1};
    u.misc = {f(in.scale), status.playing ? 1.0f : 0.0f, 0, 0};
    return u;
}

WaveformColumn waveformColumn(const WaveformUniforms& u, const WaveformTexture& texture, float px) {
    WaveformColumn col;
    const float w = u.view[0];
    const float spp = u.view[3];
    const float scale = u.misc[0];
    const float duration = u.data[3];
    col.px = px;
    // Step 1: the playhead sits at the horizontal centre.
    const float t = u.view[2] + (px - w / 2.0f) * spp;
    col.t = t;
    RGB c = rgbOf(u.background);
    // Step 2: outside the track.
    if (t < 0.0f || t > duration) c = {c[0] + 0.012f, c[1] + 0.012f, c[2] + 0.012f};
    // Step 3: loop region.
    if (u.loop[2] > 0.5f && u.loop[0] <= t && t < u.loop[1]) c = mix(c, rgbOf(u.deck), 0.16f);
    col.base = c;
    // Step 4: beat grid, only where beats are at least seven points apart.
    const float bpm = u.grid[0];
    if (bpm > 0.0f && t >= 0.0f && t <= duration) {
        const float beat = 60.0f / bpm;
        // Beat length in pixels: 120 bpm is 0.5 s, or 100 pixels at 0.005 s per pixel, well above
        // the 14 needed at scale 2.
        if (beat / spp > 7.0f * scale) {
            const float b = (t - u.grid[1]) / beat;
            const float n = std::round(b);  // halves away from zero
            const float d = std::fabs(b - n) * beat / spp;
            const float a = clamp01(0.5f * scale + 0.5f - d);
            // Adding 4000, a multiple of four, keeps fmod() positive for beats before the downbeat
            // without changing the bar position: beat 0 with downbeat 4 gives 3996, so 0.
            const float bar = std::fmod(n - u.grid[2] + 4000.0f, 4.0f);
            // Values just under 4 are downbeats too, which allows for rounding.
            const bool downbeat = bar < 0.5f || bar > 3.5f;
            col.beatAlpha = a * (downbeat ? 0.42f : 0.14f);
        }
    }
    // Step 5: the tallest column under the pixel, at most eight taps.
    const float columns = u.data[1];
    if (columns > 0.0f) {
        col.hasBands = true;
        const float cpos = t * u.data[0];
        // Columns covered by one pixel, at least one. At 150 columns per second and 0.005 s per
        // pixel it is 0.75, raised to 1.
        const float span = std::max(1.0f, spp * u.data[0]);
        // Beyond eight columns the taps spread out: a span of 16 is sampled at every second
        // column. Keeping the maximum stops a short peak from being averaged away.
        const int taps = static_cast<int>(std::min(std::max(std::ceil(span), 1.0f), 8.0f));
        RGB a{0, 0, 0};
        const int textureWidth = static_cast<int>(u.data[2]);
        for (int i = 0; i < taps; ++i) {
            const float at = cpos + static_cast<float>(i) * span / static_cast<float>(taps);
            if (!(at > -1.0f) || at >= columns) continue;  // also rejects NaN
            // The cast cuts towards zero, so a position between -1 and 0 reads column 0.
            const int index = static_cast<int>(at);
            if (index < 0 || static_cast<float>(index) >= columns) continue;
            const std::size_t offset = (static_cast<std::size_t>(index / textureWidth) * kWaveformTextureRowBytes) +
                                       static_cast<std::size_t>(index % textureWidth) * 4;
            // Guards the read if the uniforms claim more columns than this texture holds.
            if (offset + 3 >= texture.bytes.size()) continue;
            for (int ch = 0; ch < 3; ++ch)
                a[static_cast<std::size_t>(ch)] = std::max(a[static_cast<std::size_t>(ch)],
                                                           static_cast<float>(texture.bytes[offset + static_cast<std::size_t>(ch)]) / 255.0f);
        }
        // The factor 0.94 keeps the loudest column a little short of the top and bottom edges.
        for (float& v : a) v = clamp01(v * u.loop[3]) * 0.94f;
        col.amplitude = a;
        col.past = t < u.view[2];
    }
    return col;
}

std::array<float, 3> waveformPixel(const WaveformUniforms& u, const WaveformColumn& col, float py) {
    const float w = u.view[0];
    const float h = u.view[1];
    const float spp = u.view[3];
    const float scale = u.misc[0];
    const float t = col.t;
    // Distance from the centre line, 0 in the middle and 1 at either edge, which mirrors the
    // waveform. With h = 200, py = 50 gives 0.5.
    const float y = std::fabs(py / h * 2.0f - 1.0f);
    const RGB white{1, 1, 1};
    RGB c = col.base;
    if (col.beatAlpha > 0.0f) c = mix(c, white, col.beatAlpha);
    if (col.hasBands) {
        const float half = h / 2.0f;
        // The difference times half the height is in pixels, so the clamp leaves a one-pixel soft
        // edge: amplitude 0.5 at y = 0.495 and h = 200 gives 0.5.
        const float lo = clamp01((col.amplitude[0] - y) * half);
        // Mid and high are drawn shorter, so at equal levels the band below still shows around
        // them.
        const float mi = clamp01((col.amplitude[1] * 0.86f - y) * half);
        const float hi = clamp01((col.amplitude[2] * 0.72f - y) * half);
        c = mix(c, rgbOf(u.low), lo * u.low[3]);
        c = mix(c, rgbOf(u.mid), mi * u.mid[3]);
        c = mix(c, rgbOf(u.high), hi * u.high[3]);
        // Dims the played side before the marks are added, so cues, loop edges and playhead keep
        // their brightness.
        if (col.past) c = {c[0] * 0.62f, c[1] * 0.62f, c[2] * 0.62f};
    }
    // Step 6: centre line.
    c = mix(c, white, clamp01(1.0f - y * h / 2.0f) * 0.10f);
    // Step 7: loop edges.
    if (u.loop[2] > 0.5f) {
        c = mix(c, rgbOf(u.deck), lineAlpha(t, u.loop[0], scale, spp) * 0.95f);
        c = mix(c, rgbOf(u.deck), lineAlpha(t, u.loop[1], scale, spp) * 0.95f);
    }
    // Step 8: cue point, softer across the middle of the waveform.
    if (u.grid[3] >= 0.0f) c = mix(c, kCueColor, lineAlpha(t, u.grid[3], scale, spp) * (y > 0.55f ? 1.0f : 0.55f));
    // Step 9: hot cues, each a line and a flag of nine points at the top edge.
    for (std::size_t i = 0; i < 8; ++i) {
        const float s = (i < 4 ? u.hotA : u.hotB)[i % 4];
        if (s < 0.0f) continue;
        const float line = lineAlpha(t, s, 0.5f * scale, spp);
        // The flag extends to the right of the cue, 18 by 18 pixels at scale 2, and is opaque
        // where the line reaches 0.9.
        const float flag = (py < 9.0f * scale && t >= s && (t - s) / spp < 9.0f * scale) ? 1.0f : 0.0f;
        c = mix(c, kHotCueColors[i], std::max(line * 0.9f, flag));
    }
    // Step 10: playhead.
    const float d = std::fabs(col.px - w / 2.0f);
    // Measured in pixels from the centre, not in time, so the playhead keeps its place and width
    // at different zooms. Blended last, it covers the other marks.
    c = mix(c, white, clamp01(0.75f * scale + 0.5f - d));
    return c;
}

// Works the column out again on each call. When many pixels share an x, calling waveformColumn()
// once and the other overload per y gives the same colours with less work.
std::array<float, 3> waveformPixel(const WaveformUniforms& u, const WaveformTexture& texture, float px, float py) {
    return waveformPixel(u, waveformColumn(u, texture, px), py);
}

}  // namespace kova
