/*
 * Shrinks a waveform summary to fewer columns and converts it to and from JSON. Pooling takes the
 * largest byte of each range, so short peaks survive the reduction. The four public JSON functions
 * forward to one writer and one reader template, which keeps the plain and the ordered JSON type
 * in the same format with the same checks.
 */
#include "analysis/WaveformSummary.h"

#include "analysis/JsonRead.h"

#include <algorithm>

namespace kova {

namespace {

std::vector<std::uint8_t> pool(const std::vector<std::uint8_t>& row, std::size_t n, std::size_t columns) {
    // The ranges below are computed from n, so a row of another length would be read past its end
    // or only in part.
    if (row.size() != n) return {};
    std::vector<std::uint8_t> out(columns, 0);
    for (std::size_t i = 0; i < columns; ++i) {
        // Integer division makes the ranges adjoin without gaps or overlaps when columns is at
        // most n: 10 values into 4 columns give 0–2, 2–5, 5–7 and 7–10, ends excluded.
        const std::size_t start = n * i / columns;
        const std::size_t end = std::min(n, std::max(start + 1, n * (i + 1) / columns));
        out[i] = *std::max_element(row.begin() + static_cast<std::ptrdiff_t>(start),
                                   row.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

template <class J>
J bytesToJson(const std::vector<std::uint8_t>& row) {
    J a = J::array();
    for (std::uint8_t b : row) a.push_back(static_cast<int>(b));
    return a;
}

template <class J>
std::vector<std::uint8_t> bytesFromJson(const J& j, const char* key) {
    const auto& a = jsonread::required(j, key);
    if (!a.is_array()) throw AnalysisFormatError(std::string("\"") + key + "\" must be an array");
    std::vector<std::uint8_t> out;
    out.reserve(a.size());
    for (const auto& v : a) {
        // A number written as 3.0 is a float to the JSON library and is rejected here.
        if (!v.is_number_integer()) throw AnalysisFormatError(std::string("\"") + key + "\" must hold integers");
        const auto x = v.template get<std::int64_t>();
        // An unsigned value beyond the int64 range would change in the conversion to x, so it is
        // also compared in its own type.
        if (x < 0 || x > 255 || (v.is_number_unsigned() && v.template get<std::uint64_t>() > 255))
            throw AnalysisFormatError(std::string("\"") + key + "\" must hold bytes 0-255");
        out.push_back(static_cast<std::uint8_t>(x));
    }
    return out;
}

template <class J>
void writeSummary(J& j, const WaveformSummary& w) {
    // Built aside and moved in at the end: a value that cannot be written throws before the
    // target is touched, and nothing half-built is left behind.
    J out = J::object();
    out["columnsPerSecond"] = jsonread::finite(w.columnsPerSecond, "columnsPerSecond");
    out["low"] = bytesToJson<J>(w.low);
    out["mid"] = bytesToJson<J>(w.mid);
    out["high"] = bytesToJson<J>(w.high);
    out["peak"] = bytesToJson<J>(w.peak);
    j = std::move(out);
}

template <class J>
void readSummary(const J& j, WaveformSummary& w) {
    // Filled aside so that a missing key or bad value throws while w still holds its old content.
    // Row lengths are not compared with each other here.
    WaveformSummary out;
    out.columnsPerSecond = jsonread::number(j, "columnsPerSecond");
    // Written as a negation so that NaN fails too.
    if (!(out.columnsPerSecond > 0)) throw AnalysisFormatError("\"columnsPerSecond\" must be positive");
    out.low = bytesFromJson(j, "low");
    out.mid = bytesFromJson(j, "mid");
    out.high = bytesFromJson(j, "high");
    out.peak = bytesFromJson(j, "peak");
    w = std::move(out);
}

}  // namespace

WaveformSummary WaveformSummary::overview(int columns) const {
    const std::size_t n = count();
    if (columns <= 0 || n == 0) return WaveformSummary{columnsPerSecond, {}, {}, {}, {}};
    const auto c = static_cast<std::size_t>(columns);
    // Columns are never invented: asking for as many as there are, or more, returns an unchanged
    // copy.
    if (c >= n) return *this;
    WaveformSummary out;
    // The rate shrinks with the column count so that the covered time stays the same: 3000 columns
    // at 150 per second last 20 s, and 600 columns at 30 per second do too.
    out.columnsPerSecond = columnsPerSecond * static_cast<double>(c) / static_cast<double>(n);
    out.low = pool(low, n, c);
    out.mid = pool(mid, n, c);
    out.high = pool(high, n, c);
    out.peak = pool(peak, n, c);
    return out;
}

void to_json(nlohmann::json& j, const WaveformSummary& w) { writeSummary(j, w); }
void to_json(nlohmann::ordered_json& j, const WaveformSummary& w) { writeSummary(j, w); }
void from_json(const nlohmann::json& j, WaveformSummary& w) { readSummary(j, w); }
void from_json(const nlohmann::ordered_json& j, WaveformSummary& w) { readSummary(j, w); }

}  // namespace kova
