/*
 * Draws one deck's card for live play and sends its controls to the engine. refresh() copies the
 * deck's status from the model into the widgets and into playing_ and isMaster_, which pressPlay()
 * and paintEvent() use later. The constructor calls refresh() once but connects nothing to it, so
 * the owner has to call it for the card to keep up. Resizing runs fitRows(), which decides how the
 * card's height is shared between the waveforms. The buttons paint themselves from the flags the
 * card sets on them.
 */
#include "features/performance/PerformanceDeck.h"

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/Fader.h"
#include "design/LevelMeter.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/CardPainting.h"
#include "features/common/ParamKnob.h"
#include "features/common/TokenLabel.h"
#include "features/decks/DeckController.h"
#include "features/decks/DeckLetter.h"
#include "features/performance/PerformanceText.h"
#include "features/waveforms/OverviewWaveform.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// The rounded design is not installed; DejaVu's digits are already of equal width.
QFont bigFont(double size) { return KOVA::systemFont(size, QFont::DemiBold); }

}  // namespace

// pad counts from 1 and matters for hot cues only; the card passes 0 for cue and play. Cue and
// play have a fixed size, hot cues stretch sideways. Play gets no text because paintEvent() draws
// a symbol for it.
PerformanceButton::PerformanceButton(Kind kind, int deck, int pad, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), deck_(deck), pad_(pad) {
    setCursor(Qt::PointingHandCursor);
    switch (kind) {
    case Kind::cue:
        setText("CUE");
        setFixedSize(86, 46);
        break;
    case Kind::play:
        setFixedSize(110, 46);
        break;
    case Kind::hotcue:
        setText(QString::number(pad));
        setMinimumHeight(46);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        break;
    }
}

// Returns early on no change, so that calling it at each refresh costs no repaint.
void PerformanceButton::setPlaying(bool playing) {
    if (playing == playing_) return;
    playing_ = playing;
    update();
}

// A call that changes nothing also leaves the accessible value alone, which is why the card's
// constructor writes the first "empty" itself.
void PerformanceButton::setSet(bool set) {
    if (set == set_) return;
    set_ = set;
    setAccessibleValue(*this, set ? QStringLiteral("set") : QStringLiteral("empty"));
    update();
}

QSize PerformanceButton::sizeHint() const {
    switch (kind_) {
    case Kind::cue:
        return QSize(86, 46);
    case Kind::play:
        return QSize(110, 46);
    case Kind::hotcue:
        return QSize(46, 46);
    }
    return QSize(46, 46);
}

// Hot cues may shrink to 24 pixels when the row is tight: eight need 192 pixels instead of the
// preferred 368. Cue and play keep their full size.
QSize PerformanceButton::minimumSizeHint() const { return kind_ == Kind::hotcue ? QSize(24, 46) : sizeHint(); }

void PerformanceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card disables the whole control row without a track, and this dims the buttons in it.
    if (!isEnabled()) p.setOpacity(0.4);
    // Half a pixel in on each side, so the 1-pixel outline centred on the edge stays inside the
    // widget: at width 86 the rectangle runs from 0.5 to 85.5 and the stroke covers 0 to 86.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor deckColour = KOVA::deck(deck_).current();
    switch (kind_) {
    case Kind::cue:
        p.setBrush(KOVA::Palette::surfaceRaised.current());
        p.setPen(QPen(KOVA::Palette::cue.current(), 1));
        p.drawRoundedRect(r, KOVA::Radius::pad, KOVA::Radius::pad);
        p.setFont(KOVA::systemFont(15, QFont::Black));
        p.drawText(r, Qt::AlignCenter, text());
        break;
    case Kind::play: {
        p.setBrush(playing_ ? deckColour : KOVA::Palette::surfaceRaised.current());
        p.setPen(QPen(deckColour, 1));
        p.drawRoundedRect(r, KOVA::Radius::pad, KOVA::Radius::pad);
        const double side = 20;
        // Centred by hand: on the 110 by 46 button the centre is (55, 23), so the 20-pixel symbol
        // starts at (45, 13).
        Symbols::draw(p, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side),
                      playing_ ? "pause.fill" : "play.fill", playing_ ? KOVA::Palette::onTint.current() : deckColour);
        break;
    }
    case Kind::hotcue: {
        p.setPen(Qt::NoPen);
        // Pad 1 takes colour 0. A hot cue needs a pad number of at least 1, since 0 would turn
        // into a huge index.
        p.setBrush(set_ ? KOVA::hotCueColors()[static_cast<std::size_t>(pad_ - 1)]
                        : KOVA::Palette::surfaceRaised.current());
        p.drawRoundedRect(r, KOVA::Radius::pad, KOVA::Radius::pad);
        p.setPen(set_ ? QColor(0, 0, 0, 224) : KOVA::Palette::textTertiary.current());
        p.setFont(KOVA::systemFont(15, QFont::Black));
        p.drawText(r, Qt::AlignCenter, text());
        break;
    }
    }
}

