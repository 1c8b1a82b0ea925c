/*
 * Shows the crossfader and its curve choice, and turns gestures on them into parameter writes.
 * Dragging or resetting the fader and clicking a pad write through the model; refresh() reads the
 * values back and sets the fader, its text and the pads. Pads, curve names and fill flags are
 * paired by index, so all three must keep the order of ScriptSchema::crossfaderCurves().
 */
#include "features/mixer/CrossfaderRow.h"

#include "design/Buttons.h"
#include "design/Fader.h"
#include "design/Panel.h"
#include "design/ScreenText.h"
#include "features/common/TokenLabel.h"
#include "script/values/ScriptSchema.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kova {

namespace {
const ParamAddress crossfaderAddress = ParamAddress::mixer("crossfader");
// Used for the write only; the read goes through MixerController::curvePads(), which names "curve"
// itself, so the two must stay the same.
const ParamAddress curveAddress = ParamAddress::mixer("curve");
}  // namespace

CrossfaderRow::CrossfaderRow(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), mixer_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* faderRow = new QHBoxLayout();
    faderRow->setSpacing(6);
    auto letter = [this](const QString& text) {
        auto* label = new TokenLabel(text, KOVA::systemFont(10, QFont::Black), KOVA::Palette::textSecondary, this);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    fader_ = new Fader(this);
    fader_->setObjectName("crossfader");
    fader_->setLabel("Crossfader");
    fader_->setTint(KOVA::Palette::textPrimary);
    fader_->setHorizontal(true);
    fader_->setCentreDetent(true);
    fader_->setFixedHeight(26);
    fader_->onChange = [this](double x) { model_.setPosition(crossfaderAddress, x); };
    // Reset goes to the middle: 0.5, shown as "50 % B".
    fader_->onReset = [this] { model_.setPosition(crossfaderAddress, 0.5); };
    // Read and set as the share of side B in percent, as the display shows it.
    fader_->setUnits({0, 100, [this] { return model_.position(crossfaderAddress) * 100; },
                      [this](double percent) { model_.setPosition(crossfaderAddress, percent / 100); }, 1});
    faderRow->addWidget(letter("A"), 0, Qt::AlignVCenter);
    faderRow->addWidget(fader_, 1);
    faderRow->addWidget(letter("B"), 0, Qt::AlignVCenter);
    column->addLayout(faderRow);

    auto* curves = new QWidget(this);
    curves->setToolTip("Smooth: equal power. Linear: both sides full in the middle. Cut: full until the last 5 % of travel.");
    auto* curveRow = new QHBoxLayout(curves);
    curveRow->setContentsMargins(0, 0, 0, 0);
    curveRow->setSpacing(4);
    curveRow->addStretch(1);
    curveRow->addWidget(new SectionLabel("Curve", curves), 0, Qt::AlignVCenter);
    const std::vector<std::string>& names = ScriptSchema::crossfaderCurves();
    // Stops at the shorter of the pad array and the name list. With fewer than three names the
    // remaining entries of pads_ stay null, which refresh() checks for.
    for (std::size_t i = 0; i < pads_.size() && i < names.size(); ++i) {
        // Copied, then captured by value, because the click handler runs long after this loop.
        const std::string name = names[i];
        auto* pad = new PadButton(curveTitle(name), "", KOVA::Palette::textPrimary, 48, 20, curves);
        pad->setObjectName(QString::fromStdString("mixer-curve-" + name));
        connect(pad, &QAbstractButton::clicked, this, [this, name] { model_.set(curveAddress, Value::string(name)); });
        pads_[i] = pad;
        curveRow->addWidget(pad);
    }
    curveRow->addStretch(1);
    column->addWidget(curves);
    // Runs last because it needs fader_ and the pads, and fills them with the current values from
    // the start.
    refresh();
}

QString CrossfaderRow::displayText(double position) { return ScreenText::qfixed(position * 100.0, 0) + " % B"; }

QString CrossfaderRow::curveTitle(const std::string& name) {
    if (name == "smooth") return QStringLiteral("Smooth");
    if (name == "linear") return QStringLiteral("Linear");
    return QStringLiteral("Cut");
}

std::array<bool, 3> CrossfaderRow::filledPads(const std::optional<Value>& curve) {
    const std::string current = curve && curve->stringValue() ? *curve->stringValue() : std::string("smooth");
    const std::vector<std::string>& names = ScriptSchema::crossfaderCurves();
    // Starts all false, so entries past the end of a short name list stay unfilled.
    std::array<bool, 3> filled{};
    for (std::size_t i = 0; i < filled.size() && i < names.size(); ++i) filled[i] = names[i] == current;
    return filled;
}

void CrossfaderRow::refresh() {
    const double position = model_.position(crossfaderAddress);
    fader_->setValue(position);
    fader_->setDisplay(displayText(position));
    const std::array<bool, 3> filled = mixer_.curvePads();
    for (std::size_t i = 0; i < pads_.size(); ++i) {
        if (!pads_[i]) continue;
        pads_[i]->setFilled(filled[i]);
        // The filled pad is the chosen curve for assistive technology too.
        pads_[i]->setCheckable(true);
        // Has to follow setCheckable(): QAbstractButton ignores setChecked() on a button that is
        // not checkable.
        pads_[i]->setChecked(filled[i]);
    }
}

}  // namespace kova

#include "moc_CrossfaderRow.cpp"
