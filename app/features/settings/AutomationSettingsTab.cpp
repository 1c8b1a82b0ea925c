/*
 * Shows the script language's version and fixed limits, and lets the user set how far ahead the
 * scheduler works. The look-ahead exists in four places: the slider, lookaheadMS_, the stored
 * setting and the running host, which holds it in seconds. A slider move passes through the
 * handler connected in the constructor, which stores it first and only then changes the page and
 * the host. Showing the page goes the other way, from the host to the slider, and reaches the same
 * handler if the values differ.
 */
#include "features/settings/AutomationSettingsTab.h"
#include "design/ControlAccessibility.h"

#include <QHBoxLayout>
#include <QSlider>

#include "features/settings/SettingsRules.h"
#include "script/values/ScriptLanguage.h"
#include "session/AutomationHost.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// A string_view need not end in a null character, so its length is passed along with the data.
QString automationText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One line of the limits card: label, flexible space, value.
QWidget* limitLine(const AutomationSettingsTab::Limit& limit, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(14, 6, 14, 6);
    row->addWidget(new TokenText(QString::fromUtf8(limit.label), KOVA::systemFont(12.5),
                                 KOVA::Palette::textPrimary, false));
    row->addStretch(1);
    row->addWidget(new TokenText(QString::fromUtf8(limit.value), KOVA::Typeface::value(),
                                 KOVA::Palette::textSecondary, false));
    // A screen reader gets the label and value as one phrase, such as "Script size, 256 KB", which
    // ties the two separate texts together.
    line->setAccessibleName(QString::fromUtf8(limit.label) + QStringLiteral(", ") +
                            QString::fromUtf8(limit.value));
    return line;
}

}  // namespace

// The values are display text written here and not read from the interpreter, so a limit that
// changes there has to be changed here by hand. The table is built on the first call and lives
// until the program ends, so the returned reference stays valid.
const std::vector<AutomationSettingsTab::Limit>& AutomationSettingsTab::limits() {
    static const std::vector<Limit> table{
        {"Script size", "256 KB"},
        {"Statements per script", "20000"},
        {"Iterations of one loop", "10000"},
        {"Array length", "256"},
        {"Shortest every period", "1/64 beat"},
        {"Event handlers per automation", "32"},
        {"Operations without a wait", "20000"},
        {"Operations over the life of an automation", "5000000"},
        {"Scheduled blocks at once", "256"},
        {"Ramps at once", "128"},
        {"Commands per beat (ramps excluded)", "512"},
        {"Pending event-handler runs", "64"},
        {"Longest wait or ramp", "100000 beats"},
        {"Function call depth", "16"},
    };
    return table;
}

