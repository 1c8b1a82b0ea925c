/*
 * Shows the MIDI inputs and outputs as a list of rows, with three message counters below and
 * buttons to rescan and to reset the counts. The constructor builds the fixed frame once, then
 * both model signals lead to refresh(), which compares fresh readings with the copies kept from
 * the last build. Inputs and counts are read from the model, while outputs, the listened-to ids
 * and the running state come straight from the manager. A difference makes rebuildDevices() empty
 * the block and fill it again from the stored copies, so those must be stored first. The counters
 * are rewritten on each refresh whether or not the rows changed.
 */
#include "features/midi/MIDIDevicesPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/library/shared/LibraryLabel.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIParts.h"
#include "midi/MIDIManager.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// The lambda keeps the bare `symbol` pointer for as long as the button lives, so pass a string
// literal or something equally lasting. Without a symbol the button has text only and needs no
// appearance connection.
QPushButton* smallDevicesButton(const QString& title, QWidget* parent, const char* symbol = nullptr) {
    auto* b = new QPushButton(title, parent);
    b->setFont(KOVA::systemFont(11));
    b->setFixedHeight(22);
    if (symbol) {
        // The icon is a finished pixmap with the text colour and pixel ratio of the moment baked
        // in, so it has to be drawn again when the appearance changes.
        auto tint = [b, symbol] {
            b->setIcon(QIcon(
                Symbols::pixmap(symbol, 12, KOVA::Palette::textPrimary.current(), b->devicePixelRatioF())));
        };
        tint();
        // With the button as context object, Qt drops the connection when the button is destroyed,
        // so the lambda cannot run on a dead `b`.
        QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged,
                         b, tint);
    }
    return b;
}

// A direction symbol that follows the appearance.
class DeviceIcon : public QWidget {
public:
    DeviceIcon(std::string symbol, KOVA::Color color, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), color_(color) {
        setFixedSize(16, 16);
    }

protected:
    // The colour is resolved at each paint rather than in the constructor, so a repaint after an
    // appearance change picks up the new one. The 14 by 14 drawing area leaves one pixel free on
    // each side of the fixed 16 by 16 widget.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(p, QRectF(1, 1, 14, 14), symbol_, color_.current());
    }

private:
    std::string symbol_;
    KOVA::Color color_;
};

// Builds one row: direction icon, name over details, then the chips. Object names hang off the
// unique id: an online device with id 7 gives "midi-device-7", "midi-device-7-name" and
// "midi-device-7-online".
QWidget* deviceRow(const MIDIDeviceInfo& device, bool listening, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("midi-device-") + QString::number(device.uniqueID));
    const bool source = device.kind == MIDIDeviceInfo::Kind::source;
    const QString name =
        device.name.empty() ? QStringLiteral("Unnamed") : QString::fromStdString(device.name);
    const QString details = MIDIDevicesPanel::details(device);
    const std::vector<QString> chips = MIDIDevicesPanel::chipTitles(device, listening);
    // The chips are repeated in words for screen readers: a virtual, online device without
    // manufacturer or model reads "–, virtual, online".
    QString description = details;
    for (const QString& chip : chips) description += QStringLiteral(", ") + chip;
    row->setAccessibleName(name);
    row->setAccessibleDescription(description);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    line->addWidget(
        new DeviceIcon(source ? "arrow.down.to.line" : "arrow.up.to.line",
                       device.isOnline ? KOVA::Palette::accentSecondary : KOVA::Palette::textTertiary, row));
    auto* stack = new QVBoxLayout();
    stack->setSpacing(1);
    auto* nameLabel =
        new TokenLabel(UserText::name(name), KOVA::systemFont(12, QFont::Medium), KOVA::Palette::textPrimary, row);
    nameLabel->setObjectName(row->objectName() + QStringLiteral("-name"));
    stack->addWidget(nameLabel);
    stack->addWidget(new TokenLabel(details, KOVA::systemFont(11), KOVA::Palette::textTertiary, row));
    // The stretch of 1 gives the text column the spare width, which pushes the chips to the right
    // edge.
    line->addLayout(stack, 1);
    const QFont chipFont = KOVA::systemFont(10, QFont::Medium);
    for (const QString& chip : chips) {
        // The look is chosen by comparing the chip's text with the exact strings from
        // chipTitles(). "online" has no branch and takes these defaults, so a chip renamed or
        // added there without a matching change here would also appear as a green check mark.
        std::string symbol = "checkmark.circle";
        KOVA::Color tint = KOVA::Palette::success;
        if (chip == QStringLiteral("virtual"))
            symbol = "app.dashed", tint = KOVA::Palette::textSecondary;
        else if (chip == QStringLiteral("listening"))
            symbol = "ear", tint = KOVA::Palette::textSecondary;
        else if (chip == QStringLiteral("offline"))
            symbol = "xmark.circle", tint = KOVA::Palette::warning;
        auto* c = new MIDIChip(chip, symbol, tint, chipFont, 17, 6, row);
        c->setObjectName(row->objectName() + QStringLiteral("-") + chip);
        line->addWidget(c);
    }
    return row;
}

