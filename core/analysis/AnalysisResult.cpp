#include "analysis/AnalysisResult.h"

#include "analysis/JsonRead.h"
#include "analysis/TrackAnalyzer.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace kova {

namespace {

// A stored result of a long track holds a few megabytes of waveform; anything far beyond that
// is not a result of ours.
constexpr std::size_t kMaximumEncodedBytes = 64u * 1024u * 1024u;

template <class J>
void writeResult(J& j, const AnalysisResult& r) {
    // Built aside and moved in at the end: a value that cannot be written throws before the
    // target is touched, and nothing half-built is left behind.
    J out = J::object();
    out["version"] = r.version;
    out["duration"] = jsonread::finite(r.duration, "duration");
    if (r.grid) out["grid"] = *r.grid;
    out["bpmConfidence"] = jsonread::finite(r.bpmConfidence, "bpmConfidence");
    out["tempoStability"] = jsonread::finite(r.tempoStability, "tempoStability");
    out["downbeatConfidence"] = jsonread::finite(r.downbeatConfidence, "downbeatConfidence");
    if (r.key) out["key"] = *r.key;
    out["integratedLUFS"] = jsonread::finite(r.integratedLUFS, "integratedLUFS");
    out["peakDBFS"] = jsonread::finite(r.peakDBFS, "peakDBFS");
    out["suggestedGainDB"] = jsonread::finite(r.suggestedGainDB, "suggestedGainDB");
    J transients = J::array();
    for (float t : r.transients) transients.push_back(jsonread::finite(static_cast<double>(t), "transients"));
    out["transients"] = std::move(transients);
    out["waveform"] = r.waveform;
    j = std::move(out);
}

template <class J, class T>
std::optional<T> optionalObject(const J& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->template get<T>();
}

// The reader, with the two big parts (the transients and the waveform, by far the most of a
// stored result) read by the given functions, each handed the value under its key.
template <class J, class ReadTransients, class ReadWaveform>
void readWith(const J& j, AnalysisResult& r, ReadTransients readTransients, ReadWaveform readWaveform) {
    if (!j.is_object()) throw AnalysisFormatError("an analysis result must be an object");
    AnalysisResult out;
    out.version = jsonread::integer(j, "version");
    out.duration = jsonread::number(j, "duration");
    if (!(out.duration >= 0)) throw AnalysisFormatError("\"duration\" is out of range");
    out.grid = optionalObject<J, BeatGrid>(j, "grid");
    out.bpmConfidence = jsonread::numberIn(j, "bpmConfidence", 0.0, 1.0);
    out.tempoStability = jsonread::numberIn(j, "tempoStability", 0.0, 1.0);
    out.downbeatConfidence = jsonread::numberIn(j, "downbeatConfidence", 0.0, 1.0);
    out.key = optionalObject<J, KeyEstimate>(j, "key");
    out.integratedLUFS = jsonread::number(j, "integratedLUFS");
    out.peakDBFS = jsonread::number(j, "peakDBFS");
    out.suggestedGainDB = jsonread::number(j, "suggestedGainDB");
    out.transients = readTransients(jsonread::required(j, "transients"));
    out.waveform = readWaveform(jsonread::required(j, "waveform"));
    r = std::move(out);
}

template <class J>
void readResult(const J& j, AnalysisResult& r) {
    readWith(
        j, r,
        [](const J& transients) {
            if (!transients.is_array()) throw AnalysisFormatError("\"transients\" must be an array");
            if (transients.size() > TrackAnalyzer::maximumTransients)
                throw AnalysisFormatError("\"transients\" holds too many values");
            std::vector<float> values;
            values.reserve(transients.size());
            for (const auto& t : transients) {
                if (!t.is_number()) throw AnalysisFormatError("\"transients\" must hold numbers");
                values.push_back(static_cast<float>(t.template get<double>()));
            }
            return values;
        },
        [](const J& waveform) { return waveform.template get<WaveformSummary>(); });
}

// ---------------------------------------------------------------------------------------------
// Decoding a stored result. Parsed into a document as a whole, a long track's result is a few
// hundred thousand JSON values, nearly all of them in the waveform's four rows of bytes and the
// transients. Those arrays are read straight into their final form as the parser meets them;
// everything else becomes the same document as before, with an empty array standing where
// such an array was. A text as we write it is parsed by a plain parser of our own; any other
// text by nlohmann's, so that what is valid JSON, and each parse error, stay nlohmann's. Every
// check on the arrays is made after parsing, in the order the reader above makes it: a text is
// refused for the same reason as by the reader above.

// One array taken out of the document: its element count and, for each element in order,
// either its value or the first element that the reader would refuse.
struct TakenNumbers {
    std::size_t count = 0;
    bool allNumbers = true;
    std::vector<float> values;  // kept up to the most a result may hold
};

struct TakenBytes {
    enum class Fault { none, notInteger, notByte };
    Fault fault = Fault::none;  // of the first element that is not a byte
    std::vector<std::uint8_t> values;
};

// The SAX handler: builds the document through nlohmann's own document builder and takes the
// arrays at "transients" and "waveform" → "low", "mid", "high", "peak" of the top object.
class StoredResultHandler {
public:
    using J = nlohmann::ordered_json;
    using number_integer_t = J::number_integer_t;
    using number_unsigned_t = J::number_unsigned_t;
    using number_float_t = J::number_float_t;
    using string_t = J::string_t;
    using binary_t = J::binary_t;

