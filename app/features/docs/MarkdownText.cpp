#include "features/docs/MarkdownText.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <limits>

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
// A step of progressive layout: about 32,000 characters or 1,500 format runs, a few milliseconds.
constexpr std::size_t stepSegments = 16;
// Up to this many characters the steps go on to the end of the text, so its height is exact. A
// longer text is laid out only down to a screen below what shows (the steps start again as it
// is scrolled), its height past that an estimate: laying out megabytes at every width the window
// takes costs seconds, most of it for lines nobody looks at.
constexpr qsizetype eagerCharacters = 256 * 1024;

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
    flow_ = Flow{};
    rows_.clear();
    heights_.clear();
    natural_.reset();
}

void FormattedText::setRuns(const std::vector<MarkdownRun>& runs, const QFont& font, const QColor& color) {
    FormattedRuns joined;
    for (const MarkdownRun& run : runs) {
        if (run.text == QLatin1String("\n")) {
            joined.text += QChar::LineSeparator;
            continue;
        }
        QString piece = run.text;
        piece.replace(QLatin1Char('\n'), QChar::LineSeparator);
        joined.formats.push_back({static_cast<int>(joined.text.size()), static_cast<int>(piece.size()), run.format});
        joined.text += piece;
    }
    setText(std::move(joined), font, color);
}

void FormattedText::setText(FormattedRuns runs, const QFont& font, const QColor& color) {
    text_ = std::move(runs.text);
    formats_ = std::move(runs.formats);
    font_ = font;
    color_ = color;
    anchor_ = cursor_ = -1;
    cut_ = false;
    segments_.clear();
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
        while (run < formats_.size() && formats_[run].start + formats_[run].length <= start) ++run;
        Segment segment;
        segment.start = start;
        segment.length = end - start;
        segment.firstRun = run;
        segments_.push_back(std::move(segment));
        start = end;
    } while (start < total);
}

bool FormattedText::progressive() const {
    cut();
    return wrap_ && segments_.size() > stepSegments;
}

double FormattedText::laidWidth() const { return wrap_ ? std::max(1, width()) : unwrapped; }

QTextLayout& FormattedText::segmentLayout(std::size_t s) const {
    Segment& segment = segments_[s];
    if (!segment.layout) {
        const int end = segment.start + segment.length;
        segment.layout = std::make_unique<QTextLayout>(text_.mid(segment.start, segment.length), font_);
        QList<QTextLayout::FormatRange> ranges;
        for (int r = segment.firstRun; r < formats_.size() && formats_[r].start < end; ++r) {
            const int from = std::max(segment.start, formats_[r].start);
            const int to = std::min(end, formats_[r].start + formats_[r].length);
            if (to > from) ranges.push_back({from - segment.start, to - from, formats_[r].format});
        }
        segment.layout->setFormats(ranges);
    }
    return *segment.layout;
}

void FormattedText::restart(double width) const {
    cut();
    ++layouts_;
    flow_ = Flow{};
    flow_.width = width;
    rows_.clear();
}

void FormattedText::finishRow(bool provisional) const {
    Row& row = flow_.row;
    if (row.parts.empty()) return;
    double ascent = 0;
    double below = 0;
    for (const auto& [s, l] : row.parts) {
        const QTextLine line = segments_[std::size_t(s)].layout->lineAt(l);
        ascent = std::max(ascent, line.ascent());
        below = std::max(below, line.height() - line.ascent());
    }
    const double top = rows_.empty() ? flow_.y : flow_.y + lineSpacing_;
    for (const auto& [s, l] : row.parts) {
        QTextLine line = segments_[std::size_t(s)].layout->lineAt(l);
        line.setPosition(QPointF(line.x(), top + ascent - line.ascent()));
    }
    if (provisional) return;
    row.top = top;
    row.bottom = top + ascent + below;
    flow_.y = row.bottom;
    rows_.push_back(std::move(row));
    row = Row{};
}

