/*
 * Puts the library screen together, either in full with sidebar, table and inspector or as a
 * compact strip, around one LibraryController. A change of library revision, scope, search or sort
 * order alters the reload key, and keyChanged then reloads at once or after a short pause; the
 * controller's signals bring refreshContent to choose the page that fits. Dialogs follow the
 * controller's requests: presentRequests opens one when a request stands, and closing it clears
 * the request. File drags over child widgets are caught by a filter on the application and passed
 * to the screen's own drag handlers. The child widgets use the controller, so the destructor
 * deletes them first.
 */
#include "features/library/LibraryView.h"

#include "design/QtText.h"
#include "features/library/import/LibraryFileDrop.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/NameField.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/TintedSymbol.h"
#include "features/library/LibraryController.h"
#include "features/library/bars/LibraryFooter.h"
#include "features/library/bars/LibraryToolbar.h"
#include "features/library/crates/LibrarySmartCrateEditor.h"
#include "features/library/crates/SmartCrateWork.h"
#include "features/library/facts/TrackFactsPane.h"
#include "features/library/shared/LibraryCheckingBar.h"
#include "features/library/shared/LibraryLabel.h"
#include "features/library/shared/LibraryText.h"
#include "features/library/sheets/LibrarySheets.h"
#include "features/library/sidebar/LibrarySidebar.h"
#include "features/library/table/LibraryDeckObserver.h"
#include "features/library/table/LibraryTrackTable.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"
#include "shell/SettingsStore.h"

namespace kova {

namespace {

// Fills the widget's background with a token and keeps it in step with the appearance: a panel
// built in one appearance must not keep that appearance's colour after a switch.
void fill(QWidget* w, KOVA::Color color) {
    const auto apply = [w, color] {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, color);
        w->setPalette(p);
    };
    w->setAutoFillBackground(true);
    apply();
    // The widget is the connection's context, so the connection ends with it and apply is not
    // called on a deleted widget.
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, w, apply);
}

// The dashed frame and label over the whole screen while files are dragged over it.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        makeAccessibleText(*this);
        setObjectName("library-drop-overlay");
        setAccessibleName(dropText());
        // The overlay covers the whole screen and would otherwise take the pointer's events from
        // the widgets under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setProperty("kovaOverlay", true);
    }

protected:
    static QString dropText() { return QStringLiteral("Drop audio files or folders to import"); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(KOVA::Palette::accent), 2);
        pen.setDashPattern({3, 2});  // 6 on, 4 off in units of the 2-point width
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), KOVA::Radius::card, KOVA::Radius::card);
        const QString label = dropText();
        const QFont f = KOVA::Typeface::title();
        const QFontMetrics fm(f);
        // The text plus 12 of padding at each end, a symbol of 22 and a gap of 6: a text 300 wide
        // makes a capsule of 352. The text is later drawn from 40 on, which is 12 + 22 + 6.
        const double w = fm.horizontalAdvance(label) + 24 + 22 + 6;
        const double h = fm.height() + 24;
        const QRectF capsule(width() / 2.0 - w / 2, height() / 2.0 - h / 2, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(KOVA::Palette::surfaceRaised));
        p.drawRoundedRect(capsule, h / 2, h / 2);
        Symbols::draw(p, QRectF(capsule.left() + 12, capsule.center().y() - 11, 22, 22), "square.and.arrow.down",
                      KOVA::Palette::accent);
        p.setFont(f);
        p.setPen(QColor(KOVA::Palette::textPrimary));
        p.drawText(capsule.adjusted(12 + 22 + 6, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
};

}  // namespace

// Only stores a factory. The view is built when the registry calls it, in the form that is not
// embedded, and belongs to the parent passed then.
void LibraryView::registerScreen() {
    ScreenRegistry::shared().set(AppSection::library,
                                 [](AppModel& model, QWidget* parent) { return new LibraryView(model, false, parent); });
}

