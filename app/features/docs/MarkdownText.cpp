#include "features/docs/MarkdownText.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kova {

void openMarkdownLink(QWidget* from, const QUrl& url) {
    for (QWidget* w = from; w != nullptr; w = w->parentWidget()) {
        if (auto* handler = dynamic_cast<MarkdownLinkHandler*>(w)) {
            if (handler->handleLink(url)) return;
            break;
        }
    }
    QDesktopServices::openUrl(url);
}

FormattedText::FormattedText(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FormattedText::setRuns(const std::vector<MarkdownRun>& runs, const QFont& font, const QColor& color) {
    text_.clear();
    formats_.clear();
    for (const MarkdownRun& run : runs) {
        if (run.text == QLatin1String("\n")) {
            text_ += QChar::LineSeparator;
            continue;
        }
        QString piece = run.text;
        piece.replace(QLatin1Char('\n'), QChar::LineSeparator);
        formats_.push_back({static_cast<int>(text_.size()), static_cast<int>(piece.size()), run.format});
        text_ += piece;
    }
    font_ = font;
    color_ = color;
    anchor_ = cursor_ = -1;
    laidWidth_ = -1;
    setAccessibleName(text());
    updateGeometry();
    update();
}

void FormattedText::setWrapping(bool wrap) {
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    laidWidth_ = -1;
    updateGeometry();
}

void FormattedText::setLineSpacing(double points) {
    lineSpacing_ = points;
    laidWidth_ = -1;
    updateGeometry();
}

void FormattedText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    laidWidth_ = -1;
    update();
}

QString FormattedText::text() const {
    QString out = text_;
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

QString FormattedText::selectedText() const {
    if (anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_) return {};
    QString out = text_.mid(std::min(anchor_, cursor_), std::abs(cursor_ - anchor_));
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

void FormattedText::layout(double width) const {
    if (width == laidWidth_) return;
    laidWidth_ = width;
    layout_.clearLayout();
    layout_.setText(text_);
    layout_.setFont(font_);
    layout_.setFormats(formats_);
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setAlignment(alignment_);
    layout_.setTextOption(option);
    layout_.beginLayout();
    double y = 0;
    naturalWidth_ = 0;
    bool first = true;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        if (!first) y += lineSpacing_;
        first = false;
        line.setLineWidth(wrap_ ? std::max(1.0, width) : 1e6);
        line.setPosition(QPointF(0, y));
        y += line.height();
        naturalWidth_ = std::max(naturalWidth_, line.naturalTextWidth());
    }
    layout_.endLayout();
    height_ = first ? QFontMetricsF(font_).height() : y;
}

int FormattedText::heightForWidth(int width) const {
    layout(width);
    return static_cast<int>(std::ceil(height_));
}

QSize FormattedText::sizeHint() const {
    if (wrap_) {
        // Preferred: the whole text on one line, capped; the layout asks heightForWidth.
        layout(1e6);
        const int w = static_cast<int>(std::ceil(std::min(naturalWidth_, 820.0 * 2)));
        return {w, heightForWidth(std::max(1, w))};
    }
    layout(1e6);
    return {static_cast<int>(std::ceil(naturalWidth_)) + 1, static_cast<int>(std::ceil(height_))};
}

QSize FormattedText::minimumSizeHint() const {
    if (!wrap_) return sizeHint();
    return {std::min(sizeHint().width(), 40), QFontMetrics(font_).height()};
}

void FormattedText::resizeEvent(QResizeEvent*) { laidWidth_ = -1; }

void FormattedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    layout(wrap_ ? width() : 1e6);
    p.setPen(color_);
    QVector<QTextLayout::FormatRange> selections;
    if (anchor_ >= 0 && cursor_ >= 0 && anchor_ != cursor_) {
        QTextLayout::FormatRange selection;
        selection.start = std::min(anchor_, cursor_);
        selection.length = std::abs(cursor_ - anchor_);
        selection.format.setBackground(palette().highlight());
        selection.format.setForeground(palette().highlightedText());
        selections.push_back(selection);
    }
    double x = 0;
    if (!wrap_ && (alignment_ & Qt::AlignRight)) x = width() - naturalWidth_;
    layout_.draw(&p, QPointF(x, 0), selections);
}

int FormattedText::cursorAt(const QPointF& point) const {
    layout(wrap_ ? width() : 1e6);
    for (int i = 0; i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        if (point.y() < line.y() + line.height() + lineSpacing_ || i + 1 == layout_.lineCount())
            return line.xToCursor(point.x());
    }
    return 0;
}

QString FormattedText::anchorAt(int position) const {
    for (const auto& range : formats_)
        if (position >= range.start && position < range.start + range.length && range.format.isAnchor())
            return range.format.anchorHref();
    return {};
}

void FormattedText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAt_ = event->position();
    anchor_ = cursor_ = cursorAt(event->position());
    update();
}

void FormattedText::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        cursor_ = cursorAt(event->position());
        update();
        return;
    }
    const int at = cursorAt(event->position());
    setCursor(anchorAt(at).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void FormattedText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if ((event->position() - pressedAt_).manhattanLength() < 4) {
        anchor_ = cursor_ = -1;
        update();
        const QString href = anchorAt(cursorAt(event->position()));
        if (!href.isEmpty()) openMarkdownLink(this, QUrl(href));
    }
}

void FormattedText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = static_cast<int>(text_.size());
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

MarkdownTextLabel::MarkdownTextLabel(std::vector<MDInline> runs, MarkdownStyle style, double size,
                                     QFont::Weight weight, KOVA::Color color, QWidget* parent)
    : FormattedText(parent), runs_(std::move(runs)), style_(std::move(style)), size_(size), weight_(weight), color_(color) {
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &MarkdownTextLabel::rebuild);
    rebuild();
}

std::vector<MarkdownRun> MarkdownTextLabel::runs() const { return style_.attributed(runs_, size_, weight_, color_); }

QString MarkdownTextLabel::plainText() const { return QString::fromStdString(kova::plainText(runs_)); }

void MarkdownTextLabel::rebuild() {
    setRuns(runs(), KOVA::systemFont(size_ * style_.scale, weight_), color_.current());
}

}  // namespace kova

#include "moc_MarkdownText.cpp"
