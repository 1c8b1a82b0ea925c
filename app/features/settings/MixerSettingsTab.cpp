/*
 * Lays out the mixer page and ties its controls to two sources: the stored settings for EQ bands,
 * deck count and deck mode, and the engine for crossfader curve and limiter. A choice travels
 * outwards through the control's handler, and sync() brings the current values back into the same
 * controls. Pulse and render changes run sync() through the polling object, and changes of the
 * three stored settings run it directly. The controls hold no state of their own that counts, so a
 * refused choice is replaced by the real value at the next sync().
 */
#include "features/settings/MixerSettingsTab.h"

#include <QHBoxLayout>

#include "design/SegmentedPicker.h"
#include "design/Switch.h"
#include "engine/DJEngine.h"
#include "features/settings/SettingsPolling.h"
#include "features/settings/SettingsRules.h"
#include "script/values/ScriptSchema.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Writing and reading both build their address here, so the key given in a handler has to be the
// one sync() reads, as with "curve" and "master.limiter".
ParamAddress mixer(const char* key) {
    return ParamAddress::mixer(key);
}

}  // namespace

// The order matters: controls first, then the cards that lay them out, then the handlers, and
// sync() last. The pickers and the switch are created without a parent and get one when a row or
// box puts them in its layout.
MixerSettingsTab::MixerSettingsTab(AppModel& model, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-mixer"), parent), model_(model) {
    eq_ = new SegmentedPicker(QStringLiteral("settings-mixer-eq"), QStringLiteral("EQ bands"),
                              {{QStringLiteral("3-band"), 3, QStringLiteral("3")},
                               {QStringLiteral("4-band"), 4, QStringLiteral("4")}});
    std::vector<SegmentedPicker::Option> curves;
    const std::vector<std::string>& names = ScriptSchema::crossfaderCurves();
    // The option's value is the position in the curve list, so the second name gets value 1. The
    // handler and sync() index the same list, which keeps the three in step if the list grows.
    for (std::size_t i = 0; i < names.size(); ++i)
        curves.push_back({qtext(SettingsRules::curveTitle(names[i])), static_cast<int>(i), qtext(names[i])});
    curve_ = new SegmentedPicker(QStringLiteral("settings-mixer-curve"), QStringLiteral("Crossfader curve"),
                                 curves);
    limiter_ = new Switch;
    limiter_->setObjectName(QStringLiteral("settings-mixer-limiter"));
    limiter_->setAccessibleName(QStringLiteral("Master limiter"));
    decks_ = new SegmentedPicker(QStringLiteral("settings-mixer-decks"), QStringLiteral("Deck count"),
                                 {{QStringLiteral("2 decks"), 2, QStringLiteral("2")},
                                  {QStringLiteral("4 decks"), 4, QStringLiteral("4")}});
    deckMode_ =
        settingsCombo(QStringLiteral("settings-mixer-deck-mode"), QStringLiteral("Deck mode"), 200, this);
    // Each item carries the mode's raw string as its data. The handler stores that string and
    // sync() searches for it, so titles and item order can change without touching what is stored.
    for (const auto& [mode, title] :
         {std::pair{DeckMode::standard, "Standard"}, std::pair{DeckMode::vinyl, "Vinyl"},
          std::pair{DeckMode::performance, "Performance"}, std::pair{DeckMode::minimal, "Minimal"}})
        deckMode_->addItem(QString::fromLatin1(title),
                           QVariant::fromValue(std::string(DeckModes::rawValue(mode))));

    auto* eqCard = new SettingsCard(QStringLiteral("Channel EQ"), content());
    eqCard->addWidget(new SettingsRow(
        QStringLiteral("EQ bands"),
        QStringLiteral(
            "Three bands (low, mid, high) or four (low, low-mid, high-mid, high) on every channel."),
        false, boxed(eq_, 200)));
    addWidget(eqCard);

    auto* crossfader = new SettingsCard(QStringLiteral("Crossfader"), content());
    crossfader->addWidget(new SettingsRow(
        QStringLiteral("Curve"),
        QStringLiteral(
            "Smooth is a constant-power blend; Linear keeps both sides at full level in the centre; Cut "
            "keeps each side at full level until the last 5 % of the travel, for scratching."),
        false, boxed(curve_, 260)));
    addWidget(crossfader);

    auto* limiterCard = new SettingsCard(QStringLiteral("Master limiter"), content());
    limiterCard->addWidget(new SettingsRow(QStringLiteral("Limiter"),
                                           QStringLiteral("Holds the master output below full scale."), true,
                                           limiter_));
    reduction_ =
        new SettingsReadout(QStringLiteral("Gain reduction now"), QString(), KOVA::Palette::textPrimary);
    reduction_->setObjectName(QStringLiteral("settings-mixer-reduction"));
    reduction_->makeRunning();  // it moves with the music
    state_ = new SettingsReadout(QStringLiteral("State"), QString(), KOVA::Palette::textPrimary);
    state_->setObjectName(QStringLiteral("settings-mixer-limiter-state"));
    limiterCard->addWidget(
        readoutLine({reduction_, state_}, QStringLiteral("settings-mixer-limiter-readouts"), limiterCard));
    limiterCard->addWidget(settingsSeparator());
    limiterCard->addWidget(new SettingsNote(
        QStringLiteral(
            "The limiter changes the sound when it engages: it turns the master down for as long as the mix "
            "would exceed full scale. Its indicator shows that gain reduction in decibels. With the limiter "
            "off, levels above full scale clip."),
        "info.circle", KOVA::Palette::textSecondary));
    addWidget(limiterCard);

    auto* start = new SettingsCard(QStringLiteral("Decks at start-up"), content());
    start->addWidget(new SettingsRow(QStringLiteral("Deck count"),
                                     QStringLiteral("How many decks the Studio shows."), true,
                                     boxed(decks_, 200)));
    start->addWidget(new SettingsRow(QStringLiteral("Deck mode"), QStringLiteral("The layout of each deck."),
                                     false, deckMode_));
    addWidget(start);

    // Choosing 3 stores false and sends the number 3; choosing 4 stores true and sends 4.
    eq_->onChoose = [this](int bands) {
        // Stored first: the setting says four bands even when the engine refuses. A choice the
        // settings file could not take reaches neither the engine nor the screens, which show
        // what is stored.
        if (!model_.settings().setFourBandEQ(bands == 4)) return;
        model_.set(mixer("eqBands"), Value::number(bands));
    };
    curve_->onChoose = [this](int index) {
        const std::vector<std::string>& list = ScriptSchema::crossfaderCurves();
        // The range check also turns away -1, the value sync() selects when the engine's curve is
        // not in the list.
        if (index >= 0 && index < static_cast<int>(list.size()))
            model_.set(mixer("curve"), Value::string(list[static_cast<std::size_t>(index)]));
    };
    // The limiter has no stored setting: the engine's value is the only one, and sync() reads it
    // back from there.
    connect(limiter_, &Switch::toggled, this,
            [this](bool on) { model_.set(mixer("master.limiter"), Value::boolean(on)); });
    decks_->onChoose = [this](int count) {
        // The shown count changes only after the setting was stored, and only when it differs, so
        // choosing the count already on screen does not set it again.
        if (model_.settings().setDeckCount(count) && model_.deckCountShown() != count) model_.setDeckCountShown(count);
    };
    // activated comes from a user's choice and not from setCurrentIndex, so the selection made in
    // sync() does not store anything.
    connect(deckMode_, &QComboBox::activated, this, [this](int index) {
        const std::string raw = deckMode_->itemData(index).value<std::string>();
        if (!model_.settings().setDeckModeRaw(raw)) return;
        // The settings keep the raw string while the model wants the enum; a string that names no
        // mode falls back to standard, the same fallback sync() uses.
        const DeckMode mode = DeckModes::fromRawValue(raw).value_or(DeckMode::standard);
        if (model_.deckMode() != mode) model_.setDeckMode(mode);
    });
    // Gets two functions: one opens the pulse and render connections and returns them, the other
    // refreshes the page.
    polling_ = new SettingsPolling(
        *this,
        [this] {
            return std::vector{connect(&model_, &AppModel::pulseChanged, this, &MixerSettingsTab::sync),
                               connect(&model_, &AppModel::renderChanged, this, &MixerSettingsTab::sync)};
        },
        [this] { sync(); });
    // These connections are made once and do not depend on polling, so a setting changed elsewhere
    // reaches the controls without waiting for a pulse.
    for (auto signal :
         {&AppSettings::fourBandEQChanged, &AppSettings::deckCountChanged, &AppSettings::deckModeRawChanged})
        connect(&model_.settings(), signal, this, &MixerSettingsTab::sync);
    // First fill. It has to come after the last control is created, because sync() uses them all
    // without a null check.
    sync();
}

