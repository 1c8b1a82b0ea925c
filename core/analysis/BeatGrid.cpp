/*
 * Converts between seconds and beats on a constant-tempo grid, folds tempo ratios by octaves, and
 * reads and writes the grid as JSON. The snapping methods go through beat(), round or floor the
 * beat number, and turn it back into seconds. Each conversion tests bpm > 0 first, which also
 * sends NaN to the fallback.
 */
#include "analysis/BeatGrid.h"

#include "analysis/JsonRead.h"

#include <cmath>

namespace kova {

double BeatGrid::beatDuration() const { return bpm > 0 ? 60.0 / bpm : 0.0; }

double BeatGrid::beat(double t) const { return bpm > 0 ? bpm * (t - firstBeatSeconds) / 60.0 : 0.0; }

double BeatGrid::seconds(double b) const {
    return bpm > 0 ? firstBeatSeconds + b * 60.0 / bpm : firstBeatSeconds;
}

double BeatGrid::nearestBeatSeconds(double t) const {
    if (!(bpm > 0)) return firstBeatSeconds;
    return firstBeatSeconds + std::round(beat(t)) * 60.0 / bpm;
}

// floor, unlike truncation, also works before the downbeat. At 120 BPM with firstBeatSeconds 0 and
// downbeatIndex 1, t = 0 is beat 0, floor(-1 / 4) is -1, and the bar starts at beat -3, or -1.5 s.
double BeatGrid::barStartSeconds(double t) const {
    if (!(bpm > 0)) return firstBeatSeconds;
    const double d = static_cast<double>(downbeatIndex);
    return firstBeatSeconds + (std::floor((beat(t) - d) / 4.0) * 4.0 + d) * 60.0 / bpm;
}

std::optional<double> foldedTempoRatio(double ratio) noexcept {
    if (!(ratio > 0) || !std::isfinite(ratio)) return std::nullopt;
    if (ratio >= 0.71 && ratio <= 1.42) return ratio;
    int exponent = 0;
    // A ratio of 3 has mantissa 0.75; twice that is above 1.42, so 0.75 is returned, as 3, 1.5,
    // 0.75 by halving.
    const double mantissa = std::frexp(ratio, &exponent);  // in [0.5, 1), exact
    if (ratio > 1.42) {
        // Halving stops in (0.71, 1.42]: the one value of ratio · 2^k there.
        const double twice = mantissa * 2;
        return twice > 1.42 ? mantissa : twice;
    }
    // Doubling stops in [0.71, 1.42).
    return mantissa < 0.71 ? mantissa * 2 : mantissa;
}

namespace {

template <class J>
void writeGrid(J& j, const BeatGrid& g) {
    // Built aside and moved in at the end: a value that cannot be written throws before the
    // target is touched, and nothing half-built is left behind.
    J out = J::object();
    out["bpm"] = jsonread::finite(g.bpm, "bpm");
    out["firstBeatSeconds"] = jsonread::finite(g.firstBeatSeconds, "firstBeatSeconds");
    out["downbeatIndex"] = g.downbeatIndex;
    j = std::move(out);
}

// The grid is replaced only once all three keys have been read, so a throw leaves g as it was.
template <class J>
void readGrid(const J& j, BeatGrid& g) {
    BeatGrid out;
    out.bpm = jsonread::number(j, "bpm");
    if (!BeatGrid::isTempo(out.bpm)) throw AnalysisFormatError("\"bpm\" is out of range");
    out.firstBeatSeconds = jsonread::number(j, "firstBeatSeconds");
    out.downbeatIndex = jsonread::integer(j, "downbeatIndex");
    g = out;
}

}  // namespace

void to_json(nlohmann::json& j, const BeatGrid& g) { writeGrid(j, g); }
void to_json(nlohmann::ordered_json& j, const BeatGrid& g) { writeGrid(j, g); }
void from_json(const nlohmann::json& j, BeatGrid& g) { readGrid(j, g); }
void from_json(const nlohmann::ordered_json& j, BeatGrid& g) { readGrid(j, g); }

}  // namespace kova
