/*
 * Shows the stored audio choices, fits them to a newly chosen output device, and hands them to the
 * engine when Apply is pressed. A user's pick goes from a combo box into AppSettings; the
 * settings' change signals then run sync(), which redraws the page from the settings, the page's
 * own device list and the model. Device lists arrive later: refreshDevices() marks a request as
 * open and takeDevices() accepts the answer only while that mark is set. The engine line is fed by
 * sync() too, and its outcome is announced once per Apply. The measurements card refreshes itself,
 * apart from the page's sync().
 */
#include "features/settings/AudioSettingsTab.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include "design/ControlAccessibility.h"
#include "design/Switch.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/settings/SettingsPolling.h"
#include "shell/AppModel.h"

namespace kova {

namespace Rules = AudioSettingsRules;

// ---- Engine state

namespace {

// What the engine state line shows now.
Rules::EngineState engineStateOf(AppModel& model) {
    // Read afresh from the model at each call. Both sync() and the announcement after Apply go
    // through here, so the spoken title follows the same rules as the one on screen.
    return Rules::engineState(model.audioError(), model.audioRunning(), model.audioDevice(),
                              model.options().silent, model.session().engine().core()->sampleRate(),
                              model.audioStarting());
}

// The text as it fits two lines of the width: whole when it does, else its second line ends in
// "…". Breaks between words where it can and inside a long word (a device name) where it must.
QString fitTwoLines(const QString& text, const QFont& font, int width) {
    // Before the first layout there may be no width to break at. The text then goes back unbroken,
    // and a later resize fits it again.
    if (width <= 0) return text;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.beginLayout();
    // Start and length of each laid-out line, as positions in the original text, so the pieces can
    // be cut from it afterwards.
    std::vector<std::pair<int, int>> lines;
    // createLine() gives an invalid line once all the text is placed. Each line needs its width
    // set before the next is created, because the width decides where the next one starts.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.size() <= 1) return text;
    // Trimming drops the space left at the break, which would otherwise count towards the width of
    // the second line.
    const QString first = text.mid(lines[0].first, lines[0].second).trimmed();
    // Everything from the second line to the end, not the second line alone, so that elidedText()
    // sees what is cut off. With lines starting at 0, 20 and 38 in a text of 48 characters, the
    // first line is characters 0 to 19 and the rest is the 28 from 20 on, shortened to the width.
    // With just two lines the rest already fits and stays whole.
    const QString rest = text.mid(lines[1].first).trimmed();
    return first + QLatin1Char('\n') + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

}  // namespace

// The mark keeps its own size and the title takes all the remaining width. That width is the input
// to fit(), so the title must not derive its width from its text.
EngineStateLabel::EngineStateLabel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-audio-state"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    mark_ = new SettingsMark(this);
    title_ = new TokenText(QString(), KOVA::systemFont(11.5), KOVA::Palette::warning, true);
    // At most two lines, whatever the device's name: a longer state ends in "…" on the second,
    // and is read whole in the tooltip and by assistive technology.
    title_->setProperty("kovaElides", true);
    // Together with the Ignored policy this keeps a long device name from widening the row, and
    // with it the page: the text adapts to the width and not the reverse.
    title_->setMinimumWidth(1);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    // Room for two lines and two spare pixels: a line spacing of 15 gives a maximum of 32. It is
    // worked out once, from the font set above.
    title_->setMaximumHeight(2 * QFontMetrics(title_->font()).lineSpacing() + 2);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1);
}

