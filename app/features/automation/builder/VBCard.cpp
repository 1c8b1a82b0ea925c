/*
 * Draws the builder's basic pieces: a titled card with a tinted bar on its left edge, the short
 * connector between cards, and a flat button of symbol and text that can open a menu. A card's
 * layout is a header row above a content column; whoever builds on the card fills the column
 * through content() and places its buttons with setControls(). The button measures and paints
 * itself, so sizeHint() and paintEvent() have to agree on the same margins and gaps.
 */
#include "features/automation/builder/VBCard.h"

#include <algorithm>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "design/ControlAccessibility.h"
#include "design/ShapeTokens.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/CardPainting.h"

namespace kova {

namespace {
constexpr double radius = KOVA::Radius::control;
constexpr int barWidth = 3;
}  // namespace

VBCard::VBCard(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), title_(title), tint_(tint) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    header_ = new QHBoxLayout;
    header_->setContentsMargins(0, 0, 0, 0);
    header_->setSpacing(0);
    auto* heading = new SymbolText(this);
    heading->setSymbol(symbol_);
    heading->setText(title);
    heading->setFont(KOVA::systemFont(11, QFont::DemiBold));
    heading->setColor(KOVA::Palette::textPrimary);
    heading->setSymbolColor(tint_);
    heading->setSpacing(6);
    heading->setObjectName("vb-card-title");
    header_->addWidget(heading, 0, Qt::AlignVCenter);
    header_->addSpacing(6);
    header_->addStretch(1);
    column->addLayout(header_);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(6);
    column->addLayout(content_);
}

void VBCard::setTint(KOVA::Color tint) {
    // Both the light and the dark value are compared, as two tints may match in one appearance and
    // differ in the other.
    if (tint.light == tint_.light && tint.dark == tint_.dark) return;
    tint_ = tint;
    // The heading is found by the object name set in the constructor; if the two names differed,
    // the bar would change colour and the symbol would not.
    if (auto* heading = findChild<SymbolText*>("vb-card-title", Qt::FindDirectChildrenOnly))
        heading->setSymbolColor(tint_);
    update();
}

void VBCard::setControls(QWidget* controls) {
    // After the title and its 6-point gap, before the stretch.
    header_->insertWidget(2, controls, 0, Qt::AlignVCenter);
}

void VBCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    paintCard(p, card, KOVA::Palette::surface.current(), KOVA::Palette::hairline.current(), radius);
    // The bar follows the card's rounded left edge and ends square on its right.
    QPainterPath outline;
    outline.addRoundedRect(card, radius, radius);
    QPainterPath bar;
    bar.addRect(QRectF(card.left(), card.top(), barWidth, card.height()));
    p.setPen(Qt::NoPen);
    p.setBrush(tint_.current());
    // Intersecting the 3-pixel strip with the rounded outline cuts its left corners to the card's
    // shape; the strip alone would stick out of them.
    p.drawPath(outline.intersected(bar));
}

VBConnector::VBConnector(QWidget* parent) : QWidget(parent) {
    setFixedSize(17, 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName({});
    setFocusPolicy(Qt::NoFocus);
}

void VBConnector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills x 15 and 16 of the 17-pixel width, so the line lies on the widget's right edge, over
    // its full height.
    p.fillRect(QRect(15, 0, 2, 10), KOVA::Palette::textTertiary.current());
}

VBPlainButton::VBPlainButton(std::string symbol, const QString& title, QFont font, KOVA::Color tint,
                             QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(std::move(font)), tint_(tint) {
    setText(title);
    // A button with only a symbol gets no name or tooltip here; its maker has to set them, as the
    // card's move and remove buttons do.
    if (!title.isEmpty()) {
        setAccessibleName(title);
        setToolTip(UserText::toolTip(title));
    }
    setCursor(Qt::PointingHandCursor);
    // The button can be reached with the Tab key but does not take the focus itself when clicked.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The menu opens with its top left corner at the button's bottom left. Without a menu a
        // click does only what others connected to it.
        if (menu_) menu_->popup(mapToGlobal(QPoint(0, height())));
    });
}

void VBPlainButton::setMenu(QMenu* menu) {
    menu_ = menu;
    setAccessibleMenu(*this, menu);
}

void VBPlainButton::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    setToolTip(UserText::toolTip(title));
    // The width depends on the title, so the layout has to ask for sizeHint() again; update()
    // alone would repaint at the old size.
    updateGeometry();
    update();
}

double VBPlainButton::symbolSide() const {
    // Rounded to whole pixels: a font height of 13 gives 10.4, so 10.
    return std::round(QFontMetricsF(font_).height() * 0.8);
}

QSize VBCard::minimumSizeHint() const {
    const QSize laid = QWidget::minimumSizeHint();
    // Cards are at least 400 wide, so short ones line up; wider content still widens its card.
    return {std::max(400, laid.width()), laid.height()};
}

QSize VBCard::sizeHint() const {
    const QSize laid = QWidget::sizeHint();
    return {std::max(400, laid.width()), laid.height()};
}

QSize VBPlainButton::sizeHint() const {
    const QFontMetricsF metrics(font_);
    double width = symbol_.empty() ? 0 : symbolSide();
    if (!text().isEmpty()) width += (symbol_.empty() ? 0 : 4) + metrics.horizontalAdvance(text());
    // The 6 extra pixels are 3 on each side, matching the x of 3 where painting starts. A symbol
    // of 10, the gap of 4 and a text of 50.2 make 64.2, rounded up to 65, so the button is 71
    // wide.
    return QSize(static_cast<int>(std::ceil(width)) + 6, static_cast<int>(std::ceil(metrics.height())) + 6);
}

void VBPlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = tint_.current();
    // Disabled is tested first, so it wins over pressed. Symbol and text share this ink and fade
    // together.
    if (!isEnabled())
        ink.setAlphaF(0.35);
    else if (isDown())
        ink.setAlphaF(0.7);
    double x = 3;
    if (!symbol_.empty()) {
        const double side = symbolSide();
        Symbols::draw(p, QRectF(x, (height() - side) / 2.0, side, side), symbol_, ink);
        x += side + 4;
    }
    if (text().isEmpty()) return;
    p.setPen(ink);
    p.setFont(font_);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kova

#include "moc_VBCard.cpp"
