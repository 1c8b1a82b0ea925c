/*
 * Builds one deck's playback controls and mirrors the deck's state in them. Clicks and fader moves
 * go to the DeckController or straight to the model, and the controls are set again in refresh(),
 * which runs at the end of the constructor and on each deckChanged for this deck. CUE has a second
 * action, storing the cue point, reached by Alt-click, context menu or accessible action, all
 * through setCuePoint(). In a compact row the SYNC and MSTR chips share a box whose direction can
 * change, and the key shift controls are left out, so their pointers stay null.
 */
#include "features/decks/TransportRow.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/Fader.h"
#include "design/FlowLayout.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "engine/DJEngine.h"
#include "features/decks/DeckAccessibility.h"
#include "features/decks/DeckLetter.h"
#include "features/decks/DeckRules.h"
#include "features/decks/DeckText.h"
#include "script/values/ParamAddress.h"
#include "script/values/ScriptLanguage.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {
namespace {

// The path is inset by half a pixel so that the 1 wide outline, centred on it, covers whole
// pixels: on a plate 52 wide it runs from 0.5 to 51.5 and the stroke fills 0 to 52. The painter
// keeps this brush and outline pen afterwards, so a caller that draws text sets its own pen.
void paintPlate(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    p.setPen(QPen(outline, 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::control, KOVA::Radius::control);
}

// CUE: the label in the cue colour on a raised plate outlined in the cue colour.
class CueButton : public QAbstractButton {
public:
    CueButton(QSize size, QWidget* parent) : QAbstractButton(parent) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Set before anything is drawn, so plate, outline and label fade together.
        if (!isEnabled()) p.setOpacity(0.4);
        QColor outline = KOVA::Palette::cue.current();
        outline.setAlphaF(0.7f);
        paintPlate(p, rect(), KOVA::Palette::surfaceRaised.current(), outline);
        p.setPen(KOVA::Palette::cue.current());
        p.setFont(KOVA::systemFont(12, QFont::Black));
        p.drawText(rect(), Qt::AlignCenter, "CUE");
    }
};

// Play/pause: the symbol on the deck colour while playing, in the deck colour while stopped.
class PlayButton : public QAbstractButton {
public:
    PlayButton(int deck, QSize size, QWidget* parent) : QAbstractButton(parent), deck_(deck) { setFixedSize(size); }
    // refresh() calls this on every change of the deck, so an unchanged state returns early and
    // costs no repaint.
    void setPlaying(bool playing) {
        if (playing == playing_) return;
        playing_ = playing;
        update();
    }
    bool playing() const { return playing_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!isEnabled()) p.setOpacity(0.4);
        const QColor tint = KOVA::deck(deck_).current();
        paintPlate(p, rect(), playing_ ? tint : KOVA::Palette::surfaceRaised.current(), tint);
        // The symbol is a square of 15 centred in the button: at 64 by 36 it starts at 24.5, 10.5.
        const double side = 15;
        Symbols::draw(p, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                      playing_ ? "pause.fill" : "play.fill", playing_ ? KOVA::Palette::onTint.current() : tint);
    }

private:
    int deck_;
    bool playing_ = false;
};

}  // namespace

