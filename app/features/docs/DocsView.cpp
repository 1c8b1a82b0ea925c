/*
 * Puts the documentation screen together: a sidebar with search, contents or results, and a stack
 * showing the reader of the current chapter. The model owns the chosen chapter and the search
 * text; user actions write to it, and its signals lead back here to refresh the sidebar and
 * reader. The store supplies chapters, expansion and scroll requests, and is loaded when the
 * screen is first shown. Contents rows and the reader are rebuilt rather than updated, so the
 * refresh methods carry focus and scroll position across. Opening a chapter sets it in the model
 * first and then asks the store to scroll, because only a reader of the current chapter follows a
 * request.
 */
#include "features/docs/DocsView.h"

#include "design/ControlAccessibility.h"
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/SettlingScrollArea.h"
#include "design/SurfaceBand.h"
#include "design/SymbolText.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/FieldColours.h"
#include "design/Panel.h"
#include "design/ScriptRunCache.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "docs/DocsText.h"
#include "features/docs/DocsParts.h"
#include "features/docs/DocsReader.h"
#include "features/docs/DocsSearchResults.h"
#include "features/docs/DocsStore.h"
#include "features/settings/SettingsLaunchOption.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"
#include "shell/LaunchOptions.h"
#include "shell/ScreenRegistry.h"
#include "shell/SettingsStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kova {

namespace {

const char* const scaleKey = "docs.textScale";
const QString missingChapter = QStringLiteral("That chapter is not part of this build of the documentation.");

// The tint is set again at each change of appearance, since a palette holds plain colours; the
// label is the connection's context, so the connection ends with it.
QLabel* noteLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(KOVA::systemFont(10.5));
    label->setWordWrap(true);
    const auto apply = [label] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, KOVA::Palette::textTertiary.current());
        label->setPalette(p);
    };
    apply();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, apply);
    return label;
}

// One row of the contents: number (or page symbol), title, and the expand button of a chapter
// with pages. The whole row opens the chapter.
class ChapterRow : public QAbstractButton {
public:
    // Whether the row is current or unfolded is fixed here; the view makes new rows when either
    // changes. The expand button is a child with clicks of its own, so pressing it runs toggle and
    // does not open the chapter.
    ChapterRow(const DocEntry& entry, bool current, bool expanded, std::function<void()> toggle, QWidget* parent)
        : QAbstractButton(parent), entry_(entry), current_(current) {
        setObjectName(QString::fromStdString("docs-chapter-" + entry.file));
        setFixedHeight(26);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromStdString(entry.title));
        setCheckable(false);
        setAccessibleSelected(*this, current);
        if (entry.hasChildren) {
            expand_ = new DocsButton(expanded ? "chevron.down" : "chevron.right", QString(), KOVA::systemFont(11),
                                     KOVA::Palette::textTertiary, this);
            expand_->setFrame(QSize(20, 20));
            expand_->setObjectName(QString::fromStdString("docs-chapter-expand-" + entry.file));
            expand_->setAccessibleName(QString::fromStdString((expanded ? "Hide the pages of " : "Show the pages of ") +
                                                              entry.title));
            connect(expand_, &QAbstractButton::clicked, this, std::move(toggle));
        }
    }

