/*
 * Builds the form that edits the studio's simulation settings and keeps its controls in step with
 * them. A control's handler goes through edit, which changes a copy of the whole settings and
 * hands it back to the studio; refresh, run on the studio's settingsChanged, writes the stored
 * values into the controls. The handlers listen for user actions only, so refresh can set values
 * without writing them back. Trigger rows are made on demand from the same settings and find their
 * trigger by id, since positions shift when one is removed.
 */
#include "features/automation/panels/SimulationSettingsSection.h"

#include "design/Buttons.h"
#include "design/LazyRows.h"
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
    // The length is passed along because a string view need not end in a null character.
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
        // The icon is a pixmap with the palette's colour already painted in, so a switch of
        // appearance needs a new one. With the button as receiver, the connection ends when its
        // row is destroyed.
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
                &RemoveButton::paintIcon);
    }

private:
    void paintIcon() {
        setIcon(QIcon(Symbols::pixmap("minus.circle", 14, KOVA::Palette::textSecondary.current(), devicePixelRatioF())));
    }
};

// One trigger: its number and beat, and the button that removes it. Made for the triggers near
// the part of the inspector shown; a trigger list can be as long as a user makes it.
class TriggerRow : public QWidget {
public:
    // The handlers hold the section by reference and the id by value: the row must not outlive the
    // section, but it needs no valid position in the list.
    TriggerRow(SimulationSettingsSection& section, const QUuid& id, QWidget* parent) : QWidget(parent) {
        setObjectName("automation-sim-trigger");
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(new PanelText("Trigger", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, this));
        number_ = new QComboBox(this);
        number_->setAccessibleName("Trigger number");
        number_->setFont(KOVA::systemFont(11));
        for (int n = 1; n <= 16; ++n) number_->addItem(QString::number(n), n);
        number_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // The signal activated comes only from a user's choice, so setCurrentIndex in display does
        // not write the settings again. Items start at 1, so index 7 stores number 8.
        connect(number_, &QComboBox::activated, this, [&section, id](int index) {
            section.editTrigger(id, [&](SimTrigger& t) { t.number = index + 1; });
        });
        layout->addWidget(number_);
        layout->addWidget(new PanelText("at beat", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, this));
        beat_ = new NumberField(this);
        beat_->setAccessibleName("Beat");
        beat_->setPlaceholderText("Beat");
        beat_->setFractionDigits(0, 2);
        beat_->setFixedWidth(54);
        // Stored as entered; "inf" and "nan" count as text that does not parse.
        connect(beat_, &NumberField::committed, this, [&section, id](double entered) {
            section.editTrigger(id, [&](SimTrigger& t) { t.beat = entered; });
        });
        layout->addWidget(beat_);
        layout->addStretch(1);
        auto* remove = new RemoveButton(this);
        connect(remove, &QAbstractButton::clicked, this, [&section, id] { section.removeTrigger(id); });
        layout->addWidget(remove);
    }
    // Values follow in place, so a field being edited keeps its focus and its text.
    void display(const SimTrigger& trigger) {
        // The reverse of the handler's mapping: number 8 selects index 7. A number outside 1 to 16
        // matches no item and leaves the box blank.
        number_->setCurrentIndex(trigger.number - 1);
        beat_->setValue(trigger.beat);
    }

private:
    QComboBox* number_;
    NumberField* beat_;
};

}  // namespace

// The lower bound has to be applied first. fmax returns 20 for a NaN, and fmin then keeps it; the
// other way round a NaN would become 400. An entry of 5 gives 20, and 1000 gives 400.
double SimulationSettingsSection::storedTempo(double entered) { return std::fmin(std::fmax(entered, 20.0), 400.0); }