PerformanceDeck::PerformanceDeck(AppModel& model, int deck, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck) {
    const QString letter = deckLetterText(deck);
    setObjectName("perform-deck-" + letter);
    setAccessibleName("Deck " + letter);
    const KOVA::Color deckColour = KOVA::deck(deck);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    auto* left = new QVBoxLayout();
    left->setSpacing(6);
    left->addWidget(new DeckBadge(deck, 30, this), 0, Qt::AlignHCenter);
    meter_ = new LevelMeter(this);
    meter_->setLabel("Level, deck " + letter);
    meter_->setFixedWidth(10);
    left->addWidget(meter_, 1, Qt::AlignHCenter);
    row->addLayout(left);

    // Kept as a member, like titleRow_, because fitRows() measures the rows and gaps again after
    // construction.
    auto* right = right_ = new QVBoxLayout();
    right->setSpacing(6);
    auto* titleRow = titleRow_ = new QHBoxLayout();
    titleRow->setSpacing(12);
    title_ = new TokenLabel("Empty", bigFont(17), KOVA::Palette::textTertiary, this);
    title_->setObjectName("perform-title-" + letter);
    // Ignored: a long title neither widens the card nor sets its minimum width; the label takes
    // what the other three leave.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    titleRow->addWidget(title_, 1, Qt::AlignBottom);
    key_ = new TokenLabel(QString(), bigFont(18), KOVA::Palette::textSecondary, this);
    // Heard with their titles, as the studio's deck heads read them.
    key_->setAccessibleLabel(QStringLiteral("Key"));
    titleRow->addWidget(key_, 0, Qt::AlignBottom);
    tempo_ = new TokenLabel(QString(QChar(0x2013)), bigFont(26), deckColour, this);
    tempo_->setAccessibleLabel(QStringLiteral("Tempo"));
    tempo_->setObjectName("perform-tempo-" + letter);
    titleRow->addWidget(tempo_, 0, Qt::AlignBottom);
    remaining_ = new TokenLabel(QString(), bigFont(26), KOVA::Palette::textPrimary, this);
    remaining_->setObjectName("perform-remaining-" + letter);
    remaining_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Its figure changes every second of play: that is the value, the name stays.
    remaining_->setAccessibleLabel(QStringLiteral("Time remaining"));
    titleRow->addWidget(remaining_, 0, Qt::AlignBottom);
    right->addLayout(titleRow);

    auto* scrolling = scrolling_ = new ScrollingWaveform(model_, deck, this);
    scrolling->setMinimumHeight(leastWaveformHeight);
    scrolling->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    right->addWidget(scrolling, 1);
    auto* overview = overview_ = new OverviewWaveform(model_, deck, this);
    overview->setFixedHeight(overviewHeight);
    right->addWidget(overview);

    // One parent for all the controls, so refresh() can enable or disable them in a single call.
    controls_ = new QWidget(this);
    auto* controls = new QHBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    cue_ = new PerformanceButton(PerformanceButton::Kind::cue, deck, 0, controls_);
    cue_->setObjectName("perform-cue-" + letter);
    cue_->setAccessibleName("Cue, deck " + letter);
    connect(cue_, &QAbstractButton::clicked, this, &PerformanceDeck::pressCue);
    controls->addWidget(cue_);
    play_ = new PerformanceButton(PerformanceButton::Kind::play, deck, 0, controls_);
    play_->setObjectName("perform-play-" + letter);
    connect(play_, &QAbstractButton::clicked, this, &PerformanceDeck::pressPlay);
    controls->addWidget(play_);
    sync_ = new ToggleChip("SYNC", "", deckColour, controls_);
    sync_->setObjectName("perform-sync-" + letter);
    connect(sync_, &QAbstractButton::clicked, this,
            [this] { model_.toggle(ParamAddress::deckParam(deck_, "sync")); });
    controls->addWidget(sync_);
    for (int n = 1; n <= 8; ++n) {
        auto* pad = new PerformanceButton(PerformanceButton::Kind::hotcue, deck, n, controls_);
        pad->setObjectName(QString("perform-hotcue-%1-").arg(n) + letter);
        pad->setAccessibleName(QString("Hot cue %1, deck ").arg(n) + letter);
        setAccessibleValue(*pad, QStringLiteral("empty"));
        connect(pad, &QAbstractButton::clicked, this, [this, n] { pressHotcue(n); });
        controls->addWidget(pad, 1);
        pads_[static_cast<std::size_t>(n - 1)] = pad;
    }
    fader_ = new Fader(controls_);
    fader_->setObjectName("perform-fader-" + letter);
    fader_->setLabel("Channel fader " + letter);
    fader_->setTint(deckColour);
    fader_->setHorizontal(true);
    fader_->setFixedSize(150, 34);
    fader_->onChange = [this](double x) { model_.setPosition(ParamAddress::deckParam(deck_, "volume"), x); };
    // Sets the default as a value, not as a fader position like onChange. Without a schema
    // definition a reset does nothing.
    fader_->onReset = [this] {
        const ParamAddress address = ParamAddress::deckParam(deck_, "volume");
        if (const ParamDef* definition = ScriptSchema::definition(address)) model_.set(address, definition->defaultValue);
    };
    // Read and set in decibels, to the tenth the display shows.
    if (auto units = parameterUnits(model_, ParamAddress::deckParam(deck_, "volume"), *fader_, 0.1))
        fader_->setUnits(std::move(*units));
    followParameterScale(*fader_, ParamAddress::deckParam(deck_, "volume"));
    controls->addWidget(fader_);
    right->addWidget(controls_);
    row->addLayout(right, 1);
    // The least a card takes: every row but the overview, the scrolling waveform at its floor.
    const QMargins inset = row->contentsMargins();
    // The same sum as kept in fitRows() plus the waveform's floor. The two must stay in step, or
    // the card could become too short for rows that fitRows() counts on.
    const int leastRight = titleRow->sizeHint().height() + floorWaveformHeight + controls_->sizeHint().height() +
                           2 * right->spacing();
    // The left column may be the taller one, so the larger of the two sets the limit, plus 10
    // pixels of margin above and below.
    setMinimumHeight(inset.top() + std::max(leastRight, left->minimumSize().height()) + inset.bottom());
    refresh();
}