    explicit StoredResultHandler(J& root) : dom_(root) {}

    TakenNumbers transients;
    TakenBytes rows[4];  // low, mid, high, peak

    bool null() { return taking() ? element() : dom_.null(); }
    bool boolean(bool v) { return taking() ? element() : dom_.boolean(v); }
    bool number_integer(number_integer_t v) {
        if (!taking()) return dom_.number_integer(v);
        if (depth_ == takingDepth_) takeInteger(v >= 0 && v <= 255, static_cast<double>(v), v);
        return true;
    }
    bool number_unsigned(number_unsigned_t v) {
        if (!taking()) return dom_.number_unsigned(v);
        if (depth_ == takingDepth_) takeInteger(v <= 255, static_cast<double>(v), static_cast<std::int64_t>(v & 0xFF));
        return true;
    }
    bool number_float(number_float_t v, const string_t& text) {
        if (!taking()) return dom_.number_float(v, text);
        if (depth_ == takingDepth_) {
            countElement();
            if (takingRow_ < 0) {
                keepTransient(v);
            } else {
                fault(TakenBytes::Fault::notInteger);
            }
        }
        return true;
    }
    bool string(string_t& v) { return taking() ? element() : dom_.string(v); }
    bool binary(binary_t& v) { return taking() ? element() : dom_.binary(v); }

    bool start_object(std::size_t n) {
        if (taking()) {
            element();
            ++depth_;
            return true;
        }
        ++depth_;
        if (depth_ == 1) rootIsObject_ = true;
        if (depth_ == 2 && rootIsObject_ && rootKey_ == Key::waveform) inWaveform_ = true;
        return dom_.start_object(n);
    }
    bool key(string_t& k) {
        if (taking()) return true;
        if (depth_ == 1 && rootIsObject_) rootKey_ = classify(k);
        if (depth_ == 2 && inWaveform_) waveformKey_ = classify(k);
        return dom_.key(k);
    }
    bool end_object() {
        if (taking()) {
            --depth_;
            return true;
        }
        if (depth_ == 2) inWaveform_ = false;
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (taking()) {
            element();
            ++depth_;
            return true;
        }
        const bool atTransients = depth_ == 1 && rootIsObject_ && rootKey_ == Key::transients;
        const int row = depth_ == 2 && inWaveform_ ? rowIndex(waveformKey_) : -1;
        ++depth_;
        if (atTransients || row >= 0) {
            // A later value under the same key replaces an earlier one, as in the document.
            takingDepth_ = depth_;
            takingRow_ = row;
            if (row < 0) {
                transients = TakenNumbers{};
            } else {
                rows[row] = TakenBytes{};
            }
        }
        return dom_.start_array(n);
    }
    bool end_array() {
        if (taking()) {
            if (depth_ == takingDepth_) {
                takingDepth_ = 0;
                --depth_;
                return dom_.end_array();
            }
            --depth_;
            return true;
        }
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& last, const Exception& e) {
        return dom_.parse_error(position, last, e);
    }

private:
    enum class Key { other, transients, waveform, low, mid, high, peak };

    static Key classify(const string_t& k) {
        if (k == "transients") return Key::transients;
        if (k == "waveform") return Key::waveform;
        if (k == "low") return Key::low;
        if (k == "mid") return Key::mid;
        if (k == "high") return Key::high;
        if (k == "peak") return Key::peak;
        return Key::other;
    }
    static int rowIndex(Key k) {
        switch (k) {
            case Key::low: return 0;
            case Key::mid: return 1;
            case Key::high: return 2;
            case Key::peak: return 3;
            default: return -1;
        }
    }

    bool taking() const { return takingDepth_ != 0; }
    // The transients' reader checks their number before their kinds; a row's reader does not count.
    void countElement() {
        if (takingRow_ < 0) ++transients.count;
    }

