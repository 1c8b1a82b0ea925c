/*
 * Shows a deck's eight hot cues as pads, with quantize beside them and, in the large form, reverse
 * and brake. A pad only displays its cue and reports clicks, menu requests and clear requests;
 * HotCuePads turns these into DeckController calls by pad index. No pad changes its own cue on a
 * press: the new state arrives through deckChanged, and refresh() hands it to setCue. Indexes
 * count from 0 in the code and from 1 in the texts shown.
 */
#include "features/decks/HotCuePads.h"

#include <QAccessible>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/FormatTime.h"
#include "design/ShapeTokens.h"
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
HotCuePad::HotCuePad(int index, bool large, QWidget* parent) : QAbstractButton(parent), index_(index), large_(large) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Lets pads shrink far below their size hint in a narrow panel: eight in a line with gaps of 4
    // need only 108.
    setMinimumWidth(10);
    // The name must stay the same as the one performAccessibleAction tests for.
    setProperty("accessibleActions", QStringList{"Clear"});
    makeAccessibleElement(*this, QAccessible::Button);
    // The menu stores the playhead in a pad already set, which a press would jump to instead.
    offerContextMenu(*this);
}

void HotCuePad::performAccessibleAction(const QString& name) {
    if (name == "Clear") Q_EMIT clearRequested();
}

void HotCuePad::setCue(std::optional<double> seconds) {
    // refresh() calls this for each pad at every deck change, so the usual case of an unchanged
    // cue ends here without a repaint or a word to the screen reader.
    if (seconds == cue_) return;
    cue_ = seconds;
    const int n = index_ + 1;
    setToolTip(cue_ ? "Jump to hot cue " + QString::number(n) + ". Alt-click clears it."
                    : "Store the playhead in hot cue " + QString::number(n) + ".");
    const QString value = cue_ ? QString::fromStdString(formatTime(*cue_, false)) : QStringLiteral("empty");
    setProperty("accessibleValue", value);
    // Told only after the property is set, so a reader that asks at once gets the new value.
    tellAccessibleValueChanged(*this);
    update();
}

QString HotCuePad::caption() const {
    if (cue_) return QString::fromStdString(formatTime(*cue_, false));
    // The dash keeps the caption line of an empty large pad, so its number stays in place when a
    // cue is stored. A small empty pad has no caption and centres its number alone.
    return large_ ? QStringLiteral("–") : QString();
}

void HotCuePad::mouseReleaseEvent(QMouseEvent* event) {
    mouseModifiers_ = event->modifiers();
    // The base class emits clicked from inside this call, so the event's modifiers must be stored
    // before it and dropped after it. Left in place, they would also apply to a later click from
    // the keyboard.
    QAbstractButton::mouseReleaseEvent(event);
    mouseModifiers_.reset();
}

Qt::KeyboardModifiers HotCuePad::clickModifiers() const {
    // Clicks that come without a mouse release, such as from the space bar, use the keyboard state
    // of the moment.
    return mouseModifiers_.value_or(QGuiApplication::keyboardModifiers());
}

QSize HotCuePad::sizeHint() const { return QSize(large_ ? 56 : 34, large_ ? 46 : 28); }
QSize HotCuePad::minimumSizeHint() const { return QSize(10, large_ ? 46 : 28); }

void HotCuePad::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The colour is picked by index_, which runs from 0 to 7 for the pads built below.
    p.setBrush(cue_ ? KOVA::hotCueColors()[static_cast<std::size_t>(index_)] : KOVA::Palette::surfaceRaised.current());
    p.setPen(cue_ ? QPen(Qt::NoPen) : QPen(KOVA::Palette::hairline.current(), 1));
    p.drawRoundedRect(r, KOVA::Radius::row, KOVA::Radius::row);
    const QColor ink = cue_ ? QColor(0, 0, 0, 224) : KOVA::Palette::textTertiary.current();
    p.setPen(ink);
    const QFont number = KOVA::systemFont(large_ ? 15 : 11, QFont::Black);
    const QFont small = KOVA::systemFont(9);
    const QString sub = caption();
    const double numberHeight = QFontMetricsF(number).height();
    const double subHeight = sub.isEmpty() ? 0 : QFontMetricsF(small).height();
    // Number and caption are centred as one block: with heights of 18 and 11 in a pad of 46, it
    // starts at 8.5.
    const double top = (height() - numberHeight - subHeight) / 2.0;
    p.setFont(number);
    p.drawText(QRectF(0, top, width(), numberHeight), Qt::AlignCenter, QString::number(index_ + 1));
    if (!sub.isEmpty()) {
        p.setFont(small);
        p.drawText(QRectF(0, top + numberHeight, width(), subHeight), Qt::AlignCenter, sub);
    }
}

