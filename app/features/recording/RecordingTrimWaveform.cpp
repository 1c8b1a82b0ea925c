/*
 * Draws a take's peaks as bars and lets the pointer, the arrow keys or assistive technology move
 * the two ends of its trim. The trim itself lives in the controller: drags, key steps and
 * accessible actions all end in setTrim, and the controller's change signals come back to repaint
 * the strip and refresh its spoken description. The widget keeps the take's length, the handle
 * being dragged and the handle the keyboard moves. Positions on screen come from that length, so
 * setDuration has to supply it before a drag has an effect. Two accessible interfaces, one per
 * handle, hang under the strip's own interface and call back into the widget.
 */
#include "features/recording/RecordingTrimWaveform.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QImage>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/FormatTime.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/recording/RecordingController.h"

namespace kova {

namespace {

const QColor handleColor(251, 191, 36);
const QColor messageColor(163, 170, 194);

}  // namespace

namespace {

using Handle = RecordingTrimWaveform::Handle;

// One trim handle for assistive technology: its label, its m:ss.t value, its time in seconds
// over the value interface (the take's length its range, one keyboard step its step) and the
// adjustable actions, which move it a step through the strip.
class TrimHandleAccessible : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleValueInterface {
public:
    TrimHandleAccessible(RecordingTrimWaveform* strip, Handle handle) : strip_(strip), handle_(handle) {}

