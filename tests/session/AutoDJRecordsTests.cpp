/*
 * Pins the Auto DJ records themselves: the values they start with, the words that stand for each
 * style, and the JSON form of the settings. Stored settings depend on the raw words and key names,
 * so a change that breaks these tests also breaks reading what was saved before.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/AutoDJRecords.h"

namespace kova {
namespace {

TEST(AutoDJRecords, defaultsAndStatusAtRest) {
    const AutoDJSettings s;
    EXPECT_EQ(s.style, AutoDJStyle::bassSwap);
    EXPECT_EQ(s.bars, 8);
    EXPECT_TRUE(s.smartOrder && s.sync && s.autoGain);
    EXPECT_EQ(s.maxTempoChange, 8.0);
    const AutoDJStatus status;
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.state, "Off");
    EXPECT_EQ(status.currentDeck, std::nullopt);
    EXPECT_TRUE(status.queue.empty());
    EXPECT_EQ(status.transitions, 0);
}

TEST(AutoDJRecords, stylesByRawValue) {
    const char* raw[] = {"blend", "bassSwap", "echoOut", "filterSweep", "cut"};
    const char* names[] = {"Smooth blend", "Bass swap", "Echo out", "Filter sweep", "Cut on the bar"};
    // Both word lists follow the order of allAutoDJStyles, so a reordered or added style needs the
    // same change here.
    for (std::size_t i = 0; i < allAutoDJStyles.size(); ++i) {
        EXPECT_EQ(toString(allAutoDJStyles[i]), raw[i]);
        EXPECT_EQ(displayName(allAutoDJStyles[i]), names[i]);
        EXPECT_EQ(autoDJStyleFromString(raw[i]), allAutoDJStyles[i]);
    }
    EXPECT_EQ(autoDJStyleFromString("Blend"), std::nullopt);
}

TEST(AutoDJRecords, settingsJSONInFieldOrderAndReadStrictly) {
    AutoDJSettings s;
    s.style = AutoDJStyle::echoOut;
    s.bars = 16;
    s.sync = false;
    s.maxTempoChange = 4.5;
    // ordered_json keeps the order in which keys are written, while plain json sorts them; only
    // the former can show the field order.
    const nlohmann::ordered_json j = s;
    EXPECT_EQ(j.dump(),
              R"({"style":"echoOut","bars":16,"smartOrder":true,"sync":false,"autoGain":true,"maxTempoChange":4.5})");
    EXPECT_EQ(nlohmann::json::parse(j.dump()).get<AutoDJSettings>(), s);

    // Each settings row has a single fault, a missing key, an unknown style or a wrong type, so no
    // other error can hide a check that has stopped working.
    const char* bad[] = {
        R"({"bars":16,"smartOrder":true,"sync":false,"autoGain":true,"maxTempoChange":4.5})",
        R"({"style":"fade","bars":16,"smartOrder":true,"sync":false,"autoGain":true,"maxTempoChange":4.5})",
        R"({"style":"cut","bars":16.5,"smartOrder":true,"sync":false,"autoGain":true,"maxTempoChange":4.5})",
        R"({"style":"cut","bars":16,"smartOrder":1,"sync":false,"autoGain":true,"maxTempoChange":4.5})",
        R"({"style":"cut","bars":16,"smartOrder":true,"sync":false,"autoGain":true,"maxTempoChange":"4"})",
        R"({"style":"cut","bars":16,"smartOrder":true,"sync":false,"autoGain":true})",
        R"([1,2])",
    };
    for (const char* text : bad)
        EXPECT_THROW(nlohmann::json::parse(text).get<AutoDJSettings>(), nlohmann::json::exception) << text;
    s.maxTempoChange = NAN;
    nlohmann::json out;
    // nlohmann would accept a NaN and dump it as null, so the refusal has to come from to_json
    // itself.
    EXPECT_THROW(to_json(out, s), nlohmann::json::exception);
}

}  // namespace
}  // namespace kova
