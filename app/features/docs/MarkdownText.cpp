#include "features/docs/MarkdownText.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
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

namespace {

// A segment's bounds: below both, Qt's line layout stays cheap (its cost grows with the runs of a
// layout times its lines); an ordinary paragraph or example fits in one.
constexpr int segmentCharacters = 2048;
constexpr int segmentRuns = 96;
// The preferred width of wrapped text is its natural width up to this.
constexpr double preferredCap = 820.0 * 2;
constexpr double unwrapped = 1e6;

bool isBreak(QChar c) { return c == QChar::LineSeparator || c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

FormattedText::FormattedText(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

FormattedText::~FormattedText() = default;

void FormattedText::invalidate() {
    laidWidth_ = -1;
    heights_.clear();
    natural_.reset();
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
    cut_ = false;
    segments_.clear();
    rows_.clear();
    invalidate();
    setAccessibleName(text());
    updateGeometry();
    update();
}

void FormattedText::setWrapping(bool wrap) {
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    invalidate();
    updateGeometry();
}

void FormattedText::setLineSpacing(double points) {
    lineSpacing_ = points;
    invalidate();
    updateGeometry();
}

void FormattedText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    invalidate();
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

void FormattedText::cut() const {
    if (cut_) return;
    cut_ = true;
    segments_.clear();
    const int total = static_cast<int>(text_.size());
    int start = 0;
    int run = 0;  // the first format range not wholly before `start`
    do {
        // The hard end: the character or run bound, whichever comes first.
        int end = std::min(total, start + segmentCharacters);
        int runs = 0;
        for (int r = run; r < formats_.size() && formats_[r].start < end; ++r)
            if (++runs > segmentRuns) {
                end = std::max(start + 1, formats_[r].start);
                break;
            }
        // Cut after a line break or a space where there is one, so a word stays whole.
        if (end < total) {
            for (int at = end; at > start + (end - start) / 2; --at)
                if (isBreak(text_[at - 1])) {
                    end = at;
                    break;
                }
        }
        Segment segment;
        segment.start = start;
        segment.length = end - start;
        segment.layout = std::make_unique<QTextLayout>(text_.mid(start, end - start), font_);
        QList<QTextLayout::FormatRange> ranges;
        while (run < formats_.size() && formats_[run].start + formats_[run].length <= start) ++run;
        for (int r = run; r < formats_.size() && formats_[r].start < end; ++r) {
            const int from = std::max(start, formats_[r].start);
            const int to = std::min(end, formats_[r].start + formats_[r].length);
            if (to > from) ranges.push_back({from - start, to - from, formats_[r].format});
        }
        segment.layout->setFormats(ranges);
        segments_.push_back(std::move(segment));
        start = end;
    } while (start < total);
}

void FormattedText::layout(double width, bool probe) const {
    if (!probe && width == laidWidth_) return;
    cut();
    ++layouts_;
    laidWidth_ = probe ? -1 : width;
    rows_.clear();
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setAlignment(alignment_);
    const double lineWidth = wrap_ ? std::max(1.0, width) : unwrapped;
    double y = 0;
    double x = 0;  // where the next segment continues the current row
    double extent = 0;
    Row row;
    const auto finishRow = [&] {
        if (row.parts.empty()) return;
        double ascent = 0;
        double below = 0;
        for (const auto& [s, l] : row.parts) {
            const QTextLine line = segments_[std::size_t(s)].layout->lineAt(l);
            ascent = std::max(ascent, line.ascent());
            below = std::max(below, line.height() - line.ascent());
        }
        if (!rows_.empty()) y += lineSpacing_;
        for (const auto& [s, l] : row.parts) {
            QTextLine line = segments_[std::size_t(s)].layout->lineAt(l);
            line.setPosition(QPointF(line.x(), y + ascent - line.ascent()));
        }
        row.top = y;
        row.bottom = y + ascent + below;
        y = row.bottom;
        rows_.push_back(std::move(row));
        row = Row{};
    };
    bool wrapped = false;
    for (std::size_t s = 0; s < segments_.size() && !(probe && wrapped); ++s) {
        Segment& segment = segments_[s];
        QTextLayout& layout = *segment.layout;
        layout.setTextOption(option);
        layout.beginLayout();
        const QString& text = layout.text();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            if (x > 0) {
                line.setLineWidth(wrap_ ? std::max(1.0, lineWidth - x) : unwrapped);
                // A word that does not fit after the previous segment starts the next row instead
                // of being broken where the row ends.
                const int end = line.textStart() + line.textLength();
                if (wrap_ && end > 0 && end < text.size() && !isBreak(text[end - 1])) {
                    finishRow();
                    x = 0;
                    line.setLineWidth(lineWidth);
                }
            } else {
                line.setLineWidth(lineWidth);
            }
            line.setPosition(QPointF(x, 0));
            row.parts.emplace_back(static_cast<int>(s), line.lineNumber());
            const int end = line.textStart() + line.textLength();
            const bool last = end >= text.size();
            extent = std::max(extent, x + line.naturalTextWidth());
            if (last && s + 1 < segments_.size() && (end == 0 || text[end - 1] != QChar::LineSeparator)) {
                x += line.naturalTextWidth();
            } else {
                if (!last && end > 0 && text[end - 1] != QChar::LineSeparator) wrapped = true;
                finishRow();
                x = 0;
                if (probe && wrapped) break;
            }
        }
        layout.endLayout();
    }
    finishRow();
    for (Segment& segment : segments_) {
        segment.top = 1e300;
        segment.bottom = 0;
        for (int i = 0; i < segment.layout->lineCount(); ++i) {
            const QTextLine line = segment.layout->lineAt(i);
            segment.top = std::min(segment.top, line.y());
            segment.bottom = std::max(segment.bottom, line.y() + line.height());
        }
    }
    height_ = rows_.empty() ? QFontMetricsF(font_).height() : y;
    laidExtent_ = extent;
    if (probe) natural_ = wrapped ? preferredCap : std::min(extent, preferredCap);
}

double FormattedText::naturalWidth() const {
    if (!wrap_) {
        layout(unwrapped);
        return laidExtent_;
    }
    if (!natural_) layout(preferredCap, true);
    return *natural_;
}

int FormattedText::heightForWidth(int width) const {
    // Never wider than the widget may be: a layout offering more still shows it at its maximum.
    width = std::max(1, std::min(width, maximumWidth()));
    if (width == laidWidth_) return static_cast<int>(std::ceil(height_));
    for (const auto& [w, h] : heights_)
        if (w == width) return h;
    cut();
    if (segments_.size() > 1 && !isVisible()) {
        // A long text is not laid out while hidden: a container being shown lays its children
        // out once at whatever size they have before it places them. It answers an estimate
        // from the average character width, and asks for its real height once shown.
        estimated_ = true;
        const QFontMetricsF metrics(font_);
        const double rows = std::ceil(metrics.averageCharWidth() * static_cast<double>(text_.size()) / width);
        return static_cast<int>(std::ceil(rows * (metrics.height() + lineSpacing_)));
    }
    layout(width);
    const int height = static_cast<int>(std::ceil(height_));
    if (heights_.size() >= 8) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
}

QSize FormattedText::sizeHint() const {
    if (wrap_) {
        // Preferred: the whole text on one line, capped; the layout asks heightForWidth. A long
        // text answers with the height it has at its current width rather than lay it all out
        // again for a width it will not be shown at.
        const int w = static_cast<int>(std::ceil(naturalWidth()));
        if (segments_.size() > 1 && laidWidth_ > 0) return {w, static_cast<int>(std::ceil(height_))};
        return {w, heightForWidth(std::max(1, w))};
    }
    const double natural = naturalWidth();
    return {static_cast<int>(std::ceil(natural)) + 1, static_cast<int>(std::ceil(height_))};
}

QSize FormattedText::minimumSizeHint() const {
    if (!wrap_) return sizeHint();
    return {std::min(sizeHint().width(), 40), QFontMetrics(font_).height()};
}

void FormattedText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (estimated_) {
        estimated_ = false;
        updateGeometry();
    }
}

void FormattedText::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    layout(wrap_ ? width() : unwrapped);
    p.setPen(color_);
    const int from = std::min(anchor_, cursor_);
    const int to = std::max(anchor_, cursor_);
    double x = 0;
    if (!wrap_ && (alignment_ & Qt::AlignRight)) x = width() - laidExtent_;
    const QRectF clip = QRectF(event->rect()).translated(-x, 0);
    for (const Segment& segment : segments_) {
        if (segment.bottom < clip.top() || segment.top > clip.bottom()) continue;
        QVector<QTextLayout::FormatRange> selections;
        if (from >= 0 && to > from && from < segment.start + segment.length && to > segment.start) {
            QTextLayout::FormatRange selection;
            selection.start = std::max(from, segment.start) - segment.start;
            selection.length = std::min(to, segment.start + segment.length) - segment.start - selection.start;
            selection.format.setBackground(palette().highlight());
            selection.format.setForeground(palette().highlightedText());
            selections.push_back(selection);
        }
        segment.layout->draw(&p, QPointF(x, 0), selections, clip);
    }
}

int FormattedText::cursorAt(const QPointF& point) const {
    layout(wrap_ ? width() : unwrapped);
    if (rows_.empty()) return 0;
    std::size_t r = 0;
    while (r + 1 < rows_.size() && point.y() >= rows_[r].bottom + lineSpacing_) ++r;
    // The last piece of the row that starts at or before the point.
    const auto& parts = rows_[r].parts;
    std::size_t piece = 0;
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (segments_[std::size_t(parts[i].first)].layout->lineAt(parts[i].second).x() <= point.x()) piece = i;
    const Segment& segment = segments_[std::size_t(parts[piece].first)];
    return segment.start + segment.layout->lineAt(parts[piece].second).xToCursor(point.x());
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