protected:
    // The row has no layout, so its button is placed by hand, ending 4 from the right edge. The
    // title in paintEvent() stops at width - 28, which leaves a gap of 4 before the button.
    void resizeEvent(QResizeEvent*) override {
        if (expand_) expand_->setGeometry(width() - 24, (height() - 20) / 2, 20, 20);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (current_ || underMouse()) {
            QColor fill = KOVA::Palette::surfaceRaised.current();
            if (!current_) fill.setAlphaF(0.5f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), KOVA::Radius::row, KOVA::Radius::row);
        }
        // The pen is already off here, because a current row has passed through the branch above.
        if (current_) {
            p.setBrush(KOVA::Palette::accent.current());
            p.drawRoundedRect(QRectF(0, (height() - 14) / 2.0, 2.5, 14), 1.25, 1.25);
        }
        // A numbered chapter has its cell from 4 to 24 and its title from 32. An entry without a
        // number is moved in by 14: cell from 18 to 38, title from 46.
        const double cellLeft = entry_.number ? 0 : 14;
        const QRectF cell(cellLeft + 4, 0, 20, height());
        if (entry_.number) {
            p.setFont(KOVA::systemFont(11.5, QFont::DemiBold));
            p.setPen(current_ ? KOVA::Palette::accent.current() : KOVA::Palette::textTertiary.current());
            p.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, QString::number(*entry_.number));
        } else {
            // Drawn against the cell's right edge, as the numbers are, so the gap to the title
            // stays 8 in both cases.
            Symbols::draw(p, QRectF(cell.right() - 12, (height() - 12) / 2.0, 12, 12), "doc.text",
                          KOVA::Palette::textTertiary.current());
        }
        const double titleLeft = cell.right() + 8;
        const double titleRight = width() - (expand_ ? 28 : 6);
        const QFont font = KOVA::systemFont(12.5, current_ ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(current_ ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current());
        // Measured in the font just chosen: the current row's heavier title is wider and is elided
        // sooner.
        const QFontMetrics metrics(font);
        p.drawText(QRectF(titleLeft, 0, titleRight - titleLeft, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(QString::fromStdString(entry_.title), Qt::ElideRight,
                                      static_cast<int>(titleRight - titleLeft)));
    }
    // The hover fill depends on underMouse(), so the row repaints when the pointer enters and when
    // it leaves.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    DocEntry entry_;
    bool current_;
    DocsButton* expand_ = nullptr;
};

// Counts characters, not bytes, without the spaces and tabs at either end; those inside count. "a
// b" gives 3 and a text of blanks gives 0. refreshSidebar() uses it to decide whether a search is
// long enough.
std::size_t trimmedCharacters(const std::string& text) {
    const DocsText::Characters chars(DocsText::validUTF8(text));
    std::size_t from = 0;
    std::size_t to = chars.size();
    const auto blank = [&](std::size_t k) { return chars.at(k) == U' ' || chars.at(k) == U'\t'; };
    while (from < to && blank(from)) ++from;
    while (to > from && blank(to - 1)) --to;
    return to - from;
}

}  // namespace

void DocsView::registerScreen() {
    // The lambda captures nothing, so the registry can keep it and call it for each new screen;
    // the view belongs to the parent it is given.
    ScreenRegistry::shared().set(AppSection::docs,
                                 [](AppModel& model, QWidget* parent) -> QWidget* { return new DocsView(model, parent); });
}

