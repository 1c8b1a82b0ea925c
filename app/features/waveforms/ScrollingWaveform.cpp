/*
 * Hosts the zoomed waveform of one deck: a WaveformRenderer child draws it where OpenGL is
 * available, and paintEvent() does so otherwise, with a message label and two zoom buttons above.
 * Deck signals lead to refreshDeck() for the message and accessible value, settings signals to
 * refreshSettings() for palette, zoom and colour. Mouse and pinch events end up in scrubChanged()
 * and pinchChanged(), which measure from an origin stored at the gesture's first change.
 * scrubEnded() and pinchEnded() must follow, or the next gesture would go on from the old origin.
 */
#include "features/waveforms/ScrollingWaveform.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "design/DesignTokens.h"
#include "design/FormatTime.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "engine/DJEngine.h"
#include "features/decks/DeckAccessibility.h"
#include "features/decks/DeckLetter.h"
#include "features/waveforms/WaveformPixel.h"
#include "features/waveforms/WaveformRenderer.h"
#include "script/values/ScriptLanguage.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {
namespace {

// The button shows an icon without text, so the name serves both as its accessible name and its
// tooltip. The parent owns the button.
QToolButton* zoomButton(const char* symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    QColor white(255, 255, 255);
    white.setAlphaF(0.75f);
    button->setIcon(QIcon(Symbols::pixmap(symbol, 11, white, 2.0)));
    button->setIconSize(QSize(11, 11));
    button->setAccessibleName(name);
    button->setToolTip(name);
    // The padding is the inset that resizeEvent() relies on to keep the icon off the widget's
    // edge.
    button->setStyleSheet("QToolButton { border: none; background: transparent; padding: 4px; }");
    return button;
}

}  // namespace

ScrollingWaveform::ScrollingWaveform(AppModel& model, int deck, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck) {
    makeAccessibleElement(*this, QAccessible::Grouping);
    setObjectName("waveform-" + deckLetterText(deck));
    setAccessibleName("Waveform, deck " + deckLetterText(deck));
    setMinimumHeight(20);

    // Where the platform gives no OpenGL contexts (Qt's offscreen platform on a headless machine)
    // the view has no drawing surface and paints the same rules with QPainter itself.
    if (WaveformRenderer::openGLAvailable()) {
        // Owned through the Qt parent. A null renderer_ is what the other methods test to choose
        // the QPainter path.
        renderer_ = new WaveformRenderer(deck, &model.session().engine(), this);
        // The container takes the pointer: the drawing surface only draws.
        renderer_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Keeps the drawing surface out of the Tab order.
        renderer_->setFocusPolicy(Qt::NoFocus);
    }

    message_ = new QLabel(this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // A drag that starts on the text still reaches this widget and scrubs.
    message_->setAttribute(Qt::WA_TransparentForMouseEvents);
    message_->setFont(KOVA::systemFont(12));
    // A pill of the well's own colour, so the playhead and centre line pass behind the text
    // instead of through it.
    message_->setStyleSheet(
        QStringLiteral(
            "color: rgba(255, 255, 255, 150); background: rgba(5, 7, 14, 235); border-radius: %1px; "
            "padding: 3px 10px;")
            .arg(KOVA::Radius::row));

    zoomOutButton_ = zoomButton("minus.magnifyingglass", "Zoom out", this);
    zoomInButton_ = zoomButton("plus.magnifyingglass", "Zoom in", this);
    connect(zoomOutButton_, &QToolButton::clicked, this, &ScrollingWaveform::zoomOut);
    connect(zoomInButton_, &QToolButton::clicked, this, &ScrollingWaveform::zoomIn);

    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed != deck_) return;
        refreshDeck();
        // Without a renderer the position is drawn by paintEvent(), so a deck change has to
        // schedule a repaint.
        if (!renderer_) update();
    });
    // Needed for the change to "Loading…": that text depends on the load progress, not on the deck
    // status.
    connect(&model, &AppModel::loadProgressChanged, this, &ScrollingWaveform::refreshDeck);
    connect(&model.settings(), &AppSettings::paletteRawChanged, this, &ScrollingWaveform::refreshSettings);
    connect(&model.settings(), &AppSettings::waveformZoomChanged, this, &ScrollingWaveform::refreshSettings);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &ScrollingWaveform::refreshSettings);
    // The signals report changes, so the starting state is read once by hand.
    refreshSettings();
    refreshDeck();
}

