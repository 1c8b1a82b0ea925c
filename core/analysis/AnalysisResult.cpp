#include "analysis/AnalysisResult.h"

#include "analysis/JsonRead.h"
#include "analysis/TrackAnalyzer.h"

#include <nlohmann/json.hpp>

namespace kova {

namespace {

// A stored result of a long track holds a few megabytes of waveform; anything far beyond that
// is not a result of ours.
constexpr std::size_t kMaximumEncodedBytes = 64u * 1024u * 1024u;

template <class J>
void write(J& j, const AnalysisResult& r) {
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

template <class J>
void read(const J& j, AnalysisResult& r) {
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
    const auto& transients = jsonread::required(j, "transients");
    if (!transients.is_array()) throw AnalysisFormatError("\"transients\" must be an array");
    if (transients.size() > TrackAnalyzer::maximumTransients) throw AnalysisFormatError("\"transients\" holds too many values");
    out.transients.reserve(transients.size());
    for (const auto& t : transients) {
        if (!t.is_number()) throw AnalysisFormatError("\"transients\" must hold numbers");
        out.transients.push_back(static_cast<float>(t.template get<double>()));
    }
    out.waveform = jsonread::required(j, "waveform").template get<WaveformSummary>();
    r = std::move(out);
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
    try {
        j = nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw AnalysisFormatError(std::string("the stored analysis is not valid JSON: ") + e.what());
    }
    try {
        return j.get<AnalysisResult>();
    } catch (const nlohmann::json::exception& e) {
        throw AnalysisFormatError(std::string("the stored analysis cannot be read: ") + e.what());
    }
}

void to_json(nlohmann::json& j, const AnalysisResult& r) { write(j, r); }
void to_json(nlohmann::ordered_json& j, const AnalysisResult& r) { write(j, r); }
void from_json(const nlohmann::json& j, AnalysisResult& r) { read(j, r); }
void from_json(const nlohmann::ordered_json& j, AnalysisResult& r) { read(j, r); }

}  // namespace kova