// The sidebar is built first, because it creates the search field that the find shortcut, the
// focus proxy and searchTextChanged() use. The signals are connected before the closing call to
// searchTextChanged(), and the store is not loaded here but at the first show.
DocsView::DocsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), store_(new DocsStore(model, this)) {
    setObjectName(QStringLiteral("docs-root"));
    setAccessibleName(QStringLiteral("Documentation"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    row->addWidget(new Divider(Qt::Vertical, this));
    // The order of the pages matters: refreshReader() picks them by number, 0 for loading, 1 for
    // unavailable and 2 for ready without a chapter. A reader is added behind them and chosen by
    // pointer.
    readerStack_ = new QStackedWidget(this);
    auto* loading = new QWidget(readerStack_);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new DocsSpinner(24, loading), 0, Qt::AlignCenter);
    readerStack_->addWidget(loading);
    auto* unavailable = new EmptyState("book.closed", QStringLiteral("Documentation not found"),
                                       QStringLiteral("The KOVA Script documentation is missing from this copy of the "
                                                      "application. Reinstall KOVA DJ to restore it."),
                                       {}, {}, readerStack_);
    unavailable->setObjectName(QStringLiteral("docs-unavailable"));
    readerStack_->addWidget(unavailable);
    readerStack_->addWidget(new QWidget(readerStack_));  // ready, no chapter
    row->addWidget(readerStack_, 1);

    // A null action marks the find entry, which puts the focus in the search field instead of
    // calling a method.
    struct Key {
        const char* name;
        const char* title;
        QKeySequence key;
        void (DocsView::*action)();
    };
    const Key keys[] = {
        {"docs-key-find", "Find in Documentation", QKeySequence(Qt::CTRL | Qt::Key_F), nullptr},
        {"docs-key-larger", "Larger Text", docsLargerTextKey(), &DocsView::largerText},
        {"docs-key-larger-equal", "Larger Text", QKeySequence(Qt::CTRL | Qt::Key_Equal), &DocsView::largerText},
        {"docs-key-smaller", "Smaller Text", docsSmallerTextKey(), &DocsView::smallerText},
        {"docs-key-actual", "Actual Size", QKeySequence(Qt::CTRL | Qt::Key_0), &DocsView::actualSize},
    };
    for (const Key& k : keys) {
        auto* action = new QAction(QString::fromLatin1(k.title), this);
        action->setObjectName(QString::fromLatin1(k.name));
        action->setShortcut(k.key);
        // Window-wide while the screen is shown, wherever the focus is; they leave with it.
        action->setShortcutContext(Qt::WindowShortcut);
        if (k.action != nullptr) {
            connect(action, &QAction::triggered, this, k.action);
        } else {
            connect(action, &QAction::triggered, this, [this] { search_->setFocus(Qt::ShortcutFocusReason); });
        }
        // A shortcut works only while its action belongs to a widget; creating it with this view
        // as parent is not enough.
        addAction(action);
        shortcuts_.push_back(action);
    }
    // Arriving on the screen puts the caret in the search, the screen's first field.
    setFocusProxy(search_);

    connect(store_, &DocsStore::loaded, this, &DocsView::storeLoaded);
    // Folding keeps the list where it is; the current row is not brought to the middle.
    connect(store_, &DocsStore::expandedChanged, this, [this] { refreshContents(false); });
    // Node numbers repeat from chapter to chapter, so a reader that does not show the current
    // chapter must not follow the request: it would scroll to an unrelated node.
    connect(store_, &DocsStore::scrollRequested, this, [this] {
        if (reader_ != nullptr && currentFile() == reader_->file()) reader_->followScrollRequest();
    });
    connect(&model_, &AppModel::docsChapterChanged, this, [this] {
        refreshContents(false);
        refreshReader();
    });
    connect(&model_, &AppModel::docsSearchChanged, this, &DocsView::searchTextChanged);
    // The model may already hold a search from before this view existed, and no signal will
    // announce it.
    searchTextChanged();
    SettingsLaunchOption::attach(this, model_.options());
}

DocsView::~DocsView() = default;

// Creates the search field, clear button, contents area and results that the other methods use
// without a null check, so it must run before any of them. Text flows one way round: the field
// writes to the model, and the model's signal comes back to searchTextChanged().
QWidget* DocsView::buildSidebar() {
    auto* sidebar = new SurfaceBand(this);
    sidebar->setObjectName(QStringLiteral("docs-sidebar"));
    sidebar->setFixedWidth(288);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* barHost = new QWidget(sidebar);
    auto* barMargins = new QVBoxLayout(barHost);
    barMargins->setContentsMargins(12, 12, 12, 12);
    searchBar_ = new RoundedFill(KOVA::Palette::well, 0.7, KOVA::Radius::control, barHost);
    searchBar_->setBorder(KOVA::Palette::hairline);
    searchBar_->setFixedHeight(30);
    auto* bar = new QHBoxLayout(searchBar_);
    bar->setContentsMargins(8, 0, 6, 0);
    bar->setSpacing(6);
    // A picture, not a control: assistive technology meets the search field only.
    auto* glass = new SymbolText(searchBar_);
    glass->setSymbol("magnifyingglass");
    glass->setFont(KOVA::systemFont(12));
    glass->setColor(KOVA::Palette::textTertiary);
    glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->addWidget(glass);
    search_ = new QLineEdit(searchBar_);
    search_->setObjectName(QStringLiteral("docs-search"));
    search_->setPlaceholderText(QStringLiteral("Search the documentation"));
    search_->setAccessibleName(QStringLiteral("Search the documentation"));
    search_->setFrame(false);
    search_->setFont(KOVA::systemFont(12.5));
    clearFieldBackground(search_);
    // Lets eventFilter() see Escape and the focus changes without a field class of its own.
    search_->installEventFilter(this);
    // Any change of the text searches: typed, or set whole by a screen reader (which edits no
    // key). The field follows the model's search with its signals blocked.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setDocsSearch(text.toStdString()); });
    bar->addWidget(search_, 1);
    // The outlined symbol: tinted in one colour, the filled one's cross disappears into its disc.
    clear_ = new DocsButton("xmark.circle", QString(), KOVA::systemFont(12), KOVA::Palette::textTertiary, searchBar_);
    clear_->setObjectName(QStringLiteral("docs-search-clear"));
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    // Pressing the button leaves the caret in the search field, ready for the next search.
    clear_->setFocusPolicy(Qt::NoFocus);
    // Clears the model, not the field; the field empties when the model's signal comes back.
    connect(clear_, &QAbstractButton::clicked, this, [this] { model_.setDocsSearch(""); });
    bar->addWidget(clear_);
    barMargins->addWidget(searchBar_);
    column->addWidget(barHost);
    column->addWidget(new Divider(Qt::Horizontal, sidebar));

    // refreshSidebar() picks these pages by number: 0 loading, 1 unavailable, 2 contents, 3
    // results. A new page belongs at the end, or the numbers there must change too.
    sidebarStack_ = new QStackedWidget(sidebar);
    auto* loading = new QWidget(sidebarStack_);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new DocsSpinner(16, loading), 0, Qt::AlignCenter);
    sidebarStack_->addWidget(loading);
    sidebarStack_->addWidget(new QWidget(sidebarStack_));  // unavailable: nothing
    contents_ = new SettlingScrollArea(sidebarStack_);
    contents_->setObjectName(QStringLiteral("docs-chapters"));
    contents_->setFrameShape(QFrame::NoFrame);
    contents_->setWidgetResizable(true);
    contents_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contents_->viewport()->setAutoFillBackground(false);
    auto* contentsPage = new QWidget(sidebarStack_);
    auto* contentsColumn = new QVBoxLayout(contentsPage);
    contentsColumn->setContentsMargins(0, 0, 0, 0);
    contentsColumn->setSpacing(0);
    contentsColumn->addWidget(contents_, 1);
    sidebarStack_->addWidget(contentsPage);
    // A hit carries its line, which makes the store mark the found node as well as scroll to it.
    results_ = new DocsSearchResults([this](const std::string& file, int line) { open(file, std::nullopt, line); },
                                     sidebarStack_);
    sidebarStack_->addWidget(results_);
    column->addWidget(sidebarStack_, 1);
    return sidebar;
}

