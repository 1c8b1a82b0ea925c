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

    void run(const float* in, float* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            float x = in[i];
            for (std::size_t s = 0; s < 4; ++s) {
                const float* k = &c_[5 * s];
                const float y = k[0] * x + z_[2 * s];
                z_[2 * s] = k[1] * x - k[3] * y + z_[2 * s + 1];
                z_[2 * s + 1] = k[2] * x - k[4] * y;
                x = y;
            }
            out[i] = x;
        }
    }

private:
    std::array<float, 20> c_{};
    std::array<float, 8> z_{};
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
// the band rows cost a chunk of memory rather than a copy of the track. A column never starts
// after the previous one ended, so the chunk only ever slides forward.
template <class Filter>
std::vector<std::uint8_t> bandRow(const float* mono, const Columns& cols, std::vector<float>& buffer, Filter&& filter) {
    std::vector<std::uint8_t> row(cols.count, 0);
    std::size_t bufferStart = 0;
    std::size_t bufferEnd = 0;
    for (std::size_t i = 0; i < cols.count; ++i) {
        const auto [start, end] = cols.range(i);
        if (end > bufferEnd) {
            const std::size_t keepFrom = std::max(start, bufferStart);
            const std::size_t keep = bufferEnd > keepFrom ? bufferEnd - keepFrom : 0;
            if (keep > 0) std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(keepFrom - bufferStart),
                                    buffer.begin() + static_cast<std::ptrdiff_t>(bufferEnd - bufferStart), buffer.begin());
            bufferStart = bufferEnd - keep;
            const std::size_t n = std::min(buffer.size() - keep, cols.frames - bufferEnd);
            filter(mono + bufferEnd, buffer.data() + keep, n);
            bufferEnd += n;
        }
        row[i] = rootByte(largestMagnitude(buffer.data() + (start - bufferStart), end - start));
    }
    return row;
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

    std::vector<float> buffer(std::max<std::size_t>(65536, static_cast<std::size_t>(cols.samplesPerColumn) + 2));
    {
        Cascade lp(sections(FilterKind::lowPass, 200, sampleRate));
        out.low = bandRow(mono.data(), cols, buffer, [&](const float* in, float* o, std::size_t n) { lp.run(in, o, n); });
    }
    if (check) check();
    {
        Cascade hp(sections(FilterKind::highPass, 200, sampleRate));
        Cascade lp(sections(FilterKind::lowPass, 2500, sampleRate));
        out.mid = bandRow(mono.data(), cols, buffer, [&](const float* in, float* o, std::size_t n) {
            hp.run(in, o, n);
            lp.run(o, o, n);
        });
    }
    if (check) check();
    {
        Cascade hp(sections(FilterKind::highPass, 2500, sampleRate));
        out.high = bandRow(mono.data(), cols, buffer, [&](const float* in, float* o, std::size_t n) { hp.run(in, o, n); });
    }
    return out;
}

}  // namespace kova::WaveformBuilder