void LibraryView::mirrorSelection(const LibraryController& controller, AppModel& model) {
    // The same ids as selectedTrackIDs(), found by one merge of two sorted sequences instead of a
    // tree lookup per row, and made a set in one linear pass: select-all on 100,000 rows.
    const auto& selection = controller.selection();
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // row id, track id
    rows.reserve(controller.rows().size());
    for (const auto& row : controller.rows()) rows.emplace_back(row.id, row.track.id);
    // The rows come in the order of the listing, but the merge below needs them by ascending id,
    // like the selection.
    std::sort(rows.begin(), rows.end());
    std::vector<std::int64_t> ids;
    // With rows 3, 5 and 8 and a selection of 5 and 9, row 3 is passed over, row 5 matches, and at
    // row 8 the selection moves on to 9, so row 8 does not match. Selected ids without a row are
    // skipped in the same way.
    auto selected = selection.begin();
    for (const auto& [rowID, trackID] : rows) {
        while (selected != selection.end() && *selected < rowID) ++selected;
        if (selected == selection.end()) break;
        if (*selected == rowID) ids.push_back(trackID);
    }
    // Two selected rows can carry the same track, which counts once for the model. The selection
    // holds row ids, the model track ids.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    model.setSelectedTrackIDs(std::set<std::int64_t>(ids.begin(), ids.end()));
}

// Names the first sort entry and its direction, "d" for descending and "a" for ascending or for no
// order at all. Later entries are left out, so a change to those alone does not alter the reload
// key.
std::string LibraryView::sortText(const LibraryController& controller) {
    const auto& order = controller.sortOrder();
    const std::optional<LibrarySortEntry> first =
        order.empty() ? std::nullopt : std::optional<LibrarySortEntry>(order.front());
    std::string out;
    if (const auto key = sortKeyFrom(first)) out = std::string(toString(*key));
    out += "/";
    out += first && !first->forward ? "d" : "a";
    return out;
}

// Joins what decides the listing into one string that can be compared: revision 12 and the search
// "deep" in ascending order give "12|", the source's identifier, "|deep|", the sort key's name and
// "/a". Anything new that should cause a reload has to be added here, since keyChanged drops a
// call whose key is the same as before.
std::string LibraryView::reloadKey() const {
    const LibrarySource source = LibrarySource::from(model_.libraryScope());
    return std::to_string(model_.libraryRevision()) + "|" + source.identifier() + "|" + model_.librarySearch() + "|" +
           sortText(*controller_);
}

QString LibraryView::removalTitle(std::size_t count) {
    return count == 1 ? QString("Remove this track from the library?")
                      : QString("Remove %1 tracks from the library?").arg(count);
}

QString LibraryView::nameTitle(const LibraryController& controller) {
    const auto& request = controller.nameRequest();
    if (!request) return "Name";
    using K = LibraryNameRequest::Purpose::Kind;
    // There is no default case, so a compiler can warn about a kind that is left out. Such a kind
    // would fall through to the plain "Name" below.
    switch (request->purpose.kind) {
    case K::renameCrate: return "Rename Crate";
    case K::renamePlaylist: return "Rename Playlist";
    case K::renameSmartCrate: return "Rename Smart Crate";
    case K::newCrate: return "New Crate";
    case K::newPlaylist: return "New Playlist";
    }
    return "Name";
}