// The folder is read when the screen is first shown, not when it is built. A widget can be shown
// many times, so the flag lets only the first one through.
void DocsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    store_->load();
}

void DocsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

// Escape is used up here: the search is cleared, the field gives up the focus and neither it nor
// its parents see the key. Focus events are merely observed for the border colour and go on to the
// field.
bool DocsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            model_.setDocsSearch("");
            search_->clearFocus();
            return true;
        }
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            searchBar_->setBorder(event->type() == QEvent::FocusIn ? KOVA::Palette::accent : KOVA::Palette::hairline);
    }
    return QWidget::eventFilter(watched, event);
}

// The launch options come last: they look chapters up in the loaded store, and their scroll
// requests need a reader that already exists.
void DocsView::storeLoaded() {
    refreshSidebar();
    refreshReader();
    applyLaunchOptions();
}

// The model's choice counts only if the store knows that chapter; otherwise the first entry stands
// in. While the store is loading there are no entries, so there is no current file.
std::optional<std::string> DocsView::currentFile() const {
    const auto& chosen = model_.docsChapter();
    if (chosen && store_->chapter(*chosen) != nullptr) return chosen;
    if (!store_->entries().empty()) return store_->entries().front().file;
    return std::nullopt;
}

void DocsView::open(const std::string& file, const std::optional<std::string>& anchor, std::optional<int> line) {
    // Checked before anything changes, so a link to an unknown chapter shows a notice and leaves
    // the current chapter and its mark alone.
    if (store_->chapter(file) == nullptr) {
        model_.showNotice(missingChapter.toStdString());
        return;
    }
    // The chapter is set before the scroll is asked for, since the scrollRequested slot ignores a
    // request while the reader shows another chapter.
    model_.setDocsChapter(file);
    store_->target(file, anchor, line, std::nullopt);
}

// Returns false for other schemes, so the caller can tell that the link was not handled here. True
// means it was taken, even if the chapter is unknown and a notice appears.
bool DocsView::handleLink(const QUrl& url) {
    if (url.scheme() != QLatin1String("kovadoc")) return false;
    // The path starts with a slash, which mid(1) removes: "/loops.md" becomes "loops.md", the form
    // the chapters are keyed by.
    const std::string file = url.path(QUrl::FullyDecoded).mid(1).toStdString();
    std::optional<std::string> anchor;
    if (url.hasFragment()) anchor = url.fragment(QUrl::FullyDecoded).toStdString();
    open(file, anchor, std::nullopt);
    return true;
}

