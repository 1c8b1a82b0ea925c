#include "features/automation/panels/PanelParts.h"

#include "design/Symbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kova {

PanelFill::PanelFill(KOVA::Color color, QWidget* parent) : QWidget(parent), color_(color) {}

void PanelFill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_.current());
}

int layOutWrapped(QTextLayout& layout, int width) {
    QTextOption option = layout.textOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(y));
}

namespace {

struct Pitch {
    bool fixed;
    qreal advance;
};

// Whether the face is fixed-pitch and its advance as laid out, taken over a long run so that any
// rounding of glyph positions is in it.
Pitch pitchOf(const QFont& font) {
    static QHash<QString, Pitch> known;
    const QString key = font.key();
    const auto found = known.constFind(key);
    if (found != known.constEnd()) return *found;
    QFont bold = font;
    bold.setBold(true);
    const QString run(64, QChar('m'));
    const qreal regular = QFontMetricsF(font).horizontalAdvance(run) / 64;
    const qreal wide = QFontMetricsF(font).horizontalAdvance(QString(64, QChar('i'))) / 64;
    const qreal heavy = QFontMetricsF(bold).horizontalAdvance(run) / 64;
    const bool fixed =
        QFontInfo(font).fixedPitch() && std::abs(regular - wide) < 0.01 && std::abs(regular - heavy) < 0.01;
    return known[key] = Pitch{fixed, regular};
}

bool plainASCII(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

}  // namespace

WrappedText::WrappedText(const QString& text, const QFont& font, int width, int bold)
    : text_(text), font_(font), bold_(bold) {
    const Pitch pitch = pitchOf(font);
    const QFontMetricsF metrics(font);
    if (pitch.fixed && pitch.advance > 0 && plainASCII(text)) {
        advance_ = pitch.advance;
        ascent_ = metrics.ascent();
        // Whole pixels per line, as a text layout rounds its lines.
        lineHeight_ = std::ceil(metrics.ascent() + metrics.descent());
        const int columns = std::max(1, static_cast<int>(std::floor((std::max(1, width) + 0.01) / advance_)));
        const int size = static_cast<int>(text.size());
        int at = 0;
        do {
            if (size - at <= columns) {
                lines_.emplace_back(at, size - at);
                break;
            }
            // The last space that lets the line fit (a space just past the column may go too,
            // as trailing spaces take no room); with none, the word is cut at the column.
            int space = -1;
            for (int i = at + columns; i > at; --i)
                if (text[i] == QChar(' ')) {
                    space = i;
                    break;
                }
            if (space < 0) {
                lines_.emplace_back(at, columns);
                at += columns;
            } else {
                lines_.emplace_back(at, space - at);
                at = space;
                while (at < size && text[at] == QChar(' ')) ++at;
            }
        } while (at < size);
        height_ = static_cast<int>(std::ceil(lineHeight_ * static_cast<qreal>(lines_.size())));
        return;
    }
    layout_ = std::make_unique<QTextLayout>(text, font);
    if (bold > 0) {
        QTextLayout::FormatRange range;
        range.start = 0;
        range.length = bold;
        range.format.setFontWeight(QFont::Bold);
        layout_->setFormats({range});
    }
    height_ = layOutWrapped(*layout_, width);
}

void WrappedText::draw(QPainter& painter, QPointF topLeft) const {
    if (layout_) {
        layout_->draw(&painter, topLeft);
        return;
    }
    QFont heavy = font_;
    heavy.setBold(true);
    qreal y = topLeft.y() + ascent_;
    for (const auto& [start, length] : lines_) {
        const int boldHere = std::clamp(bold_ - start, 0, length);
        if (boldHere > 0) {
            painter.setFont(heavy);
            painter.drawText(QPointF(topLeft.x(), y), text_.mid(start, boldHere));
        }
        painter.setFont(font_);
        painter.drawText(QPointF(topLeft.x() + boldHere * advance_, y),
                         text_.mid(start + boldHere, length - boldHere));
        y += lineHeight_;
    }
}

namespace {

// Takes the Copy keys before the view, whose own Copy puts only the current row's display text
// on the clipboard.
class RowCopier : public QObject {
public:
    RowCopier(QAbstractItemView* view, std::function<QString(const QModelIndex&)> text)
        : QObject(view), view_(view), text_(std::move(text)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Copy)) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        QModelIndexList rows =
            view_->selectionModel() ? view_->selectionModel()->selectedIndexes() : QModelIndexList{};
        if (rows.isEmpty()) return true;
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QStringList texts;
        for (const QModelIndex& row : rows) texts << text_(row);
        QApplication::clipboard()->setText(texts.join("\n"));
        return true;
    }

private:
    QAbstractItemView* view_;
    std::function<QString(const QModelIndex&)> text_;
};

}  // namespace

void makeRowsCopyable(QAbstractItemView* view, std::function<QString(const QModelIndex&)> text) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->installEventFilter(new RowCopier(view, std::move(text)));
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