// compact marks a view embedded in another screen. compactLayout_ is also true for a screen of its
// own when the model's options ask for the strip. The widgets are made before the signals that act
// on them are connected, and the first refreshContent and keyChanged come last, when all they
// touch exists.
LibraryView::LibraryView(AppModel& model, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), controller_(new LibraryController(model, this)), embedded_(compact) {
    // The root view names the section's screen ("screen-library"); the embedded one is named here.
    if (compact) setObjectName("library-view-compact");
    setAcceptDrops(true);
    observer_ = new LibraryDeckObserver(model, *controller_, this);
    reloadTimer_ = new QTimer(this);
    reloadTimer_->setSingleShot(true);
    // Gathers quick changes into one reload: each new key restarts the wait, so typing "deep" with
    // 100 ms between the letters reloads once, 160 ms after the last of them.
    reloadTimer_->setInterval(160);
    connect(reloadTimer_, &QTimer::timeout, this, &LibraryView::startReload);
    // A search narrows the table, where the focus is not: its count is heard once the listing of
    // what was typed stands, once per search however fast the keys come.
    toldSearch_ = model.librarySearch();
    searchCountTimer_ = new QTimer(this);
    searchCountTimer_->setSingleShot(true);
    searchCountTimer_->setInterval(searchCountPause);
    connect(searchCountTimer_, &QTimer::timeout, this, &LibraryView::tellSearchCount);
    const auto searchCountMoved = [this] {
        // Going back to the search already told does not stop a running wait; tellSearchCount then
        // finds nothing new to say.
        if (model_.librarySearch() != toldSearch_) searchCountTimer_->start();
    };
    connect(&model, &AppModel::librarySearchChanged, this, searchCountMoved);
    for (auto signal : {&LibraryController::rowsChanged, &LibraryController::listingCountChanged,
                        &LibraryController::fillingChanged})
        connect(controller_, signal, this, searchCountMoved);

    compactLayout_ = compact || LibraryController::compactDefault(model.options());
    // A smart crate editor a user opens shows and takes the focus before the sidebar and the
    // toolbar answer the draft: the toolbar hides the "Edit Rules" that may have opened it, and
    // Qt would pass the focus on down the window.
    connect(controller_, &LibraryController::smartDraftChanged, this, [this] {
        // The strip has no editor, so a draft opens nothing there. An editor already on show keeps
        // its focus, and a hidden screen takes none. This slot is connected before the sidebar and
        // the toolbar are made, and Qt calls slots in the order of their connection.
        if (smartEditor_ == nullptr || !controller_->smartDraft() || smartEditor_->isVisible() || !isVisible())
            return;
        smartEditor_->open(window()->focusWidget());
    });

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    if (compact) {
        root->addWidget(buildCompact());
    } else if (compactLayout_) {
        // The stretch pushes the strip to the bottom edge, where it keeps a height of 260 and
        // leaves the rest of the screen free.
        root->addStretch(1);
        root->addWidget(new Divider(Qt::Horizontal, this));
        QWidget* strip = buildCompact();
        strip->setFixedHeight(260);
        root->addWidget(strip);
    } else {
        root->addWidget(buildFull());
    }
    // Arriving on the screen puts the caret in the search, the screen's first field.
    if (!compact)
        if (auto* search = findChild<QLineEdit*>("library-search")) setFocusProxy(search);
    overlay_ = new DropOverlay(this);
    overlay_->hide();
    // The table, the sidebar rows and the search field take drops of their own (tracks, text);
    // files dragged over any of them are still the screen's import drop, so the screen sees the
    // drag events of its descendants first.
    QCoreApplication::instance()->installEventFilter(this);

    // These four signals match the parts of reloadKey. One that leaves the key as it was has no
    // effect.
    auto keyChange = [this] { keyChanged(); };
    connect(&model, &AppModel::libraryRevisionChanged, this, keyChange);
    connect(&model, &AppModel::libraryScopeChanged, this, keyChange);
    connect(&model, &AppModel::librarySearchChanged, this, keyChange);
    connect(controller_, &LibraryController::sortOrderChanged, this, keyChange);
    connect(controller_, &LibraryController::selectionChanged, this, [this] { mirrorSelection(*controller_, model_); });
    for (auto signal : {&LibraryController::rowsChanged, &LibraryController::loadedChanged,
                        &LibraryController::libraryCountChanged, &LibraryController::smartDraftChanged,
                        &LibraryController::showInspectorChanged, &LibraryController::readFailureChanged,
                        &LibraryController::collectionsFailureChanged})
        connect(controller_, signal, this, &LibraryView::refreshContent);
    // Whether there is a search helps to choose the page and its text, so typing has to refresh it
    // too, even before new rows arrive.
    connect(&model, &AppModel::librarySearchChanged, this, &LibraryView::refreshContent);
    connect(controller_, &LibraryController::dropTargetedChanged, this, [this] {
        overlay_->setVisible(controller_->dropTargeted());
        overlay_->raise();
    });
    for (auto signal : {&LibraryController::nameRequestChanged, &LibraryController::removalRequestChanged,
                        &LibraryController::tagRequestChanged, &LibraryController::showImportFailuresChanged})
        connect(controller_, signal, this, &LibraryView::presentRequests);
    fill(this, compactLayout_ ? KOVA::Palette::surface : KOVA::Palette::canvas);
    // A smart crate being edited when the screen was last left comes back in its editor.
    if (!compactLayout_) {
        // The draft is kept outside the view, so it lasts from one visit to the next: it is taken
        // up here and put back by the destructor. The view is not visible yet, so the slot that
        // opens the editor returns early, and refreshContent brings up its page instead.
        SmartCrateWork& work = SmartCrateWork::of(model_);
        controller_->openSmartDraft(work.draft, work.opened);
        work.holder = controller_;
    }
    // Called by hand once, since no signal reports the state the view starts in.
    refreshContent();
    keyChanged();
}

