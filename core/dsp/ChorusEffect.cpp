#include "dsp/ChorusEffect.h"

#include "dsp/Decibels.h"
#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <numbers>

namespace kova {

namespace {

// The three voices of one channel for the n frames after the line's write index `first`: frame j
// reads as DelayLine::readDelaySamples would right after writing frame j, and the voices add up in
// voice order from 0. `sine` and `cosine` are the channel's modulation phase; every delay is at
// least two frames and short of the ring's end.
#pragma GCC diagnostic ignored "-Wpsabi"  // see dsp/Lanes.h
void readVoicesBaseline(const float* buffer, std::int64_t mask, std::int64_t first, const float* excursion,
                        const float* sine, const float* cosine, float c3, float s3, const float* bases, float* out,
                        int n) noexcept {
    using lanes::IntLanes;
    using lanes::Lanes;
    using lanes::laneCount;
    const auto ringMask = static_cast<std::int32_t>(mask);
    const auto upper = static_cast<float>(mask + 1 - 3);
    for (int j0 = 0; j0 < n; j0 += laneCount) {
        Lanes e = lanes::splat(0.0f), sn = e, cs = e;
        IntLanes w = lanes::splat(0);
        const int count = std::min(laneCount, n - j0);
        for (int k = 0; k < count; ++k) {
            e[k] = excursion[j0 + k];
            sn[k] = sine[j0 + k];
            cs[k] = cosine[j0 + k];
            w[k] = static_cast<std::int32_t>((first + j0 + k + 1) & mask);
        }
        const Lanes mod[3] = {sn, sn * c3 + cs * s3, sn * c3 - cs * s3};
        Lanes sum = lanes::splat(0.0f);
        for (int v = 0; v < 3; ++v) {
            // From one frame up the read splits into whole frames and an exact fraction.
            Lanes delay = bases[v] + e * mod[v];
            delay = lanes::pick(delay >= 0.0f, delay, lanes::splat(0.0f));
            delay = lanes::pick(delay > upper, lanes::splat(upper), delay);
            const IntLanes whole = __builtin_convertvector(delay, IntLanes);
            const IntLanes exact = __builtin_convertvector(whole, Lanes) == delay;
            const IntLanes index = (w - whole - 1 - exact) & ringMask;  // exact lanes are -1
            const Lanes frac = lanes::pick(exact, lanes::splat(0.0f), __builtin_convertvector(whole + 1, Lanes) - delay);
            Lanes a = lanes::splat(0.0f), b = a;
            for (int k = 0; k < laneCount; ++k) {
                a[k] = buffer[index[k]];
                b[k] = buffer[(index[k] + 1) & ringMask];
            }
            sum += a + frac * (b - a);
        }
        const Lanes result = sum * 0.57735f;
        for (int k = 0; k < count; ++k) out[j0 + k] = result[k];
    }
}

// The same for processors with AVX2, whose gathers fetch eight reads at once; the arithmetic is
// the baseline's, operation for operation (no fused multiply-add).
__attribute__((target("avx2"))) void readVoicesAVX2(const float* buffer, std::int64_t mask, std::int64_t first,
                                                    const float* excursion, const float* sine, const float* cosine,
                                                    float c3, float s3, const float* bases, float* out,
                                                    int n) noexcept {
    const __m256i ringMask = _mm256_set1_epi32(static_cast<std::int32_t>(mask));
    const __m256 upper = _mm256_set1_ps(static_cast<float>(mask + 1 - 3));
    const __m256 zero = _mm256_setzero_ps();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i steps = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
    const __m256 c3v = _mm256_set1_ps(c3);
    const __m256 s3v = _mm256_set1_ps(s3);
    int j0 = 0;
    for (; j0 + 8 <= n; j0 += 8) {
        const __m256 e = _mm256_loadu_ps(excursion + j0);
        const __m256 sn = _mm256_loadu_ps(sine + j0);
        const __m256 cs = _mm256_loadu_ps(cosine + j0);
        const __m256i w = _mm256_and_si256(
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>((first + j0) & mask)), steps), ringMask);
        const __m256 mod[3] = {sn, _mm256_add_ps(_mm256_mul_ps(sn, c3v), _mm256_mul_ps(cs, s3v)),
                               _mm256_sub_ps(_mm256_mul_ps(sn, c3v), _mm256_mul_ps(cs, s3v))};
        __m256 sum = zero;
        for (int v = 0; v < 3; ++v) {
            __m256 delay = _mm256_add_ps(_mm256_set1_ps(bases[v]), _mm256_mul_ps(e, mod[v]));
            delay = _mm256_blendv_ps(zero, delay, _mm256_cmp_ps(delay, zero, _CMP_GE_OQ));
            delay = _mm256_blendv_ps(delay, upper, _mm256_cmp_ps(delay, upper, _CMP_GT_OQ));
            const __m256i whole = _mm256_cvttps_epi32(delay);
            const __m256 exact = _mm256_cmp_ps(_mm256_cvtepi32_ps(whole), delay, _CMP_EQ_OQ);
            const __m256i index = _mm256_and_si256(
                _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(w, whole), one), _mm256_castps_si256(exact)),
                ringMask);
            const __m256 frac =
                _mm256_blendv_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(whole, one)), delay), zero, exact);
            const __m256 a = _mm256_i32gather_ps(buffer, index, 4);
            const __m256 b = _mm256_i32gather_ps(buffer, _mm256_and_si256(_mm256_add_epi32(index, one), ringMask), 4);
            sum = _mm256_add_ps(sum, _mm256_add_ps(a, _mm256_mul_ps(frac, _mm256_sub_ps(b, a))));
        }
        _mm256_storeu_ps(out + j0, _mm256_mul_ps(sum, _mm256_set1_ps(0.57735f)));
    }
    if (j0 < n)
        readVoicesBaseline(buffer, mask, first + j0, excursion + j0, sine + j0, cosine + j0, c3, s3, bases, out + j0,
                           n - j0);
}

}  // namespace

