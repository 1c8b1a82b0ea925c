/*
 * Draws the effects screen and turns clicks into calls on a controller that holds the rack data.
 * Data comes back one way: the controller's changed signal hands its slots to showSlots, which
 * updates the toolbar and the cards and calls layoutRow when the sequence of kinds or the rack
 * differs from what is on screen. The last laid out state lives in cards_, shownKinds_, shownRack_
 * and rowBuilt_, which must stay in step with the row's layout. Menus are filled as they open.
 * Widgets replaced during a rebuild are hidden and deleted later, because the click that caused
 * the rebuild may still be running inside one of them.
 */
#include "features/effects/EffectsView.h"
#include "design/ControlAccessibility.h"
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/QtText.h"

#include "design/Buttons.h"
#include "design/EmptyState.h"
#include "design/NameField.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/common/ToolbarButton.h"
#include "features/decks/DeckLetter.h"
#include "features/effects/EffectChainDocument.h"
#include "features/effects/EffectModule.h"
#include "features/effects/EffectsController.h"
#include "features/effects/FlowDecorations.h"
#include "library/LibraryStore.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

// The selected title is heavier and so may be wider; sizeHint measures with the heavier font in
// either state, so selecting a rack does not change the button's width.
QFont rackTitleFont(bool selected) { return KOVA::systemFont(12, selected ? QFont::DemiBold : QFont::Normal); }
QFont countFont() { return KOVA::systemFont(9, QFont::Bold); }

// The conversion is given a bare pointer and reads up to a terminating zero, which the category's
// text must therefore have. The emptiness check guards the access to the first character.
QString categoryHeader(EffectCategory category) {
    QString raw = QString::fromUtf8(toString(category).data());
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

}  // namespace

// A rack of none stands for the master rack and draws no badge; a number is a deck index from 0,
// which also picks the badge's letter and colour.
RackButton::RackButton(std::optional<int> rack, const QString& title, QWidget* parent)
    : QAbstractButton(parent), rack_(rack) {
    setText(title);
    setAccessibleName(title);
    // The element that reads the selected state is the one a screen reader meets first.
    setAccessibleSelected(*this, false);
    setCursor(Qt::PointingHandCursor);
    setObjectName(rack ? "effects-rack-" + deckLetterText(*rack) : QStringLiteral("effects-rack-master"));
}

void RackButton::setSelected(bool selected) {
    // Checked mirrors the selection, so assistive technology reports the shown rack.
    setCheckable(true);
    // Runs before the early return on purpose. A click on a checkable button toggles its checked
    // state by itself, so clicking the rack already shown would leave it unchecked while selected_
    // still says true; setting it here puts the two back in step.
    setChecked(selected);
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleSelected(*this, selected);
    updateGeometry();
    update();
}

// A count of 0 gives an empty text and no capsule. The capsule is part of the width, so a changed
// count asks the layout for a new size as well as a repaint.
void RackButton::setActiveCount(int count) {
    if (count == count_) return;
    count_ = count;
    // The capsule's "2 on" is heard with the rack's title, as its value.
    setAccessibleValue(*this, countText());
    updateGeometry();
    update();
}

// Adds up the same pieces paintEvent draws: 20 of side padding, the title, 16 + 5 for a deck's
// badge and its gap, and 5 + 8 around the count text. A deck title 40 wide with a count text 20
// wide gives 20 + 40 + 21 + 33 = 114. Rounding up keeps a fractional text width from being cut. A
// change to a measure here needs the same change in paintEvent.
QSize RackButton::sizeHint() const {
    double w = 20 + QFontMetricsF(rackTitleFont(true)).horizontalAdvance(text());
    if (rack_) w += 16 + 5;
    if (count_ > 0) w += 5 + QFontMetricsF(countFont()).horizontalAdvance(countText()) + 8;
    return QSize(static_cast<int>(std::ceil(w)), 28);
}

void RackButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the one pixel outline on pixel centres, so it stays sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(selected_ ? KOVA::Palette::surfaceRaised.current() : KOVA::Palette::surface.current());
    p.setPen(QPen(selected_ ? KOVA::Palette::accent.current() : KOVA::Palette::hairline.current(), 1));
    p.drawRoundedRect(r, KOVA::Radius::control, KOVA::Radius::control);
    // The content is centred as one row: badge, title, count.
    const QFont title = rackTitleFont(selected_);
    const double titleWidth = QFontMetricsF(title).horizontalAdvance(text());
    const double countWidth = count_ > 0 ? QFontMetricsF(countFont()).horizontalAdvance(countText()) + 8 : 0;
    double total = titleWidth + (rack_ ? 21 : 0) + (count_ > 0 ? 5 + countWidth : 0);
    // With a width of 114, an unselected title 38 wide and a capsule 28 wide, the total is 38 + 21
    // + 33 = 92 and the row starts at 11. The badge then sits at 11, the title at 32 and the
    // capsule at 75.
    double x = (width() - total) / 2.0;
    if (rack_) {
        const QRectF badge(x, (height() - 16) / 2.0, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::deck(*rack_).current());
        p.drawRoundedRect(badge, 4.5, 4.5);
        p.setPen(KOVA::Palette::onTint.current());
        p.setFont(KOVA::systemFont(9.6, QFont::Black));
        p.drawText(badge, Qt::AlignCenter, deckLetterText(*rack_));
        x += 21;
    }
    p.setFont(title);
    p.setPen(selected_ ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current());
    // One extra unit of width leaves room for rounding, so the last letter is not clipped.
    p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += titleWidth + 5;
    if (count_ > 0) {
        const QRectF capsule(x, (height() - 14) / 2.0, countWidth, 14);
        QColor fill = KOVA::Palette::accent.current();
        fill.setAlphaF(0.25);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setPen(selected_ ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current());
        p.setFont(countFont());
        p.drawText(capsule, Qt::AlignCenter, countText());
    }
}

// The controller is a child of the view and is made before any widget, because the connections
// below use it. The row is built once at the end without waiting for a signal, so the widgets
// agree with the controller's slots from the start.
EffectsView::EffectsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), controller_(new EffectsController(model, this)) {
    setObjectName("effects-rack");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(6);
    // Index 0 is the master rack and deck d sits at d + 1, so deck 3 is at index 4. Each button
    // carries its own rack, which is what the click handler and showSlots read instead of the
    // index.
    rackButtons_[0] = new RackButton(std::nullopt, "Master", this);
    for (int deck = 0; deck < 4; ++deck)
        rackButtons_[static_cast<std::size_t>(deck) + 1] = new RackButton(deck, "Deck " + deckLetterText(deck), this);
    for (RackButton* button : rackButtons_) {
        toolbar->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, button] { controller_->selectRack(button->rack()); });
    }
    toolbar->addStretch(1);

    add_ = new ToolbarButton("plus", "Add Effect", false, this);
    add_->setObjectName("effects-add");
    addMenu_ = new QMenu(add_);
    add_->setMenu(addMenu_);
    // Filling the menu just before it shows means the enabled state of its entries matches the
    // rack at that moment, without updating the actions on each refresh.
    connect(addMenu_, &QMenu::aboutToShow, this, &EffectsView::rebuildAddMenu);
    toolbar->addWidget(add_);

    chainsButton_ = new ToolbarButton("square.stack.3d.up", "Chains", false, this);
    chainsButton_->setObjectName("effects-chains");
    chainsMenu_ = new QMenu(chainsButton_);
    chainsButton_->setMenu(chainsMenu_);
    connect(chainsMenu_, &QMenu::aboutToShow, this, &EffectsView::rebuildChainsMenu);
    toolbar->addWidget(chainsButton_);

    bypass_ = new ToolbarButton("power", "Bypass All", true, this);
    bypass_->setObjectName("effects-bypass-all");
    bypass_->setToolTip("Switch every effect in every rack off.");
    connect(bypass_, &QAbstractButton::clicked, this, &EffectsView::bypassAll);
    toolbar->addWidget(bypass_);
    column->addLayout(toolbar);

    description_ = new TokenLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textSecondary, this);
    description_->setObjectName("effects-rack-description");
    column->addWidget(description_);

    empty_ = new EmptyState("slider.horizontal.3", "This rack is empty",
                            "Add an effect to build a chain. A rack holds up to eight effects, one of each kind. "
                            "Scripts address them as fx.<name> on the master and deck.X.fx.<name> on a channel.",
                            {}, {}, this);
    empty_->setObjectName("effects-empty");
    column->addWidget(empty_, 3);

    scroll_ = new SettlingScrollArea(this);
    scroll_->setObjectName("effects-chain");
    scroll_->setFrameShape(QFrame::NoFrame);
    // A bar only while the chain is wider than the screen; its room stays kept below the cards,
    // so the chain does not move when it comes or goes.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own size instead of being fitted to the viewport. Together with the
    // layout's fixed size constraint below, a chain that grows makes the row wider and scrollable
    // rather than squeezing the cards.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget hands it to the scroll area, which then owns it.
    row_ = new QWidget();
    row_->setAutoFillBackground(false);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 4, 0, 4);
    rowLayout_->setSpacing(0);
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    scroll_->setWidget(row_);
    column->addWidget(scroll_);
    column->addStretch(1);

    connect(controller_, &EffectsController::changed, this, [this] { showSlots(controller_->slots()); });
    showSlots(controller_->slots());
}