// Same order as storedTempo, for the same reason: a NaN gives 1, 0 gives 1, and 250000 gives
// 100000.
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
    // Box i belongs to entry i of deckLoaded and deckPlaying; refresh relies on the same order
    // when it fills loaded_ and playing_.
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
        // Connected to clicked and not to toggled, because setChecked in refresh emits toggled and
        // would send the value back as a new edit.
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
        // Each trigger gets a new id, so two with the same number and beat stay separate rows and
        // can be edited or removed one at a time.
        edit([](SimSettings& s) { s.triggers.push_back(SimTrigger{QUuid::createUuid(), 8, 1}); });
    });
    header->addWidget(add);
    column->addLayout(header);
    noTriggers_ = new PanelText(noTriggersText, KOVA::systemFont(10), KOVA::Palette::textTertiary, true, this);
    noTriggers_->setObjectName("automation-sim-no-triggers");
    column->addWidget(noTriggers_);
    LazyRows::Rows rows;
    // The index counts into the studio's current triggers, so the keys given to the list must have
    // the same length and order. The row is filled at once, before it is handed over.
    rows.make = [this](int index, QWidget* parent) -> QWidget* {
        const SimTrigger& trigger = studio_.settings().triggers[static_cast<std::size_t>(index)];
        auto* row = new TriggerRow(*this, trigger.id, parent);
        row->display(trigger);
        return row;
    };
    rows.show = [this](QWidget& row, int index) {
        // The cast holds because make above creates nothing but TriggerRow widgets for this list.
        static_cast<TriggerRow&>(row).display(studio_.settings().triggers[static_cast<std::size_t>(index)]);
    };
    triggers_ = new LazyRows(Qt::Vertical, std::move(rows), this);
    triggers_->setObjectName("automation-sim-triggers");
    triggers_->setSpacing(12);
    // Removing the last trigger takes its focused button away, so the add button is named as the
    // widget for the focus.
    triggers_->setFocusWhenEmpty(add);
    column->addWidget(triggers_);

    connect(&studio_, &AutomationStudioState::settingsChanged, this, &SimulationSettingsSection::refresh);
    // The signal reports later changes only, so the first values are shown by hand. This has to
    // come last, as refresh uses all the controls made above.
    refresh();
}

// Reads the settings afresh on each call, so two edits in a row build on each other, as when
// unloading a deck also stops it. The studio is given one complete set of settings per call.
void SimulationSettingsSection::edit(const std::function<void(SimSettings&)>& change) {
    SimSettings settings = studio_.settings();
    change(settings);
    studio_.setSettings(settings);
}

// An id that matches no trigger changes nothing, though the settings are still handed to the
// studio.
void SimulationSettingsSection::editTrigger(const QUuid& id, const std::function<void(SimTrigger&)>& change) {
    edit([&](SimSettings& s) {
        for (SimTrigger& t : s.triggers)
            if (t.id == id) change(t);
    });
}

// The id may refer to the copy held by the handler of the very row being removed. It is read only
// while the settings copy is changed, before the studio gets it and the rows are updated.
void SimulationSettingsSection::removeTrigger(const QUuid& id) {
    edit([&](SimSettings& s) { std::erase_if(s.triggers, [&](const SimTrigger& t) { return t.id == id; }); });
}

void SimulationSettingsSection::refresh() {
    const SimSettings& s = studio_.settings();
    bpm_->setValue(s.bpm);
    maxBeats_->setValue(s.maxBeats);
    for (std::size_t i = 0; i < 4; ++i) {
        loaded_[i]->setChecked(s.deckLoaded[i]);
        playing_[i]->setChecked(s.deckPlaying[i]);
        // Playing can be ticked only while the deck is loaded, which matches the loaded handler
        // clearing it.
        playing_[i]->setEnabled(s.deckLoaded[i]);
    }
    noTriggers_->setVisible(s.triggers.empty());
    // Rows keyed by id: values follow in place so a field being edited keeps its focus.
    std::vector<QUuid> ids;
    ids.reserve(s.triggers.size());
    for (const SimTrigger& trigger : s.triggers) ids.push_back(trigger.id);
    // Same ids in the same order mean that only values changed: editing a beat ends here and the
    // rows survive. Adding a third trigger to two makes the lists differ, and new keys are set
    // below.
    if (ids == triggerIDs_) {
        triggers_->showAgain();
        return;
    }
    triggerIDs_ = std::move(ids);
    std::vector<QString> keys;
    keys.reserve(triggerIDs_.size());
    // Keys keep the order of the settings' triggers, since make and show look a trigger up by its
    // row's index.
    for (const QUuid& id : triggerIDs_) keys.push_back(id.toString(QUuid::WithoutBraces));
    triggers_->setKeys(std::move(keys));
}

}  // namespace kova

#include "moc_SimulationSettingsSection.cpp"