LibraryView::~LibraryView() {
    if (!compactLayout_) {
        SmartCrateWork& work = SmartCrateWork::of(model_);
        work.draft = controller_->smartDraft();
        work.opened = controller_->smartDraftOpened();
        // Another view may have taken the work over in the meantime, so the holder is only cleared
        // if it is still this view's controller.
        if (work.holder == controller_) work.holder = nullptr;
    }
    // The widgets go before the controller: the table points into the controller's listing,
    // which the controller frees aside as it goes, while the widgets still could ask for a row.
    std::vector<QPointer<QWidget>> widgets;
    // Deleting one child may delete another one on the list. Its QPointer then reads as null, and
    // deleting null does nothing. The controller is no widget, so it is not on the list and
    // outlives them all.
    for (QWidget* widget : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) widgets.emplace_back(widget);
    for (const QPointer<QWidget>& widget : widgets) delete widget.data();
}

// A wait that is already running starts afresh with the new length, as QTimer does when its
// interval is set.
void LibraryView::setReloadDelay(std::chrono::milliseconds delay) {
    reloadTimer_->setInterval(static_cast<int>(delay.count()));
}

// Builds sidebar, centre and inspector side by side. The pages of content_ are later chosen by
// number in refreshContent, so they must be added in the order given by their trailing comments.
QWidget* LibraryView::buildFull() {
    auto* body = new QWidget(this);
    body->setObjectName("library-root");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* sidebar = new LibrarySidebar(model_, *controller_, body);
    sidebar->setFixedWidth(204);
    row->addWidget(sidebar);
    row->addWidget(new Divider(Qt::Vertical, body));

    auto* centre = new QWidget(body);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new LibraryToolbar(model_, *controller_, false, centre));
    column->addWidget(new Divider(Qt::Horizontal, centre));
    column->addWidget(new LibraryCheckingBar(model_, centre));
    content_ = new QStackedWidget(centre);
    content_->addWidget(new QWidget(content_));  // 0: not loaded yet, blank

    auto* empty = new QWidget(content_);  // 1: the library has no track
    empty->setObjectName("library-empty");
    {
        auto* v = new QVBoxLayout(empty);
        v->setContentsMargins(24, 24, 24, 24);
        v->setSpacing(12);
        v->addStretch(1);
        auto* icon = new QLabel(empty);
        showTintedSymbol(icon, "music.note.list", 34, KOVA::Palette::textTertiary);
        icon->setFixedSize(34, 34);
        icon->setScaledContents(true);
        v->addWidget(icon, 0, Qt::AlignHCenter);
        v->addWidget(
            tintedLabel("Your library is empty", KOVA::Typeface::title(), KOVA::Palette::textPrimary, empty),
            0, Qt::AlignHCenter);
        auto* message = tintedLabel(
            "Import audio files or folders from this computer. KOVA DJ reads them where they are and "
            "never copies, moves or deletes them. To try the decks right away, add the demo tracks: "
            "six short pieces synthesised by KOVA DJ itself, with no samples.",
            KOVA::systemFont(12), KOVA::Palette::textSecondary, empty);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignHCenter);
        // A fixed width lets the wrapped text claim the height of all its lines.
        message->setFixedWidth(460);
        message->setMinimumHeight(message->heightForWidth(460));
        v->addWidget(message, 0, Qt::AlignHCenter);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        auto* import = new QPushButton("Import Music…", empty);
        showTintedSymbol(import, "square.and.arrow.down", 14, KOVA::Palette::textPrimary);
        import->setObjectName("library-empty-import");
        import->setDefault(true);
        connect(import, &QPushButton::clicked, this, [this] { controller_->chooseFiles(model_); });
        auto* demo = new QPushButton("Add Demo Tracks", empty);
        showTintedSymbol(demo, "waveform", 14, KOVA::Palette::textSecondary);
        demo->setObjectName("library-empty-demo");
        connect(demo, &QPushButton::clicked, this, [this] { model_.installDemoTracks(); });
        buttons->addWidget(import);
        buttons->addWidget(demo);
        buttons->addStretch(1);
        v->addSpacing(4);
        v->addLayout(buttons);
        v->addStretch(1);
    }
    content_->addWidget(empty);
    content_->addWidget(new EmptyState("tray", "Nothing here yet",
                                       "Drag tracks onto this source in the sidebar, or use Add to Crate / Add to "
                                       "Playlist from a track's menu.",
                                       {}, {}, content_));  // 2
    content_->addWidget(new EmptyState("magnifyingglass", "No track matches",
                                       "The search looks at title, artist, album, genre, tags and comment, ignoring "
                                       "case and accents.",
                                       {}, {}, content_));  // 3
    table_ = new LibraryTrackTable(model_, *controller_, false, content_);
    content_->addWidget(table_);  // 4
    // In place of the listing, with the store's reason: a read that failed is no listing without
    // tracks.
    readFailure_ = new EmptyState("exclamationmark.triangle", "The library could not be read", {}, {}, {}, content_);
    readFailure_->setObjectName("library-read-failure");
    content_->addWidget(readFailure_);  // 5
    // The editor stands in for the whole listing, not for one of its pages. content_ can therefore
    // go on changing pages behind it while a draft is open, and toolbar and footer stay in view.
    auto* centreStack = new QStackedWidget(centre);
    centreStack->addWidget(content_);
    smartEditor_ = new LibrarySmartCrateEditor(model_, *controller_, centreStack);
    centreStack->addWidget(smartEditor_);
    centreStack_ = centreStack;
    column->addWidget(centreStack, 1);
    column->addWidget(new Divider(Qt::Horizontal, centre));
    column->addWidget(new LibraryFooter(model_, *controller_, centre));
    row->addWidget(centre, 1);

    // Holds the divider and the inspector together, so hiding it removes both. A hidden inspector
    // does not load track data either.
    inspectorColumn_ = new QWidget(body);
    auto* inspectorRow = new QHBoxLayout(inspectorColumn_);
    inspectorRow->setContentsMargins(0, 0, 0, 0);
    inspectorRow->setSpacing(0);
    inspectorRow->addWidget(new Divider(Qt::Vertical, inspectorColumn_));
    auto* inspector = new LibraryInspector(model_, *controller_, inspectorColumn_);
    inspector->setFixedWidth(284);
    inspectorRow->addWidget(inspector);
    row->addWidget(inspectorColumn_);
    return body;
}

