#include "shell/AppSettings.h"

#include <cmath>
#include <limits>

#include "engine/DecodedAudio.h"
#include "shell/SettingsStore.h"

#include <nlohmann/json.hpp>

namespace kova {

namespace {

constexpr const char* kDeviceUID = "audio.deviceUID";
constexpr const char* kSampleRate = "audio.sampleRate";
constexpr const char* kBufferFrames = "audio.bufferFrames";
constexpr const char* kMasterLeft = "audio.masterLeft";
constexpr const char* kCueLeft = "audio.cueLeft";
constexpr const char* kSplitCue = "audio.splitCue";
constexpr const char* kFourBandEQ = "mixer.fourBandEQ";
constexpr const char* kDeckCount = "ui.deckCount";
constexpr const char* kDeckMode = "ui.deckMode";
constexpr const char* kPalette = "ui.palette";
constexpr const char* kAppearance = "ui.appearance";
constexpr const char* kWaveformZoom = "ui.waveformZoom";
constexpr const char* kLookahead = "automation.lookahead";
constexpr const char* kExportFormat = "record.format";
constexpr const char* kAnthropic = "ai.anthropic";
constexpr const char* kVerifiedModels = "ai.models";

// Doubles compare as stored values: NaN equals NaN, so assigning it twice signals once.
bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::string_view WaveformPalettes::rawValue(WaveformPalette palette) {
    switch (palette) {
    case WaveformPalette::spectrum: return "spectrum";
    case WaveformPalette::ember: return "ember";
    case WaveformPalette::colorBlindSafe: return "colorBlindSafe";
    case WaveformPalette::mono: return "mono";
    }
    return "spectrum";
}

std::optional<WaveformPalette> WaveformPalettes::fromRawValue(std::string_view raw) {
    for (const WaveformPalette palette : allCases)
        if (rawValue(palette) == raw) return palette;
    return std::nullopt;
}

AppSettings::AppSettings(SettingsStore& defaults, bool isolated, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    if (isolated) {
        for (const std::string& key : defaults_.keys()) {
            for (const std::string_view prefix : isolatedPrefixes) {
                if (key.starts_with(prefix)) {
                    defaults_.remove(key);
                    break;
                }
            }
        }
    }
    deviceUID_ = defaults_.string(kDeviceUID);
    // Values the engine or the screens size things from count as absent outside what they
    // accept: a damaged or hand-edited file must not keep the application from starting, and
    // the stored text stays for the next assignment to replace.
    sampleRate_ = readDouble(kSampleRate, 48000.0, minDecodableRate, maxDecodableRate);
    bufferFrames_ = readInt(kBufferFrames, 256, minBufferFrames, maxBufferFrames);
    masterLeft_ = readInt(kMasterLeft, 0);
    cueLeft_ = readInt(kCueLeft, -1);
    splitCue_ = defaults_.boolean(kSplitCue);
    fourBandEQ_ = defaults_.boolean(kFourBandEQ);
    deckCount_ = readInt(kDeckCount, 2, 1, 4);
    deckModeRaw_ = readText(kDeckMode, "standard");
    paletteRaw_ = readText(kPalette, "spectrum");
    appearance_ = readText(kAppearance, "dark");
    waveformZoom_ = readDouble(kWaveformZoom, 6.0, minWaveformZoom, maxWaveformZoom);
    lookaheadMillis_ = readDouble(kLookahead, 30.0);
    exportFormatRaw_ = readText(kExportFormat, "wav24");
    if (const std::optional<std::string> stored = defaults_.string(kAnthropic)) {
        try {
            anthropic_ = nlohmann::json::parse(*stored).get<AnthropicSettings>();
        } catch (const std::exception&) {
            anthropic_ = AnthropicSettings();  // unreadable: the defaults, the stored text left alone
        }
    }
    if (const std::optional<std::string> stored = defaults_.string(kVerifiedModels)) {
        try {
            verifiedModels_ = nlohmann::json::parse(*stored).get<std::vector<AnthropicModel>>();
        } catch (const std::exception&) {
            verifiedModels_.clear();  // unreadable: none, the stored text left alone
        }
    }
}

int AppSettings::readInt(const char* key, int fallback, int lowest, int highest) const {
    const std::optional<std::int64_t> value = defaults_.integer(key);
    if (!value || *value < lowest || *value > highest) return fallback;
    return static_cast<int>(*value);
}

double AppSettings::readDouble(const char* key, double fallback, double lowest, double highest) const {
    const std::optional<double> value = defaults_.number(key);
    // NaN fails both comparisons' negation, so it is taken as absent too.
    if (!value || !(*value >= lowest && *value <= highest)) return fallback;
    return *value;
}

std::string AppSettings::readText(const char* key, const char* fallback) const {
    return defaults_.string(key).value_or(fallback);
}

bool AppSettings::stored(bool taken, void (AppSettings::*changed)()) {
    // Not stored: the field keeps the value the file holds, and its signal tells the control that
    // asked to show that value again instead of the one it was given.
    if (!taken) Q_EMIT(this->*changed)();
    return taken;
}

bool AppSettings::setDeviceUID(const std::optional<std::string>& value) {
    if (!stored(value ? defaults_.set(kDeviceUID, *value) : defaults_.remove(kDeviceUID), &AppSettings::deviceUIDChanged))
        return false;
    if (deviceUID_ == value) return true;
    deviceUID_ = value;
    Q_EMIT deviceUIDChanged();
    return true;
}

bool AppSettings::setSampleRate(double value) {
    if (!stored(defaults_.set(kSampleRate, value), &AppSettings::sampleRateChanged)) return false;
    if (sameDouble(sampleRate_, value)) return true;
    sampleRate_ = value;
    Q_EMIT sampleRateChanged();
    return true;
}

bool AppSettings::setBufferFrames(int value) {
    if (!stored(defaults_.set(kBufferFrames, std::int64_t{value}), &AppSettings::bufferFramesChanged)) return false;
    if (bufferFrames_ == value) return true;
    bufferFrames_ = value;
    Q_EMIT bufferFramesChanged();
    return true;
}

bool AppSettings::setMasterLeft(int value) {
    if (!stored(defaults_.set(kMasterLeft, std::int64_t{value}), &AppSettings::masterLeftChanged)) return false;
    if (masterLeft_ == value) return true;
    masterLeft_ = value;
    Q_EMIT masterLeftChanged();
    return true;
}

bool AppSettings::setCueLeft(int value) {
    if (!stored(defaults_.set(kCueLeft, std::int64_t{value}), &AppSettings::cueLeftChanged)) return false;
    if (cueLeft_ == value) return true;
    cueLeft_ = value;
    Q_EMIT cueLeftChanged();
    return true;
}

bool AppSettings::setSplitCue(bool value) {
    if (!stored(defaults_.set(kSplitCue, value), &AppSettings::splitCueChanged)) return false;
    if (splitCue_ == value) return true;
    splitCue_ = value;
    Q_EMIT splitCueChanged();
    return true;
}

bool AppSettings::setFourBandEQ(bool value) {
    if (!stored(defaults_.set(kFourBandEQ, value), &AppSettings::fourBandEQChanged)) return false;
    if (fourBandEQ_ == value) return true;
    fourBandEQ_ = value;
    Q_EMIT fourBandEQChanged();
    return true;
}

bool AppSettings::setDeckCount(int value) {
    if (!stored(defaults_.set(kDeckCount, std::int64_t{value}), &AppSettings::deckCountChanged)) return false;
    if (deckCount_ == value) return true;
    deckCount_ = value;
    Q_EMIT deckCountChanged();
    return true;
}

bool AppSettings::setDeckModeRaw(const std::string& value) {
    if (!stored(defaults_.set(kDeckMode, value), &AppSettings::deckModeRawChanged)) return false;
    if (deckModeRaw_ == value) return true;
    deckModeRaw_ = value;
    Q_EMIT deckModeRawChanged();
    return true;
}

bool AppSettings::setPaletteRaw(const std::string& value) {
    if (!stored(defaults_.set(kPalette, value), &AppSettings::paletteRawChanged)) return false;
    if (paletteRaw_ == value) return true;
    paletteRaw_ = value;
    Q_EMIT paletteRawChanged();
    return true;
}

bool AppSettings::setAppearance(const std::string& value) {
    if (!stored(defaults_.set(kAppearance, value), &AppSettings::appearanceChanged)) return false;
    if (appearance_ == value) return true;
    appearance_ = value;
    Q_EMIT appearanceChanged();
    return true;
}

bool AppSettings::setWaveformZoom(double value) {
    if (!stored(defaults_.set(kWaveformZoom, value), &AppSettings::waveformZoomChanged)) return false;
    if (sameDouble(waveformZoom_, value)) return true;
    waveformZoom_ = value;
    Q_EMIT waveformZoomChanged();
    return true;
}

bool AppSettings::setLookaheadMillis(double value) {
    if (!stored(defaults_.set(kLookahead, value), &AppSettings::lookaheadMillisChanged)) return false;
    if (sameDouble(lookaheadMillis_, value)) return true;
    lookaheadMillis_ = value;
    Q_EMIT lookaheadMillisChanged();
    return true;
}

bool AppSettings::setExportFormatRaw(const std::string& value) {
    if (!stored(defaults_.set(kExportFormat, value), &AppSettings::exportFormatRawChanged)) return false;
    if (exportFormatRaw_ == value) return true;
    exportFormatRaw_ = value;
    Q_EMIT exportFormatRawChanged();
    return true;
}

bool AppSettings::setVerifiedModels(const std::vector<AnthropicModel>& value) {
    // A value with no JSON form (text that is not UTF-8) is not stored, but it is still the
    // value in memory: the store keeps the last value it could write.
    // A write that fails is another matter: the field keeps what the file holds.
    try {
        if (!stored(defaults_.set(kVerifiedModels, nlohmann::json(value).dump()), &AppSettings::verifiedModelsChanged)) return false;
    } catch (const std::exception&) {
    }
    if (verifiedModels_ == value) return true;
    verifiedModels_ = value;
    Q_EMIT verifiedModelsChanged();
    return true;
}

bool AppSettings::setAnthropic(const AnthropicSettings& value) {
    // A value with no JSON form (text that is not UTF-8) is not stored, but it is still the
    // value in memory: the store keeps the last value it could write.
    // A write that fails is another matter: the field keeps what the file holds.
    try {
        if (!stored(defaults_.set(kAnthropic, nlohmann::json(value).dump()), &AppSettings::anthropicChanged)) return false;
    } catch (const std::exception&) {
    }
    if (anthropic_ == value) return true;
    anthropic_ = value;
    Q_EMIT anthropicChanged();
    return true;
}

EngineRouting AppSettings::routing() const {
    EngineRouting routing;
    routing.masterLeft = masterLeft_;
    routing.masterRight = masterLeft_ < std::numeric_limits<int>::max() ? masterLeft_ + 1 : masterLeft_;
    routing.cueLeft = cueLeft_;
    routing.cueRight = cueLeft_ < 0 ? -1 : cueLeft_ < std::numeric_limits<int>::max() ? cueLeft_ + 1 : cueLeft_;
    routing.splitCue = splitCue_;
    return routing;
}

EngineConfiguration AppSettings::engineConfiguration() const {
    EngineConfiguration configuration;
    configuration.sampleRate = sampleRate_;
    configuration.bufferFrames = bufferFrames_;
    configuration.deviceUID = deviceUID_;
    return configuration;
}

std::optional<ColorScheme> AppSettings::colorScheme() const {
    if (appearance_ == "light") return ColorScheme::light;
    if (appearance_ == "dark") return ColorScheme::dark;
    return std::nullopt;
}

}  // namespace kova

#include "moc_AppSettings.cpp"