// Takes over a new state: mark, tint, tooltip and accessible names get the whole title, and only
// the visible text goes through fit(). The name hides QWidget::show(), so showing the widget
// itself needs setVisible() or a qualified call.
void EngineStateLabel::show(const Rules::EngineState& state) {
    // The page's sync() calls this after each setting or engine change, most of which leave the
    // state as it was. Nothing is laid out again then.
    if (state == state_) return;
    state_ = state;
    const KOVA::Color tint = settingsColor(state.tint);
    // The header declares mark_ as a plain QWidget. The cast holds because the constructor puts a
    // SettingsMark there and nothing replaces it.
    static_cast<SettingsMark*>(mark_)->set(state.symbol, tint);
    title_->setColor(tint);
    title_->setToolTip(UserText::toolTip(qtext(state.title)));
    title_->setAccessibleName(qtext(state.title));
    setAccessibleName(qtext(state.title));
    fit();
}

QString EngineStateLabel::text() const {
    return qtext(state_.title);
}

QString EngineStateLabel::shownText() const {
    return title_->text();
}

// Another width can move the break or the point where the text is cut, so the fitting is done
// again.
void EngineStateLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

// Starts from the whole title in state_, not from the text on show. A label that grows wider thus
// regains the words it had lost when narrow.
void EngineStateLabel::fit() {
    title_->setTextIfChanged(fitTwoLines(qtext(state_.title), title_->font(), title_->contentsRect().width()));
}

// ---- Readouts

RenderReadouts::RenderReadouts(AppModel& model, QWidget* parent)
    : SettingsCard(QStringLiteral("Engine measurements"), parent), model_(model) {
    setObjectName(QStringLiteral("settings-audio-measurements"));
    // The rows come from the same rule function that later supplies the values, called here with
    // an empty measurement. Labels, count and order therefore match what sync() receives, and
    // sync() can pair them by index.
    for (const Rules::Readout& readout : Rules::renderReadouts({}, 0)) {
        auto* shown = new SettingsReadout(qtext(readout.label), qtext(readout.value), settingsColor(readout.tint));
        // These two are found by their label text, so rewording either label in the rules means
        // changing it here as well.
        if (readout.label == "Render time, last" || readout.label == "Load") shown->makeRunning();
        readouts_.push_back(shown);
    }
    addWidget(readoutLine(readouts_, QStringLiteral("settings-audio-render"), this));
    addWidget(settingsSeparator());
    addWidget(new SettingsNote(
        QStringLiteral(
            "An overload is a render call that took longer than the buffer it produced; raise the buffer "
            "size if the count grows. A clipped block is one where the master exceeded full scale. The "
            "counters accumulate while KOVA DJ runs; this version has no command to reset them."),
        "info.circle", KOVA::Palette::textSecondary));
    // The first callback makes the renderChanged connection and returns its handle, which lets the
    // polling object end it when the card is hidden. The second is the refresh it runs.
    polling_ = new SettingsPolling(
        *this, [this] { return std::vector{connect(&model_, &AppModel::renderChanged, this, &RenderReadouts::sync)}; },
        [this] { sync(); });
    // Replaces the values of the empty measurement with the model's present ones, without waiting
    // for the next renderChanged.
    sync();
}

// Updates values and tints in place; labels are fixed at construction. The index is bounded by the
// new values, so the rules must not return more rows here than they did for the constructor.
void RenderReadouts::sync() {
    const auto values = Rules::renderReadouts(model_.render(), model_.renderLoad(), model_.options().silent);
    for (std::size_t i = 0; i < values.size(); ++i) {
        readouts_[i]->setValue(qtext(values[i].value));
        readouts_[i]->setTint(settingsColor(values[i].tint));
    }
}

// ---- Page