ChorusEffect::ChorusEffect(double sampleRate)
    : EffectUnit(EffectKind::chorus, sampleRate),
      lineL_(static_cast<std::int64_t>(std::floor(sampleRate * 0.05))),
      lineR_(static_cast<std::int64_t>(std::floor(sampleRate * 0.05))),
      excursion_(0.0f, 40.0f, static_cast<float>(sampleRate)) {
    excursion_.snap(excursionFor());
    // The voices reach from 9 ms less the largest excursion (3.5 ms) to 20 ms plus it.
    const double shortest = std::floor(sampleRate * 0.009) - std::ceil(sampleRate * 0.0035) - 1.0;
    const double longest = std::ceil(sampleRate * 0.02) + std::ceil(sampleRate * 0.0035) + 1.0;
    bulkReads_ = shortest >= 2.0 && longest + stretchFrames + 4 < static_cast<double>(lineL_.capacity() - 3);
    __builtin_cpu_init();
    readVoices_ = __builtin_cpu_supports("avx2") ? readVoicesAVX2 : readVoicesBaseline;
}

float ChorusEffect::excursionFor() const noexcept {
    const float rate = values()[0];
    const float s = rate <= 0.01f ? 1.0f : std::min(1.0f / rate, 1.0f);
    return values()[1] * 0.0035f * sampleRate() * s;
}

void ChorusEffect::parameterChanged(int) noexcept { excursion_.target = excursionFor(); }

void ChorusEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
    phase_ = 0.0f;
}

void ChorusEffect::observeBypassed(const float* left, const float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        lineL_.write(guardSample(left[i]));
        lineR_.write(guardSample(right[i]));
    }
}

void ChorusEffect::processWet(float* left, float* right, int frames) noexcept {
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    // sin(theta + k * 2pi/3) by rotation from sin and cos of theta: one sine and one cosine per
    // channel instead of three sines.
    const float c3 = std::cos(twoPi / 3.0f);
    const float s3 = std::sin(twoPi / 3.0f);
    const float sr = sampleRate();
    const float bases[3] = {sr * 0.009f, sr * 0.014f, sr * 0.02f};
    const float increment = values()[0] / sr;
    // Locals for everything the loop carries, so the stores into the lines and the output do not
    // make the compiler reload them every sample.
    DelayLine::Cursor lineL = lineL_.cursor();
    DelayLine::Cursor lineR = lineR_.cursor();
    OnePoleSmoother excursion = excursion_;
    float phase = phase_;
    // The sine and cosine of each frame come first, a stretch at a time: with no call to the
    // maths library inside the delay loop, its values stay in registers.
    constexpr int stretch = stretchFrames;
    float sinLane[stretch], cosLane[stretch], minusSinLane[stretch], excursionLane[stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        for (int j = 0; j < n; ++j) {
            const float theta = twoPi * phase;
            sinLane[j] = std::sin(theta);
            cosLane[j] = std::cos(theta);
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        if (bulkReads_) {
            // Every read of the stretch lies behind the frame it belongs to (delays of at least
            // two frames) and ahead of anything the stretch overwrites (delays well short of the
            // ring), so the stretch's samples go in first and its reads all run afterwards.
            const std::int64_t firstL = lineL.writeIndex;
            const std::int64_t firstR = lineR.writeIndex;
            for (int j = 0; j < n; ++j) {
                lineL.write(guardSample(left[start + j]));
                lineR.write(guardSample(right[start + j]));
                excursionLane[j] = excursion.next();
            }
            // theta + pi/2 for the right channel: sin -> cos, cos -> -sin.
            for (int j = 0; j < n; ++j) minusSinLane[j] = -sinLane[j];
            readVoices_(lineL.buffer, lineL.mask, firstL, excursionLane, sinLane, cosLane, c3, s3, bases, left + start, n);
            readVoices_(lineR.buffer, lineR.mask, firstR, excursionLane, cosLane, minusSinLane, c3, s3, bases,
                       right + start, n);
            continue;
        }
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            lineL.write(guardSample(left[i]));
            lineR.write(guardSample(right[i]));
            const float e = excursion.next();
            const float sinL = sinLane[j], cosL = cosLane[j];
            // theta + pi/2 for the right channel: sin -> cos, cos -> -sin.
            const float sinR = cosL, cosR = -sinL;
            const float modL[3] = {sinL, sinL * c3 + cosL * s3, sinL * c3 - cosL * s3};
            const float modR[3] = {sinR, sinR * c3 + cosR * s3, sinR * c3 - cosR * s3};
            float sumL = 0.0f, sumR = 0.0f;
            for (int v = 0; v < 3; ++v) {
                sumL += lineL.readDelaySamples(bases[v] + e * modL[v]);
                sumR += lineR.readDelaySamples(bases[v] + e * modR[v]);
            }
            left[i] = sumL * 0.57735f;
            right[i] = sumR * 0.57735f;
        }
    }
    lineL_.commit(lineL);
    lineR_.commit(lineR);
    excursion_ = excursion;
    phase_ = phase;
}

}  // namespace kova
