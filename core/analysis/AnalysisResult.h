#pragma once

#include "analysis/BeatGrid.h"
#include "analysis/KeyEstimate.h"
#include "analysis/WaveformSummary.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Everything the analysis of one track produces. Stored with the track as JSON, so the field
// names and the JSON shape bind every reader.
struct AnalysisResult {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr double targetLUFS = -14.0;
    static constexpr double silenceLUFS = -70.0;

    std::int64_t version = currentVersion;
    double duration = 0;
    std::optional<BeatGrid> grid;
    double bpmConfidence = 0;
    double tempoStability = 0;
    double downbeatConfidence = 0;
    std::optional<KeyEstimate> key;
    double integratedLUFS = silenceLUFS;
    double peakDBFS = -120.0;
    double suggestedGainDB = 0;
    std::vector<float> transients;
    WaveformSummary waveform;

    // The result when there is nothing to analyse.
    static AnalysisResult empty();

    // The JSON text with the keys in declaration order.
    std::string encode() const;
    // Reads the JSON text strictly: required keys with exact types, confidences in 0…1, at most
    // maxTransients transients. Throws AnalysisFormatError.
    static AnalysisResult decode(std::string_view json);

    friend bool operator==(const AnalysisResult&, const AnalysisResult&) = default;
};

void to_json(nlohmann::json& j, const AnalysisResult& r);
void to_json(nlohmann::ordered_json& j, const AnalysisResult& r);
void from_json(const nlohmann::json& j, AnalysisResult& r);
void from_json(const nlohmann::ordered_json& j, AnalysisResult& r);

}  // namespace kova
