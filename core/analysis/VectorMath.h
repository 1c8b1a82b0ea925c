#pragma once

#include <bit>
#include <cstdint>

namespace kova::VectorMath {

// ln(1 + x) for finite x ≥ 0, within a few ulp of std::log1p. Written without calls or
// branches so that loops over it vectorise: the onset stage takes it for every bin of every
// frame, where the library call alone cost more than the FFT.
inline float log1pNonNegative(float x) {
    const float u = 1.0f + x;
    const auto bits = std::bit_cast<std::uint32_t>(u);
    int e = static_cast<int>((bits >> 23) & 0xffu) - 126;
    float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // u = m · 2^e, m in [0.5, 1)
    const bool low = m < 0.70710678f;
    e = low ? e - 1 : e;
    m = low ? m + m - 1.0f : m - 1.0f;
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
    // u is 1 + x rounded; scaling by x / (u − 1) undoes that rounding (Goldberg's method).
    const float d = u - 1.0f;
    return d == 0.0f ? x : logU * (x / d);
}

}  // namespace kova::VectorMath
