#include "dsp/TanhBlock.h"

#include "dsp/Lanes.h"

#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"  // see dsp/Lanes.h

namespace kova {

namespace {

using lanes::IntLanes;
using lanes::Lanes;
using lanes::laneCount;
using lanes::pick;
using lanes::splat;

// The C library's tanhf (glibc, from the fdlibm family by Sun Microsystems: "Permission to use,
// copy, modify, and distribute this software is freely granted, provided that this notice is
// preserved.") works in single precision through expm1f. The same operations on the same
// values in the same order, each an IEEE single-precision operation, give the same bits in a
// vector lane as in a scalar register; every branch of the scalar code becomes a select between
// lanes. Only the branches that tanhf can reach are kept: expm1f sees |u| < 44 here.

// Adds k to the binary exponent of y (y is a normal number and stays one). In unsigned lanes: in a
// lane whose result is dropped the sum may wrap.
[[gnu::always_inline]] inline Lanes scaleByPowerOfTwo(Lanes y, IntLanes k) noexcept {
    using lanes::BitLanes;
    return reinterpret_cast<Lanes>(reinterpret_cast<BitLanes>(y) + (reinterpret_cast<BitLanes>(k) << 23u));
}

// expm1 of u for finite |u| < 44, as the library's expm1f computes it.
[[gnu::always_inline]] inline Lanes expm1Lanes(Lanes u) noexcept {
    const IntLanes bits = reinterpret_cast<IntLanes>(u);
    const IntLanes magnitude = bits & splat(0x7fffffff);
    const IntLanes negative = bits < splat(0);

    // Argument reduction u = k ln2 + (x + c).
    constexpr float ln2Hi = 6.9313812256e-01f;
    constexpr float ln2Lo = 9.0580006145e-06f;
    constexpr float invLn2 = 1.4426950216e+00f;
    const IntLanes reduce = magnitude > splat(0x3eb17218);  // |u| > ln2 / 2
    const IntLanes nearOne = magnitude < splat(0x3F851592);  // and |u| < 1.5 ln2: k = +-1
    const IntLanes kNear = pick(negative, splat(-1), splat(1));
    const Lanes hiNear = pick(negative, u + splat(ln2Hi), u - splat(ln2Hi));
    const Lanes loNear = pick(negative, splat(-ln2Lo), splat(ln2Lo));
    const IntLanes kFar = __builtin_convertvector(invLn2 * u + pick(negative, splat(-0.5f), splat(0.5f)), IntLanes);
    const Lanes tFar = __builtin_convertvector(kFar, Lanes);
    const Lanes hiFar = u - tFar * ln2Hi;
    const Lanes loFar = tFar * ln2Lo;
    const Lanes hi = pick(nearOne, hiNear, hiFar);
    const Lanes lo = pick(nearOne, loNear, loFar);
    const Lanes reduced = hi - lo;
    const Lanes x = pick(reduce, reduced, u);
    const Lanes c = pick(reduce, (hi - reduced) - lo, splat(0.0f));
    const IntLanes k = reduce & pick(nearOne, kNear, kFar);

    // The rational approximation on the primary range.
    constexpr float q1 = -3.3333335072e-02f;
    constexpr float q2 = 1.5873016091e-03f;
    constexpr float q3 = -7.9365076090e-05f;
    constexpr float q4 = 4.0082177293e-06f;
    constexpr float q5 = -2.0109921195e-07f;
    const Lanes hfx = 0.5f * x;
    const Lanes hxs = x * hfx;
    const Lanes r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const Lanes t = 3.0f - r1 * hfx;
    Lanes e = hxs * ((r1 - t) / (6.0f - x * t));
    const Lanes whenK0 = x - (x * e - hxs);

    e = x * (e - c) - c;
    e -= hxs;
    const Lanes whenKMinus1 = 0.5f * (x - e) - 0.5f;
    const Lanes whenK1 = pick(x < -0.25f, -2.0f * (e - (x + 0.5f)), 1.0f + 2.0f * (x - e));
    const Lanes whenKOutside = scaleByPowerOfTwo(1.0f - (e - x), k) - 1.0f;
    // 2 <= k < 23: t = 1 - 2^-k; 23 <= k <= 56: t = 2^-k.
    const Lanes powMinusK =
        reinterpret_cast<Lanes>((reinterpret_cast<lanes::BitLanes>(splat(0x7f)) - reinterpret_cast<lanes::BitLanes>(k)) << 23u);
    const Lanes whenKSmall = scaleByPowerOfTwo((1.0f - powMinusK) - (e - x), k);
    const Lanes whenKLarge = scaleByPowerOfTwo((x - (e + powMinusK)) + 1.0f, k);

    Lanes result = pick(k < splat(23), whenKSmall, whenKLarge);
    result = pick((k <= splat(-2)) | (k > splat(56)), whenKOutside, result);
    result = pick(k == splat(1), whenK1, result);
    result = pick(k == splat(-1), whenKMinus1, result);
    result = pick(k == splat(0), whenK0, result);
    // |u| < 2^-25 returns u itself; u < -27 ln2 returns -1.
    result = pick(magnitude < splat(0x33000000), u, result);
    result = pick(negative & (magnitude >= splat(0x4195b844)), splat(-1.0f), result);
    return result;
}

[[gnu::always_inline]] inline Lanes tanhLanes(Lanes x) noexcept {
    const IntLanes bits = reinterpret_cast<IntLanes>(x);
    const IntLanes magnitude = bits & splat(0x7fffffff);
    const Lanes ax = reinterpret_cast<Lanes>(magnitude);
    const IntLanes atLeastOne = magnitude >= splat(0x3f800000);
    // One call of expm1 per lane: 2|x| from 1 on, -2|x| below.
    const Lanes t = expm1Lanes(pick(atLeastOne, 2.0f * ax, -2.0f * ax));
    const Lanes z = pick(atLeastOne, 1.0f - 2.0f / (t + 2.0f), -t / (t + 2.0f));
    Lanes r = pick(bits < splat(0), -z, z);
    r = pick(magnitude < splat(0x24000000), x * (1.0f + x), r);  // |x| < 2^-55, and +-0
    r = pick(magnitude >= splat(0x41b00000), pick(bits < splat(0), splat(-1.0f), splat(1.0f)), r);  // |x| >= 22
    r = pick(magnitude > splat(0x7f800000), x + x, r);  // NaN stays NaN
    return r;
}

[[gnu::always_inline]] inline void tanhRunBody(const float* in, float* out, int n) noexcept {
    int i = 0;
    for (; i + laneCount <= n; i += laneCount) {
        Lanes x;
        std::memcpy(&x, in + i, sizeof x);
        const Lanes y = tanhLanes(x);
        std::memcpy(out + i, &y, sizeof y);
    }
    if (i < n) {
        Lanes x = splat(0.0f);
        std::memcpy(&x, in + i, sizeof(float) * static_cast<std::size_t>(n - i));
        const Lanes y = tanhLanes(x);
        std::memcpy(out + i, &y, sizeof(float) * static_cast<std::size_t>(n - i));
    }
}

void tanhRunBaseline(const float* in, float* out, int n) noexcept { tanhRunBody(in, out, n); }

// The AVX2 version uses wider registers only: the target has no fused multiply-add enabled, and
// the library is built with contraction off, so every lane still rounds each operation on its own.
__attribute__((target("avx2"))) void tanhRunAVX2(const float* in, float* out, int n) noexcept {
    tanhRunBody(in, out, n);
}

using TanhRun = void (*)(const float*, float*, int) noexcept;

// Chosen once while the program starts, not through an ifunc resolver: a resolver runs while the
// loader relocates the program, before a thread sanitizer's runtime can serve its instrumentation.
TanhRun chooseTanhRun() noexcept {
    __builtin_cpu_init();  // may run before the constructors that would otherwise set it up
    return __builtin_cpu_supports("avx2") ? tanhRunAVX2 : tanhRunBaseline;
}

const TanhRun tanhRun = chooseTanhRun();

}  // namespace

void tanhBlock(const float* in, float* out, int n) noexcept { tanhRun(in, out, n); }

}  // namespace kova
