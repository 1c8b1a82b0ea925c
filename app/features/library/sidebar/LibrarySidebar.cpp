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
#include "features/library/sidebar/LibrarySourceNames.h"
#include "features/library/table/LibraryDrag.h"
#include "shell/AppModel.h"

namespace kova {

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
    content_ = new SurfaceBand;
    // The sources are the items of one list, under its section headers.
    setAccessibleRole(*content_, QAccessible::List);
    content_->setAccessibleName("Library sources");
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(8, 8, 8, 8);
    column_->setSpacing(1);
    scroll_->setWidget(content_);
    outer->addWidget(scroll_);

    for (const auto signal : {&LibraryController::libraryCountChanged, &LibraryController::listingCountChanged,
                              &LibraryController::cratesChanged,
                              &LibraryController::playlistsChanged, &LibraryController::smartCratesChanged,
                              &LibraryController::sessionsChanged, &LibraryController::collectionsFailureChanged})
        connect(&controller_, signal, this, &LibrarySidebar::scheduleRebuild);
    connect(&controller_, &LibraryController::smartDraftChanged, this, &LibrarySidebar::refreshSelection);
    connect(&model_, &AppModel::libraryScopeChanged, this, &LibrarySidebar::refreshSelection);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibrarySidebar::restyle);
    rebuild();
}

