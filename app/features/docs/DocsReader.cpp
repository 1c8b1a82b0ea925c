/*
 * Shows one documentation chapter as a header, a scrolling column of Markdown node views and a
 * footer with links to the neighbouring chapters. Node views are built in batches from the top:
 * the constructor makes the first, and scrolling or a jump to a node makes more, with built_
 * counting how many leading slots of views_ are filled. Chapter changes and text-size clicks leave
 * through actions_, while the marked node and scroll target are read from the store. A scroll
 * request first updates the mark, then scrolls twice on timers that a newer request cancels.
 */
#include "features/docs/DocsReader.h"

#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/docs/DocsParts.h"
#include "features/docs/DocsStore.h"
#include "features/docs/MarkdownView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

namespace {

// Shared by every reader and changed through setScrollDelays. The second wait starts when the
// first ends, so the default scrolls come at about 60 and 280 ms.
std::chrono::milliseconds firstDelay{60};
std::chrono::milliseconds secondDelay{220};
constexpr std::size_t buildBatch = 12;

QLabel* readerLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Captures the colour token, not a resolved colour, so running it again after an appearance
    // change picks up the new value. The label is the connection's context, which ends the
    // connection when the label is destroyed.
    const auto apply = [label, color] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color.current());
        label->setPalette(p);
    };
    apply();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, apply);
    return label;
}

// The header's band and the navigation cards' fill.
class Band : public QWidget {
public:
    explicit Band(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::surface.current());
    }
};

// A previous or next card: caption over title beside a chevron, the whole card a button.
class NavigationCard : public QAbstractButton {
public:
    // The capitals are for painting only; the accessible name keeps the caption as given. The
    // symbol pointer is stored without a copy, so it must outlive the card, as the string literals
    // passed here do.
    NavigationCard(const QString& caption, const QString& title, const char* symbol, bool leading, QWidget* parent)
        : QAbstractButton(parent), caption_(caption.toUpper()), title_(title), symbol_(symbol), leading_(leading) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(caption + QStringLiteral(": ") + title);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override { return {200, sizeHint().height()}; }
    QSize sizeHint() const override {
        const QFontMetrics t(KOVA::systemFont(13, QFont::DemiBold));
        const int text = std::max(t.horizontalAdvance(title_), QFontMetrics(KOVA::Typeface::label()).horizontalAdvance(caption_));
        // The extra 52 covers the side margins, the 12-pixel chevron and its gap as paintEvent
        // lays them out, with 2 to spare. A text 100 wide gives 152, which is raised to the
        // minimum of 200.
        return {std::max(200, text + 14 + 14 + 10 + 14), 10 + 14 + 2 + t.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = KOVA::Palette::surface.current();
        if (underMouse()) fill = KOVA::Palette::surfaceRaised.current();
        p.setBrush(fill);
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.drawRoundedRect(r, KOVA::Radius::control, KOVA::Radius::control);
        const double symbol = 12;
        const double symbolX = leading_ ? 14 : width() - 14 - symbol;
        Symbols::draw(p, QRectF(symbolX, (height() - symbol) / 2.0, symbol, symbol), symbol_, KOVA::Palette::accent.current());
        const QRectF text = leading_ ? QRectF(14 + symbol + 10, 10, width() - 14 - symbol - 10 - 14, height() - 20)
                                     : QRectF(14, 10, width() - 14 - symbol - 10 - 14, height() - 20);
        const Qt::Alignment side = leading_ ? Qt::AlignLeft : Qt::AlignRight;
        p.setFont(KOVA::Typeface::label());
        p.setPen(KOVA::Palette::textTertiary.current());
        const QFontMetricsF captionMetrics(KOVA::Typeface::label());
        p.drawText(QRectF(text.left(), text.top(), text.width(), captionMetrics.height()), side | Qt::AlignTop, caption_);
        p.setFont(KOVA::systemFont(13, QFont::DemiBold));
        p.setPen(KOVA::Palette::textPrimary.current());
        const QFontMetrics titleMetrics(KOVA::systemFont(13, QFont::DemiBold));
        // The layout may shrink a card to 200, below what its title needs, so the title is elided
        // to the width left beside the chevron.
        p.drawText(QRectF(text.left(), text.top() + captionMetrics.height() + 2, text.width(), titleMetrics.height()),
                   side | Qt::AlignTop, titleMetrics.elidedText(title_, Qt::ElideRight, static_cast<int>(text.width())));
    }
    // paintEvent picks the fill from underMouse(), so entering and leaving need only a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QString caption_;
    QString title_;
    const char* symbol_;
    bool leading_;
};

}  // namespace

