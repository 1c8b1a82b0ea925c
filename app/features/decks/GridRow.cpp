/*
 * Holds two deck controls, a row of beat grid corrections and a platter that is turned to seek.
 * Both send user input through their DeckController and change no deck state themselves; the
 * result comes back with the model's deckChanged signal, on which refresh() copies the deck's
 * status into the widgets. The grid pads share one path, each giving setGrid a function that
 * computes the new grid from the current one and the playhead. The platter keeps the last pointer
 * angle between mouse moves, so a drag reaches the controller as pairs of angles.
 */
#include "features/decks/GridRow.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/FlowLayout.h"
#include "design/FormatTime.h"
#include "design/Panel.h"
#include "engine/DJEngine.h"
#include "features/decks/DeckAccessibility.h"
#include "features/decks/DeckLetter.h"
#include "features/decks/DeckText.h"
#include "script/values/ParamAddress.h"
#include "script/values/ScriptLanguage.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {
namespace {

PadButton* gridPad(const QString& title, const char* symbol, double width, QWidget* parent) {
    return new PadButton(title, symbol, KOVA::Palette::textPrimary, width, 26, parent);
}

}  // namespace

GridRow::GridRow(AppModel& model, int deck, bool showsTransportExtras, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck), actions_(model, deck) {
    auto* flow = new FlowLayout(this, 4, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    auto* labelBox = new QWidget(this);
    auto* labelLayout = new QHBoxLayout(labelBox);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new SectionLabel("Grid", labelBox);
    labelLayout->addWidget(label, 0, Qt::AlignVCenter);
    // The same height of 26 as the pads, so the label sits centred on their line in the flow
    // layout.
    labelBox->setFixedSize(label->sizeHint().width(), 26);
    flow->addWidget(labelBox);

    earlier_ = gridPad("", "chevron.left", 22, this);
    earlier_->setAccessibleName("Move grid 5 milliseconds earlier");
    // The shift is in seconds, so -0.005 is 5 milliseconds earlier. The second argument, the
    // playhead position, matters only to the two HERE pads.
    connect(earlier_, &QAbstractButton::clicked, this,
            [this] { setGrid([](const BeatGrid& g, double) { return DeckRules::nudgedGrid(g, -0.005); }); });
    later_ = gridPad("", "chevron.right", 22, this);
    later_->setAccessibleName("Move grid 5 milliseconds later");
    connect(later_, &QAbstractButton::clicked, this,
            [this] { setGrid([](const BeatGrid& g, double) { return DeckRules::nudgedGrid(g, 0.005); }); });
    halve_ = gridPad("÷2", "", 26, this);
    halve_->setAccessibleName("Halve the tempo");
    connect(halve_, &QAbstractButton::clicked, this,
            [this] { setGrid([](const BeatGrid& g, double) { return DeckRules::halvedGrid(g); }); });
    double_ = gridPad("×2", "", 26, this);
    double_->setAccessibleName("Double the tempo");
    connect(double_, &QAbstractButton::clicked, this,
            [this] { setGrid([](const BeatGrid& g, double) { return DeckRules::doubledGrid(g); }); });
    beatHere_ = gridPad("BEAT HERE", "", 62, this);
    beatHere_->setToolTip("Move the grid so a beat falls on the playhead.");
    connect(beatHere_, &QAbstractButton::clicked, this,
            [this] { setGrid([](const BeatGrid& g, double at) { return DeckRules::beatHereGrid(g, at); }); });
    barHere_ = gridPad("BAR HERE", "", 58, this);
    barHere_->setToolTip("Mark the nearest beat as the first beat of a bar.");
    connect(barHere_, &QAbstractButton::clicked, this,
            [this] { setGrid([](const BeatGrid& g, double at) { return DeckRules::barHereGrid(g, at); }); });
    for (PadButton* pad : {earlier_, later_, halve_, double_, beatHere_, barHere_}) flow->addWidget(pad);

    // Left out of the list above because refresh() hides those pads when the track has no grid,
    // and tapping must still be possible then.
    tap_ = gridPad("TAP", "", 36, this);
    tap_->setToolTip("Tap four or more beats to set the tempo by hand.");
    connect(tap_, &QAbstractButton::clicked, this, &GridRow::tap);
    flow->addWidget(tap_);

    text_ = new DeckText(KOVA::Typeface::caption(), KOVA::Palette::textTertiary, Qt::AlignLeft | Qt::AlignVCenter, this);
    text_->setFixedHeight(26);
    flow->addWidget(text_);

    // Without the extras reverse_ and brake_ stay null, which is why refresh() tests reverse_
    // before using it.
    if (showsTransportExtras) {
        const QString letter = deckLetterText(deck);
        reverse_ = new ToggleChip("REV", "", KOVA::deck(deck), this);
        reverse_->setAccessibleName("Reverse, deck " + letter);
        reverse_->setToolTip("Play backwards.");
        connect(reverse_, &QAbstractButton::clicked, this,
                [this] { actions_.toggle("reverse"); });
        flow->addWidget(reverse_);
        brake_ = gridPad("BRAKE", "", 46, this);
        brake_->setAccessibleName("Brake, deck " + letter);
        brake_->setToolTip("Tape stop over one beat.");
        connect(brake_, &QAbstractButton::clicked, this, [this] { actions_.brake(); });
        flow->addWidget(brake_);
    }

    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    refresh();
}

void GridRow::setGrid(const std::function<std::optional<BeatGrid>(const BeatGrid&, double)>& change) {
    actions_.changeGrid(change);
}

void GridRow::tap() {
    // clock_ is called afresh for each tap, so a clock given to setClock counts from the next tap
    // on. No result means the taps do not yet give a tempo, and the grid is left alone.
    const std::optional<double> tapped = taps_.tap(clock_());
    if (tapped) actions_.setTappedGrid(*tapped);
}

void GridRow::refresh() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // Must come before the ÷2 and ×2 pads are handled: a pad's isEnabled() is false while its row
    // is disabled, and showEnabled compares with that. A grid implies a track, so the row is
    // enabled by the time the pads are reached.
    showEnabled(*this, status.track.has_value());
    const bool hasGrid = status.track && status.track->grid;
    for (PadButton* pad : {earlier_, later_, halve_, double_, beatHere_, barHere_}) pad->setVisible(hasGrid);
    if (hasGrid) {
        // At the ends of the tempo range ÷2 or ×2 is off and says why.
        const auto refuse = [](PadButton& pad, const std::optional<std::string>& refusal) {
            showEnabled(pad, !refusal);
            const QString help = refusal ? QString::fromStdString(*refusal) : QString();
            // With no refusal the help is empty, which removes an earlier reason once the tempo is
            // back in range.
            if (pad.toolTip() != help) pad.setToolTip(help);
        };
        refuse(*halve_, DeckRules::halveRefusal(*status.track->grid));
        refuse(*double_, DeckRules::doubleRefusal(*status.track->grid));
    }
    text_->setVisible(status.track.has_value());
    // Without a track the hidden text keeps its last content, replaced when the next track
    // arrives.
    if (status.track) text_->setText(QString::fromStdString(DeckRules::tempoConfidenceText(*status.track)));
    if (reverse_) reverse_->setOn(status.reverse);
}

