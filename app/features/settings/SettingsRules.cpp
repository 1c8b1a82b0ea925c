/*
 * Pure functions that turn model values into the text, tints, bounds and picker entries the
 * settings pages show. They keep no state apart from one constant list, and they bring odd input
 * such as non-finite numbers or unlisted models to something that can be displayed. The model
 * functions share listedModel, so the picker and the stepper agree on what counts as listed.
 */
#include "features/settings/SettingsRules.h"

#include <algorithm>
#include <cmath>

#include "design/ScreenText.h"

namespace kova::SettingsRules {

LimiterReadout limiterReadout(float reductionDB, bool limiterOn) {
    // Strict comparison: -0.02 still counts as idle, -0.1 as limiting.
    const bool limiting = reductionDB < -0.05f;
    return {ScreenText::reading(reductionDB, 1) + " dB",
            limiting ? SettingsTint::warning : SettingsTint::primary,
            limiterOn ? (limiting ? "Limiting" : "On, idle") : "Off"};
}

std::string curveTitle(const std::string& name) {
    if (name == "smooth") return "Smooth";
    if (name == "linear") return "Linear";
    if (name == "cut") return "Cut";
    return name;
}

int lookaheadMillisShown(double hostSeconds) {
    const double millis = hostSeconds * 1000.0;
    // NaN and infinity have no int value, so they show the slider's bottom. Finite input is
    // rounded before it is clamped: 0.0125 s gives 12.5 and shows 13, 0.08 s shows 50.
    if (!std::isfinite(millis)) return 5;
    // std::round takes halves away from zero.
    return static_cast<int>(std::clamp(std::round(millis), 5.0, 50.0));
}

int zoomSeconds(double zoom) {
    if (!std::isfinite(zoom)) return 0;
    // Clamped before the cast, since converting a double outside the range of int is undefined.
    // Truncation goes toward zero, so -6.7 gives -6.
    return static_cast<int>(std::trunc(std::clamp(zoom, -1e6, 1e6)));
}

std::string analysisLine(std::int64_t completed, std::int64_t total, const std::string& title) {
    // The count of finished items plus one is the item under way: 2 completed of 10 reads "3 /
    // 10".
    return std::to_string(completed + 1) + " / " + std::to_string(total) + " \u00B7 " + title;
}

std::string countText(const std::optional<std::int64_t>& count) {
    return count ? std::to_string(*count) : "\u2013";
}

int clampTokens(int value) {
    return std::min(std::max(value, tokenFloor), tokenCeiling);
}

const AnthropicModel* listedModel(const std::vector<AnthropicModel>& verified, const std::string& stored) {
    // The result points into the caller's vector and is valid only while that vector lives
    // unchanged.
    for (const AnthropicModel& model : verified)
        if (model.id == stored) return &model;
    return nullptr;
}

std::vector<AudioSettingsRules::Entry<std::string>> modelEntries(const std::vector<AnthropicModel>& verified,
                                                                 const std::string& stored) {
    std::vector<AudioSettingsRules::Entry<std::string>> out;
    for (const AnthropicModel& model : verified)
        out.push_back(
            {model.id, model.displayName == model.id ? model.id : model.displayName + " (" + model.id + ")"});
    // Keeps an unlisted stored id in the picker, so a lookup by value, as showEntries does, still
    // finds it instead of selecting nothing.
    if (listedModel(verified, stored) == nullptr) out.push_back({stored, stored + " (not available)"});
    return out;
}

std::string missingModelNote(const std::string& stored) {
    return "The stored model \"" + stored +
           "\" is not in the list returned for this key. Pick one of the listed models.";
}

int tokenStepperMaximum(const std::vector<AnthropicModel>& verified, const std::string& stored) {
    const AnthropicModel* model = listedModel(verified, stored);
    // An unlisted model, or one without a stated maximum, gets the general ceiling.
    const int maximum = model && model->maxOutputTokens ? *model->maxOutputTokens : tokenCeiling;
    // A model allowing less than the stepper's first step leaves the stepper on that step alone.
    return std::max(maximum, 1000);
}

const std::vector<Effort>& efforts() {
    static const std::vector<Effort> list{{std::nullopt, "Model default"}, {"low", "Low effort"},
                                          {"medium", "Medium effort"},     {"high", "High effort"},
                                          {"xhigh", "Extra high effort"},  {"max", "Maximum effort"}};
    return list;
}

}  // namespace kova::SettingsRules
