/*
 * Builds the controls for the transition options and keeps them in step with the controller's
 * settings. A user's change goes through write(), which alters one field in a copy of the settings
 * and passes it to the controller, then to the session. The settingsChanged signal leads back to
 * sync(), which sets the controls with their signals blocked, so the round trip ends there. The
 * combo boxes carry their values as item data, so neither direction depends on the order or
 * wording of the items.
 */
#include "features/autodj/AutoDJSettingsPanel.h"
#include "design/ControlAccessibility.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "design/Divider.h"
#include "design/Switch.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJParts.h"
#include "features/autodj/AutoDJText.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Title over a wrapped note, the pair the switch rows and the tempo row share.
QWidget* titledText(const QString& title, const QString& note, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(1);
    stack->addWidget(tintedLabel(title, KOVA::systemFont(12), KOVA::Palette::textPrimary, box));
    stack->addWidget(tintedLabel(note, KOVA::systemFont(10.5), KOVA::Palette::textTertiary, box, true));
    return box;
}

}  // namespace

AutoDJSettingsPanel::AutoDJSettingsPanel(AppModel& model, AutoDJController& controller, QWidget* parent)
    : Panel(12, parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("autodj-settings"));
    QVBoxLayout* column = contentLayout();
    column->setSpacing(8);

    column->addWidget(new SectionLabel(QStringLiteral("Transition"), this));
    style_ = new QComboBox(this);
    style_->setObjectName(QStringLiteral("autodj-style"));
    style_->setAccessibleName(QStringLiteral("Transition style"));
    // The style is stored as an int, the type sync() searches for with findData() and the
    // activated handler casts back.
    for (const AutoDJStyle style : allAutoDJStyles)
        style_->addItem(QString::fromUtf8(displayName(style).data(), static_cast<qsizetype>(displayName(style).size())),
                        static_cast<int>(style));
    column->addWidget(style_);
    description_ = tintedLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textSecondary, this, true);
    description_->setObjectName(QStringLiteral("autodj-style-description"));
    column->addWidget(description_);

    auto* lengthRow = new QHBoxLayout();
    lengthRow->setSpacing(8);
    lengthRow->addWidget(tintedLabel(QStringLiteral("Length"), KOVA::systemFont(12), KOVA::Palette::textPrimary, this));
    lengthRow->addStretch(1);
    bars_ = new QComboBox(this);
    bars_->setObjectName(QStringLiteral("autodj-bars"));
    bars_->setAccessibleName(QStringLiteral("Transition length"));
    // The length is stored as a qlonglong and looked up as one in sync(). On some platforms
    // std::int64_t is plain long, for which QVariant has no constructor of its own.
    for (const std::int64_t bars : AutoDJText::barOptions)
        bars_->addItem(AutoDJText::barsText(bars), static_cast<qlonglong>(bars));
    bars_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lengthRow->addWidget(bars_);
    column->addLayout(lengthRow);

    column->addWidget(new Divider(Qt::Horizontal, this));
    smartOrder_ = addSwitchRow(QStringLiteral("Smart order"),
                               QStringLiteral("Reorders the queue so neighbours are close in tempo and compatible in key."),
                               QStringLiteral("autodj-smart-order"));
    sync_ = addSwitchRow(QStringLiteral("Sync the incoming deck"),
                         QStringLiteral("Matches the tempo and phase of the new track to the one that is playing."),
                         QStringLiteral("autodj-sync"));
    autoGain_ = addSwitchRow(QStringLiteral("Auto gain"),
                             QStringLiteral("Applies each track's analysed gain so tracks play at a similar loudness."),
                             QStringLiteral("autodj-auto-gain"));

    auto* tempoRow = new QHBoxLayout();
    tempoRow->setSpacing(8);
    tempoRow->addWidget(titledText(QStringLiteral("Largest tempo change"),
                                   QStringLiteral("Used by smart ordering; larger steps are avoided and flagged."), this),
                        1);
    maxTempo_ = new QSpinBox(this);
    maxTempo_->setObjectName(QStringLiteral("autodj-max-tempo"));
    maxTempo_->setAccessibleName(QStringLiteral("Largest tempo change"));
    // The range also limits what sync() can show, as setValue() clamps to it.
    maxTempo_->setRange(1, 20);
    maxTempo_->setSingleStep(1);
    maxTempo_->setSuffix(QStringLiteral(" %"));
    maxTempo_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    maxTempo_->setFont(KOVA::Typeface::value());
    maxTempo_->setFixedWidth(72);
    tempoRow->addWidget(maxTempo_, 0, Qt::AlignVCenter);
    column->addLayout(tempoRow);

    // activated comes only from a user's choice, not from setCurrentIndex(). The toggled and
    // valueChanged signals below also fire for changes made in code, so those controls depend on
    // the blockers in sync().
    connect(style_, &QComboBox::activated, this, [this](int i) {
        const auto style = static_cast<AutoDJStyle>(style_->itemData(i).toInt());
        write([style](AutoDJSettings& s) { s.style = style; });
    });
    connect(bars_, &QComboBox::activated, this, [this](int i) {
        const std::int64_t bars = bars_->itemData(i).toLongLong();
        write([bars](AutoDJSettings& s) { s.bars = bars; });
    });
    connect(smartOrder_, &QAbstractButton::toggled, this,
            [this](bool on) { write([on](AutoDJSettings& s) { s.smartOrder = on; }); });
    connect(sync_, &QAbstractButton::toggled, this, [this](bool on) { write([on](AutoDJSettings& s) { s.sync = on; }); });
    connect(autoGain_, &QAbstractButton::toggled, this,
            [this](bool on) { write([on](AutoDJSettings& s) { s.autoGain = on; }); });
    connect(maxTempo_, &QSpinBox::valueChanged, this,
            [this](int v) { write([v](AutoDJSettings& s) { s.maxTempoChange = v; }); });
    connect(&controller_, &AutoDJController::settingsChanged, this, &AutoDJSettingsPanel::sync);
    // The connections already exist at this point. Without the blockers, moving the tempo box from
    // its initial 1 to a stored 6 would write the settings back during construction.
    sync();
}

