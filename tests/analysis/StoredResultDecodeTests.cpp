// Decoding a stored result takes its big arrays out while parsing; whatever a text holds, the
// outcome must be the one of reading the whole parsed document: the same value, or a refusal
// with the same text.

#include "analysis/AnalysisCheck.h"
#include "analysis/AnalysisResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace kova {
namespace {

using Outcome = std::variant<AnalysisResult, std::string>;

Outcome decoded(const std::string& text) {
    try {
        return AnalysisResult::decode(text);
    } catch (const AnalysisFormatError& e) {
        return std::string(e.what());
    }
}

// The reading of a parsed document, with decode's texts for the two kinds of failure.
Outcome throughDocument(const std::string& text) {
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::string("the stored analysis is not valid JSON: ") + e.what();
    }
    try {
        return j.get<AnalysisResult>();
    } catch (const nlohmann::json::exception& e) {
        return std::string("the stored analysis cannot be read: ") + e.what();
    } catch (const AnalysisFormatError& e) {
        return std::string(e.what());
    }
}

// A refusal's text, or a read value's fields in a form that shows any difference (a value
// read may not be writable again: a huge number read as a float is infinite).
std::string describe(const Outcome& o) {
    if (const auto* text = std::get_if<std::string>(&o)) return "refused: " + *text;
    const auto& r = std::get<AnalysisResult>(o);
    std::string out = "read: v" + std::to_string(r.version) + " d" + std::to_string(r.duration) + " t";
    for (float t : r.transients) out += " " + std::to_string(t);
    out += " w" + std::to_string(r.waveform.columnsPerSecond);
    for (const auto* row : {&r.waveform.low, &r.waveform.mid, &r.waveform.high, &r.waveform.peak}) {
        out += " |";
        for (auto b : *row) out += " " + std::to_string(b);
    }
    return out;
}

std::string head(const std::string& transients, const std::string& waveform) {
    return R"({"version":1,"duration":2.5,"grid":{"bpm":120.0,"firstBeatSeconds":0.1,"downbeatIndex":0},)"
           R"("bpmConfidence":0.5,"tempoStability":0.5,"downbeatConfidence":0.5,)"
           R"("key":{"tonic":3,"mode":"minor","confidence":0.5},"integratedLUFS":-9.0,"peakDBFS":-1.0,)"
           R"("suggestedGainDB":-5.0,"transients":)" +
           transients + R"(,"waveform":)" + waveform + "}";
}

std::string wave(const std::string& low, const std::string& peak = "[1,2]") {
    return R"({"columnsPerSecond":150.0,"low":)" + low + R"(,"mid":[3,4],"high":[5,6],"peak":)" + peak + "}";
}

TEST(StoredResultDecode, everyTextIsReadOrRefusedAsTheWholeDocumentWouldBe) {
    const std::string good = wave("[1,2]");
    const std::string texts[] = {
        head("[0.25,1,2e-1]", good),
        head("[]", wave("[]", "[]")),
        // Values at the edges of a byte and of each JSON number type.
        head("[0]", wave("[0,255]")),
        head("[0]", wave("[-0,0]")),
        head("[0]", wave("[256,1]")),
        head("[0]", wave("[-1,1]")),
        head("[0]", wave("[1.0,1]")),
        head("[0]", wave("[1e2,1]")),
        head("[0]", wave("[18446744073709551615]")),
        head("[0]", wave("[18446744073709551616]")),
        head("[0]", wave("[-9223372036854775809]")),
        head("[18446744073709551615,-9223372036854775808,1e308,-0.0]", good),
        // Elements of the wrong kind, first or after a wrong value of another kind.
        head("[0]", wave(R"([1,"2"])")),
        head("[0]", wave("[1,null,300]")),
        head("[0]", wave("[300,null]")),
        head("[0]", wave("[true]")),
        head("[0]", wave("[[1],2]")),
        head("[0]", wave(R"([{"low":[1]},2])")),
        head("[[0.5]]", good),
        head(R"(["0.5"])", good),
        head("[null]", good),
        head(R"([{"a":[1,[2]]}])", good),
        // Not arrays where arrays belong, and arrays where they do not.
        head("0.5", good),
        head(R"({"transients":[1]})", good),
        head("[0]", wave("7")),
        head("[0]", wave(R"({"low":[1]})")),
        head("[0]", "[1,2]"),
        head("[0]", R"([{"low":[1,2],"mid":[3],"high":[4],"peak":[5],"columnsPerSecond":150}])"),
        head("[0]", R"({"low":[1],"mid":[1],"high":[1],"peak":[1]})"),
        head("[0]", R"({"columnsPerSecond":0,"low":[1],"mid":[1],"high":[1],"peak":[1]})"),
        head("[0]", R"({"columnsPerSecond":150,"low":[1],"mid":[1],"high":[1]})"),
        // A later value under the same key replaces the earlier one.
        head("[0.5]", good).insert(1, R"("transients":[1,2,3],)"),
        R"({"transients":[1,2],"waveform":{"columnsPerSecond":150,"low":[9],"mid":[9],"high":[9],"peak":[9]},)" +
            head("[7]", good).substr(1),
        head("[0]", good).substr(0, head("[0]", good).size() - 1) + R"(,"transients":"late"})",
        head("[0]", good).substr(0, head("[0]", good).size() - 1) + R"(,"waveform":{"columnsPerSecond":150}})",
        head("[0]", R"({"columnsPerSecond":150,"low":[1],"low":[2,3],"mid":[4],"high":[5],"peak":[6]})"),
        head("[0]", R"({"columnsPerSecond":150,"low":[1],"low":9,"mid":[4],"high":[5],"peak":[6]})"),
        head("[0]", R"({"columnsPerSecond":150,"low":[300],"low":[2],"mid":[4],"high":[5],"peak":[6]})"),
        // Arrays under the same names deeper down are plain values.
        head("[0]", good).substr(0, head("[0]", good).size() - 1) +
            R"(,"extra":{"waveform":{"low":[1.5]},"transients":["x"]}})",
        // Other failures are found in the order the reader looks.
        head("[0]", wave("[300]")).replace(11, 1, "\"1\""),
        head(R"(["x"])", wave("[300]")),
        // Not JSON at all, or only nearly.
        "",
        "[",
        head("[0]", good) + "x",
        head("[0,]", good),
        head("[0]", wave("[01]")),
        head("[0]", wave("[1,2")),
        head("[1e400]", good),
        "\xEF\xBB\xBF" + head("[0]", good),
        head("[0]", good).replace(2, 7, "vers\\u0069on"),
        R"(["not","an","object"])",
        "42",
    };
    for (const std::string& text : texts) {
        const Outcome expected = throughDocument(text);
        const Outcome actual = decoded(text);
        EXPECT_EQ(describe(actual), describe(expected)) << text;
        if (std::holds_alternative<AnalysisResult>(actual) && std::holds_alternative<AnalysisResult>(expected)) {
            EXPECT_TRUE(std::get<AnalysisResult>(actual) == std::get<AnalysisResult>(expected)) << text;
        }
    }
}

TEST(StoredResultDecode, theTransientsLimitCountsEveryElement) {
    std::string many = "[";
    for (int i = 0; i < 4097; ++i) many += i == 4000 ? "[1,2]," : "0.5,";
    many.back() = ']';
    const std::string text = head(many, wave("[1,2]"));
    EXPECT_EQ(describe(decoded(text)), describe(throughDocument(text)));
    EXPECT_EQ(describe(decoded(text)), "refused: \"transients\" holds too many values");
}

}  // namespace
}  // namespace kova
