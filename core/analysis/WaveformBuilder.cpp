#include "analysis/WaveformBuilder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kova::WaveformBuilder {

namespace {

constexpr double kColumnsPerSecond = 150.0;

// The four band filters run side by side, one per lane of a four-float vector: the low-pass at
// 200 Hz, the high-pass at 200 Hz, the high-pass at 2500 Hz and the low-pass at 2500 Hz that
// completes the mid band. That last lane filters the mid high-pass output one sample behind,
// since it needs that output first. Every lane does the same single-precision arithmetic as a
// lone cascade would.
class BandFilters {
public:
    explicit BandFilters(double sampleRate) {
        const std::array<std::array<double, 20>, 4> lanes{
            sections(FilterKind::lowPass, 200, sampleRate), sections(FilterKind::highPass, 200, sampleRate),
            sections(FilterKind::highPass, 2500, sampleRate), sections(FilterKind::lowPass, 2500, sampleRate)};
        for (std::size_t s = 0; s < 4; ++s)
            for (std::size_t c = 0; c < 5; ++c)
                for (std::size_t lane = 0; lane < 4; ++lane) k_[s][c][lane] = static_cast<float>(lanes[lane][5 * s + c]);
    }

    // Filters n samples; the outputs are those of samples 0 … n − 1 of this call.
    void run(const float* in, float* lowOut, float* midOut, float* highOut, std::size_t n) {
        if (n == 0) return;
        Float4 z[4][2];
        for (std::size_t s = 0; s < 4; ++s) { z[s][0] = z_[s][0]; z[s][1] = z_[s][1]; }
        float midPending = midPending_;
        for (std::size_t i = 0; i < n; ++i) {
            const Float4 y = step(z, Float4{in[i], in[i], in[i], midPending});
            lowOut[i] = y[0];
            highOut[i] = y[2];
            if (i > 0) midOut[i - 1] = y[3];
            midPending = y[1];
        }
        for (std::size_t s = 0; s < 4; ++s) { z_[s][0] = z[s][0]; z_[s][1] = z[s][1]; }
        midPending_ = midPending;
        // The last mid sample: advance the mid lane once more on a copy of the state; the next
        // call starts from the saved state and filters the same pending value again for real.
        midOut[n - 1] = step(z, Float4{0.0f, 0.0f, 0.0f, midPending})[3];
    }

private:
    typedef float Float4 __attribute__((vector_size(16)));

    Float4 step(Float4 (&z)[4][2], Float4 x) const {
        for (std::size_t s = 0; s < 4; ++s) {
            const auto& k = k_[s];
            // The feed-forward terms are summed before y is known, which keeps the feedback
            // path from one sample to the next to one multiply and two additions.
            const Float4 forward = k[1] * x + z[s][1];
            const Float4 y = k[0] * x + z[s][0];
            z[s][0] = forward - k[3] * y;
            z[s][1] = k[2] * x - k[4] * y;
            x = y;
        }
        return x;
    }

    Float4 k_[4][5]{};
    Float4 z_[4][2]{};
    float midPending_ = 0.0f;
};

struct Columns {
    std::size_t frames;
    double samplesPerColumn;
    std::size_t count;