double clampedDocsScale(double raw) {
    // NaN fails both comparisons inside std::clamp and would come back unchanged, then spread into
    // spacings and widths.
    if (std::isnan(raw)) return 0.8;
    return std::clamp(raw, 0.8, 1.8);
}

QKeySequence docsLargerTextKey() { return QKeySequence(Qt::CTRL | Qt::Key_Plus); }
QKeySequence docsSmallerTextKey() { return QKeySequence(Qt::CTRL | Qt::Key_Minus); }

// Rounding to a tenth before clamping stops repeated steps from gathering floating-point error and
// brings odd values onto the grid: 0.97 plus 0.1 becomes 1.1, and 1.8 plus 0.1 falls back to 1.8.
double steppedDocsScale(double raw, double step) { return clampedDocsScale(std::round((raw + step) * 10) / 10); }

QString DocsReader::percentText(double rawScale) {
    // Clamped like the page itself, so a raw scale of 2.5 reads 180 %, the size in use.
    return QString::number(static_cast<long long>(std::round(clampedDocsScale(rawScale) * 100))) + QStringLiteral(" %");
}

void DocsReader::setScrollDelays(std::chrono::milliseconds first, std::chrono::milliseconds second) {
    firstDelay = first;
    secondDelay = second;
}

DocsReader::DocsReader(DocsStore& store, AppModel* model, const DocChapter& chapter, double rawScale, Actions actions,
                       QWidget* parent)
    : QWidget(parent), store_(store), model_(model), actions_(std::move(actions)), file_(chapter.file), chapter_(chapter) {
    setObjectName(QStringLiteral("docs-reader-column"));
    style_.file = chapter.file;
    style_.scale = clampedDocsScale(rawScale);
    // Taken before any view is made, so the first batch already carries the mark and the
    // followMark call at the end of the constructor finds nothing to change.
    style_.markedNode = store.markedNode(chapter.file);
    style_.scriptActions = true;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader(chapter, rawScale));
    column->addWidget(new Divider(Qt::Horizontal, this));

    body_ = new SettlingScrollArea(this);
    body_->setObjectName(QStringLiteral("docs-reader"));
    // The chapter's text holds no control to take the keys: the page scrolls by them itself.
    const DocEntry* shown = store_.entry(chapter.file);
    scrollByKeys(*body_, QString::fromStdString(shown ? shown->title : chapter.title));
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(32, 24, 32, 24);
    pageRow->setSpacing(0);
    content_ = new QWidget(page);
    content_->setMaximumWidth(1080);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    // Gaps grow with the text: 12 at scale 1, 22 at scale 1.8.
    column_->setSpacing(static_cast<int>(std::lround(12 * style_.scale)));
    pageRow->addWidget(content_, 1, Qt::AlignTop);
    pageRow->addStretch(0);
    body_->setWidget(page);
    page->setAutoFillBackground(false);
    column->addWidget(body_, 1);

    // One slot per node, in document order; a null slot is a node not built yet.
    views_.assign(chapter.document.nodes.size(), nullptr);
    // The footer goes into the column before any node, so that buildUpTo can insert each view at
    // its own index and push the footer down. It must be hidden before the first batch, because
    // buildUpTo shows it once the last node is built, which for a chapter of 12 nodes or fewer is
    // at once.
    footer_ = buildFooter();
    column_->addWidget(footer_);
    column_->addStretch(1);
    footer_->hide();
    buildUpTo(std::min(views_.size(), buildBatch));
    connect(body_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillVisible(); });
    // The range changes when views are added or the window is resized, either of which can bring
    // the end of the built part near without a scroll.
    connect(body_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fillVisible(); });
    followScrollRequest();
}

