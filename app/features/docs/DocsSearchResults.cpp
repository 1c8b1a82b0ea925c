/*
 * Turns a search result into one flat list of rows and paints them through a delegate, so a hit
 * costs no widget of its own. The widget hands each new result to the model, which keeps it and
 * flattens its groups and hits into rows holding indexes into it. The view then asks the delegate
 * for heights and painting by row number, and the delegate reads row kind and excerpt back from
 * the model. Excerpts are cut at first use and kept until the next result replaces the rows. A
 * click travels back through the model to its hit and leaves by the open callback.
 */
#include "features/docs/DocsSearchResults.h"

#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/RowsOnScreen.h"
#include "design/ShapeTokens.h"
#include "docs/DocsText.h"
#include "features/docs/DocsParts.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

namespace {

// Shared by the height in sizeHint() and the clip in paint(): the two must agree, or text is cut
// early or runs under the next card.
constexpr int hitLines = 3;
const QString ellipsis = QStringLiteral("\u2026");

QFont excerptFont(bool bold) { return KOVA::systemFont(11.5, bold ? QFont::Bold : QFont::Normal); }

// The palette colours are read on every call, so a document filled during a paint has the colours
// of the current appearance.
void fillExcerpt(QTextDocument& document, const DocsExcerpt& excerpt) {
    QTextCursor cursor(&document);
    QTextCharFormat plain;
    plain.setFont(excerptFont(false));
    plain.setForeground(KOVA::Palette::textSecondary.current());
    QTextCharFormat match;
    match.setFont(excerptFont(true));
    match.setForeground(KOVA::Palette::textPrimary.current());
    QColor background = KOVA::Palette::accent.current();
    background.setAlphaF(0.28f);
    match.setBackground(background);
    match.setFontUnderline(true);
    cursor.insertText(excerpt.leading, plain);
    cursor.insertText(excerpt.match, match);
    cursor.insertText(excerpt.trailing, plain);
}

// Passes index.row() straight to the model it was given, so the view must show that same model: a
// proxy that sorts or filters in between would make the row numbers point at other rows.
class ResultsDelegate : public QStyledItemDelegate {
public:
    ResultsDelegate(DocsSearchResultsModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A view can ask for a size with an empty rectangle, and 276 then stands in for the width.
        // The floor of 80 keeps the divisor (width - 20) below well above zero.
        const int width = std::max(80, option.rect.width() > 0 ? option.rect.width() : 276);
        switch (model_->kind(index.row())) {
        case DocsSearchResultsModel::RowKind::group:
            return {width, 28};
        case DocsSearchResultsModel::RowKind::note:
            return {width, 44};
        case DocsSearchResultsModel::RowKind::hit: {
            // Lines from the excerpt's width; cheap enough for 400 rows on every keystroke.
            const DocsExcerpt& e = model_->excerpt(index.row());
            const QFontMetricsF metrics(excerptFont(false));
            // Measured in the regular font, while the match is drawn bold and lines break between
            // words; the factor 1.04 makes allowance for that. Example: a text 600 wide in a row
            // 276 wide gives 624 / 256 = 2.44, so three lines.
            const double text = metrics.horizontalAdvance(e.leading + e.match + e.trailing) * 1.04;
            // An empty excerpt still gets one line, and a long one stops at the three lines that
            // paint() shows.
            const int lines = std::clamp(static_cast<int>(std::ceil(text / (width - 20))), 1, hitLines);
            // The 14 are the card's inset of 1 above and 1 below, the 6 above the text where
            // paint() starts it, and 6 left below it.
            return {width, static_cast<int>(std::ceil(lines * metrics.lineSpacing())) + 14};
        }
        }
        return {width, 24};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The hit branch moves the origin and sets a clip; without the save and restore both would
        // carry over to the next row drawn with this painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(option.rect);
        switch (model_->kind(index.row())) {
        case DocsSearchResultsModel::RowKind::group:
            painter->setFont(KOVA::systemFont(12, QFont::DemiBold));
            painter->setPen(KOVA::Palette::textPrimary.current());
            // The 12 taken off the eliding width are the 6 on either side of the text rectangle,
            // so the ellipsis falls inside it.
            painter->drawText(r.adjusted(6, 8, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight,
                                                                static_cast<int>(r.width()) - 12));
            break;
        case DocsSearchResultsModel::RowKind::note:
            painter->setFont(KOVA::systemFont(10.5));
            painter->setPen(KOVA::Palette::textTertiary.current());
            painter->drawText(r.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                              index.data().toString());
            break;
        case DocsSearchResultsModel::RowKind::hit: {
            const QRectF card = r.adjusted(0, 1, 0, -1);
            QColor fill = KOVA::Palette::surfaceRaised.current();
            fill.setAlphaF((option.state & QStyle::State_MouseOver) ? 1.0f : 0.55f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(card, KOVA::Radius::row, KOVA::Radius::row);
            QTextDocument document;
            document.setDocumentMargin(0);
            fillExcerpt(document, model_->excerpt(index.row()));
            // The same width as in sizeHint(), row width less 20, so the text wraps as the
            // reserved height expects.
            document.setTextWidth(card.width() - 20);
            // The origin moves to the text's corner first, so the clip below is given in the
            // text's own coordinates, starting at 0, 0.
            painter->translate(card.left() + 10, card.top() + 6);
            const QFontMetricsF metrics(excerptFont(false));
            // A document that wraps to more than three lines is cut here, as the row's height was
            // capped at three; the extra 1 leaves room for the last line's lower edge.
            painter->setClipRect(QRectF(0, 0, card.width() - 20, metrics.lineSpacing() * hitLines + 1));
            document.drawContents(painter);
            break;
        }
        }
        painter->restore();
    }

private:
    DocsSearchResultsModel* model_;
};

}  // namespace

// Positions count the characters of DocsText, not bytes, so a slice does not split a multi-byte
// character. Both ends of the match are brought into the text and into order first: a range
// reaching past the end yields a shorter or empty match instead of a slice out of range.
DocsExcerpt DocsExcerpt::of(const DocSearchHit& hit) {
    const DocsText::Characters chars(hit.text);
    const std::size_t n = chars.size();
    const std::size_t low = std::min(hit.match.first, n);
    const std::size_t high = std::clamp(hit.match.last, low, n);
    // With 46 characters before the match all 46 stay; with 47 the excerpt starts at 7. An
    // ellipsis therefore replaces at least seven characters, not just one or two.
    const std::size_t start = low < 47 ? 0 : low - 40;
    // high is at most n, so the unsigned subtraction cannot wrap. With exactly 110 characters
    // left, high + 110 equals n and no ellipsis follows.
    const std::size_t end = n - high < 110 ? n : high + 110;
    DocsExcerpt out;
    out.leading = (start > 0 ? ellipsis : QString()) + QString::fromUtf8(chars.slice(start, low));
    out.match = QString::fromUtf8(chars.slice(low, high));
    out.trailing = QString::fromUtf8(chars.slice(high, end)) + (end < n ? ellipsis : QString());
    return out;
}

// Rows hold indexes into result_, so the result is stored before they are made. Two groups with 2
// and 1 hits in a truncated result give six rows: heading, hit, hit, heading, hit, note. The reset
// brackets the whole change, so the view sees either the old rows or the new ones.
void DocsSearchResultsModel::setResult(DocSearchResult result) {
    beginResetModel();
    result_ = std::move(result);
    rows_.clear();
    for (std::size_t g = 0; g < result_.groups.size(); ++g) {
        rows_.push_back({RowKind::group, g, 0});
        for (std::size_t h = 0; h < result_.groups[g].hits.size(); ++h) rows_.push_back({RowKind::hit, g, h});
    }
    if (result_.truncated) rows_.push_back({RowKind::note, 0, 0});
    // Cached excerpts are found by row number and mean nothing for new rows; each row starts with
    // an empty slot.
    excerpts_.assign(rows_.size(), std::nullopt);
    endResetModel();
}

int DocsSearchResultsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: an index that is itself a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Null for headings and the note. The row is not checked and must be in range; the pointer leads
// into result_ and lasts until the next setResult().
const DocSearchHit* DocsSearchResultsModel::hit(int row) const {
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return r.kind == RowKind::hit ? &result_.groups[r.group].hits[r.hit] : nullptr;
}

// For hit rows only, since hit() gives null for the others. The reference stays good until the
// next setResult(), because the cache is not resized in between.
const DocsExcerpt& DocsSearchResultsModel::excerpt(int row) const {
    auto& slot = excerpts_[static_cast<std::size_t>(row)];
    if (!slot) slot = DocsExcerpt::of(*hit(row));
    return *slot;
}

QVariant DocsSearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    if (role == kindRole) return static_cast<int>(r.kind);
    // The note answers before the group lookup below: its group index is a filler 0 and names no
    // page.
    if (r.kind == RowKind::note) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return QStringLiteral("Only the first 400 matches are listed. Type more to narrow the search.");
        return {};
    }
    const DocSearchGroup& group = result_.groups[r.group];
    switch (r.kind) {
    case RowKind::group:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(group.title);
        break;
    case RowKind::note:
        break;
    case RowKind::hit: {
        const DocSearchHit& h = group.hits[r.hit];
        if (role == Qt::DisplayRole) {
            const DocsExcerpt& e = excerpt(index.row());
            return e.leading + e.match + e.trailing;
        }
        // Speaks the page title and the whole line, not the cut excerpt, so a hit makes sense
        // without its heading.
        if (role == Qt::AccessibleTextRole) return QString::fromStdString(group.title + ": " + h.text);
        if (role == fileRole) return QString::fromStdString(h.file);
        if (role == lineRole) return h.line;
        break;
    }
    }
    return {};
}

