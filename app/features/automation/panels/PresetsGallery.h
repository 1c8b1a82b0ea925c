#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "script/tools/ScriptPresets.h"

class QLineEdit;
class QVBoxLayout;

namespace kova {

class AppModel;
class AutomationStudioState;
class PanelText;

// What the gallery shows of a preset once it has been compiled.
struct PresetFacts {
    std::vector<std::string> decks;    // letters, in deck order
    std::vector<std::string> effects;  // sorted
    std::optional<double> lengthBeats;
    bool usesEvents = false;
    bool compiles = false;

    bool operator==(const PresetFacts&) const = default;
};

// The studio's presets mode: the built-in presets as cards in category sections, narrowed by a
// search, each with its facts and Open, Simulate and Run. The facts come from one compile of
// every preset on the model's task pool each time a gallery is made; they are assigned in one
// step, and dropped when the gallery is gone by then.
class PresetsGallery : public QWidget {
    Q_OBJECT
public:
    PresetsGallery(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    // Every word of the folded search occurs in the folded name, summary and category title.
    static bool matches(const ScriptPreset& preset, const std::string& search);
    // Compiles every preset (any thread).
    static std::map<std::string, PresetFacts> compileFacts();
    // "32 beats · 8 bars", "until stopped (events)", "until stopped".
    static QString lengthText(const PresetFacts& facts);
    // The effect names joined, or "No effect".
    static QString effectsText(const std::optional<PresetFacts>& facts);

    const std::map<std::string, PresetFacts>& facts() const { return facts_; }
    bool factsArrived() const { return factsArrived_; }
    void setSearch(const QString& text);
    // The names of the presets shown, in order, and the titles of the sections shown.
    std::vector<std::string> visiblePresets() const;
    std::vector<std::string> visibleSections() const;

    void openInEditor(const ScriptPreset& preset);
    void simulate(const ScriptPreset& preset);
    void run(const ScriptPreset& preset);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Card {
        const ScriptPreset* preset;
        QWidget* widget;
        QWidget* factsLine;
        PanelText* effects;
    };
    struct Section {
        PresetCategory category;
        QWidget* title;
        QWidget* grid;
    };
    void applySearch();
    void applyFacts(std::map<std::string, PresetFacts> facts);
    void fillFactsLine(Card& card);

    AppModel& model_;
    AutomationStudioState& studio_;
    QLineEdit* search_;
    PanelText* noMatch_;
    std::vector<Card> cards_;
    std::vector<Section> sections_;
    std::map<std::string, PresetFacts> facts_;
    bool factsArrived_ = false;
};

}  // namespace kova