const std::vector<LibraryDocument>& EffectsView::chains() const { return controller_->chains(); }

// Walks shownKinds_ because cards_ is a map sorted by kind, which says nothing about the order in
// the rack.
std::vector<EffectModule*> EffectsView::modules() const {
    std::vector<EffectModule*> shown;
    for (const EffectKind kind : shownKinds_) {
        if (const auto found = cards_.find(kind); found != cards_.end()) shown.push_back(found->second);
    }
    return shown;
}

// Arrows and cards fail the cast and are passed over, which leaves the input text followed by the
// output text.
QStringList EffectsView::terminalTexts() const {
    QStringList texts;
    for (int i = 0; i < rowLayout_->count(); ++i) {
        if (auto* terminal = qobject_cast<FlowTerminal*>(rowLayout_->itemAt(i)->widget())) texts << terminal->text();
    }
    return texts;
}

// Rebuilds the row as terminal, then an arrow and a card for each slot, then an arrow and the
// closing terminal; two effects give seven items. Cards that stay are reused as they are, so their
// position is brought up to date afterwards by showSlots.
void EffectsView::layoutRow(const std::vector<EffectSlotStatus>& slots) {
    const std::optional<int> rack = model_.selectedRack();
    // Cards of kinds no longer in the rack (or of another rack) go; the rest are kept.
    std::map<EffectKind, EffectModule*> kept;
    for (auto& [kind, card] : cards_) {
        // shownRack_ still names the rack of the previous layout here. A card is constructed for
        // one rack, so after a switch none may be reused, even when the new rack holds the same
        // kind.
        bool present = rack == shownRack_;
        if (present) {
            present = false;
            for (const EffectSlotStatus& slot : slots) present = present || slot.kind == kind;
        }
        if (present) {
            kept[kind] = card;
        } else {
            card->hide();
            card->deleteLater();
        }
    }
    cards_ = std::move(kept);
    // Taking an item out of the layout leaves its widget alive as a child of the row. Terminals
    // and arrows are therefore disposed of here, while the cards are left alone: the kept ones go
    // back in below, and the others were already scheduled for deletion above.
    while (QLayoutItem* item = rowLayout_->takeAt(0)) {
        // The row is rebuilt inside a card's own click handler (a remove or a move): nothing
        // is deleted mid-event.
        if (QWidget* widget = item->widget(); widget && !qobject_cast<EffectModule*>(widget)) {
            widget->hide();
            widget->deleteLater();
        }
        // Frees just the layout's wrapper, which does not own the widget.
        delete item;
    }
    rowLayout_->addWidget(new FlowTerminal(EffectsController::inputText(rack), row_), 0, Qt::AlignTop);
    shownKinds_.clear();
    const int count = static_cast<int>(slots.size());
    for (int i = 0; i < count; ++i) {
        const EffectSlotStatus& slot = slots[static_cast<std::size_t>(i)];
        rowLayout_->addWidget(new FlowArrow(row_), 0, Qt::AlignTop);
        // A reference into the map: a kind without a card gets a null entry, which the next line
        // fills in place. This relies on a kind occurring once per rack, since two slots of one
        // kind would share a card.
        EffectModule*& card = cards_[slot.kind];
        if (!card) card = new EffectModule(*controller_, rack, slot, i, count, row_);
        rowLayout_->addWidget(card, 0, Qt::AlignTop);
        card->show();
        shownKinds_.push_back(slot.kind);
    }
    rowLayout_->addWidget(new FlowArrow(row_), 0, Qt::AlignTop);
    rowLayout_->addWidget(new FlowTerminal(EffectsController::outputText(rack), row_), 0, Qt::AlignTop);
    // Set last, because the choice of cards to keep compares against the old value.
    shownRack_ = rack;
    rowBuilt_ = true;
    keepTabOrder(*this);
}