void PerformanceDeck::fitRows() {
    const QMargins inset = layout()->contentsMargins();
    const int inner = height() - inset.top() - inset.bottom();
    // The title row, the controls and the gaps either side of the scrolling waveform.
    const int kept = titleRow_->sizeHint().height() + controls_->sizeHint().height() + 2 * right_->spacing();
    // The overview goes first: the time left in the title row and the scrolling waveform still
    // say where the track is. Then the scrolling waveform gives up height below its usual least,
    // down to its floor; the title row (tempo, time left) and the controls never give way.
    const bool overview = inner >= kept + leastWaveformHeight + right_->spacing() + overviewHeight;
    // Only a minimum: the stretch factor still hands the waveform spare height. Just below the
    // overview's threshold, inner - kept is above leastWaveformHeight and is capped there; where
    // the right column sets the card's minimum height, it comes down to floorWaveformHeight at
    // that height.
    const int waveform =
        overview ? leastWaveformHeight : std::clamp(inner - kept, floorWaveformHeight, leastWaveformHeight);
    // Leaves the layout alone when nothing changes. isVisibleTo() also answers for a card that is
    // itself hidden, where isVisible() would be false.
    if (overview_->isVisibleTo(this) == overview && scrolling_->minimumHeight() == waveform) return;
    overview_->setVisible(overview);
    scrolling_->setMinimumHeight(waveform);
    // Placed again at once, so that no frame shows the rows of the height before.
    layout()->activate();
}