AudioSettingsTab::AudioSettingsTab(AppModel& model, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-audio"), parent), model_(model) {
    // The controls are made before the cards because each SettingsRow below takes its control as
    // an argument. They are still empty here; sync() at the end fills them.
    devicePicker_ =
        settingsCombo(QStringLiteral("settings-audio-device"), QStringLiteral("Output device"), 330, this);
    ratePicker_ =
        settingsCombo(QStringLiteral("settings-audio-rate"), QStringLiteral("Sample rate"), 330, this);
    bufferPicker_ =
        settingsCombo(QStringLiteral("settings-audio-buffer"), QStringLiteral("Buffer size"), 330, this);
    masterPicker_ = settingsCombo(QStringLiteral("settings-audio-master"),
                                  QStringLiteral("Master output pair"), 260, this);
    cuePicker_ = settingsCombo(QStringLiteral("settings-audio-cue"),
                               QStringLiteral("Headphone cue output pair"), 260, this);
    split_ = new Switch(this);
    split_->setObjectName(QStringLiteral("settings-audio-split"));
    split_->setAccessibleName(QStringLiteral("Split cue"));

    auto* output = new SettingsCard(QStringLiteral("Output device"), content());
    deviceRow_ =
        new SettingsRow(QStringLiteral("Device"),
                        QStringLiteral("The system default follows the output chosen in the sound settings."),
                        true, devicePicker_);
    output->addWidget(deviceRow_);
    noDevice_ = new SettingsNote(QStringLiteral("No audio output device was found."),
                                 "exclamationmark.triangle", KOVA::Palette::warning);
    noDevice_->setObjectName(QStringLiteral("settings-audio-no-device"));
    output->addWidget(noDevice_);
    // This note and the one above share a place in the card. sync() shows this one until a list is
    // in, and the other only when a list is in and no device answers, so they do not appear
    // together.
    reading_ = new SettingsNote(QStringLiteral("Reading the audio devices\u2026"), "hourglass",
                                KOVA::Palette::textSecondary);
    reading_->setObjectName(QStringLiteral("settings-audio-reading"));
    output->addWidget(reading_);
    rateRow_ =
        new SettingsRow(QStringLiteral("Sample rate"),
                        QStringLiteral("Only the rates this device offers are listed."), true, ratePicker_);
    output->addWidget(rateRow_);
    bufferRow_ = new SettingsRow(
        QStringLiteral("Buffer size"),
        QStringLiteral("Smaller buffers respond faster and leave less time to render each block."), true,
        bufferPicker_);
    output->addWidget(bufferRow_);
    bufferLatency_ =
        new SettingsReadout(QStringLiteral("Buffer latency"), QString(), KOVA::Palette::textPrimary);
    deviceLatency_ = new SettingsReadout(QStringLiteral("Device latency (reported)"), QString(),
                                         KOVA::Palette::textPrimary);
    totalLatency_ =
        new SettingsReadout(QStringLiteral("Total output latency"), QString(), KOVA::Palette::textPrimary);
    latencyLine_ = readoutLine({bufferLatency_, deviceLatency_, totalLatency_},
                               QStringLiteral("settings-audio-latency"), output);
    output->addWidget(latencyLine_);
    // Kept as a member, unlike a separator that always stays, because it has to vanish with the
    // latency line when no device is present.
    latencySeparator_ = settingsSeparator();
    output->addWidget(latencySeparator_);
    latencyNote_ = new SettingsNote(QStringLiteral("Total latency is the device's reported latency plus one "
                                                   "buffer. Bluetooth devices add latency of "
                                                   "their own that the system does not report."),
                                    "info.circle", KOVA::Palette::textSecondary);
    latencyNote_->setObjectName(QStringLiteral("settings-audio-latency-note"));
    output->addWidget(latencyNote_);
    addWidget(output);

    routing_ = new SettingsCard(QStringLiteral("Routing"), content());
    routing_->setObjectName(QStringLiteral("settings-audio-routing"));
    routing_->addWidget(new SettingsRow(QStringLiteral("Master output"),
                                        QStringLiteral("The pair of device channels that carries the mix."),
                                        true, masterPicker_));
    cueRow_ = new SettingsRow(
        QStringLiteral("Headphone cue output"),
        QStringLiteral("A second pair for pre-listening, on interfaces with four or more channels."), false,
        cuePicker_);
    routing_->addWidget(cueRow_);
    samePair_ = new SettingsNote(QStringLiteral("The cue output uses the same channels as the master: the "
                                                "cue signal would be heard in the room."),
                                 "exclamationmark.triangle", KOVA::Palette::warning);
    samePair_->setObjectName(QStringLiteral("settings-audio-same-pair"));
    routing_->addWidget(samePair_);
    splitRow_ = new SettingsRow(
        QStringLiteral("Split cue"),
        QStringLiteral(
            "For stereo devices without a separate cue output: the master is sent in mono to the left "
            "channel and the cue in mono to the right, for use with a splitter cable."),
        false, split_);
    routing_->addWidget(splitRow_);
    addWidget(routing_);

    auto* buttons = new QWidget(content());
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(12);
    apply_ = new QPushButton(QStringLiteral("Apply"), buttons);
    apply_->setObjectName(QStringLiteral("settings-audio-apply"));
    apply_->setDefault(true);
    auto* refresh = new QPushButton(QStringLiteral("Refresh Devices"), buttons);
    refresh->setObjectName(QStringLiteral("settings-audio-refresh"));
    engineState_ = new EngineStateLabel(buttons);
    buttonRow->addWidget(apply_);
    buttonRow->addWidget(refresh);
    // The stretch gives the state label all the width the two buttons leave, which is the space
    // its two lines are fitted to.
    buttonRow->addWidget(engineState_, 1);
    addWidget(buttons);
    addWidget(new SettingsNote(
        QStringLiteral("Changes on this page take effect when you press Apply. The decks pause "
                       "while the audio engine restarts."),
        "info.circle", KOVA::Palette::textSecondary));
    // This card follows the render signal through its own polling, so the page's sync() leaves it
    // alone.
    readouts_ = new RenderReadouts(model_, content());
    addWidget(readouts_);

    AppSettings& settings = model_.settings();
    // activated is emitted for a user's choice and not when code changes the current entry. sync()
    // can therefore refill the combo boxes without writing a setting. The same holds for the four
    // connections below.
    connect(devicePicker_, &QComboBox::activated, this,
            [this](int index) { chooseDevice(devicePicker_->itemData(index).value<std::string>()); });
    connect(ratePicker_, &QComboBox::activated, this, [this](int index) {
        model_.settings().setSampleRate(ratePicker_->itemData(index).value<double>());
    });
    connect(bufferPicker_, &QComboBox::activated, this, [this](int index) {
        model_.settings().setBufferFrames(bufferPicker_->itemData(index).value<int>());
    });
    connect(masterPicker_, &QComboBox::activated, this, [this](int index) {
        model_.settings().setMasterLeft(masterPicker_->itemData(index).value<int>());
    });
    connect(cuePicker_, &QComboBox::activated, this,
            [this](int index) { model_.settings().setCueLeft(cuePicker_->itemData(index).value<int>()); });
    connect(split_, &Switch::toggled, this, [this](bool on) { model_.settings().setSplitCue(on); });
    connect(apply_, &QPushButton::clicked, this, &AudioSettingsTab::apply);
    connect(refresh, &QPushButton::clicked, this, &AudioSettingsTab::refreshDevices);
    // The list compiles because all these signals share one pointer type; a signal with other
    // parameters needs its own connect. Every change ends in the same full sync(), so it does not
    // matter which setting changed or in what order.
    for (auto signal :
         {&AppSettings::deviceUIDChanged, &AppSettings::sampleRateChanged, &AppSettings::bufferFramesChanged,
          &AppSettings::masterLeftChanged, &AppSettings::cueLeftChanged, &AppSettings::splitCueChanged})
        connect(&settings, signal, this, &AudioSettingsTab::sync);
    for (auto signal : {&AppModel::audioErrorChanged, &AppModel::audioRunningChanged, &AppModel::audioDeviceChanged,
                        &AppModel::audioStartingChanged})
        connect(&model_, signal, this, &AudioSettingsTab::sync);
    connect(&model_, &AppModel::outputDevicesRead, this, &AudioSettingsTab::takeDevices);
    // The last list the model knows, until the page's own is in.
    if (model_.outputDevices()) {
        devices_ = *model_.outputDevices();
        listed_ = true;
    }
    // Last, because sync() uses nearly all the widgets made above, through pointers that have no
    // value before that.
    sync();
}

