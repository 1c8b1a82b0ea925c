#include "session/AutoDJPlanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace kova::AutoDJPlanner {

namespace {

struct CamelotCode {
    int number = 0;
    char letter = 'A';
};

// number letter, number := [+-]? digit+ in 1…12, letter := "A" | "B"
std::optional<CamelotCode> parseCamelot(const std::optional<std::string>& text) {
    if (!text || text->size() < 2) return std::nullopt;
    const char letter = text->back();
    if (letter != 'A' && letter != 'B') return std::nullopt;
    std::string_view digits(text->data(), text->size() - 1);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars would take its own "-" a second time; a sign is read above, once.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < 1 || value > 12) return std::nullopt;
    return CamelotCode{static_cast<int>(value), letter};
}

std::optional<int> distance(const std::optional<CamelotCode>& a, const std::optional<CamelotCode>& b) {
    if (!a || !b) return std::nullopt;
    const int forward = ((a->number - b->number) % 12 + 12) % 12;
    const int backward = ((b->number - a->number) % 12 + 12) % 12;
    return std::min(forward, backward) + (a->letter != b->letter ? 1 : 0);
}

// A candidate with its code read once, so that ordering a long queue does not read the same
// texts n times over; the costs themselves are still computed afresh for every pair.
struct Prepared {
    std::optional<double> bpm;
    std::optional<CamelotCode> key;
};

double stepCost(const Prepared& a, const Prepared& b, double maxTempoChange) {
    double tempoTerm = 6;
    if (const auto change = tempoChange(a.bpm, b.bpm)) {
        tempoTerm = *change;
        if (*change > maxTempoChange) tempoTerm += 20;
    }
    double keyTerm = 3;
    if (const auto d = distance(a.key, b.key)) keyTerm = *d <= 1 ? *d * 0.5 : *d * 2.0;
    return tempoTerm + keyTerm;
}

}  // namespace

std::optional<int> keyDistance(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return distance(parseCamelot(a), parseCamelot(b));
}

std::optional<double> tempoChange(std::optional<double> from, std::optional<double> to) {
    if (!from || !to || !(*from > 0) || !(*to > 0)) return std::nullopt;
    const double r0 = *from / *to;
    // An infinite tempo, or a ratio that overflows or underflows, would never fold into range.
    if (!std::isfinite(r0) || !(r0 > 0)) return std::nullopt;
    double r = r0;
    while (r > 1.42) r /= 2;
    while (r < 0.71) r *= 2;
    return std::abs(r - 1) * 100;
}

double cost(const AutoDJCandidate& a, const AutoDJCandidate& b, const AutoDJSettings& settings) {
    return stepCost({a.bpm, parseCamelot(a.camelot)}, {b.bpm, parseCamelot(b.camelot)}, settings.maxTempoChange);
}

std::vector<AutoDJCandidate> order(const std::vector<AutoDJCandidate>& candidates, const AutoDJSettings& settings) {
    if (!settings.smartOrder || candidates.size() < 3) return candidates;
    std::vector<Prepared> prepared;
    prepared.reserve(candidates.size());
    for (const auto& c : candidates) prepared.push_back({c.bpm, parseCamelot(c.camelot)});

    std::vector<std::size_t> pool;  // indexes still to place, in input order
    pool.reserve(candidates.size() - 1);
    for (std::size_t i = 1; i < candidates.size(); ++i) pool.push_back(i);

    std::vector<AutoDJCandidate> result;
    result.reserve(candidates.size());
    result.push_back(candidates.front());
    std::size_t current = 0;
    while (!pool.empty()) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t chosen = 0;  // every cost is finite, so the first comparison always chooses
        for (std::size_t p = 0; p < pool.size(); ++p) {
            const double c = stepCost(prepared[current], prepared[pool[p]], settings.maxTempoChange);
            if (c < best - 1e-9) {
                best = c;
                chosen = p;
            }
        }
        current = pool[chosen];
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(chosen));
        result.push_back(candidates[current]);
    }
    return result;
}

double leadSeconds(const AutoDJSettings& settings, double bpm) {
    // In double: the stored bar count is unclamped, and (bars + 3) × 4 overflows 64 bits for
    // huge values.
    const double bars = settings.style == AutoDJStyle::cut ? 1.0 : static_cast<double>(settings.bars);
    const double beats = (bars + 3) * 4;
    const double tempo = std::isnan(bpm) ? 60.0 : std::max(bpm, 60.0);
    return beats * 60 / tempo;
}

}  // namespace kova::AutoDJPlanner