void PerformanceDeck::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRows();
}

void PerformanceDeck::refresh() {
    // deck_ indexes the model's deck list unchecked, so it must name an existing deck.
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // Compared before isMaster_ is overwritten below; otherwise the change could not be seen.
    const bool masterChanged = status.isMaster != isMaster_;
    playing_ = status.playing;
    isMaster_ = status.isMaster;
    hotcues_ = status.hotcues;
    meter_->setLevel(status.peak);
    meter_->setClipped(status.peak > 1.0f);
    title_->setText(status.track ? UserText::name(QString::fromStdString(status.track->title))
                                 : QStringLiteral("Empty"));
    title_->setColor(status.track ? KOVA::Palette::textPrimary : KOVA::Palette::textTertiary);
    const std::optional<QString> key = PerformanceText::keyText(status);
    // A hidden label leaves its place in the row to the title.
    key_->setVisible(key.has_value());
    key_->setText(key.value_or(QString()), PerformanceText::spokenKey(status));
    tempo_->setText(PerformanceText::tempoText(status), PerformanceText::spokenTempo(status));
    remaining_->setText(PerformanceText::remainingText(status));
    remaining_->setColor(PerformanceText::remainingWarns(status) ? KOVA::Palette::warning : KOVA::Palette::textPrimary);
    controls_->setEnabled(status.track.has_value());
    play_->setPlaying(status.playing);
    showAccessibleName(*play_, (status.playing ? "Pause deck " : "Play deck ") + deckLetterText(deck_));
    sync_->setOn(status.sync);
    for (std::size_t i = 0; i < pads_.size(); ++i) pads_[i]->setSet(status.hotcues[i].has_value());
    const ParamAddress volume = ParamAddress::deckParam(deck_, "volume");
    // One reading gives both position and text, so the two agree.
    const AppModel::ParamReading reading = model_.reading(volume);
    fader_->setValue(reading.position);
    fader_->setDisplay(QString::fromStdString(reading.display));
    // The card itself paints only its background and border, and of these only the border depends
    // on the status; the child widgets are updated through their setters.
    if (masterChanged) update();
}

void PerformanceDeck::pressCue() { model_.session().engine().cue(deck_, 0); }

void PerformanceDeck::pressPlay() {
    DJEngine& engine = model_.session().engine();
    // Decided by the status the card shows, not by a fresh read.
    if (playing_) {
        engine.pause(deck_, 0, false);
    } else if (const std::optional<std::string> error = engine.play(deck_, 0, false)) {
        // A value returned by play() is an error message, shown as a notice; an empty optional
        // means there is nothing to report.
        model_.showNotice(*error);
    }
}

void PerformanceDeck::pressHotcue(int pad) {
    // Pads are 1 to 8 here and 0 to 7 in DeckController, so the range is checked before the shift.
    if (pad < 1 || pad > 8) return;
    // As the deck panel's pads do: a set cue is jumped to (and heard), an empty pad stores the playhead.
    DeckController(model_, deck_).pressHotcue(pad - 1, false);
}

void PerformanceDeck::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = KOVA::Palette::hairline.current();
    // The master deck gets a border in its own colour at 60 % opacity, the others the hairline.
    if (isMaster_) {
        border = KOVA::deck(deck_).current();
        border.setAlphaF(0.6);
    }
    paintCard(p, rect(), KOVA::Palette::surface.current(), border, KOVA::Radius::card, event->region());
}

}  // namespace kova

#include "moc_PerformanceDeck.cpp"
