#include "features/automation/panels/SimulationSettingsSection.h"

#include "design/Buttons.h"
#include "design/FocusChain.h"
#include "design/NumberField.h"
#include "design/Panel.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/panels/PanelParts.h"
#include "script/values/ScriptLanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

namespace {

QString simulatedDeckLetter(int deck) {
    const std::string_view text = deckLetter(deck);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The trigger row's remove button: the symbol alone, without a border.
class RemoveButton : public QToolButton {
public:
    explicit RemoveButton(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setAccessibleName("Remove trigger");
        setToolTip("Remove trigger");
        setObjectName("automation-sim-remove-trigger");
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(14, 14));
        paintIcon();
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
                &RemoveButton::paintIcon);
    }

private:
    void paintIcon() {
        setIcon(QIcon(Symbols::pixmap("minus.circle", 14, KOVA::Palette::textSecondary.current(), devicePixelRatioF())));
    }
};

}  // namespace

double SimulationSettingsSection::storedTempo(double entered) { return std::fmin(std::fmax(entered, 20.0), 400.0); }

double SimulationSettingsSection::storedMaxBeats(double entered) {
    return std::fmin(std::fmax(entered, 1.0), 100000.0);
}

SimulationSettingsSection::SimulationSettingsSection(AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), studio_(studio) {
    setObjectName("automation-sim-settings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new SectionLabel("Simulation settings", this));
    column->addWidget(new PanelText("Used by Simulate and Debug. The simulated rig never touches audio.",
                                    KOVA::systemFont(10), KOVA::Palette::textTertiary, true, this));

    // The field reads its number as its text; the unit printed beside it is read with it, as its
    // description, in words.
    const auto numberRow = [&](const QString& label, const QString& title, const char* id, int maxDigits,
                               const QString& unit, const QString& spokenUnit) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* name = new PanelText(label, KOVA::systemFont(11), KOVA::Palette::textSecondary, false, this);
        name->setFixedWidth(78);
        row->addWidget(name);
        auto* field = new NumberField(this);
        field->setObjectName(id);
        field->setPlaceholderText(title);
        field->setAccessibleName(title);
        field->setAccessibleDescription(spokenUnit);
        field->setFractionDigits(0, maxDigits);
        field->setAcceptsNonFinite(true);  // mapped by the clamp below
        field->setFixedWidth(64);
        row->addWidget(field);
        row->addWidget(new PanelText(unit, KOVA::systemFont(11), KOVA::Palette::textSecondary, false, this));
        row->addStretch(1);
        column->addLayout(row);
        return field;
    };
    bpm_ = numberRow("Tempo", "Tempo", "automation-sim-bpm", 2, "BPM", "beats per minute");
    connect(bpm_, &NumberField::committed, this,
            [this](double entered) { edit([&](SimSettings& s) { s.bpm = storedTempo(entered); }); });
    maxBeats_ = numberRow("Stop after", "Maximum beats", "automation-sim-maxbeats", 0, "beats", "beats");
    connect(maxBeats_, &NumberField::committed, this,
            [this](double entered) { edit([&](SimSettings& s) { s.maxBeats = storedMaxBeats(entered); }); });

    auto* decks = new QWidget(this);
    decks->setObjectName("automation-sim-decks");
    auto* deckColumn = new QVBoxLayout(decks);
    deckColumn->setContentsMargins(0, 0, 0, 0);
    deckColumn->setSpacing(4);
    for (int i = 0; i < 4; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new DeckBadge(i, 18, decks));
        auto* loaded = new QCheckBox("Loaded", decks);
        loaded->setFont(KOVA::systemFont(11));
        loaded->setAccessibleName("Deck " + simulatedDeckLetter(i) + " loaded");
        loaded->setObjectName(QString("automation-sim-loaded-%1").arg(i));
        auto* playing = new QCheckBox("Playing", decks);
        playing->setFont(KOVA::systemFont(11));
        playing->setAccessibleName("Deck " + simulatedDeckLetter(i) + " playing");
        playing->setObjectName(QString("automation-sim-playing-%1").arg(i));
        const auto index = static_cast<std::size_t>(i);
        connect(loaded, &QAbstractButton::clicked, this, [this, index](bool on) {
            edit([&](SimSettings& s) { s.deckLoaded[index] = on; });
            // An unloaded deck cannot play: a second write, and loading again does not restore it.
            if (!on) edit([&](SimSettings& s) { s.deckPlaying[index] = false; });
        });
        connect(playing, &QAbstractButton::clicked, this,
                [this, index](bool on) { edit([&](SimSettings& s) { s.deckPlaying[index] = on; }); });
        row->addWidget(loaded);
        row->addWidget(playing);
        row->addStretch(1);
        deckColumn->addLayout(row);
        loaded_[index] = loaded;
        playing_[index] = playing;
    }
    column->addWidget(decks);

    auto* header = new QHBoxLayout;
    header->addWidget(new PanelText("Triggers to fire", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, this));
    header->addStretch(1);
    auto* add = new StudioIconButton("plus", "Add Trigger", KOVA::Palette::textPrimary, false, this);
    add->setObjectName("automation-sim-add-trigger");
    connect(add, &QAbstractButton::clicked, this, [this] {
        edit([](SimSettings& s) { s.triggers.push_back(SimTrigger{QUuid::createUuid(), 8, 1}); });
    });
    header->addWidget(add);
    column->addLayout(header);
    noTriggers_ = new PanelText(noTriggersText, KOVA::systemFont(10), KOVA::Palette::textTertiary, true, this);
    noTriggers_->setObjectName("automation-sim-no-triggers");
    column->addWidget(noTriggers_);
    triggers_ = new QVBoxLayout;
    triggers_->setSpacing(12);
    column->addLayout(triggers_);

    connect(&studio_, &AutomationStudioState::settingsChanged, this, &SimulationSettingsSection::refresh);
    refresh();
}