AutomationSettingsTab::AutomationSettingsTab(AppModel& model, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-automation"), parent), model_(model) {
    auto* script = new SettingsCard(QStringLiteral("KOVA Script"), content());
    auto* version = new TokenText(automationText(KOVAScriptLanguage::version), KOVA::systemFont(15, QFont::DemiBold),
                                  KOVA::Palette::textPrimary, false);
    version->setObjectName(QStringLiteral("settings-automation-version"));
    script->addWidget(
        new SettingsRow(QStringLiteral("Language version"),
                        QStringLiteral("Scripts are saved as plain text with the .%1 extension.")
                            .arg(automationText(KOVAScriptLanguage::fileExtension)),
                        true, version));
    // Made without a parent; the row it is passed to below takes it in. The slider and its value
    // text sit in it side by side as the row's single control.
    auto* control = new QWidget;
    auto* group = new QHBoxLayout(control);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(10);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName(QStringLiteral("settings-automation-lookahead"));
    slider_->setAccessibleName(QStringLiteral("Scheduler look-ahead"));
    // Whole milliseconds. The slider holds any value to this range, so setValue(60) gives 50 and
    // the handler sees 50.
    slider_->setRange(5, 50);
    slider_->setSingleStep(1);
    slider_->setPageStep(5);
    slider_->setFixedWidth(200);
    millis_ = new TokenText(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, false);
    // A fixed width keeps the slider in place when the text changes length, as from "9 ms" to "10
    // ms".
    millis_->setFixedWidth(44);
    millis_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    group->addWidget(slider_);
    group->addWidget(millis_);
    script->addWidget(new SettingsRow(
        QStringLiteral("Look-ahead"),
        QStringLiteral(
            "How far ahead of the clock automations are evaluated, so their commands land on exact samples. "
            "A longer look-ahead tolerates a busier system; a shorter one reacts sooner to events. The "
            "default is 30 ms."),
        false, control));
    addWidget(script);

    auto* security = new SettingsCard(QStringLiteral("Security model"), content());
    security->addWidget(new SettingsNote(
        QStringLiteral(
            "Scripts have no access to files, the network or the shell: they can only read and set the "
            "deck, mixer and effect controls of KOVA DJ."),
        "lock.shield", KOVA::Palette::textSecondary));
    security->addWidget(settingsSeparator());
    security->addWidget(new SettingsNote(
        QStringLiteral(
            "Scripts run on the automation scheduler, never on the audio thread, so a slow script cannot "
            "interrupt the sound."),
        "waveform.path", KOVA::Palette::textSecondary));
    security->addWidget(settingsSeparator());
    security->addWidget(new SettingsNote(
        QStringLiteral(
            "A script that fails or exceeds a limit is cancelled, and the effects it switched on are "
            "bypassed."),
        "hand.raised", KOVA::Palette::textSecondary));
    addWidget(security);

    auto* limitsCard = new SettingsCard(QStringLiteral("Language limits (fixed)"), content());
    limitsCard->setObjectName(QStringLiteral("settings-automation-limits"));
    const std::vector<Limit>& table = limits();
    for (std::size_t i = 0; i < table.size(); ++i) {
        limitsCard->addWidget(limitLine(table[i], limitsCard));
        // Separators go between lines only: the 14 limits get 13.
        if (i + 1 < table.size()) limitsCard->addWidget(settingsSeparator());
    }
    addWidget(limitsCard);

    // Shows the 30 ms default before the handler is connected, so building the page stores
    // nothing. The host's real value is read later, in showEvent().
    setLookahead(lookaheadMS_);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // The value already in force needs no second write, either to the settings or to the host.
        if (static_cast<double>(value) == lookaheadMS_) return;
        // Stored first: a value the settings file could not take goes back on the slider and never
        // reaches the scheduler, so the page, the scheduler and the next start agree.
        if (!model_.settings().setLookaheadMillis(value)) {
            // Puts the old value back through setLookahead(), which blocks the slider's signal. A
            // plain setValue() would enter this handler again from within itself.
            setLookahead(lookaheadMS_);
            return;
        }
        lookaheadMS_ = value;
        millis_->setTextIfChanged(QStringLiteral("%1 ms").arg(value));
        setAccessibleValue(*slider_, QStringLiteral("%1 milliseconds").arg(value));
        // The host counts in seconds, so 30 becomes 0.03. Relaxed order means that a reader on
        // another thread gets the whole old or the whole new number and may conclude nothing about
        // other data.
        model_.session().host().lookaheadSeconds.store(lookaheadMS_ / 1000.0, std::memory_order_relaxed);
    });
}

// Changes only what is shown; lookaheadMS_, the settings and the host are left alone. Because the
// blocker also silences the handler, the text and the accessible value have to be set here too.
// The cast drops any fraction, so 30.9 would show as 30.
void AutomationSettingsTab::setLookahead(double millis) {
    const int whole = static_cast<int>(millis);
    const QSignalBlocker blocker(slider_);
    slider_->setValue(whole);
    millis_->setTextIfChanged(QStringLiteral("%1 ms").arg(whole));
    setAccessibleValue(*slider_, QStringLiteral("%1 milliseconds").arg(whole));
}

void AutomationSettingsTab::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // The host has the value in force, which may differ from the page's. If this gives 20 while
    // the page holds 30, the setValue(20) below is deliberately not blocked: the handler stores
    // 20, updates the text and writes 0.02 back to the host.
    const int shown = SettingsRules::lookaheadMillisShown(
        model_.session().host().lookaheadSeconds.load(std::memory_order_relaxed));
    // Only a value other than the slider's is written back: opening the page at the default
    // writes nothing.
    if (static_cast<double>(shown) != lookaheadMS_) slider_->setValue(shown);
}

}  // namespace kova

#include "moc_AutomationSettingsTab.cpp"
