/*
 * Shows the record button, the master meters and the facts and warnings of the current recording.
 * A click asks the model to start or stop, and the model's recordingChanged signal brings
 * refreshStatus(), which writes the whole status again from the model and the controller. The
 * meters have a path of their own, from renderChanged to refreshMeters(), so a new level does not
 * touch the status texts. The constructor builds every label before it calls the two refreshes,
 * because they write to all of them.
 */
#include "features/recording/RecordingTransportPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/FormatTime.h"
#include "design/LevelMeter.h"
#include "design/ShapeTokens.h"
#include "design/SymbolText.h"
#include "engine/Recorder.h"
#include "features/common/TokenLabel.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingParts.h"
#include "features/recording/RecordingText.h"
#include "shell/AppModel.h"

namespace kova {

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent) {
    // hitButton() and paintEvent() count on this size: the radius of 42 and the disc of 84 have to
    // change with it.
    setFixedSize(84, 84);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RecordButton::setRecording(bool recording) {
    // The flag decides only what is painted; what a click does is decided in toggleRecording()
    // from the model's state.
    if (recording_ == recording) return;
    recording_ = recording;
    update();
}

bool RecordButton::hitButton(const QPoint& pos) const {
    // Only the round disc can be pressed, not the corners of the square widget. The centre is at
    // 42, 42: a point at 5, 5 is 37 away on both axes, and 2738 is more than 1764, so it misses; a
    // point at 42, 2 gives 1600 and hits.
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 42.0 * 42.0;
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF disc(0, 0, 84, 84);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::surfaceRaised.current());
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen((recording_ ? KOVA::Palette::danger : KOVA::Palette::hairline).current(), 2));
    // Moved in by half the pen's width, so the two pixel ring stays inside the disc and is not cut
    // by the widget's edge.
    p.drawEllipse(disc.adjusted(1, 1, -1, -1));
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::danger.current());
    // The square spans 28 to 56 and the circle 24 to 60, so both are centred on 42 and the mark
    // does not shift as the state changes.
    if (recording_)
        p.drawRoundedRect(QRectF(28, 28, 28, 28), KOVA::Radius::inset, KOVA::Radius::inset);
    else
        p.drawEllipse(QRectF(24, 24, 36, 36));
    // Painted last, so the press darkens the disc, the ring and the mark alike.
    if (isDown()) {
        QColor press(Qt::black);
        press.setAlphaF(0.12f);
        p.setBrush(press);
        p.drawEllipse(disc);
    }
}

namespace {

TokenLabel* factValue(QWidget* parent, const QString& id) {
    // Starts as a dash, which is also what refreshStatus() shows for the file size while nothing
    // is being recorded.
    auto* value = new TokenLabel(RecordingText::dash, KOVA::systemFont(13, QFont::DemiBold), KOVA::Palette::textPrimary,
                                 parent);
    value->setObjectName(id);
    return value;
}

}  // namespace