// Resolves the stored choice against the page's own list, not the model's, so the result fits the
// entries on show. It is empty when the rules find no device to use.
std::optional<AudioDeviceInfo> AudioSettingsTab::device() const {
    return Rules::resolve(devices_, model_.settings().deviceUID());
}

void AudioSettingsTab::refreshDevices() {
    // Set before the request: should the model answer within the call, takeDevices() would
    // otherwise find no open request and drop the list.
    waiting_ = true;
    model_.readOutputDevices();
}

void AudioSettingsTab::takeDevices() {
    // The model's signal can also follow a request made elsewhere, and such a list is ignored
    // here. One answer settles all requests made since the last, because the mark is a flag and
    // not a count.
    if (!waiting_ || !model_.outputDevices()) return;
    waiting_ = false;
    devices_ = *model_.outputDevices();
    listed_ = true;
    model_.refreshSlow();
    sync();
}

// The engine gets the settings first and the device list is asked for afterwards. Changes that
// arrive during applyAudioSettings() run sync() before the flag is set, so tellApplied() is called
// once more at the end; without it an output that answers at once could go unannounced.
void AudioSettingsTab::apply() {
    model_.applyAudioSettings();
    refreshDevices();
    applyUntold_ = true;
    tellApplied();
}

void AudioSettingsTab::tellApplied() {
    // Told once the output has answered (at once when nothing opens off the interface thread):
    // the answer comes in as several changes (starting, error, running, device), and the engine
    // line is read when the last of them is in.
    if (!applyUntold_ || model_.audioStarting()) return;
    // Queued, so it runs after the changes now being delivered. If running, error and device each
    // cause a sync(), three calls are queued: the first speaks and clears the flag, the other two
    // return. The conditions are tested again because another start may have begun in between.
    // With the page as context, Qt drops the call if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!applyUntold_ || model_.audioStarting()) return;
            applyUntold_ = false;
            announce(*this, QString::fromStdString(engineStateOf(model_).title));
        },
        Qt::QueuedConnection);
}

