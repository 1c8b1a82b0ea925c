/*
 * Draws one line of text and keeps its measured width beside it, so a new text of equal width
 * costs a repaint but no new layout. setText and the two setColor overloads compare with the
 * stored state, store the change and call update(); paintEvent then works out colour and elision
 * from that state. showEnabled is a separate helper that deck rows call to grey themselves out.
 */
#include "features/decks/DeckText.h"

#include "design/ControlAccessibility.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <cmath>

namespace kova {

DeckText::DeckText(const QFont& font, KOVA::Color color, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), font_(font), widths_(font_), color_(color), alignment_(alignment) {
    makeAccessibleText(*this);
    textWidth_ = static_cast<int>(std::ceil(widths_.width(text_)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DeckText::setInsideReadout() {
    insideReadout_ = true;
    setAccessibleName(QString());
}

void DeckText::setText(const QString& text) {
    if (text == text_) return;
    // Times and tempos change many times a second; the layout is asked again only when the
    // text's size changed, not for every new digit of the same width.
    const int width = static_cast<int>(std::ceil(widths_.width(text)));
    text_ = text;
    if (!insideReadout_) setAccessibleName(text);
    if (width != textWidth_) {
        textWidth_ = width;
        updateGeometry();
    }
    update();
}

void DeckText::setColor(KOVA::Color color) {
    // While fixed_ is set it hides the token colour, so an equal token must still get through here
    // to bring the token colour back.
    if (!fixed_ && color.light == color_.light && color.dark == color_.dark) return;
    color_ = color;
    fixed_.reset();
    update();
}

void DeckText::setColor(const QColor& fixed) {
    if (fixed_ == fixed) return;
    fixed_ = fixed;
    update();
}

QColor DeckText::color() const { return fixed_ ? *fixed_ : color_.current(); }

QSize DeckText::sizeHint() const {
    return QSize(textWidth_ + 1, static_cast<int>(std::ceil(QFontMetricsF(font_).height())));
}

QSize DeckText::minimumSizeHint() const {
    // A text 80 wide hints 81 but may shrink to 24 and elide; one 10 wide keeps its 11.
    return QSize(std::min(sizeHint().width(), 24), sizeHint().height());
}

void DeckText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color());
    const QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(alignment_), shown);
}

void showEnabled(QWidget& row, bool enabled) {
    // isEnabled() is also false when only a parent is disabled, so a disabled row counts as done
    // only once it carries the effect.
    if (row.isEnabled() == enabled && (enabled || row.graphicsEffect())) return;
    row.setEnabled(enabled);
    if (enabled) {
        // The widget owns its effect; setting null deletes it and restores full opacity.
        row.setGraphicsEffect(nullptr);
    } else {
        auto* effect = new QGraphicsOpacityEffect(&row);
        effect->setOpacity(0.4);
        row.setGraphicsEffect(effect);
    }
}

}  // namespace kova

#include "moc_DeckText.cpp"
