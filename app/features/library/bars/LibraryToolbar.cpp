/*
 * Builds the strip in one of two forms, chosen once by the compact flag, and keeps it in step with
 * the model and the controller. Members that belong to one form stay null in the other, so shared
 * code tests them before use. Clicks and typing change the model or the controller, and their
 * signals lead back to refresh(), which sets texts, visibility and the source icon from the
 * current state. A change of appearance or of the search field's focus goes through restyle(),
 * which recolours the strip and ends in refresh(). The compact source menu is filled separately,
 * each time it is about to open.
 */
#include "features/library/bars/LibraryToolbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolButton>

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/QtText.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/MenuPickerButton.h"
#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryText.h"
#include "features/library/sidebar/LibrarySourceNames.h"
#include "shell/AppModel.h"

namespace kova {

// The source's title: a list's name of any length takes the room the strip leaves it and ends in
// "…" there, whole in the tooltip and the accessible name, instead of widening the screen past
// its window.
class LibrarySourceTitle : public QLabel {
public:
    explicit LibrarySourceTitle(QWidget* parent) : QLabel(parent) {
        // A list's name is shown as typed: with the format left to detection, a name that looks
        // like markup would be rendered as rich text.
        setTextFormat(Qt::PlainText);
        setProperty("kovaElides", true);
    }
    // The label keeps the whole text and shortens it only while painting. The tooltip is worked
    // out again because a new name can fit, or stop fitting, at an unchanged width.
    void setTitle(const QString& title) {
        setText(title);
        updateToolTip();
    }
    // A width of 0 allows the layout to shrink the label below its text. QLabel's own hint would
    // hold the strip at the full width of the name.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    // Whether the name fits depends on the width, so a resize can add or remove the tooltip
    // without any change of text.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateToolTip();
    }
    // Replaces QLabel's painting, which would clip a long name without the "…". Font and colour
    // still come from the widget, so setFont() and tint() keep working.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect room = contentsRect();
        p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }

private:
    // Measures with the same font and the same rectangle as paintEvent(), so tooltip and "…"
    // appear together: a name 220 wide in a room of 180 gets a tooltip, one 150 wide has it
    // cleared.
    void updateToolTip() {
        const bool shortened = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
        setToolTip(shortened ? UserText::toolTip(text()) : QString());
    }
};

namespace {

// The switch has no default, which lets a compiler warn when a kind is added without a symbol. The
// return after it covers a value outside the enumeration.
std::string sourceSymbol(const LibrarySource& source) {
    switch (source.kind) {
    case LibrarySource::Kind::all: return "music.note.list";
    case LibrarySource::Kind::favorites: return "heart";
    case LibrarySource::Kind::history: return "clock.arrow.circlepath";
    case LibrarySource::Kind::unanalysed: return "waveform.badge.magnifyingglass";
    case LibrarySource::Kind::missing: return "questionmark.folder";
    case LibrarySource::Kind::crate: return "shippingbox";
    case LibrarySource::Kind::playlist: return "list.number";
    case LibrarySource::Kind::smartCrate: return "gearshape.2";
    }
    return "music.note.list";
}

// Stores the symbol's name as a property and sets no icon: restyle() finds the property and
// renders the icon in the current colours. A button made without it needs its icon set elsewhere.
// An empty text makes an icon-only button, which then needs an accessible name from the caller.
QToolButton* smallToolbarButton(const QString& text, const std::string& symbol, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setFont(KOVA::systemFont(11));
    b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    b->setProperty("kovaSymbol", toQString(symbol));
    b->setIconSize(QSize(13, 13));
    return b;
}

// Works on a copy of the widget's palette, so the roles not named here keep their colours.
void tint(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(role, c);
    w->setPalette(p);
}

}  // namespace

