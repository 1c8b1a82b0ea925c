#pragma once

#include <array>
#include <cstdint>

// The design tokens that are plain numbers: corner radii and the waveform band colours. Kept
// apart from DesignTokens.h (colours and fonts, which need Qt) so that the waveform maths and
// anything else without widgets can read them too.
namespace kova::KOVA {

// Corner radii, in points, largest first. Shapes whose corners follow their own size (capsules,
// the deck badge's share of its side) compute them instead.
namespace Radius {
inline constexpr double card = 14;    // panels, cards, the deck, mixer and library frames, drop frames
inline constexpr double pad = 10;     // the performance screen's transport buttons and pads
inline constexpr double control = 8;  // buttons, fields, wells, selected rows, popovers, clipped views
inline constexpr double chip = 7;     // prominent buttons, segmented pickers, chips
inline constexpr double row = 6;      // list rows, small buttons, toggles, hot cue pads
inline constexpr double inset = 5;    // marks inside a control: the picked segment, the stop square
inline constexpr double small = 4;    // thumbs, outlines of small controls, tabs, overview frames
inline constexpr double track = 3;    // fader tracks, timeline lanes, cue badges, swatch chips
inline constexpr double meter = 2;    // level meters and beat pips
}  // namespace Radius

// The low, mid and high band colours (0xRRGGBB) of each waveform palette, in the order of the
// palette's cases (spectrum, ember, colour-blind safe, mono); the same in both appearances. Every
// waveform drawer and the palette swatches read this one table.
inline constexpr std::array<std::array<std::uint32_t, 3>, 4> waveformBands{{
    {0xFF4B3A, 0x3BDC6E, 0x4D8DFF},
    {0xFF8A1F, 0xF2F4FB, 0x22D3EE},
    {0x0072B2, 0xE69F00, 0xF0E442},
    {0x6E7592, 0xA3AAC2, 0xF2F4FB},
}};

}  // namespace kova::KOVA