void AudioSettingsTab::chooseDevice(const std::string& uid) {
    // An empty uid stands for no stored device. sync() selects the entry the same way, by turning
    // a missing uid into an empty string.
    AppSettings& settings = model_.settings();
    // Choosing the entry already chosen changes nothing: an unplugged stored device keeps its
    // rate, buffer and routing instead of being fitted to whatever device answers now.
    if (uid == settings.deviceUID().value_or(std::string())) return;
    // A device the settings file could not take stays unchosen: nothing is fitted to it.
    if (!settings.setDeviceUID(uid.empty() ? std::nullopt : std::optional<std::string>(uid))) return;
    // Taken after the new uid is stored, so both this and device() below already refer to the new
    // device. Reading either earlier would fit the choices to the old one.
    const Rules::Choices before{settings.deviceUID(),  settings.sampleRate(), settings.bufferFrames(),
                                settings.masterLeft(), settings.cueLeft(),    settings.splitCue()};
    const Rules::Choices fitted = Rules::fit(before, device());
    // Only the choices that the fit changed are written. If it lowers just the rate, from 96000 to
    // 48000, setSampleRate() is the one setter called and the other four values stay untouched.
    if (fitted.sampleRate != before.sampleRate) settings.setSampleRate(fitted.sampleRate);
    if (fitted.bufferFrames != before.bufferFrames) settings.setBufferFrames(fitted.bufferFrames);
    if (fitted.masterLeft != before.masterLeft) settings.setMasterLeft(fitted.masterLeft);
    if (fitted.cueLeft != before.cueLeft) settings.setCueLeft(fitted.cueLeft);
    if (fitted.splitCue != before.splitCue) settings.setSplitCue(fitted.splitCue);
}