TransportRow::TransportRow(AppModel& model, int deck, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck), actions_(model, deck) {
    const QString letter = deckLetterText(deck);
    const KOVA::Color tint = KOVA::deck(deck);
    auto* flow = new FlowLayout(this, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);

    cue_ = new CueButton(compact ? QSize(44, 30) : QSize(52, 36), this);
    // The name offered here must match the one performAccessibleAction() compares with, since any
    // other name is ignored there.
    cue_->setProperty("accessibleActions", QStringList{"Set Cue Point Here"});
    cue_->setProperty("accessibleActionTarget", QVariant::fromValue<QObject*>(this));
    makeAccessibleElement(*cue_, QAccessible::Button);
    offerContextMenu(*cue_);
    cue_->setObjectName("cue-" + letter);
    cue_->setAccessibleName("Cue, deck " + letter);
    cue_->setToolTip("Return to the cue point and pause. Alt-click stores the current position as the cue point.");
    cue_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees a press before the button does, which lets eventFilter() store the cue point
    // ahead of the button's own click.
    cue_->installEventFilter(this);
    connect(cue_, &QAbstractButton::clicked, this, [this] { actions_.cue(); });
    // In no loop of its own: the button may go (the section changed) while its menu is open.
    connect(cue_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu belongs to the button and deletes itself on closing, so repeated requests leave
        // no old menus behind. popup() returns at once, where exec() would wait in a loop of its
        // own.
        auto* menu = new QMenu(cue_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction("Set Cue Point Here", this, &TransportRow::setCuePoint);
        menu->popup(cue_->mapToGlobal(at));
    });
    flow->addWidget(cue_);

    play_ = new PlayButton(deck, compact ? QSize(52, 30) : QSize(64, 36), this);
    play_->setObjectName("play-" + letter);
    connect(play_, &QAbstractButton::clicked, this, [this] { actions_.togglePlay(); });
    flow->addWidget(play_);

    // In a compact panel SYNC and MSTR are one item: side by side, as the flow would place them,
    // or, where the panel is too narrow for the whole row on one line, SYNC above MSTR. Stacked,
    // every control keeps its size and its order and the row stays on one line, which is shorter
    // than KEY LOCK wrapped alone onto a second one (see setStacked()).
    QWidget* chipParent = this;
    // A non-null chipPairLayout_ is also what place() and setStacked() go by to tell a compact row
    // from a full one, so the pair has to exist before the first chip is placed.
    if (compact) {
        chipPair_ = new QWidget(this);
        chipPair_->setObjectName("sync-master-" + letter);
        chipPairLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, chipPair_);
        chipPairLayout_->setContentsMargins(0, 0, 0, 0);
        chipPairLayout_->setSpacing(6);
        chipParent = chipPair_;
    }
    const auto place = [&](QWidget* chip) {
        if (chipPairLayout_)
            chipPairLayout_->addWidget(chip, 0, Qt::AlignLeft | Qt::AlignTop);
        else
            flow->addWidget(chip);
    };

    sync_ = new ToggleChip("SYNC", "", tint, chipParent);
    sync_->setObjectName("sync-" + letter);
    sync_->setToolTip("Follow the tempo and beat phase of the master deck.");
    // The click just sends the toggle; whether the chip is lit comes back from the deck's status
    // in refresh().
    connect(sync_, &QAbstractButton::clicked, this, [this] { actions_.toggle("sync"); });
    place(sync_);

    master_ = new ToggleChip("MSTR", "crown.fill", tint, chipParent);
    master_->setAccessibleName("Master clock");
    master_->setToolTip("Make this deck the master clock while it plays.");
    connect(master_, &QAbstractButton::clicked, this, [this] { actions_.toggleMaster(); });
    place(master_);
    // Sized after both chips are in, and added here so the pair stands between play and the tempo
    // column.
    if (chipPair_) {
        chipPair_->setFixedSize(chipPairLayout_->sizeHint());
        flow->addWidget(chipPair_);
    }

    auto* tempoColumn = new QWidget(this);
    auto* tempoLayout = new QVBoxLayout(tempoColumn);
    tempoLayout->setContentsMargins(0, 0, 0, 0);
    tempoLayout->setSpacing(1);
    tempo_ = new Fader(tempoColumn);
    tempo_->setHorizontal(true);
    tempo_->setCentreDetent(true);
    tempo_->setTint(tint);
    tempo_->setLabel("Tempo");
    tempo_->setFixedSize(compact ? 104 : 128, 22);
    tempo_->setObjectName("tempo-" + letter);
    tempo_->setAccessibleName("Tempo, deck " + letter);
    // The fader reports a position from 0 to 1, while the model takes percent. The status in turn
    // holds a ratio, so a rate of 1.05 reads as +5 percent.
    tempo_->onChange = [this](double p) { model_.setTempo(deck_, DeckRules::tempoPercent(p)); };
    // Zero percent is the track's own tempo, a rate of 1.
    tempo_->onReset = [this] { model_.setTempo(deck_, 0); };
    // Read and set in percent of the track's own tempo, to the hundredth the display shows.
    tempo_->setUnits({DeckRules::tempoPercent(0), DeckRules::tempoPercent(1),
                      [this] { return (model_.decks()[static_cast<std::size_t>(deck_)].rate - 1) * 100; },
                      [this](double percent) { model_.setTempo(deck_, percent); }, 0.01});
    auto* caption = new DeckText(KOVA::systemFont(8, QFont::DemiBold), KOVA::Palette::textTertiary, Qt::AlignCenter, tempoColumn);
    caption->setText("TEMPO ±8 %");
    tempoLayout->addWidget(tempo_, 0, Qt::AlignHCenter);
    tempoLayout->addWidget(caption, 0, Qt::AlignHCenter);
    flow->addWidget(tempoColumn);

    keylock_ = new ToggleChip("KEY LOCK", "lock.fill", tint, this);
    keylock_->setObjectName("keylock-" + letter);
    keylock_->setToolTip("Keep the musical key when the tempo changes (time stretching).");
    connect(keylock_, &QAbstractButton::clicked, this,
            [this] { actions_.toggle("keylock"); });
    flow->addWidget(keylock_);

    if (!compact) {
        auto* shift = new QWidget(this);
        shift->setToolTip("Key shift in semitones, independent of tempo.");
        auto* row = new QHBoxLayout(shift);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        keyDown_ = new PadButton("", "minus", KOVA::Palette::textPrimary, 22, 24, shift);
        keyDown_->setAccessibleName("Key down one semitone");
        keyUp_ = new PadButton("", "plus", KOVA::Palette::textPrimary, 22, 24, shift);
        keyUp_->setAccessibleName("Key up one semitone");
        keyShift_ = new DeckText(KOVA::Typeface::caption(), KOVA::Palette::textSecondary, Qt::AlignCenter, shift);
        keyShift_->setFixedWidth(36);
        // Read as the shift it shows ("+2 st"), described by what the figure means.
        keyShift_->setAccessibleDescription(shift->toolTip());
        // A double click on the figure puts the shift back to 0; eventFilter() handles it.
        keyShift_->installEventFilter(this);
        // Copied into both click handlers below, since this local is gone by the time they run.
        const auto setShift = [this](double value) {
            model_.set(ParamAddress::deckParam(deck_, "keyShift"), Value::number(value));
        };
        // The current shift is read at the click, not remembered from the last one. The step is
        // held at the limit: from -11.5 it goes to -12, not -12.5, and at -12 it stays there.
        connect(keyDown_, &QAbstractButton::clicked, this, [this, setShift] {
            setShift(std::max(model_.decks()[static_cast<std::size_t>(deck_)].keyShift - 1, -12.0));
        });
        // The mirror of the step down, held at +12.
        connect(keyUp_, &QAbstractButton::clicked, this, [this, setShift] {
            setShift(std::min(model_.decks()[static_cast<std::size_t>(deck_)].keyShift + 1, 12.0));
        });
        row->addWidget(keyDown_);
        row->addWidget(keyShift_);
        row->addWidget(keyUp_);
        flow->addWidget(shift);
    }

    // Taken while the chips are side by side. Stacking them later leaves it as it is, so a panel
    // can compare its width with the same figure in both states.
    oneLineWidth_ = flow->sizeHint().width();
    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    refresh();
}