// An argument wins over a stored value, and the last of several equal arguments wins:
// "-KOVADocsLine 12 -KOVADocsLine 40" gives "40". A name at the very end has no value after it and
// is ignored. Stored numbers and flags are turned into text, so callers parse a single form.
std::optional<std::string> DocsView::launchText(const std::vector<std::string>& arguments, const SettingsStore& defaults,
                                                const std::string& key) {
    std::optional<std::string> given;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-" + key) given = arguments[i + 1];
    if (given) return given;
    if (const auto stored = defaults.object(key)) {
        if (const auto* text = std::get_if<std::string>(&*stored)) return *text;
        if (const auto* number = std::get_if<double>(&*stored)) {
            // Read back by parseScale: a point in every locale, never the locale's comma.
            char text[32];
            // The shortest form of a double that reads back exactly takes at most 24 characters,
            // so 32 are enough. No terminating zero is written, hence the length comes from the
            // returned pointer.
            const auto written = std::to_chars(text, text + sizeof text, *number);
            return std::string(text, written.ptr);
        }
        if (const auto* integer = std::get_if<std::int64_t>(&*stored)) return std::to_string(*integer);
        if (const auto* flag = std::get_if<bool>(&*stored)) return *flag ? "YES" : "NO";
    }
    return std::nullopt;
}

