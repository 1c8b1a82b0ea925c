/*
 * Sizes and clears the ring and reads runs of interpolated samples from it in batches. Runs go
 * through a function pointer set during static initialisation, so none may be read before that.
 * The AVX2 version hands a remainder of fewer than eight frames to the baseline, so one run can
 * mix both; a change to the arithmetic of one must be made in the other too.
 */
#include "dsp/DelayLine.h"

#include "dsp/Lanes.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

namespace kova {

namespace {
std::int64_t delayCapacity(std::int64_t minimumSamples) {
    // A power of two lets `& mask` wrap an index, negative ones included. A minimum of 12 still
    // fits 16, while 13 needs 17 and gets 32.
    std::int64_t capacity = 16;
    while (capacity < minimumSamples + 4) capacity *= 2;
    return capacity;
}
#pragma GCC diagnostic ignored "-Wpsabi"  // see dsp/Lanes.h

// From a delay of one frame up, a read splits into whole frames and an exact fraction (see
// readInterpolated); both versions below do that arithmetic operation for operation.
void readRunBaseline(const float* buffer, std::int64_t mask, std::int64_t writeIndex, const float* delays, float* out,
                     int n) noexcept {
    using lanes::IntLanes;
    using lanes::Lanes;
    using lanes::laneCount;
    const auto ringMask = static_cast<std::int32_t>(mask);
    const auto upper = static_cast<float>(mask + 1 - 3);
    for (int j0 = 0; j0 < n; j0 += laneCount) {
        // Lanes past the end of the run keep delay 2 and position 0, which still index inside the
        // ring; their results are never stored.
        Lanes delay = lanes::splat(2.0f);
        IntLanes w = lanes::splat(0);
        const int count = std::min(laneCount, n - j0);
        for (int k = 0; k < count; ++k) {
            delay[k] = delays[j0 + k];
            w[k] = static_cast<std::int32_t>((writeIndex + j0 + k) & mask);
        }
        // NaN fails this comparison and becomes 0, so the clamp must come before the conversion to
        // integers.
        delay = lanes::pick(delay >= 0.0f, delay, lanes::splat(0.0f));
        delay = lanes::pick(delay > upper, lanes::splat(upper), delay);
        const IntLanes whole = __builtin_convertvector(delay, IntLanes);
        const IntLanes exact = __builtin_convertvector(whole, Lanes) == delay;
        // With w = 10, a delay of 2.25 gives whole 2, index 7 and fraction 0.75, a point three
        // quarters of the way from slot 7 to slot 8. A delay of exactly 3 also gives index 7, but
        // with fraction 0.
        const IntLanes index = (w - whole - 1 - exact) & ringMask;  // exact lanes are -1
        const Lanes frac = lanes::pick(exact, lanes::splat(0.0f), __builtin_convertvector(whole + 1, Lanes) - delay);
        Lanes a = lanes::splat(0.0f), b = a;
        for (int k = 0; k < laneCount; ++k) {
            a[k] = buffer[index[k]];
            b[k] = buffer[(index[k] + 1) & ringMask];
        }
        const Lanes result = a + frac * (b - a);
        for (int k = 0; k < count; ++k) out[j0 + k] = result[k];
    }
}

// Compiled for AVX2 whatever the rest of the build targets, so it may be called only after the
// processor check in chooseReadRun.
__attribute__((target("avx2"))) void readRunAVX2(const float* buffer, std::int64_t mask, std::int64_t writeIndex,
                                                 const float* delays, float* out, int n) noexcept {
    const __m256i ringMask = _mm256_set1_epi32(static_cast<std::int32_t>(mask));
    const __m256 upper = _mm256_set1_ps(static_cast<float>(mask + 1 - 3));
    const __m256 zero = _mm256_setzero_ps();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int j0 = 0;
    for (; j0 + 8 <= n; j0 += 8) {
        // Adding the lane steps can pass the end of the ring, hence the second mask.
        const __m256i w = _mm256_and_si256(
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>((writeIndex + j0) & mask)), steps), ringMask);
        __m256 delay = _mm256_loadu_ps(delays + j0);
        delay = _mm256_blendv_ps(zero, delay, _mm256_cmp_ps(delay, zero, _CMP_GE_OQ));
        delay = _mm256_blendv_ps(delay, upper, _mm256_cmp_ps(delay, upper, _CMP_GT_OQ));
        const __m256i whole = _mm256_cvttps_epi32(delay);
        const __m256 exact = _mm256_cmp_ps(_mm256_cvtepi32_ps(whole), delay, _CMP_EQ_OQ);
        const __m256i index = _mm256_and_si256(
            _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(w, whole), one), _mm256_castps_si256(exact)), ringMask);
        const __m256 frac =
            _mm256_blendv_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(whole, one)), delay), zero, exact);
        const __m256 a = _mm256_i32gather_ps(buffer, index, 4);
        const __m256 b = _mm256_i32gather_ps(buffer, _mm256_and_si256(_mm256_add_epi32(index, one), ringMask), 4);
        _mm256_storeu_ps(out + j0, _mm256_add_ps(a, _mm256_mul_ps(frac, _mm256_sub_ps(b, a))));
    }
    // The write position and both arrays move on together: for n = 20 the last 4 frames start at
    // writeIndex + 16.
    if (j0 < n) readRunBaseline(buffer, mask, writeIndex + j0, delays + j0, out + j0, n - j0);
}

using ReadRun = void (*)(const float*, std::int64_t, std::int64_t, const float*, float*, int) noexcept;

ReadRun chooseReadRun() noexcept {
    __builtin_cpu_init();  // may run before the constructors that would otherwise set it up
    return __builtin_cpu_supports("avx2") ? readRunAVX2 : readRunBaseline;
}

// Chosen once, while the program starts.
const ReadRun readRun = chooseReadRun();

}  // namespace

void DelayLine::readInterpolatedRun(const float* buffer, std::int64_t mask, std::int64_t writeIndex,
                                    const float* delays, float* out, int n) noexcept {
    readRun(buffer, mask, writeIndex, delays, out, n);
}

DelayLine::DelayLine(std::int64_t minimumSamples)
    : capacity_(delayCapacity(minimumSamples)),
      mask_(capacity_ - 1),
      buffer_(static_cast<std::size_t>(capacity_), 0.0f) {}

// Refills the whole ring without allocating, so the cost grows with capacity. A Cursor taken
// earlier keeps its old position, and committing it would overwrite the zeroed index.
void DelayLine::reset() noexcept {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    writeIndex_ = 0;
}

}  // namespace kova