RecordingTransportPanel::RecordingTransportPanel(AppModel& model, RecordingController& controller, QWidget* parent)
    : Panel(16, parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("recording-transport"));
    QVBoxLayout* column = contentLayout();
    column->setSpacing(12);

    // 1: record button and status.
    auto* transport = new QHBoxLayout();
    transport->setSpacing(16);
    button_ = new RecordButton(this);
    button_->setObjectName(QStringLiteral("recording-toggle"));
    connect(button_, &QAbstractButton::clicked, this, &RecordingTransportPanel::toggleRecording);
    transport->addWidget(button_, 0, Qt::AlignVCenter);
    auto* status = new QVBoxLayout();
    status->setSpacing(4);
    state_ = new SymbolText(this);
    state_->setObjectName(QStringLiteral("recording-state"));
    state_->setFont(KOVA::systemFont(12, QFont::Black));
    state_->setSpacing(6);
    status->addWidget(state_);
    elapsed_ = new TokenLabel(QString(), KOVA::systemFont(34, QFont::DemiBold), KOVA::Palette::textPrimary, this);
    elapsed_->setObjectName(QStringLiteral("recording-elapsed"));
    elapsed_->setAccessibleLabel(QStringLiteral("Elapsed time"));
    status->addWidget(elapsed_);
    auto* hint = new TokenLabel(QStringLiteral("Recording starts only from this button or its shortcut. It captures the "
                                               "master output as 32-bit float audio."),
                                KOVA::systemFont(11), KOVA::Palette::textTertiary, this);
    hint->setMaximumLines(4);
    // The width the text would like is ignored, so this long sentence wraps in the space left
    // beside the button and does not widen the panel.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(hint);
    transport->addLayout(status, 1);
    column->addLayout(transport);

    // 2: meters.
    auto* meters = new QWidget(this);
    meters->setObjectName(QStringLiteral("recording-meters"));
    auto* meterRows = new QVBoxLayout(meters);
    meterRows->setContentsMargins(0, 0, 0, 0);
    meterRows->setSpacing(4);
    // Channel 0 is left and 1 is right; refreshMeters() fills its peaks in the same order and
    // writes through the two arrays set here.
    for (int channel = 0; channel < 2; ++channel) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        auto* letter = new TokenLabel(channel == 0 ? QStringLiteral("L") : QStringLiteral("R"),
                                      KOVA::systemFont(10, QFont::Bold), KOVA::Palette::textTertiary, meters);
        letter->setFixedWidth(10);
        row->addWidget(letter);
        auto* meter = new LevelMeter(meters);
        meter->setHorizontal(true);
        meter->setFixedHeight(8);
        meter->setLabel(channel == 0 ? QStringLiteral("Master left") : QStringLiteral("Master right"));
        meter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(meter, 1);
        auto* value = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, meters);
        // A fixed width keeps the meter's length still while its number changes between short and
        // long texts.
        value->setFixedWidth(58);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setObjectName(channel == 0 ? QStringLiteral("recording-meter-left") : QStringLiteral("recording-meter-right"));
        row->addWidget(value);
        meterRows->addLayout(row);
        meters_[std::size_t(channel)] = meter;
        meterValues_[std::size_t(channel)] = value;
    }
    column->addWidget(meters);

    // 3: facts.
    auto* facts = new QGridLayout();
    facts->setHorizontalSpacing(16);
    // Each fact is one element a screen reader reads as its title and then its value.
    const auto addFact = [&](int col, const QString& title, TokenLabel* value, const QString& help) {
        auto* label = new TokenLabel(title, KOVA::systemFont(11), KOVA::Palette::textTertiary, this);
        QWidget* fact = readoutGroup(label, value, title, 1, Qt::AlignLeft, this);
        // The group gets its first value here, from the label's text; later ones go through
        // showReadoutValue() in refreshStatus().
        setAccessibleValue(*fact, value->text());
        facts->addWidget(fact, 0, col);
        // The tip is set on the title, the value and the group around them, so it shows wherever
        // the pointer rests on the fact.
        if (!help.isEmpty()) {
            label->setToolTip(help);
            value->setToolTip(help);
            fact->setToolTip(help);
        }
        // An equal stretch for the three columns shares the width evenly, whatever the lengths of
        // the values.
        facts->setColumnStretch(col, 1);
    };
    size_ = factValue(this, QStringLiteral("recording-size"));
    free_ = factValue(this, QStringLiteral("recording-free"));
    gaps_ = factValue(this, QStringLiteral("recording-overruns"));
    addFact(0, QStringLiteral("File size"), size_, {});
    addFact(1, QStringLiteral("Free disk space"), free_, {});
    addFact(2, QStringLiteral("Gaps"), gaps_,
            QStringLiteral("Blocks the audio thread could not hand to the writer. Each one is an audible gap in the take."));
    column->addLayout(facts);

    // 4 to 6: warnings.
    gapsWarning_ = new RecordingNote("exclamationmark.triangle.fill", KOVA::Palette::warning, KOVA::systemFont(11), this);
    gapsWarning_->setObjectName(QStringLiteral("recording-gaps-warning"));
    column->addWidget(gapsWarning_);
    stoppedReason_ = new RecordingNote("exclamationmark.octagon.fill", KOVA::Palette::danger,
                                       KOVA::systemFont(11, QFont::Medium), this);
    stoppedReason_->setObjectName(QStringLiteral("recording-stopped-reason"));
    column->addWidget(stoppedReason_);
    lowSpace_ = new RecordingNote("externaldrive.badge.exclamationmark", KOVA::Palette::warning,
                                  KOVA::systemFont(11, QFont::Medium), this);
    lowSpace_->setObjectName(QStringLiteral("recording-low-space"));
    // This text does not depend on the status, so it is set once and refreshStatus() only shows or
    // hides it. The other two notes get their text anew at each refresh.
    lowSpace_->setText(RecordingText::lowSpaceWarning());
    column->addWidget(lowSpace_);

    // 7, 8: divider and destination.
    column->addWidget(new Divider(Qt::Horizontal, this));
    auto* destinationRow = new QHBoxLayout();
    destinationRow->setSpacing(6);
    auto* place = new QVBoxLayout();
    place->setSpacing(1);
    place->addWidget(new TokenLabel(QStringLiteral("Destination"), KOVA::systemFont(10.5), KOVA::Palette::textTertiary,
                                    this));
    destination_ = new RecordingPathText(this);
    destination_->setObjectName(QStringLiteral("recording-destination"));
    // The folder is read once, when the panel is built; no refresh sets it again.
    destination_->setPath(QString::fromStdString(controller_.recordingsFolder().string()));
    place->addWidget(destination_);
    destinationRow->addLayout(place, 1);
    auto* reveal = new RecordingSmallButton("folder", QStringLiteral("Show in File Manager"),
                                            KOVA::Palette::textPrimary, this);
    reveal->setObjectName(QStringLiteral("recording-reveal-folder"));
    connect(reveal, &QAbstractButton::clicked, &controller_, &RecordingController::revealFolder);
    destinationRow->addWidget(reveal, 0, Qt::AlignVCenter);
    column->addLayout(destinationRow);

    connect(&model_, &AppModel::recordingChanged, this, &RecordingTransportPanel::refreshStatus);
    // The free space has a signal of its own, because it can change while no recording runs. Both
    // signals lead to the same refresh, which reads both sources.
    connect(&controller_, &RecordingController::freeBytesChanged, this, &RecordingTransportPanel::refreshStatus);
    connect(&model_, &AppModel::renderChanged, this, &RecordingTransportPanel::refreshMeters);
    // The signals tell only changes, so the first state and levels are read here.
    refreshStatus();
    refreshMeters();
}