// Appends the row to the end of the column, so the order of the calls is the order on screen. The
// help text serves as both note and tooltip. The switch is returned unconnected and unset: the
// constructor connects it and sync() gives it its state.
Switch* AutoDJSettingsPanel::addSwitchRow(const QString& title, const QString& help, const QString& id) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(titledText(title, help, this), 1);
    auto* toggle = new Switch(this);
    toggle->setObjectName(id);
    toggle->setAccessibleName(title);
    toggle->setToolTip(help);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(row);
    return toggle;
}

void AutoDJSettingsPanel::write(const std::function<void(AutoDJSettings&)>& change) {
    // Starting from the controller's present settings keeps the fields that change does not touch.
    AutoDJSettings settings = controller_.settings();
    change(settings);
    // sync() can run inside this call, through settingsChanged. The session then receives the same
    // local copy, not a second reading of the controller.
    controller_.setSettings(settings);
    model_.session().setAutoDJConfiguration(settings);
}

void AutoDJSettingsPanel::sync() {
    const AutoDJSettings& s = controller_.settings();
    {
        const QSignalBlocker block(style_);
        style_->setCurrentIndex(style_->findData(static_cast<int>(s.style)));
    }
    description_->setText(AutoDJText::styleDescription(s.style));
    {
        const QSignalBlocker block(bars_);
        // A length that is not among the options gives -1, which leaves the box with nothing
        // selected while the setting keeps its value.
        const int i = bars_->findData(static_cast<qlonglong>(s.bars));
        bars_->setCurrentIndex(i);
        // A cut only disables the box. The stored length stays in the settings and is there again
        // when another style is chosen.
        bars_->setEnabled(s.style != AutoDJStyle::cut);
    }
    for (auto [toggle, on] : {std::pair{smartOrder_, s.smartOrder}, std::pair{sync_, s.sync},
                              std::pair{autoGain_, s.autoGain}}) {
        // Lives for one pass, so each switch is blocked only while its own state is set.
        const QSignalBlocker block(toggle);
        toggle->setChecked(on);
    }
    {
        const QSignalBlocker block(maxTempo_);
        // The box holds whole numbers, so 6.4 shows as 6, and 25 would stop at 20. As the signal
        // is blocked, the rounded or clamped figure does not replace the setting.
        maxTempo_->setValue(static_cast<int>(std::lround(s.maxTempoChange)));
    }
    // Takes the number from the box after rounding and clamping, so speech and screen agree.
    setAccessibleValue(*maxTempo_, AutoDJText::percentAccessibleValue(maxTempo_->value()));
}

}  // namespace kova

#include "moc_AutoDJSettingsPanel.cpp"