// Numbers its pages differently from the full layout: 0 is the table, 1 the empty library and 2 a
// label for every other message. It does not set smartEditor_, centreStack_ or inspectorColumn_,
// which is why code that runs for both layouts tests them or returns first.
QWidget* LibraryView::buildCompact() {
    auto* body = new QWidget(this);
    body->setObjectName("library-compact");
    fill(body, KOVA::Palette::surface);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new LibraryToolbar(model_, *controller_, true, body));
    column->addWidget(new Divider(Qt::Horizontal, body));
    column->addWidget(new LibraryCheckingBar(model_, body));
    content_ = new QStackedWidget(body);
    table_ = new LibraryTrackTable(model_, *controller_, true, content_);
    content_->addWidget(table_);  // 0

    auto* empty = new QWidget(content_);  // 1
    empty->setObjectName("library-empty");
    {
        auto* h = new QHBoxLayout(empty);
        h->setSpacing(12);
        h->addStretch(1);
        h->addWidget(tintedLabel(
            "The library is empty. Import music from this computer, or add the demo tracks synthesised "
            "by KOVA DJ.",
            KOVA::systemFont(12), KOVA::Palette::textSecondary, empty));
        auto* import = new QPushButton("Import Music…", empty);
        import->setObjectName("library-empty-import");
        import->setFlat(true);
        connect(import, &QPushButton::clicked, this, [this] { controller_->chooseFiles(model_); });
        auto* demo = new QPushButton("Add Demo Tracks", empty);
        demo->setObjectName("library-empty-demo");
        demo->setFlat(true);
        connect(demo, &QPushButton::clicked, this, [this] { model_.installDemoTracks(); });
        h->addWidget(import);
        h->addWidget(demo);
        h->addStretch(1);
    }
    content_->addWidget(empty);
    // Starts without text; refreshContent sets it just before showing the page. It gets at the
    // label by casting page 2, so that page has to stay a QLabel.
    auto* none = tintedLabel({}, KOVA::systemFont(12), KOVA::Palette::textSecondary, content_);  // 2
    none->setObjectName("library-empty-source");
    none->setAlignment(Qt::AlignCenter);
    content_->addWidget(none);
    column->addWidget(content_, 1);
    return body;
}