bool RecordingTransportPanel::lowSpace(bool recording, std::int64_t freeBytes) {
    // A count of 0 or less gives no warning, and neither does a running recording, since the
    // warning speaks of starting one. The limit itself is enough: the comparison with it is
    // strict.
    return !recording && freeBytes >= 1 && freeBytes < Recorder::minimumFreeBytes;
}

void RecordingTransportPanel::toggleRecording() {
    // The state is read before and after the call. Only a real change is announced, so a start
    // that failed says nothing here. This relies on the model having updated its status by the
    // time the call returns. The name passed along has to match the object name the constructor
    // gives the button.
    const bool was = model_.recording().isRecording;
    if (was)
        model_.stopRecording();
    else
        model_.startRecording();
    // A failure is a notice; the record button, when it has the focus, tells the change itself.
    if (const bool recording = model_.recording().isRecording; recording != was)
        model_.announce(recording ? "Recording" : "Recording stopped", {"recording-toggle"});
}

void RecordingTransportPanel::refreshStatus() {
    const RecordingStatus& status = model_.recording();
    const bool recording = status.isRecording;
    button_->setRecording(recording);
    button_->setToolTip(recording ? QStringLiteral("Stop recording (Ctrl+Shift+R)")
                                  : QStringLiteral("Record the master output (Ctrl+Shift+R)"));
    // The button's accessible name serves as the memory of the state last shown, so it has to be
    // read before the next line replaces it. Changing the wording in one place and not the other
    // would make every refresh during a recording count as a start.
    const bool wasRecording = button_->accessibleName() == QStringLiteral("Stop recording");
    button_->setAccessibleName(recording ? QStringLiteral("Stop recording") : QStringLiteral("Record"));
    const QString value = recording ? QStringLiteral("recording, ") +
                                          QString::fromStdString(formatTime(status.duration, false))
                                    : QStringLiteral("not recording");
    // The time runs by itself: read when asked, and told only as the recording starts or stops,
    // so a reader resting on the button is not made to speak every second.
    if (recording && wasRecording)
        setAccessibleRunningValue(*button_, value);
    else
        setAccessibleValue(*button_, value);
    state_->setSymbol(recording ? "record.circle.fill" : "record.circle");
    state_->setSymbolColor(recording ? KOVA::Palette::danger : KOVA::Palette::textTertiary);
    state_->setColor(recording ? KOVA::Palette::danger : KOVA::Palette::textSecondary);
    state_->setText(recording ? QStringLiteral("RECORDING") : QStringLiteral("READY"));
    // The clock goes back to zero when the recording stops; the length of the finished take is not
    // shown here.
    elapsed_->setText(QString::fromStdString(formatTime(recording ? status.duration : 0, true)));
    showReadoutValue(*size_, recording ? RecordingText::bytes(status.bytesWritten) : RecordingText::dash);
    // While recording, the figure from the status is used if it is above 0; otherwise the
    // controller's own count stands in.
    showReadoutValue(*free_, RecordingText::bytes(recording && status.freeDiskBytes > 0 ? status.freeDiskBytes
                                                                                       : controller_.freeBytes()));
    // A running recording shows its count even at 0. After it stops, a count above 0 stays so the
    // gaps can still be seen, and 0 turns into a dash.
    showReadoutValue(*gaps_, recording || status.overruns != 0 ? QString::number(status.overruns) : RecordingText::dash);
    gapsWarning_->setText(RecordingText::gapsWarning(status.overruns));
    gapsWarning_->setVisible(status.overruns != 0);
    // An absent reason becomes an empty text, so the optional is not read while empty. The note
    // itself stays hidden then, and also while a new recording runs, even if a reason is still
    // held.
    stoppedReason_->setText(QString::fromStdString(status.stoppedReason.value_or(std::string())));
    stoppedReason_->setVisible(!recording && status.stoppedReason.has_value());
    lowSpace_->setVisible(lowSpace(recording, controller_.freeBytes()));
}

void RecordingTransportPanel::refreshMeters() {
    const EngineRenderState& render = model_.render();
    // Left first, then right, as the constructor ordered the meters.
    const std::array<float, 2> peaks{render.masterPeakL, render.masterPeakR};
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const float peak = peaks[channel];
        meters_[channel]->setLevel(peak);
        // A peak of exactly 1.0 counts as clipped, for the meter and for the colour of the number
        // alike. The mark is set again from the present peak at each refresh, so this panel does
        // not hold it once the level falls.
        meters_[channel]->setClipped(peak >= 1.0f);
        meterValues_[channel]->setText(RecordingText::meterValue(peak));
        meterValues_[channel]->setColor(peak >= 1.0f ? KOVA::Palette::danger : KOVA::Palette::textSecondary);
    }
}

}  // namespace kova

#include "moc_RecordingTransportPanel.cpp"
