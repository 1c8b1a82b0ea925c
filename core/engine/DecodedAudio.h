#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kova {

// Bounds on audio where it leaves a decoder and enters the system. Both decoders (the track
// loader and the streaming reader) apply them, so a damaged file cannot hand the engine, the
// analysis or an export a sample rate or a sample value that nothing downstream is sized for.

// Sample rates a file may state. Below 8 kHz nothing a DJ plays was ever mastered; above
// 384 kHz (the highest rate any DAC or mastering format uses) a rate is a damaged header, and
// every buffer sized from it (decoding, analysis windows, resampling) would be absurd.
inline constexpr double minDecodableRate = 8000;
inline constexpr double maxDecodableRate = 384000;

// Why a stated sample rate cannot be decoded, or nothing when it is within the bounds.
inline std::optional<std::string> sampleRateProblem(double rate) {
    if (rate >= minDecodableRate && rate <= maxDecodableRate) return std::nullopt;
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, rate).ptr;
    return "the sample rate of " + std::string(number, end) + " Hz is outside 8000 to 384000 Hz";
}

// The largest magnitude a decoded sample may have: 4.0, i.e. +12 dBFS. Intact files stay far
// below it: lossy decoders overshoot full scale on the inter-sample peaks of loud masters by
// about 3 dB at most, and float masters keep at most a few dB of headroom. Corrupted lossy
// frames, on the other hand, decode to hundreds or thousands of times full scale; bounding
// them here keeps the cue path, the meters and the loudness analysis within a range they
// handle, while every intact file passes bit for bit.
inline constexpr float decodedHeadroom = 4.0f;

// Replaces non-finite samples with 0 and clamps the rest to ±decodedHeadroom; returns how many
// samples it changed.
inline std::int64_t boundDecodedSamples(float* samples, std::size_t count) noexcept {
    // Intact audio, nearly every block, is only scanned, without a branch per sample. The test
    // is the one below: a NaN or an infinity fails it as a sample beyond the bound does.
    bool intact = true;
    for (std::size_t i = 0; i < count; ++i) intact &= std::fabs(samples[i]) <= decodedHeadroom;
    if (intact) return 0;
    std::int64_t changed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        if (std::isfinite(x) && std::fabs(x) <= decodedHeadroom) continue;
        samples[i] = std::isfinite(x) ? std::copysign(decodedHeadroom, x) : 0.0f;
        changed += 1;
    }
    return changed;
}

}  // namespace kova