// Redraws the page from stored settings, device list and model, and writes none of them. It can be
// run at any time and any number of times, which is why all the change signals lead here.
void AudioSettingsTab::sync() {
    const AppSettings& settings = model_.settings();
    showEntries(*devicePicker_, Rules::deviceEntries(devices_, settings.deviceUID()),
                settings.deviceUID().value_or(std::string()));
    // Resolved once and used for the whole pass, so visibility, entries and latency all describe
    // the same device.
    const std::optional<AudioDeviceInfo> resolved = device();
    const bool present = resolved.has_value();
    // Until a list is in, no device is known to be missing, and a choice could not be fitted.
    reading_->setVisible(!listed_);
    noDevice_->setVisible(listed_ && !present);
    devicePicker_->setEnabled(listed_);
    // All of these describe a particular device. Without one they are hidden and keep their old
    // contents, which the block below replaces before they are next of use.
    for (QWidget* widget : std::initializer_list<QWidget*>{rateRow_, bufferRow_, latencyLine_,
                                                           latencySeparator_, latencyNote_, routing_})
        widget->setVisible(present);
    if (present) {
        const AudioDeviceInfo& d = *resolved;
        showEntries(*ratePicker_, Rules::rateEntries(d, settings.sampleRate()), settings.sampleRate());
        showEntries(*bufferPicker_, Rules::bufferEntries(d, settings.bufferFrames()),
                    settings.bufferFrames());
        showEntries(*masterPicker_, Rules::masterEntries(d, settings.masterLeft()), settings.masterLeft());
        showEntries(*cuePicker_, Rules::cueEntries(d, settings.cueLeft()), settings.cueLeft());
        // Worked out from the stored buffer and rate, so the figures follow a new choice before
        // Apply is pressed.
        const Rules::Latency figures = Rules::latency(d, settings.bufferFrames(), settings.sampleRate());
        bufferLatency_->setValue(qtext(figures.buffer));
        deviceLatency_->setValue(qtext(figures.device));
        totalLatency_->setValue(qtext(figures.total));
        const bool bluetooth = Rules::isBluetooth(d.transport);
        latencyNote_->setSymbol(bluetooth ? "exclamationmark.triangle" : "info.circle",
                                bluetooth ? KOVA::Palette::warning : KOVA::Palette::textSecondary);
        // Each pair is stored as the index of its left channel, so equal left channels mean the
        // same pair.
        const bool same = settings.cueLeft() == settings.masterLeft();
        const bool stereo = d.outputChannels == 2;
        // The divider is drawn only if something follows the row. A four-channel device with
        // master 0 and cue 2 shows neither the note nor split cue, so there is none; a stereo
        // device shows split cue, so there is one.
        cueRow_->setDivider(stereo || same);
        samePair_->setVisible(same);
        splitRow_->setVisible(stereo);
        if (split_->isChecked() != settings.splitCue()) {
            // Without the blocker, setChecked() would emit toggled and the handler would write the
            // setting back in the middle of a refresh.
            const QSignalBlocker blocker(split_);
            split_->setChecked(settings.splitCue());
        }
    }
    // Outside the device block on purpose: the engine can have an error or be stopped when no
    // device is found, and that is when the line matters.
    engineState_->show(engineStateOf(model_));
    // Engine changes reach the announcement by this call. It returns at once unless an Apply is
    // still untold.
    tellApplied();
}

// Asks again on every showing, so a device plugged in while the page was hidden turns up. The old
// list stays on show until the answer is in.
void AudioSettingsTab::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    refreshDevices();
}

void AudioSettingsTab::keyPressEvent(QKeyEvent* event) {
    // "Apply" is the page's default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key arrives here only if the focused control left it unhandled. Being accepted, it
        // goes no further up to the window.
        apply();
        event->accept();
        return;
    }
    SettingsPage::keyPressEvent(event);
}

}  // namespace kova

#include "moc_AudioSettingsTab.cpp"
