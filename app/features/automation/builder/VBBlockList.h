#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "features/automation/builder/VBModel.h"

class QMenu;
class QVBoxLayout;

namespace kova {

class LazyRows;
class VBBlockView;
class VBPlainButton;
class VisualBuilderState;

// One list of blocks of the builder's flow (the graph's top level, or the body or else list of a
// block): connector, card, …, connector and the Add Block menu.
//
// Cards keep their identity: setBlocks() updates the card of each block id in place, makes cards
// only for ids it has not shown, deletes those of vanished ids (later, since the click that
// removed a block may still be running inside its card) and moves cards when blocks moved. So a
// field being typed in is never recreated by the graph change its own keystroke made. Cards are
// made for the blocks near the part of the flow shown (a graph holds up to a thousand blocks,
// each card a few controls), and as they scroll into view.
class VBBlockList : public QWidget {
    Q_OBJECT
public:
    VBBlockList(VisualBuilderState& builder, std::optional<UUID> parent, VBSlot slot, bool topLevel,
                QWidget* parentWidget = nullptr);

    void setBlocks(const std::vector<VBBlock>& blocks);
    // Appends a new block of this kind to this list of the current graph; nothing when the
    // parent block is gone.
    void add(const VBKind& kind);

    // How many blocks the list shows, and the cards made for them, in order.
    int count() const;
    VBBlockView* card(const UUID& id) const;
    std::vector<VBBlockView*> cards() const;
    // Makes the card of the block at `index` and scrolls the flow to it.
    VBBlockView* reveal(int index);
    VBPlainButton* addButton() const { return addButton_; }
    QMenu* addMenu() const { return addMenu_; }
    // One above each card made, and one above the Add Block menu.
    int connectorCount() const;

private:
    VisualBuilderState& builder_;
    std::optional<UUID> parent_;
    VBSlot slot_;
    bool topLevel_;
    std::vector<VBBlock> blocks_;
    LazyRows* rows_;
    VBPlainButton* addButton_;
    QMenu* addMenu_;
};

}  // namespace kova