void EffectsView::refresh() { controller_->refresh(); }

// Runs on each changed signal and once from the constructor. The toolbar, texts and cards are
// updated on every call, the row's layout just when needed. The order matters: capture the focus,
// change visibility, lay out the row, update the cards, then correct the focus.
void EffectsView::showSlots(const std::vector<EffectSlotStatus>& slots) {
    const std::optional<int> rack = controller_->rack();
    // Compares both length and order, so moving an effect counts as a change: A, B against B, A is
    // unequal and rebuilds the row, while a new mix value on the same kinds does not.
    const bool sameKinds = std::equal(slots.begin(), slots.end(), shownKinds_.begin(), shownKinds_.end(),
                                      [](const EffectSlotStatus& slot, EffectKind kind) { return slot.kind == kind; });
    // Without rowBuilt_ the first call with an empty master rack would match the initial members,
    // no kinds and no rack, and the terminals would not be created.
    const bool rebuild = !rowBuilt_ || !sameKinds || rack != shownRack_;
    // A card's remove or move rebuilds the row under the focus (the last card's remove hides the
    // whole chain): the focus stays on the same control, else the next card's, else the card
    // before, else "Add Effect", and never runs on down the window.
    std::optional<FocusAcrossRebuild> focus;
    if (rebuild) {
        // Has to come before the visibility changes and the rebuild below, since Qt moves the
        // focus away from a widget that is hidden.
        focus.emplace(*scroll_);
        focus->whenEmpty(*add_);
    }
    for (RackButton* button : rackButtons_) {
        button->setSelected(button->rack() == rack);
        button->setActiveCount(controller_->activeCount(button->rack()));
    }
    description_->setText(EffectsController::description(rack));
    add_->setEnabled(controller_->canAdd());
    const bool empty = slots.empty();
    empty_->setVisible(empty);
    scroll_->setVisible(!empty);

    if (rebuild) layoutRow(slots);
    const int count = static_cast<int>(slots.size());
    for (int i = 0; i < count; ++i) {
        // Index and count go along with the slot because a card kept through a rebuild still has
        // the place it had before the move or removal.
        const EffectSlotStatus& slot = slots[static_cast<std::size_t>(i)];
        if (EffectModule* card = cards_[slot.kind]) card->update(slot, i, count);
    }
    // Room for the scroll bar is included whether or not it shows: a row 300 high with a bar of 14
    // gives 316.
    scroll_->setFixedHeight(row_->sizeHint().height() + scroll_->horizontalScrollBar()->sizeHint().height() + 2);
    // A move that takes a card to an end disables the button pressed: the focus goes to the other
    // move button, not on to "Remove the effect", which a second press would then remove.
    if (focus && focus->holder() != nullptr)
        for (const auto& [kind, card] : cards_) {
            // Null when the focus holder is neither of this card's move buttons, in which case the
            // card is skipped below.
            SymbolButton* pressed = focus->holder() == card->laterButton()     ? card->laterButton()
                                    : focus->holder() == card->earlierButton() ? card->earlierButton()
                                                                                : nullptr;
            SymbolButton* other = pressed == card->laterButton() ? card->earlierButton() : card->laterButton();
            // Read after the cards were updated, so the buttons reflect the new order. Moving the
            // first of two cards later puts it at the end: its later button is disabled and its
            // earlier button takes the focus. When both are disabled, nothing is done here.
            if (pressed != nullptr && !pressed->isEnabled() && other->isEnabled())
                other->setFocus(Qt::OtherFocusReason);
        }
}