QWidget* DocsReader::buildHeader(const DocChapter& chapter, double rawScale) {
    auto* header = new Band(this);
    header->setFixedHeight(38);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    const DocEntry* entry = store_.entry(chapter.file);
    // Null when the chapter has no entry or its parent isn't found; the header then shows the
    // chapter counter if there is a number, or else just the title.
    const DocEntry* parentEntry = entry ? store_.entry(entry->parent) : nullptr;
    if (parentEntry != nullptr) {
        auto* parentLink = new DocsButton("", QString::fromStdString(parentEntry->title), KOVA::systemFont(12),
                                          KOVA::Palette::accent, header);
        parentLink->setObjectName(QStringLiteral("docs-breadcrumb"));
        // A copy for the click handler, which then doesn't depend on the entry pointer staying
        // valid.
        const std::string parentFile = parentEntry->file;
        connect(parentLink, &QAbstractButton::clicked, this, [this, parentFile] { actions_.open(parentFile, std::nullopt); });
        row->addWidget(parentLink);
        auto* chevron = new DocsButton("chevron.right", QString(), KOVA::systemFont(9, QFont::Bold),
                                       KOVA::Palette::textTertiary, header);
        // A button used as a mere separator: it takes neither clicks nor focus.
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        chevron->setFocusPolicy(Qt::NoFocus);
        row->addWidget(chevron);
    } else if (entry != nullptr && entry->number) {
        int largest = 0;
        // The total is the highest chapter number, not the count of entries. Entries without a
        // number count as 0, so numbers 1, 2 and 5 give "of 5".
        for (const auto& e : store_.entries()) largest = std::max(largest, e.number.value_or(0));
        auto* counter = readerLabel(QStringLiteral("Chapter %1 of %2").arg(*entry->number).arg(largest),
                                   KOVA::Typeface::caption(), KOVA::Palette::textTertiary, header);
        counter->setObjectName(QStringLiteral("docs-chapter-counter"));
        row->addWidget(counter);
        row->addWidget(readerLabel(QStringLiteral("\u00B7"), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, header));
    }
    auto* title = readerLabel(QString::fromStdString(entry ? entry->title : chapter.title),
                             KOVA::systemFont(12.5, QFont::DemiBold), KOVA::Palette::textPrimary, header);
    title->setObjectName(QStringLiteral("docs-reader-title"));
    row->addWidget(title);
    row->addStretch(1);

    std::vector<MarkdownHeading> sections;
    for (const auto& h : chapter.document.headings())
        if (h.level == 2) sections.push_back(h);
    if (!sections.empty()) {
        auto* menuButton = new DocsButton("list.bullet.indent", QStringLiteral("On this page"), KOVA::systemFont(12),
                                          KOVA::Palette::textSecondary, header);
        menuButton->setObjectName(QStringLiteral("docs-sections"));
        auto* menu = new QMenu(menuButton);
        menu->setObjectName(QStringLiteral("docs-sections-menu"));
        for (const auto& h : sections) {
            const std::string anchor = h.anchor;
            const std::string file = chapter.file;
            // A section of this same chapter is reached by the same open action as another
            // chapter, with the anchor added.
            menu->addAction(menuText(QString::fromStdString(h.title)), this, [this, file, anchor] { actions_.open(file, anchor); });
        }
        connect(menuButton, &QAbstractButton::clicked, menuButton,
                [menuButton, menu] { menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height()))); });
        row->addWidget(menuButton);
    }

    auto* sizes = new QHBoxLayout();
    sizes->setSpacing(2);
    auto* smaller = new DocsButton("textformat.size.smaller", QString(), KOVA::systemFont(13), KOVA::Palette::textSecondary,
                                   header);
    smaller->setFrame(QSize(24, 22));
    smaller->setObjectName(QStringLiteral("docs-text-smaller"));
    smaller->setToolTip(
        QStringLiteral("Smaller text (%1)").arg(docsSmallerTextKey().toString(QKeySequence::NativeText)));
    smaller->setAccessibleName(QStringLiteral("Smaller text"));
    // The test uses the raw scale. NaN is shown as 80 %, the lower limit, but it fails the
    // comparison, so it needs its own check to disable the button.
    smaller->setEnabled(!(rawScale <= 0.8) && !std::isnan(rawScale));
    connect(smaller, &QAbstractButton::clicked, this, [this] { actions_.smaller(); });
    auto* percent = readerLabel(percentText(rawScale), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, header);
    percent->setObjectName(QStringLiteral("docs-text-size"));
    percent->setAccessibleName(QStringLiteral("Text size"));
    // A fixed width keeps the buttons on either side in place whether the text is "80 %" or "180
    // %".
    percent->setFixedWidth(44);
    percent->setAlignment(Qt::AlignCenter);
    auto* larger = new DocsButton("textformat.size.larger", QString(), KOVA::systemFont(13), KOVA::Palette::textSecondary,
                                  header);
    larger->setFrame(QSize(24, 22));
    larger->setObjectName(QStringLiteral("docs-text-larger"));
    larger->setToolTip(
        QStringLiteral("Larger text (%1)").arg(docsLargerTextKey().toString(QKeySequence::NativeText)));
    larger->setAccessibleName(QStringLiteral("Larger text"));
    larger->setEnabled(!(rawScale >= 1.8));
    connect(larger, &QAbstractButton::clicked, this, [this] { actions_.larger(); });
    sizes->addWidget(smaller);
    sizes->addWidget(percent);
    sizes->addWidget(larger);
    row->addLayout(sizes);
    return header;
}

