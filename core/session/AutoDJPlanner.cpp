#include "session/AutoDJPlanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "analysis/BeatGrid.h"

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
// texts n times over.
struct Prepared {
    std::optional<double> bpm;
    std::optional<CamelotCode> key;
};

double keyTerm(const std::optional<CamelotCode>& a, const std::optional<CamelotCode>& b) {
    const auto d = distance(a, b);
    if (!d) return 3;
    return *d <= 1 ? *d * 0.5 : *d * 2.0;
}

double stepCost(const Prepared& a, const Prepared& b, double maxTempoChange) {
    double tempoTerm = 6;
    if (const auto change = tempoChange(a.bpm, b.bpm)) {
        tempoTerm = *change;
        if (*change > maxTempoChange) tempoTerm += 20;
    }
    return tempoTerm + keyTerm(a.key, b.key);
}

// ---- The greedy order without costing every pair
//
// A step of the greedy order scans the pool in order and lets a candidate replace the choice so
// far only when it is cheaper by more than 1e-9. Which candidate that scan ends on depends only
// on the cluster of costs around the cheapest step m: the costs from m upwards, each within
// `clusterGap` of the one below it. A candidate above the cluster costs more than 1e-9 more than
// every member, so a member the scan meets after it always replaces it, and it never replaces a
// member; the scan over the cluster alone, in pool order, therefore ends on the candidate the scan
// over the whole pool ends on. Of equal costs only the earliest can be chosen (a later one is
// never cheaper by 1e-9), so candidates that cost the same from every track stand in by their
// earliest one.
//
// The cluster is found without costing the whole pool:
// - candidates with the same key code and the same tempo cost the same from any track: they share
//   a node, whose first remaining candidate stands for them all;
// - the key term depends only on the two key codes, so a key whose term alone is above the best
//   cost so far plus the window is passed over;
// - within a key, nodes are sorted by the phase of their tempo in octaves (log2 of the tempo
//   modulo 1). Folding multiplies a tempo ratio by powers of two, so a phase distance of d octaves
//   leaves the folded ratio at least d octaves from 1: a tempo change of at least 100 (1 − 2^−d).
//   Walking out from the current track's phase both ways stops where that bound passes the best
//   cost so far plus the window.
// Every candidate within the window of the cheapest is costed exactly as the full scan costs it,
// and the window widens when the cluster reaches its edge. Tempos that are missing, not above 0 or
// infinite give the term 6 against anything and share a node per key; tempos so far out that a
// ratio could overflow are costed one by one.

constexpr double tieMargin = 1e-9;
// Wider than tieMargin by far more than the rounding of costs below 100.
constexpr double clusterGap = 4e-9;
constexpr double firstWindow = 1e-6;
// Between these a ratio of two tempos is a normal double: no overflow, no underflow.
constexpr double smallestTempo = 1e-100;
constexpr double largestTempo = 1e100;
// 24 codes, then one for a missing or unreadable code.
constexpr std::size_t keyClasses = 25;
constexpr std::size_t noKey = 24;

enum class TempoKind { none, normal, extreme };

TempoKind tempoKind(const std::optional<double>& bpm) {
    if (!bpm || !(*bpm > 0) || !std::isfinite(*bpm)) return TempoKind::none;
    if (*bpm < smallestTempo || *bpm > largestTempo) return TempoKind::extreme;
    return TempoKind::normal;
}

std::size_t keyClass(const std::optional<CamelotCode>& key) {
    return key ? static_cast<std::size_t>((key->number - 1) * 2 + (key->letter == 'B' ? 1 : 0)) : noKey;
}

double tempoPhase(double bpm) {
    const double octaves = std::log2(bpm);
    const double phase = octaves - std::floor(octaves);
    return phase < 1 ? phase : 0;
}

// The nearest live position at or to one side of `at`, with the links shortened on the way.
std::uint32_t findLive(std::vector<std::uint32_t>& links, std::uint32_t at) {
    std::uint32_t root = at;
    while (links[root] != root) root = links[root];
    while (links[at] != root) at = std::exchange(links[at], root);
    return root;
}

