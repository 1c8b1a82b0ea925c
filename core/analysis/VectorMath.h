#pragma once

#include <bit>
#include <cstdint>

namespace kova::VectorMath {

namespace detail {

// Chooses between two floats with an all-ones or all-zeros mask; plain bit operations, so that
// loops using it stay free of branches and the compiler can vectorise them.
inline float select(std::uint32_t mask, float ifSet, float ifClear) {
    return std::bit_cast<float>((mask & std::bit_cast<std::uint32_t>(ifSet)) | (~mask & std::bit_cast<std::uint32_t>(ifClear)));
}

inline std::uint32_t maskOf(bool condition) { return 0u - static_cast<std::uint32_t>(condition); }

}  // namespace detail

// ln(1 + x) for finite x ≥ 0, within a few ulp of std::log1p. Written without calls or
// branches so that loops over it vectorise: the onset stage takes it for every bin of every
// frame, where the library call alone cost more than the FFT.
inline float log1pNonNegative(float x) {
    const float u = 1.0f + x;
    const auto bits = std::bit_cast<std::uint32_t>(u);
    // u = m · 2^e with m in [√½, √2): m < √½ is decided on the mantissa bits.
    const std::uint32_t low = detail::maskOf((bits & 0x007fffffu) < 0x003504f3u);
    const auto e = static_cast<std::int32_t>((bits >> 23) & 0xffu) - 126 - static_cast<std::int32_t>(low & 1u);
    const float half = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // in [0.5, 1)
    const float m = detail::select(low, half + half - 1.0f, half - 1.0f);
    // Cephes logf: ln(1 + m) for m in [√½ − 1, √2 − 1].
    const float z = m * m;
    float y = 7.0376836292e-2f;
    y = y * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    y = y * m * z;
    const auto fe = static_cast<float>(e);
    y += -2.12194440e-4f * fe;
    y += -0.5f * z;
    const float logU = m + y + 0.693359375f * fe;
    // u is 1 + x rounded; scaling by x / (u − 1) undoes that rounding (Goldberg's method). When
    // u is exactly 1, x is below half an ulp of 1 and ln(1 + x) is x itself.
    const std::uint32_t exact = detail::maskOf(bits == 0x3f800000u);
    const float ratio = x / detail::select(exact, 1.0f, u - 1.0f);
    return detail::select(exact, x, logU * ratio);
}

}  // namespace kova::VectorMath