QWidget* DocsReader::buildFooter() {
    auto* footer = new QWidget(content_);
    // The row spans the column up to its own limit, from the leading edge: the previous card at
    // its leading end, the next one at its trailing end.
    auto* outer = new QHBoxLayout(footer);
    outer->setContentsMargins(0, 24, 0, 0);
    outer->setSpacing(0);
    auto* rowHost = new QWidget(footer);
    rowHost->setObjectName(QStringLiteral("docs-footer"));
    // 900 at scale 1. From scale 1.2 up this reaches 1080, and the content's own maximum width
    // becomes the limit.
    rowHost->setMaximumWidth(static_cast<int>(std::lround(900 * style_.scale)));
    auto* row = new QHBoxLayout(rowHost);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    if (const DocEntry* previous = store_.neighbour(file_, -1)) {
        auto* card = new NavigationCard(QStringLiteral("Previous"), QString::fromStdString(previous->title), "chevron.left",
                                        true, rowHost);
        card->setObjectName(QStringLiteral("docs-previous"));
        const std::string file = previous->file;
        connect(card, &QAbstractButton::clicked, this, [this, file] { actions_.open(file, std::nullopt); });
        row->addWidget(card);
    }
    // Stays even when there is no previous chapter, so a lone next card still sits at the trailing
    // end.
    row->addStretch(1);
    if (const DocEntry* next = store_.neighbour(file_, 1)) {
        auto* card = new NavigationCard(QStringLiteral("Next"), QString::fromStdString(next->title), "chevron.right", false,
                                        rowHost);
        card->setObjectName(QStringLiteral("docs-next"));
        const std::string file = next->file;
        connect(card, &QAbstractButton::clicked, this, [this, file] { actions_.open(file, std::nullopt); });
        row->addWidget(card);
    }
    outer->addWidget(rowHost, 1);
    outer->addStretch(0);
    return footer;
}

MarkdownNodeView* DocsReader::makeView(std::size_t index) {
    // The view gets style_ as it stands now, so followMark must set the new mark before calling
    // this.
    return MarkdownNodeView::borrowing(chapter_.document.nodes[index], style_, model_, content_);
}

void DocsReader::buildUpTo(std::size_t count) {
    // Callers may ask past the end, as with an index plus a whole batch. A count at or below
    // built_ builds nothing, since views are only ever added here.
    count = std::min(count, views_.size());
    const std::size_t before = built_;
    while (built_ < count) {
        views_[built_] = makeView(built_);
        // Node index and layout position are equal because only the footer and stretch follow.
        // With 12 built and a count of 24, nodes 12 to 23 go in just ahead of the footer.
        column_->insertWidget(static_cast<int>(built_), views_[built_]);
        ++built_;
    }
    // Qt puts new widgets at the end of the focus chain, behind the footer cards made earlier, so
    // the order is set again after each batch.
    if (built_ != before) keepTabOrder(*this);
    if (built_ == views_.size()) footer_->show();
}

void DocsReader::fillVisible() {
    // Building can change the scroll range and call this again through rangeChanged; filling_
    // stops that nested call.
    if (filling_ || built_ >= views_.size()) return;
    filling_ = true;
    // Build ahead while the built part ends less than two screens below what is shown.
    QScrollBar* bar = body_->verticalScrollBar();
    const int viewport = body_->viewport()->height();
    // The maximum is the value at which the page's end is in view, so this asks whether at most
    // two viewports remain below. With a viewport of 600 and a maximum of 1800, building starts at
    // value 600.
    if (bar->value() + 2 * viewport >= bar->maximum()) {
        buildUpTo(built_ + buildBatch);
        QPointer<DocsReader> self(this);
        // The range is current only after the layout has run, so the check is repeated from the
        // event loop. It goes on until enough lies below or all nodes are built, which matters
        // when a batch of short nodes doesn't fill the screen.
        QTimer::singleShot(0, this, [self] {
            if (self) self->fillVisible();
        });
    }
    filling_ = false;
}