// Makes one counter and hands its number label back through `value`. The constructor passes
// received_, dropped_ and actions_ here, and these pointers hold nothing usable until then, so
// refreshCounters() may run only afterwards.
QWidget* stat(const QString& title, const char* id, const QString& help, TokenLabel*& value,
              QWidget* parent) {
    auto* box = new QWidget(parent);
    // One element: the title its name and the count its value (refreshCounters), heard once.
    makeAccessibleReadout(*box);
    box->setObjectName(QString::fromLatin1(id));
    box->setAccessibleName(title);
    if (!help.isEmpty()) box->setToolTip(help);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(new TokenLabel(title, KOVA::systemFont(10.5), KOVA::Palette::textTertiary, box));
    const QFont digits = KOVA::systemFont(15, QFont::DemiBold);
    // The label must stay a direct child of the box: refreshCounters() finds the box through
    // parentWidget() to update its accessible value.
    value = new TokenLabel(QStringLiteral("0"), digits, KOVA::Palette::textPrimary, box);
    setAccessibleValue(*box, value->text());
    value->setObjectName(QString::fromLatin1(id) + QStringLiteral("-value"));
    column->addWidget(value);
    return box;
}

}  // namespace

// The strings serve as visible text, object name suffix and the key for the chip's look in
// deviceRow(). A virtual input that is listened to but offline gives "virtual", "listening",
// "offline".
std::vector<QString> MIDIDevicesPanel::chipTitles(const MIDIDeviceInfo& device, bool listening) {
    std::vector<QString> out;
    if (device.isVirtual) out.push_back(QStringLiteral("virtual"));
    if (listening) out.push_back(QStringLiteral("listening"));
    out.push_back(device.isOnline ? QStringLiteral("online") : QStringLiteral("offline"));
    return out;
}

// Collecting the parts first and joining them last puts the separator only between two parts that
// exist, so a device with just a model shows no stray dot.
QString MIDIDevicesPanel::details(const MIDIDeviceInfo& device) {
    QStringList parts;
    // Each is the device's own text: set apart, so neither reorders the other.
    if (!device.manufacturer.empty()) parts << UserText::name(QString::fromStdString(device.manufacturer));
    if (!device.model.empty()) parts << UserText::name(QString::fromStdString(device.model));
    return parts.isEmpty() ? QStringLiteral("\u2013") : parts.join(QStringLiteral(" \u00B7 "));
}