// The compact form gets the source menu and the count; the full form gets the icon, title, "Edit
// Rules" and the inspector toggle. Qt's parent links own the widgets, while the model and the
// controller are references that have to outlive the strip.
LibraryToolbar::LibraryToolbar(AppModel& model, LibraryController& controller, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller), compact_(compact) {
    setObjectName(compact ? "library-toolbar-compact" : "library-toolbar");
    setFixedHeight(compact ? 36 : 44);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);

    if (compact) {
        sourceMenu_ = new MenuPickerButton(this);
        sourceMenu_->setObjectName("library-source-menu");
        sourceMenu_->setAccessibleName("Library source");
        sourceMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        sourceMenu_->setFont(KOVA::systemFont(12, QFont::DemiBold));
        sourceMenu_->setMenu(new QMenu(sourceMenu_));
        // The menu starts empty and is filled at each opening, so changes to the crates and
        // playlists need no rebuild while it is closed.
        connect(sourceMenu_->menu(), &QMenu::aboutToShow, this, &LibraryToolbar::rebuildSourceMenu);
        row->addWidget(sourceMenu_);
    } else {
        icon_ = new QLabel(this);
        icon_->setFixedSize(18, 18);
        row->addWidget(icon_);
        title_ = new LibrarySourceTitle(this);
        title_->setObjectName("library-source-title");
        title_->setFont(KOVA::Typeface::title());
        row->addWidget(title_);
        editRules_ = smallToolbarButton("Edit Rules", "slider.horizontal.3", "library-smart-edit", this);
        // Looks the crate up by id at the moment of the click and holds no pointer from an earlier
        // refresh, since the list may have changed since then. If the scope is not a smart crate,
        // or its crate is gone, the click does nothing.
        connect(editRules_, &QToolButton::clicked, this, [this] {
            const LibrarySource source = LibrarySource::from(model_.libraryScope());
            for (const auto& crate : controller_.smartCrates())
                if (source.kind == LibrarySource::Kind::smartCrate && source.id == crate.id) {
                    controller_.editSmartCrate(crate);
                    return;
                }
        });
        row->addWidget(editRules_);
    }
    row->addStretch(1);

    clearSort_ = smallToolbarButton("Natural Order", "arrow.uturn.backward", "library-clear-sort", this);
    clearSort_->setToolTip("Clears the column sort: playlists return to their own order, history to newest first.");
    // An empty order means no column sort; the signal that follows lets refresh() hide this
    // button.
    connect(clearSort_, &QToolButton::clicked, this, [this] { controller_.setSortOrder({}); });
    row->addWidget(clearSort_);

    searchBox_ = new QWidget(this);
    searchBox_->setObjectName("library-search-box");
    searchBox_->setFixedSize(compact ? 260 : 300, 26);
    auto* searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(8, 0, 8, 0);
    searchRow->setSpacing(5);
    searchIcon_ = new QLabel(searchBox_);
    searchIcon_->setFixedSize(11, 11);
    searchRow->addWidget(searchIcon_);
    search_ = new QLineEdit(searchBox_);
    search_->setObjectName("library-search");
    search_->setAccessibleName("Search the library");
    search_->setPlaceholderText("Search title, artist, album, genre, tags");
    // The border is painted on the box around the field, in eventFilter(), so that it encloses the
    // icon and the clear button too.
    search_->setFrame(false);
    // The compact field is 260 points wide, a little short of the whole hint at size 12.
    if (compact) search_->setProperty("kovaElides", true);
    search_->setFont(KOVA::systemFont(12));
    // The box's border shows the field's focus, and the filter is how the toolbar learns of it.
    search_->installEventFilter(this);
    // Any change of the text searches: typed, or set whole by a screen reader (which edits no
    // key). The field follows the model's search with its signals blocked.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setLibrarySearch(text.toStdString()); });
    searchRow->addWidget(search_, 1);
    // Carries no "kovaSymbol", so restyle() gives it its icon apart from the other buttons, at its
    // own size and colour.
    clearSearch_ = new QToolButton(searchBox_);
    clearSearch_->setObjectName("library-search-clear");
    clearSearch_->setAccessibleName("Clear search");
    clearSearch_->setAutoRaise(true);
    clearSearch_->setIconSize(QSize(11, 11));
    // Clears the model's search and not the field; refresh() then empties the field.
    connect(clearSearch_, &QToolButton::clicked, this, [this] { model_.setLibrarySearch(""); });
    searchRow->addWidget(clearSearch_);
    // Lets eventFilter() paint the box, which is a plain QWidget without a paint method of its
    // own.
    searchBox_->installEventFilter(this);
    row->addWidget(searchBox_);

    if (compact) {
        count_ = new QLabel(this);
        count_->setObjectName("library-count");
        count_->setFont(KOVA::Typeface::caption());
        row->addWidget(count_);
    }
    import_ = smallToolbarButton("Import…", "square.and.arrow.down", "library-import", this);
    import_->setToolTip("Import audio files or folders. Files stay where they are.");
    connect(import_, &QToolButton::clicked, this, [this] { controller_.chooseFiles(model_); });
    row->addWidget(import_);
    if (!compact) {
        inspectorToggle_ = smallToolbarButton({}, "sidebar.trailing", "library-inspector-toggle", this);
        inspectorToggle_->setToolTip("Show or hide the track inspector");
        inspectorToggle_->setAccessibleName("Track inspector");
        connect(inspectorToggle_, &QToolButton::clicked, this,
                [this] { controller_.setShowInspector(!controller_.showInspector()); });
        row->addWidget(inspectorToggle_);
    }

    // The lists of crates and playlists are here because the title comes from them, and the smart
    // draft because "Edit Rules" is hidden while one is open.
    for (auto signal : {&LibraryController::rowsChanged, &LibraryController::fillingChanged,
                        &LibraryController::libraryCountChanged, &LibraryController::listingCountChanged, &LibraryController::sortOrderChanged,
                        &LibraryController::cratesChanged, &LibraryController::playlistsChanged,
                        &LibraryController::smartCratesChanged, &LibraryController::sessionsChanged,
                        &LibraryController::smartDraftChanged, &LibraryController::showInspectorChanged,
                        &LibraryController::importScanningChanged, &LibraryController::importProgressChanged,
                        &LibraryController::loadedChanged, &LibraryController::readFailureChanged})
        connect(&controller_, signal, this, &LibraryToolbar::refresh);
    connect(&model_, &AppModel::libraryScopeChanged, this, &LibraryToolbar::refresh);
    connect(&model_, &AppModel::librarySearchChanged, this, &LibraryToolbar::refresh);
    // The end of an import that added nothing changes no listing: only this brings Import… back.
    connect(&model_, &AppModel::importRunningChanged, this, &LibraryToolbar::refresh);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibraryToolbar::restyle);
    // The button icons are set for the first time here, and the texts through the refresh() at its
    // end.
    restyle();
}