Platter::Platter(AppModel& model, int deck, QWidget* parent) : QWidget(parent), model_(model), deck_(deck), actions_(model, deck) {
    // These names must match the ones performAccessibleAction compares with; other names do
    // nothing there.
    setProperty("accessibleActions", QStringList{"increase", "decrease"});
    makeAccessibleElement(*this, QAccessible::Slider);
    const QString letter = deckLetterText(deck);
    setObjectName("platter-" + letter);
    setAccessibleName("Platter, deck " + letter);
    setToolTip("Drag to move through the track. One turn is 1.8 seconds.");
    setFocusPolicy(Qt::TabFocus);
    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    refresh();
}

void Platter::performAccessibleAction(const QString& name) {
    if (name == "increase") accessibilityIncrement();
    if (name == "decrease") accessibilityDecrement();
}

// Runs on every change of the deck, so the time text and the number range are written only when
// they differ, while the repaint is unconditional because the marker turns with the playhead.
void Platter::refresh() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    const QString value = QString::fromStdString(formatTime(status.position, false));
    if (property("accessibleValue").toString() != value) {
        setProperty("accessibleValue", value);
    }
    // The playhead in seconds within the loaded track, in the actions' quarter-second step; a time
    // set there moves the playhead as a step does.
    const double length = status.track ? std::max(status.track->duration, 0.0) : 0.0;
    // numberLength_ starts out empty, so the first refresh sets a range even for a deck without a
    // track, whose length is 0. Later only a new length does. The position needs no such update,
    // since the getter reads the model when it is called.
    if (numberLength_ != length) {
        numberLength_ = length;
        setAccessibleNumber(*this, {0, length,
                                    [this] { return model_.decks()[static_cast<std::size_t>(deck_)].position; },
                                    [this](double seconds) {
                                        // The controller seeks by a distance, so the wanted time
                                        // is made relative: with the playhead at 60 s, a request
                                        // for 61.25 becomes a step of 1.25.
                                        actions_.seekBy(seconds - model_.decks()[static_cast<std::size_t>(deck_)].position);
                                    },
                                    0.25});
    }
    update();
}