// Text that is no number, an infinity and not-a-number give nothing. The range is not checked
// here.
std::optional<double> DocsView::parseScale(const std::string& text) {
    const std::optional<double> value = parseLaunchNumber(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Runs once, however often the store reports loaded. The order counts: the chapter comes first,
// because the line and the first code block are then looked for in whichever chapter is current.
void DocsView::applyLaunchOptions() {
    if (appliedLaunchOptions_) return;
    appliedLaunchOptions_ = true;
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
    const SettingsStore& defaults = model_.settings().defaults();
    const auto& chapters = store_->chapters();

    if (const auto wanted = launchText(arguments, defaults, "KOVADocsChapter")) {
        std::optional<std::string> file;
        if (chapters.contains(*wanted)) {
            file = *wanted;
        } else {
            // Tried only when no chapter has exactly the given name. "loops.md" finds
            // "03-loops.md" by its ending, and "loops" finds "loops.md" by the added suffix. The
            // map is sorted by file name, so the first match in that order wins.
            for (const auto& [key, chapter] : chapters) {
                if (key.ends_with(*wanted) || key == *wanted + ".md") {
                    file = key;
                    break;
                }
            }
        }
        if (file) open(*file, std::nullopt, std::nullopt);
    }
    if (const auto text = launchText(arguments, defaults, "KOVADocsLine")) {
        const auto line = parseLaunchInteger(*text);
        if (line && currentFile()) open(*currentFile(), std::nullopt, *line);
    }
    if (const auto search = launchText(arguments, defaults, "KOVADocsSearch"); search && !search->empty())
        model_.setDocsSearch(*search);
    // Goes through setTextScale(), so a scale given at launch is stored and still applies at later
    // starts.
    if (const auto text = launchText(arguments, defaults, "KOVADocsScale")) {
        if (const auto scale = parseScale(*text)) setTextScale(*scale);
    }
    const auto runFirst = launchText(arguments, defaults, "KOVADocsRunFirst");
    if (runFirst && settingsTextIsTrue(*runFirst)) {
        const auto file = currentFile();
        const DocChapter* chapter = file ? store_->chapter(*file) : nullptr;
        if (chapter != nullptr) {
            // Takes the first block in one of the three script languages and stops there. The run
            // goes through the shared cache under the block's text, and naming the node makes the
            // store mark it as well as scroll to it.
            for (const auto& block : chapter->document.codeBlocks()) {
                if (block.language != "kovadj" && block.language != "kova" && block.language != "kovascript") continue;
                ScriptRunCache::shared().run(block.text, true);
                store_->target(*file, std::nullopt, std::nullopt, block.topLevelID);
                break;
            }
        }
    }
    // Without launch options no target() call has unfolded anything, so the current chapter and
    // its parent are unfolded here. For a chapter without pages this changes nothing in the list.
    if (const auto file = currentFile()) {
        store_->expand(*file);
        if (const DocEntry* e = store_->entry(*file); e != nullptr && e->parent) store_->expand(*e->parent);
    }
}

// The stored raw value, 1.0 when none is stored.
double DocsView::textScale() const { return model_.standardDefaults().number(scaleKey).value_or(1.0); }

// Stores before refreshing, as refreshReader() reads the scale back and builds a new reader when
// it differs from the one on show.
void DocsView::setTextScale(double raw) {
    model_.standardDefaults().set(scaleKey, raw);
    refreshReader();
}

void DocsView::largerText() { setTextScale(steppedDocsScale(textScale(), 0.1)); }
void DocsView::smallerText() { setTextScale(steppedDocsScale(textScale(), -0.1)); }
void DocsView::actualSize() { setTextScale(1.0); }

// Runs for every change of the model's search, including those the field itself caused.
void DocsView::searchTextChanged() {
    const QString text = QString::fromStdString(model_.docsSearch());
    // Typing arrives here with the text already equal. Setting it again would move the caret to
    // the end, so the field is touched only when it differs, and then with signals blocked so the
    // change does not go back to the model.
    if (search_->text() != text) {
        const QSignalBlocker block(search_);
        search_->setText(text);
    }
    clear_->setVisible(!text.isEmpty());
    // The mark belongs to a search match and goes when the search is emptied; clearMark() does
    // nothing if there is none.
    if (text.isEmpty()) store_->clearMark();
    refreshSidebar();
}

// Shows the page for the store's phase and, once ready, contents or results according to the
// length of the search.
void DocsView::refreshSidebar() {
    switch (store_->phase()) {
    case DocsStore::Phase::loading:
        sidebarStack_->setCurrentIndex(0);
        return;
    case DocsStore::Phase::unavailable:
        sidebarStack_->setCurrentIndex(1);
        return;
    case DocsStore::Phase::ready:
        break;
    }
    const std::string& text = model_.docsSearch();
    // Fewer than two characters count as no search yet. Trimming serves this count only: the
    // search below gets the text as typed.
    if (trimmedCharacters(text) < 2) {
        // True when the contents come back after results or appear for the first time after
        // loading. The current row is then centred; otherwise the list keeps its place.
        const bool wasResults = showingResults_ || sidebarStack_->currentIndex() != 2;
        showingResults_ = false;
        sidebarStack_->setCurrentIndex(2);
        refreshContents(wasResults);
        return;
    }
    showingResults_ = true;
    // The same 400 is written out in the note that closes a truncated list, so the two must change
    // together.
    results_->setResult(store_->search(text, 400));
    sidebarStack_->setCurrentIndex(3);
}

// Builds the whole list anew and puts it in place of the old one. With centre set, the current row
// goes to the middle of the viewport; without it, the old scroll position returns and moves only
// as far as showing that row needs.
void DocsView::refreshContents(bool centre) {
    if (store_->phase() != DocsStore::Phase::ready) return;
    // A chapter opened or folded from its own row (or its expand button) rebuilds the list under
    // the focus: the focus stays on that row made anew.
    FocusAcrossRebuild focus(*contents_);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(6, 8, 6, 8);
    column->setSpacing(1);
    auto* heading = new SectionLabel(QStringLiteral("KOVA Script ") + QString::fromUtf8(KOVAScriptLanguage::version.data(),
                                                                                      static_cast<int>(KOVAScriptLanguage::version.size())),
                                     list);
    column->addWidget(heading);
    column->addSpacing(4);
    const auto current = currentFile();
    ChapterRow* currentRow = nullptr;
    for (const DocEntry& e : store_->visibleEntries()) {
        // The callbacks keep this copy, because e belongs to a temporary list that is gone after
        // the loop.
        const std::string file = e.file;
        auto* row = new ChapterRow(e, current && *current == e.file, store_->expanded().contains(e.file),
                                   [this, file] { store_->toggleExpanded(file); }, list);
        connect(row, &QAbstractButton::clicked, this, [this, file] { open(file, std::nullopt, std::nullopt); });
        column->addWidget(row);
        // Stays null when the current chapter is a page under a folded parent; the scroll position
        // is then simply kept.
        if (current && *current == e.file) currentRow = row;
    }
    if (!store_->missingFiles().empty() || !store_->usedManifest()) {
        column->addSpacing(8);
        column->addWidget(new Divider(Qt::Horizontal, list));
        const QString note =
            store_->usedManifest()
                ? QString::number(store_->missingFiles().size()) +
                      QStringLiteral(" chapters of the table of contents are not in this build.")
                : QStringLiteral("No table of contents was found: the chapters are listed by file name.");
        QLabel* label = noteLabel(note, list);
        label->setObjectName(QStringLiteral("docs-missing-note"));
        label->setContentsMargins(6, 6, 6, 0);
        column->addWidget(label);
    }
    column->addStretch(1);
    // Read before the old list is taken out, since the scroll bar's range shrinks without it and
    // the value would be lost.
    const int previous = contents_->verticalScrollBar()->value();
    delete contents_->takeWidget();
    contents_->setWidget(list);
    keepTabOrder(*this);
    // Needed a second time: QScrollArea::setWidget() turns background filling on for the widget it
    // receives.
    list->setAutoFillBackground(false);
    // Gives the list its full height now, so the scroll values set below are not cut to an
    // outdated range and the row's position can be measured.
    list->adjustSize();
    contents_->verticalScrollBar()->setValue(previous);
    if (currentRow != nullptr) {
        if (centre) {
            // A row centred at 500 in a viewport 300 high gives 500 - 150 = 350. Near either end
            // of the list the scroll bar limits the value itself.
            const int rowCentre = currentRow->mapTo(list, QPoint(0, currentRow->height() / 2)).y();
            contents_->verticalScrollBar()->setValue(rowCentre - contents_->viewport()->height() / 2);
        } else {
            contents_->ensureWidgetVisible(currentRow, 0, 0);
        }
    }
}

// Shows the page for the store's phase or, once ready, the current chapter's reader. The present
// reader stays if chapter and raw scale are unchanged, so a chapter signal without a real change
// costs no rebuild and keeps the scroll position.
void DocsView::refreshReader() {
    switch (store_->phase()) {
    case DocsStore::Phase::loading:
        readerStack_->setCurrentIndex(0);
        return;
    case DocsStore::Phase::unavailable:
        readerStack_->setCurrentIndex(1);
        return;
    case DocsStore::Phase::ready:
        break;
    }
    const auto file = currentFile();
    const DocChapter* chapter = file ? store_->chapter(*file) : nullptr;
    if (chapter == nullptr) {
        readerStack_->setCurrentIndex(2);
        return;
    }
    const double raw = textScale();
    std::optional<int> keepPlace;
    // Compares the raw scale kept as a property on the reader, because scale() answers with the
    // value in its style.
    if (reader_ != nullptr && reader_->file() == *file && reader_->property("rawScale").toDouble() == raw) {
        readerStack_->setCurrentWidget(reader_);
        return;
    }
    // A text-size button, a link or a "Next" card replaces the reader it is part of: the focus
    // goes to the same control of the new one (or its neighbour), not down the window.
    FocusAcrossRebuild focus(*readerStack_);
    if (reader_ != nullptr) {
        // Only the same chapter keeps its place, as after a change of text size. Node numbers
        // repeat between chapters, so the old number would mean nothing in another one.
        if (reader_->file() == *file) keepPlace = reader_->topNode();
        // The old reader may be the sender of this change (its text-size buttons): it goes once
        // control returns to the event loop, out of the screen's tree at once.
        readerStack_->removeWidget(reader_);
        reader_->hide();
        reader_->setParent(nullptr);
        reader_->deleteLater();
        reader_ = nullptr;
    }
    DocsReader::Actions actions;
    // Links and cards name a chapter and perhaps an anchor but no line, so following one removes
    // an earlier mark.
    actions.open = [this](const std::string& target, const std::optional<std::string>& anchor) {
        open(target, anchor, std::nullopt);
    };
    actions.larger = [this] { largerText(); };
    actions.smaller = [this] { smallerText(); };
    reader_ = new DocsReader(*store_, &model_, *chapter, raw, std::move(actions), readerStack_);
    // Written right after construction; without it the next refresh would find a different scale
    // and rebuild the reader needlessly.
    reader_->setProperty("rawScale", raw);
    readerStack_->addWidget(reader_);
    readerStack_->setCurrentWidget(reader_);
    keepTabOrder(*this);
    // The place is kept as a node rather than a scroll value, because another text size changes
    // the heights above it. It is applied last, once the new reader is the page on show.
    if (keepPlace) reader_->scrollToNode(*keepPlace);
}

}  // namespace kova

#include "moc_DocsView.cpp"
