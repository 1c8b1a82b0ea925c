#pragma once

#include <cstdint>

// Eight single-precision lanes (two SSE registers on the baseline, one AVX register in functions
// cloned for AVX2) and the scalar helpers' lane-by-lane twins. Every operation rounds each lane
// exactly as the scalar operation would, so code moved into lanes keeps its results bit for bit.
// The helpers take vectors by reference (clang refuses a 256-bit argument in code built without
// AVX) and return them by value; they are always inlined, so the calling convention GCC warns
// about (-Wpsabi) is never used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kova::lanes {

using Lanes = float __attribute__((vector_size(32)));
using IntLanes = std::int32_t __attribute__((vector_size(32)));
// For bit arithmetic that may wrap (in lanes whose result is then dropped).
using BitLanes = std::uint32_t __attribute__((vector_size(32)));
inline constexpr int laneCount = 8;

[[gnu::always_inline]] inline Lanes splat(float v) noexcept { return Lanes{v, v, v, v, v, v, v, v}; }
[[gnu::always_inline]] inline IntLanes splat(std::int32_t v) noexcept { return IntLanes{v, v, v, v, v, v, v, v}; }

// mask ? yes : no, lane by lane (mask lanes all ones or all zeros).
[[gnu::always_inline]] inline Lanes pick(const IntLanes& mask, const Lanes& yes, const Lanes& no) noexcept {
    return reinterpret_cast<Lanes>((mask & reinterpret_cast<IntLanes>(yes)) | (~mask & reinterpret_cast<IntLanes>(no)));
}
[[gnu::always_inline]] inline IntLanes pick(const IntLanes& mask, const IntLanes& yes, const IntLanes& no) noexcept {
    return (mask & yes) | (~mask & no);
}

// guardSample: NaN to 0, the magnitude limited to 32.
[[gnu::always_inline]] inline Lanes guardSample(const Lanes& x) noexcept {
    Lanes r = pick(x > 32.0f, splat(32.0f), x);
    r = pick(x < -32.0f, splat(-32.0f), r);
    return pick(x != x, splat(0.0f), r);
}

// softClip: the rational saturator, exactly +-1 from +-3 on.
[[gnu::always_inline]] inline Lanes softClip(const Lanes& x) noexcept {
    const Lanes x2 = x * x;
    const Lanes curve = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    return pick(x >= 3.0f, splat(1.0f), pick(x <= -3.0f, splat(-1.0f), curve));
}

// flushTiny: magnitudes below 1e-15 to 0.
[[gnu::always_inline]] inline Lanes flushTiny(const Lanes& x) noexcept {
    const Lanes magnitude = reinterpret_cast<Lanes>(reinterpret_cast<IntLanes>(x) & 0x7fffffff);
    return pick(magnitude < 1e-15f, splat(0.0f), x);
}

}  // namespace kova::lanes

#pragma GCC diagnostic pop