void SimulationSettingsSection::edit(const std::function<void(SimSettings&)>& change) {
    SimSettings settings = studio_.settings();
    change(settings);
    studio_.setSettings(settings);
}

void SimulationSettingsSection::refresh() {
    const SimSettings& s = studio_.settings();
    bpm_->setValue(s.bpm);
    maxBeats_->setValue(s.maxBeats);
    for (std::size_t i = 0; i < 4; ++i) {
        loaded_[i]->setChecked(s.deckLoaded[i]);
        playing_[i]->setChecked(s.deckPlaying[i]);
        playing_[i]->setEnabled(s.deckLoaded[i]);
    }
    noTriggers_->setVisible(s.triggers.empty());
    std::vector<QUuid> ids;
    for (const SimTrigger& trigger : s.triggers) ids.push_back(trigger.id);
    if (ids != triggerIDs_) {
        triggerIDs_ = ids;
        rebuildTriggers();
    }
    // Rows keyed by id: values follow in place so a field being edited keeps its focus.
    for (int row = 0; row < triggers_->count(); ++row) {
        QWidget* widget = triggers_->itemAt(row)->widget();
        const SimTrigger& trigger = s.triggers[static_cast<std::size_t>(row)];
        widget->findChild<QComboBox*>()->setCurrentIndex(trigger.number - 1);
        widget->findChild<NumberField*>()->setValue(trigger.beat);
    }
}

void SimulationSettingsSection::rebuildTriggers() {
    while (QLayoutItem* item = triggers_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const QUuid& id : triggerIDs_) {
        auto* row = new QWidget(this);
        row->setObjectName("automation-sim-trigger");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(new PanelText("Trigger", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, row));
        auto* number = new QComboBox(row);
        number->setAccessibleName("Trigger number");
        number->setFont(KOVA::systemFont(11));
        for (int n = 1; n <= 16; ++n) number->addItem(QString::number(n), n);
        number->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        connect(number, &QComboBox::activated, this, [this, id](int index) {
            edit([&](SimSettings& s) {
                for (SimTrigger& t : s.triggers)
                    if (t.id == id) t.number = index + 1;
            });
        });
        layout->addWidget(number);
        layout->addWidget(new PanelText("at beat", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, row));
        auto* beat = new NumberField(row);
        beat->setAccessibleName("Beat");
        beat->setPlaceholderText("Beat");
        beat->setFractionDigits(0, 2);
        beat->setFixedWidth(54);
        // Stored as entered; "inf" and "nan" count as text that does not parse.
        connect(beat, &NumberField::committed, this, [this, id](double entered) {
            edit([&](SimSettings& s) {
                for (SimTrigger& t : s.triggers)
                    if (t.id == id) t.beat = entered;
            });
        });
        layout->addWidget(beat);
        layout->addStretch(1);
        auto* remove = new RemoveButton(row);
        connect(remove, &QAbstractButton::clicked, this, [this, id] {
            edit([&](SimSettings& s) {
                std::erase_if(s.triggers, [&](const SimTrigger& t) { return t.id == id; });
            });
        });
        layout->addWidget(remove);
        triggers_->addWidget(row);
    }
    keepTabOrder(*this);
}

}  // namespace kova

#include "moc_SimulationSettingsSection.cpp"
