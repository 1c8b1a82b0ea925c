/*
 * Lays out a list of blocks as a lazily made column of connector and card pairs, with a last
 * connector and an add menu below. blocks_ is the data and LazyRows holds the widgets: its
 * callbacks receive only an index and read the block from blocks_, so blocks_ has to be current
 * before LazyRows is told of a change. Adding goes the other way, through an edited copy of the
 * builder's graph, and leaves blocks_ alone until setBlocks() brings the new list.
 */
#include "features/automation/builder/VBBlockList.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "design/LazyRows.h"
#include "design/Symbols.h"
#include "features/automation/builder/VBBlockView.h"
#include "features/automation/builder/VBCard.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VisualBuilderState.h"

namespace kova {

namespace {

// A block's place in the list: the connector above it and its card.
class VBCardSlot : public QWidget {
public:
    VBCardSlot(VisualBuilderState& builder, const VBBlock& block, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new VBConnector(this), 0, Qt::AlignLeft);
        card_ = new VBBlockView(builder, block, this);
        column->addWidget(card_, 0, Qt::AlignLeft);
    }
    VBBlockView* card() const { return card_; }

private:
    VBBlockView* card_;
};

// A card is kept while its block is listed with a kind of the same case; a block of another case
// is shown by a card made anew.
QString keyOf(const VBBlock& block) {
    // The case index is part of the key because a card's editor and heading are made for one case.
    // A block whose index goes from 1 to 4 under the same id gets a new key, and so a new card.
    return QString::fromStdString(block.id.toString()) + QLatin1Char(':') + QString::number(block.kind.node.index());
}

}  // namespace

VBBlockList::VBBlockList(VisualBuilderState& builder, std::optional<UUID> parent, VBSlot slot, bool topLevel,
                         QWidget* parentWidget)
    : QWidget(parentWidget), builder_(builder), parent_(parent), slot_(slot), topLevel_(topLevel) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the widget's minimum and maximum size to the layout, so the list follows its rows as
    // they grow or shrink.
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);

    LazyRows::Rows rows;
    rows.make = [this](int index, QWidget* parent) -> QWidget* {
        const VBBlock& block = blocks_[static_cast<std::size_t>(index)];
        auto* slot = new VBCardSlot(builder_, block, parent);
        // The card was just built from this same block, so this call only gives it its place,
        // which sets the move buttons.
        slot->card()->setBlock(block, index, static_cast<int>(blocks_.size()));
        return slot;
    };
    rows.show = [this](QWidget& slot, int index) {
        static_cast<VBCardSlot&>(slot).card()->setBlock(blocks_[static_cast<std::size_t>(index)], index,
                                                        static_cast<int>(blocks_.size()));
    };
    rows_ = new LazyRows(Qt::Vertical, std::move(rows), this);
    layout->addWidget(rows_, 0, Qt::AlignLeft);
    layout->addWidget(new VBConnector(this), 0, Qt::AlignLeft);

    addButton_ = new VBPlainButton("plus.circle.fill", "Add Block", KOVA::systemFont(11, QFont::Medium),
                                   KOVA::Palette::accent, this);
    addButton_->setObjectName(topLevel ? "automation-builder-add" : "automation-builder-add-nested");
    addMenu_ = new QMenu(addButton_);
    addMenu_->setObjectName(topLevel ? "automation-builder-add-menu" : "automation-builder-add-nested-menu");
    for (const VBEditRules::AddItem& item : VBEditRules::addItems(topLevel)) {
        QAction* action = addMenu_->addAction(item.title);
        const VBEditRules::AddChoice choice = item.choice;
        connect(action, &QAction::triggered, this, [this, choice] { add(VBEditRules::newKind(choice)); });
        // The separator is an action of the menu too, so actions and items no longer share the
        // same index after it.
        if (choice == VBEditRules::AddChoice::event) addMenu_->addSeparator();
    }
    // The symbols are drawn when the menu opens, in the appearance shown then; a long graph has
    // many lists whose menus never open.
    connect(addMenu_, &QMenu::aboutToShow, this, [this] {
        const std::vector<VBEditRules::AddItem> items = VBEditRules::addItems(topLevel_);
        std::size_t next = 0;
        for (QAction* action : addMenu_->actions()) {
            // Pairs the nth action that is not a separator with the nth item; this holds because
            // both come from addItems() with the same topLevel value. With a separator after the
            // first item, actions 0, 2 and 3 take items 0, 1 and 2.
            if (action->isSeparator() || next >= items.size()) continue;
            action->setIcon(
                QIcon(Symbols::pixmap(items[next++].symbol, 14, KOVA::Palette::textPrimary, 2.0)));
        }
    });
    addButton_->setMenu(addMenu_);
    layout->addWidget(addButton_, 0, Qt::AlignLeft);
}

int VBBlockList::count() const { return rows_->count(); }

VBBlockView* VBBlockList::card(const UUID& id) const {
    const auto block = std::find_if(blocks_.begin(), blocks_.end(), [&](const VBBlock& b) { return b.id == id; });
    // Null has two causes: the id is not in blocks_, or LazyRows gives no row for its key. Callers
    // have to check for it even when the block is listed.
    if (block == blocks_.end()) return nullptr;
    auto* slot = static_cast<VBCardSlot*>(rows_->row(keyOf(*block)));
    return slot == nullptr ? nullptr : slot->card();
}

std::vector<VBBlockView*> VBBlockList::cards() const {
    std::vector<VBBlockView*> out;
    for (QWidget* slot : rows_->madeRows()) out.push_back(static_cast<VBCardSlot*>(slot)->card());
    return out;
}

// Counts made rows, not blocks: with 3 rows made out of 50 blocks the result is 4.
int VBBlockList::connectorCount() const { return static_cast<int>(rows_->madeRows().size()) + 1; }

VBBlockView* VBBlockList::reveal(int index) {
    auto* slot = static_cast<VBCardSlot*>(rows_->reveal(index));
    return slot == nullptr ? nullptr : slot->card();
}

void VBBlockList::setBlocks(const std::vector<VBBlock>& blocks) {
    // Compares ids and cases in order, not contents. Editing a field of B in A, B, C keeps the
    // cards; A, C, B or a list of another length does not.
    const bool sameCards = std::equal(blocks.begin(), blocks.end(), blocks_.begin(), blocks_.end(),
                                      [](const VBBlock& a, const VBBlock& b) {
                                          return a.id == b.id && a.kind.node.index() == b.kind.node.index();
                                      });
    // Must come before showAgain() and setKeys(), since the row callbacks index into blocks_.
    blocks_ = blocks;
    if (sameCards) {
        rows_->showAgain();
        return;
    }
    std::vector<QString> keys;
    keys.reserve(blocks_.size());
    for (const VBBlock& block : blocks_) keys.push_back(keyOf(block));
    rows_->setKeys(std::move(keys));
}

void VBBlockList::add(const VBKind& kind) {
    VBGraph edited = builder_.graph();
    VBTree::append(VBBlock::make(kind), parent_, slot_, edited.blocks);
    // An append that found no parent leaves the copy equal to the graph, and replace() is then not
    // called.
    if (edited == builder_.graph()) return;
    builder_.replace(edited);
}

}  // namespace kova

#include "moc_VBBlockList.cpp"