    std::pair<std::size_t, std::size_t> range(std::size_t i) const {
        const auto start = std::min(frames - 1, static_cast<std::size_t>(samplesPerColumn * static_cast<double>(i)));
        const auto next = static_cast<std::size_t>(samplesPerColumn * static_cast<double>(i + 1));
        const auto end = std::min(std::max(next, start + 1), frames);
        return {start, end};
    }
};

std::uint8_t linearByte(float magnitude) {
    return static_cast<std::uint8_t>(std::min(std::round(255.0 * static_cast<double>(magnitude)), 255.0));
}

std::uint8_t rootByte(float magnitude) {
    return static_cast<std::uint8_t>(std::min(std::round(255.0 * std::sqrt(static_cast<double>(magnitude))), 255.0));
}

float largestBlockMagnitude(const float* x, std::size_t n) {
    float p = 0.0f;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// Filters the mono signal in chunks, keeping only what the current column still needs, so that
// the band rows cost a few chunks of memory rather than copies of the track. A column never
// starts after the previous one ended, so the chunk only ever slides forward.
void bandRows(const float* mono, const Columns& cols, BandFilters& filters, std::size_t chunk, const AnalysisCheck& check,
              WaveformSummary& out) {
    std::array<std::vector<float>, 3> buffers{std::vector<float>(chunk), std::vector<float>(chunk), std::vector<float>(chunk)};
    std::array<std::vector<std::uint8_t>*, 3> rows{&out.low, &out.mid, &out.high};
    for (auto* row : rows) row->assign(cols.count, 0);
    std::size_t bufferStart = 0;
    std::size_t bufferEnd = 0;
    for (std::size_t i = 0; i < cols.count; ++i) {
        const auto [start, end] = cols.range(i);
        if (end > bufferEnd) {
            if (check) check();
            const std::size_t keepFrom = std::max(start, bufferStart);
            const std::size_t keep = bufferEnd > keepFrom ? bufferEnd - keepFrom : 0;
            for (auto& buffer : buffers)
                if (keep > 0)
                    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(keepFrom - bufferStart),
                              buffer.begin() + static_cast<std::ptrdiff_t>(bufferEnd - bufferStart), buffer.begin());
            bufferStart = bufferEnd - keep;
            const std::size_t n = std::min(chunk - keep, cols.frames - bufferEnd);
            filters.run(mono + bufferEnd, buffers[0].data() + keep, buffers[1].data() + keep, buffers[2].data() + keep, n);
            bufferEnd += n;
        }
        for (std::size_t r = 0; r < 3; ++r)
            (*rows[r])[i] =
                rootByte(largestBlockMagnitude(buffers[r].data() + (start - bufferStart), end - start));
    }
}

}  // namespace

std::array<double, 20> sections(FilterKind kind, double frequency, double sampleRate) {
    const double fc = std::min(frequency, 0.45 * sampleRate);
    const double w = 2.0 * std::numbers::pi * fc / sampleRate;
    const double c = std::cos(w);
    const double sn = std::sin(w);
    double b0 = 0, b1 = 0;
    switch (kind) {
        case FilterKind::lowPass: b0 = (1.0 - c) / 2.0; b1 = 1.0 - c; break;
        case FilterKind::highPass: b0 = (1.0 + c) / 2.0; b1 = -(1.0 + c); break;
    }
    std::array<double, 20> out{};
    for (std::size_t s = 0; s < 4; ++s) {
        const double alpha = sn / (2.0 * kButterworthQ[s]);
        const double a0 = 1.0 + alpha;
        out[5 * s + 0] = b0 / a0;
        out[5 * s + 1] = b1 / a0;
        out[5 * s + 2] = b0 / a0;
        out[5 * s + 3] = -2.0 * c / a0;
        out[5 * s + 4] = (1.0 - alpha) / a0;
    }
    return out;
}

WaveformSummary build(std::span<const float> mono, std::span<const float> left, std::span<const float> right,
                      double sampleRate, const AnalysisCheck& check) {
    WaveformSummary out;
    out.columnsPerSecond = kColumnsPerSecond;
    const std::size_t frames = mono.size();
    if (frames < 1 || mono.data() == nullptr || left.data() == nullptr || right.data() == nullptr) return out;

    Columns cols;
    cols.frames = frames;
    cols.count = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * kColumnsPerSecond / sampleRate));
    cols.samplesPerColumn = sampleRate / kColumnsPerSecond;

    const bool distinct = left.data() != right.data();
    out.peak.resize(cols.count);
    for (std::size_t i = 0; i < cols.count; ++i) {
        const auto [start, end] = cols.range(i);
        float p = largestBlockMagnitude(left.data() + start, end - start);
        if (distinct) p = std::max(p, largestBlockMagnitude(right.data() + start, end - start));
        out.peak[i] = linearByte(p);
    }
    if (check) check();

    BandFilters filters(sampleRate);
    bandRows(mono.data(), cols, filters, std::max<std::size_t>(65536, static_cast<std::size_t>(cols.samplesPerColumn) + 2), check, out);
    return out;
}

}  // namespace kova::WaveformBuilder
