/*
 * Turns a track's samples into deck output, one output sample at a time. render either reads the
 * track directly at a fractional position or, for key lock and key shift in forward play without a
 * brake, fills a FIFO hop by hop from the stretcher and resamples that. Both paths end in the emit
 * functions, which share the last output, the offsets and the declick level, so code that jumps
 * only has to set pendingDiscontinuity. While stretching, position lags behind and playhead() is
 * the true value, so it must be read before stretching is cleared.
 */
#include "engine/DeckVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/TrackBuffer.h"

namespace kova {

namespace {

// Catmull-Rom cubic at fractional x of an n-sample array; samples outside 0 ... n - 1 are 0.
inline float interpolate(const float* s, std::int64_t n, double x) noexcept {
    // floor(x) by truncation and a correction: exact for every position a deck can hold, and
    // much cheaper than std::floor without SSE4.1.
    auto i = static_cast<std::int64_t>(x);
    // Truncation goes towards zero, so -0.25 gives 0 and must be lowered to -1, leaving t = 0.75.
    // The smallest integer is excluded because decrementing it would overflow.
    if (static_cast<double>(i) > x && i != std::numeric_limits<std::int64_t>::min()) --i;
    const auto fl = static_cast<double>(i);
    const auto t = static_cast<float>(x - fl);
    float xm1, x0, x1, x2;
    // The fast path needs all four neighbours inside the array: with n = 100, i runs from 1 to 97.
    if (i >= 1 && i + 2 < n) {
        xm1 = s[i - 1];
        x0 = s[i];
        x1 = s[i + 1];
        x2 = s[i + 2];
    } else {
        auto at = [&](std::int64_t k) { return (k >= 0 && k < n) ? s[k] : 0.0f; };
        xm1 = at(i - 1);
        x0 = at(i);
        x1 = at(i + 1);
        x2 = at(i + 2);
    }
    // The curve passes through the samples: t = 0 gives x0 and t = 1 gives x1.
    return x0 + 0.5f * t * (x1 - xm1 + t * (2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2 +
                                             t * (3.0f * (x0 - x1) + x2 - xm1)));
}

// The slope is zero at both 0 and 1, so a fade starts and ends without a kink.
inline float smoothstep(float d) noexcept { return d * d * (3.0f - 2.0f * d); }

}  // namespace

// The FIFO sizes read stretcher.hop, so stretcher must stay declared before them in the class. At
// 48000 Hz, 4 ms is 192 samples: the declick falls by 1/192 per sample, and the rate closes about
// 63% of its gap to the target in that time.
DeckVoice::DeckVoice(double rate_)
    : engineRate(rate_),
      stretcher(rate_),
      fifoCapacity(6 * stretcher.hop),
      fifoL_(new float[static_cast<std::size_t>(6 * stretcher.hop)]()),
      fifoR_(new float[static_cast<std::size_t>(6 * stretcher.hop)]()),
      declickStep(static_cast<float>(1.0 / (rate_ * 0.004))),
      rateSmoothing(1.0 - std::exp(-1.0 / (rate_ * 0.004))) {}

// The voice never frees the buffer; the returned pointer lets the caller deal with the former one.
// Rate, key and direction settings survive a track change.
const TrackBuffer* DeckVoice::setTrack(const TrackBuffer* buffer) noexcept {
    const TrackBuffer* previous = trackRef;
    trackRef = buffer;
    if (buffer) {
        srcL = buffer->left();
        srcR = buffer->right();
        frames = buffer->frameCount();
        rateRatio = buffer->sampleRate() / engineRate;
    } else {
        srcL = srcR = nullptr;
        frames = 0;
    }
    playing = false;
    position = 0;
    loopActive = false;
    brakeFactor = 1;
    brakeStep = 0;
    reachedEnd = false;
    stretching = false;
    fifoCount = 0;
    // Reading starts at 1, not 0, because the interpolation needs one sample before the read
    // point.
    fifoRead = 1;
    pendingDiscontinuity = true;
    return previous;
}

void DeckVoice::resetStretcher() noexcept {
    stretcher.reset(position);
    fifoCount = 0;
    fifoRead = 1;
}

void DeckVoice::play() noexcept {
    if (!trackRef || playing) return;
    // Forward play from the very end starts over; reverse play may start there.
    if (!reverse && position >= double(frames)) position = 0;
    playing = true;
    brakeFactor = 1;
    brakeStep = 0;
    // The rate jumps to its target here, as a glide is only wanted while the deck sounds.
    rate = targetRate;
    resetStretcher();
    stretching = false;
    // A start from silence needs no declick; a restart during a fade does.
    pendingDiscontinuity = declick > 0 || lastL != 0 || lastR != 0;
}

void DeckVoice::pause() noexcept {
    if (!playing) return;
    playing = false;
    // Must precede clearing stretching, since playhead() would otherwise return the stale
    // position.
    position = playhead();
    stretching = false;
    pendingDiscontinuity = true;
}

void DeckVoice::seek(double frame) noexcept {
    if (!std::isfinite(frame)) return;
    position = std::clamp(frame, 0.0, double(frames));
    reachedEnd = false;
    resetStretcher();
    // Clearing the flag makes the next render start the stretcher afresh if it is still wanted.
    stretching = false;
    pendingDiscontinuity = true;
}

void DeckVoice::setLoop(double start, double end) noexcept {
    loopStart = start;
    loopEnd = end;
    loopActive = true;
    const double length = end - start;
    const double at = playhead();
    if (!reverse && at >= end) {
        // With a loop from 1000 to 2000, a playhead at 3300 lands on 1300. In reverse, one at 700
        // lands on 1700.
        seek(start + std::fmod(at - start, length));
    } else if (reverse && at < start) {
        seek(end - std::fmod(start - at, length));
    }
}

void DeckVoice::brake(double seconds) noexcept {
    if (!playing) return;
    const double s = std::isfinite(seconds) ? std::max(seconds, 0.02) : 0.02;
    // The factor falls linearly per output sample: one second at 48000 Hz takes 1/48000 each. The
    // 0.02 s floor keeps the division finite. Braking lowers pitch along with speed, so stretching
    // ends here.
    brakeStep = 1.0 / s / engineRate;
    if (stretching) stopStretching();
}

void DeckVoice::startStretching() noexcept {
    resetStretcher();
    stretching = true;
    pendingDiscontinuity = true;
}

void DeckVoice::stopStretching() noexcept {
    position = playhead();
    stretching = false;
    pendingDiscontinuity = true;
}

double DeckVoice::playhead() const noexcept {
    if (!stretching) return position;
    // The stretcher has read ahead of what is heard, so the unplayed FIFO frames are converted to
    // track frames and subtracted. With source 10000, 400 frames buffered and alpha 1.2, the
    // playhead is 9520.
    const double buffered = std::max(double(fifoCount) - fifoRead, 0.0);
    const double source = stretcher.hasPrevious ? double(stretcher.previousStart + stretcher.hop)
                                                : stretcher.analysisPosition;
    return source - buffered * lastAlpha;
}

void DeckVoice::emitPlaying(float yL, float yR, float* outL, float* outR) noexcept {
    float d;
    if (pendingDiscontinuity) {
        // The offset makes the first sample after a jump equal the last one before it: from 0.5 to
        // 0.2 it is 0.3, then fades out. A jump during a fade also starts from the actual output,
        // so it adds no step.
        offsetL = lastL - yL;
        offsetR = lastR - yR;
        pendingDiscontinuity = false;
        d = 1;
    } else {
        d = declick;
        if (d <= 0) {
            *outL = lastL = yL;
            *outR = lastR = yR;
            return;
        }
    }
    declick = std::max(d - declickStep, 0.0f);
    const float shape = smoothstep(d);
    *outL = lastL = yL + offsetL * shape;
    *outR = lastR = yR + offsetR * shape;
}

void DeckVoice::emitSilence(float* outL, float* outR) noexcept {
    float d;
    if (pendingDiscontinuity) {
        offsetL = lastL;
        offsetR = lastR;
        pendingDiscontinuity = false;
        d = 1;
    } else {
        d = declick;
        if (d <= 0) {
            *outL = lastL = 0;
            *outR = lastR = 0;
            return;
        }
    }
    declick = std::max(d - declickStep, 0.0f);
    const float shape = smoothstep(d);
    *outL = lastL = offsetL * shape;
    *outR = lastR = offsetR * shape;
}

void DeckVoice::stopOnLastSample(float* outL, float* outR) noexcept {
    playing = false;
    offsetL = lastL;
    offsetR = lastR;
    pendingDiscontinuity = false;
    *outL = lastL;
    *outR = lastR;
    // This sample already used the full level, so the fade resumes one step lower. The pending
    // flag is cleared above, or emitSilence would start the fade again.
    declick = std::max(1.0f - declickStep, 0.0f);
}

void DeckVoice::render(float* outL, float* outR, std::int64_t count) noexcept {
    if (count <= 0) return;
    if (trackRef && playing) {
        if (keylock || pitchRatio != 1.0) {
            const bool wanted = !reverse && brakeStep <= 0;
            if (wanted != stretching) {
                if (wanted) {
                    startStretching();
                } else {
                    stopStretching();
                }
            }
            if (stretching) {
                renderStretched(outL, outR, count);
            } else {
                renderDirect(outL, outR, count);
            }
        } else {
            if (stretching) stopStretching();
            renderDirect(outL, outR, count);
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) emitSilence(outL + i, outR + i);
}

void DeckVoice::renderDirect(float* outL, float* outR, std::int64_t count) noexcept {
    const double direction = reverse ? -1.0 : 1.0;
    const double n = double(frames);
    for (std::int64_t i = 0; i < count; ++i) {
        if (!playing) {
            emitSilence(outL + i, outR + i);
            continue;
        }
        rate += (targetRate - rate) * rateSmoothing;
        if (brakeStep > 0) {
            brakeFactor -= brakeStep;
            if (brakeFactor <= 0) {
                // Restored so that the next start runs at full speed. brakeFinished stays set for
                // the render core to read.
                brakeFactor = 1;
                brakeStep = 0;
                brakeFinished = true;
                stopOnLastSample(outL + i, outR + i);
                continue;
            }
        }
        // This path cannot separate pitch from speed: key lock ignores the key shift, and
        // otherwise the shift also changes how fast the track advances.
        const double p = keylock ? 1.0 : pitchRatio;
        emitPlaying(interpolate(srcL, frames, position), interpolate(srcR, frames, position),
                    outL + i, outR + i);
        double next = position + direction * rate * brakeFactor * p * rateRatio;
        if (loopActive) {
            const double length = loopEnd - loopStart;
            // Only a step that crosses the edge wraps, and the overshoot is kept: 2000.4 in a loop
            // from 1000 to 2000 becomes 1000.4.
            if (!reverse && position < loopEnd && loopEnd <= next) {
                next -= length;
                pendingDiscontinuity = true;
            } else if (reverse && loopStart <= position && next < loopStart) {
                next += length;
                pendingDiscontinuity = true;
            }
        }
        position = next;
        // Checked after the loop, so a loop ending exactly at the track's end wraps instead of
        // stopping.
        if (!reverse && next >= n) {
            position = n;
            playing = false;
            reachedEnd = true;
            pendingDiscontinuity = true;
        } else if (reverse && next <= 0) {
            position = 0;
            playing = false;
            reachedEnd = true;
            pendingDiscontinuity = true;
        }
    }
}

void DeckVoice::renderStretched(float* outL, float* outR, std::int64_t count) noexcept {
    const std::int64_t hop = stretcher.hop;
    float* fl = fifoL_.get();
    float* fr = fifoR_.get();
    for (std::int64_t i = 0; i < count; ++i) {
        if (!playing) {
            emitSilence(outL + i, outR + i);
            continue;
        }
        rate += (targetRate - rate) * rateSmoothing;
        // h is the FIFO step and alpha the stretch step; their product is rate in both cases, so
        // the tempo holds. At rate 1.2 with no shift, key lock gives h = 1 and alpha = 1.2.
        const double h = keylock ? pitchRatio : rate * pitchRatio;
        const double alpha = rate / h;
        lastAlpha = alpha;
        bool ended = false;
        // The margin keeps the interpolation's two samples ahead inside the FIFO. A large step may
        // need several hops.
        while (fifoRead + 3 >= double(fifoCount)) {
            if (fifoCount + hop > fifoCapacity) {
                // The read point may lie beyond the frames held when one output frame steps
                // over many FIFO frames: never drop more than is there.
                const auto drop = std::min(static_cast<std::int64_t>(std::floor(fifoRead)) - 1, fifoCount);
                // One frame before the read point is kept for the interpolation: at 900.5, 899
                // frames go and reading resumes at 1.5.
                if (drop >= 1) {
                    std::memmove(fl, fl + drop, static_cast<std::size_t>(fifoCount - drop) * sizeof(float));
                    std::memmove(fr, fr + drop, static_cast<std::size_t>(fifoCount - drop) * sizeof(float));
                    fifoCount -= drop;
                    fifoRead -= double(drop);
                }
                if (fifoCount + hop > fifoCapacity) {  // cannot happen; keep writes inside
                    fifoCount = 0;
                    fifoRead = 1;
                }
            }
            if (stretcher.analysisPosition >= double(frames + stretcher.frame)) {
                position = double(frames);
                // With this cleared, the playhead() call at the end returns the position just set.
                stretching = false;
                reachedEnd = true;
                stopOnLastSample(outL + i, outR + i);
                ended = true;
                break;
            }
            const double before = stretcher.analysisPosition;
            stretcher.produce(srcL, srcR, frames, alpha, fl + fifoCount, fr + fifoCount);
            fifoCount += hop;
            if (loopActive && before < loopEnd && loopEnd <= stretcher.analysisPosition) {
                stretcher.analysisPosition -= loopEnd - loopStart;
                stretcher.hasPrevious = false;  // the tail overlaps the jump
            }
        }
        if (ended) continue;
        emitPlaying(interpolate(fl, fifoCount, fifoRead), interpolate(fr, fifoCount, fifoRead),
                    outL + i, outR + i);
        fifoRead += h * rateRatio;
    }
    position = playhead();
}

}  // namespace kova
