/*
 * Changes playback tempo while keeping pitch by overlapping windowed pieces of the source, one hop
 * of output per produce call. A call rounds the wanted position, keeps the natural continuation or
 * asks search for a better cut, then adds the first half of the new frame to the tail saved by the
 * call before. Calls therefore depend on each other through the tail, previousStart and
 * analysisPosition, and a jump in the source needs reset first.
 */
#include "engine/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kova {

namespace {
// Doubling the frame at high rates keeps its duration: 2048 at 48 kHz and 4096 at 96 kHz both last
// about 43 ms.
std::int64_t frameFor(double sampleRate) { return sampleRate > 60000 ? 4096 : 2048; }

inline float at(const float* src, std::int64_t total, std::int64_t i) noexcept {
    return (i >= 0 && i < total) ? src[i] : 0.0f;
}
}  // namespace

TimeStretcher::TimeStretcher(double sampleRate)
    : frame(frameFor(sampleRate)), hop(frame / 2), tolerance(frame / 4) {
    const auto f = static_cast<std::size_t>(frame);
    const auto h = static_cast<std::size_t>(hop);
    const auto region = static_cast<std::size_t>(hop + 2 * tolerance + 8);
    window_.resize(f);
    const double twoPi = 2.0 * 3.14159265358979323846;
    for (std::size_t i = 0; i < f; ++i) {
        // Dividing by frame, not frame - 1, makes w[i] + w[i + hop] equal 1, so overlapped halves
        // of continuous source add up to the source itself.
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * double(i) / double(frame)));
    }
    tailL_.assign(h, 0.0f);
    tailR_.assign(h, 0.0f);
    workL_.assign(f, 0.0f);
    workR_.assign(f, 0.0f);
    searchMono_.assign(region, 0.0f);
    templateMono_.assign(h, 0.0f);
    correlation_.assign(static_cast<std::size_t>(2 * tolerance + 8), 0.0f);
    coarseTemplate_.assign(h, 0.0f);
    coarseSearch_.assign(region, 0.0f);
}

void TimeStretcher::produce(const float* srcL, const float* srcR, std::int64_t total,
                            double alpha, float* outL, float* outR) noexcept {
    // Halves round away from zero.
    const auto target = static_cast<std::int64_t>(std::llround(analysisPosition));
    std::int64_t s = target;
    if (hasPrevious) {
        const std::int64_t natural = previousStart + hop;
        // With hop 1024, tolerance 512 and alpha 1.05 from position 0, the gap grows by 51.2 per
        // call: ten calls continue naturally, and the next, at 563, searches.
        if (std::llabs(natural - target) <= tolerance) {
            s = natural;
        } else {
            // The result of search is an offset from target - tolerance, so the cut stays within
            // tolerance of target.
            s = target - tolerance + search(srcL, srcR, total, natural, target);
            ++searches;
        }
    }

    const float* w = window_.data();
    // One range check for the whole frame spares the per-sample test of at() except near the ends
    // of the source.
    if (s >= 0 && s + frame <= total) {
        for (std::int64_t i = 0; i < frame; ++i) {
            workL_[i] = srcL[s + i] * w[i];
            workR_[i] = srcR[s + i] * w[i];
        }
    } else {
        for (std::int64_t i = 0; i < frame; ++i) {
            workL_[i] = at(srcL, total, s + i) * w[i];
            workR_[i] = at(srcR, total, s + i) * w[i];
        }
    }
    if (tailValid) {
        for (std::int64_t i = 0; i < hop; ++i) {
            outL[i] = workL_[i] + tailL_[i];
            outR[i] = workR_[i] + tailR_[i];
        }
    } else {
        // Without a tail the windowed half would fade in from zero, so the source goes out
        // unwindowed; the tail saved below still joins the next frame.
        for (std::int64_t i = 0; i < hop; ++i) {
            outL[i] = at(srcL, total, s + i);
            outR[i] = at(srcR, total, s + i);
        }
    }
    std::copy(workL_.begin() + hop, workL_.begin() + 2 * hop, tailL_.begin());
    std::copy(workR_.begin() + hop, workR_.begin() + 2 * hop, tailR_.begin());
    tailValid = true;
    previousStart = s;
    hasPrevious = true;
    // Advancing from the wanted position rather than from s keeps cut shifts from accumulating,
    // and the double keeps the fraction of a sample.
    analysisPosition += alpha * double(hop);
}

