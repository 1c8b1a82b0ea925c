/*
 * Builds the column of library sources: fixed rows, session rows under "History", and three lists
 * for crates, playlists and smart crates. Signals from the controller and the model each refresh
 * their own part, and the source shown as selected is worked out from the model's scope and the
 * controller's smart draft, not stored here. Clicks and drops come back through pick and drop.
 * Arrow keys go through step, while updateTabStop keeps a single Tab stop over rows and lists. A
 * deletion waits in deletion_ until its dialog finishes.
 */
#include "features/library/sidebar/LibrarySidebar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "design/ControlAccessibility.h"
#include "design/FocusChain.h"
#include "design/SettlingScrollArea.h"
#include "design/UserText.h"
#include "design/SurfaceBand.h"
#include "design/DesignTokens.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/Symbols.h"
#include "features/library/LibraryController.h"
#include "features/library/sidebar/LibrarySidebarRow.h"
#include "features/library/sidebar/LibrarySourceList.h"
#include "features/library/sidebar/LibrarySourceNames.h"
#include "features/library/table/LibraryDrag.h"
#include "shell/AppModel.h"

namespace kova {

// Makes every part, then connects the signals, then fills the parts. The order matters: the
// refresh methods use the rows, hints and lists without checking that they exist, and restyle only
// reaches the hints and buttons made before it runs.
LibrarySidebar::LibrarySidebar(AppModel& model, LibraryController& controller, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller) {
    setObjectName("library-sidebar");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new SettlingScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    content_ = new SurfaceBand;
    // The sources are the items of one list, under its section headers.
    setAccessibleRole(*content_, QAccessible::List);
    content_->setAccessibleName("Library sources");
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(8, 8, 8, 8);
    column_->setSpacing(1);
    scroll_->setWidget(content_);
    outer->addWidget(scroll_);

    // An empty function means a header without a "New" button.
    addHeader("Library", "library", {});
    // The sources below are those last read, and none is said to be empty meanwhile.
    failure_ = addHint(QString(), "library-sources-failure");
    // Kept in a member because its count changes later; the fixed rows made without one are not
    // touched again except for selection and Tab stop.
    allRow_ = makeRow(LibrarySource::all(), "All Tracks", controller_.shownLibraryCount(), false);
    makeRow(LibrarySource::favorites(), "Favourites", std::nullopt, false);
    // Kept because the session rows are placed by counting from this one.
    historyRow_ = makeRow(LibrarySource::history(), "History", std::nullopt, false);
    makeRow(LibrarySource::unanalysed(), "Not Analysed", std::nullopt, false);
    makeRow(LibrarySource::missing(), "Missing Files", std::nullopt, false);

    addHeader("Crates", "crates", [this] {
        // Only asks for a name; nothing is created here. The fresh id tells two requests with the
        // same purpose and text apart.
        controller_.setNameRequest(LibraryNameRequest{QUuid::createUuid(), LibraryNameRequest::Purpose::newCrate(),
                                                      "New Crate"});
    });
    crateHint_ = addHint("Unordered sets of tracks. Create one, then drag tracks onto it.");
    crates_ = addList("Crates", "library-crates");
    addHeader("Playlists", "playlists", [this] {
        controller_.setNameRequest(LibraryNameRequest{QUuid::createUuid(),
                                                      LibraryNameRequest::Purpose::newPlaylist(), "New Playlist"});
    });
    playlistHint_ = addHint("Ordered lists. Drag rows inside a playlist to reorder it.");
    playlists_ = addList("Playlists", "library-playlists");
    // Starts with a draft of rules instead of a name request, and while that draft stands no
    // source is shown as selected.
    addHeader("Smart Crates", "smart", [this] { controller_.newSmartCrate(); });
    smartCrateHint_ = addHint("Filled automatically by rules such as tempo, key, rating or tags.");
    smartCrates_ = addList("Smart Crates", "library-smart-crates");
    // Takes up the spare height, so the sources stay together at the top.
    column_->addStretch(1);

    // Each part follows its own change in place: no row is made again for a source that stays.
    for (const auto signal : {&LibraryController::libraryCountChanged, &LibraryController::listingCountChanged})
        connect(&controller_, signal, this, &LibrarySidebar::refreshCount);
    connect(&controller_, &LibraryController::sessionsChanged, this, &LibrarySidebar::refreshSessions);
    connect(&controller_, &LibraryController::cratesChanged, this, [this] { refreshList(*crates_); });
    connect(&controller_, &LibraryController::playlistsChanged, this, [this] { refreshList(*playlists_); });
    connect(&controller_, &LibraryController::smartCratesChanged, this, [this] { refreshList(*smartCrates_); });
    connect(&controller_, &LibraryController::collectionsFailureChanged, this, &LibrarySidebar::refreshHints);
    connect(&controller_, &LibraryController::smartDraftChanged, this, &LibrarySidebar::refreshSelection);
    connect(&model_, &AppModel::libraryScopeChanged, this, &LibrarySidebar::refreshSelection);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibrarySidebar::restyle);
    // The signals only report changes, so what the controller already holds is read once here.
    refreshSessions();
    for (LibrarySourceList* list : lists()) refreshList(*list);
    restyle();
    keepTabOrder(*this);
    // Until this is set refreshSessions leaves the tab order alone; the call just above has
    // ordered everything made so far.
    built_ = true;
}

