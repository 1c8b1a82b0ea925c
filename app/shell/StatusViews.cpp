/*
 * Draws the status strip, the master clock and the recording indicator, and keeps them in step
 * with the model. Model signals lead to a re-read; the strip takes a whole StatusStripState and
 * passes it through the StatusText rules, while the other two read their few values directly. Each
 * widget remembers what it last showed and compares before repainting, because the signals can
 * come far more often than the visible result changes. Palette colours are resolved with current()
 * inside the paint events, so a repaint picks up the colours in force. Sizes in the sizeHint
 * methods and positions in the matching paint events are built from the same numbers and must
 * change together.
 */
#include "shell/StatusViews.h"

#include "design/ControlAccessibility.h"
#include "design/FormatTime.h"
#include "design/QtText.h"
#include "design/ShapeTokens.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "session/AutomationHost.h"
#include "shell/AppModel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariant>

#include <cmath>

namespace kova {

namespace {

// The parent widget owns the label; the returned pointer is for later updates. The symbol is left
// empty for items that have none or get theirs in display().
SymbolText* statusItem(QHBoxLayout* row, QWidget* parent, const char* name, const std::string& symbol = {}) {
    auto* label = new SymbolText(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setSymbol(symbol);
    row->addWidget(label);
    return label;
}

}  // namespace

// ---- Progress track

// Read as percent done, a number and a text; nothing sets it.
ProgressTrack::ProgressTrack(QWidget* parent) : QWidget(parent) {
    setAccessibleNumber(*this, {0, 100, [this] { return fraction_ * 100; }, {}, 0});
    // Needed here because setFraction(0) on a new bar equals the stored fraction and returns
    // before it writes a text.
    setAccessibleValue(*this, QStringLiteral("0 %"));
}

void ProgressTrack::setFraction(double fraction) {
    // std::clamp lets NaN through, and NaN differs from itself, so it would get past the
    // comparison below on each call. Infinity also becomes 0, not a full bar.
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (fraction == fraction_) return;
    fraction_ = fraction;
    // The text is rounded while the number given to accessibility is not: 0.375 reads "38 %"
    // beside a value of 37.5.
    setAccessibleValue(*this, QString::number(std::lround(fraction * 100)) + QStringLiteral(" %"));
    update();
}

void ProgressTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double radius = height() / 2.0;
    p.setBrush(KOVA::Palette::well.current());
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    if (fraction_ > 0) {
        p.setBrush(KOVA::Palette::accent.current());
        // The fill is at least as wide as it is high, so its round ends keep their shape. On the
        // strip's 80 by 6 bar, a fraction of 0.01 would be 0.8 wide and is drawn 6 wide; the width
        // follows the fraction from 0.075 on.
        p.drawRoundedRect(QRectF(0, 0, std::max(height() * 1.0, width() * fraction_), height()), radius, radius);
    }
}

// ---- Emergency stop

EmergencyStopButton::EmergencyStopButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("emergency-stop"));
    setText(QStringLiteral("Emergency Stop"));
    setAccessibleName(text());
    setToolTip(QStringLiteral("Stops every automation and bypasses every effect. Decks keep playing."));
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key, while a mouse click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

// Changes the colours alone. The button stays enabled when not armed, so a press still stops and
// bypasses with no automation running.
void EmergencyStopButton::setArmed(bool armed) {
    if (armed == armed_) return;
    armed_ = armed;
    update();
}

QSize EmergencyStopButton::sizeHint() const {
    const QFont font = KOVA::systemFont(11, QFont::DemiBold);
    // 8 on either side, the 11 wide symbol and a gap of 5. This is why paintEvent starts the text
    // at 24 (8 + 11 + 5) and takes 32 off the width; the font has to be the same in both.
    const double w = 16 + 11 + 5 + QFontMetricsF(font).horizontalAdvance(text());
    return QSize(static_cast<int>(std::ceil(w)), 20);
}

void EmergencyStopButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = armed_ ? KOVA::Palette::danger.current() : KOVA::Palette::textSecondary.current();
    const QColor border = armed_ ? KOVA::Palette::danger.current() : KOVA::Palette::hairline.current();
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole outline inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(isDown() ? border : QColor(Qt::transparent));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    Symbols::draw(p, QRectF(8, (height() - 11) / 2.0, 11, 11), "hand.raised.fill", ink);
    p.setPen(ink);
    p.setFont(KOVA::systemFont(11, QFont::DemiBold));
    p.drawText(QRectF(24, 0, width() - 32, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- Status strip

StatusStrip::StatusStrip(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("status-strip"));
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    audio_ = statusItem(row, this, "status-audio");
    dsp_ = statusItem(row, this, "status-dsp");
    // Its figure changes several times a second: that is the value, the name stays.
    dsp_->setAccessibleLabel(QStringLiteral("DSP"));
    makeAccessibleRunningReadout(*dsp_);
    dsp_->setToolTip(QStringLiteral("Share of each audio buffer spent rendering, measured by the engine."));
    overloads_ = statusItem(row, this, "status-overloads", "exclamationmark.triangle.fill");
    overloads_->setToolTip(QStringLiteral("Render calls that took longer than the buffer they produced. Raise the "
                                          "buffer size in Settings \u2192 Audio."));
    overloads_->setColor(KOVA::Palette::warning);
    clipped_ = statusItem(row, this, "status-clipped", "waveform.badge.exclamationmark");
    // Text and colour are set once, as display() only shows or hides this item.
    clipped_->setText(QStringLiteral("Clipped"));
    clipped_->setColor(KOVA::Palette::danger);
    clipped_->setToolTip(QStringLiteral("The master output exceeded full scale. Lower the master volume or switch "
                                        "the limiter on."));
    // Items added before the stretch sit at the left, those after it at the right, so the order of
    // the calls is the order on screen.
    row->addStretch(1);

    // A nested row keeps the bar and its text 6 apart instead of the strip's 16, so they read as
    // one item.
    auto* analysisRow = new QHBoxLayout;
    analysisRow->setSpacing(6);
    analysisBar_ = new ProgressTrack(this);
    analysisBar_->setObjectName(QStringLiteral("status-analysis-bar"));
    analysisBar_->setFixedSize(80, 6);
    analysisBar_->setAccessibleName(QStringLiteral("Analysis progress"));
    analysisRow->addWidget(analysisBar_);
    analysisText_ = new SymbolText(this);
    analysisText_->setObjectName(QStringLiteral("status-analysis-text"));
    analysisRow->addWidget(analysisText_);
    row->addLayout(analysisRow);

    midi_ = statusItem(row, this, "status-midi", "pianokeys");
    autoDJ_ = statusItem(row, this, "status-autodj", "arrow.triangle.2.circlepath");
    autoDJ_->setColor(KOVA::Palette::accentSecondary);
    runs_ = statusItem(row, this, "status-runs", "chevron.left.forwardslash.chevron.right");
    runs_->setColor(KOVA::Palette::accent);
    stop_ = new EmergencyStopButton(this);
    row->addWidget(stop_);
    connect(stop_, &QAbstractButton::clicked, this, &StatusStrip::emergencyStop);

    // The list needs signals of one common signature, since the loop variable has a single type.
    // They all lead to the same full refresh, and display() drops the ones that change nothing.
    for (auto signal : {&AppModel::renderChanged, &AppModel::runsChanged, &AppModel::analysisChanged,
                        &AppModel::midiSourcesChanged, &AppModel::autoDJChanged, &AppModel::audioDeviceChanged,
                        &AppModel::audioRunningChanged, &AppModel::audioErrorChanged,
                        &AppModel::audioStartingChanged})
        connect(&model_, signal, this, &StatusStrip::refresh);
    // Signals report later changes only; without this call the strip would stay unfilled until the
    // first of them.
    refresh();
}

void StatusStrip::refresh() { display(StatusStripState::from(model_)); }

void StatusStrip::display(const StatusStripState& s) {
    // A first state equal to the defaults would match state_ and leave the items as constructed,
    // hence the flag. The comparison covers every field unrounded: a load going from 0.501 to
    // 0.502 passes it, though both read "DSP 50 %".
    if (shownOnce_ && s == state_) return;
    shownOnce_ = true;
    state_ = s;
    audio_->setSymbol(StatusText::audioSymbol(s));
    audio_->setSymbolColor(StatusText::audioSymbolColor(s));
    audio_->setText(toQString(StatusText::audioText(s)));
    audio_->setColor(StatusText::audioTextColor(s));
    dsp_->setText(toQString(StatusText::dsp(s.renderLoad)));
    dsp_->setColor(StatusText::dspColor(s.renderLoad));
    overloads_->setVisible(StatusText::showsOverloads(s));
    overloads_->setText(toQString(StatusText::overloads(s.overloads)));
    clipped_->setVisible(s.clippedBlocks > 0);
    analysisBar_->setVisible(s.analysisCompleted.has_value());
    analysisText_->setVisible(s.analysisCompleted.has_value());
    if (s.analysisCompleted) {
        // Keeps a total of 0 from dividing by zero. The bar counts finished items and the text the
        // one in progress: 3 of 10 gives 30 % beside "Analysing 4 of 10".
        const std::int64_t total = std::max<std::int64_t>(s.analysisTotal, 1);
        analysisBar_->setFraction(static_cast<double>(*s.analysisCompleted) / static_cast<double>(total));
        analysisText_->setText(toQString(StatusText::analysis(*s.analysisCompleted, s.analysisTotal)));
    }
    midi_->setVisible(s.midiSources > 0);
    midi_->setText(toQString(StatusText::midi(s.midiSources)));
    autoDJ_->setVisible(s.autoDJEnabled);
    autoDJ_->setText(toQString(StatusText::autoDJ(s.autoDJState)));
    runs_->setVisible(s.runs > 0);
    runs_->setText(toQString(StatusText::runs(s.runs)));
    // Uses the same condition as the runs item, so the danger outline and the count of automations
    // appear together.
    stop_->setArmed(s.runs > 0);
}

// The host acts first, so that the model refresh after it reads the state the stop has left; the
// notice comes last, once both are done.
void StatusStrip::emergencyStop() {
    model_.session().host().emergencyStop();
    model_.refreshSlow();
    model_.showNotice("Emergency stop: automations stopped, effects bypassed");
}

void StatusStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

// ---- Master clock readout

MasterClockReadout::MasterClockReadout(AppModel& model, QWidget* parent) : QWidget(parent) {
    installControlAccessibility();
    setObjectName(QStringLiteral("master-clock"));
    setAccessibleName(QStringLiteral("Master clock"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // This local name hides QWidget::update: the call at the end of the constructor reads the
    // clock for the first time and does not merely ask for a repaint. Passing this widget as the
    // connection's context ends the connection when the widget is destroyed.
    auto update = [this, &model] { display(model.clock().beat, model.clock().bpm, model.clock().masterDeck); };
    connect(&model, &AppModel::clockChanged, this, update);
    update();
}

void MasterClockReadout::display(double beat, double bpm, std::optional<int> masterDeck) {
    const QString tempo = QString::fromStdString(StatusText::tempo(bpm));
    const QString source = QString::fromStdString(StatusText::clockSource(masterDeck));
    // Has to run before beat_ is overwritten, since it compares the pip on screen with the new
    // one. From 5.2 to 5.7 pip 1 stays lit and nothing is painted; from 5.9 to 6.0 it moves to pip
    // 2.
    const bool pipsChanged = StatusText::litPip(beat) != StatusText::litPip(beat_);
    if (!pipsChanged && tempo == tempo_ && source == source_) {
        // Stored without a repaint, so beat() stays exact between pip changes. The first call
        // never ends here, because source_ starts empty and a source text is never empty.
        beat_ = beat;
        return;
    }
    beat_ = beat;
    tempo_ = tempo;
    source_ = source;
    setProperty("accessibleValue", tempo + QStringLiteral(" beats per minute"));
    update();
}

QSize MasterClockReadout::sizeHint() const {
    const QFontMetricsF big(KOVA::systemFont(15, QFont::DemiBold));
    const QFontMetricsF small(KOVA::systemFont(9, QFont::DemiBold));
    // Measures sample texts instead of the current ones, so the width does not jump as the tempo
    // or the source changes.
    const double textWidth = std::max({big.horizontalAdvance(QStringLiteral("000.0")), small.horizontalAdvance(QStringLiteral("Master D")),
                                       small.horizontalAdvance(QStringLiteral("Free clock"))});
    // Four pips of 10, three gaps of 3 and 8 before the text make 57, which is where paintEvent
    // starts its text column.
    return QSize(static_cast<int>(std::ceil(4 * 10 + 3 * 3 + 8 + textWidth)),
                 static_cast<int>(std::ceil(big.height() + small.height())));
}

void MasterClockReadout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(StatusText::pipColor(i, beat_).current());
        // A step of 13 is one pip and its gap: the pips start at 0, 13, 26 and 39, and the last
        // ends at 49.
        p.drawRoundedRect(QRectF(i * 13.0, (height() - 10) / 2.0, 10, 10), KOVA::Radius::meter,
                          KOVA::Radius::meter);
    }
    const QFont big = KOVA::systemFont(15, QFont::DemiBold);
    const QFont small = KOVA::systemFont(9, QFont::DemiBold);
    const double bigHeight = QFontMetricsF(big).height();
    const double smallHeight = QFontMetricsF(small).height();
    // Centres the two lines as one block, whatever height the widget is given.
    const double top = (height() - bigHeight - smallHeight) / 2.0;
    const QRectF column(4 * 10 + 3 * 3 + 8, top, width() - (4 * 10 + 3 * 3 + 8), bigHeight);
    p.setFont(big);
    p.setPen(KOVA::Palette::textPrimary.current());
    p.drawText(column, Qt::AlignRight | Qt::AlignVCenter, tempo_);
    p.setFont(small);
    p.setPen(KOVA::Palette::textTertiary.current());
    // Moves the column down by the tempo line's height, then changes its own height from that of
    // the big font to that of the small one.
    p.drawText(column.translated(0, bigHeight).adjusted(0, 0, 0, smallHeight - bigHeight), Qt::AlignRight | Qt::AlignVCenter,
               source_);
}

// ---- Record indicator

RecordIndicator::RecordIndicator(AppModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
    installControlAccessibility();
    setObjectName(QStringLiteral("record-indicator"));
    setAccessibleName(QStringLiteral("Recording in progress"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&model_, &AppModel::recordingChanged, this, &RecordIndicator::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] { model_.setSection(AppSection::recording); });
    refresh();
}

void RecordIndicator::refresh() {
    const RecordingStatus& r = model_.recording();
    // Set before and apart from the time check, because recording can start or stop while the time
    // text stays the same.
    setVisible(r.isRecording);
    const QString time = QString::fromStdString(formatTime(r.duration, false));
    if (time != time_) {
        time_ = time;
        setProperty("accessibleValue", time);
        // sizeHint depends on the time text and the size policy is fixed, so the layout has to ask
        // again or a longer time would not get its room.
        updateGeometry();
        update();
    }
}

QSize RecordIndicator::sizeHint() const {
    // From the left: margin 10, dot 9, gap 6, "REC", gap 6, the time and margin 10. paintEvent
    // uses the same steps, with the same two fonts.
    const double w = 10 + 9 + 6 + QFontMetricsF(KOVA::systemFont(11, QFont::Black)).horizontalAdvance(QStringLiteral("REC")) +
                     6 + QFontMetricsF(KOVA::Typeface::value()).horizontalAdvance(time_) + 10;
    return QSize(static_cast<int>(std::ceil(w)), 26);
}

void RecordIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor danger = KOVA::Palette::danger.current();
    // A copy, so that the low alpha tints the background only; the outline, the dot and the texts
    // keep the full colour.
    QColor wash = danger;
    wash.setAlphaF(0.14f);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(danger, 1));
    p.setBrush(wash);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(danger);
    p.drawEllipse(QRectF(10, (height() - 9) / 2.0, 9, 9));
    p.setPen(danger);
    const QFont rec = KOVA::systemFont(11, QFont::Black);
    p.setFont(rec);
    // The margin, the dot and its gap: 10 + 9 + 6.
    const double recX = 25;
    const double recWidth = QFontMetricsF(rec).horizontalAdvance(QStringLiteral("REC"));
    // One extra unit of width leaves slack for rounding, so the last letter is not cut off.
    p.drawText(QRectF(recX, 0, recWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REC"));
    p.setFont(KOVA::Typeface::value());
    // The rectangle reaches past the widget's right edge on purpose of layout only: the text is
    // left-aligned, so its position depends on the left edge alone.
    p.drawText(QRectF(recX + recWidth + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, time_);
}

}  // namespace kova

#include "moc_StatusViews.cpp"
