/*
 * Shows one effect of a rack as a card and passes what the user does with it to the controller.
 * The constructor builds and wires the child widgets and then calls update, which is also how
 * later slot states reach those widgets. Input leaves through short forwarding methods that name
 * the rack and the effect kind. The slot copy held by the card changes only in update, so an
 * action shows in the power, status and border once a fresh status comes back, not at the click
 * itself.
 */
#include "features/effects/EffectModule.h"

#include "design/ControlAccessibility.h"

#include "design/Buttons.h"
#include "design/Knob.h"
#include "design/ScreenText.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/common/CardPainting.h"
#include "features/common/ParamKnob.h"
#include "features/common/TokenLabel.h"
#include "features/decks/DeckLetter.h"
#include "features/effects/EffectsController.h"
#include "features/effects/FlowDecorations.h"
#include "script/values/ScriptLanguage.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

namespace {

KOVA::Color tintFor(bool enabled) { return enabled ? KOVA::Palette::accent : KOVA::Palette::textTertiary; }

// The mix is stored as a fraction, so 0.25 reads as "25 %".
QString mixText(float mix) { return ScreenText::qfixed(double(mix) * 100.0, 0) + " %"; }

// The narrowest width at which the text wraps onto at most two lines, so the card widens for a
// long summary rather than cutting it.
int twoLineWidth(const QString& text, const QFont& font) {
    // Lays the text out at a trial width and counts the lines. Each line must get its width before
    // the next one is created, because that is what tells Qt where the following line begins.
    auto lines = [&](int width) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        return count;
    };
    int low = 1;
    // The full single-line width rounded up, plus a little slack, is a width known to fit, which
    // the search needs as its upper end. Empty text starts at 2 and ends at 1.
    int high = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 2;
    // Binary search, which relies on the line count not growing as the width grows. high is a
    // width that fits throughout, and low moves past each width that failed, so the loop ends with
    // both on the narrowest fit. Text 200 pixels wide starts with high at 202 and tries 101 first.
    while (low < high) {
        const int middle = (low + high) / 2;
        if (lines(middle) <= 2) high = middle;
        else low = middle + 1;
    }
    return high;
}

}  // namespace

EffectPowerButton::EffectPowerButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // Matches the initial on_ of false. setOn returns early for an unchanged state, so a first
    // setOn(false) would not set this.
    setAccessibleOn(*this, false);
}

void EffectPowerButton::setOn(bool on) {
    // The card calls this at every refresh, so an unchanged state must cost neither a repaint nor
    // an accessibility change.
    if (on == on_) return;
    on_ = on;
    setAccessibleOn(*this, on);
    update();
}

void EffectPowerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? KOVA::Palette::accent.current() : KOVA::Palette::surfaceRaised.current());
    p.drawEllipse(QRectF(rect()));
    // An 11-pixel symbol centred in the 24-pixel button: (24 - 11) / 2 = 6.5 on each side.
    Symbols::draw(p, QRectF(6.5, 6.5, 11, 11), "power",
                  on_ ? KOVA::Palette::onTint.current() : KOVA::Palette::textSecondary.current());
}