    // An element that is neither a number nor, for a row, an integer: a string, true, false,
    // null, an array or an object (whose contents are skipped).
    bool element() {
        if (depth_ != takingDepth_) return true;
        countElement();
        if (takingRow_ < 0) {
            transients.allNumbers = false;
        } else {
            fault(TakenBytes::Fault::notInteger);
        }
        return true;
    }
    void takeInteger(bool isByte, double asNumber, std::int64_t asByte) {
        countElement();
        if (takingRow_ < 0) {
            keepTransient(asNumber);
        } else if (!isByte) {
            fault(TakenBytes::Fault::notByte);
        } else if (rows[takingRow_].fault == TakenBytes::Fault::none) {
            rows[takingRow_].values.push_back(static_cast<std::uint8_t>(asByte));
        }
    }
    void keepTransient(double v) {
        if (transients.values.size() < TrackAnalyzer::maximumTransients) transients.values.push_back(static_cast<float>(v));
    }
    void fault(TakenBytes::Fault f) {
        auto& row = rows[takingRow_];
        if (row.fault == TakenBytes::Fault::none) row.fault = f;
    }

    nlohmann::detail::json_sax_dom_parser<J> dom_;
    std::size_t depth_ = 0;         // containers open, the top one being 1
    std::size_t takingDepth_ = 0;   // depth of the array being taken; 0 when none
    int takingRow_ = -1;            // the row being taken; -1 for the transients
    bool rootIsObject_ = false;
    bool inWaveform_ = false;       // the open container at depth 2 is the top "waveform" object
    Key rootKey_ = Key::other;
    Key waveformKey_ = Key::other;
};

// A parser for JSON as a stored result is written: strings of printable ASCII without escapes,
// numbers of at most 18 integer digits or within a double's range. It feeds the handler the
// events nlohmann's parser would, and answers false, having fed only a prefix of them, at the
// first thing it does not take on: every other text, including every invalid one, is then
// parsed by nlohmann's parser from the start, so that its errors are the ones given.
template <class Handler>
bool parsePlainJson(std::string_view text, Handler& h) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::vector<bool> open;  // per open container: an object (true) or an array
    std::string scratch;
    std::string noText;
    constexpr auto unknownSize = static_cast<std::size_t>(-1);
    auto skipSpace = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    auto string = [&](std::string& out) {  // at the opening quote
        const char* from = ++p;
        while (p < end && *p != '"') {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c >= 0x7F || c == '\\') return false;
            ++p;
        }
        if (p == end) return false;
        out.assign(from, p);
        ++p;
        return true;
    };
    auto number = [&] {
        // Scanned through a local pointer: `p` is shared with the other lambdas and would be
        // written back to memory on every character.
        const char* q = p;
        const char* from = q;
        auto isDigit = [&] { return q < end && *q >= '0' && *q <= '9'; };
        const bool negative = *q == '-';
        if (negative) ++q;
        std::uint64_t v = 0;
        int digits = 0;
        if (q < end && *q == '0') {
            ++q;
            digits = 1;
        } else if (q < end && *q >= '1' && *q <= '9') {
            for (; isDigit(); ++q, ++digits) v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        } else {
            return false;
        }
        bool fractional = false;
        if (q < end && *q == '.') {
            fractional = true;
            ++q;
            if (!isDigit()) return false;
            while (isDigit()) ++q;
        }
        if (q < end && (*q == 'e' || *q == 'E')) {
            fractional = true;
            ++q;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            if (!isDigit()) return false;
            while (isDigit()) ++q;
        }
        p = q;
        if (!fractional) {
            // Up to 18 digits fit either sign; longer integers are nlohmann's to classify.
            if (digits > 18) return false;
            if (negative) return h.number_integer(-static_cast<std::int64_t>(v));
            return h.number_unsigned(v);
        }
        double d = 0;
        const auto [stop, error] = std::from_chars(from, q, d);
        if (error != std::errc() || stop != q || !std::isfinite(d)) return false;
        return h.number_float(d, noText);
    };
    auto literal = [&](std::string_view word) {
        if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
        p += word.size();
        return true;
    };

    enum class Expect { value, key, more };
    Expect expect = Expect::value;
    skipSpace();
    for (;;) {
        if (expect == Expect::value) {
            if (p == end) return false;
            const char c = *p;
            if (c == '{' || c == '[') {
                const bool object = c == '{';
                ++p;
                if (!(object ? h.start_object(unknownSize) : h.start_array(unknownSize))) return false;
                skipSpace();
                if (p < end && *p == (object ? '}' : ']')) {
                    ++p;
                    if (!(object ? h.end_object() : h.end_array())) return false;
                    expect = Expect::more;
                } else {
                    open.push_back(object);
                    expect = object ? Expect::key : Expect::value;
                }
                continue;
            }
            bool fed = false;
            if (c == '"') {
                fed = string(scratch) && h.string(scratch);
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                fed = number();
            } else if (c == 't') {
                fed = literal("true") && h.boolean(true);
            } else if (c == 'f') {
                fed = literal("false") && h.boolean(false);
            } else if (c == 'n') {
                fed = literal("null") && h.null();
            }
            if (!fed) return false;
            expect = Expect::more;
        } else if (expect == Expect::key) {
            if (p == end || *p != '"' || !string(scratch) || !h.key(scratch)) return false;
            skipSpace();
            if (p == end || *p != ':') return false;
            ++p;
            skipSpace();
            expect = Expect::value;
            continue;
        } else {
            if (open.empty()) return p == end;
            if (p == end) return false;
            const bool object = open.back();
            if (*p == ',') {
                ++p;
                skipSpace();
                expect = object ? Expect::key : Expect::value;
                continue;
            }
            if (*p != (object ? '}' : ']')) return false;
            ++p;
            open.pop_back();
            if (!(object ? h.end_object() : h.end_array())) return false;
        }
        skipSpace();
    }
}