bool Platter::insideDisc(QPointF point) const {
    // The largest circle that fits, so the corners of the square widget do not start a drag.
    const double r = std::min(width(), height()) / 2.0;
    return std::hypot(point.x() - width() / 2.0, point.y() - height() / 2.0) <= r;
}

void Platter::dragChanged(QPointF location) {
    if (!model_.decks()[static_cast<std::size_t>(deck_)].track) return;
    // Measured from the centre with y pointing down, so angles grow clockwise. On a platter 118
    // wide, the right edge (118, 59) gives 0 and the bottom (59, 118) gives π/2, a quarter turn.
    const double angle = std::atan2(location.y() - height() / 2.0, location.x() - width() / 2.0);
    // The first position of a drag only sets the reference and moves nothing. Both angles are
    // passed, not their difference, because atan2 jumps at π: going from 3.1 to -3.1 is a turn of
    // about 0.08, not -6.2.
    if (lastAngle_) actions_.platterMoved(*lastAngle_, angle);
    lastAngle_ = angle;
}

// Forgetting the angle keeps the next drag from being measured from where this one ended, which
// would make the playhead jump.
void Platter::dragEnded() { lastAngle_.reset(); }

void Platter::step(double seconds) { actions_.seekBy(seconds); }

void Platter::accessibilityIncrement() { step(0.25); }
void Platter::accessibilityDecrement() { step(-0.25); }

void Platter::mousePressEvent(QMouseEvent* event) {
    // An ignored press goes on to the parent widget and leaves pressAt_ empty, so the moves after
    // it do nothing.
    if (event->button() != Qt::LeftButton || !insideDisc(event->position())) return event->ignore();
    pressAt_ = event->position();
    dragging_ = false;
}

void Platter::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    const QPointF d = event->position() - *pressAt_;
    // A press that moves less than one point is no drag. Once past that, dragging_ stays set, so
    // coming back near the press point still counts.
    if (!dragging_ && std::hypot(d.x(), d.y()) < 1.0) return;
    dragging_ = true;
    dragChanged(event->position());
}

void Platter::mouseReleaseEvent(QMouseEvent*) {
    pressAt_.reset();
    if (dragging_) dragEnded();
    dragging_ = false;
}

void Platter::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) return accessibilityIncrement();
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) return accessibilityDecrement();
    QWidget::keyPressEvent(event);
}

void Platter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const QRectF whole(0, 0, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::well.current());
    p.drawEllipse(whole);
    QColor groove = KOVA::Palette::hairline.current();
    groove.setAlphaF(0.7f);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(groove, 1));
    for (int k = 0; k < 5; ++k) {
        // Insets run 8.5, 16.5 and so on to 40.5; the half puts the one-wide line on pixel
        // centres.
        const double inset = k * 8 + 8 + 0.5;
        p.drawEllipse(whole.adjusted(inset, inset, -inset, -inset));
    }
    QColor label = KOVA::deck(deck_).current();
    label.setAlphaF(0.9f);
    p.setPen(Qt::NoPen);
    p.setBrush(label);
    // At a width of 118 the inset is about 37.8, leaving a label of radius 21.2 that also covers
    // the innermost groove at 18.5.
    p.drawEllipse(whole.adjusted(w * 0.32, w * 0.32, -w * 0.32, -w * 0.32));
    p.setPen(QColor(0, 0, 0, 217));
    p.setFont(KOVA::systemFont(16, QFont::Black));
    p.drawText(whole, Qt::AlignCenter, deckLetterText(deck_));
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // From here on the origin is the centre and the painter is turned, so whatever must stay
    // upright, such as the letter, has to be drawn before this.
    p.translate(w / 2, h / 2);
    p.rotate(DeckRules::platterAngleDegrees(status.position));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const double markerHeight = h * 0.2;
    // The marker reaches from 0.28 to 0.48 of the height above the centre, so at 118 it ends about
    // 2 points inside the rim.
    p.drawRoundedRect(QRectF(-1.5, -h * 0.38 - markerHeight / 2, 3, markerHeight), 1.5, 1.5);
}

}  // namespace kova

#include "moc_GridRow.cpp"
