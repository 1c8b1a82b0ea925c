#include "analysis/WaveformBuilder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kova::WaveformBuilder {

namespace {

constexpr double kColumnsPerSecond = 150.0;

// Four single-precision sections in transposed direct form II, state cleared at creation.
class Cascade {
public:
    explicit Cascade(const std::array<double, 20>& c) {
        for (std::size_t i = 0; i < 20; ++i) c_[i] = static_cast<float>(c[i]);
    }

    float process(float x) {
        for (std::size_t s = 0; s < 4; ++s) {
            const float* k = &c_[5 * s];
            const float y = k[0] * x + z_[2 * s];
            z_[2 * s] = k[1] * x - k[3] * y + z_[2 * s + 1];
            z_[2 * s + 1] = k[2] * x - k[4] * y;
            x = y;
        }
        return x;
    }

private:
    std::array<float, 20> c_{};
    std::array<float, 8> z_{};
};

// The four band filters run side by side in one pass: their recursions are independent, so
// the processor overlaps them instead of waiting on one cascade's feedback at a time.
struct BandFilters {
    Cascade low;
    Cascade midHigh;
    Cascade midLow;
    Cascade high;

    explicit BandFilters(double sampleRate)
        : low(sections(FilterKind::lowPass, 200, sampleRate)),
          midHigh(sections(FilterKind::highPass, 200, sampleRate)),
          midLow(sections(FilterKind::lowPass, 2500, sampleRate)),
          high(sections(FilterKind::highPass, 2500, sampleRate)) {}

    void run(const float* in, float* lowOut, float* midOut, float* highOut, std::size_t n) {
        // Local copies: the outputs could alias the filters' state as far as the compiler
        // knows, which would force every state value through memory on every sample.
        Cascade a = low, b = midHigh, c = midLow, d = high;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = in[i];
            lowOut[i] = a.process(x);
            midOut[i] = c.process(b.process(x));
            highOut[i] = d.process(x);
        }
        low = a;
        midHigh = b;
        midLow = c;
        high = d;
    }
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

float largestMagnitude(const float* x, std::size_t n) {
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
            (*rows[r])[i] = rootByte(largestMagnitude(buffers[r].data() + (start - bufferStart), end - start));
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
        float p = largestMagnitude(left.data() + start, end - start);
        if (distinct) p = std::max(p, largestMagnitude(right.data() + start, end - start));
        out.peak[i] = linearByte(p);
    }
    if (check) check();

    BandFilters filters(sampleRate);
    bandRows(mono.data(), cols, filters, std::max<std::size_t>(65536, static_cast<std::size_t>(cols.samplesPerColumn) + 2), check, out);
    return out;
}

}  // namespace kova::WaveformBuilder
