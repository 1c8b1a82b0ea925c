#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/runtime/AutomationTarget.h"
#include "script/runtime/SimulationConfig.h"

namespace kova {

// The offline automation target: a small model of decks, a master clock and a store of written
// values, so that an automation can be dry-run without the audio engine. Time moves only in
// step(); deck events are queued with their beat for the driver to drain and post.
//
// Design: owned by one driver (a debug session) and used from one thread at a time. The rig
// counts time in master beats from 0; deck positions, lengths, cues and loops are in the track's
// own beats.
class SimulatedRig final : public AutomationTarget {
public:
    struct Loop {
        double start = 0;
        double length = 0;
        bool operator==(const Loop&) const = default;
    };

    struct Deck {
        bool loaded = false;
        bool playing = false;     // only ever true while loaded
        double trackBPM = 0;      // 0 = no tempo
        double rate = 1;
        double lengthBeats = 0;
        double positionBeats = 0;
        double cueBeats = 0;
        std::map<int, double> hotcues;
        std::optional<Loop> loop;
        std::optional<Loop> lastLoop;
        std::optional<double> loopInBeat;
        std::string title;
        std::string key;
        std::optional<double> brakeRemaining;   // master beats left before a braking deck stops

        bool operator==(const Deck&) const = default;
    };

    struct QueuedEvent {
        EventKey event;
        double beat = 0;
        bool operator==(const QueuedEvent&) const = default;
    };

    // Throws SimulationConfigError for more than four decks (deck letters and compiled scripts
    // know decks A to D only).
    explicit SimulatedRig(const SimulationConfig& config);

    std::optional<Value> read(const ParamAddress& address) override;
    // Takes effect at once; the beat and the glide are ignored (ramps arrive as a series of writes).
    void write(const ParamAddress& address, const Value& value, double atBeat, double rampBeats) override;
    std::optional<std::string> perform(const ActionAddress& action, std::span<const Value> args, double atBeat) override;
    double clockBPM() const override;

    // Advances the rig by `beats` master beats.
    void step(double beats);
    // The queued deck events in the order raised; empties the queue.
    std::vector<QueuedEvent> drainEvents();
    // The same into a caller's buffer, whose storage the queue then reuses.
    void drainEvents(std::vector<QueuedEvent>& into);

    const std::vector<Deck>& decks() const { return decks_; }
    const std::unordered_map<ParamAddress, Value>& values() const { return values_; }
    double freeBPM() const { return freeBPM_; }
    double beat() const { return beat_; }
    std::optional<int> masterDeck() const { return masterDeck_; }
    const std::vector<QueuedEvent>& pendingEvents() const { return pendingEvents_; }

    // The titles load and loadNext can put on a deck; the driver may replace them.
    std::vector<std::string> library{"Track A", "Track B", "Night Drive", "Solar Wind", "Deep Current"};

private:
    std::optional<std::string> performDeck(int index, const std::string& name, std::span<const Value> args, double beat);
    void updateMaster();
    void syncDeck(int index);
    void reset(int index, double beat);
    double quantized(int index, double trackBeat) const;
    std::optional<double> beatsArg(int index, std::span<const Value> args, std::size_t position) const;
    bool flagIs(int index, const char* key, bool value) const;
    void queue(int index, const char* name, double beat);

    std::vector<Deck> decks_;
    std::unordered_map<ParamAddress, Value> values_;
    double freeBPM_ = 128;
    double beat_ = 0;
    std::optional<int> masterDeck_;
    std::vector<QueuedEvent> pendingEvents_;
};

}  // namespace kova
