/*
 * Builds the master output's column of controls and readouts and keeps the readouts in step with
 * the engine. The constructor stacks the widgets top to bottom and ends with refresh(), which
 * takes the limiter switch from MixerController and the peaks and gain reduction from the model's
 * render state. Static helpers turn those numbers into text and colour without touching a widget.
 * The knobs are given their parameters at construction, and refresh() leaves them alone.
 */
#include "features/mixer/MasterStrip.h"

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/LevelMeter.h"
#include "design/ScreenText.h"
#include "dsp/Decibels.h"
#include "features/common/ParamKnob.h"
#include "features/common/TokenLabel.h"
#include "features/mixer/MixerView.h"
#include "shell/AppModel.h"

#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// Used to write the switch; MixerController::limiterOn() reads it back under the same name, so a
// change to one needs the other.
const ParamAddress limiterAddress = ParamAddress::mixer("master.limiter");

}  // namespace

MasterStrip::MasterStrip(AppModel& model, bool narrow, QWidget* parent) : QWidget(parent), model_(model), mixer_(model) {
    setAccessibleName("Master");
    // The same two sizes as ChannelStrip::knobSize(), so the master's knobs match those of the
    // channel strips beside it.
    const double s = narrow ? 28 : 32;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto centred = [column](QWidget* widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };

    auto* title = new TokenLabel("MASTER", KOVA::systemFont(9, QFont::Black), KOVA::Palette::textSecondary, this);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(18);
    centred(title);
    level_ = new ParamKnob(model_, "Level", ParamAddress::mixer("master.volume"), KOVA::Palette::textPrimary, false, s,
                           false, this);
    level_->setObjectName("mixer-master-level");
    centred(level_);

    limiter_ = new ToggleChip("LIMIT", "", KOVA::Palette::accentSecondary, this);
    limiter_->setObjectName("limiter");
    limiter_->setAccessibleName("LIMIT");
    limiter_->setToolTip(QString::fromUtf8("Peak limiter on the master output (ceiling \u22121 dBFS, 5 ms look-ahead). "
                                           "It changes the sound when it works; the number below shows by how much."));
    // Only the parameter is toggled here; refresh() sets the chip from the engine's value.
    connect(limiter_, &QAbstractButton::clicked, this, [this] { model_.toggle(limiterAddress); });
    centred(limiter_);

    reduction_ = new TokenLabel("GR off", KOVA::systemFont(9, QFont::DemiBold), KOVA::Palette::textTertiary, this);
    reduction_->setObjectName("mixer-limiter-reduction");
    reduction_->setAlignment(Qt::AlignCenter);
    // A floor under the width, so that short texts such as "GR off" do not narrow the label.
    reduction_->setMinimumWidth(58);
    makeAccessibleRunningReadout(*reduction_);
    centred(reduction_);

    clip_ = new TokenLabel("OK", KOVA::systemFont(9, QFont::Black), KOVA::Palette::textTertiary, this);
    clip_->setObjectName("mixer-clip");
    clip_->setAlignment(Qt::AlignCenter);
    // Must match shownClipped_, which starts false: refresh() replaces the capsule only on a
    // change, so another starting colour would stay until the first clip.
    clip_->setCapsule(KOVA::Palette::surfaceRaised, 6);
    clip_->setFixedHeight(16);
    centred(clip_);

    column->addWidget(new Divider(Qt::Horizontal, this));

    auto* cueMix = new ParamKnob(model_, "Cue Mix", ParamAddress::mixer("cue.mix"), mixerAmber, false, s, false, this);
    cueMix->setObjectName("mixer-cue-mix");
    // Help, not a tooltip: a knob's tooltip is otherwise its value text, which would replace it.
    cueMix->setHelp("Headphones: cue only at the left, master only at the right.");
    centred(cueMix);
    auto* phones =
        new ParamKnob(model_, "Phones", ParamAddress::mixer("cue.volume"), mixerAmber, false, s, false, this);
    phones->setObjectName("mixer-phones");
    centred(phones);

    auto* meters = new QHBoxLayout();
    meters->setSpacing(3);
    meters->setAlignment(Qt::AlignHCenter);
    left_ = new LevelMeter(this);
    left_->setLabel("Master left");
    right_ = new LevelMeter(this);
    right_->setLabel("Master right");
    for (LevelMeter* meter : {left_, right_}) {
        meter->setFixedWidth(8);
        meter->setMinimumHeight(70);
        meters->addWidget(meter);
    }
    // The one stretching item in the column, so the meters take the height left over by the
    // controls.
    column->addLayout(meters, 1);

    peak_ = new TokenLabel("-60.0 dB", KOVA::systemFont(9), KOVA::Palette::textTertiary, this);
    peak_->setObjectName("mixer-master-peak");
    peak_->setAlignment(Qt::AlignCenter);
    peak_->setMinimumWidth(50);
    // Its figure changes with every refresh: named once, its figure read when asked.
    peak_->setAccessibleLabel(QStringLiteral("Master peak"));
    makeAccessibleRunningReadout(*peak_);
    centred(peak_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    refresh();
}

// With the limiter off the number is ignored, whatever it is.
QString MasterStrip::reductionText(bool limiterOn, float reductionDB) {
    return limiterOn ? "GR " + ScreenText::qreading(reductionDB, 1) + " dB" : QStringLiteral("GR off");
}

QString MasterStrip::reductionAccessibleValue(bool limiterOn, float reductionDB) {
    return limiterOn ? ScreenText::qreading(reductionDB, 1) + " decibels" : QStringLiteral("off");
}

// Reduction counts downwards from 0, and the comparison is strict: -0.5 dB keeps the quiet colour,
// -0.6 dB gets the warning colour.
KOVA::Color MasterStrip::reductionColor(bool limiterOn, float reductionDB) {
    return limiterOn && reductionDB < -0.5f ? KOVA::Palette::warning : KOVA::Palette::textTertiary;
}

// The louder channel decides: with 0.25 on the left and 0.5 on the right, only 0.5 is converted to
// decibels.
QString MasterStrip::peakText(float left, float right) {
    return ScreenText::qfixed(linearToDB(std::max(left, right)), 1) + " dB";
}

void MasterStrip::refresh() {
    const bool on = mixer_.limiterOn();
    limiter_->setOn(on);
    const EngineRenderState& render = model_.render();
    reduction_->setText(reductionText(on, render.limiterReductionDB));
    reduction_->setColor(reductionColor(on, render.limiterReductionDB));
    showAccessibleName(*reduction_, QStringLiteral("Limiter gain reduction"));
    showAccessibleValue(*reduction_, reductionAccessibleValue(on, render.limiterReductionDB));
    const bool clipped = clipping(render.masterPeakL, render.masterPeakR);
    clip_->setText(clipped ? QStringLiteral("CLIP") : QStringLiteral("OK"));
    clip_->setColor(clipped ? KOVA::Palette::onTint : KOVA::Palette::textTertiary);
    // Text and colour are set at each refresh, the capsule only when the clip state flips;
    // shownClipped_ remembers which capsule is on.
    if (clipped != shownClipped_) {
        clip_->setCapsule(clipped ? KOVA::Palette::danger : KOVA::Palette::surfaceRaised, 6);
        shownClipped_ = clipped;
    }
    showAccessibleName(*clip_, QStringLiteral("Master output"));
    showAccessibleValue(*clip_, clipped ? QStringLiteral("clipping") : QStringLiteral("not clipping"));
    left_->setLevel(render.masterPeakL);
    // Clipping is judged per channel here but jointly for clip_: peaks of 1.2 left and 0.9 right
    // show CLIP while only the left meter is marked. Exactly 1.0 does not clip.
    left_->setClipped(render.masterPeakL > 1.0f);
    right_->setLevel(render.masterPeakR);
    right_->setClipped(render.masterPeakR > 1.0f);
    peak_->setText(peakText(render.masterPeakL, render.masterPeakR));
}

}  // namespace kova

#include "moc_MasterStrip.cpp"