// Returns null for an unknown id and also for a node that hasn't been built yet.
MarkdownNodeView* DocsReader::nodeView(int id) {
    const auto& nodes = chapter_.document.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == id) return views_[i];
    return nullptr;
}

void DocsReader::followMark() {
    const auto marked = store_.markedNode(file_);
    if (marked == style_.markedNode) return;
    const auto previous = style_.markedNode;
    style_.markedNode = marked;
    const auto& nodes = chapter_.document.nodes;
    bool made = false;
    // Only the blocks losing and gaining the mark are remade: a move from node 4 to node 9
    // replaces those two. Nodes not built yet take the new mark from style_ when their turn comes.
    const auto remade = [&](std::size_t i) {
        return nodes[i].id == previous.value_or(-1) || nodes[i].id == marked.value_or(-1);
    };
    // A marked block is made anew, with its buttons, one of which may hold the focus.
    std::optional<FocusAcrossRebuild> focus;
    // The focus must be recorded while the old view still holds it, so this pass runs before any
    // replacement. The object is declared outside the loops so that it lasts until the new views
    // and tab order are in place.
    for (std::size_t i = 0; i < built_ && !focus; ++i)
        if (remade(i) && holdsFocus(*views_[i])) focus.emplace(*this);
    for (std::size_t i = 0; i < built_; ++i) {
        if (!remade(i)) continue;
        MarkdownNodeView* fresh = makeView(i);
        // replaceWidget hands back the old layout item, which the caller owns; deleting it leaves
        // the old view alive as a child of content_. The view is therefore hidden at once and
        // deleted from the event loop, after any of its own code on the call stack has returned.
        delete column_->replaceWidget(views_[i], fresh);
        views_[i]->hide();
        views_[i]->deleteLater();
        views_[i] = fresh;
        made = true;
    }
    if (made) keepTabOrder(*this);
}

void DocsReader::followScrollRequest() {
    // Remaking marked blocks can change heights, so it comes before any scrolling.
    followMark();
    // Stored before the check for a node, so a newer token stops timers still waiting on an older
    // one even when there is nothing to scroll to.
    pendingToken_ = store_.scrollToken();
    const auto node = store_.scrollNode();
    if (!node) return;
    const int token = pendingToken_;
    const int id = *node;
    QPointer<DocsReader> self(this);
    QTimer::singleShot(firstDelay, this, [self, token, id] {
        if (!self || self->pendingToken_ != token) return;
        self->scrollToNode(id);
        // The second scroll corrects the position if heights above the node changed after the
        // first. It checks the token again, since a new request may arrive between the two.
        QTimer::singleShot(secondDelay, self.data(), [self, token, id] {
            if (!self || self->pendingToken_ != token) return;
            self->scrollToNode(id);
        });
    });
}

void DocsReader::scrollToNode(int id) {
    const auto& nodes = chapter_.document.nodes;
    std::size_t index = nodes.size();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == id) index = i;
    if (index == nodes.size()) return;
    // Goes a batch beyond the target so that there is content below it, without which it could not
    // be scrolled up to the top.
    buildUpTo(index + buildBatch);
    // Views just built have no final position until the layouts run. Activating the inner layout,
    // then the outer, and resizing the page makes both the mapped position and the scroll range
    // current before they are used.
    content_->layout()->activate();
    body_->widget()->layout()->activate();
    body_->widget()->adjustSize();
    const QPoint top = views_[index]->mapTo(body_->widget(), QPoint(0, 0));
    // The scroll bar limits the value to its range, so a node near the chapter's end may stop
    // below the top edge.
    body_->verticalScrollBar()->setValue(top.y());
}

std::optional<int> DocsReader::topNode() const {
    const int y = body_->verticalScrollBar()->value();
    std::optional<int> found;
    for (std::size_t i = 0; i < built_; ++i) {
        const QPoint top = views_[i]->mapTo(body_->widget(), QPoint(0, 0));
        // Tops increase down the column, so the last one at or above the view's edge wins, with 4
        // pixels of slack. At a scroll value of 500, tops of 300, 503 and 700 give the node at
        // 503. At value 0 the page's top margin of 24 puts even the first node beyond the slack,
        // and the result is empty.
        if (top.y() > y + 4) break;
        found = chapter_.document.nodes[i].id;
    }
    return found;
}

}  // namespace kova

#include "moc_DocsReader.cpp"
