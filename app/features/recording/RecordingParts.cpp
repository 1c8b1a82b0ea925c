#include "features/recording/RecordingParts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "design/ShapeTokens.h"
#include "design/Symbols.h"

namespace kova {

namespace {
constexpr int recordingSymbolSide = 13;
constexpr int symbolGap = 6;
}  // namespace

RecordingNote::RecordingNote(std::string symbol, KOVA::Color color, QFont font, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), font_(std::move(font)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RecordingNote::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QRect RecordingNote::textRect(int width) const {
    const int textWidth = std::max(width - recordingSymbolSide - symbolGap, 20);
    const QFontMetrics metrics(font_);
    return metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text_);
}

int RecordingNote::heightForWidth(int width) const {
    return std::max(textRect(width).height(), recordingSymbolSide);
}

QSize RecordingNote::sizeHint() const { return {360, heightForWidth(360)}; }

void RecordingNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = color_.current();
    const QFontMetrics metrics(font_);
    const int top = std::max(0, (metrics.height() - recordingSymbolSide) / 2);
    Symbols::draw(p, QRectF(0, top, recordingSymbolSide, recordingSymbolSide), symbol_, color);
    p.setFont(font_);
    p.setPen(color);
    p.drawText(QRect(recordingSymbolSide + symbolGap, 0, width() - recordingSymbolSide - symbolGap, height()),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

RecordingPathText::RecordingPathText(QWidget* parent) : QWidget(parent), font_(KOVA::systemFont(10.5, QFont::Normal, true)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void RecordingPathText::setPath(const QString& path) {
    if (path_ == path) return;
    path_ = path;
    setToolTip(path);
    setAccessibleName(path);
    update();
}

QString RecordingPathText::shown(int width) const {
    const QFontMetricsF metrics(font_);
    // Two lines of a monospaced face hold about twice the width; a path breaks anywhere.
    const double room = 2.0 * std::max(width, 1) - metrics.averageCharWidth() * 2;
    return metrics.elidedText(path_, Qt::ElideMiddle, room);
}

QSize RecordingPathText::sizeHint() const {
    const QFontMetrics metrics(font_);
    return {240, metrics.lineSpacing() * 2};
}

void RecordingPathText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(KOVA::Palette::textSecondary.current());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    // Lines break after a slash where they can, anywhere where they must.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString text = shown(width());
    text.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
    p.drawText(QRectF(rect()), text, option);
}

RecordingSmallButton::RecordingSmallButton(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tint_(tint) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize RecordingSmallButton::sizeHint() const {
    const QFontMetrics metrics(KOVA::systemFont(11.5));
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 5;
    const int symbolWidth = symbol_.empty() ? 0 : 13;
    return {textWidth + symbolWidth + 16, 22};
}

void RecordingSmallButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) p.setOpacity(0.4);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, KOVA::Radius::row, KOVA::Radius::row);
    p.fillPath(shape, (isDown() ? KOVA::Palette::hairline : KOVA::Palette::surfaceRaised).current());
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.drawPath(shape);
    const QColor color = tint_.current();
    double x = 8;
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (height() - 13) / 2.0, 13, 13), symbol_, color);
        x += 13 + 5;
    }
    p.setPen(color);
    p.setFont(KOVA::systemFont(11.5));
    p.drawText(QRectF(x, 0, width() - x - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kova

#include "moc_RecordingParts.cpp"
