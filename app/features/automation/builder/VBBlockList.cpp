#include "features/automation/builder/VBBlockList.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "design/FocusChain.h"
#include "design/Symbols.h"
#include "features/automation/builder/VBBlockView.h"
#include "features/automation/builder/VBCard.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VisualBuilderState.h"

namespace kova {

VBBlockList::VBBlockList(VisualBuilderState& builder, std::optional<UUID> parent, VBSlot slot, bool topLevel,
                         QWidget* parentWidget)
    : QWidget(parentWidget), builder_(builder), parent_(parent), slot_(slot), topLevel_(topLevel) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setSizeConstraint(QLayout::SetMinAndMaxSize);

    addButton_ = new VBPlainButton("plus.circle.fill", "Add Block", KOVA::systemFont(11, QFont::Medium),
                                   KOVA::Palette::accent, this);
    addButton_->setObjectName(topLevel ? "automation-builder-add" : "automation-builder-add-nested");
    addMenu_ = new QMenu(addButton_);
    addMenu_->setObjectName(topLevel ? "automation-builder-add-menu" : "automation-builder-add-nested-menu");
    for (const VBEditRules::AddItem& item : VBEditRules::addItems(topLevel)) {
        QAction* action = addMenu_->addAction(item.title);
        const VBEditRules::AddChoice choice = item.choice;
        connect(action, &QAction::triggered, this, [this, choice] { add(VBEditRules::newKind(choice)); });
        if (choice == VBEditRules::AddChoice::event) addMenu_->addSeparator();
    }
    // The symbols are drawn when the menu opens, in the appearance shown then; a long graph has
    // many lists whose menus never open.
    connect(addMenu_, &QMenu::aboutToShow, this, [this] {
        const std::vector<VBEditRules::AddItem> items = VBEditRules::addItems(topLevel_);
        std::size_t next = 0;
        for (QAction* action : addMenu_->actions()) {
            if (action->isSeparator() || next >= items.size()) continue;
            action->setIcon(
                QIcon(Symbols::pixmap(items[next++].symbol, 14, KOVA::Palette::textPrimary, 2.0)));
        }
    });
    addButton_->setMenu(addMenu_);
    relayout();
}

VBBlockView* VBBlockList::card(const UUID& id) const {
    const auto found = cards_.find(id);
    return found == cards_.end() ? nullptr : found->second;
}

void VBBlockList::setBlocks(const std::vector<VBBlock>& blocks) {
    const int count = static_cast<int>(blocks.size());
    // Cards shown one by one in a list on screen are each laid out among all the others shown
    // before them: a thousand took seconds of the interface thread, growing with the square of
    // their number. Many new cards (an import, a graph opened) are made while the list is
    // hidden and laid out once, as it shows again; the field being typed in, if it is here, keeps
    // the focus.
    const auto made = std::count_if(blocks.begin(), blocks.end(), [this](const VBBlock& block) {
        const auto found = cards_.find(block.id);
        return found == cards_.end() || !found->second->holds(block.kind);
    });
    const bool batch = made >= batchFrom && isVisible();
    const QPointer<QWidget> focused =
        batch && isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : nullptr;
    if (batch) hide();
    std::vector<VBBlockView*> order;
    order.reserve(blocks.size());
    std::unordered_map<UUID, VBBlockView*> kept;
    kept.reserve(blocks.size());
    for (int i = 0; i < count; ++i) {
        const VBBlock& block = blocks[static_cast<std::size_t>(i)];
        VBBlockView* view = nullptr;
        const auto found = cards_.find(block.id);
        if (found != cards_.end() && found->second->holds(block.kind)) {
            view = found->second;
            cards_.erase(found);
            view->setBlock(block, i, count);
        } else {
            view = new VBBlockView(builder_, block, this);
            view->setBlock(block, i, count);
        }
        kept.emplace(block.id, view);
        order.push_back(view);
    }
    // What is left showed blocks that are gone.
    for (auto& [id, view] : cards_) {
        layout_->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
    cards_ = std::move(kept);
    const bool moved = order != order_;
    order_ = std::move(order);
    if (moved || static_cast<int>(connectors_.size()) != count + 1) relayout();
    if (batch) show();
    // A card made anew, or the controls a card's editor made anew, come where they are shown.
    keepTabOrder(*this);
    if (focused) focused->setFocus(Qt::OtherFocusReason);
}

void VBBlockList::relayout() {
    while (static_cast<int>(connectors_.size()) < static_cast<int>(order_.size()) + 1)
        connectors_.push_back(new VBConnector(this));
    while (static_cast<int>(connectors_.size()) > static_cast<int>(order_.size()) + 1) {
        delete connectors_.back();
        connectors_.pop_back();
    }
    while (layout_->count() > 0) delete layout_->takeAt(0);
    for (std::size_t i = 0; i < order_.size(); ++i) {
        layout_->addWidget(connectors_[i], 0, Qt::AlignLeft);
        layout_->addWidget(order_[i], 0, Qt::AlignLeft);
    }
    layout_->addWidget(connectors_.back(), 0, Qt::AlignLeft);
    layout_->addWidget(addButton_, 0, Qt::AlignLeft);
    for (VBBlockView* view : order_) view->show();
}

void VBBlockList::add(const VBKind& kind) {
    VBGraph edited = builder_.graph();
    VBTree::append(VBBlock::make(kind), parent_, slot_, edited.blocks);
    if (edited == builder_.graph()) return;
    builder_.replace(edited);
}

}  // namespace kova

#include "moc_VBBlockList.cpp"