// The controller decides which page applies, and this only turns the answer into an index of the
// layout in use. Many signals lead here, and repeating the call is harmless, because choosing the
// page already shown changes nothing.
void LibraryView::refreshContent() {
    const LibraryController& c = *controller_;
    const bool searching = !model_.librarySearch().empty();
    const LibraryPage page = c.page(searching);
    if (compactLayout_) {
        // The strip shows the table while loading; both empty listings share one label.
        switch (page) {
        case LibraryPage::loading:
        case LibraryPage::table: content_->setCurrentIndex(0); break;
        case LibraryPage::emptyLibrary: content_->setCurrentIndex(1); break;
        case LibraryPage::emptySource:
        case LibraryPage::noMatch:
            static_cast<QLabel*>(content_->widget(2))->setText(LibraryController::emptyListingText(searching));
            content_->setCurrentIndex(2);
            break;
        case LibraryPage::failed:
            // Reading the text without a test relies on the controller reporting a failed page
            // only while it holds a failure.
            static_cast<QLabel*>(content_->widget(2))->setText(LibraryController::readFailureText(*c.readFailure()));
            content_->setCurrentIndex(2);
            break;
        }
        return;
    }
    switch (page) {
    case LibraryPage::loading: content_->setCurrentIndex(0); break;
    case LibraryPage::emptyLibrary: content_->setCurrentIndex(1); break;
    case LibraryPage::emptySource: content_->setCurrentIndex(2); break;
    case LibraryPage::noMatch: content_->setCurrentIndex(3); break;
    case LibraryPage::table: content_->setCurrentIndex(4); break;
    case LibraryPage::failed:
        readFailure_->setMessage(QString::fromStdString(*c.readFailure()));
        content_->setCurrentIndex(5);
        break;
    }
    // A draft swaps the listing for the editor and takes the inspector away as well, whatever
    // showInspector says. Without a draft both come back.
    if (centreStack_) static_cast<QStackedWidget*>(centreStack_)->setCurrentIndex(c.smartDraft() ? 1 : 0);
    if (inspectorColumn_) inspectorColumn_->setVisible(c.showInspector() && !c.smartDraft());
}

