#pragma once

#include <QWidget>

#include <optional>
#include <unordered_map>
#include <vector>

#include "features/automation/builder/VBModel.h"

class QMenu;
class QVBoxLayout;

namespace kova {

class VBBlockView;
class VBConnector;
class VBPlainButton;
class VisualBuilderState;

// One list of blocks of the builder's flow (the graph's top level, or the body or else list of a
// block): connector, card, …, connector and the Add Block menu.
//
// Cards keep their identity: setBlocks() updates the card of each block id in place, makes cards
// only for ids it has not shown, deletes those of vanished ids (later, since the click that
// removed a block may still be running inside its card) and moves cards when blocks moved. So a
// field being typed in is never recreated by the graph change its own keystroke made.
class VBBlockList : public QWidget {
    Q_OBJECT
public:
    VBBlockList(VisualBuilderState& builder, std::optional<UUID> parent, VBSlot slot, bool topLevel,
                QWidget* parentWidget = nullptr);

    // From this many new cards at once, the list is laid out once for all of them.
    static constexpr std::ptrdiff_t batchFrom = 16;

    void setBlocks(const std::vector<VBBlock>& blocks);
    // Appends a new block of this kind to this list of the current graph; nothing when the
    // parent block is gone.
    void add(const VBKind& kind);

    VBBlockView* card(const UUID& id) const;
    std::vector<VBBlockView*> cards() const { return order_; }
    VBPlainButton* addButton() const { return addButton_; }
    QMenu* addMenu() const { return addMenu_; }
    int connectorCount() const { return static_cast<int>(connectors_.size()); }

private:
    void relayout();

    VisualBuilderState& builder_;
    std::optional<UUID> parent_;
    VBSlot slot_;
    bool topLevel_;
    QVBoxLayout* layout_;
    std::unordered_map<UUID, VBBlockView*> cards_;
    std::vector<VBBlockView*> order_;
    std::vector<VBConnector*> connectors_;
    VBPlainButton* addButton_;
    QMenu* addMenu_;
};

}  // namespace kova