QString ScrollingWaveform::message() const { return message_->text(); }

void ScrollingWaveform::refreshSettings() {
    if (!renderer_) {
        // paintEvent() reads palette, zoom and deck colour itself, so a repaint is enough here.
        update();
        return;
    }
    renderer_->setPalette(waveformPaletteNamed(model_.settings().paletteRaw()));
    renderer_->setSecondsVisible(model_.settings().waveformZoom());
    renderer_->setDeckColor(KOVA::deck(deck_).current());
    // Asked for last, when palette, zoom and colour are in place.
    renderer_->requestFrame();
}

void ScrollingWaveform::refreshDeck() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // Stays empty when there is a waveform to draw, which hides the label below. A track whose
    // band data is missing or of uneven length counts as not analysed.
    QString text;
    if (!status.track)
        text = model_.loadProgress().count(deck_) ? QStringLiteral("Loading…")
                                                  : QStringLiteral("Drop a track here, or load one from the library");
    else if (waveformColumnCount(status.track) == 0)
        text = QStringLiteral("No waveform: the track has not been analysed");
    // The label's geometry depends on its text, so it is placed again on a change and left alone
    // on other ticks.
    if (message_->text() != text) {
        message_->setText(text);
        placeMessage();
    }
    message_->setVisible(!text.isEmpty());
    const QString value = status.track ? QString::fromStdString(formatTime(status.position, false) + " of " +
                                                                formatTime(status.track->duration, false))
                                       : QStringLiteral("empty");
    if (value != accessibleValue_) {
        accessibleValue_ = value;
        setProperty("accessibleValue", value);
    }
}