class GreedyOrder {
public:
    GreedyOrder(const std::vector<AutoDJCandidate>& candidates, double maxTempoChange,
                const std::atomic<bool>* cancelled);
    // The candidate chosen after `current`, taken out of the pool; nothing once cancelled.
    std::optional<std::uint32_t> next(std::uint32_t current);

private:
    // Its candidates are members_[head, end), in input order.
    struct Node {
        double phase = 0;
        std::uint32_t head = 0;
        std::uint32_t end = 0;
        bool empty() const { return head == end; }
    };
    struct Key {
        std::vector<std::uint32_t> byPhase;  // node ids, ascending phase
        std::vector<double> phases;
        // right[p]: p itself while its node has candidates left, else towards the next live
        // position on the right (byPhase.size() when none). left[p + 1] likewise for the left,
        // with 0 for none.
        std::vector<std::uint32_t> right;
        std::vector<std::uint32_t> left;
        std::optional<std::uint32_t> noTempo;  // node of the tracks without a usable tempo
        std::vector<std::uint32_t> extreme;    // candidates costed one by one
        std::vector<std::uint32_t> members;    // every candidate, input order
        std::size_t firstLive = 0;
    };
    struct Found {
        double cost;
        std::uint32_t index;
    };

    void collect(std::uint32_t current, double window);
    void consider(const Prepared& from, std::uint32_t index, double window);
    void walk(Key& key, double phase, double keyCost, double window);
    double bound(double octaves, double keyCost) const;
    void take(std::uint32_t index);
    std::uint32_t first(const Node& node) const { return members_[node.head]; }

    std::vector<Prepared> prepared_;
    std::vector<TempoKind> kinds_;
    std::vector<std::uint32_t> nodeOf_;
    std::vector<char> live_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> members_;
    std::vector<std::uint32_t> positionOf_;
    std::vector<std::uint64_t> seen_;
    std::array<Key, keyClasses> keys_;
    std::array<std::array<double, keyClasses>, keyClasses> keyCost_{};
    std::array<std::array<std::size_t, keyClasses>, keyClasses> keyOrder_{};
    double maxTempoChange_;
    std::uint64_t pass_ = 0;
    const Prepared* from_ = nullptr;  // the current track of the step being collected
    double best_ = 0;
    std::vector<Found> found_;
    std::vector<Found> cluster_;
    // Looked at every few thousand costs, so that even a step that costs the whole pool ends soon
    // after the token is set.
    const std::atomic<bool>* cancelled_;
    std::uint32_t costed_ = 0;
    bool stopped_ = false;
};

GreedyOrder::GreedyOrder(const std::vector<AutoDJCandidate>& candidates, double maxTempoChange,
                         const std::atomic<bool>* cancelled)
    : maxTempoChange_(maxTempoChange), cancelled_(cancelled) {
    const std::size_t count = candidates.size();
    prepared_.reserve(count);
    kinds_.reserve(count);
    for (const auto& c : candidates) {
        prepared_.push_back({c.bpm, parseCamelot(c.camelot)});
        kinds_.push_back(tempoKind(c.bpm));
    }
    nodeOf_.assign(count, 0);
    live_.assign(count, 1);

    std::array<std::unordered_map<double, std::uint32_t>, keyClasses> byTempo;
    for (std::uint32_t i = 1; i < count; ++i) {  // the first candidate is not in the pool
        Key& key = keys_[keyClass(prepared_[i].key)];
        key.members.push_back(i);
        const auto newNode = [&](double phase) {
            nodes_.push_back({phase, 0, 0});
            return static_cast<std::uint32_t>(nodes_.size() - 1);
        };
        switch (kinds_[i]) {
            case TempoKind::none:
                if (!key.noTempo) key.noTempo = newNode(0);
                nodeOf_[i] = *key.noTempo;
                break;
            case TempoKind::normal: {
                auto& nodes = byTempo[keyClass(prepared_[i].key)];
                const auto [at, added] = nodes.try_emplace(*prepared_[i].bpm, 0);
                if (added) {
                    at->second = newNode(tempoPhase(*prepared_[i].bpm));
                    key.byPhase.push_back(at->second);
                }
                nodeOf_[i] = at->second;
                break;
            }
            case TempoKind::extreme:
                key.extreme.push_back(i);
                continue;
        }
        ++nodes_[nodeOf_[i]].end;
    }
    // Each node's candidates side by side, in input order.
    std::uint32_t offset = 0;
    for (Node& node : nodes_) {
        node.head = offset;
        offset += node.end;
        node.end = node.head;
    }
    members_.resize(offset);
    for (std::uint32_t i = 1; i < count; ++i)
        if (kinds_[i] != TempoKind::extreme) members_[nodes_[nodeOf_[i]].end++] = i;
    positionOf_.assign(nodes_.size(), 0);
    seen_.assign(nodes_.size(), 0);
    for (Key& key : keys_) {
        std::sort(key.byPhase.begin(), key.byPhase.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].phase < nodes_[b].phase; });
        const auto size = static_cast<std::uint32_t>(key.byPhase.size());
        key.phases.reserve(size);
        key.right.resize(size + 1);
        key.left.resize(size + 1);
        for (std::uint32_t p = 0; p <= size; ++p) key.right[p] = key.left[p] = p;
        for (std::uint32_t p = 0; p < size; ++p) {
            key.phases.push_back(nodes_[key.byPhase[p]].phase);
            positionOf_[key.byPhase[p]] = p;
        }
    }
    for (std::size_t a = 0; a < keyClasses; ++a) {
        for (std::size_t b = 0; b < keyClasses; ++b) {
            const auto code = [](std::size_t k) -> std::optional<CamelotCode> {
                if (k == noKey) return std::nullopt;
                return CamelotCode{static_cast<int>(k / 2) + 1, k % 2 == 1 ? 'B' : 'A'};
            };
            keyCost_[a][b] = keyTerm(code(a), code(b));
            keyOrder_[a][b] = b;
        }
        std::stable_sort(keyOrder_[a].begin(), keyOrder_[a].end(),
                         [&](std::size_t x, std::size_t y) { return keyCost_[a][x] < keyCost_[a][y]; });
    }
}

