/*
 * Small controls painted by hand with QPainter in the palette's current colours, together with the
 * header row of a pane. Each button works out its own size from its font, text and symbol, and its
 * fixed size policy makes a layout keep to that size. Painting repeats the same arithmetic to
 * place symbol and text, so a changed gap or margin has to be changed in both places. Setters
 * return early when nothing differs; otherwise they request a repaint, and a new layout too where
 * the size may have changed.
 */
#include "features/automation/StudioControls.h"

#include "design/ControlAccessibility.h"
#include "design/Panel.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace kova {

namespace {

// Shared by measuring and painting, so the title drawn is exactly as wide as the space reckoned
// for it.
QFont iconTitleFont() {
    return KOVA::systemFont(11, QFont::Medium);
}
constexpr double iconSide = 12;

// The alpha is replaced, not multiplied: a disabled colour ends at 0.35 whatever alpha it had
// before.
QColor dimmedWhenDisabled(QColor colour, bool enabled) {
    if (!enabled) colour.setAlphaF(0.35);
    return colour;
}

}  // namespace

StudioIconButton::StudioIconButton(std::string symbol, const QString& title, KOVA::Color tint,
                                   bool showsTitle, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tint_(tint), showsTitle_(showsTitle) {
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioIconButton::setShowsTitle(bool shows) {
    if (shows == showsTitle_) return;
    showsTitle_ = shows;
    updateGeometry();
    update();
}

void StudioIconButton::setTint(KOVA::Color tint) {
    // Two tints count as equal only when both their light and dark values match, so a difference
    // in the scheme not showing now is still stored.
    if (tint.light == tint_.light && tint.dark == tint_.dark) return;
    tint_ = tint;
    update();
}

void StudioIconButton::setLook(std::string symbol, const QString& title) {
    if (symbol == symbol_ && title == text()) return;
    symbol_ = std::move(symbol);
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

// Symbol, then a gap of 4 and the title if shown, then padding of 16 in all with a title or 12
// without. A title 30.2 wide gives 12 + 4 + 30.2 + 16 = 62.2, rounded up to 63; the symbol alone
// gives 24, which the minimum lifts to 26.
int StudioIconButton::widthFor(bool shows) const {
    double width = iconSide;
    if (shows) width += 4 + QFontMetricsF(iconTitleFont()).horizontalAdvance(text());
    width += shows ? 16 : 12;
    return std::max(26, static_cast<int>(std::ceil(width)));
}

QSize StudioIconButton::sizeHint() const {
    return QSize(widthFor(showsTitle_), 24);
}

void StudioIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a unit so that the one-unit outline, centred on its path, falls wholly inside
    // the widget and is not clipped.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = KOVA::Palette::surfaceRaised.current();
    if (isDown()) fill = KOVA::Palette::hairline.current();
    p.setBrush(fill);
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.drawRoundedRect(frame, KOVA::Radius::row, KOVA::Radius::row);
    const QColor ink = dimmedWhenDisabled(tint_.current(), isEnabled());
    const double content =
        showsTitle_ ? iconSide + 4 + QFontMetricsF(iconTitleFont()).horizontalAdvance(text()) : iconSide;
    // Symbol and title are centred as one group; alone in a button 26 wide, the symbol starts at
    // (26 - 12) / 2 = 7.
    double x = (width() - content) / 2.0;
    Symbols::draw(p, QRectF(x, (height() - iconSide) / 2.0, iconSide, iconSide), symbol_, ink);
    if (!showsTitle_) return;
    x += iconSide + 4;
    p.setPen(ink);
    p.setFont(iconTitleFont());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

StudioLabel::StudioLabel(std::string symbol, const QString& text, QFont font, KOVA::Color color,
                         QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(std::move(font)), color_(color) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The field already starts as false, but the mouse, cursor and accessibility settings that go
    // with it are applied only by this call.
    setPressable(false);
}

void StudioLabel::set(std::string symbol, const QString& text, KOVA::Color color) {
    // Must be worked out before the members are overwritten below. Only the text and the presence
    // of a symbol affect the size, so swapping one symbol for another, or the colour, needs just a
    // repaint.
    const bool resized = text != this->text() || symbol.empty() != symbol_.empty();
    if (text == this->text() && symbol == symbol_ && color.light == color_.light && color.dark == color_.dark)
        return;
    symbol_ = std::move(symbol);
    color_ = color;
    setText(text);
    setAccessibleName(text);
    if (resized) updateGeometry();
    update();
}

void StudioLabel::setPressable(bool pressable) {
    pressable_ = pressable;
    // Inert, it is shown text to a screen reader, with nothing to press.
    setAccessiblePressable(*this, pressable);
    // While inert, the label lets mouse events through to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !pressable);
    setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Any inset of zero or more turns the outline on; the initial -1 stands for no outline.
void StudioLabel::setOutlined(double inset) {
    outlineInset_ = inset;
    updateGeometry();
    update();
}

QSize StudioLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // The symbol's side follows the font: a line height of 14 gives round(11.9) = 12, so symbol
    // and gap add 17 to the text's width. The paint code must use the same factor.
    const double side = std::round(metrics.height() * 0.85);
    double width = metrics.horizontalAdvance(text());
    if (!symbol_.empty()) width += side + 5;
    double height = metrics.height() + 2;
    if (outlineInset_ >= 0) {
        width += 2 * outlineInset_;
        height = 24;
    }
    return QSize(static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(height)));
}

void StudioLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = dimmedWhenDisabled(color_.current(), isEnabled());
    if (pressable_ && isDown()) ink.setAlphaF(ink.alphaF() * 0.7);
    double x = 0;
    if (outlineInset_ >= 0) {
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::row,
                          KOVA::Radius::row);
        x = outlineInset_;
    }
    const QFontMetricsF metrics(font_);
    if (!symbol_.empty()) {
        const double side = std::round(metrics.height() * 0.85);
        Symbols::draw(p, QRectF(x, (height() - side) / 2.0, side, side), symbol_, ink);
        x += side + 5;
    }
    p.setPen(ink);
    p.setFont(font_);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

PaneHeader::PaneHeader(const QString& title, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new SectionLabel(title, this), 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addStretch(1);
    // The trailing widget may be null. Otherwise adding it to this row makes the header its
    // parent, and the stretch before it keeps it at the right edge.
    if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void StudioSearchWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::well.current());
    p.drawRoundedRect(QRectF(rect()), KOVA::Radius::row, KOVA::Radius::row);
}

void PaneHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

}  // namespace kova

#include "moc_StudioControls.cpp"
