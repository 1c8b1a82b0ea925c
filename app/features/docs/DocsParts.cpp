/*
 * Paints a progress spinner and a symbol-and-title button by hand with QPainter. The spinner's
 * timer advances a step counter that the paint code turns into a fading ring of twelve strokes,
 * and it runs only between show and hide events. The button works out its content width in
 * sizeHint and again in paintEvent, so a change to one sum must be made in the other. Token
 * colours are resolved at each paint.
 */
#include "features/docs/DocsParts.h"

#include "design/ShapeTokens.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace kova {

DocsSpinner::DocsSpinner(double side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Wraps at the number of strokes, so at 80 ms a step one turn takes 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("In progress"));
}

QSize DocsSpinner::sizeHint() const {
    const int s = static_cast<int>(std::ceil(side_));
    return {s, s};
}

void DocsSpinner::showEvent(QShowEvent*) { timer_->start(); }
// step_ is kept, so a spinner shown again goes on from where it stopped.
void DocsSpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void DocsSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = side_ / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor c = KOVA::Palette::textSecondary.current();
        // With step_ at 3, stroke 3 gives 0 and an alpha of 0.15, while stroke 2 gives 11 and full
        // alpha; the bright end moves on one stroke a step.
        c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i - step_ + 12) % 12) / 11.0));
        p.setPen(QPen(c, std::max(1.5, side_ / 9.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.rotate(30);
    }
}

DocsButton::DocsButton(std::string symbol, const QString& title, QFont font, KOVA::Color color, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(std::move(font)), color_(color) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (!title.isEmpty()) setAccessibleName(title);
}

void DocsButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void DocsButton::setTitle(const QString& title) {
    setText(title);
    updateGeometry();
    update();
}

void DocsButton::setColor(KOVA::Color color) {
    color_ = color;
    update();
}

QSize DocsButton::sizeHint() const {
    // A set frame overrides the measured size, whatever the title.
    if (frame_.isValid()) return frame_;
    const QFontMetricsF metrics(font_);
    const double symbol = symbol_.empty() ? 0 : metrics.height();
    const double gap = !symbol_.empty() && !text().isEmpty() ? 5 : 0;
    const double w = symbol + gap + metrics.horizontalAdvance(text()) + 4;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(metrics.height() + 6))};
}

void DocsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = color_.current();
    if (!isEnabled()) color.setAlphaF(0.35f);
    else if (isDown()) color = color.darker(125);
    const QFontMetricsF metrics(font_);
    const double symbol = symbol_.empty() ? 0 : std::min<double>(metrics.height(), height() - 2);
    const double gap = !symbol_.empty() && !text().isEmpty() ? 5 : 0;
    const double content = symbol + gap + metrics.horizontalAdvance(text());
    // Without a frame, 2 is the left half of the 4 spare pixels sizeHint adds; in a frame the
    // content is centred.
    double x = frame_.isValid() ? (width() - content) / 2.0 : 2;
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (height() - symbol) / 2.0, symbol, symbol), symbol_, color);
        x += symbol + gap;
    }
    if (!text().isEmpty()) {
        p.setFont(font_);
        p.setPen(color);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    if (hasFocus()) {
        QColor ring = KOVA::Palette::accent.current();
        p.setPen(QPen(ring, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::small,
                          KOVA::Radius::small);
    }
}

}  // namespace kova

#include "moc_DocsParts.cpp"