std::int64_t TimeStretcher::search(const float* srcL, const float* srcR, std::int64_t total,
                                   std::int64_t natural, std::int64_t target) noexcept {
    const std::int64_t L = hop + 2 * tolerance;
    const std::int64_t start = target - tolerance;
    for (std::int64_t i = 0; i < hop; ++i) {
        // This is the source the saved tail was cut from, before windowing, so the best match is
        // the region that overlaps that tail with least cancellation.
        templateMono_[i] = at(srcL, total, natural + i) + at(srcR, total, natural + i);
    }
    for (std::int64_t i = 0; i < L; ++i) {
        searchMono_[i] = at(srcL, total, start + i) + at(srcR, total, start + i);
    }

    // Coarse stage on sums of four.
    const std::int64_t N = hop / 4;
    // For tolerance 512 this gives 257 candidates, four samples apart, covering offsets 0 to 1024
    // inclusive.
    const std::int64_t C = tolerance / 2 + 1;
    for (std::int64_t k = 0; k < N; ++k) {
        coarseTemplate_[k] = templateMono_[4 * k] + templateMono_[4 * k + 1] +
                             templateMono_[4 * k + 2] + templateMono_[4 * k + 3];
    }
    for (std::int64_t k = 0; k < C + N; ++k) {
        coarseSearch_[k] = (4 * k + 3 < L) ? searchMono_[4 * k] + searchMono_[4 * k + 1] +
                                                 searchMono_[4 * k + 2] + searchMono_[4 * k + 3]
                                           : 0.0f;
    }
    for (std::int64_t j = 0; j < C; ++j) {
        float sum = 0;
        for (std::int64_t k = 0; k < N; ++k) sum += coarseSearch_[j + k] * coarseTemplate_[k];
        correlation_[j] = sum;
    }
    float energy = 0;
    for (std::int64_t k = 0; k < N; ++k) energy += coarseSearch_[k] * coarseSearch_[k];
    std::int64_t best = -1;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::int64_t j = 0; j < C; ++j) {
        // The template's energy is the same for all candidates and is left out; the small constant
        // avoids dividing by zero in silence.
        const float score = correlation_[j] / std::sqrt(energy + 1e-9f);
        if (score > bestScore) {
            bestScore = score;
            best = j;
        }
        // Slides the energy window one step instead of summing it again; rounding could take it
        // below zero, and the square root would then be NaN.
        energy = std::max(energy + coarseSearch_[j + N] * coarseSearch_[j + N] -
                              coarseSearch_[j] * coarseSearch_[j],
                          0.0f);
    }
    // Reached when no score compares greater, as with NaN input; the middle candidate, 128 of 257,
    // maps to offset 512, which is target itself.
    if (best < 0) best = C / 2;
    const std::int64_t c = 4 * best;

    // Fine stage at full resolution around the coarse pick.
    std::int64_t fine = c;
    float fineScore = -std::numeric_limits<float>::infinity();
    // The clamp keeps reads inside the filled region: offset 1024 plus 1023 is 2047, its last
    // sample.
    const std::int64_t hi = std::min(c + 4, 2 * tolerance);
    for (std::int64_t j = std::max<std::int64_t>(c - 4, 0); j <= hi; ++j) {
        float dot = 0;
        float e = 0;
        const float* region = searchMono_.data() + j;
        for (std::int64_t i = 0; i < hop; ++i) {
            dot += region[i] * templateMono_[i];
            e += region[i] * region[i];
        }
        const float score = dot / std::sqrt(e + 1e-9f);
        if (score > fineScore) {
            fineScore = score;
            fine = j;
        }
    }
    return fine;
}

}  // namespace kova