std::vector<LibrarySidebarRow*> LibrarySidebar::rows() const {
    std::vector<LibrarySidebarRow*> out;
    for (int i = 0; i < column_->count(); ++i)
        if (auto* row = qobject_cast<LibrarySidebarRow*>(column_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

void LibrarySidebar::scheduleRebuild() {
    // One reload assigns up to five of the collections; the rows are rebuilt once for all.
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QMetaObject::invokeMethod(this, &LibrarySidebar::rebuild, Qt::QueuedConnection);
}

void LibrarySidebar::rebuild() {
    rebuildScheduled_ = false;
    // Choosing a source changes the counts, which rebuilds the rows: the keyboard's focus stays on
    // the row of the same source.
    std::optional<LibrarySource> focused;
    for (LibrarySidebarRow* row : rows())
        if (row->hasFocus()) focused = row->source();
    while (QLayoutItem* item = column_->takeAt(0)) {
        // Not deleted at once: the row being clicked may be on the stack.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    hints_.clear();

    addHeader("Library", "library", {});
    // The sources below are those last read, and none is said to be empty meanwhile.
    const std::optional<std::string>& failure = controller_.collectionsFailure();
    if (failure) addHint("The sources could not be read: " + toQString(*failure), "library-sources-failure");
    addRow(LibrarySource::all(), "All Tracks", controller_.shownLibraryCount(), false);
    addRow(LibrarySource::favorites(), "Favourites", std::nullopt, false);
    addRow(LibrarySource::history(), "History", std::nullopt, false);
    const auto& sessions = controller_.sessions();
    for (std::size_t i = 0; i < sessions.size() && i < static_cast<std::size_t>(shownSessions); ++i)
        addRow(LibrarySource::history(sessions[i].id), toQString(LibrarySourceNames::sessionTitle(sessions[i])),
               sessions[i].entryCount, true);
    addRow(LibrarySource::unanalysed(), "Not Analysed", std::nullopt, false);
    addRow(LibrarySource::missing(), "Missing Files", std::nullopt, false);

    addHeader("Crates", "crates", [this] {
        controller_.setNameRequest(LibraryNameRequest{QUuid::createUuid(), LibraryNameRequest::Purpose::newCrate(),
                                                      "New Crate"});
    });
    if (controller_.crates().empty() && !failure)
        addHint("Unordered sets of tracks. Create one, then drag tracks onto it.");
    for (const Crate& crate : controller_.crates())
        addRow(LibrarySource::crate(crate.id), toQString(crate.name), crate.trackCount, false);

    addHeader("Playlists", "playlists", [this] {
        controller_.setNameRequest(LibraryNameRequest{QUuid::createUuid(),
                                                      LibraryNameRequest::Purpose::newPlaylist(), "New Playlist"});
    });
    if (controller_.playlists().empty() && !failure)
        addHint("Ordered lists. Drag rows inside a playlist to reorder it.");
    for (const Playlist& playlist : controller_.playlists())
        addRow(LibrarySource::playlist(playlist.id), toQString(playlist.name), playlist.trackCount, false);

    addHeader("Smart Crates", "smart", [this] { controller_.newSmartCrate(); });
    if (controller_.smartCrates().empty() && !failure)
        addHint("Filled automatically by rules such as tempo, key, rating or tags.");
    for (const SmartCrate& crate : controller_.smartCrates())
        addRow(LibrarySource::smartCrate(crate.id), toQString(crate.name), std::nullopt, false);
    column_->addStretch(1);
    restyle();
    // Shown now rather than when the layout gets to it: the focus passed on meanwhile from the
    // rows taken away may rest on one of them, and would go with it when it is deleted.
    if (focused)
        for (LibrarySidebarRow* row : rows())
            if (row->source() == *focused) {
                row->show();
                row->setFocus(Qt::TabFocusReason);
            }
    updateTabStop();
    keepTabOrder(*this);
}

void LibrarySidebar::updateTabStop() {
    // The sources are one list to the keyboard: Tab stops once in it, at the row that has the
    // focus, else at the source listed (the first row while none is), and the arrows move from
    // row to row. A click still focuses any row.
    const std::vector<LibrarySidebarRow*> all = rows();
    LibrarySidebarRow* stop = nullptr;
    for (LibrarySidebarRow* row : all)
        if (row->hasFocus()) stop = row;
    for (LibrarySidebarRow* row : all)
        if (stop == nullptr && row->selected()) stop = row;
    if (stop == nullptr && !all.empty()) stop = all.front();
    for (LibrarySidebarRow* row : all) row->setFocusPolicy(row == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool LibrarySidebar::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<LibrarySidebarRow*>(watched);
    if (row == nullptr) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) updateTabStop();
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int step = key->key() == Qt::Key_Up ? -1 : key->key() == Qt::Key_Down ? 1 : 0;
        if (step != 0 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const std::vector<LibrarySidebarRow*> all = rows();
            const auto at = std::find(all.begin(), all.end(), row);
            const auto to = at - all.begin() + step;
            if (at != all.end() && to >= 0 && to < static_cast<std::ptrdiff_t>(all.size())) {
                LibrarySidebarRow* next = all[static_cast<std::size_t>(to)];
                next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                scroll_->ensureWidgetVisible(next);
            }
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
        auto* button = new QToolButton(header);
        button->setObjectName("library-add-" + id);
        button->setAccessibleName("New");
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
    header->setFixedHeight(header->sizeHint().height());
    column_->addWidget(header);
}

void LibrarySidebar::addHint(const QString& text, const char* name) {
    QLabel* hint = UserText::label(text, content_);
    hint->setObjectName(name);
    hint->setWordWrap(true);
    hint->setFont(KOVA::systemFont(10.5));
    hint->setContentsMargins(6, 0, 6, 2);
    hints_.push_back(hint);
    column_->addWidget(hint);
}

void LibrarySidebar::addRow(const LibrarySource& source, const QString& title, std::optional<std::int64_t> count,
                            bool indent) {
    LibrarySidebarRow::Actions actions;
    actions.onClick = [this, source] { pick(source); };
    actions.onDrop = [this, source](const std::vector<std::string>& items) { return drop(source, items); };
    if (hasMenu(source)) {
        // Not run in a loop of its own: the sidebar may go (the section changed by a screen
        // reader) while its menu is open, and takes the menu with it.
        actions.onContextMenu = [this, source, title](const QPoint& at) {
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            populateMenu(*menu, source, title);
            menu->popup(at);
        };
    }
    auto* row = new LibrarySidebarRow(source, title, count, indent, std::move(actions), content_);
    row->setSelected(isSelected(source));
    row->installEventFilter(this);
    column_->addWidget(row);
}

void LibrarySidebar::restyle() {
    for (QLabel* hint : hints_) {
        QPalette palette = hint->palette();
        palette.setColor(QPalette::WindowText, KOVA::Palette::textTertiary.current());
        hint->setPalette(palette);
    }
    const QColor plus = KOVA::Palette::textSecondary.current();
    for (QToolButton* button : content_->findChildren<QToolButton*>())
        button->setIcon(QIcon(Symbols::pixmap("plus", 10, plus, devicePixelRatioF())));
    update();
}

bool LibrarySidebar::isSelected(const LibrarySource& source) const {
    return !controller_.smartDraft() && LibrarySource::from(model_.libraryScope()) == source;
}

void LibrarySidebar::refreshSelection() {
    for (LibrarySidebarRow* row : rows()) row->setSelected(isSelected(row->source()));
    updateTabStop();
}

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
    case Kind::history: return source.id.has_value();
    case Kind::crate:
    case Kind::playlist:
    case Kind::smartCrate: return true;
    }
    return false;
}

void LibrarySidebar::populateMenu(QMenu& menu, const LibrarySource& source, const QString& title) {
    using Kind = LibrarySource::Kind;
    if (!hasMenu(source)) return;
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
    menu.addSeparator();
    QAction* remove = menu.addAction("Delete…", this, [this, source] { requestDeletion(source); });
    UserText::markDestructive(remove);
}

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
            model_.raiseLibraryRevision();
        } catch (const std::exception& error) {
            model_.showNotice(error.what());
        }
        break;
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
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] { confirmDeletion(box->clickedButton() == confirm); });
    deletionDialog_ = box;
    box->open();
}

void LibrarySidebar::confirmDeletion(bool confirmed) {
    const std::optional<LibrarySource> source = deletion_;
    deletion_.reset();
    if (confirmed && source) controller_.deleteSource(*source, model_);
}

}  // namespace kova

#include "moc_LibrarySidebar.cpp"
