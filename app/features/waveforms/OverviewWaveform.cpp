/*
 * Shows a deck's whole track across the widget and turns clicks, drags, arrow keys and
 * accessibility actions into engine seeks. A deck change reaches refresh(), which compares a fresh
 * Shown snapshot with shown_ and schedules no repaint, a narrow strip or the full widget.
 * paintEvent() blits the image kept by bands(), draws the marks over it and takes the snapshot
 * again, so the two methods share shown_. A seek does not move the playhead here: it moves when
 * the model reports the deck's new position.
 */
#include "features/waveforms/OverviewWaveform.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "engine/DJEngine.h"
#include "features/decks/DeckAccessibility.h"
#include "features/decks/DeckLetter.h"
#include "features/waveforms/WaveformPixel.h"
#include "script/values/ScriptLanguage.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {
namespace {

QColor bandColor(const std::array<float, 3>& c) { return QColor::fromRgbF(c[0], c[1], c[2]); }

// Works on its own copy, so the deck colour held by the caller keeps its alpha.
QColor overviewWithAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

OverviewWaveform::OverviewWaveform(AppModel& model, int deck, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck) {
    // These names must match the strings performAccessibleAction() compares with.
    setProperty("accessibleActions", QStringList{"increase", "decrease"});
    makeAccessibleElement(*this, QAccessible::Slider);
    setObjectName("overview-" + deckLetterText(deck));
    setAccessibleName("Track overview, deck " + deckLetterText(deck));
    // Read in percent of the track as it shows, with the arrows' step; a value set there seeks as a
    // click at that point does.
    setAccessibleNumber(*this, {0, 100,
                                [this] {
                                    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
                                    // The floor of 0.001 s keeps the division finite for a track
                                    // of zero length; 1.0 stands in when no track is loaded.
                                    const double whole = status.track ? std::max(status.track->duration, 0.001) : 1.0;
                                    const double percent = status.position / whole * 100.0;
                                    return std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
                                },
                                [this](double percent) { seekAt(percent / 100.0 * std::max(double(width()), 1.0)); },
                                2});
    // Tab reaches the widget, but a click seeks without taking the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(12);
    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    // Colours are not part of Shown, so refresh() would find nothing changed; the repaint is asked
    // for directly and bands() notices the new colours.
    connect(&model.settings(), &AppSettings::paletteRawChanged, this, qOverload<>(&QWidget::update));
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    refresh();
}

// Cuts the percentage to a whole number: 59.9 s of a 100 s track reads "59 %". The text therefore
// stays the same for many ticks in a row.
QString OverviewWaveform::accessibilityValue() const {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    const double whole = status.track ? std::max(status.track->duration, 0.001) : 1.0;
    const double percent = status.position / whole * 100.0;
    const long long n = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
    return QString::number(n) + " %";
}

void OverviewWaveform::refresh() {
    const QString value = accessibilityValue();
    if (value != accessibleValue_) {
        accessibleValue_ = value;
        setProperty("accessibleValue", value);
    }
    // A playing deck changes every tick; most ticks move nothing on screen.
    const Shown now = shownNow();
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // Shown does not identify the track, so another track with equal marks and playhead would
    // compare equal. Asking the cache catches that, and a new size as well.
    const bool newTrack = status.track && !cache_.holds(*status.track, QSizeF(width(), height()));
    if (now == shown_ && !newTrack) return;
    // The old snapshot with the new playhead put in: if it equals the new one, nothing but the
    // playhead differs.
    Shown moved = shown_;
    moved.playhead = now.playhead;
    // Equality here also means the old snapshot was loaded, so the LONG_MIN of an empty Shown
    // never enters the strip arithmetic below.
    const bool onlyPlayhead = !newTrack && now.loaded && moved == now;
    const long from = std::min(shown_.playhead, now.playhead);
    const long to = std::max(shown_.playhead, now.playhead);
    shown_ = now;
    if (!onlyPlayhead) return update();
    // Only the playhead and the edge of the played shade moved: repaint the columns between its
    // old and new place (with the playhead's own width and a pixel of antialiasing either side).
    const double ratio = devicePixelRatioF();
    // Converts device pixels back to points, rounding outwards. At ratio 2, a move from 401 to 404
    // gives 200 - 3 = 197 and 202 + 3 = 205.
    const int left = std::max(static_cast<int>(std::floor(static_cast<double>(from) / ratio)) - 3, 0);
    const int right = std::min(static_cast<int>(std::ceil(static_cast<double>(to) / ratio)) + 3, width());
    // The strip is empty when the playhead lies beyond the right edge, and then nothing is
    // scheduled.
    if (right > left) update(QRect(left, 0, right - left, height()));
}

OverviewWaveform::Shown OverviewWaveform::shownNow() const {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    Shown shown;
    if (!status.track) return shown;
    shown.loaded = true;
    const double dur = std::max(status.track->duration, 0.001);
    const double x = width() * status.position / dur * devicePixelRatioF();
    // Rounding to a device pixel is what makes small moves compare equal: 600 points at ratio 2
    // for 300 s is one pixel per 0.25 s. The clamp keeps lround() in range even where long has 32
    // bits.
    shown.playhead = std::isfinite(x) ? std::lround(std::clamp(x, -1e9, 1e9)) : 0;
    shown.cuePoint = status.cuePoint;
    shown.hotcues = status.hotcues;
    shown.loop = status.loop;
    return shown;
}

// Returns the kept image, rendering it first if the outlines, pixel size, scale or colours differ.
// The reference is to a member, so the next call may change what it shows.
const QImage& OverviewWaveform::bands(const LoadedTrack& track) {
    const double w = width();
    const double h = height();
    const double scale = devicePixelRatioF();
    // Fetched before builds() is read, so outlines rebuilt by this call count in the comparison
    // below.
    const OverviewCache::Paths& paths = cache_.paths(track, QSizeF(w, h));
    const auto bandColors = waveformBandColors(waveformPaletteNamed(model_.settings().paletteRaw()));
    const std::array<QRgb, 4> colors{KOVA::Palette::waveformWell.current().rgba(), bandColor(bandColors[0]).rgba(),
                                     bandColor(bandColors[1]).rgba(), bandColor(bandColors[2]).rgba()};
    // Rounded up so a fractional scale still covers the edge: 301 points at 1.25 need 376.25,
    // hence 377 pixels.
    const QSize pixels(static_cast<int>(std::ceil(w * scale)), static_cast<int>(std::ceil(h * scale)));
    if (bandsBuild_ == cache_.builds() && bands_.size() == pixels && bands_.devicePixelRatio() == scale &&
        bandsColors_ == colors)
        return bands_;
    bandsBuild_ = cache_.builds();
    bandsColors_ = colors;
    ++bandRenders_;
    bands_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so the painter works in points and the paths need no
    // scaling.
    bands_.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, and the well may cover the rounded-up last row and
    // column just partly.
    bands_.fill(Qt::transparent);
    QPainter p(&bands_);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(colors[0]));
    p.setPen(Qt::NoPen);
    // The order matters: mid is painted over low, and high over both.
    p.fillPath(paths.low, QColor::fromRgba(colors[1]));
    p.fillPath(paths.mid, QColor::fromRgba(colors[2]));
    p.fillPath(paths.high, QColor::fromRgba(colors[3]));
    return bands_;
}

