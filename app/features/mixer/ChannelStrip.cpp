/*
 * Builds and updates one mixer channel: EQ and filter knobs, headphone cue, fader with meter, and
 * the crossfader side cells. User input goes out through handlers that write to the model or the
 * mixer, and refresh() reads the state back into the cue, fader, meter, side cells and low-mid
 * knob. The cue and side handlers do not touch their widgets' look, so a click shows once
 * refresh() runs. The low-mid knob exists only in the four-band layout and works from a parameter
 * definition kept here.
 */
#include "features/mixer/ChannelStrip.h"

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/Fader.h"
#include "design/LevelMeter.h"
#include "design/ShapeTokens.h"
#include "features/common/ParamKnob.h"
#include "features/common/TokenLabel.h"
#include "features/decks/DeckLetter.h"
#include "features/mixer/MixerView.h"
#include "script/values/ScriptLanguage.h"
#include "session/ControlTargets.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

namespace {

}  // namespace

SideCell::SideCell(const QString& label, double width, QWidget* parent) : QAbstractButton(parent), width_(width) {
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    // Checked mirrors the selected side, so assistive technology reports which cell is chosen.
    setCheckable(true);
}

// The checked state is set before the early return because a click on a checkable button flips it
// without touching selected_. Clicking the side already chosen would otherwise leave its cell
// unchecked for assistive technology while still painted as selected.
void SideCell::setSelected(bool selected) {
    setChecked(selected);
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QSize SideCell::sizeHint() const { return QSize(static_cast<int>(width_), 16); }

// Paints from selected_, not the checked state, so a click alone does not change the colours.
void SideCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), selected_ ? KOVA::Palette::textSecondary.current() : KOVA::Palette::surfaceRaised.current());
    p.setPen(selected_ ? KOVA::Palette::onTint.current() : KOVA::Palette::textSecondary.current());
    p.setFont(KOVA::systemFont(9, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// The three side cells with 1-point gaps, clipped to a rounded rectangle of radius 4.
class SideSelector : public QWidget {
public:
    explicit SideSelector(QWidget* parent) : QWidget(parent) {}

protected:
    // The mask also clips the child cells, which paint plain rectangles and know nothing of the
    // rounded corners. It depends on the size, so it is rebuilt on each resize.
    void resizeEvent(QResizeEvent*) override {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), KOVA::Radius::small, KOVA::Radius::small);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
};

namespace ui {

ChannelStrip::ChannelStrip(AppModel& model, int deck, bool fourBand, bool narrow, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck), mixer_(model), narrow_(narrow) {
    const QString letter = deckLetterText(deck);
    setAccessibleName("Channel " + letter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const double s = knobSize();
    const KOVA::Color deckColour = KOVA::deck(deck);
    // Widgets stack in the order of these calls, so moving a call moves the control in the strip.
    auto centred = [column](QWidget* widget, int stretch = 0) { column->addWidget(widget, stretch, Qt::AlignHCenter); };

    centred(new DeckBadge(deck, 18, this));
    // Binds a knob to one deck parameter and names it from the key, for example "mixer-eq.high-A".
    // refresh() sets nothing on these knobs.
    auto knob = [&](const QString& label, const std::string& key, KOVA::Color tint) {
        auto* k = new ParamKnob(model_, label, ParamAddress::deckParam(deck, key), tint, true, s, false, this);
        k->setObjectName(QString::fromStdString("mixer-" + key + "-") + letter);
        centred(k);
        return k;
    };
    knob("Trim", "gain", deckColour);
    knob("High", "eq.high", deckColour);
    // Both layouts use the same "eq.mid" key here; only the label differs.
    knob(fourBand ? "Hi-Mid" : "Mid", "eq.mid", deckColour);
    if (fourBand) {
        // A plain Knob, so its value, text and writes are wired by hand: the handlers below write,
        // and refreshLowMid() reads. With three bands this is skipped, which is why
        // refreshLowMid() tests the pointer first.
        lowMid_ = new Knob(this);
        lowMid_->setObjectName("mixer-eq.lowMid-" + letter);
        lowMid_->setLabel("Lo-Mid");
        lowMid_->setTint(deckColour);
        lowMid_->setBipolar(true);
        lowMid_->setDialSize(s);
        lowMid_->setShowsValue(false);
        const ParamAddress address = ParamAddress::deckParam(deck, "eq.lowMid");
        // The model's set writes at once, untracked, and raises the pulse; the engine clamps this
        // key to the band's range, so the write never has an error text to drop.
        lowMid_->onChange = [this, address](double position) {
            // Turns the knob's position into a gain with the same definition refreshLowMid() uses
            // for the way back. With different ranges the knob would jump after a drag.
            model_.set(address, ParamScale::value(lowMidDefinition(), position));
        };
        lowMid_->onReset = [this, address] { model_.set(address, Value::gain(0)); };
        // Read and set in decibels, within the band's range, as its drag writes it.
        const ParamDef& band = lowMidDefinition();
        lowMid_->setUnits({band.min, band.max,
                           [this] { return ParamScale::value(lowMidDefinition(), lowMid_->value()).scalar().value_or(0); },
                           [this, address](double decibels) { model_.set(address, Value::gain(decibels)); }, 0.1});
        centred(lowMid_);
    }
    knob("Low", "eq.low", deckColour);
    knob("Filter", "filter", KOVA::Palette::accent);

    // The narrow strip shows the symbol without text, so the accessible name below is what
    // identifies the chip.
    cue_ = new ToggleChip(narrow ? QString() : QStringLiteral("CUE"), "headphones", mixerAmber, this);
    cue_->setObjectName("pfl-" + letter);
    cue_->setAccessibleName("Headphone cue, deck " + letter);
    cue_->setToolTip("Send this channel to the headphones before the fader.");
    // Toggles the model only; the chip's lit state is set in refresh().
    connect(cue_, &QAbstractButton::clicked, this, [this] { model_.toggle(ParamAddress::deckParam(deck_, "cue")); });
    centred(cue_);

    auto* faderRow = new QHBoxLayout();
    faderRow->setSpacing(4);
    faderRow->setAlignment(Qt::AlignHCenter);
    fader_ = new Fader(this);
    fader_->setObjectName("fader-" + letter);
    fader_->setLabel("Channel fader " + letter);
    fader_->setTint(deckColour);
    fader_->setFixedWidth(30);
    fader_->setMinimumHeight(70);
    fader_->onChange = [this](double x) { model_.setPosition(ParamAddress::deckParam(deck_, "volume"), x); };
    // Goes back to the schema's default for the volume, and does nothing if the schema has no
    // definition for it.
    fader_->onReset = [this] {
        const ParamAddress address = ParamAddress::deckParam(deck_, "volume");
        if (const ParamDef* definition = ScriptSchema::definition(address)) model_.set(address, definition->defaultValue);
    };
    // Read and set in decibels, to the tenth the display shows.
    if (auto units = parameterUnits(model_, ParamAddress::deckParam(deck_, "volume"), *fader_, 0.1))
        fader_->setUnits(std::move(*units));
    followParameterScale(*fader_, ParamAddress::deckParam(deck_, "volume"));
    meter_ = new LevelMeter(this);
    meter_->setLabel("Level, deck " + letter);
    meter_->setFixedWidth(7);
    meter_->setMinimumHeight(70);
    faderRow->addWidget(fader_);
    faderRow->addWidget(meter_);
    // The only stretching row: spare height goes to the fader and meter while the other controls
    // keep theirs.
    column->addLayout(faderRow, 1);

    faderText_ = new TokenLabel(QString(), KOVA::systemFont(9), KOVA::Palette::textTertiary, this);
    faderText_->setAlignment(Qt::AlignCenter);
    faderText_->setMinimumWidth(40);
    // It repeats the fader's value, which the fader tells; moved by an automation it would be
    // renamed with every refresh.
    makeAccessibleRunningReadout(*faderText_);
    centred(faderText_);

    auto* selector = new SideSelector(this);
    selector->setToolTip("Which side of the crossfader this channel is on. The dash bypasses the crossfader.");
    auto* sideRow = new QHBoxLayout(selector);
    sideRow->setContentsMargins(0, 0, 0, 0);
    sideRow->setSpacing(1);
    const std::array<QString, 3> labels{QStringLiteral("A"), QString(QChar(0x2013)), QStringLiteral("B")};
    // labels[i], sideValues[i] and sides_[i] describe the same cell, so the three must keep one
    // order.
    for (std::size_t i = 0; i < sides_.size(); ++i) {
        auto* cell = new SideCell(labels[i], narrow ? 14 : 17, selector);
        // The value written to the mixer, where 2 means bypass; it is also part of the object
        // name.
        const int value = sideValues[i];
        cell->setObjectName(QString("mixer-side-%1-").arg(value) + letter);
        cell->setAccessibleName(value == 2 ? QStringLiteral("Bypass the crossfader")
                                           : "Crossfader side " + labels[i]);
        connect(cell, &QAbstractButton::clicked, this, [this, value] { mixer_.setSide(deck_, value); });
        sides_[i] = cell;
        sideRow->addWidget(cell);
    }
    centred(selector);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Comes last because refresh() uses the cue, fader, text, meter and side cells without null
    // checks.
    refresh();
}

// Built on first use and shared by every strip, so the returned reference stays valid. The range
// is -26 to 6 dB with 0 as the default, and dragging, typed units and refreshing all rely on it.
const ParamDef& ChannelStrip::lowMidDefinition() {
    static const ParamDef definition = [] {
        ParamDef d{};
        d.key = "eq.lowMid";
        d.type = ScriptType::gain();
        d.min = -26;
        d.max = 6;
        d.defaultValue = Value::gain(0);
        d.writable = true;
        return d;
    }();
    return definition;
}

// A stored number is rounded to the nearest side, so 0.6 gives 1, but it is not limited to the
// known sides. NaN and infinity are refused first because lround has no meaningful result for
// them.
int ChannelStrip::currentSide(const std::optional<Value>& assign, int deck) {
    if (assign) {
        if (const std::optional<double> number = assign->numberValue(); number && std::isfinite(*number))
            return static_cast<int>(std::lround(*number));
    }
    // With no usable assignment the decks alternate: 0 and 2 give side 0, 1 and 3 give side 1.
    return deck % 2;
}

void ChannelStrip::refreshLowMid() {
    if (!lowMid_) return;
    const std::optional<Value> value = mixer_.lowMid(deck_);
    if (value && value->gainValue()) {
        lowMid_->setValue(ParamScale::normalized(lowMidDefinition(), *value));
        lowMid_->setDisplay(QString::fromStdString(value->display("")));
    } else {
        // A missing value, or one that is not a gain, leaves the knob at 0 with no text so that an
        // old reading does not linger.
        lowMid_->setValue(0);
        lowMid_->setDisplay(QString());
    }
}

// Copies the current state into the widgets and writes nothing to the model. deck_ must be a valid
// index into decks().
void ChannelStrip::refresh() {
    cue_->setOn(mixer_.cueOn(deck_));
    const ParamAddress volume = ParamAddress::deckParam(deck_, "volume");
    // One reading supplies both position and text, so the fader and the label under it cannot
    // disagree.
    const AppModel::ParamReading reading = model_.reading(volume);
    fader_->setValue(reading.position);
    const QString display = QString::fromStdString(reading.display);
    fader_->setDisplay(display);
    faderText_->setText(display);
    const float peak = model_.decks()[static_cast<std::size_t>(deck_)].peak;
    meter_->setLevel(peak);
    meter_->setClipped(clipping(peak));
    const int side = mixer_.side(deck_);
    // Every cell is told, so the old side is cleared in the same pass. A side that matches none of
    // sideValues leaves all the cells unselected.
    for (std::size_t i = 0; i < sides_.size(); ++i) sides_[i]->setSelected(sideValues[i] == side);
    refreshLowMid();
}

}  // namespace ui
}  // namespace kova

#include "moc_ChannelStrip.cpp"
