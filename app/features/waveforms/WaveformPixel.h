#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/EngineTypes.h"
#include "shell/AppSettings.h"

namespace kova {

// The per-frame input of the waveform fragment program: twelve groups of four 32-bit floats in
// this order, 192 bytes, handed to the shader by value as a uniform array of twelve vec4.
struct WaveformUniforms {
    using Vec4 = std::array<float, 4>;
    Vec4 view{};        // drawable width, height (pixels), playhead time (s), seconds per pixel
    Vec4 data{};        // columns per second, columns, texture width, track duration (s)
    Vec4 grid{};        // bpm, first beat (s), downbeat index, cue point (s; -1 without track)
    Vec4 loop{};        // start (s), end (s), active (1/0), amplitude gain (always 1)
    Vec4 hotA{};        // hot cues 1-4 (s; -1 when unset)
    Vec4 hotB{};        // hot cues 5-8
    Vec4 low{};         // band colour rgb, strength
    Vec4 mid{};
    Vec4 high{};
    Vec4 deck{};        // deck colour rgba
    Vec4 background{};  // always (0.02, 0.027, 0.055, 1)
    Vec4 misc{};        // display scale (pixels per point), playing (1/0), 0, 0
};
static_assert(sizeof(WaveformUniforms) == 192, "the shader reads exactly twelve vec4");

inline constexpr int kWaveformTextureWidth = 4096;
inline constexpr std::size_t kWaveformTextureRowBytes = kWaveformTextureWidth * 4;

// A track's summary laid out as the renderer's texture: column i at texel (i mod 4096,
// i div 4096) holding low, mid, high, peak; texels past the last column are zero.
struct WaveformTexture {
    int columns = 0;
    int rows = 0;
    std::vector<std::uint8_t> bytes;  // rows × 16384
};

// The columns the renderer can draw from a track: the summary's count when its four byte rows
// are equally long, else 0 (a malformed summary counts as no waveform). 0 without a track.
int waveformColumnCount(const std::optional<LoadedTrack>& track);

// The texture for a track; no columns and no rows when waveformColumnCount is 0.
WaveformTexture makeWaveformTexture(const std::optional<LoadedTrack>& track);
// Whether a texture made from `made` (holding `columns` columns) must be made again for `track`:
// not while both share one summary (the deck's own, read each frame), otherwise when the track
// differs under track equality or its column count changed.
bool waveformTextureStale(const std::optional<LoadedTrack>& track, const std::optional<LoadedTrack>& made, int columns);

// Seconds shown across a scrolling waveform from the stored zoom setting: clamped to 1…32, and 6
// when the setting is not a number. Read this way everywhere; the setting itself is not rewritten.
double waveformZoomSeconds(double stored);

// The palette a raw setting names; spectrum when it names none.
WaveformPalette waveformPaletteNamed(const std::string& raw);

// Band colours low, mid, high of a palette as 0xRRGGBB: its row of KOVA::waveformBands.
const std::array<std::uint32_t, 3>& waveformBands(WaveformPalette palette);
// The same colours as sRGB 0-1.
std::array<std::array<float, 3>, 3> waveformBandColors(WaveformPalette palette);

// Everything of a frame that is not read from the deck.
struct WaveformFrameInput {
    double width = 0;    // drawable pixels
    double height = 0;
    double scale = 2;    // pixels per point
    double secondsVisible = 6;
    WaveformPalette palette = WaveformPalette::spectrum;
    std::array<float, 4> deckColor{0.13f, 0.83f, 0.93f, 1.0f};
    int columns = 0;  // columns of the uploaded texture
    float columnsPerSecond = 150;
};

WaveformUniforms makeWaveformUniforms(const DeckStatus& status, const WaveformFrameInput& input);

// What the fragment program computes once per pixel column (it does not depend on the row).
struct WaveformColumn {
    float px = 0;
    float t = 0;
    std::array<float, 3> base{};       // after the lift and the loop shading
    float beatAlpha = 0;               // the beat line's mix towards white (already × 0.42 / 0.14)
    std::array<float, 3> amplitude{};  // band heights after gain and × 0.94
    bool hasBands = false;
    bool past = false;
};

WaveformColumn waveformColumn(const WaveformUniforms& u, const WaveformTexture& texture, float px);
// The colour of the pixel whose centre is at (column.px, py), origin top left.
std::array<float, 3> waveformPixel(const WaveformUniforms& u, const WaveformColumn& column, float py);
// Both steps for one pixel centre: the reference the GPU output is checked against.
std::array<float, 3> waveformPixel(const WaveformUniforms& u, const WaveformTexture& texture, float px, float py);

}  // namespace kova