void ScrollingWaveform::placeMessage() {
    // One line when it fits (a wrapping label's own size hint wraps early), wrapped otherwise.
    const int oneLine = message_->fontMetrics().horizontalAdvance(message_->text()) + 2 * 10 + 2;
    // The 2 * 10 matches the side padding in the style sheet, with 2 to spare; 16 leaves 8 points
    // free on either side. In a 400-point view, 300 points of text get 322, while 500 points of
    // text are held to 384 and wrap.
    const int width = std::min(oneLine, std::max(0, this->width() - 16));
    const int height = message_->hasHeightForWidth() ? message_->heightForWidth(width) : message_->sizeHint().height();
    message_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ScrollingWaveform::paintEvent(QPaintEvent*) {
    if (renderer_) return;
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    // Building the texture copies the whole waveform, so it is kept until the track's waveform or
    // the column count differs.
    if (waveformTextureStale(status.track, paintedTrack_, paintedTexture_.columns)) {
        paintedTrack_ = status.track;
        paintedTexture_ = makeWaveformTexture(status.track);
    }
    WaveformFrameInput input;
    const double ratio = devicePixelRatioF();
    // The size is in device pixels, while scale tells the pixel code how many of them make a
    // point.
    input.width = std::round(width() * ratio);
    input.height = std::round(height() * ratio);
    input.scale = ratio;
    input.secondsVisible = model_.settings().waveformZoom();
    input.palette = waveformPaletteNamed(model_.settings().paletteRaw());
    const QColor deckColor = KOVA::deck(deck_).current();
    input.deckColor = {static_cast<float>(deckColor.redF()), static_cast<float>(deckColor.greenF()),
                       static_cast<float>(deckColor.blueF()), 1.0f};
    input.columns = paintedTexture_.columns;
    if (status.track && status.track->waveform)
        input.columnsPerSecond = static_cast<float>(status.track->waveform->columnsPerSecond);
    QPainter(this).drawImage(rect(), WaveformRenderer::paintFallback(makeWaveformUniforms(status, input), paintedTexture_));
}

void ScrollingWaveform::resizeEvent(QResizeEvent*) {
    if (renderer_) renderer_->setGeometry(rect());
    placeMessage();
    const QSize button = zoomOutButton_->sizeHint();
    const int y = height() - button.height() - 4 + 4;  // the buttons carry their own 4-point inset
    zoomInButton_->move(width() - button.width(), y);
    zoomOutButton_->move(width() - 2 * button.width() - 2, y);
    // The renderer fills the whole widget, so buttons and message are raised above it, the message
    // last.
    zoomOutButton_->raise();
    zoomInButton_->raise();
    message_->raise();
    // The mask is a fixed shape, so it has to follow the new size.
    applyMask();
}

// A widget mask clips the children too, which a painter's clip in paintEvent() would not do for
// the renderer.
void ScrollingWaveform::applyMask() {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ScrollingWaveform::scrubChanged(double translationX) {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    if (!status.track) return;
    // The translation counts from the press, so the start position is kept; adding it to the
    // current position would apply the same distance again on each move.
    if (!dragOrigin_) dragOrigin_ = status.position;
    const double zoom = waveformZoomSeconds(model_.settings().waveformZoom());
    // Dragging right goes back in time: at 6 s over 600 points, a point is 0.01 s, so 100 points
    // from 30 s lead to 29 s.
    const double target = *dragOrigin_ - zoom / std::max(static_cast<double>(width()), 1.0) * translationX;
    model_.session().engine().seek(deck_, std::isnan(target) ? 0.0 : std::max(target, 0.0), 0, false);
}

void ScrollingWaveform::scrubEnded() { dragOrigin_.reset(); }

void ScrollingWaveform::pinchChanged(double magnification) {
    // Stored once per pinch, because the magnification is counted from the gesture's start.
    if (!zoomOrigin_) zoomOrigin_ = waveformZoomSeconds(model_.settings().waveformZoom());
    const double origin = zoomOrigin_.value_or(6.0);
    // Spreading the fingers shows fewer seconds: magnification 2 turns 8 s into 4 s. A zero
    // magnification gives infinity, which the clamp below brings to 32.
    double zoom = origin / magnification;
    if (std::isnan(zoom)) zoom = origin;
    model_.settings().setWaveformZoom(std::clamp(zoom, 1.0, 32.0));
}

void ScrollingWaveform::pinchEnded() { zoomOrigin_.reset(); }

void ScrollingWaveform::zoomOut() {
    // Steps by a factor of 1.5 up to the limit: 6, 9, 13.5, 20.25, 30.375, then 32.
    model_.settings().setWaveformZoom(std::min(waveformZoomSeconds(model_.settings().waveformZoom()) * 1.5, 32.0));
}

void ScrollingWaveform::zoomIn() {
    // The same factor downwards: from 6 to 4, then about 2.67, and no lower than 1.
    model_.settings().setWaveformZoom(std::max(waveformZoomSeconds(model_.settings().waveformZoom()) / 1.5, 1.0));
}

bool ScrollingWaveform::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: magnification_ = 1.0; break;
        case Qt::ZoomNativeGesture:
            // Qt reports each step's change; the magnification is their product since the start.
            magnification_ *= 1.0 + gesture->value();
            // Waits for a one per cent change before starting, so three steps of 0.004 begin the
            // zoom at the third, with 1.012. Once the origin is set, smaller values pass too, so
            // the pinch can return to where it began.
            if (zoomOrigin_ || std::abs(magnification_ - 1.0) >= 0.01) pinchChanged(magnification_);
            break;
        case Qt::EndNativeGesture:
            magnification_ = 1.0;
            // Drops the origin, so the next pinch starts from the zoom reached by this one.
            pinchEnded();
            break;
        default: break;
        }
        return true;
    }
    return QWidget::event(event);
}

void ScrollingWaveform::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A press alone does not seek; it marks the point from which the drag is measured.
    pressAt_ = event->position();
    dragging_ = false;
}

void ScrollingWaveform::mouseMoveEvent(QMouseEvent* event) {
    // pressAt_ is set by a left press, so moves without one are ignored.
    if (!pressAt_) return;
    const QPointF translation = event->position() - *pressAt_;
    // The drag begins once the pointer has moved two points in any direction.
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < 2.0) return;
    // Stays set when the pointer comes back within two points, so the drag can return to its
    // origin.
    dragging_ = true;
    scrubChanged(translation.x());
}

void ScrollingWaveform::mouseReleaseEvent(QMouseEvent*) {
    pressAt_.reset();
    // A click that never became a drag has stored no origin, so there is nothing to end.
    if (dragging_) scrubEnded();
    dragging_ = false;
}

}  // namespace kova

#include "moc_ScrollingWaveform.cpp"