// Decides whether a change needs a reload, and when. The key is stored as soon as it differs, so a
// second signal for the same change is dropped even while the wait is still running.
void LibraryView::keyChanged() {
    const std::string key = reloadKey();
    if (firstReloadDone_ && key == lastKey_) return;
    lastKey_ = key;
    // Until a first listing has loaded there is nothing on screen worth keeping, so a pause would
    // only delay it. The timer is stopped, or a wait already running would start the same reload
    // again.
    if (!firstReloadDone_ || !controller_->loaded()) {
        firstReloadDone_ = true;
        reloadTimer_->stop();
        startReload();
        return;
    }
    reloadTimer_->start();  // restarts a running wait
}

void LibraryView::startReload() {
    ++reloadsStarted_;
    // Scope and search are read now, not when the wait began, so one reload covers all changes
    // made during it. The sort order is not passed, as the controller holds it itself.
    controller_->reload(LibraryController::libraryOf(model_), model_.libraryScope(), model_.librarySearch(), false);
}

void LibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout holds the overlay, so its size is kept in step by hand.
    overlay_->setGeometry(rect());
}

// Sees the events of every object in the application's main thread, so the cheap test of the type
// comes first and lets nearly all pass. Only an import drag over a descendant returns true and is
// kept from that widget; drags of tracks or text go on to it as usual.
bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop && type != QEvent::DragLeave)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The screen's own drag events reach the handlers below without help. isAncestorOf stops at
    // window borders, so drags over this screen's dialogs are not taken either.
    if (!widget || widget == this || !isAncestorOf(widget)) return false;
    // Moving from one child to the next sends a leave and then an enter, and the enter lights the
    // overlay again. The event is passed on, so the child can end a drag display of its own.
    if (type == QEvent::DragLeave) {
        controller_->setDropTargeted(false);
        return false;
    }
    // Enter and move events both derive from QDropEvent, so the data can be read before they are
    // told apart. A leave event does not, and had to be dealt with before this cast.
    auto* drop = static_cast<QDropEvent*>(event);
    if (!LibraryFileDrop::isImportDrop(*drop->mimeData())) return false;
    if (type == QEvent::DragEnter) dragEnterEvent(static_cast<QDragEnterEvent*>(event));
    else if (type == QEvent::DragMove) dragMoveEvent(static_cast<QDragMoveEvent*>(event));
    else dropEvent(drop);
    return true;
}

void LibraryView::dragEnterEvent(QDragEnterEvent* event) {
    if (!LibraryFileDrop::isImportDrop(*event->mimeData())) return;
    controller_->setDropTargeted(true);
    event->acceptProposedAction();
}

void LibraryView::dragMoveEvent(QDragMoveEvent* event) {
    if (LibraryFileDrop::isImportDrop(*event->mimeData())) event->acceptProposedAction();
}

void LibraryView::dragLeaveEvent(QDragLeaveEvent*) { controller_->setDropTargeted(false); }

void LibraryView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the overlay has to be put away here, whatever was
    // dropped.
    controller_->setDropTargeted(false);
    if (!LibraryFileDrop::isImportDrop(*event->mimeData())) return;
    controller_->handleFileDrop(LibraryFileDrop::localFiles(*event->mimeData()), model_);
    event->acceptProposedAction();
}

// Speaks the count once per search, and only when the listing was made for the text now typed.
// With "dee" listed and "deep" typed nothing is said, and toldSearch_ stays as it is, so the next
// change of rows can try again.
void LibraryView::tellSearchCount() {
    const std::string& search = model_.librarySearch();
    const std::optional<TrackQuery>& shown = controller_->lastQuery();
    const std::optional<std::int64_t> count = controller_->listingCount();
    // Not yet the listing of this search: its rows restart the wait.
    if (search == toldSearch_ || !shown || shown->search != search || !count) return;
    // Marked as told before it is spoken, so later changes to the rows of the same search stay
    // silent.
    toldSearch_ = search;
    model_.announce(LibraryText::tracks(*count));
}

