#include "features/automation/panels/PanelParts.h"

#include "design/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace kova {

PanelFill::PanelFill(KOVA::Color color, QWidget* parent) : QWidget(parent), color_(color) {}

void PanelFill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_.current());
}

PanelHeader panelHeader(QWidget* panel, int height, int spacing) {
    auto* bar = new QWidget(panel);
    bar->setFixedHeight(height);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(spacing);
    return {bar, row};
}

PanelText::PanelText(const QString& text, QFont font, KOVA::Color color, bool wraps, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(font);
    setWordWrap(wraps);
    setTextFormat(Qt::PlainText);
    if (!wraps) setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyColor();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &PanelText::applyColor);
}

void PanelText::setColor(KOVA::Color color) {
    color_ = color;
    applyColor();
}

void PanelText::setElides(bool elides) {
    elides_ = elides;
    setProperty("kovaElides", elides);
    setWordWrap(false);
    updateGeometry();
    update();
}

QSize PanelText::minimumSizeHint() const {
    if (!elides_) return QLabel::minimumSizeHint();
    return QSize(std::min(40, QLabel::sizeHint().width()), QLabel::minimumSizeHint().height());
}

void PanelText::paintEvent(QPaintEvent* event) {
    if (!elides_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_.current());
    const QRect room = contentsRect();
    p.drawText(room, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}

void PanelText::applyColor() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color_.current());
    pal.setColor(QPalette::Text, color_.current());
    setPalette(pal);
}

PanelMessageRow::PanelMessageRow(QWidget* parent) : QWidget(parent) {
    setObjectName("panel-message");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(14, 14);
    const auto paintSymbol = [symbol] {
        symbol->setPixmap(Symbols::pixmap("xmark.octagon.fill", 13, KOVA::Palette::danger.current(),
                                          symbol->devicePixelRatioF()));
    };
    paintSymbol();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, symbol, paintSymbol);
    row->addWidget(symbol);
    text_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::textPrimary, true, this);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text_, 1);
}

void PanelMessageRow::setMessage(const QString& message) {
    text_->setText(message);
    setAccessibleName(message);
}

QString PanelMessageRow::message() const { return text_->text(); }

void PanelMessageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor fill = KOVA::Palette::danger.current();
    fill.setAlphaF(0.1f);
    p.fillRect(rect(), fill);
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(14, 14);
    setAccessibleName("Working");
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent*) { timer_->start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen track(KOVA::Palette::hairline.current(), 2);
    p.setPen(track);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.drawEllipse(r);
    QPen arc(KOVA::Palette::textSecondary.current(), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

StatChip::StatChip(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(new PanelText(title, KOVA::systemFont(11), KOVA::Palette::textTertiary, false, this));
    value_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::textPrimary, false, this);
    row->addWidget(value_);
}

void StatChip::setValue(const QString& value) {
    value_->setText(value);
    setAccessibleName(title_ + " " + value);
}

QString StatChip::value() const { return value_->text(); }

}  // namespace kova

#include "moc_PanelParts.cpp"