double GreedyOrder::bound(double octaves, double keyCost) const {
    // Lowered by far more than the rounding of the logarithms and of the cost itself.
    double tempo = 100 * (1 - std::exp2(-octaves)) - tieMargin;
    if (tempo > maxTempoChange_) tempo += 20;
    return tempo + keyCost;
}

void GreedyOrder::consider(const Prepared& from, std::uint32_t index, double window) {
    // Polled, not waited on: relaxed is enough.
    if (++costed_ % 4096 == 0 && cancelled_ && cancelled_->load(std::memory_order_relaxed)) stopped_ = true;
    const double c = stepCost(from, prepared_[index], maxTempoChange_);
    best_ = std::min(best_, c);
    if (c <= best_ + window) found_.push_back({c, index});
}

void GreedyOrder::walk(Key& key, double phase, double keyCost, double window) {
    const auto size = static_cast<std::uint32_t>(key.byPhase.size());
    if (size == 0) return;
    const auto start = static_cast<std::uint32_t>(
        std::lower_bound(key.phases.begin(), key.phases.end(), phase) - key.phases.begin());
    const auto visit = [&](std::uint32_t position, double octaves) {
        if (octaves > 0.5 || bound(octaves, keyCost) > best_ + window) return false;
        const std::uint32_t node = key.byPhase[position];
        if (seen_[node] != pass_) {
            seen_[node] = pass_;
            consider(*from_, first(nodes_[node]), window);
        }
        return true;
    };
    // Upwards from the phase, round past 1 to 0.
    bool wrapped = false;
    for (std::uint32_t p = findLive(key.right, start);; p = findLive(key.right, p + 1)) {
        if (p == size) {
            if (wrapped) break;
            wrapped = true;
            p = findLive(key.right, 0);
            if (p == size) break;
        }
        if (!visit(p, key.phases[p] - phase + (wrapped ? 1.0 : 0.0))) break;
    }
    // Downwards, round past 0 to 1.
    wrapped = false;
    for (std::uint32_t l = findLive(key.left, start);; l = findLive(key.left, l - 1)) {
        if (l == 0) {
            if (wrapped) break;
            wrapped = true;
            l = findLive(key.left, size);
            if (l == 0) break;
        }
        if (!visit(l - 1, phase - key.phases[l - 1] + (wrapped ? 1.0 : 0.0))) break;
    }
}

void GreedyOrder::collect(std::uint32_t current, double window) {
    found_.clear();
    best_ = std::numeric_limits<double>::infinity();
    ++pass_;
    const Prepared& from = prepared_[current];
    from_ = &from;
    const std::size_t fromKey = keyClass(from.key);
    switch (kinds_[current]) {
        case TempoKind::none:
            // Every step from here has the tempo term 6: within a key all cost the same.
            for (Key& key : keys_) {
                while (key.firstLive < key.members.size() && !live_[key.members[key.firstLive]]) ++key.firstLive;
                if (key.firstLive < key.members.size()) consider(from, key.members[key.firstLive], window);
            }
            break;
        case TempoKind::extreme:
            for (Key& key : keys_) {
                for (const std::uint32_t node : key.byPhase)
                    if (!nodes_[node].empty()) consider(from, first(nodes_[node]), window);
                if (key.noTempo && !nodes_[*key.noTempo].empty()) consider(from, first(nodes_[*key.noTempo]), window);
                for (const std::uint32_t i : key.extreme)
                    if (live_[i]) consider(from, i, window);
            }
            break;
        case TempoKind::normal: {
            const double phase = tempoPhase(*from.bpm);
            for (const std::size_t k : keyOrder_[fromKey]) {
                const double keyCost = keyCost_[fromKey][k];
                // Tempo terms are never below 0; the keys are in ascending key term.
                if (keyCost > best_ + window) break;
                Key& key = keys_[k];
                if (key.noTempo && !nodes_[*key.noTempo].empty()) consider(from, first(nodes_[*key.noTempo]), window);
                for (const std::uint32_t i : key.extreme)
                    if (live_[i]) consider(from, i, window);
                walk(key, phase, keyCost, window);
            }
            break;
        }
    }
}

