/*
 * Two small widgets of the Auto DJ screen: a tinted strip holding a symbol and a note, and a
 * pull-down button that shows a title with a chevron. Both take their text from the caller, skip
 * the work when it is unchanged, and paint with the palette's current colours. The strip's symbol
 * is a ready-made pixmap, so it has to be rendered again whenever the symbol or the appearance
 * changes.
 */
#include "features/autodj/AutoDJParts.h"

#include "design/ControlAccessibility.h"
#include "design/Symbols.h"
#include "features/library/shared/LibraryLabel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace kova {

AutoDJNote::AutoDJNote(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedSize(14, 14);
    row->addWidget(icon_, 0, Qt::AlignTop);
    text_ = tintedLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textSecondary, this, true);
    text_->setObjectName(QStringLiteral("autodj-ordering-note"));
    row->addWidget(text_, 1);
    // The icon is a pixmap with its colour baked in, so a repaint alone would keep the old tint
    // after an appearance change.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &AutoDJNote::applyColours);
}

void AutoDJNote::set(const std::string& symbol, const QString& text) {
    if (symbol == symbol_ && text == text_->text()) return;
    symbol_ = symbol;
    text_->setText(text);
    applyColours();
}

QString AutoDJNote::text() const { return text_->text(); }

// Until the first set() there is no symbol, so an appearance change arriving early draws nothing.
void AutoDJNote::applyColours() {
    if (!symbol_.empty())
        icon_->setPixmap(Symbols::pixmap(symbol_, 14, KOVA::Palette::textSecondary.current(), devicePixelRatioF()));
}

void AutoDJNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor fill = KOVA::Palette::surfaceRaised.current();
    fill.setAlphaF(0.5);
    p.fillRect(rect(), fill);
}

namespace {
// Shared by sizeHint() and paintEvent(), so that the measured width matches the drawn text.
QFont sourceFont() { return KOVA::systemFont(12, QFont::DemiBold); }
}  // namespace

AutoDJSourceButton::AutoDJSourceButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // exec() runs its own event loop and returns only once the menu closes. Without a menu a click
    // does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (menu_) menu_->exec(mapToGlobal(QPoint(0, height())));
    });
}

// Only a plain pointer is kept, so the menu must live as long as the button can be clicked.
void AutoDJSourceButton::setMenu(QMenu* menu) {
    menu_ = menu;
    setAccessibleMenu(*this, menu);
}

void AutoDJSourceButton::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleDescription(title);
    // The size policy is fixed and sizeHint() depends on the title, so the layout has to ask
    // again.
    updateGeometry();
    update();
}

// Text, a gap of 4, the chevron's 9 and 2 spare: a title 80.3 wide gives 95.3, rounded up to 96.
// paintEvent() uses the same gap and chevron size, so the two change together.
QSize AutoDJSourceButton::sizeHint() const {
    const QFontMetricsF m(sourceFont());
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()) + 4 + 9 + 2)),
                 static_cast<int>(std::ceil(m.height() + 6)));
}

void AutoDJSourceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double textWidth = QFontMetricsF(sourceFont()).horizontalAdvance(text());
    p.setFont(sourceFont());
    p.setPen(KOVA::Palette::textPrimary.current());
    p.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    Symbols::draw(p, QRectF(textWidth + 4, (height() - 9) / 2.0, 9, 9), "chevron.down",
                  KOVA::Palette::textSecondary.current());
}

}  // namespace kova

#include "moc_AutoDJParts.cpp"