// Read from the layout, so the order is the one on screen and a row taken out of the layout is
// gone from here at once, even before it is deleted. Headers, hints, lists and the stretch, which
// has no widget, fail the cast and are skipped.
std::vector<LibrarySidebarRow*> LibrarySidebar::rows() const {
    std::vector<LibrarySidebarRow*> out;
    for (int i = 0; i < column_->count(); ++i)
        if (auto* row = qobject_cast<LibrarySidebarRow*>(column_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// The three lists each hold the focus as one widget, so for them the answer is the row they have
// as current.
std::optional<LibrarySource> LibrarySidebar::focusedSource() const {
    for (LibrarySidebarRow* row : rows())
        if (row->hasFocus()) return row->source();
    for (LibrarySourceList* list : lists())
        if (list->hasFocus()) return list->currentSource();
    return std::nullopt;
}

void LibrarySidebar::refreshCount() { allRow_->setCount(controller_.shownLibraryCount()); }

// Matches the sessions against the rows already there: a match is updated and kept, a session
// without a row gets one, and rows left over are removed. With rows 3, 2, 1 and sessions 4, 3, 2,
// 1, only row 4 is made; it starts at the end of the column and is moved up below.
void LibrarySidebar::refreshSessions() {
    const auto& sessions = controller_.sessions();
    const std::size_t shown = std::min(sessions.size(), static_cast<std::size_t>(shownSessions));
    std::vector<LibrarySidebarRow*> kept;
    std::vector<LibrarySidebarRow*> gone = sessionRows_;
    bool made = false;
    for (std::size_t i = 0; i < shown; ++i) {
        const LibrarySource source = LibrarySource::history(sessions[i].id);
        const QString title = toQString(LibrarySourceNames::sessionTitle(sessions[i]));
        // A match is taken out of gone, so one row cannot serve two sessions, and what is left
        // there afterwards is what has to go.
        const auto same = std::find_if(gone.begin(), gone.end(), [&](auto* row) { return row->source() == source; });
        if (same != gone.end()) {
            (*same)->setTitle(title);
            (*same)->setCount(sessions[i].entryCount);
            kept.push_back(*same);
            gone.erase(same);
        } else {
            kept.push_back(makeRow(source, title, sessions[i].entryCount, true));
            made = true;
        }
    }
    for (LibrarySidebarRow* row : gone) {
        // The keyboard stays in the sources, on the row below (or above) the session gone.
        if (row->hasFocus()) {
            // Has to run while the row is still in the layout, since rows() would no longer find
            // it. The searches skip the other rows that are going, so the focus does not land on
            // one about to be hidden.
            const std::vector<LibrarySidebarRow*> all = rows();
            const auto stays = [&](LibrarySidebarRow* r) { return std::find(gone.begin(), gone.end(), r) == gone.end(); };
            const auto at = std::find(all.begin(), all.end(), row);
            const auto below = std::find_if(at, all.end(), stays);
            // The reverse iterator made from at begins with the row just before it and walks
            // upwards.
            const auto above = std::find_if(std::make_reverse_iterator(at), all.rend(), stays);
            if (below != all.end()) (*below)->setFocus(Qt::TabFocusReason);
            else if (above != all.rend()) (*above)->setFocus(Qt::BacktabFocusReason);
        }
        column_->removeWidget(row);
        // Not deleted at once: the row being clicked may be on the stack.
        row->hide();
        row->deleteLater();
    }
    // Under "History", newest first.
    const int below = column_->indexOf(historyRow_) + 1;
    // Rows before place i are already settled, so one that has to move stands further down, and
    // taking it out does not shift its target. In the example row 4 goes in first, which brings 3,
    // 2 and 1 to their places without a move.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (column_->indexOf(kept[i]) != below + static_cast<int>(i)) {
            column_->removeWidget(kept[i]);
            column_->insertWidget(below + static_cast<int>(i), kept[i]);
            // A move counts as a change too, since the tab order has to match the order on screen.
            made = true;
        }
        kept[i]->setSelected(isSelected(kept[i]->source()));
    }
    sessionRows_ = kept;
    // When only titles and counts changed, the set and order of rows are the same, and the focus
    // needs no work.
    if (made || !gone.empty()) {
        updateTabStop();
        // Rows made now join the end of the window's focus chain.
        if (built_) keepTabOrder(*this);
    }
}

// The list's identity decides which of the controller's collections is read. The rows are built
// afresh each time and handed to the list, which takes them over through follow.
void LibrarySidebar::refreshList(LibrarySourceList& list) {
    std::vector<LibrarySourceListModel::Row> rows;
    const auto add = [&](const auto& collection, auto sourceOf, auto countOf) {
        rows.reserve(collection.size());
        for (const auto& item : collection) rows.push_back({sourceOf(item.id), item.name, countOf(item)});
    };
    const auto counted = [](const auto& item) { return std::optional<std::int64_t>(item.trackCount); };
    if (&list == crates_) add(controller_.crates(), LibrarySource::crate, counted);
    if (&list == playlists_) add(controller_.playlists(), LibrarySource::playlist, counted);
    // Smart crates are given no count, unlike crates and playlists.
    if (&list == smartCrates_)
        add(controller_.smartCrates(), LibrarySource::smartCrate,
            [](const SmartCrate&) { return std::optional<std::int64_t>(); });
    // A list emptied while the keyboard is in it goes: the keyboard goes to the source above first.
    if (rows.empty() && list.hasFocus()) step(&list, -1);
    // Has to come after the step above, which finds the list's place among those that still have
    // rows. Emptied first, it would not be found, and the keyboard would jump to the last row
    // instead of the list above.
    list.follow(rows);
    refreshHints();
    // A source made or read again may be the one listed.
    refreshSelection();
}

// A hint invites the user to make a first crate or playlist, so it shows only when the collection
// is empty and was read without failure. After a failure an empty collection proves nothing, and
// the message stands alone.
void LibrarySidebar::refreshHints() {
    const std::optional<std::string>& failure = controller_.collectionsFailure();
    failure_->setText(failure ? "The sources could not be read: " + toQString(*failure) : QString());
    failure_->setVisible(failure.has_value());
    crateHint_->setVisible(controller_.crates().empty() && !failure);
    playlistHint_->setVisible(controller_.playlists().empty() && !failure);
    smartCrateHint_->setVisible(controller_.smartCrates().empty() && !failure);
}

void LibrarySidebar::updateTabStop() {
    // The sources are one list to the keyboard: Tab stops once in it, at the row that has the
    // focus, else at the source listed (the first row while none is), and the arrows move from
    // row to row. A click still focuses any row.
    std::vector<QWidget*> stops;
    for (LibrarySidebarRow* row : rows()) stops.push_back(row);
    for (LibrarySourceList* list : lists())
        if (!list->isHidden()) stops.push_back(list);
    // The choice falls in order of preference, and each later search runs only while nothing has
    // been found. If several candidates matched, the last would win.
    QWidget* stop = nullptr;
    for (QWidget* candidate : stops)
        if (candidate->hasFocus()) stop = candidate;
    const std::optional<LibrarySource> shown = listed();
    if (stop == nullptr && shown)
        for (LibrarySidebarRow* row : rows())
            if (row->source() == *shown) stop = row;
    // A list has no widget for each source, so it becomes the stop as a whole when it holds the
    // listed one.
    if (stop == nullptr && shown)
        for (LibrarySourceList* list : lists())
            if (!list->isHidden() && list->sources().rowOf(*shown) >= 0) stop = list;
    // Also reached when the listed source has no row here, such as an old session beyond those
    // shown; without it Tab could not enter the sources.
    if (stop == nullptr && !stops.empty()) stop = stops.front();
    // Leaves one candidate with StrongFocus. The others get ClickFocus, which Tab passes over.
    for (QWidget* candidate : stops) {
        const Qt::FocusPolicy policy = candidate == stop ? Qt::StrongFocus : Qt::ClickFocus;
        if (candidate->focusPolicy() != policy) candidate->setFocusPolicy(policy);
    }
}

// Moves the keyboard one place up (-1) or down (1) from a row, or from a list it is leaving. Rows
// count as standing before the lists, and hidden or empty lists are passed over. At either end of
// the whole nothing moves.
void LibrarySidebar::step(QWidget* from, int direction) {
    // The rows, then the lists shown, in the order they stand.
    const std::vector<LibrarySidebarRow*> all = rows();
    std::vector<LibrarySourceList*> shown;
    for (LibrarySourceList* list : lists())
        if (!list->isHidden() && list->sources().rowCount() > 0) shown.push_back(list);
    const Qt::FocusReason reason = direction < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason;
    // Coming from above enters a list at its first row, coming from below at its last, so the
    // arrows pass through without a jump.
    const auto enterList = [&](LibrarySourceList* list, bool atTop) {
        list->enterAt(atTop ? 0 : list->sources().rowCount() - 1, reason);
    };
    const auto rowAt = std::find(all.begin(), all.end(), from);
    if (rowAt != all.end()) {
        // Signed on purpose: Up from the first row gives -1, which fails the range test instead of
        // wrapping round. With 8 rows, Down from index 7 gives 8 and goes on to the first list
        // shown.
        const auto to = rowAt - all.begin() + direction;
        if (to >= 0 && to < static_cast<std::ptrdiff_t>(all.size())) {
            LibrarySidebarRow* next = all[static_cast<std::size_t>(to)];
            next->setFocus(reason);
            scroll_->ensureWidgetVisible(next);
        } else if (direction > 0 && !shown.empty()) {
            enterList(shown.front(), true);
        }
        return;
    }
    const auto listAt = std::find(shown.begin(), shown.end(), from);
    const auto to = listAt - shown.begin() + direction;
    // Tests listAt before the place is used, since a widget that is neither a row nor a shown list
    // leaves it at the end.
    if (listAt != shown.end() && to >= 0 && to < static_cast<std::ptrdiff_t>(shown.size())) {
        enterList(shown[static_cast<std::size_t>(to)], direction > 0);
    } else if (direction < 0 && !all.empty()) {
        // Reached by Up from the first list, where the place comes out as -1.
        all.back()->setFocus(reason);
        scroll_->ensureWidgetVisible(all.back());
    }
}

// The scroll area only knows content_, so the current row's centre is translated into its
// coordinates. A list without a current row scrolls nothing.
void LibrarySidebar::scrollToCurrent(LibrarySourceList& list) {
    if (!list.currentIndex().isValid()) return;
    const QRect row = list.rowRect(list.currentIndex().row());
    const QPoint centre = list.mapTo(content_, row.center());
    // As a row widget is: with 50 points of the list around it.
    scroll_->ensureVisible(centre.x(), centre.y(), 0, 50);
}

// Watches the rows and lists made here; other objects go to the base class. A change of focus
// moves the Tab stop, and the plain arrow keys of a row are handled here, while a list reports
// through its leave action when the keyboard goes past its end.
bool LibrarySidebar::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<LibrarySidebarRow*>(watched);
    auto* list = qobject_cast<LibrarySourceList*>(watched);
    if (row == nullptr && list == nullptr) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) updateTabStop();
    // Entered (by Tab at the source listed, by the arrows, by a click), the row the keyboard is on
    // comes into sight.
    if (list != nullptr && event->type() == QEvent::FocusIn) scrollToCurrent(*list);
    if (row != nullptr && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int direction = key->key() == Qt::Key_Up ? -1 : key->key() == Qt::Key_Down ? 1 : 0;
        // Arrow keys may carry the keypad modifier, as they do on macOS, so it is ignored; with
        // Shift, Control or the like the key passes on untouched.
        if (direction != 0 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            step(row, direction);
            // Consumed, so that the scroll area does not also scroll for the same key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LibrarySidebar::addHeader(const QString& title, const QString& id, std::function<void()> add) {
    auto* header = new QWidget(content_);
    header->setObjectName("library-header-" + id);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(6, 12, 6, 3);
    line->setSpacing(4);
    line->addWidget(new SectionLabel(title, header));
    line->addStretch(1);
    if (add) {
        // Has no icon yet: restyle looks through the tool buttons under content_ and draws the
        // plus in the current colour.
        auto* button = new QToolButton(header);
        button->setObjectName("library-add-" + id);
        button->setAccessibleName("New");
        // The name is the same for each of these buttons, so the description carries the section's
        // title to tell them apart.
        button->setAccessibleDescription(title);
        button->setToolTip("New");
        button->setAutoRaise(true);
        button->setFixedSize(18, 18);
        button->setIconSize(QSize(10, 10));
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("symbol", "plus");
        connect(button, &QToolButton::clicked, this, std::move(add));
        line->addWidget(button);
    }
    // Measured after the label and button are in, since they decide the height; fixing it keeps
    // the column from stretching the header.
    header->setFixedHeight(header->sizeHint().height());
    column_->addWidget(header);
}

// A hint starts hidden and stays so until refreshHints decides. It joins hints_ so that restyle
// can colour it, the failure message included.
QLabel* LibrarySidebar::addHint(const QString& text, const char* name) {
    QLabel* hint = UserText::label(text, content_);
    hint->setObjectName(name);
    hint->setWordWrap(true);
    hint->setFont(KOVA::systemFont(10.5));
    hint->setContentsMargins(6, 0, 6, 2);
    hint->hide();
    hints_.push_back(hint);
    column_->addWidget(hint);
    return hint;
}

// Puts the row at the end of the column; refreshSessions moves session rows up afterwards. The
// actions hold their own copy of the source, because they run long after this call has returned.
LibrarySidebarRow* LibrarySidebar::makeRow(const LibrarySource& source, const QString& title,
                                           std::optional<std::int64_t> count, bool indent) {
    LibrarySidebarRow::Actions actions;
    actions.onClick = [this, source] { pick(source); };
    actions.onDrop = [this, source](const std::vector<std::string>& items) { return drop(source, items); };
    // A source without a menu gets no handler at all, where a list has to ask for each of its
    // rows.
    if (hasMenu(source)) {
        // Not run in a loop of its own: the sidebar may go (the section changed by a screen
        // reader) while its menu is open, and takes the menu with it. The title is the row's at
        // the time the menu opens.
        actions.onContextMenu = [this, source](const QPoint& at) {
            const std::vector<LibrarySidebarRow*> all = rows();
            // Looked up by source when the menu opens, because refreshSessions may have retitled
            // the row; if none is found the title is empty.
            const auto row = std::find_if(all.begin(), all.end(), [&](auto* r) { return r->source() == source; });
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            populateMenu(*menu, source, row != all.end() ? (*row)->title() : QString());
            menu->popup(at);
        };
    }
    auto* row = new LibrarySidebarRow(source, title, count, indent, std::move(actions), content_);
    row->setSelected(isSelected(source));
    // Only clickable for now: updateTabStop later gives StrongFocus to the one row or list Tab
    // should reach.
    row->setFocusPolicy(Qt::ClickFocus);
    row->installEventFilter(this);
    column_->addWidget(row);
    return row;
}

LibrarySourceList* LibrarySidebar::addList(const QString& name, const QString& objectName) {
    LibrarySourceList::Actions actions;
    actions.choose = [this](const LibrarySource& source) { pick(source); };
    actions.drop = [this](const LibrarySource& source, const std::vector<std::string>& items) {
        return drop(source, items);
    };
    // As a row's menu: not run in a loop of its own.
    actions.menu = [this](const LibrarySource& source, const QString& title, const QPoint& at) {
        if (!hasMenu(source)) return;
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        populateMenu(*menu, source, title);
        menu->popup(at);
    };
    // An arrow key that runs past the list's first or last row comes out here and goes on to the
    // neighbouring row or list.
    actions.leave = [this](LibrarySourceList& list, int direction) { step(&list, direction); };
    auto* list = new LibrarySourceList(name, objectName, std::move(actions), content_);
    list->setFocusPolicy(Qt::ClickFocus);
    list->installEventFilter(this);
    connect(list, &LibrarySourceList::currentRowChanged, this, [this, list] {
        // The current row can change while the keyboard is elsewhere; the sidebar then keeps its
        // scroll position.
        if (list->hasFocus()) scrollToCurrent(*list);
    });
    column_->addWidget(list);
    return list;
}

// Runs once at the end of construction and again on each appearance change, since the palettes and
// the icon's pixels hold fixed colours that do not follow by themselves.
void LibrarySidebar::restyle() {
    for (QLabel* hint : hints_) {
        QPalette palette = hint->palette();
        palette.setColor(QPalette::WindowText, KOVA::Palette::textTertiary.current());
        hint->setPalette(palette);
    }
    const QColor plus = KOVA::Palette::textSecondary.current();
    for (QToolButton* button : content_->findChildren<QToolButton*>())
        button->setIcon(QIcon(Symbols::pixmap("plus", 10, plus, devicePixelRatioF())));
    // An item view paints its rows on the viewport, so that is what has to be updated.
    for (LibrarySourceList* list : lists()) list->viewport()->update();
    update();
}

// Nothing counts as listed while a smart crate is being drafted, whatever the model's scope says.
std::optional<LibrarySource> LibrarySidebar::listed() const {
    if (controller_.smartDraft()) return std::nullopt;
    return LibrarySource::from(model_.libraryScope());
}

// An absent source equals none, so during a draft this is false for every row.
bool LibrarySidebar::isSelected(const LibrarySource& source) const { return listed() == source; }

void LibrarySidebar::refreshSelection() {
    const std::optional<LibrarySource> shown = listed();
    for (LibrarySidebarRow* row : rows()) row->setSelected(shown == row->source());
    for (LibrarySourceList* list : lists()) list->setListed(shown);
    // With the keyboard elsewhere, the Tab stop follows the listed source, so it has to be chosen
    // again here.
    updateTabStop();
}

// The draft has to go as well as the scope change: while one stands, listed() answers nothing and
// the source picked would not show as selected.
void LibrarySidebar::pick(const LibrarySource& source) {
    controller_.setSmartDraft(std::nullopt);
    model_.setLibraryScope(source.scope());
}

bool LibrarySidebar::hasMenu(const LibrarySource& source) {
    using Kind = LibrarySource::Kind;
    switch (source.kind) {
    case Kind::all:
    case Kind::favorites:
    case Kind::unanalysed:
    case Kind::missing: return false;
    // "History" itself is fixed; a single session, which carries an id, can be deleted.
    case Kind::history: return source.id.has_value();
    case Kind::crate:
    case Kind::playlist:
    case Kind::smartCrate: return true;
    }
    return false;
}

// Fills the menu by kind: "Rename…" for crates, playlists and smart crates, "Edit Rules…" for
// smart crates, and "Delete…" for each kind that gets this far. A session therefore has deletion
// alone.
void LibrarySidebar::populateMenu(QMenu& menu, const LibrarySource& source, const QString& title) {
    using Kind = LibrarySource::Kind;
    if (!hasMenu(source)) return;
    // Builds the action for a purpose. The title is copied in, so the name offered for editing is
    // the one the menu was opened with.
    const auto rename = [this, title](LibraryNameRequest::Purpose purpose) {
        return [this, title, purpose] {
            controller_.setNameRequest(LibraryNameRequest{QUuid::createUuid(), purpose, title.toStdString()});
        };
    };
    const std::int64_t id = source.id.value_or(0);
    switch (source.kind) {
    case Kind::all:
    case Kind::favorites:
    case Kind::unanalysed:
    case Kind::missing: return;
    case Kind::history: break;
    case Kind::crate: menu.addAction("Rename…", this, rename(LibraryNameRequest::Purpose::renameCrate(id))); break;
    case Kind::playlist:
        menu.addAction("Rename…", this, rename(LibraryNameRequest::Purpose::renamePlaylist(id)));
        break;
    case Kind::smartCrate:
        menu.addAction("Edit Rules…", this, [this, id] {
            // Searched when the action is chosen, not when the menu opens, so the rules edited are
            // the current ones; if the crate has gone meanwhile, nothing happens.
            for (const SmartCrate& crate : controller_.smartCrates()) {
                if (crate.id == id) {
                    controller_.editSmartCrate(crate);
                    return;
                }
            }
        });
        menu.addAction("Rename…", this, rename(LibraryNameRequest::Purpose::renameSmartCrate(id)));
        break;
    }
    // For a session this is the first entry, and a menu by default does not show a leading
    // separator.
    menu.addSeparator();
    QAction* remove = menu.addAction("Delete…", this, [this, source] { requestDeletion(source); });
    UserText::markDestructive(remove);
}

// Tells the caller whether the drop was taken. False means the source does not accept tracks or
// the items held no track IDs; a playlist write that threw still counts as taken, because the user
// has been told by a notice.
bool LibrarySidebar::drop(const LibrarySource& source, const std::vector<std::string>& items) {
    using Kind = LibrarySource::Kind;
    if (source.kind != Kind::crate && source.kind != Kind::playlist && source.kind != Kind::favorites) return false;
    const std::vector<std::int64_t> ids = LibraryDrag::trackIDs(items);
    if (ids.empty()) return false;
    switch (source.kind) {
    case Kind::crate: controller_.addToCrate(ids, source.id.value_or(0), model_); break;
    case Kind::playlist:
        try {
            model_.session().library().addTracksToPlaylist(ids, source.id.value_or(0));
            // Reached only when the write succeeded; an exception skips it, and the revision stays
            // as it was.
            model_.raiseLibraryRevision();
        } catch (const std::exception& error) {
            model_.showNotice(error.what());
        }
        break;
    // Dropping only ever marks tracks as favourites, so a track that already is one is not
    // switched off.
    case Kind::favorites: controller_.setFavorite(ids, true, model_); break;
    case Kind::history:
    case Kind::smartCrate:
    case Kind::all:
    case Kind::unanalysed:
    case Kind::missing: return false;
    }
    return true;
}

QString LibrarySidebar::deletionTitle() const {
    if (!deletion_) return "Delete?";
    return "Delete \"" + UserText::name(toQString(LibrarySourceNames::title(*deletion_, controller_))) + "\"?";
}

void LibrarySidebar::requestDeletion(const LibrarySource& source) {
    // Comes before deletion_ is set: closing the earlier dialog runs its finished handler, which
    // counts as not confirmed and clears deletion_. The other way round, the new request would be
    // wiped.
    if (deletionDialog_) deletionDialog_->close();
    deletion_ = source;
    auto* box = new QMessageBox(this);
    box->setObjectName("library-delete-confirm");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(deletionTitle());
    box->setInformativeText("Tracks stay in the library, and audio files are never touched.");
    UserText::makePlain(box);  // the title quotes the list's name
    QPushButton* confirm = box->addButton("Delete", QMessageBox::DestructiveRole);
    confirm->setObjectName("library-delete-confirm-delete");
    QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("library-delete-confirm-cancel");
    // Enter and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Asks which button was clicked, because with custom buttons the result code that finished
    // carries has no fixed meaning.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] { confirmDeletion(box->clickedButton() == confirm); });
    deletionDialog_ = box;
    // Returns at once; the answer arrives later through finished.
    box->open();
}

// Takes the source out and clears deletion_ before deleting, so nothing is left pending whatever
// deleteSource sets off, and a second call does nothing.
void LibrarySidebar::confirmDeletion(bool confirmed) {
    const std::optional<LibrarySource> source = deletion_;
    deletion_.reset();
    if (confirmed && source) controller_.deleteSource(*source, model_);
}

}  // namespace kova

#include "moc_LibrarySidebar.cpp"
