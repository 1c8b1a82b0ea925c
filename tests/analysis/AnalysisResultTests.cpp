/*
 * Pins down the stored JSON form of an analysis result: what is written, in which order, and what
 * is refused when read back. The tests start from one fully filled sample, encode it, change
 * either the value or the parsed JSON, and check the outcome of decoding or encoding again. Absent
 * optional parts and unknown fields are tolerated, while missing, mistyped or out-of-range ones
 * must end in AnalysisFormatError.
 */
#include "analysis/AnalysisCheck.h"
#include "analysis/AnalysisResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kova {
namespace {

// The transients are binary fractions that a float holds exactly, so a round trip through decimal
// text can be compared with plain equality. Grid and key are both set, and 255 is the highest
// value a waveform byte may take.
AnalysisResult sample() {
    AnalysisResult r;
    r.duration = 181.5;
    r.grid = BeatGrid{124.0, 0.25, 2};
    r.bpmConfidence = 0.9;
    r.tempoStability = 0.95;
    r.downbeatConfidence = 0.5;
    r.key = KeyEstimate(9, KeyMode::minor, 0.75);
    r.integratedLUFS = -9.5;
    r.peakDBFS = -0.25;
    r.suggestedGainDB = -4.5;
    r.transients = {0.25f, 0.5f, 1.75f};
    r.waveform = WaveformSummary{150, {1, 2}, {3, 4}, {5, 6}, {7, 255}};
    return r;
}

TEST(AnalysisResult, emptyResultHoldsTheNothingToAnalyseValues) {
    const AnalysisResult r = AnalysisResult::empty();
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.duration, 0);
    EXPECT_FALSE(r.grid);
    EXPECT_FALSE(r.key);
    EXPECT_EQ(r.integratedLUFS, -70);
    EXPECT_EQ(r.peakDBFS, -120);
    EXPECT_EQ(r.suggestedGainDB, 0);
    EXPECT_TRUE(r.transients.empty());
    EXPECT_EQ(r.waveform.columnsPerSecond, 150);
    EXPECT_EQ(r.waveform.count(), 0u);
}

TEST(AnalysisResult, encodesInFieldOrderAndDecodesToTheSameValue) {
    const AnalysisResult r = sample();
    const std::string text = r.encode();
    // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them
    // by name and hide a change of order.
    const auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "duration", "grid", "bpmConfidence", "tempoStability",
                                              "downbeatConfidence", "key", "integratedLUFS", "peakDBFS",
                                              "suggestedGainDB", "transients", "waveform"}));
    EXPECT_EQ(AnalysisResult::decode(text), r);
}

TEST(AnalysisResult, absentGridAndKeyAreLeftOutAndMayBeNullWhenRead) {
    AnalysisResult r = sample();
    r.grid.reset();
    r.key.reset();
    const std::string text = r.encode();
    EXPECT_EQ(text.find("\"grid\""), std::string::npos);
    EXPECT_EQ(text.find("\"key\""), std::string::npos);
    EXPECT_EQ(AnalysisResult::decode(text), r);

    // A null grid or key must read the same as a missing one, and an unknown field must not stop
    // the read.
    auto j = nlohmann::json::parse(text);
    j["grid"] = nullptr;
    j["key"] = nullptr;
    j["someFutureField"] = "ignored";
    EXPECT_EQ(AnalysisResult::decode(j.dump()), r);
}

TEST(AnalysisResult, readingIsStrictAboutKeysTypesAndRanges) {
    // Each case damages its own copy of this valid document, so exactly one fault is present and
    // the label printed on failure names it.
    const auto base = nlohmann::json::parse(sample().encode());
    struct Damage {
        const char* what;
        std::function<void(nlohmann::json&)> apply;
    } damages[] = {
        {"no waveform", [](auto& j) { j.erase("waveform"); }},
        {"no transients", [](auto& j) { j.erase("transients"); }},
        {"no version", [](auto& j) { j.erase("version"); }},
        {"fractional version", [](auto& j) { j["version"] = 1.5; }},
        {"duration as text", [](auto& j) { j["duration"] = "181.5"; }},
        {"negative duration", [](auto& j) { j["duration"] = -1; }},
        {"confidence above one", [](auto& j) { j["bpmConfidence"] = 1.5; }},
        {"negative stability", [](auto& j) { j["tempoStability"] = -0.1; }},
        {"transient as text", [](auto& j) { j["transients"][0] = "0.25"; }},
        {"waveform byte above 255", [](auto& j) { j["waveform"]["peak"][0] = 256; }},
        {"waveform byte negative", [](auto& j) { j["waveform"]["low"][0] = -1; }},
        {"waveform byte fractional", [](auto& j) { j["waveform"]["mid"][0] = 1.5; }},
        {"grid without bpm", [](auto& j) { j["grid"].erase("bpm"); }},
        {"key tonic out of range", [](auto& j) { j["key"]["tonic"] = 12; }},
        {"not an object", [](auto& j) { j = nlohmann::json::array(); }},
    };
    for (const Damage& d : damages) {
        nlohmann::json j = base;
        d.apply(j);
        EXPECT_THROW(AnalysisResult::decode(j.dump()), AnalysisFormatError) << d.what;
    }
    // Text that is cut short or empty fails in parsing, before any field is checked, yet must
    // surface as the same exception type.
    EXPECT_THROW(AnalysisResult::decode("{\"version\":1,"), AnalysisFormatError);
    EXPECT_THROW(AnalysisResult::decode(""), AnalysisFormatError);
}

TEST(AnalysisResult, tooManyTransientsAreRejected) {
    auto j = nlohmann::json::parse(sample().encode());
    // Every entry is a valid time within the 181.5 s duration, so only the count of 4097 can cause
    // the rejection.
    j["transients"] = std::vector<double>(4097, 1.0);
    EXPECT_THROW(AnalysisResult::decode(j.dump()), AnalysisFormatError);
}

// JSON has no infinity or NaN, and nlohmann would write null for them, so encoding has to throw
// instead. The sample is rebuilt in between so that the second throw comes from the transient
// alone.
TEST(AnalysisResult, nonFiniteValuesCannotBeEncoded) {
    AnalysisResult r = sample();
    r.integratedLUFS = -std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)r.encode(), AnalysisFormatError);
    r = sample();
    r.transients[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW((void)r.encode(), AnalysisFormatError);
}

}  // namespace
}  // namespace kova