// Serves two widgets: the field for its focus and the box for its painting. Focus events are
// passed on after restyle(), so the field still handles them.
bool LibraryToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) restyle();
    if (watched == searchBox_ && event->type() == QEvent::Paint) {
        QPainter p(searchBox_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(KOVA::Palette::well));
        p.setPen(QPen(search_->hasFocus() ? QColor(KOVA::Palette::accent) : QColor(KOVA::Palette::hairline), 1));
        p.drawRoundedRect(QRectF(searchBox_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::control,
                          KOVA::Radius::control);
        // Ends the paint event here, so the box's own handling does not run after it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryToolbar::restyle() {
    tint(this, QPalette::Window, KOVA::Palette::surface);
    // Goes by the property, so a button without one is passed over.
    for (auto* b : findChildren<QToolButton*>()) {
        const QString symbol = b->property("kovaSymbol").toString();
        if (!symbol.isEmpty())
            b->setIcon(QIcon(Symbols::pixmap(symbol.toStdString(), 13, KOVA::Palette::textSecondary, 2.0)));
    }
    searchIcon_->setPixmap(Symbols::pixmap("magnifyingglass", 11, KOVA::Palette::textTertiary, 2.0));
    searchIcon_->setScaledContents(true);
    clearSearch_->setIcon(QIcon(Symbols::pixmap("xmark.circle.fill", 11, KOVA::Palette::textTertiary, 2.0)));
    QPalette sp = search_->palette();
    // Lets the fill painted on the box show through the field.
    sp.setColor(QPalette::Base, Qt::transparent);
    sp.setColor(QPalette::Text, KOVA::Palette::textPrimary);
    sp.setColor(QPalette::PlaceholderText, KOVA::Palette::textTertiary);
    search_->setPalette(sp);
    if (title_) tint(title_, QPalette::WindowText, KOVA::Palette::textPrimary);
    if (count_) tint(count_, QPalette::WindowText, KOVA::Palette::textSecondary);
    // Schedules the paint event in which the filter picks up the new colours and the field's
    // focus.
    searchBox_->update();
    refresh();
}

void LibraryToolbar::rebuildSourceMenu() {
    QMenu* menu = sourceMenu_->menu();
    // Deletes the actions of the last opening together with their connections.
    menu->clear();
    auto add = [&](QMenu* into, const LibrarySource& source, const QString& title) {
        QAction* a = into->addAction(QIcon(Symbols::pixmap(sourceSymbol(source), 14, KOVA::Palette::accent, 2.0)),
                                     menuText(UserText::name(title)));
        // The source is captured by value: the loop's objects are gone by the time an entry is
        // chosen.
        connect(a, &QAction::triggered, this, [this, source] { model_.setLibraryScope(source.scope()); });
    };
    for (const auto& source : {LibrarySource::all(), LibrarySource::favorites(), LibrarySource::history(),
                               LibrarySource::unanalysed(), LibrarySource::missing()})
        add(menu, source, toQString(LibrarySourceNames::title(source, controller_)));
    // The heading is added only with entries to follow it; the same holds for the two sections
    // below.
    if (!controller_.crates().empty()) {
        menu->addSection("Crates");
        for (const auto& c : controller_.crates()) add(menu, LibrarySource::crate(c.id), toQString(c.name));
    }
    if (!controller_.playlists().empty()) {
        menu->addSection("Playlists");
        for (const auto& p : controller_.playlists())
            add(menu, LibrarySource::playlist(p.id), toQString(p.name));
    }
    if (!controller_.smartCrates().empty()) {
        menu->addSection("Smart Crates");
        for (const auto& s : controller_.smartCrates())
            add(menu, LibrarySource::smartCrate(s.id), toQString(s.name));
    }
}

void LibraryToolbar::refresh() {
    const LibrarySource source = LibrarySource::from(model_.libraryScope());
    const QString title = toQString(LibrarySourceNames::title(source, controller_));
    // The menu exists only in the compact form, so the other branch may use the title, the icon
    // and "Edit Rules" without testing them.
    if (sourceMenu_) {
        sourceMenu_->setText(menuText(UserText::name(title)));
        setAccessibleValue(*sourceMenu_, title);
        sourceMenu_->setIcon(QIcon(Symbols::pixmap(sourceSymbol(source), 14, KOVA::Palette::accent, 2.0)));
    } else {
        title_->setTitle(UserText::name(title));
        icon_->setPixmap(Symbols::pixmap(sourceSymbol(source), 18, KOVA::Palette::accent, 2.0));
        icon_->setScaledContents(true);
        // A scope can still name a smart crate that is no longer in the list; then there are no
        // rules to edit and the button stays hidden.
        bool found = false;
        if (source.kind == LibrarySource::Kind::smartCrate)
            for (const auto& crate : controller_.smartCrates()) found = found || crate.id == source.id;
        editRules_->setVisible(found && !controller_.smartDraft());
    }
    clearSort_->setVisible(!controller_.sortOrder().empty());
    const QString search = toQString(model_.librarySearch());
    // Writing equal text would throw the cursor to the end while the user types, so it is left
    // alone. When the model's search does differ, the blocker keeps textChanged from sending it
    // straight back to the model.
    if (search_->text() != search) {
        QSignalBlocker block(search_);
        search_->setText(search);
    }
    clearSearch_->setVisible(!search.isEmpty());
    if (count_) {
        // Nothing listed yet, or a listing that could not be read, has no count: never "0 tracks"
        // beside the failure.
        const std::optional<std::int64_t> count = controller_.loaded() && !controller_.readFailure()
                                                      ? controller_.listingCount()
                                                      : std::nullopt;
        // The checking text comes before the count; without either the label is empty.
        count_->setText(controller_.checking() ? QString::fromUtf8(LibraryText::checking)
                        : count             ? toQString(LibraryText::tracks(*count))
                                            : QString());
    }
    import_->setEnabled(!controller_.importRunning());
    if (inspectorToggle_)
        setAccessibleExpanded(*inspectorToggle_, controller_.showInspector(),
                              controller_.showInspector() ? "shown" : "hidden");
}

}  // namespace kova

#include "moc_LibraryToolbar.cpp"
