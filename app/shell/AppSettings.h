#pragma once

#include <QObject>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/AnthropicTypes.h"
#include "engine/EngineTypes.h"

namespace kova {

class SettingsStore;

// The waveform colour sets, in the order whose position selects the renderer's band colours.
enum class WaveformPalette { spectrum, ember, colorBlindSafe, mono };

namespace WaveformPalettes {
inline constexpr std::array<WaveformPalette, 4> allCases{WaveformPalette::spectrum, WaveformPalette::ember,
                                                         WaveformPalette::colorBlindSafe, WaveformPalette::mono};
std::string_view rawValue(WaveformPalette palette);
std::optional<WaveformPalette> fromRawValue(std::string_view raw);
}  // namespace WaveformPalettes

// The window colour scheme the appearance setting asks for; none = follow the system.
enum class ColorScheme { light, dark };

// The user's preferences under dotted keys in a SettingsStore. Each assignment writes its key at
// once, also when the value is unchanged; the change signal fires only when the value changed,
// or when the store could not take it (the field then keeps what is stored, and the signal lets
// the control that asked show that again).
// The store clamps nothing: readers apply the bounds that concern them. Values read from the
// store at construction that the engine or the screens size things from (sample rate, buffer
// size, deck count, waveform zoom) count as absent outside the bounds below, so a damaged file
// gives the default instead of an engine that cannot start.
//
// Design: main thread only; the store outlives this object (the application model owns both).
class AppSettings : public QObject {
    Q_OBJECT

public:
    // With `isolated`, every key beginning "audio.", "ui.", "ai.", "mixer.", "record." or
    // "automation." is removed from the store first. Nothing is written back while reading.
    AppSettings(SettingsStore& defaults, bool isolated, QObject* parent = nullptr);

    SettingsStore& defaults() const { return defaults_; }

    const std::optional<std::string>& deviceUID() const { return deviceUID_; }
    double sampleRate() const { return sampleRate_; }
    int bufferFrames() const { return bufferFrames_; }
    int masterLeft() const { return masterLeft_; }
    int cueLeft() const { return cueLeft_; }
    bool splitCue() const { return splitCue_; }
    bool fourBandEQ() const { return fourBandEQ_; }
    int deckCount() const { return deckCount_; }
    const std::string& deckModeRaw() const { return deckModeRaw_; }
    const std::string& paletteRaw() const { return paletteRaw_; }
    const std::string& appearance() const { return appearance_; }
    double waveformZoom() const { return waveformZoom_; }
    double lookaheadMillis() const { return lookaheadMillis_; }
    const std::string& exportFormatRaw() const { return exportFormatRaw_; }
    // The assistant's settings, stored whole as JSON text under "ai.anthropic"; a missing or
    // unreadable value reads as the defaults.
    const AnthropicSettings& anthropic() const { return anthropic_; }
    // The models the service listed for the stored key, in its order; stored whole as JSON text
    // under "ai.models". A missing or unreadable value reads as none.
    const std::vector<AnthropicModel>& verifiedModels() const { return verifiedModels_; }

    // Each setter answers false when the settings file could not be written: the field then keeps
    // what the file holds, and whatever follows the setting must too. None removes "audio.deviceUID".
    bool setDeviceUID(const std::optional<std::string>& value);
    bool setSampleRate(double value);
    bool setBufferFrames(int value);
    bool setMasterLeft(int value);
    bool setCueLeft(int value);
    bool setSplitCue(bool value);
    bool setFourBandEQ(bool value);
    bool setDeckCount(int value);
    bool setDeckModeRaw(const std::string& value);
    bool setPaletteRaw(const std::string& value);
    bool setAppearance(const std::string& value);
    bool setWaveformZoom(double value);
    bool setLookaheadMillis(double value);
    bool setExportFormatRaw(const std::string& value);
    // Stores the whole value, also when a single field changed. A value with no JSON form is not
    // stored and changes nothing.
    bool setAnthropic(const AnthropicSettings& value);
    // Stores the whole list; a list with no JSON form leaves the stored one as it was.
    bool setVerifiedModels(const std::vector<AnthropicModel>& value);

    EngineRouting routing() const;
    EngineConfiguration engineConfiguration() const;
    std::optional<ColorScheme> colorScheme() const;

    // Bounds of the stored values taken at construction (the sample rate's are the engine's).
    static constexpr int minBufferFrames = 16;
    static constexpr int maxBufferFrames = 4096;
    static constexpr double minWaveformZoom = 1.0;
    static constexpr double maxWaveformZoom = 32.0;

    // The prefixes an isolated store loses at start.
    static constexpr std::array<std::string_view, 6> isolatedPrefixes{"audio.", "ui.", "ai.",
                                                                       "mixer.", "record.", "automation."};

Q_SIGNALS:
    void deviceUIDChanged();
    void sampleRateChanged();
    void bufferFramesChanged();
    void masterLeftChanged();
    void cueLeftChanged();
    void splitCueChanged();
    void fourBandEQChanged();
    void deckCountChanged();
    void deckModeRawChanged();
    void paletteRawChanged();
    void appearanceChanged();
    void waveformZoomChanged();
    void lookaheadMillisChanged();
    void exportFormatRawChanged();
    void anthropicChanged();
    void verifiedModelsChanged();

private:
    // The stored number when it is one of the field's kind within lowest ... highest, else fallback.
    int readInt(const char* key, int fallback, int lowest = std::numeric_limits<int>::min(),
                int highest = std::numeric_limits<int>::max()) const;
    double readDouble(const char* key, double fallback, double lowest = -std::numeric_limits<double>::max(),
                      double highest = std::numeric_limits<double>::max()) const;
    std::string readText(const char* key, const char* fallback) const;
    // `taken` is what the store answered; false (not a number, or the file could not be written)
    // fires `changed` with the field unchanged.
    bool stored(bool taken, void (AppSettings::*changed)());

    SettingsStore& defaults_;
    std::optional<std::string> deviceUID_;
    double sampleRate_ = 48000.0;
    int bufferFrames_ = 256;
    int masterLeft_ = 0;
    int cueLeft_ = -1;
    bool splitCue_ = false;
    bool fourBandEQ_ = false;
    int deckCount_ = 2;
    std::string deckModeRaw_ = "standard";
    std::string paletteRaw_ = "spectrum";
    std::string appearance_ = "dark";
    double waveformZoom_ = 6.0;
    double lookaheadMillis_ = 30.0;
    std::string exportFormatRaw_ = "wav24";
    AnthropicSettings anthropic_;
    std::vector<AnthropicModel> verifiedModels_;
};

}  // namespace kova