MIDIDevicesPanel::MIDIDevicesPanel(AppModel& model, QWidget* parent) : Panel(12, parent), model_(model) {
    setObjectName(QStringLiteral("midi-devices"));
    setAccessibleName(QStringLiteral("Devices"));
    contentLayout()->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new SectionLabel(QStringLiteral("Devices"), this));
    header->addStretch(1);
    QPushButton* rescan = smallDevicesButton(QStringLiteral("Rescan"), this, "arrow.clockwise");
    rescan->setObjectName(QStringLiteral("midi-rescan"));
    rescan->setToolTip(
        QStringLiteral("Devices appear and disappear on their own; this re-reads the list now."));
    rescan_ = rescan;
    connect(rescan, &QPushButton::clicked, this, [this] {
        // The rescan itself would change nothing; the user should learn why.
        if (!model_.session().midi().isRunning()) {
            model_.showNotice(MIDIController::noSystemRescanNotice);
            return;
        }
        // The order matters: refresh() reads the inputs from the model, not from the manager, so
        // the model gets its turn between the manager's rescan and the redraw.
        model_.session().midi().rescan();
        model_.refreshSlow();
        refresh();
    });
    header->addWidget(rescan);
    contentLayout()->addLayout(header);

    // The rows have a container of their own, so a rebuild can delete everything in it without
    // touching the header or the counters.
    block_ = new QWidget(this);
    blockLayout_ = new QVBoxLayout(block_);
    blockLayout_->setContentsMargins(0, 0, 0, 0);
    blockLayout_->setSpacing(4);
    addWidget(block_);
    addWidget(new Divider(Qt::Horizontal, this));

    auto* counters = new QHBoxLayout();
    counters->setSpacing(16);
    counters->addWidget(stat(QStringLiteral("Received"), "midi-stat-received", {}, received_, this));
    counters->addWidget(
        stat(QStringLiteral("Ignored"), "midi-stat-dropped",
             QStringLiteral("Messages KOVA DJ does not use: SysEx, clock, aftertouch, MIDI 2.0 words."),
             dropped_, this));
    counters->addWidget(stat(QStringLiteral("Actions sent"), "midi-stat-actions",
                             QStringLiteral("Control events produced by the active profile."), actions_,
                             this));
    counters->addStretch(1);
    QPushButton* reset = smallDevicesButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("midi-stat-reset"));
    // A reset leaves the device lists alone, so only the counters are redrawn, after the model has
    // had its turn to read the cleared statistics.
    connect(reset, &QPushButton::clicked, this, [this] {
        model_.session().midi().resetStatistics();
        model_.refreshSlow();
        refreshCounters();
    });
    counters->addWidget(reset);
    contentLayout()->addLayout(counters);

    connect(&model_, &AppModel::midiSourcesChanged, this, &MIDIDevicesPanel::refresh);
    // A change in the counts also runs the full refresh(), which notices a changed output or
    // listening set; the comparison there keeps this from rebuilding rows each time.
    connect(&model_, &AppModel::midiStatsChanged, this, &MIDIDevicesPanel::refresh);
    // Comes last because it uses the block, the Rescan button and the three counter labels made
    // above.
    refresh();
}

void MIDIDevicesPanel::refresh() {
    const MIDIManager& midi = model_.session().midi();
    std::vector<MIDIDeviceInfo> outputs = midi.destinations();
    // Being a set of ids, this compares equal whatever order the connected sources arrive in. The
    // two device vectors do count order, so a reordered list is rebuilt.
    std::set<std::int32_t> listening;
    for (const MIDIDeviceInfo& d : midi.connectedSources()) listening.insert(d.uniqueID);
    const bool running = midi.isRunning();
    // built_ forces the first build: with MIDI not running and no devices, everything read equals
    // the members' initial values, and without the flag the block would stay blank instead of
    // showing its note.
    if (!built_ || running != running_ || inputs_ != model_.midiSources() || outputs != outputs_ ||
        listening != listening_) {
        running_ = running;
        inputs_ = model_.midiSources();
        outputs_ = std::move(outputs);
        listening_ = std::move(listening);
        rebuildDevices();
    }
    refreshCounters();
}

void MIDIDevicesPanel::refreshCounters() {
    const MIDIStatistics& s = model_.midiStats();
    // Text and accessible value are set together, so that what is seen and what is read out stay
    // the same.
    const auto show = [](TokenLabel* value, std::uint64_t count) {
        value->setText(QString::number(count));
        setAccessibleValue(*value->parentWidget(), value->text());
    };
    show(received_, s.messagesReceived);
    show(dropped_, s.messagesDropped);
    show(actions_, s.targetEventsEmitted);
}