HotCuePads::HotCuePads(AppModel& model, int deck, bool large, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck), actions_(model, deck) {
    const QString letter = deckLetterText(deck);
    const KOVA::Color tint = KOVA::deck(deck);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(large ? 6 : 4);
    grid->setVerticalSpacing(large ? 6 : 4);
    const int columns = large ? 4 : 8;
    for (int i = 0; i < 8; ++i) {
        auto* pad = new HotCuePad(i, large, this);
        pad->setObjectName("hotcue-" + letter + "-" + QString::number(i + 1));
        pad->setAccessibleName("Hot cue " + QString::number(i + 1) + ", deck " + letter);
        pad->setContextMenuPolicy(Qt::CustomContextMenu);
        // setCue returns early for a pad that is already empty, so the tooltip and the value for
        // "empty" are set by hand below.
        pad->setCue(std::nullopt);
        pad->setToolTip("Store the playhead in hot cue " + QString::number(i + 1) + ".");
        pad->setProperty("accessibleValue", QStringLiteral("empty"));
        connect(pad, &QAbstractButton::clicked, this,
                [this, i, pad] { press(i, pad->clickModifiers()); });
        // In no loop of its own: the pad may go (the section changed) while its menu is open.
        connect(pad, &QWidget::customContextMenuRequested, this, [this, i, pad](const QPoint& at) {
            auto* menu = new QMenu(pad);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction("Store the Playhead Here", this, [this, i] { store(i); });
            QAction* clearAction = menu->addAction("Clear", this, [this, i] { clear(i); });
            // Decided when the menu opens; a cue stored or cleared while it is open does not
            // change the entry.
            clearAction->setEnabled(pad->cue().has_value());
            menu->popup(pad->mapToGlobal(at));
        });
        connect(pad, &HotCuePad::clearRequested, this, [this, i] { clear(i); });
        pads_[static_cast<std::size_t>(i)] = pad;
        // The sixth pad, i = 5, lands in row 1, column 1 of the large form with its 4 columns, and
        // in row 0, column 5 of the small one with 8.
        grid->addWidget(pad, i / columns, i % columns);
    }
    // Equal stretch keeps the columns equally wide as the panel grows.
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    row->addLayout(grid, 1);

    auto* side = new QVBoxLayout();
    side->setSpacing(4);
    quantize_ = new ToggleChip("QUANT", "", tint, this);
    quantize_->setAccessibleName("Quantize, deck " + letter);
    quantize_->setToolTip("Snap cues, loops and jumps to the beat grid.");
    connect(quantize_, &QAbstractButton::clicked, this,
            [this] { actions_.toggle("quantize"); });
    side->addWidget(quantize_, 0, Qt::AlignHCenter);
    // Only the large form has these two, and the deck panel then builds its grid row without them.
    // In the small form both pointers stay null.
    if (large) {
        reverse_ = new ToggleChip("REV", "", tint, this);
        reverse_->setAccessibleName("Reverse, deck " + letter);
        connect(reverse_, &QAbstractButton::clicked, this,
                [this] { actions_.toggle("reverse"); });
        side->addWidget(reverse_, 0, Qt::AlignHCenter);
        brake_ = new PadButton("BRAKE", "", KOVA::Palette::textPrimary, 50, 26, this);
        brake_->setAccessibleName("Brake, deck " + letter);
        connect(brake_, &QAbstractButton::clicked, this, [this] { actions_.brake(); });
        side->addWidget(brake_, 0, Qt::AlignHCenter);
    }
    side->addStretch(1);
    row->addLayout(side);

    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    refresh();
}

void HotCuePads::press(int index, Qt::KeyboardModifiers modifiers) {
    // Alt is passed on as a flag, and the controller decides what the press does with the cue.
    actions_.pressHotcue(index, modifiers.testFlag(Qt::AltModifier));
}

void HotCuePads::store(int index) { actions_.storeHotcue(index); }

void HotCuePads::clear(int index) { actions_.clearHotcue(index); }

void HotCuePads::refresh() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    showEnabled(*this, status.track.has_value());
    // The status must hold a cue slot for each pad; an empty slot empties its pad, as after a
    // track change.
    for (std::size_t i = 0; i < pads_.size(); ++i) pads_[i]->setCue(status.hotcues[i]);
    quantize_->setOn(status.quantize);
    if (reverse_) reverse_->setOn(status.reverse);
}

}  // namespace kova

#include "moc_HotCuePads.cpp"