// Sections follow the category list and entries follow the catalog's order within a category.
// Kinds already in the shown rack are listed but disabled, so the menu keeps the same entries
// whatever the rack holds.
void EffectsView::rebuildAddMenu() {
    addMenu_->clear();
    for (const EffectCategory category : allEffectCategories) {
        addMenu_->addSection(categoryHeader(category));
        for (const EffectDescriptor& descriptor : EffectCatalog::all()) {
            if (descriptor.category != category) continue;
            QAction* action = addMenu_->addAction(QString::fromStdString(descriptor.displayName));
            action->setObjectName(QString::fromUtf8(toString(descriptor.kind).data()));
            action->setEnabled(controller_->canAdd(descriptor.kind));
            // A copy of the kind is captured, so the handler holds no reference to the loop's
            // descriptor.
            const EffectKind kind = descriptor.kind;
            connect(action, &QAction::triggered, this, [this, kind] { add(kind); });
        }
    }
}

// Each saved chain appears twice, once under Load and once under Delete. With no chains the menu
// ends after the save entry, without empty sections.
void EffectsView::rebuildChainsMenu() {
    chainsMenu_->clear();
    QAction* saveAction = chainsMenu_->addAction(QString::fromUtf8("Save Chain\u2026"));
    saveAction->setObjectName("effects-save-chain");
    saveAction->setEnabled(controller_->canSave());
    connect(saveAction, &QAction::triggered, this, &EffectsView::requestSave);
    const std::vector<LibraryDocument>& chains = controller_->chains();
    if (chains.empty()) return;
    chainsMenu_->addSection("Load");
    for (const LibraryDocument& document : chains) {
        QAction* action = chainsMenu_->addAction(menuText(UserText::name(toQString(document.name))));
        action->setObjectName("load");
        // The handler owns a copy of the document, so it stays valid if the controller's chain
        // list is replaced while the menu is open.
        connect(action, &QAction::triggered, this, [this, document] { load(document); });
    }
    chainsMenu_->addSection("Delete");
    for (const LibraryDocument& document : chains) {
        QAction* action = chainsMenu_->addAction(menuText(UserText::name(toQString(document.name))));
        action->setObjectName("delete");
        UserText::markDestructive(action);
        connect(action, &QAction::triggered, this, [this, document] { deleteChain(document); });
    }
}

void EffectsView::add(EffectKind kind) { controller_->add(kind); }

void EffectsView::bypassAll() { controller_->bypassAll(); }

void EffectsView::requestSave() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("effects-save-dialog");
    dialog->setWindowTitle("Save effect chain");
    dialog->setWindowModality(Qt::WindowModal);
    // Without this, each opening would leave one more closed dialog alive as a child of the view.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel("Save effect chain", dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* message = new QLabel("The chain keeps the order, settings and on/off state of every effect in this rack.",
                               dialog);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* name = new QLineEdit(dialog);
    name->setObjectName("effects-chain-name");
    NameField::guard(name);
    name->setPlaceholderText("Name");
    name->setAccessibleName("Name");
    column->addWidget(name);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* saveButton = buttons->addButton("Save", QDialogButtonBox::AcceptRole);
    saveButton->setObjectName("effects-chain-save");
    saveButton->setDefault(true);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("effects-chain-cancel");
    column->addWidget(buttons);
    // The dialog is the connection's context, so the handler goes away with it. The text is taken
    // before accept, which closes the dialog that owns the field, and the save runs on that copy.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, name] {
        const QString typed = name->text();
        dialog->accept();
        save(typed);
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Returns at once; the typed name arrives later through the accepted handler.
    dialog->open();
}

void EffectsView::save(const QString& typedName) { controller_->save(typedName.toStdString()); }

void EffectsView::load(const LibraryDocument& document) { controller_->load(document); }

void EffectsView::deleteChain(const LibraryDocument& document) { controller_->deleteChain(document); }

void EffectsView::reload() { controller_->reloadChains(); }

// Lists the chains again whenever the view is shown, so ones saved or deleted elsewhere meanwhile
// are picked up.
void EffectsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

}  // namespace kova

#include "moc_EffectsView.cpp"