void MIDIDevicesPanel::rebuildDevices() {
    built_ = true;
    // takeAt() hands over the layout item but not its widget, so both are deleted; for a spacer
    // widget() is null and deleting it does nothing. Widgets die at once, so a rebuild must not be
    // started from a signal of a widget inside the block. Rescan and Reset sit outside it.
    while (QLayoutItem* item = blockLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool noSystem = !running_;
    // Set here because a change of the running state always leads to a rebuild, which keeps the
    // tooltip in step with what a click will do.
    rescan_->setToolTip(noSystem ? QString::fromLatin1(MIDIController::noSystemRescanNotice)
                                 : QStringLiteral("Devices appear and disappear on their own; this re-reads "
                                                  "the list now."));
    // An empty list says why it is empty: a title over a sentence, with no device rows.
    const auto emptyNote = [this](const char* objectName, const QString& heading, const QString& text) {
        auto* note = new QWidget(block_);
        note->setObjectName(QString::fromLatin1(objectName));
        note->setAccessibleName(heading);
        auto* column = new QVBoxLayout(note);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* title = new QHBoxLayout();
        title->setSpacing(6);
        title->addWidget(new DeviceIcon("cable.connector.slash", KOVA::Palette::textPrimary, note));
        title->addWidget(
            new TokenLabel(heading, KOVA::systemFont(12, QFont::DemiBold), KOVA::Palette::textPrimary, note), 1);
        column->addLayout(title);
        note->setAccessibleDescription(text);
        column->addWidget(tintedLabel(text, KOVA::systemFont(11), KOVA::Palette::textSecondary, note, true));
        blockLayout_->addWidget(note);
    };
    if (noSystem) {
        // Telling the user to plug a controller in would send them after the wrong fault.
        emptyNote("midi-no-system", QStringLiteral("No MIDI system is available"),
                  QStringLiteral("KOVA DJ could not open the ALSA sequencer (/dev/snd/seq), so no controller can "
                                 "reach it and MIDI Learn cannot hear one. Profiles can still be made and saved; "
                                 "they take effect once the sequencer is there and KOVA DJ is started again."));
        return;
    }
    // Both lists must be empty for this note. With outputs alone, the Inputs caption is left out
    // and the Outputs section stands by itself.
    if (inputs_.empty() && outputs_.empty()) {
        emptyNote("midi-no-device", QStringLiteral("No MIDI device is connected"),
                  QStringLiteral("Plug a class-compliant controller in: it appears here by itself. KOVA DJ ships "
                                 "no ready-made controller profiles: you map your own controls with MIDI Learn. "
                                 "So far KOVA DJ has been tested with ALSA sequencer virtual ports only, not with "
                                 "specific hardware."));
        return;
    }
    // `above` is extra space on top of the layout's own spacing of 4, so the Outputs caption sits
    // 6 below the last input row.
    const auto caption = [this](const QString& text, int above) {
        auto* label =
            new TokenLabel(text, KOVA::systemFont(10.5, QFont::Medium), KOVA::Palette::textTertiary, block_);
        if (above > 0) blockLayout_->addSpacing(above);
        blockLayout_->addWidget(label);
    };
    if (!inputs_.empty()) {
        caption(QStringLiteral("Inputs (controller to KOVA DJ)"), 0);
        for (const MIDIDeviceInfo& d : inputs_)
            blockLayout_->addWidget(deviceRow(d, listening_.count(d.uniqueID) > 0, block_));
    }
    if (!outputs_.empty()) {
        caption(QStringLiteral("Outputs (KOVA DJ to controller)"), 2);
        // Listening applies to inputs only, so an output never gets that chip.
        for (const MIDIDeviceInfo& d : outputs_) blockLayout_->addWidget(deviceRow(d, false, block_));
    }
    QLabel* honesty =
        tintedLabel(QStringLiteral("Tested with ALSA sequencer virtual ports only. Controllers are mapped "
                                   "by you with MIDI Learn; no hardware-specific behaviour is claimed."),
                    KOVA::systemFont(10.5), KOVA::Palette::textTertiary, block_, true);
    honesty->setObjectName(QStringLiteral("midi-honesty"));
    blockLayout_->addWidget(honesty);
}

}  // namespace kova

#include "moc_MIDIDevicesPanel.cpp"
