#pragma once

#include "features/automation/builder/VBCard.h"
#include "features/automation/builder/VBModel.h"

namespace kova {

class VBKindEditor;
class VBPlainButton;
class VisualBuilderState;

// One block of the builder's graph as a card: the inline editor of its kind and its move up,
// move down and remove controls. Every edit writes the block's whole new kind through the
// builder's update(); moves and removes install an edited graph through replace(). The card is
// kept while its block id is in the graph and updated in place when the block changes; what it
// shows never reports an edit.
class VBBlockView : public VBCard {
    Q_OBJECT
public:
    VBBlockView(VisualBuilderState& builder, const VBBlock& block, QWidget* parent = nullptr);
    ~VBBlockView() override;

    // The block and its place in its list (for the move controls).
    void setBlock(const VBBlock& block, int index, int count);
    const VBBlock& block() const { return block_; }
    // Whether the card shows blocks of this kind's case.
    bool holds(const VBKind& kind) const { return kind.node.index() == block_.kind.node.index(); }

    VBKindEditor* editor() const { return editor_; }
    VBPlainButton* moveUpButton() const { return up_; }
    VBPlainButton* moveDownButton() const { return down_; }
    VBPlainButton* removeButton() const { return remove_; }

    // Writes the block's new kind; when that leaves the graph as it was, the editor goes back to
    // showing the block (a refused choice does not stay on screen).
    void set(const VBKind& kind);

private:
    void move(int offset);
    void removeBlock();

    VisualBuilderState& builder_;
    VBBlock block_;
    int index_ = -1;
    int count_ = -1;
    VBKindEditor* editor_ = nullptr;
    VBPlainButton* up_;
    VBPlainButton* down_;
    VBPlainButton* remove_;
};

// The content of one kind's card. show() puts a kind of its case on the controls without
// reporting anything; edits go to the card's set().
class VBKindEditor : public QWidget {
    Q_OBJECT
public:
    VBKindEditor(VBBlockView& card, QWidget* parent) : QWidget(parent), card_(card) {}
    virtual void show(const VBKind& kind) = 0;

protected:
    void write(const VBKind::Node& node) { card_.set(VBKind{node}); }
    VBBlockView& card_;
};

}  // namespace kova