void OverviewWaveform::seekAt(double x) {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    if (!status.track) return;
    const double dur = std::max(status.track->duration, 0.001);
    double f = x / std::max(static_cast<double>(width()), 1.0);
    // A drag past either edge lands on the start or end of the track. Inside, x = 150 of 600
    // points in a 240 s track gives 0.25, so 60 s.
    f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    model_.session().engine().seek(deck_, dur * f, 0, false);
}

void OverviewWaveform::step(double direction) {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    if (!status.track) return;
    const double duration = status.track->duration;
    // One step is a fiftieth of the track, 4 s in 200 s. The upper bound is held at zero or more
    // because std::clamp needs its bounds in order.
    const double target = std::clamp(status.position + direction * duration / 50.0, 0.0, std::max(duration, 0.0));
    model_.session().engine().seek(deck_, target, 0, false);
}

void OverviewWaveform::performAccessibleAction(const QString& name) {
    if (name == "increase") accessibilityIncrement();
    if (name == "decrease") accessibilityDecrement();
}

void OverviewWaveform::accessibilityIncrement() { step(1); }
void OverviewWaveform::accessibilityDecrement() { step(-1); }

void OverviewWaveform::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) seekAt(event->position().x());
}

void OverviewWaveform::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no single button, so the set of held buttons is tested instead.
    if (event->buttons() & Qt::LeftButton) seekAt(event->position().x());
}

void OverviewWaveform::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) return accessibilityIncrement();
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) return accessibilityDecrement();
    // Other keys go to the base class, which leaves them for the parent widget.
    QWidget::keyPressEvent(event);
}

void OverviewWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    // The playhead repaints a column 30 times a second: the rounded outline is built per size.
    if (outlineSize_ != size()) {
        // Kept with the outline as its key; both must change together or the clip would keep an
        // old size.
        outlineSize_ = size();
        outline_.clear();
        outline_.addRoundedRect(QRectF(0, 0, w, h), KOVA::Radius::small, KOVA::Radius::small);
    }
    p.setClipPath(outline_);
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // A repaint can also come from a resize or a colour change, so the snapshot is renewed here
    // for the next refresh() to compare with.
    shown_ = shownNow();
    if (!status.track) {
        p.fillRect(QRectF(0, 0, w, h), KOVA::Palette::waveformWell.current());
        return;
    }
    const double dur = std::max(status.track->duration, 0.001);
    p.drawImage(QPointF(0, 0), bands(*status.track));
    p.setPen(Qt::NoPen);

    // The played shade goes on before the marks, so they keep their full colour over it.
    p.fillRect(QRectF(0, 0, w * status.position / dur, h), QColor(0, 0, 0, 115));
    const QColor deckColor = KOVA::deck(deck_).current();
    if (status.loop) {
        const double x = status.loop->start / dur * w;
        // At least one point wide, or a short loop would vanish: 0.05 s of 300 s on 600 points is
        // 0.1 point.
        const double width = std::max((status.loop->end - status.loop->start) / dur * w, 1.0);
        p.fillRect(QRectF(x, 0, width, h), overviewWithAlpha(deckColor, status.loop->active ? 0.35 : 0.15));
    }
    p.fillRect(QRectF(w * status.cuePoint / dur - 0.5, 0, 1.5, h), QColor(255, 159, 10));
    const auto& hotColors = KOVA::hotCueColors();
    for (std::size_t i = 0; i < status.hotcues.size(); ++i) {
        if (!status.hotcues[i]) continue;
        // Half the height tells a hot cue from the main cue, whose line runs the full height.
        p.fillRect(QRectF(w * *status.hotcues[i] / dur - 0.5, 0, 1.5, h / 2), hotColors[i % 8]);
    }
    // Drawn last, over the marks. Its width is tied to the three-point margin in refresh(): a
    // wider line needs a wider strip, or traces stay behind.
    p.fillRect(QRectF(w * status.position / dur - 1, 0, 2, h), Qt::white);
}

}  // namespace kova

#include "moc_OverviewWaveform.cpp"
