#pragma once

#include "engine/EngineTypes.h"
#include "library/LibraryDocument.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <map>
#include <optional>
#include <vector>

class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace kova {

class AppModel;
class EffectModule;
class EffectsController;
class EmptyState;
class TokenLabel;
class ToolbarButton;

// A rack choice of the effects screen's toolbar: badge, title and the "n on" count.
class RackButton : public QAbstractButton {
    Q_OBJECT
public:
    RackButton(std::optional<int> rack, const QString& title, QWidget* parent = nullptr);
    std::optional<int> rack() const { return rack_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void setActiveCount(int count);
    int activeCount() const { return count_; }
    QString countText() const { return count_ > 0 ? QString::number(count_) + " on" : QString(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> rack_;
    bool selected_ = false;
    int count_ = 0;
};

// The effects screen: the five racks, the selected rack's signal flow of effect cards, adding
// effects, bypassing everything and the saved chains.
//
// Design: a thin view over EffectsController, which holds the rules, the texts and the racks as
// read at each pulse, and runs the chain store calls off the main thread. The view lays out,
// forwards clicks and repaints on the controller's signals. Cards are kept by effect kind: a
// pulse updates them in place, and the row is laid out again only when the rack's sequence of
// kinds changed, so a knob drag or the focus survives the per-tick re-read.
class EffectsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rackCapacity = 8;

    explicit EffectsView(AppModel& model, QWidget* parent = nullptr);

    EffectsController& controller() const { return *controller_; }
    void refresh();
    // Runs the Add Effect choice for a kind.
    void add(EffectKind kind);
    void bypassAll();
    // The save dialog's Save: trims the name and saves the selected rack's chain (the store write
    // runs off the main thread; chains() follows when it is done).
    void save(const QString& typedName);
    void load(const LibraryDocument& document);
    void deleteChain(const LibraryDocument& document);
    void reload();
    // Opens the save dialog (window-modal, not blocking).
    void requestSave();

    const std::vector<LibraryDocument>& chains() const;
    const std::array<RackButton*, 5>& rackButtons() const { return rackButtons_; }
    ToolbarButton* addButton() const { return add_; }
    ToolbarButton* chainsButton() const { return chainsButton_; }
    QMenu* addMenu() const { return addMenu_; }
    QMenu* chainsMenu() const { return chainsMenu_; }
    EmptyState* emptyState() const { return empty_; }
    TokenLabel* descriptionLabel() const { return description_; }
    // The cards in rack order, and the texts of the flow row's terminals.
    std::vector<EffectModule*> modules() const;
    QStringList terminalTexts() const;
    // Rebuilds the two menus as they would open now.
    void rebuildAddMenu();
    void rebuildChainsMenu();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void layoutRow(const std::vector<EffectSlotStatus>& slots);
    void showSlots(const std::vector<EffectSlotStatus>& slots);

    AppModel& model_;
    EffectsController* controller_;
    std::array<RackButton*, 5> rackButtons_{};
    ToolbarButton* add_;
    QMenu* addMenu_;
    ToolbarButton* chainsButton_;
    QMenu* chainsMenu_;
    ToolbarButton* bypass_;
    TokenLabel* description_;
    EmptyState* empty_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    std::map<EffectKind, EffectModule*> cards_;
    std::vector<EffectKind> shownKinds_;
    std::optional<int> shownRack_;
    bool rowBuilt_ = false;
};

}  // namespace kova
