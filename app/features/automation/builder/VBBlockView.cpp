/*
 * Shows one block as a card and turns what the user does on it into changes of the builder's
 * graph. Edits leave through set(), moves and removal through an edited copy of the whole graph;
 * accepted changes return through setBlock(), which refreshes the controls. block_ is therefore
 * the last block handed to the card, not a place to write edits. Heading and editor are chosen
 * once, in the constructor, so a card can serve only blocks of the case it was made for.
 */
#include "features/automation/builder/VBBlockView.h"

#include <QHBoxLayout>

#include "features/automation/builder/VBKindEditors.h"
#include "features/automation/builder/VisualBuilderState.h"

namespace kova {

namespace {

struct Look {
    const char* symbol;
    const char* title;
    KOVA::Color tint;
};

// Symbol and title depend on the case alone, but the tint of a deck action depends on its deck.
// That is why setBlock() looks the tint up again and leaves the heading as it is.
Look lookOf(const VBKind& kind) {
    return std::visit(
        [](const auto& node) -> Look {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, VBKind::Event>)
                return {"antenna.radiowaves.left.and.right", "Trigger: event", KOVA::Palette::accent};
            if constexpr (std::is_same_v<T, VBKind::Wait>)
                return {"hourglass", "Wait", KOVA::Palette::textSecondary};
            if constexpr (std::is_same_v<T, VBKind::DeckAction>)
                return {"opticaldisc", "Deck action", KOVA::deck(node.deck)};
            if constexpr (std::is_same_v<T, VBKind::SetParam>)
                return {"slider.vertical.3", "Mixer action: set parameter", KOVA::Palette::accentSecondary};
            if constexpr (std::is_same_v<T, VBKind::Effect>)
                return {"sparkles", "Effect action", KOVA::Palette::accent};
            if constexpr (std::is_same_v<T, VBKind::Over>)
                return {"line.diagonal.arrow", "Parameter automation", KOVA::Palette::warning};
            if constexpr (std::is_same_v<T, VBKind::Condition>)
                return {"arrow.triangle.branch", "Condition", KOVA::Palette::accentSecondary};
            if constexpr (std::is_same_v<T, VBKind::Loop>) return {"repeat", "Loop", KOVA::Palette::success};
            if constexpr (std::is_same_v<T, VBKind::Stop>)
                return {"stop.fill", "Stop the automation", KOVA::Palette::danger};
        },
        kind.node);
}

VBPlainButton* control(const char* symbol, const QString& help, const QString& label, QWidget* parent) {
    auto* button = new VBPlainButton(symbol, {}, KOVA::systemFont(10, QFont::DemiBold),
                                     KOVA::Palette::textSecondary, parent);
    button->setToolTip(help);
    button->setAccessibleName(label);
    return button;
}

}  // namespace

VBBlockView::VBBlockView(VisualBuilderState& builder, const VBBlock& block, QWidget* parent)
    : VBCard(lookOf(block.kind).symbol, lookOf(block.kind).title, lookOf(block.kind).tint, parent),
      builder_(builder),
      block_(block) {
    setAccessibleName(title());
    auto* controls = new QWidget(this);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    up_ = control("chevron.up", "Move up", "Move block up", controls);
    down_ = control("chevron.down", "Move down", "Move block down", controls);
    remove_ = control("xmark", "Remove block", "Remove block", controls);
    row->addWidget(up_);
    row->addWidget(down_);
    row->addWidget(remove_);
    setControls(controls);
    connect(up_, &QAbstractButton::clicked, this, [this] { move(-1); });
    connect(down_, &QAbstractButton::clicked, this, [this] { move(1); });
    connect(remove_, &QAbstractButton::clicked, this, &VBBlockView::removeBlock);

    // The editor gets the card itself, because its write() calls the card's set().
    editor_ = makeKindEditor(block.kind, *this, builder_, this);
    content()->addWidget(editor_, 0, Qt::AlignLeft);
    editor_->show(block_.kind);
}

VBBlockView::~VBBlockView() = default;

void VBBlockView::setBlock(const VBBlock& block, int index, int count) {
    // The place is handled before the block is compared, since a moved block is often equal to the
    // one shown. index_ and count_ start at -1, so the first call sets both buttons. With 3
    // blocks, index 0 can only move down, index 2 only up, and a lone block has both buttons off.
    if (index != index_ || count != count_) {
        index_ = index;
        count_ = count;
        up_->setEnabled(index > 0);
        down_->setEnabled(index < count - 1);
    }
    // Skips showing the editor again when nothing in the block changed, for instance when only its
    // neighbours did.
    if (block == block_) return;
    block_ = block;
    setTint(lookOf(block_.kind).tint);
    editor_->show(block_.kind);
}

void VBBlockView::set(const VBKind& kind) {
    // The id is copied first because setBlock() can overwrite block_ while update() is still
    // running.
    const UUID id = block_.id;
    builder_.update(id, [&kind](VBKind& shown) { shown = kind; });
    // A change the graph took has come back through setBlock(); a refused one leaves the picker
    // showing the user's choice, so the editor shows the block again.
    editor_->show(block_.kind);
}

void VBBlockView::move(int offset) {
    VBGraph edited = builder_.graph();
    VBTree::move(block_.id, offset, edited.blocks);
    // A move that leaves the order as it was, or a block no longer in the graph, gives an equal
    // copy, and nothing is installed.
    if (edited == builder_.graph()) return;
    builder_.replace(edited);
}

void VBBlockView::removeBlock() {
    // Works on a copy of the graph, so the builder sees the removal as one replacement and not as
    // a half-edited tree.
    VBGraph edited = builder_.graph();
    VBTree::remove(block_.id, edited.blocks);
    if (edited == builder_.graph()) return;
    builder_.replace(edited);
}

}  // namespace kova

#include "moc_VBBlockView.cpp"