    bool isValid() const override { return !strip_.isNull(); }
    // A handle is painted, not a widget, so there is no QObject to return. Without one Qt cannot
    // find the interface by object, which is why the strip registers it by hand and keeps its id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return strip_ ? strip_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(strip_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!strip_) return {};
        if (t == QAccessible::Name) return handle_ == Handle::start ? QStringLiteral("Trim start") : QStringLiteral("Trim end");
        // The description too: the bridge to Linux screen readers passes it on, not the value.
        if (t == QAccessible::Value || t == QAccessible::Description) return strip_->handleValue(handle_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    // The start handle extends right from its edge and the end handle left from its own, as they
    // are painted. With endX() at 450 the end handle's rectangle covers 440 to 450, the full
    // height of the strip.
    QRect rect() const override {
        if (!strip_) return {};
        const int x = static_cast<int>(handle_ == Handle::start ? strip_->startX() : strip_->endX() - 10);
        return QRect(strip_->mapToGlobal(QPoint(x, 0)), QSize(10, strip_->height()));
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    // Both handles share the widget's single Qt focus, so a handle reports itself focused when the
    // strip has the focus and keyHandle() names it.
    QAccessible::State state() const override {
        QAccessible::State st;
        st.focusable = true;
        st.focused = strip_ && strip_->hasFocus() && strip_->keyHandle() == handle_;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }
    QVariant currentValue() const override { return strip_ ? strip_->handleSeconds(handle_) : 0.0; }
    // Takes an absolute time in seconds and does not round it to a step; the increase and decrease
    // actions below are the stepped way.
    void setCurrentValue(const QVariant& value) override {
        if (strip_) strip_->moveHandle(handle_, value.toDouble());
    }
    QVariant maximumValue() const override { return strip_ ? strip_->duration() : 0.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return strip_ ? strip_->step() : 0.0; }
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        if (!strip_) return;
        if (name == increaseAction()) strip_->adjust(handle_, 1);
        if (name == decreaseAction()) strip_->adjust(handle_, -1);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A guarded pointer, because a client may still hold this interface when the strip is gone. It
    // then turns null, isValid() returns false and the other methods fall back to empty or zero
    // values.
    QPointer<RecordingTrimWaveform> strip_;
    Handle handle_;
};

// The strip: a container whose two children are the handles, start then end.
class TrimStripAccessible : public QAccessibleWidget {
public:
    explicit TrimStripAccessible(RecordingTrimWaveform* strip) : QAccessibleWidget(strip, QAccessible::Grouping) {
        // The order here fixes the child indexes: 0 is the start handle, 1 the end handle, as
        // child() and focusChild() assume. Registering puts the interface in Qt's accessibility
        // cache, which manages it from then on; the destructor removes it by id instead of
        // deleting a pointer.
        for (const Handle handle : {Handle::start, Handle::end})
            handles_.push_back(QAccessible::registerAccessibleInterface(new TrimHandleAccessible(strip, handle)));
    }
    ~TrimStripAccessible() override {
        for (const QAccessible::Id id : handles_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return 2; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 || index == 1 ? QAccessible::accessibleInterface(handles_[static_cast<std::size_t>(index)])
                                        : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < 2; ++i)
            if (QAccessible::accessibleInterface(handles_[static_cast<std::size_t>(i)]) == child) return i;
        return -1;
    }
    // Translates the strip's keyboard handle into the child that a screen reader should follow, or
    // null while the strip lacks the focus.
    QAccessibleInterface* focusChild() const override {
        auto* strip = static_cast<RecordingTrimWaveform*>(widget());
        return strip->hasFocus() ? child(strip->keyHandle() == Handle::start ? 0 : 1) : nullptr;
    }

private:
    std::vector<QAccessible::Id> handles_;
};

QAccessibleInterface* trimFactory(const QString& className, QObject* object) {
    // Qt offers factories the class names of an object's meta-object chain, so names other than
    // this one get null and the search goes on. The name must match the namespace-qualified one
    // from the meta-object; renaming the class without changing this string would lose the
    // handles. The match is also what makes the static_cast below valid.
    if (className != QLatin1String("kova::RecordingTrimWaveform")) return nullptr;
    return new TrimStripAccessible(static_cast<RecordingTrimWaveform*>(object));
}

}  // namespace

RecordingTrimWaveform::RecordingTrimWaveform(RecordingController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    // A function-local static runs its initialiser once per process, so the factory is installed
    // with the first strip and not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(trimFactory);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("recording-waveform"));
    setAccessibleName(QStringLiteral("Take waveform with trim handles"));
    setMinimumHeight(150);
    setMaximumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const auto redraw = [this] {
        update();
        refreshAccessibility();
    };
    // These signals have the same signature, so one list of member pointers can connect them all.
    // They cover the controller state the strip paints; the length is not among them and arrives
    // through setDuration.
    for (auto signal : {&RecordingController::overviewChanged, &RecordingController::overviewLoadingChanged,
                        &RecordingController::trimStartChanged, &RecordingController::trimEndChanged,
                        &RecordingController::fadeInChanged, &RecordingController::fadeOutChanged})
        connect(&controller_, signal, this, redraw);
}

void RecordingTrimWaveform::setDuration(double seconds) {
    if (duration_ == seconds) return;
    duration_ = seconds;
    update();
    refreshAccessibility();
}

// Maps seconds to pixels: in a strip 600 wide, a 120-second take trimmed at 30 seconds gives 150.
// With no length yet the start sits at 0 and endX() at the full width, so nothing is shaded and
// there is no division by zero.
double RecordingTrimWaveform::startX() const {
    return duration_ > 0 ? width() * controller_.trimStart() / duration_ : 0.0;
}

double RecordingTrimWaveform::endX() const {
    return duration_ > 0 ? width() * controller_.trimEnd() / duration_ : double(width());
}

// Empty when there are peaks to draw. Otherwise a load in progress takes precedence over the
// failure text. Both the painting and the spoken description use it, so they agree.
QString RecordingTrimWaveform::message() const {
    const std::optional<TakeOverview>& overview = controller_.overview();
    if (overview && !overview->peaks.empty()) return {};
    return controller_.overviewLoading() ? QStringLiteral("Reading the take\u2026")
                                         : QStringLiteral("The take could not be read.");
}

void RecordingTrimWaveform::refreshAccessibility() {
    // The message drawn in place of the waveform is heard before the trim.
    showAccessibleDescription(
        *this, describedValue(message(), QStringLiteral("Trim start ") +
                                             QString::fromStdString(formatTime(controller_.trimStart(), true)) +
                                             QStringLiteral(", trim end ") +
                                             QString::fromStdString(formatTime(controller_.trimEnd(), true))));
}

// A 120-second take steps by 0.6 seconds; a 5-second one would give 0.025 and is raised to 0.05. A
// length that is not finite also falls back to 0.05.
double RecordingTrimWaveform::step() const {
    return std::isfinite(duration_) ? std::max(duration_ / 200, 0.05) : 0.05;
}

// Counts from the controller's current trim, so repeated steps build on the value it actually
// accepted. No limit is applied here; the sum goes to setTrim as it is.
void RecordingTrimWaveform::adjust(Handle handle, int steps) {
    const double value = (handle == Handle::start ? controller_.trimStart() : controller_.trimEnd()) + steps * step();
    if (handle == Handle::start)
        controller_.setTrim(value, std::nullopt);
    else
        controller_.setTrim(std::nullopt, value);
}

double RecordingTrimWaveform::handleSeconds(Handle handle) const {
    return handle == Handle::start ? controller_.trimStart() : controller_.trimEnd();
}

void RecordingTrimWaveform::moveHandle(Handle handle, double seconds) {
    if (handle == Handle::start)
        controller_.setTrim(seconds, std::nullopt);
    else
        controller_.setTrim(std::nullopt, seconds);
}

QString RecordingTrimWaveform::handleValue(Handle handle) const {
    return QString::fromStdString(formatTime(handle == Handle::start ? controller_.trimStart() : controller_.trimEnd(), true));
}

void RecordingTrimWaveform::keyPressEvent(QKeyEvent* event) {
    int steps = 0;
    // Arrow keys can carry the keypad modifier, on macOS for instance, so it is accepted like no
    // modifier at all. Combinations with Shift, Ctrl and the like leave steps at 0.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) steps = 1;
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) steps = -1;
    }
    // Keys not handled here go to the base class, which leaves them for the parent widget.
    if (steps == 0) return QWidget::keyPressEvent(event);
    adjust(keyHandle_, steps);
    event->accept();
}

bool RecordingTrimWaveform::focusNextPrevChild(bool next) {
    // Tab goes from the start handle to the end handle, Shift+Tab back, before the focus leaves.
    if (hasFocus() && next && keyHandle_ == Handle::start) {
        // The focus stays on the same widget, so no focus event follows and the ring must be
        // repainted from here. Returning true tells Qt that the move is done.
        keyHandle_ = Handle::end;
        update();
        return true;
    }
    if (hasFocus() && !next && keyHandle_ == Handle::end) {
        keyHandle_ = Handle::start;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void RecordingTrimWaveform::focusInEvent(QFocusEvent* event) {
    // Entering by Tab begins at the start handle and by Shift+Tab at the end handle, so both are
    // visited in either direction. Focus gained for another reason keeps the previous handle.
    if (event->reason() == Qt::TabFocusReason) keyHandle_ = Handle::start;
    if (event->reason() == Qt::BacktabFocusReason) keyHandle_ = Handle::end;
    QWidget::focusInEvent(event);
    update();
}

void RecordingTrimWaveform::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void RecordingTrimWaveform::paintBars(QPainter& painter, const QSizeF& size, const Bars& bars) {
    const std::vector<float>& peaks = *bars.peaks;
    const double w = size.width();
    const double mid = size.height() / 2;
    // Half the height of a full-scale bar, leaving 4 pixels free above and below: 71 in a strip
    // 150 high. The lower bound keeps it positive in a very low strip.
    const double full = std::max(mid - 4, 0.5);
    const auto n = static_cast<std::int64_t>(peaks.size());
    // At least one column, since the count is a divisor below and the canvas width.
    const std::int64_t columns = std::max<std::int64_t>(static_cast<std::int64_t>(w), 1);
    const int rows = std::max(static_cast<int>(std::ceil(size.height())), 1);
    // The bars are one pixel wide, so the painter would fill them one pixel per span. They are
    // written straight into an image instead (the outside colour at 55 %, the inside opaque) and
    // that image is drawn once: two colours, three fills' worth of pixels, one blend.
    static thread_local QImage canvas;
    // The canvas is kept between paints and shared by the strips painted on this thread, so it is
    // reallocated when the size differs and must be cleared before each use, or bars from the
    // previous paint would remain.
    if (canvas.width() != int(columns) || canvas.height() != rows)
        canvas = QImage(int(columns), rows, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // The image format stores premultiplied colours, so the translucent one has to be converted
    // before it is written raw. The inside colour is opaque and needs no conversion.
    const QRgb outside = qPremultiply(qRgba(110, 117, 146, 140));
    const QRgb inside = qRgb(155, 124, 255);
    const auto stride = static_cast<std::size_t>(canvas.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<QRgb*>(canvas.bits());
    for (std::int64_t i = 0; i < columns; ++i) {
        // Splits the peaks among the columns. With 1000 peaks and 300 columns, column 1 covers
        // peaks 3 to 5. With 4 peaks and 8 columns, column 0 would get the empty range 0 to 0; lo
        // + 1 gives it peak 0, so neighbouring columns repeat a peak instead of leaving gaps.
        const std::int64_t lo = n * i / columns;
        const std::int64_t hi = std::min(n, std::max(n * (i + 1) / columns, lo + 1));
        float level = 0;
        for (std::int64_t k = lo; k < hi; ++k) level = std::max(level, peaks[std::size_t(k)]);
        const double t = bars.duration * (double(i) + 0.5) / double(columns);
        const bool in = bars.trimStart <= t && t <= bars.trimEnd;
        double scaled = level;
        if (in) {
            // The gain is linear in time, and where the two fades overlap the smaller one counts.
            // With the trim starting at 10 and a 4-second fade-in, a column at 11 seconds is drawn
            // at a quarter of its level. A zero fade is skipped, which also avoids dividing by it.
            double g = 1;
            if (bars.fadeIn > 0) g = std::min((t - bars.trimStart) / bars.fadeIn, 1.0);
            if (bars.fadeOut > 0) g = std::min(g, (bars.trimEnd - t) / bars.fadeOut);
            scaled *= std::max(g, 0.0);
        }
        // Levels of 1 and above share the full height. Silence keeps half a pixel either side of
        // the middle, so it still shows as a thin line.
        const double h = scaled >= 1 ? full : std::max((mid - 4) * scaled, 0.5);
        // At height 150 a level of 0.5 gives h = 35.5, so top is 39 and bottom 111, the latter
        // excluded. The clamps keep at least one row and hold the raw writes below inside the
        // canvas.
        const int top = std::clamp(int(std::floor(mid - h)), 0, rows - 1);
        const int bottom = std::clamp(int(std::ceil(mid + h)), top + 1, rows);
        const QRgb color = in ? inside : outside;
        QRgb* pixel = pixels + std::size_t(top) * stride + std::size_t(i);
        for (int y = top; y < bottom; ++y, pixel += stride) *pixel = color;
    }
    painter.drawImage(QPointF(0, 0), canvas);
    QColor centre(Qt::white);
    centre.setAlphaF(0.18f);
    painter.fillRect(QRectF(0, mid, w, 0.5), centre);
}

// Layers from back to front: well, bars or message, shades, handles. The rounded clip set first
// applies to all of them, including the image drawn by paintBars.
void RecordingTrimWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
    p.setClipPath(clip);
    p.fillRect(rect(), KOVA::Palette::waveformWell.current());
    const std::optional<TakeOverview>& overview = controller_.overview();
    if (overview && !overview->peaks.empty()) {
        paintBars(p, size(), Bars{&overview->peaks, duration_, controller_.trimStart(), controller_.trimEnd(),
                                  controller_.fadeIn(), controller_.fadeOut()});
    } else {
        p.setPen(messageColor);
        p.setFont(KOVA::systemFont(11));
        p.drawText(rect(), Qt::AlignCenter, message());
    }
    const double w = width();
    const double h = height();
    const double start = startX();
    const double end = endX();
    QColor shade(Qt::black);
    shade.setAlphaF(0.45f);
    p.fillRect(QRectF(0, 0, std::max(start, 0.0), h), shade);
    p.fillRect(QRectF(end, 0, std::max(w - end, 0.0), h), shade);

    // Handles: a 2-point line down the edge and a tab reaching 10 points into the selection.
    QColor chevron(Qt::black);
    chevron.setAlphaF(0.8f);
    for (const bool leading : {true, false}) {
        const double x = leading ? start : end - 10;
        const double lineX = leading ? x : x + 8;
        p.fillRect(QRectF(lineX, 0, 2, h), handleColor);
        const QRectF tab(x, 0, 10, 22);
        QPainterPath shape;
        shape.addRoundedRect(tab, KOVA::Radius::small, KOVA::Radius::small);
        // Square on the side of the line.
        shape.addRect(leading ? QRectF(x, 0, 5, 22) : QRectF(x + 5, 0, 5, 22));
        p.fillPath(shape.simplified(), handleColor);
        Symbols::draw(p, tab.adjusted(0, 6, 0, -6), leading ? "chevron.compact.right" : "chevron.compact.left",
                      chevron);
        // The keyboard's handle: its tab ringed while the strip has the focus.
        if (hasFocus() && leading == (keyHandle_ == Handle::start)) {
            p.setPen(QPen(KOVA::Palette::textPrimary.current(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(tab.adjusted(-1.5, 0.75, 1.5, 1.5), KOVA::Radius::small, KOVA::Radius::small);
        }
    }
}

void RecordingTrimWaveform::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const double x0 = event->position().x();
    // Written as a negated comparison so that a NaN length is refused as well as zero.
    if (!(duration_ > 0) || width() <= 0) return;
    // The choice is made once per press and held until release, so the drag does not switch
    // handles if they meet. With edges at 150 and 450, a press at 290 is 140 from one and 160 from
    // the other and takes the start, which jumps to the pointer at once.
    dragging_ = std::abs(x0 - startX()) <= std::abs(x0 - endX()) ? Handle::start : Handle::end;
    dragTo(x0);
}

void RecordingTrimWaveform::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) dragTo(event->position().x());
}

void RecordingTrimWaveform::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        // The release position is applied before the reset, because dragTo reads dragging_ to know
        // which edge to move.
        dragTo(event->position().x());
        dragging_.reset();
    }
}

// Needs dragging_ to be set: an empty value compares unequal to start and would move the end. The
// clamp pins a pointer outside the strip to the take's limits, so in a strip 600 wide x = 700
// gives the full length.
void RecordingTrimWaveform::dragTo(double x) {
    const double w = width();
    if (!(duration_ > 0) || !(w > 0) || !std::isfinite(duration_)) return;
    const double t = duration_ * std::clamp(x, 0.0, w) / w;
    if (dragging_ == Handle::start)
        controller_.setTrim(t, std::nullopt);
    else
        controller_.setTrim(std::nullopt, t);
}

}  // namespace kova

#include "moc_RecordingTrimWaveform.cpp"
