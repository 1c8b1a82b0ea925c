/*
 * Builds one deck's row of loop and beat jump buttons and keeps it in step with the deck. A click
 * goes out through the row's DeckController; the look of the buttons changes when the model
 * reports deckChanged for this deck and refresh() reads the status again. The jump pads form a
 * group of their own that can leave the flow and come back. While it is away, refresh() has to
 * enable and disable it separately from the row.
 */
#include "features/decks/LoopRow.h"

#include <QAccessible>
#include <QHBoxLayout>

#include "design/Buttons.h"
#include "design/DesignTokens.h"
#include "design/FlowLayout.h"
#include "design/Panel.h"
#include "engine/DJEngine.h"
#include "features/decks/DeckLetter.h"
#include "features/decks/DeckRules.h"
#include "features/decks/DeckText.h"
#include "session/ControlTargets.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

namespace {
// The box is fixed to the label's size hint plus the leading gap, at the pads' height of 26. A
// label 30 wide with a leading of 6 gives a box 36 wide.
QWidget* rowLabel(const QString& text, QWidget* parent, int leading = 0) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(leading, 0, 0, 0);
    auto* label = new SectionLabel(text, box);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    box->setFixedSize(label->sizeHint().width() + leading, 26);
    return box;
}
}  // namespace

LoopRow::LoopRow(AppModel& model, int deck, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck), actions_(model, deck), compact_(compact) {
    const KOVA::Color tint = KOVA::deck(deck);
    flow_ = new FlowLayout(this, 4, 4);
    FlowLayout* flow = flow_;
    flow->setContentsMargins(0, 0, 0, 0);

    flow->addWidget(rowLabel("Loop", this));
    in_ = new PadButton("IN", "", KOVA::Palette::textPrimary, 28, 26, this);
    in_->setAccessibleName("Loop in");
    connect(in_, &QAbstractButton::clicked, this, [this] { actions_.loopIn(); });
    flow->addWidget(in_);
    out_ = new PadButton("OUT", "", KOVA::Palette::textPrimary, 32, 26, this);
    out_->setAccessibleName("Loop out");
    connect(out_, &QAbstractButton::clicked, this, [this] { actions_.loopOut(); });
    flow->addWidget(out_);

    // refresh() pairs loopPads_[i] with entry i of the same list, so the pads have to be stored in
    // the list's order and built with the same compact flag.
    for (const double beats : DeckRules::loopLengths(compact)) {
        const QString label = QString::fromStdString(ParamScale::beatLabel(beats));
        auto* pad = new PadButton(label, "", tint, 26, 26, this);
        pad->setAccessibleName("Loop " + label + " beats");
        connect(pad, &QAbstractButton::clicked, this, [this, beats] { actions_.loopPad(beats); });
        loopPads_.push_back(pad);
        flow->addWidget(pad);
    }

    auto* halve = new PadButton("", "divide", KOVA::Palette::textPrimary, 24, 26, this);
    halve->setAccessibleName("Halve loop");
    connect(halve, &QAbstractButton::clicked, this, [this] { actions_.scaleLoop(0.5); });
    flow->addWidget(halve);
    auto* twice = new PadButton("×2", "", KOVA::Palette::textPrimary, 24, 26, this);
    twice->setAccessibleName("Double loop");
    connect(twice, &QAbstractButton::clicked, this, [this] { actions_.scaleLoop(2); });
    flow->addWidget(twice);

    // This title is just a start value: the refresh() that ends the constructor sets it from the
    // deck's loop.
    exit_ = new PadButton("RELOOP", "", KOVA::Palette::textPrimary, 48, 26, this);
    connect(exit_, &QAbstractButton::clicked, this, [this] { actions_.exitOrReloop(); });
    flow->addWidget(exit_);

    // The label and its pads are one item, so "Jump" never ends a line whose pads start the next
    // one. Where a compact panel is too narrow for the loop controls and the jumps on one line,
    // the panel places the group beside the hot cue pads instead (setJumpGroupInRow()).
    auto* jump = new QWidget(this);
    jump->setObjectName("jump-" + deckLetterText(deck));
    auto* jumpLayout = new QHBoxLayout(jump);
    jumpLayout->setContentsMargins(0, 0, 0, 0);
    jumpLayout->setSpacing(4);
    jumpLayout->addWidget(rowLabel("Jump", jump, 6));
    for (const int beats : DeckRules::jumpCounts(compact)) {
        auto* pad = new PadButton(QString::fromStdString(DeckRules::jumpTitle(beats)), "", KOVA::Palette::textPrimary, 26, 26, jump);
        pad->setAccessibleName("Jump " + QString::number(beats) + " beats");
        connect(pad, &QAbstractButton::clicked, this, [this, beats] { actions_.jump(beats); });
        jumpPads_.push_back(pad);
        jumpLayout->addWidget(pad);
    }
    // Fixed once every pad is in, so the group keeps its size wherever a panel places it.
    jump->setFixedSize(jumpLayout->sizeHint());
    jumpGroup_ = jump;
    flow->addWidget(jump);
    // Measured while the jump group is in the flow and not updated when it leaves, so a panel can
    // still tell whether the whole row would fit again.
    oneLineWidth_ = flow->sizeHint().width();

    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    refresh();
}

// Taking the group out does not place it anywhere: that is up to the caller. On the way back
// setParent() hides the widget, as Qt does on a change of parent, hence the show().
void LoopRow::setJumpGroupInRow(bool inRow) {
    if (inRow == jumpGroupInRow()) return;
    if (inRow) {
        // Back from the panel: drop the group's own dimming, the row's covers it again.
        showEnabled(*jumpGroup_, true);
        jumpGroup_->setParent(this);
        flow_->addWidget(jumpGroup_);
        jumpGroup_->show();
    } else {
        flow_->removeWidget(jumpGroup_);
    }
    updateGeometry();
    refresh();
}

// The flow itself holds this state, so there is no flag to keep in step; indexOf() gives -1 for a
// widget it does not hold.
bool LoopRow::jumpGroupInRow() const {
    return flow_->indexOf(jumpGroup_) >= 0;
}

void LoopRow::refresh() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    showEnabled(*this, status.track.has_value());
    if (!jumpGroupInRow()) showEnabled(*jumpGroup_, status.track.has_value());
    const auto& lengths = DeckRules::loopLengths(compact_);
    for (std::size_t i = 0; i < loopPads_.size(); ++i) {
        const bool selected = DeckRules::loopPadSelected(status, lengths[i]);
        loopPads_[i]->setFilled(selected);
        // Has to come before setChecked(), which Qt ignores on a button that is not checkable.
        loopPads_[i]->setCheckable(true);
        loopPads_[i]->setChecked(selected);  // the selected trait for assistive technology
    }
    // A loop that is set but inactive and no loop at all both show RELOOP.
    const bool active = status.loop && status.loop->active;
    exit_->setTitle(active ? "EXIT" : "RELOOP");
    exit_->setTint(active ? KOVA::deck(deck_) : KOVA::Palette::textPrimary);
}

}  // namespace kova

#include "moc_LoopRow.cpp"