void GreedyOrder::take(std::uint32_t index) {
    live_[index] = 0;
    if (kinds_[index] == TempoKind::extreme) return;
    Node& node = nodes_[nodeOf_[index]];
    ++node.head;  // only a node's first candidate is ever chosen
    if (!node.empty() || kinds_[index] != TempoKind::normal) return;
    Key& key = keys_[keyClass(prepared_[index].key)];
    const std::uint32_t p = positionOf_[nodeOf_[index]];
    key.right[p] = p + 1;
    key.left[p + 1] = p;
}

std::optional<std::uint32_t> GreedyOrder::next(std::uint32_t current) {
    for (double window = firstWindow;; window *= 64) {
        collect(current, window);
        if (stopped_) return std::nullopt;
        const double cheapest = best_;
        cluster_.clear();
        for (const Found& f : found_)
            if (f.cost <= cheapest + window) cluster_.push_back(f);
        std::sort(cluster_.begin(), cluster_.end(), [](const Found& a, const Found& b) { return a.cost < b.cost; });
        std::size_t members = 0;
        double top = cheapest;
        while (members < cluster_.size() && cluster_[members].cost - top <= clusterGap) top = cluster_[members++].cost;
        // Costs beyond the window were not all looked at: the cluster must end inside it.
        if (top + clusterGap > cheapest + window) continue;
        cluster_.resize(members);
        std::sort(cluster_.begin(), cluster_.end(), [](const Found& a, const Found& b) { return a.index < b.index; });
        double best = std::numeric_limits<double>::infinity();
        std::uint32_t chosen = cluster_.front().index;
        for (const Found& f : cluster_) {
            if (f.cost < best - tieMargin) {
                best = f.cost;
                chosen = f.index;
            }
        }
        take(chosen);
        return chosen;
    }
}

std::optional<std::vector<AutoDJCandidate>> greedyOrder(const std::vector<AutoDJCandidate>& candidates,
                                                        const AutoDJSettings& settings,
                                                        const std::atomic<bool>* cancelled) {
    if (!settings.smartOrder || candidates.size() < 3) return candidates;
    if (cancelled && cancelled->load(std::memory_order_relaxed)) return std::nullopt;
    GreedyOrder greedy(candidates, settings.maxTempoChange, cancelled);
    std::vector<std::uint32_t> chosen;
    chosen.reserve(candidates.size());
    chosen.push_back(0);
    for (std::size_t step = 1; step < candidates.size(); ++step) {
        const auto next = greedy.next(chosen.back());
        if (!next) return std::nullopt;
        chosen.push_back(*next);
    }
    std::vector<AutoDJCandidate> result;
    result.reserve(candidates.size());
    for (const std::uint32_t i : chosen) result.push_back(candidates[i]);
    return result;
}

}  // namespace

std::optional<int> keyDistance(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return distance(parseCamelot(a), parseCamelot(b));
}

std::optional<double> tempoChange(std::optional<double> from, std::optional<double> to) {
    if (!from || !to || !(*from > 0) || !(*to > 0)) return std::nullopt;
    const std::optional<double> r = foldedTempoRatio(*from / *to);
    if (!r) return std::nullopt;
    return std::abs(*r - 1) * 100;
}

double cost(const AutoDJCandidate& a, const AutoDJCandidate& b, const AutoDJSettings& settings) {
    return stepCost({a.bpm, parseCamelot(a.camelot)}, {b.bpm, parseCamelot(b.camelot)}, settings.maxTempoChange);
}

std::vector<AutoDJCandidate> order(const std::vector<AutoDJCandidate>& candidates, const AutoDJSettings& settings) {
    return *greedyOrder(candidates, settings, nullptr);
}

std::optional<std::vector<AutoDJCandidate>> order(const std::vector<AutoDJCandidate>& candidates,
                                                  const AutoDJSettings& settings, const std::atomic<bool>& cancelled) {
    return greedyOrder(candidates, settings, &cancelled);
}

std::vector<AutoDJCandidate> orderByFullScan(const std::vector<AutoDJCandidate>& candidates,
                                             const AutoDJSettings& settings) {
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