void FormattedText::advance(std::size_t budget, double bottom, bool probe) const {
    if (flow_.done) return;
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setAlignment(alignment_);
    const double lineWidth = wrap_ ? std::max(1.0, flow_.width) : unwrapped;
    // The segments with a line in the open row are placed again once it is finished.
    const std::size_t from = flow_.row.parts.empty() ? flow_.next : std::size_t(flow_.row.parts.front().first);
    for (std::size_t laid = 0; laid < budget && flow_.next < segments_.size() && flow_.y < bottom &&
                               !(probe && flow_.wrapped);
         ++laid) {
        const std::size_t s = flow_.next++;
        QTextLayout& layout = segmentLayout(s);
        layout.setTextOption(option);
        layout.beginLayout();
        const QString& text = layout.text();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            if (flow_.x > 0) {
                line.setLineWidth(wrap_ ? std::max(1.0, lineWidth - flow_.x) : unwrapped);
                // A word that does not fit after the previous segment starts the next row instead
                // of being broken where the row ends.
                const int end = line.textStart() + line.textLength();
                if (wrap_ && end > 0 && end < text.size() && !isBreak(text[end - 1])) {
                    finishRow(false);
                    flow_.x = 0;
                    flow_.wrapped = true;
                    line.setLineWidth(lineWidth);
                }
            } else {
                line.setLineWidth(lineWidth);
            }
            line.setPosition(QPointF(flow_.x, 0));
            flow_.row.parts.emplace_back(static_cast<int>(s), line.lineNumber());
            const int end = line.textStart() + line.textLength();
            const bool last = end >= text.size();
            flow_.extent = std::max(flow_.extent, flow_.x + line.naturalTextWidth());
            if (last && s + 1 < segments_.size() && (end == 0 || text[end - 1] != QChar::LineSeparator)) {
                flow_.x += line.naturalTextWidth();
            } else {
                if (!last && end > 0 && text[end - 1] != QChar::LineSeparator) flow_.wrapped = true;
                finishRow(false);
                flow_.x = 0;
                if (probe && flow_.wrapped) break;
            }
        }
        layout.endLayout();
    }
    if (flow_.next >= segments_.size() && !(probe && flow_.wrapped)) {
        finishRow(false);
        flow_.done = true;
        if (!probe) {
            std::erase_if(heights_, [this](const auto& known) { return known.first == static_cast<int>(flow_.width); });
            if (heights_.size() >= 8) heights_.erase(heights_.begin());
            heights_.emplace_back(static_cast<int>(flow_.width), static_cast<int>(std::ceil(flowHeight())));
        }
    } else {
        finishRow(true);
    }
    for (std::size_t s = from; s < flow_.next; ++s) {
        Segment& segment = segments_[s];
        segment.top = 1e300;
        segment.bottom = 0;
        for (int i = 0; i < segment.layout->lineCount(); ++i) {
            const QTextLine line = segment.layout->lineAt(i);
            segment.top = std::min(segment.top, line.y());
            segment.bottom = std::max(segment.bottom, line.y() + line.height());
        }
    }
}

void FormattedText::layout(double width) const {
    if (flow_.width != width) restart(width);
    advance(std::numeric_limits<std::size_t>::max(), std::numeric_limits<double>::infinity());
}

void FormattedText::layOutTo(double width, double bottom) const {
    if (!progressive()) return layout(width);
    if (flow_.width != width) restart(width);
    // What is shown first, or scrolled to before the steps reach it, comes a few steps at a time.
    advance(2 * stepSegments, bottom);
    if (!flow_.done) scheduleStep();
}

void FormattedText::scheduleStep() const {
    if (stepScheduled_) return;
    stepScheduled_ = true;
    auto* self = const_cast<FormattedText*>(this);
    QTimer::singleShot(0, self, [self] {
        self->stepScheduled_ = false;
        self->step();
    });
}

double FormattedText::wantedBottom() const {
    if (text_.size() <= eagerCharacters) return std::numeric_limits<double>::infinity();
    const QRect shown = visibleRegion().boundingRect();
    if (shown.isEmpty()) return 0;
    const QWidget* top = window();
    return shown.bottom() + 1 + (top != nullptr ? top->height() : shown.height());
}

void FormattedText::step() {
    if (flow_.done || flow_.width != laidWidth() || !isVisible()) return;
    const double bottom = wantedBottom();
    if (flow_.y >= bottom) return;
    const int before = static_cast<int>(std::ceil(flowHeight()));
    const double top = flow_.y;
    advance(stepSegments, bottom);
    if (static_cast<int>(std::ceil(flowHeight())) != before) updateGeometry();
    update(QRect(0, static_cast<int>(top), width(), std::max(0, height() - static_cast<int>(top))));
    if (!flow_.done) scheduleStep();
}

double FormattedText::estimate(double width, double characters) const {
    const QFontMetricsF metrics(font_);
    const double rows = std::ceil(metrics.averageCharWidth() * characters / std::max(1.0, width));
    return rows * (metrics.height() + lineSpacing_);
}

double FormattedText::flowHeight() const {
    if (flow_.done) return rows_.empty() ? QFontMetricsF(font_).height() : flow_.y;
    // The part not laid out yet at the density of the finished rows.
    const Segment* open = flow_.row.parts.empty() ? nullptr : &segments_[std::size_t(flow_.row.parts.front().first)];
    const double settled = open != nullptr ? open->start
                                            : flow_.next == 0 ? 0
                                                              : segments_[flow_.next - 1].start + segments_[flow_.next - 1].length;
    const double total = static_cast<double>(text_.size());
    if (flow_.y > 0 && settled > 0) return flow_.y * total / settled;
    return flow_.y + estimate(flow_.width, total - settled);
}