DocsSearchResults::DocsSearchResults(std::function<void(const std::string&, int)> open, QWidget* parent)
    : QWidget(parent), open_(std::move(open)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("docs-search-count"));
    count_->setFont(KOVA::Typeface::caption());
    count_->setFixedHeight(28);
    count_->setContentsMargins(12, 0, 12, 0);
    // A palette stores plain colours, so they are set again at each change of appearance. The
    // label is the connection's context, which ends the connection with it.
    const auto colour = [this] {
        QPalette p = count_->palette();
        p.setColor(QPalette::WindowText, KOVA::Palette::textSecondary.current());
        count_->setPalette(p);
    };
    colour();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, count_, colour);
    column->addWidget(count_);
    column->addWidget(new Divider(Qt::Horizontal, this));
    model_ = new DocsSearchResultsModel(this);
    list_ = new RowsOnScreen<QListView>(this);
    list_->setObjectName(QStringLiteral("docs-search-results"));
    list_->setAccessibleName(QStringLiteral("Search results"));
    list_->setModel(model_);
    readRowsFromModel(*list_);
    list_->setItemDelegate(new ResultsDelegate(model_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(1);
    list_->setContentsMargins(6, 0, 6, 10);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setMouseTracking(true);
    // Rows are laid out 60 at a time with a return to the event loop between batches, so a long
    // result does not hold up typing.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(60);
    list_->viewport()->setAutoFillBackground(false);
    // A click on a hit leaves the keyboard focus, and so the caret, in the search field.
    list_->setFocusPolicy(Qt::NoFocus);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        // Headings and the note yield null here, so clicking them does nothing.
        if (const DocSearchHit* h = model_->hit(index.row())) open_(h->file, h->line);
    });
    column->addWidget(list_, 1);
}

// The model takes the result first, because countText() reads it from there.
void DocsSearchResults::setResult(DocSearchResult result) {
    model_->setResult(std::move(result));
    count_->setText(countText());
}

QString DocsSearchResults::countText() const {
    const auto& r = model_->result();
    if (r.total == 0) return QStringLiteral("No match");
    return QStringLiteral("%1 matches in %2 pages").arg(r.total).arg(r.groups.size());
}

}  // namespace kova

#include "moc_DocsSearchResults.cpp"