// Safe to repeat at any rate in the sense that it only copies values into the controls: running it
// twice with nothing changed leaves the page as it was.
void MixerSettingsTab::sync() {
    const AppSettings& settings = model_.settings();
    eq_->setSelectedValue(settings.fourBandEQ() ? 4 : 3);
    // Read after the pulse: the engine is asked again at every tick and after every set.
    (void)model_.pulse();
    const DJEngine& engine = model_.session().engine();
    const std::optional<Value> curve = engine.value(mixer("curve"));
    // A missing value, or one that is not a string, is shown as "smooth". A string that is not in
    // the list is a different case and ends as -1 below.
    const std::string name = curve ? curve->stringValue().value_or("smooth") : "smooth";
    const std::vector<std::string>& list = ScriptSchema::crossfaderCurves();
    const auto found = std::find(list.begin(), list.end(), name);
    // The distance from the start of the list is the option value given in the constructor: a name
    // found third gives 2.
    curve_->setSelectedValue(found == list.end() ? -1 : static_cast<int>(found - list.begin()));
    const std::optional<Value> limiter = engine.value(mixer("master.limiter"));
    // No value and a value that is not a boolean both count as off.
    const bool on = limiter ? limiter->boolValue().value_or(false) : false;
    if (limiter_->isChecked() != on) {
        // Without the blocker, setChecked would emit toggled and the value just read would be sent
        // to the engine as if the user had chosen it.
        const QSignalBlocker blocker(limiter_);
        limiter_->setChecked(on);
    }
    // Needs the switch state as well as the decibels, so it uses the value read above rather than
    // asking the engine a second time.
    const SettingsRules::LimiterReadout readout =
        SettingsRules::limiterReadout(model_.render().limiterReductionDB, on);
    reduction_->setValue(qtext(readout.reduction));
    reduction_->setTint(settingsColor(readout.tint));
    state_->setValue(qtext(readout.state));
    decks_->setSelectedValue(settings.deckCount());
    // Going from raw string to mode and back replaces an unknown stored string with the one for
    // standard, so the search below still finds an item.
    const std::string mode(
        DeckModes::rawValue(DeckModes::fromRawValue(settings.deckModeRaw()).value_or(DeckMode::standard)));
    // Stays -1, which means no selection in a combo box, if no item carries the mode's string.
    int index = -1;
    for (int i = 0; i < deckMode_->count(); ++i)
        if (deckMode_->itemData(i).value<std::string>() == mode) index = i;
    if (deckMode_->currentIndex() != index) {
        const QSignalBlocker blocker(deckMode_);
        deckMode_->setCurrentIndex(index);
    }
}

}  // namespace kova

#include "moc_MixerSettingsTab.cpp"
