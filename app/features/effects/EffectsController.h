#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "design/ContinuousControl.h"
#include "engine/EngineTypes.h"
#include "library/LibraryDocument.h"
#include "shell/AppModel.h"

namespace kova {

class DJEngine;

// The rules of the effects screen, testable without widgets: which rack is shown, what the
// racks hold (read once per refresh), what is enabled, what a click does, the texts, and the
// saved chains.
//
// Design: a main-thread QObject over the model. refresh() reads the five racks from the engine
// once and emits changed(); the view lays out and repaints from that. The chain store is
// SQLite: saving, deleting and listing chains run on the model's task pool and come back through
// AppModel::runInBackground guarded by the controller, each answer tagged with a generation so
// an older listing never lands over a newer one. Engine calls (add, bypass, move, remove, apply
// a chain) are lock-free pushes and stay on the main thread.
class EffectsController : public QObject {
    Q_OBJECT
public:
    static constexpr int rackCapacity = 8;

    explicit EffectsController(AppModel& model, QObject* parent = nullptr);

    // ---- State of the last refresh
    // The shown rack: none for the master rack, else a deck 0 ... 3.
    std::optional<int> rack() const;
    const std::vector<EffectSlotStatus>& slots() const { return slots_; }
    // The effects switched on in a rack.
    int activeCount(std::optional<int> rack) const;
    // Room for one more effect in the shown rack.
    bool canAdd() const { return static_cast<int>(slots_.size()) < rackCapacity; }
    // A kind not yet in the shown rack (a rack holds each kind once).
    bool canAdd(EffectKind kind) const;
    bool canSave() const { return !slots_.empty(); }
    const std::vector<LibraryDocument>& chains() const { return chains_; }
    // A chain store call is on its way.
    bool storeBusy() const { return pendingStoreCalls_ > 0; }

    // ---- Texts
    static QString description(std::optional<int> rack);
    // The flow row's two ends: "Mix" → "Master" on the master rack, "Deck X" → "Fader" on a deck.
    static QString inputText(std::optional<int> rack);
    static QString outputText(std::optional<int> rack);
    // What a reader hears once an effect is added: "Echo added to the Deck A rack".
    static std::string addedText(EffectKind kind, std::optional<int> rack);

    // ---- Actions
    void refresh();
    void selectRack(std::optional<int> rack);
    void add(EffectKind kind);
    void bypassAll();
    // By kind, looked up in the engine's rack at the moment of the call; nothing when it is gone.
    void remove(EffectKind kind);
    void move(EffectKind kind, int offset);

    // ---- An effect card's actions, on the card's own rack (which need not be the shown one).
    // Each looks the kind up in the engine's rack at the moment of the call (a kind is unique
    // within a rack), so a move, removal or chain load made in the same tick, by a script or by
    // MIDI, never lets a press reach another effect; when the kind is gone nothing happens. The
    // clicks refresh at once; knob drags (mix, parameters) come many times a tick and show at the
    // next pulse.
    static std::optional<int> currentSlot(const DJEngine& engine, std::optional<int> rack, EffectKind kind);
    void remove(std::optional<int> rack, EffectKind kind);
    void move(std::optional<int> rack, EffectKind kind, int offset);
    // Switches the effect on when it is off now, else off.
    void togglePower(std::optional<int> rack, EffectKind kind);
    void setMix(std::optional<int> rack, EffectKind kind, double mix);
    // Back to the catalog's mix of the kind.
    void resetMix(std::optional<int> rack, EffectKind kind);
    // A switch parameter: on (1) when it reads below one half now, else off (0).
    void toggleParameter(std::optional<int> rack, EffectKind kind, int parameter);
    void resetParameter(std::optional<int> rack, EffectKind kind, int parameter);
    // A knob's position 0 ... 1, written through the parameter's address (which names the kind).
    void setParameterPosition(std::optional<int> rack, EffectKind kind, int parameter, double position);
    // A knob's position and value text as the model reads them now.
    AppModel::ParamReading parameterReading(std::optional<int> rack, EffectKind kind, int parameter) const;
    // A parameter knob's value in the parameter's own unit (decibels, hertz, milliseconds, beats),
    // read from `knob` and written through the parameter's address as a drag's value is; none for
    // a switch or a parameter the catalog does not list.
    std::optional<ContinuousControl::Units> parameterUnits(std::optional<int> rack, EffectKind kind, int parameter,
                                                           const ContinuousControl& knob);
    // The save dialog's Save: the typed name trimmed; an empty name saves nothing.
    void save(const std::string& typedName);
    void load(const LibraryDocument& document);
    void deleteChain(const LibraryDocument& document);
    // Lists the saved chains again.
    void reloadChains();

    // Runs on the task pool before every chain store call. For tests that hold a write back.
    static void setStoreHookForTesting(std::function<void()> hook);

Q_SIGNALS:
    void changed();
    void chainsChanged();

private:
    struct StoreAnswer {
        std::vector<LibraryDocument> chains;
        std::optional<std::string> error;
    };
    void callStore(std::function<void(class LibraryStore&)> write, std::function<void(const StoreAnswer&)> then);

    AppModel& model_;
    std::vector<EffectSlotStatus> slots_;
    std::array<int, 5> activeCounts_{};  // master, decks A ... D
    std::vector<LibraryDocument> chains_;
    std::uint64_t chainsGeneration_ = 0;
    int pendingStoreCalls_ = 0;
};

}  // namespace kova