double FormattedText::naturalWidth() const {
    if (!wrap_) {
        layout(unwrapped);
        return flow_.extent;
    }
    if (!natural_) {
        // Laid out at the cap until a line wraps, in the segments' own layouts: the flow starts
        // again afterwards. A text that has not wrapped within a step prefers the cap.
        restart(preferredCap);
        advance(stepSegments, std::numeric_limits<double>::infinity(), true);
        natural_ = flow_.wrapped || !flow_.done ? preferredCap : std::min(flow_.extent, preferredCap);
        flow_ = Flow{};
        rows_.clear();
    }
    return *natural_;
}

int FormattedText::heightForWidth(int width) const {
    // Never wider than the widget may be: a layout offering more still shows it at its maximum.
    width = std::max(1, std::min(width, maximumWidth()));
    if (flow_.width == width) return static_cast<int>(std::ceil(flowHeight()));
    for (const auto& [w, h] : heights_)
        if (w == width) return h;
    cut();
    if (segments_.size() > 1 && !isVisible()) {
        // A long text is not laid out while hidden: a container being shown lays its children
        // out once at whatever size they have before it places them. It answers an estimate
        // from the average character width, and asks for its real height once shown.
        estimated_ = true;
        return static_cast<int>(std::ceil(estimate(width, static_cast<double>(text_.size()))));
    }
    if (!progressive()) {
        layout(width);
        return static_cast<int>(std::ceil(flowHeight()));
    }
    // A long text lays out a step at the first width asked and at the width it has; other widths
    // a layout tries on the way get the estimate.
    if (flow_.width < 0 || width == this->width()) {
        restart(width);
        advance(stepSegments, std::numeric_limits<double>::infinity());
        if (!flow_.done) scheduleStep();
        return static_cast<int>(std::ceil(flowHeight()));
    }
    return static_cast<int>(std::ceil(estimate(width, static_cast<double>(text_.size()))));
}

QSize FormattedText::sizeHint() const {
    if (wrap_) {
        // Preferred: the whole text on one line, capped; the layout asks heightForWidth. A long
        // text answers with the height it has at its current width rather than lay it all out
        // again for a width it will not be shown at.
        const int w = static_cast<int>(std::ceil(naturalWidth()));
        if (segments_.size() > 1 && flow_.width > 0) return {w, static_cast<int>(std::ceil(flowHeight()))};
        if (progressive()) return {w, static_cast<int>(std::ceil(estimate(w, static_cast<double>(text_.size()))))};
        return {w, heightForWidth(std::max(1, w))};
    }
    const double natural = naturalWidth();
    return {static_cast<int>(std::ceil(natural)) + 1, static_cast<int>(std::ceil(flowHeight()))};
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
    if (flow_.width > 0 && !flow_.done) scheduleStep();
}

void FormattedText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A long text follows the width it is shown at from its first step, so the height it reports
    // is measured at that width.
    if (!isVisible() || !progressive()) return;
    if (flow_.width == laidWidth()) {
        if (!flow_.done) scheduleStep();
        return;
    }
    restart(laidWidth());
    advance(stepSegments, std::numeric_limits<double>::infinity());
    if (!flow_.done) scheduleStep();
    if (static_cast<int>(std::ceil(flowHeight())) != height()) updateGeometry();
}

void FormattedText::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    layOutTo(laidWidth(), event->rect().bottom() + 1);
    p.setPen(color_);
    const int from = std::min(anchor_, cursor_);
    const int to = std::max(anchor_, cursor_);
    double x = 0;
    if (!wrap_ && (alignment_ & Qt::AlignRight)) x = width() - flow_.extent;
    const QRectF clip = QRectF(event->rect()).translated(-x, 0);
    for (std::size_t s = 0; s < flow_.next; ++s) {
        const Segment& segment = segments_[s];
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
    layOutTo(laidWidth(), point.y() + 1);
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
    : MarkdownTextLabel(std::move(runs), JoinedText{}, std::move(style), size, weight, color, parent) {}

MarkdownTextLabel::MarkdownTextLabel(std::vector<MDInline> runs, JoinedText joined, MarkdownStyle style, double size,
                                     QFont::Weight weight, KOVA::Color color, QWidget* parent)
    : FormattedText(parent),
      runs_(std::move(runs)),
      joined_(std::move(joined)),
      style_(std::move(style)),
      size_(size),
      weight_(weight),
      color_(color) {
    if (joined_.ends.empty()) joined_ = joinedText(runs_);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &MarkdownTextLabel::rebuild);
    rebuild();
}

std::vector<MarkdownRun> MarkdownTextLabel::runs() const { return style_.attributed(runs_, size_, weight_, color_); }

QString MarkdownTextLabel::plainText() const { return QString::fromStdString(kova::plainText(runs_)); }

void MarkdownTextLabel::rebuild() {
    setText(style_.formatted(runs_, joined_, size_, weight_, color_), KOVA::systemFont(size_ * style_.scale, weight_),
            color_.current());
}

}  // namespace kova

#include "moc_MarkdownText.cpp"
