#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/BeatGrid.h"
#include "analysis/KeyEstimate.h"
#include "analysis/WaveformSummary.h"
#include "dsp/EffectCatalog.h"

namespace kova {

// What a deck holds.
struct LoadedTrack {
    std::optional<std::int64_t> libraryID;
    std::optional<std::filesystem::path> url;
    std::string title;
    std::string artist;
    double duration = 0;        // seconds
    double sampleRate = 44100;  // the decoded buffer's own rate; deck positions count these frames
    std::optional<BeatGrid> grid;
    std::optional<KeyEstimate> key;
    double bpmConfidence = 0;
    // Shared, never changed once loaded: a status read or a copy of the track shares the one
    // summary (several hundred kilobytes for a long track) instead of copying it.
    std::shared_ptr<const WaveformSummary> waveform;

    // Compares libraryID, url, title, duration, grid and key only.
    friend bool operator==(const LoadedTrack& a, const LoadedTrack& b);
};

struct LoopRegion {
    double start = 0;  // seconds
    double end = 0;    // seconds
    bool active = false;
    friend bool operator==(const LoopRegion&, const LoopRegion&) = default;
};

// A read-only view of one deck.
struct DeckStatus {
    int index = 0;
    std::optional<LoadedTrack> track;
    bool playing = false;
    double position = 0;   // seconds
    double rate = 1;
    double trackBPM = 0;
    double bpm = 0;
    double beat = 0;
    bool keylock = false;
    double keyShift = 0;   // semitones
    bool sync = false;
    bool quantize = true;
    bool reverse = false;
    bool isMaster = false;
    double cuePoint = 0;   // seconds
    std::array<std::optional<double>, 8> hotcues{};  // seconds
    std::optional<LoopRegion> loop;
    float peak = 0;
    float rms = 0;

    DeckStatus() = default;
    explicit DeckStatus(int deckIndex) : index(deckIndex) {}

    double remaining() const { return std::max((track ? track->duration : 0.0) - position, 0.0); }
    // "A" ... "D"; index must be 0-3.
    std::string letter() const;

    friend bool operator==(const DeckStatus&, const DeckStatus&) = default;
};

struct EffectSlotStatus {
    EffectKind kind = EffectKind::reverb;
    bool enabled = false;
    float mix = 1;
    std::vector<float> values;  // one per catalog parameter, catalog order

    std::string id() const { return std::string(toString(kind)); }
    friend bool operator==(const EffectSlotStatus&, const EffectSlotStatus&) = default;
};

struct EffectChain {
    std::string name;
    std::vector<EffectSlotStatus> slots;
    friend bool operator==(const EffectChain&, const EffectChain&) = default;
};

// Every key required on reading; a wrong type or an unknown kind throws nlohmann::json's error.
void to_json(nlohmann::json& j, const EffectSlotStatus& s);
void from_json(const nlohmann::json& j, EffectSlotStatus& s);
void to_json(nlohmann::json& j, const EffectChain& c);
void from_json(const nlohmann::json& j, EffectChain& c);

struct EngineEvent {
    enum class Kind { deck, deviceLost, devicesChanged };
    Kind kind = Kind::deck;
    int deck = 0;         // deck
    std::string name;     // deck: "play", "pause", "loaded", "trackEnd", "beat"; deviceLost: detail

    static EngineEvent deckEvent(int index, std::string eventName) {
        return EngineEvent{Kind::deck, index, std::move(eventName)};
    }
    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

struct ClockState {
    double beat = 0;
    double bpm = 0;
    std::int64_t sampleTime = 0;
    std::optional<int> masterDeck;
    friend bool operator==(const ClockState&, const ClockState&) = default;
};

struct EngineConfiguration {
    double sampleRate = 48000;
    int bufferFrames = 256;
    std::optional<std::string> deviceUID;  // absent = the system's default output
    friend bool operator==(const EngineConfiguration&, const EngineConfiguration&) = default;
};

// Output channel indexes of the device; -1 = none.
struct EngineRouting {
    int masterLeft = 0;
    int masterRight = 1;
    int cueLeft = -1;
    int cueRight = -1;
    bool splitCue = false;
    friend bool operator==(const EngineRouting&, const EngineRouting&) = default;
};

}  // namespace kova