// Does nothing in a full row, which has no pair. The pair has a fixed size, so it must be measured
// again after the direction changes: chips 50 and 60 wide need 116 side by side with the spacing
// of 6, but 60 when stacked.
void TransportRow::setStacked(bool stacked) {
    if (!chipPairLayout_ || stacked == stacked_) return;
    stacked_ = stacked;
    chipPairLayout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    chipPair_->setFixedSize(chipPairLayout_->sizeHint());
    // The flow has to drop the sizes it worked out for the old pair, and updateGeometry() then
    // tells the layout around the row that its size hint changed.
    layout()->invalidate();
    updateGeometry();
}

// This route does not pass through the button's mouse handling, so a deck without a track has to
// be turned away here.
void TransportRow::performAccessibleAction(const QString& name) {
    if (name == "Set Cue Point Here" && cue_->isEnabled()) setCuePoint();
}

void TransportRow::setCuePoint() { actions_.setCuePoint(); }

bool TransportRow::eventFilter(QObject* watched, QEvent* event) {
    // Alt-click on CUE stores the cue point first, so the button's own return-to-cue that follows
    // lands on the position just stored (some window managers take Alt+drag; the context menu
    // offers the same action).
    if (watched == cue_ && event->type() == QEvent::MouseButtonPress) {
        // The cast holds because the event type was tested first. The enabled test is needed as
        // well, because a filter also sees presses on a disabled widget.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::AltModifier) && cue_->isEnabled())
            setCuePoint();
    }
    if (watched == keyShift_ && event->type() == QEvent::MouseButtonDblClick)
        model_.set(ParamAddress::deckParam(deck_, "keyShift"), Value::number(0));
    // The press is passed on rather than swallowed, so the button still completes its click and
    // calls cue() after the store.
    return QWidget::eventFilter(watched, event);
}

// Copies the deck's status into the controls and sends nothing back to the deck by itself. Without
// a track CUE and play are disabled, while the chips and the fader go on showing their values.
void TransportRow::refresh() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    const QString letter = deckLetterText(deck_);
    const bool loaded = status.track.has_value();
    cue_->setEnabled(loaded);
    play_->setEnabled(loaded);
    // The cast is unchecked: it relies on the constructor making play_ a PlayButton.
    static_cast<PlayButton*>(play_)->setPlaying(status.playing);
    // The name tells what a press will do, so it reads "Pause deck" while the deck plays.
    showAccessibleName(*play_, (status.playing ? "Pause deck " : "Play deck ") + letter);
    sync_->setOn(status.sync);
    master_->setOn(status.isMaster);
    keylock_->setOn(status.keylock);
    // A drag in progress is the user's: the fader keeps its thumb under the pointer until release.
    tempo_->setValue(DeckRules::tempoFaderPosition(status.rate));
    // A rate of 1.0235 is shown as 2.35 percent, with two decimals.
    tempo_->setDisplay(QString::fromStdString(DeckRules::fixed((status.rate - 1) * 100, 2, true) + " %"));
    // The figure is absent in a compact row.
    if (keyShift_) keyShift_->setText(QString::fromStdString(DeckRules::keyShiftText(status.keyShift)));
}

}  // namespace kova

#include "moc_TransportRow.cpp"