// Runs at each change of a request, so each block also checks that its dialog is not open yet:
// editing the name updates the request at every key, and without that check each update could open
// another dialog. Each dialog clears its own pointer before its request, and is opened without
// blocking, so several requests can be handled in one call.
void LibraryView::presentRequests() {
    LibraryController& c = *controller_;
    if (c.nameRequest() && !nameDialog_) {
        auto* dialog = new QDialog(this);
        dialog->setObjectName("library-name-dialog");
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setWindowTitle(nameTitle(c));
        auto* v = new QVBoxLayout(dialog);
        v->addWidget(tintedLabel(nameTitle(c), KOVA::Typeface::title(), KOVA::Palette::textPrimary, dialog));
        auto* field = new QLineEdit(toQString(c.nameRequest()->text), dialog);
        field->setObjectName("library-name-field");
        NameField::guard(field);
        field->setPlaceholderText("Name");
        field->setAccessibleName("Name");
        // The proposed name is selected, so that typing replaces it ("New Crate" never becomes
        // "New CrateWarmup"); the dialog's opening gives the focus without Tab's select-all.
        field->selectAll();
        // Copies the request, changes the text and sets it again, so the controller holds the
        // current name at every moment and commitName needs nothing from the dialog. textEdited
        // reports what the user types, not text set by code.
        connect(field, &QLineEdit::textEdited, this, [this](const QString& t) {
            if (auto request = controller_->nameRequest()) {
                request->text = t.toStdString();
                controller_->setNameRequest(request);
            }
        });
        v->addWidget(field);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        v->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog] {
            // Commits before accepting: accept emits finished, and that handler clears the request
            // the name is in.
            controller_->commitName(model_);
            dialog->accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        connect(dialog, &QDialog::finished, this, [this] {
            nameDialog_ = nullptr;
            controller_->setNameRequest(std::nullopt);
        });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        nameDialog_ = dialog;
        dialog->open();
    }
    if (c.removalRequest() && !removalDialog_) {
        auto* box = new QMessageBox(QMessageBox::Warning, removalTitle(c.removalRequest()->size()),
                                    removalTitle(c.removalRequest()->size()), QMessageBox::NoButton, this);
        box->setObjectName("library-removal-dialog");
        box->setInformativeText("The tracks leave the library, its crates, playlists and history. The audio files are "
                                "not deleted and stay where they are.");
        QPushButton* remove = box->addButton("Remove from Library", QMessageBox::DestructiveRole);
        remove->setObjectName("library-removal-confirm");
        QPushButton* cancel = box->addButton(QMessageBox::Cancel);
        // Cancel answers both Return and Escape when the box opens, so removing the tracks takes a
        // deliberate choice.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        box->setWindowModality(Qt::WindowModal);
        connect(box, &QMessageBox::finished, this, [this, box, remove] {
            removalDialog_ = nullptr;
            // Closing the box in some other way counts as a cancel. confirmRemoval is handed no
            // ids, so it has to run while the request still stands.
            if (box->clickedButton() == remove) controller_->confirmRemoval(model_);
            controller_->setRemovalRequest(std::nullopt);
        });
        box->setAttribute(Qt::WA_DeleteOnClose);
        removalDialog_ = box;
        box->open();
    }
    if (c.tagRequest() && !tagSheet_) {
        // The sheet takes the request by value, so clearing the controller's request later does
        // not touch the sheet's own.
        auto* sheet = new LibraryTagSheet(model_, c, *c.tagRequest(), this);
        connect(sheet, &QDialog::finished, this, [this] {
            tagSheet_ = nullptr;
            controller_->setTagRequest(std::nullopt);
        });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        tagSheet_ = sheet;
        sheet->open();
    }
    if (c.showImportFailures() && !failuresSheet_) {
        auto* sheet = new LibraryImportFailuresSheet(c, this);
        connect(sheet, &QDialog::finished, this, [this] {
            failuresSheet_ = nullptr;
            // If the flag stayed set, the next call of presentRequests, for whatever request,
            // would open this sheet again.
            controller_->setShowImportFailures(false);
        });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        failuresSheet_ = sheet;
        sheet->open();
    }
}

}  // namespace kova

#include "moc_LibraryView.cpp"
