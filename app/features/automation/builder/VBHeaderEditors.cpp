/*
 * Builds the small Qt controls of the block headers: a popup, a lane with a line beside its
 * content, a deck picker and the event editor made from them. A user's choice leaves the event
 * editor through onChange as a whole new VBEvent, and the editor does not keep it. What it holds
 * changes in setEvent, so the receiver has to pass the accepted event back there. Changes made by
 * code run with signals blocked and do not come back as choices.
 */
#include "features/automation/builder/VBHeaderEditors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "design/DesignTokens.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/common/TokenLabel.h"

namespace kova {

TokenLabel* vbCaption(const QString& text, QWidget* parent) {
    return new TokenLabel(text, KOVA::systemFont(11), KOVA::Palette::textSecondary, parent);
}

VBPopup::VBPopup(const QString& title, QWidget* parent) : QComboBox(parent) {
    setAccessibleName(title);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFont(KOVA::systemFont(11));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::activated, this, [this](int index) {
        // Qt sends activated for user choices, including a repeat of the current entry, which is
        // dropped here.
        if (index == shown_) return;
        // Stored before the callback, because the handler may call setShown and its index must be
        // the one that lasts.
        shown_ = index;
        if (onChoose) onChoose(index);
    });
}

void VBPopup::setItems(const QStringList& labels) {
    bool same = labels.size() == count();
    for (int i = 0; same && i < labels.size(); ++i) same = itemText(i) == labels[i];
    // Leaves an unchanged list alone, so the current entry is not disturbed by a refresh.
    if (same) return;
    const QSignalBlocker blocker(this);
    clear();
    addItems(labels);
    // Filling an empty combo box makes Qt select its first row, so the index is put back. One
    // beyond the new list shows as blank, while shown_ keeps it for a later, longer list.
    setCurrentIndex(shown_ < count() ? shown_ : -1);
}

void VBPopup::setShown(int index) {
    // Items have to be set first: setShown(2) on an empty popup is stored as -1, a blank entry.
    if (index >= count()) index = -1;
    shown_ = index;
    if (currentIndex() == index) return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
}

VBLane::VBLane(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new TokenLabel(title, KOVA::Typeface::label(), KOVA::Palette::textSecondary, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setFixedWidth(30);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setContentsMargins(0, 12, 0, 0);
    titleColumn->addWidget(label);
    titleColumn->addStretch(1);
    row->addLayout(titleColumn);
    holder_ = new QWidget(this);
    auto* inner = new QVBoxLayout(holder_);
    // The 6 at the left leaves room for the 2 wide line from paintEvent and a gap of 4 after it.
    inner->setContentsMargins(6, 0, 0, 4);
    inner->setSpacing(0);
    // The lane takes ownership: the content is now deleted along with holder_.
    content_->setParent(holder_);
    inner->addWidget(content_);
    row->addWidget(holder_, 0, Qt::AlignLeft);
    row->addStretch(1);
}

void VBLane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // holder_ is a direct child, so its geometry is already in the lane's coordinates. Children
    // paint over their parent, so giving holder_ a background would hide the line.
    const QRect content = holder_->geometry();
    p.fillRect(QRect(content.left(), content.top(), 2, content.height()), KOVA::Palette::hairline.current());
}

VBDeckPicker::VBDeckPicker(QWidget* parent) : VBPopup("Deck", parent) {
    QStringList labels;
    // Rows are added in deck order, so a row's index is the deck number and onChoose can pass it
    // on as such.
    for (int deck = 0; deck < 4; ++deck) labels << QString::fromStdString(VBEditRules::deckLabel(deck));
    setItems(labels);
    setShown(0);
}

VBEventEditor::VBEventEditor(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(vbCaption("on", this), 0, Qt::AlignVCenter);
    picker_ = new VBPopup("Event", this);
    QStringList labels;
    // Labels and tags_ are filled in the same loop, so row i of the picker belongs to tags_[i].
    for (const VBEditRules::EventItem& item : VBEditRules::eventItems()) {
        labels << QString::fromStdString(item.label);
        tags_.push_back(item.tag);
    }
    picker_->setItems(labels);
    row->addWidget(picker_, 0, Qt::AlignVCenter);
    deck_ = new VBDeckPicker(this);
    row->addWidget(deck_, 0, Qt::AlignVCenter);
    trigger_ = new VBPopup("Trigger number", this);
    QStringList numbers;
    for (int n = 1; n <= 16; ++n) numbers << QString::number(n);
    trigger_->setItems(numbers);
    row->addWidget(trigger_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    picker_->onChoose = [this](int index) {
        if (index < 0 || index >= static_cast<int>(tags_.size())) return;
        if (onChange) onChange(VBEditRules::eventForTag(event_, tags_[static_cast<std::size_t>(index)]));
    };
    deck_->onChoose = [this](int deck) {
        // event_ may have changed kind since the control was shown, so a deck is reported just for
        // a deck event.
        if (onChange && event_.kind == VBEvent::Kind::deck) onChange(VBEvent::deckEvent(deck, event_.name));
    };
    trigger_->onChoose = [this](int index) {
        // Row 0 is trigger 1, hence the + 1 here and the - 1 in setEvent.
        if (onChange && event_.kind == VBEvent::Kind::trigger) onChange(VBEvent::trigger(index + 1));
    };
    // Comes last because setEvent uses the three controls and tags_. A beat has neither deck nor
    // number, so both extra popups start hidden.
    setEvent(VBEvent::beat());
}

void VBEventEditor::setEvent(const VBEvent& event) {
    event_ = event;
    const std::string tag = VBEditRules::eventTag(event);
    int shown = -1;
    for (std::size_t i = 0; i < tags_.size(); ++i)
        if (tags_[i] == tag) shown = static_cast<int>(i);
    // An event whose tag is not in the list leaves the picker blank; event_ still holds it
    // unchanged.
    picker_->setShown(shown);
    const bool deck = event.kind == VBEvent::Kind::deck;
    const bool trigger = event.kind == VBEvent::Kind::trigger;
    if (deck) deck_->setDeck(event.deck);
    // Trigger 16 shows row 15; 17 has no row and shows blank.
    if (trigger) trigger_->setShown(event.number >= 1 && event.number <= 16 ? event.number - 1 : -1);
    deck_->setVisible(deck);
    trigger_->setVisible(trigger);
}

}  // namespace kova

#include "moc_VBHeaderEditors.cpp"