EffectModule::EffectModule(EffectsController& controller, std::optional<int> rack, const EffectSlotStatus& slot,
                           int index, int count, QWidget* parent)
    : QWidget(parent), controller_(controller), rack_(rack), slot_(slot), index_(index), count_(count) {
    const EffectDescriptor& descriptor = EffectCatalog::descriptor(slot.kind);
    const QString name = QString::fromStdString(descriptor.displayName);
    // The text of the kind, not the display name, goes into the object names below, and pathText
    // uses the same text. Changing it therefore changes how these widgets are looked up by name.
    const QString raw = QString::fromUtf8(toString(slot.kind).data());
    setObjectName("effect-card-" + raw);
    setAccessibleName(name);
    setMinimumWidth(190);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    power_ = new EffectPowerButton(this);
    power_->setObjectName("effect-power-" + raw);
    power_->setAccessibleName(name + " power");
    connect(power_, &QAbstractButton::clicked, this, &EffectModule::togglePower);
    header->addWidget(power_, 0, Qt::AlignVCenter);
    auto* titleBlock = new QVBoxLayout();
    titleBlock->setSpacing(0);
    titleBlock->addWidget(new TokenLabel(name, KOVA::systemFont(13, QFont::DemiBold), KOVA::Palette::textPrimary, this));
    status_ = new TokenLabel("Bypassed", KOVA::systemFont(9, QFont::DemiBold), KOVA::Palette::textTertiary, this);
    titleBlock->addWidget(status_);
    header->addLayout(titleBlock);
    header->addSpacing(8);
    header->addStretch(1);
    earlier_ = new SymbolButton("chevron.left", "Move earlier in the chain", this);
    later_ = new SymbolButton("chevron.right", "Move later in the chain", this);
    remove_ = new SymbolButton("xmark", "Remove the effect", this);
    earlier_->setObjectName("effect-move-earlier-" + raw);
    later_->setObjectName("effect-move-later-" + raw);
    remove_->setObjectName("effect-remove-" + raw);
    connect(earlier_, &QAbstractButton::clicked, this, &EffectModule::moveEarlier);
    connect(later_, &QAbstractButton::clicked, this, &EffectModule::moveLater);
    connect(remove_, &QAbstractButton::clicked, this, &EffectModule::remove);
    for (SymbolButton* b : {earlier_, later_, remove_}) header->addWidget(b, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* summary = new TokenLabel(QString::fromStdString(descriptor.summary), KOVA::systemFont(10),
                                   KOVA::Palette::textSecondary, this);
    summary->setMaximumLines(2);
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A fixed height for one or two lines of summary keeps the controls below at the same level on
    // every card.
    summary->setFixedHeight(26);
    summary->setMinimumWidth(twoLineWidth(summary->text(), summary->textFont()) + 1);
    column->addWidget(summary);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(6);
    controls->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mix_ = new Knob(this);
    mix_->setObjectName("effect-mix-" + raw);
    mix_->setLabel("Mix");
    mix_->setDialSize(36);
    mix_->setShowsValue(true);
    // The callbacks capture this, which holds because the knob is a child of the card and is
    // destroyed with it.
    mix_->onChange = [this](double x) { changeMix(x); };
    mix_->onReset = [this] { resetMix(); };
    // Read and set in percent, as the card shows it.
    mix_->setUnits({0, 100, [this] { return mix_->value() * 100; }, [this](double percent) { changeMix(percent / 100); }, 1});
    controls->addWidget(mix_, 0, Qt::AlignTop);
    // Each pass adds exactly one entry to controls_, so an index means the same parameter in the
    // catalog, in controls_ and in the slot's values. A parameter that added no control would
    // shift all those after it.
    for (std::size_t i = 0; i < descriptor.params.size(); ++i) {
        const EffectParamSpec& spec = descriptor.params[i];
        const int parameter = static_cast<int>(i);
        const QString id = QString::fromStdString(spec.id);
        if (spec.unit == EffectParamUnit::toggle) {
            // The holder is as tall as a knob's dial, 36 pixels, so the centred chip lines up with
            // the dials beside it.
            auto* holder = new QWidget(this);
            holder->setFixedHeight(36);
            auto* holderColumn = new QVBoxLayout(holder);
            holderColumn->setContentsMargins(0, 0, 0, 0);
            holderColumn->setSpacing(3);
            auto* chip = new ToggleChip(QString::fromStdString(spec.name), "", KOVA::Palette::textTertiary, holder);
            chip->setObjectName("effect-param-" + raw + "-" + id);
            chip->setAccessibleName(QString::fromStdString(spec.name));
            connect(chip, &QAbstractButton::clicked, this, [this, parameter] { toggleParameter(parameter); });
            holderColumn->addWidget(chip, 0, Qt::AlignCenter);
            controls->addWidget(holder, 0, Qt::AlignTop);
            // The chip is stored, not its holder, because update recognises controls by casting
            // them to ToggleChip or Knob.
            controls_.push_back(chip);
        } else {
            auto* knob = new Knob(this);
            knob->setObjectName("effect-param-" + raw + "-" + id);
            knob->setLabel(QString::fromStdString(spec.name));
            knob->setDialSize(36);
            knob->setShowsValue(true);
            // A range that reaches below zero, such as -12 to 12, gets the bipolar dial; 0 to 1
            // does not.
            knob->setBipolar(spec.min < 0);
            knob->setHelp(QString::fromStdString(spec.doc));
            // The index is captured by value since the loop variable is gone when the knob moves,
            // whereas the kind is read from slot_ at that moment.
            knob->onChange = [this, parameter](double p) {
                controller_.setParameterPosition(rack_, slot_.kind, parameter, p);
            };
            knob->onReset = [this, parameter] { resetParameter(parameter); };
            if (auto units = controller_.parameterUnits(rack_, slot_.kind, parameter, *knob))
                knob->setUnits(std::move(*units));
            followParameterScale(*knob, ParamAddress::fx(slot_.kind, rack_, spec.id));
            controls->addWidget(knob, 0, Qt::AlignTop);
            controls_.push_back(knob);
        }
    }
    column->addLayout(controls);

    path_ = new TokenLabel(pathText(rack, slot.kind), KOVA::systemFont(9, QFont::Normal, true),
                           KOVA::Palette::textTertiary, this);
    path_->setObjectName("effect-path-" + raw);
    path_->setToolTip("The path scripts and the console use for this effect.");
    column->addWidget(path_);

    // slot_ already equals slot here, so update requests no repaint of the card; the call is
    // needed to fill in the controls and set the move buttons.
    update(slot, index, count);
}

QString EffectModule::pathText(std::optional<int> rack, EffectKind kind) {
    QString text;
    // A rack number outside 0 to 3 gives the same text as the master rack, and deckLetterText is
    // asked only for those four decks.
    if (rack && *rack >= 0 && *rack < 4)
        text = "deck." + deckLetterText(*rack) + ".";
    return text + "fx." + QString::fromUtf8(toString(kind).data());
}

// Gives null for an index outside the list. The list is filled once in the constructor, so a
// control keeps its index for the life of the card.
QWidget* EffectModule::parameterControl(int parameter) const {
    if (parameter < 0 || parameter >= static_cast<int>(controls_.size())) return nullptr;
    return controls_[static_cast<std::size_t>(parameter)];
}

void EffectModule::update(const EffectSlotStatus& slot, int index, int count) {
    // Compared before slot_ is overwritten, or the change would be lost. Of the slot's state, the
    // card's own painting depends on enabled alone; the child widgets receive their new values
    // through their setters.
    const bool repaint = slot.enabled != slot_.enabled;
    slot_ = slot;
    index_ = index;
    count_ = count;
    const KOVA::Color tint = tintFor(slot.enabled);
    power_->setOn(slot.enabled);
    status_->setText(slot.enabled ? QStringLiteral("On") : QStringLiteral("Bypassed"));
    status_->setColor(tint);
    // In a rack of three, the card at index 0 can only move later and the one at index 2 only
    // earlier. A lone card has both buttons disabled.
    earlier_->setEnabled(index > 0);
    later_->setEnabled(index + 1 < count);
    mix_->setTint(tint);
    mix_->setValue(slot.mix);
    mix_->setDisplay(mixText(slot.mix));
    const EffectDescriptor& descriptor = EffectCatalog::descriptor(slot.kind);
    // The controls were made for the kind given to the constructor, so slot must be of that kind
    // for the indexes to agree. The double bound keeps both lists in range.
    for (std::size_t i = 0; i < controls_.size() && i < descriptor.params.size(); ++i) {
        if (auto* chip = qobject_cast<ToggleChip*>(controls_[i])) {
            // A value missing from the status counts as off. The 0.5 threshold is the one
            // EffectsController::toggleParameter uses, and the two must agree or a click could
            // appear to do nothing.
            chip->setOn(i < slot.values.size() && slot.values[i] >= 0.5f);
            chip->setTint(tint);
        } else if (auto* knob = qobject_cast<Knob*>(controls_[i])) {
            knob->setTint(tint);
            // A knob needs a position on its travel and a display text, so both come from the
            // model's reading and not from the raw number in slot.values.
            const AppModel::ParamReading reading = controller_.parameterReading(rack_, slot.kind, static_cast<int>(i));
            knob->setValue(reading.position);
            knob->setDisplay(QString::fromStdString(reading.display));
        }
    }
    // Qualified because this class's own update hides the repaint method of QWidget.
    if (repaint) QWidget::update();
}

void EffectModule::togglePower() { controller_.togglePower(rack_, slot_.kind); }

// Negative offsets lead towards the start of the chain. The controller ignores a step past either
// end, so a press on an outdated card does no harm to the order.
void EffectModule::moveEarlier() { controller_.move(rack_, slot_.kind, -1); }

void EffectModule::moveLater() { controller_.move(rack_, slot_.kind, 1); }

void EffectModule::remove() { controller_.remove(rack_, slot_.kind); }

void EffectModule::changeMix(double mix) { controller_.setMix(rack_, slot_.kind, mix); }

void EffectModule::resetMix() { controller_.resetMix(rack_, slot_.kind); }

void EffectModule::toggleParameter(int parameter) { controller_.toggleParameter(rack_, slot_.kind, parameter); }

void EffectModule::resetParameter(int parameter) { controller_.resetParameter(rack_, slot_.kind, parameter); }

void EffectModule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = slot_.enabled ? KOVA::Palette::accent.current() : KOVA::Palette::hairline.current();
    // Only the accent border is softened to 70 percent; the hairline of a bypassed card keeps its
    // own alpha.
    if (slot_.enabled) border.setAlphaF(0.7);
    paintCard(p, QRectF(rect()), KOVA::Palette::surface.current(), border, KOVA::Radius::card);
}

}  // namespace kova

#include "moc_EffectModule.cpp"