// The waveform reader over taken rows; the same checks, in the same order, with the same texts
// as WaveformSummary's own reader.
WaveformSummary takenWaveform(const nlohmann::ordered_json& w, TakenBytes (&rows)[4]) {
    static constexpr const char* keys[4] = {"low", "mid", "high", "peak"};
    WaveformSummary out;
    out.columnsPerSecond = jsonread::number(w, "columnsPerSecond");
    if (!(out.columnsPerSecond > 0)) throw AnalysisFormatError("\"columnsPerSecond\" must be positive");
    std::vector<std::uint8_t>* targets[4] = {&out.low, &out.mid, &out.high, &out.peak};
    for (int i = 0; i < 4; ++i) {
        const char* key = keys[i];
        // Every array under these keys was taken as parsed: one found here is the placeholder.
        if (!jsonread::required(w, key).is_array())
            throw AnalysisFormatError(std::string("\"") + key + "\" must be an array");
        switch (rows[i].fault) {
            case TakenBytes::Fault::notInteger:
                throw AnalysisFormatError(std::string("\"") + key + "\" must hold integers");
            case TakenBytes::Fault::notByte:
                throw AnalysisFormatError(std::string("\"") + key + "\" must hold bytes 0-255");
            case TakenBytes::Fault::none:
                break;
        }
        *targets[i] = std::move(rows[i].values);
    }
    return out;
}

}  // namespace

AnalysisResult AnalysisResult::empty() { return AnalysisResult{}; }

std::string AnalysisResult::encode() const {
    nlohmann::ordered_json j = *this;
    return j.dump();
}

AnalysisResult AnalysisResult::decode(std::string_view text) {
    if (text.size() > kMaximumEncodedBytes) throw AnalysisFormatError("the stored analysis is too large");
    nlohmann::ordered_json j;
    auto parsed = std::make_unique<StoredResultHandler>(j);
    if (!parsePlainJson(text, *parsed)) {
        j = nullptr;
        parsed = std::make_unique<StoredResultHandler>(j);
        try {
            nlohmann::ordered_json::sax_parse(text.begin(), text.end(), parsed.get());
        } catch (const nlohmann::json::exception& e) {
            throw AnalysisFormatError(std::string("the stored analysis is not valid JSON: ") + e.what());
        }
    }
    StoredResultHandler& handler = *parsed;
    try {
        AnalysisResult r;
        readWith(
            j, r,
            [&](const nlohmann::ordered_json& t) {
                if (!t.is_array()) throw AnalysisFormatError("\"transients\" must be an array");
                if (handler.transients.count > TrackAnalyzer::maximumTransients)
                    throw AnalysisFormatError("\"transients\" holds too many values");
                if (!handler.transients.allNumbers) throw AnalysisFormatError("\"transients\" must hold numbers");
                return std::move(handler.transients.values);
            },
            [&](const nlohmann::ordered_json& w) { return takenWaveform(w, handler.rows); });
        return r;
    } catch (const nlohmann::json::exception& e) {
        throw AnalysisFormatError(std::string("the stored analysis cannot be read: ") + e.what());
    }
}

void to_json(nlohmann::json& j, const AnalysisResult& r) { writeResult(j, r); }
void to_json(nlohmann::ordered_json& j, const AnalysisResult& r) { writeResult(j, r); }
void from_json(const nlohmann::json& j, AnalysisResult& r) { readResult(j, r); }
void from_json(const nlohmann::ordered_json& j, AnalysisResult& r) { readResult(j, r); }

}  // namespace kova
