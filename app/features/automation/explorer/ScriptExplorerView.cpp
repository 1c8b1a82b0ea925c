/*
 * Builds the script browser column: command buttons, search, sort and favourites filters, then one
 * scrolling list of script rows with foldable preset groups below. Input goes to the controller,
 * and its signals bring the result back: syncRows() for records, updateState() for filters and
 * messages, updateActive() for the highlight, rebuildPresets() for folding. The row list keeps the
 * height of the whole library but makes widgets just for rows near the viewport, found by script
 * id and placed from a table of row tops. Rename, tags and delete share one dialog builder, and
 * typed text travels through fieldText_ to the accept handler.
 */
#include "features/automation/explorer/ScriptExplorerView.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "design/ControlAccessibility.h"
#include "design/Buttons.h"
#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/FieldColours.h"
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/NameField.h"
#include "design/Panel.h"
#include "design/SegmentedPicker.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/explorer/ScriptHistorySheet.h"
#include "features/library/shared/LibraryFormat.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

constexpr double nameSize = 12;
constexpr double detailSize = 10;

// Fills the widget through its palette, which needs autoFillBackground because a child widget
// otherwise shows its parent through. The colour is read again at each appearance change, so the
// lambda keeps the KOVA::Color and not a fixed QColor. The widget is the connection's context, so
// the link ends when it is destroyed.
void tintBackground(QWidget* widget, KOVA::Color color) {
    widget->setAutoFillBackground(true);
    auto tint = [widget, color] {
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, color.current());
        widget->setPalette(p);
    };
    tint();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged,
                     widget, tint);
}

// A plain button whose label is painted: the preset rows and the category headers.
class PresetButton : public QAbstractButton {
public:
    PresetButton(bool header, QWidget* parent) : QAbstractButton(parent), header_(header) {
        setCursor(Qt::PointingHandCursor);
        // sizeHint() answers with the current height, so the fixed height has to be set here for
        // the layout to get 24 for a header and 22 for a preset.
        setFixedHeight(header ? 24 : 22);
    }
    // Drawn for headers alone. Both are plain fields, so whoever changes one on a visible button
    // must call update() for it to show.
    QString symbol;
    QString count;
    QSize sizeHint() const override { return {120, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) p.fillRect(rect(), KOVA::Palette::surfaceRaised.current());
        const double h = height();
        if (header_) {
            const QColor ink = KOVA::Palette::textSecondary.current();
            Symbols::draw(p, QRectF(8 + 2, (h - 8) / 2, 8, 8), symbol.toStdString(), ink);
            p.setPen(ink);
            p.setFont(KOVA::systemFont(11, QFont::DemiBold));
            // The title leaves 40 points at the right for the count: in a 240-point row it runs
            // from 24 to 200, while the count is right-aligned to end at 232.
            QRectF text(8 + 12 + 4, 0, width() - 24 - 40, h);
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, this->text());
            p.setFont(KOVA::Typeface::caption());
            p.setPen(KOVA::Palette::textTertiary.current());
            p.drawText(QRectF(0, 0, width() - 8, h), Qt::AlignVCenter | Qt::AlignRight, count);
            return;
        }
        Symbols::draw(p, QRectF(20 + 2, (h - 10) / 2, 10, 10), "doc.badge.plus",
                      KOVA::Palette::textTertiary.current());
        p.setPen(KOVA::Palette::textPrimary.current());
        p.setFont(KOVA::systemFont(12));
        // Text starts at 40, past the symbol, and stops 8 short of the edge: 40 to 232 in a
        // 240-point row. A longer name is elided to that same width.
        const QRectF text(20 + 14 + 6, 0, width() - 40 - 8, h);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(p.font()).elidedText(this->text(), Qt::ElideRight, text.width()));
    }
    // The hover band depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    bool header_;
};

}  // namespace

// ---- Row

ScriptRowButton::ScriptRowButton(const ScriptRecord& record, QWidget* parent) : QAbstractButton(parent) {
    // Its menu (rename, duplicate, tags, versions, export, delete) is reached by ShowMenu too.
    offerContextMenu(*this);
    // With this policy a right click arrives as customContextMenuRequested, which the explorer
    // connects when it makes the row.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setRecord(record);
}

// Gives an existing row new data without making a new widget, so focus and connections survive.
// Name, title and accessible texts all come from the record and are refreshed together. The row's
// height may change with its tags; the list sets the new geometry, as this method does not resize
// the row.
void ScriptRowButton::setRecord(const ScriptRecord& record) {
    record_ = record;
    setObjectName(QStringLiteral("automation-script-") + QString::number(record.id));
    // The name and the tag line are one line each and cut short at the row's width.
    setProperty("kovaElides", true);
    // The title carries the name with its ampersands doubled, so that Qt binds no mnemonic key to
    // a row; the row paints the name itself, as typed.
    setText(menuText(record.name));
    setAccessibleName(QString::fromStdString(record.name));
    setAccessibleDescription(record.favorite ? QStringLiteral("Favourite") : QStringLiteral("Script"));
    updateGeometry();
    update();
}

void ScriptRowButton::setActive(bool active) {
    // updateActive() calls this for every made row at each change, so unchanged rows leave early
    // and are not repainted.
    if (active == active_) return;
    active_ = active;
    update();
}

void ScriptRowButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ScriptRowButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

// Must agree with the offsets in paintEvent(): name 16, gap 2, time 13, and with tags another 2 +
// 13, plus 5 of padding above and below. That gives 41 without tags and 56 with them. It needs
// just a record, so the list can measure scripts that have no widget.
int ScriptRowButton::heightFor(const ScriptRecord& record) {
    const double lines = 16 + 2 + 13 + (record.tags.empty() ? 0 : 2 + 13);
    return static_cast<int>(std::ceil(lines + 10));
}

QSize ScriptRowButton::sizeHint() const {
    return {200, heightFor(record_)};
}

void ScriptRowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three looks a DJ must tell apart at a glance: the script being edited has the raised band
    // and a semibold name, a row under the pointer half that band, and the row the keyboard is on
    // an accent ring, drawn over either.
    if (active_ || underMouse()) {
        QColor band = KOVA::Palette::surfaceRaised.current();
        if (!active_) band.setAlphaF(0.5f);
        p.fillRect(rect(), band);
    }
    // Qt sets this window attribute when focus was last moved by keyboard, so a row focused by a
    // click does not show the ring.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(KOVA::Palette::accent.current(), 1));
        p.setBrush(Qt::NoBrush);
        // The half-point inset centres the 1-point pen inside the row; on the bare rectangle half
        // of the line would fall outside and be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::small, KOVA::Radius::small);
    }
    const double left = 8;
    const double top = 5;
    const bool fav = record_.favorite;
    Symbols::draw(p, QRectF(left + 2, top + 3, 10, 10), fav ? "star.fill" : "doc.text",
                  (fav ? KOVA::Palette::warning : KOVA::Palette::textTertiary).current());
    const double x = left + 14 + 6;
    // In a 200-point row x is 28 and w is 164, so text ends at 192, 8 short of the right edge.
    const double w = width() - x - 8;

    // The active row's heavier font is wider, so the same font object is used for drawing and for
    // eliding; measuring with another weight would cut the name at the wrong place.
    QFont name = KOVA::systemFont(nameSize, active_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(name);
    p.setPen(KOVA::Palette::textPrimary.current());
    const QString shown = UserText::name(QString::fromStdString(record_.name));
    p.drawText(QRectF(x, top, w, 16), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(name).elidedText(shown, Qt::ElideRight, w));

    double y = top + 16 + 2;
    const QFont detail = KOVA::systemFont(detailSize);
    p.setFont(detail);
    p.setPen(KOVA::Palette::textTertiary.current());
    const QString time =
        QString::fromStdString(LibraryFormat::format(LibraryFormat::Style::yearDayTime, record_.updatedAt));
    p.drawText(QRectF(x, y, w, 13), Qt::AlignVCenter | Qt::AlignLeft, time);
    // A script not of user origin shows its origin after the time. The space left is what remains
    // of the line: with x 28, w 164 and a time 90 wide, the label starts at 122 and has 70. In a
    // very narrow column that difference goes below zero, hence the clamp.
    if (record_.origin != ScriptRecord::Origin::user) {
        const double after = x + QFontMetricsF(detail).horizontalAdvance(time) + 4;
        p.setFont(KOVA::systemFont(9, QFont::DemiBold));
        p.setPen(KOVA::Palette::accentSecondary.current());
        p.drawText(QRectF(after, y, std::max(0.0, x + w - after), 13), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(ScriptRecord::toString(record_.origin)));
    }
    // The tag line exists just when there are tags, the same test heightFor() uses. y goes from 23
    // to 38, the line ends at 51, and 5 of padding make the 56 measured there.
    if (!record_.tags.empty()) {
        y += 13 + 2;
        p.setFont(detail);
        p.setPen(KOVA::Palette::accent.current());
        p.drawText(
            QRectF(x, y, w, 13), Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetricsF(detail).elidedText(
                QString::fromStdString(ScriptExplorerController::tagLine(record_)), Qt::ElideRight, w));
    }
}

// ---- Explorer

ScriptExplorerView::ScriptExplorerView(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), controller_(new ScriptExplorerController(model, studio, this, false)) {
    // Widgets are built from top to bottom, then the controller's signals are connected, and last
    // the view is filled from the controller's current state.
    setObjectName(QStringLiteral("automation-explorer"));
    tintBackground(this, KOVA::Palette::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the studio's 30-point pane header with three icon-only studio buttons.
    auto* commands = new QWidget(this);
    auto* commandRow = new QHBoxLayout(commands);
    commandRow->setContentsMargins(0, 0, 0, 0);
    commandRow->setSpacing(4);
    // Buttons appear in the order of the calls, since each is added to the row as it is made.
    const auto command = [&](const char* symbol, const QString& title, const QString& name) {
        auto* button = new StudioIconButton(symbol, title, KOVA::Palette::textPrimary, false, commands);
        button->setObjectName(name);
        commandRow->addWidget(button);
        return button;
    };
    auto* newButton =
        command("plus", QStringLiteral("New Script"), QStringLiteral("automation-explorer-new"));
    auto* importButton = command("square.and.arrow.down", QStringLiteral("Import…"),
                                 QStringLiteral("automation-explorer-import"));
    auto* backupButton = command("externaldrive", QStringLiteral("Back Up All…"),
                                 QStringLiteral("automation-explorer-backup"));
    connect(newButton, &QAbstractButton::clicked, this, [this] { controller_->newScript(); });
    connect(importButton, &QAbstractButton::clicked, this, [this] { controller_->importScripts(); });
    connect(backupButton, &QAbstractButton::clicked, this, [this] { controller_->backupAll(); });
    auto* header = new PaneHeader(QStringLiteral("Scripts"), commands, this);
    header->setObjectName(QStringLiteral("automation-explorer-header"));
    column->addWidget(header);

    // Filters.
    auto* filters = new QWidget(this);
    auto* filterColumn = new QVBoxLayout(filters);
    filterColumn->setContentsMargins(8, 0, 8, 6);
    filterColumn->setSpacing(6);
    auto* searchRow = new StudioSearchWell(filters);
    searchRow->setObjectName(QStringLiteral("automation-explorer-search-row"));
    searchRow->setFixedHeight(26);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(8, 0, 8, 0);
    searchLayout->setSpacing(4);
    auto* glass = new QLabel(searchRow);
    // The symbol is rendered into a pixmap with its colour baked in, so it must be drawn again
    // when the appearance changes.
    auto paintGlass = [glass] {
        glass->setPixmap(Symbols::pixmap("magnifyingglass", 11, KOVA::Palette::textTertiary.current(), 2.0));
    };
    paintGlass();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, glass,
            paintGlass);
    searchLayout->addWidget(glass);
    search_ = new QLineEdit(searchRow);
    search_->setObjectName(QStringLiteral("automation-explorer-search"));
    search_->setPlaceholderText(QStringLiteral("Search name, tags, source"));
    search_->setAccessibleName(QStringLiteral("Search scripts"));
    search_->setFrame(false);
    search_->setFont(KOVA::systemFont(12));
    clearFieldBackground(search_);
    searchLayout->addWidget(search_, 1);
    clear_ = new QToolButton(searchRow);
    clear_->setObjectName(QStringLiteral("automation-explorer-search-clear"));
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    clear_->setToolTip(QStringLiteral("Clear search"));
    clear_->setAutoRaise(true);
    clear_->setFixedSize(18, 18);
    auto paintClear = [this] {
        clear_->setIcon(
            QIcon(Symbols::pixmap("xmark.circle.fill", 12, KOVA::Palette::textTertiary.current(), 2.0)));
    };
    paintClear();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, clear_,
            paintClear);
    // Hidden until updateState() finds search text in the controller.
    clear_->hide();
    searchLayout->addWidget(clear_);
    // Each edit goes straight to the controller. updateState() may write the text back, but not
    // when the field already holds it, so the two do not set each other off in a loop.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { controller_->setSearch(text.toStdString()); });
    // Clearing the field emits textChanged, so the controller learns of it by the same path as
    // typing.
    connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
    filterColumn->addWidget(searchRow);

    auto* sortRow = new QHBoxLayout;
    sortRow->setSpacing(6);
    sort_ = new SegmentedPicker(QStringLiteral("automation-explorer-sort"), QStringLiteral("Sort"),
                                {{QStringLiteral("Name"), 0, QStringLiteral("name")},
                                 {QStringLiteral("Date"), 1, QStringLiteral("date")}},
                                filters);
    sort_->setSelectedValue(0);
    // The values 0 for name and 1 for date are used again in updateState(); change both places
    // together.
    sort_->onChoose = [this](int value) {
        controller_->setSort(value == 0 ? ScriptExplorerController::Sort::name
                                        : ScriptExplorerController::Sort::date);
    };
    sortRow->addWidget(sort_);
    favourites_ = new ToggleChip(QStringLiteral("Favourites"), "star", KOVA::Palette::warning, filters);
    favourites_->setObjectName(QStringLiteral("automation-explorer-favourites"));
    // The chip's look is not changed here. The click asks the controller for the opposite of its
    // own setting, and updateState() then copies that setting to the chip, so the controller stays
    // the one source.
    connect(favourites_, &ToggleChip::clicked, this,
            [this] { controller_->setFavouritesOnly(!controller_->favouritesOnly()); });
    sortRow->addWidget(favourites_);
    sortRow->addStretch(1);
    filterColumn->addLayout(sortRow);
    column->addWidget(filters);

    column->addWidget(new Divider(Qt::Horizontal, this));

    // List.
    auto* scroll = new SettlingScrollArea(this);
    scroll->setObjectName(QStringLiteral("automation-explorer-list"));
    // The content takes the viewport's width, so widening the pane resizes the row list, which
    // then lays its rows out again.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    tintBackground(content, KOVA::Palette::surface);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The error and empty labels share the scrolled content with the rows. Showing or hiding one
    // pushes the row list up or down, which is why that list also watches its own move events.
    error_ = tintedLabel(QString(), KOVA::systemFont(11), KOVA::Palette::danger, content, true);
    error_->setObjectName(QStringLiteral("automation-explorer-error"));
    error_->setContentsMargins(8, 8, 8, 8);
    list->addWidget(error_);
    empty_ = tintedLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textTertiary, content, true);
    empty_->setObjectName(QStringLiteral("automation-explorer-empty"));
    empty_->setContentsMargins(12, 12, 12, 12);
    list->addWidget(empty_);
    rows_ = new ScriptRowList(scroll, content);
    // Called by the row list when a script without a widget comes near the viewport, so it must be
    // set before the first syncRows().
    rows_->make = [this](const ScriptRecord& record, QWidget* parent) {
        auto* button = new ScriptRowButton(record, parent);
        const std::int64_t id = record.id;
        // The handlers keep the id and look the row up when they run. The row may have been given
        // a newer record since it was made, and a record captured here would by then be stale. A
        // row no longer in the list gives null and nothing happens.
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (ScriptRowButton* b = row(id)) controller_->open(b->record());
        });
        connect(button, &QWidget::customContextMenuRequested, this, [this, id](const QPoint& at) {
            ScriptRowButton* b = row(id);
            if (!b) return;
            // popup() returns at once, so the menu has to delete itself on closing. Its actions
            // hold their own copy of the record and do not depend on this row staying in view.
            QMenu* menu = menuFor(b->record());
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(b->mapToGlobal(at));
        });
        // A row can be made by scrolling, long after the last activeChanged, so it must ask for
        // its state at birth.
        button->setActive(controller_->isActive(record));
        return button;
    };
    list->addWidget(rows_);

    presets_ = new QWidget(content);
    presets_->setObjectName(QStringLiteral("automation-explorer-presets"));
    auto* presetColumn = new QVBoxLayout(presets_);
    presetColumn->setContentsMargins(0, 6, 0, 0);
    presetColumn->setSpacing(0);
    auto* presetHeader = new QWidget(presets_);
    presetHeader->setFixedHeight(28);
    tintBackground(presetHeader, KOVA::Palette::surfaceRaised);
    auto* presetHeaderRow = new QHBoxLayout(presetHeader);
    presetHeaderRow->setContentsMargins(12, 0, 12, 0);
    presetHeaderRow->addWidget(new SectionLabel(QStringLiteral("Bundled presets"), presetHeader));
    presetHeaderRow->addStretch(1);
    presetColumn->addWidget(presetHeader);
    // A layout of its own, so that rebuildPresets() can empty it without touching the section
    // title above.
    presetsLayout_ = new QVBoxLayout;
    presetsLayout_->setSpacing(0);
    presetColumn->addLayout(presetsLayout_);
    list->addWidget(presets_);
    // Keeps a short list at the top when the viewport is taller than the content.
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Once per load, not per changed row: narrowing a search of thousands of scripts removes
    // hundreds of runs of rows, and each would lay out the whole list again.
    connect(controller_, &ScriptExplorerController::recordsChanged, this, &ScriptExplorerView::syncRows);
    connect(controller_, &ScriptExplorerController::stateChanged, this, &ScriptExplorerView::updateState);
    connect(controller_, &ScriptExplorerController::activeChanged, this, &ScriptExplorerView::updateActive);
    connect(controller_, &ScriptExplorerController::expandedChanged, this,
            &ScriptExplorerView::rebuildPresets);
    // The signals report later changes; these calls show what the controller holds already. They
    // come last because they use the labels, filters, row list and preset layout built above.
    syncRows();
    updateState();
    rebuildPresets();
}

// Runs whenever the view is shown, not just the first time.
void ScriptExplorerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The library is read off the main thread and the rows arrive on a later turn, so the column
    // appears at once and the read never holds up a frame.
    controller_->load();
}

// Null means that the script has no widget at present: it is either not listed or too far out of
// view, so null does not mean the script is gone.
ScriptRowButton* ScriptExplorerView::row(std::int64_t id) const {
    return rows_->row(id);
}

void ScriptExplorerView::syncRows() {
    // Reused rows keep their old highlight through setRecords(), so it is brought up to date
    // afterwards.
    rows_->setRecords(controller_->rows());
    updateActive();
}

void ScriptExplorerView::updateActive() {
    // Covers just the rows that have widgets; the others take their state when they are made.
    for (const auto& [id, button] : rows_->made()) button->setActive(controller_->isActive(button->record()));
}

// ---- Row list

ScriptRowList::ScriptRowList(QScrollArea* scroll, QWidget* parent) : QWidget(parent), scroll_(scroll) {
    setObjectName(QStringLiteral("automation-explorer-rows"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Empty until setRecords() gives it the height of all listed rows together, which makes the
    // scroll bar span the whole library although few rows have widgets.
    setFixedHeight(0);
    // A taller viewport brings more rows into sight without necessarily resizing this list, so the
    // viewport's own resize is watched.
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

ScriptRowButton* ScriptRowList::row(std::int64_t id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

// Returns a reference, so the empty list used when there is no model is static and outlives the
// call.
const std::vector<ScriptRecord>& ScriptRowList::listed() const {
    static const std::vector<ScriptRecord> none;
    return source_ ? source_->records() : none;
}

// Builds the table of row tops that place() searches. Heights 41, 56 and 41 give 0, 41, 97 and
// 138. The extra last entry is the total height, and lets any row's height be taken as tops_[i +
// 1] - tops_[i], the last row included.
void ScriptRowList::setRecords(ScriptRowsModel* rows) {
    source_ = rows;
    tops_.clear();
    tops_.reserve(listed().size() + 1);
    int top = 0;
    for (const ScriptRecord& record : listed()) {
        tops_.push_back(top);
        top += ScriptRowButton::heightFor(record);
    }
    tops_.push_back(top);
    // Changing the height can run resizeEvent() and so place() right here, hence the table is
    // finished first. The call to place() below is still needed for a new list whose total height
    // is the same.
    setFixedHeight(top);
    place();
}

void ScriptRowList::place() {
    // The rows inside the viewport and one viewport above and below it.
    const QWidget* viewport = scroll_->viewport();
    // While the view is being built the content is not yet inside the viewport, and mapFrom()
    // needs the viewport to be an ancestor.
    if (!viewport->isAncestorOf(this)) return;
    // The tops were measured for the list as it was last laid out; a model already gone lists
    // nothing.
    static const std::vector<ScriptRecord> none;
    // With differing sizes the indexes into tops_ would not match the records. The empty list then
    // makes both loops below treat nothing as listed, until setRecords() measures again.
    const std::vector<ScriptRecord>& records = listed().size() + 1 == tops_.size() ? listed() : none;
    // The list's own y coordinate at the viewport's top edge. It is negative while something above
    // the list, such as the error label, is in view.
    const int shownTop = mapFrom(viewport, QPoint(0, 0)).y();
    // Half the viewport's height is added on both sides, at least 1. With a viewport 400 high at
    // 1000, rows between 800 and 1600 get widgets, so a small scroll meets rows already made.
    const int reach = std::max(viewport->height() / 2, 1);
    const int from = shownTop - reach;
    const int to = shownTop + viewport->height() + reach;
    // Finds the first row that starts below `from`; the row before it is the one that contains
    // `from`. With tops 0, 41, 97 and total 138, a `from` of 50 finds 97 at index 2, so begin is
    // 1, the row from 41 to 97. A `from` above the first row gives 0. The closing total is left
    // out of the search, which relies on setRecords() having stored at least that entry.
    const auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, from);
    const std::size_t begin =
        first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin() - 1);
    // A focused row whose script is no longer listed (deleted, or left out by the search or the
    // favourites) goes: the focus moves to the row after it, else before it, else the list's
    // first control. While its script is listed, the row stays, so scrolling never moves it.
    std::optional<FocusAcrossRebuild> focus;
    // Asks the window for its focus widget, which it remembers even while another window is
    // active.
    if (QWidget* focused = window()->focusWidget(); focused != nullptr && isAncestorOf(focused)) {
        const auto holder = std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) {
            return row.second == focused || row.second->isAncestorOf(focused);
        });
        const bool listed = holder != rows_.end() &&
                            std::any_of(records.begin(), records.end(),
                                        [id = holder->first](const ScriptRecord& r) { return r.id == id; });
        // Created before any row is removed and destroyed when place() returns, so it spans the
        // whole change.
        if (!listed) focus.emplace(*scroll_);
    }
    // Rows still wanted are moved from rows_ to here. What remains in rows_ after the loop is out
    // of range or no longer listed.
    std::map<std::int64_t, ScriptRowButton*> kept;
    bool made = false;
    for (std::size_t i = begin; i < records.size() && tops_[i] < to; ++i) {
        const ScriptRecord& record = records[i];
        ScriptRowButton* button = nullptr;
        if (const auto found = rows_.find(record.id); found != rows_.end()) {
            button = found->second;
            rows_.erase(found);
            // Setting an equal record would repaint the row for nothing at every scroll step.
            if (!(button->record() == record)) button->setRecord(record);
        } else {
            button = make(record, this);
            made = true;
        }
        button->setGeometry(0, tops_[i], width(), tops_[i + 1] - tops_[i]);
        // A child made after its parent is shown stays hidden until it is shown itself.
        button->show();
        kept.emplace(record.id, button);
    }
    for (auto& [id, button] : rows_) {
        // A focused row out of view keeps its widget while its record is listed.
        const auto listed = button->hasFocus()
                                ? std::find_if(records.begin(), records.end(),
                                               [id = id](const ScriptRecord& r) { return r.id == id; })
                                : records.end();
        // The focused row is placed at its true position outside the viewport, with its record
        // refreshed, so keyboard focus is still there when the user scrolls back.
        if (listed != records.end()) {
            const auto i = static_cast<std::size_t>(listed - records.begin());
            if (!(button->record() == *listed)) button->setRecord(*listed);
            button->setGeometry(0, tops_[i], width(), tops_[i + 1] - tops_[i]);
            kept.emplace(id, button);
            continue;
        }
        // A row's own click may be what removed it: deleted later, nameless and hidden at once.
        button->setObjectName(QString());
        button->hide();
        button->deleteLater();
    }
    // From here row() no longer finds the discarded rows, although their widgets live until the
    // event loop deletes them.
    rows_ = std::move(kept);
    // Rows are made as they come into sight, upward as well as downward.
    if (made) keepTabOrder(*this);
}

// Rows have no layout to stretch them; their width is set in place(), so a new width has to run
// it.
void ScriptRowList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Scrolling moves the content and not this widget within it. This event comes when something above
// the list appears, disappears or changes height, which shifts the rows that are in sight.
void ScriptRowList::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    place();
}

// The event is observed and not consumed, so the viewport still handles its own resize.
bool ScriptRowList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

// Copies the controller's state into the filters and messages. It can run at any time and as often
// as needed, since it reads everything afresh.
void ScriptExplorerView::updateState() {
    const std::optional<std::string>& error = controller_->loadError();
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
    const std::string empty = controller_->emptyText();
    empty_->setVisible(!empty.empty());
    empty_->setText(QString::fromStdString(empty));
    const QString search = QString::fromStdString(controller_->search());
    // Setting the text moves the cursor to the end and can emit textChanged again, so while the
    // user types and the texts agree the field is left alone.
    if (search_->text() != search) search_->setText(search);
    clear_->setVisible(!search.isEmpty());
    sort_->setSelectedValue(controller_->sort() == ScriptExplorerController::Sort::name ? 0 : 1);
    favourites_->setOn(controller_->favouritesOnly());
    favourites_->setSymbol(controller_->favouritesOnly() ? "star.fill" : "star");
}

void ScriptExplorerView::rebuildPresets() {
    // The headers stay, so that one folded open or shut keeps the focus and tells its new state;
    // the presets under them are made anew, a focused one given the focus back.
    std::optional<FocusAcrossRebuild> focus;
    if (std::any_of(presetButtons_.begin(), presetButtons_.end(), [](const QWidget* b) { return holdsFocus(*b); }))
        focus.emplace(*presets_);
    while (QLayoutItem* item = presetsLayout_->takeAt(0)) delete item;
    for (QAbstractButton* button : presetButtons_) {
        // Nameless and hidden at once, so nothing finds or shows the old list.
        button->setObjectName(QString());
        button->hide();
        // Deletion waits for the event loop, as this can run from within a click on a button in
        // the same section.
        button->deleteLater();
    }
    presetButtons_.clear();
    // Taken before the loop because the first run fills presetHeaders_ as it goes.
    const bool made = !presetHeaders_.empty();
    // Walks presetHeaders_ in step with the categories that have presets. The headers are made
    // once, so those categories and their order must be the same at every run.
    std::size_t next = 0;
    for (PresetCategory category : allPresetCategories) {
        const std::vector<const ScriptPreset*> presets = ScriptExplorerController::presets(category);
        if (presets.empty()) continue;
        const bool open = controller_->isExpanded(category);
        if (!made) {
            // Data and length are passed together, so the text needs no terminating null.
            const QString raw =
                QString::fromUtf8(toString(category).data(), static_cast<int>(toString(category).size()));
            auto* header = new PresetButton(true, presets_);
            header->setObjectName(QStringLiteral("automation-explorer-category-") + raw);
            header->setText(raw);
            header->count = QString::number(presets.size());
            header->setAccessibleName(raw);
            connect(header, &QAbstractButton::clicked, this,
                    [this, category] { controller_->toggleExpanded(category); });
            presetHeaders_.push_back(header);
        }
        auto* header = static_cast<PresetButton*>(presetHeaders_[next++]);
        header->symbol = open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
        // symbol is a plain field, so the new chevron shows after an explicit repaint.
        header->update();
        setAccessibleExpanded(*header, open, open ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
        // Adding the kept header again here puts it just above its own presets, in category order.
        presetsLayout_->addWidget(header);
        if (!open) continue;
        for (const ScriptPreset* preset : presets) {
            auto* button = new PresetButton(false, presets_);
            const QString name = QString::fromStdString(preset->name);
            button->setObjectName(QStringLiteral("automation-preset-") + name);
            button->setText(name);
            button->setToolTip(QString::fromStdString(preset->summary) +
                               QStringLiteral(" Opens an editable copy."));
            // Captures the pointer and not a copy, so the presets must outlive the buttons.
            connect(button, &QAbstractButton::clicked, this,
                    [this, preset] { controller_->openPreset(*preset); });
            presetsLayout_->addWidget(button);
            presetButtons_.push_back(button);
        }
    }
    // Qt puts new widgets at the end of the focus chain, so without this Tab would visit the kept
    // headers first and the new presets after them.
    keepTabOrder(*presets_);
}

// Each action copies the record, so it acts on the script as it was when the menu was built, even
// if the row is reused or removed meanwhile. The view is the menu's parent; a caller that wants it
// gone sooner has to arrange that, as the row handler does.
QMenu* ScriptExplorerView::menuFor(const ScriptRecord& record) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("automation-script-menu-") + QString::number(record.id));
    menu->addAction(QStringLiteral("Open"), this, [this, record] { controller_->open(record); });
    menu->addAction(QStringLiteral("Rename…"), this, [this, record] { openRename(record); });
    menu->addAction(QStringLiteral("Duplicate"), this, [this, record] { controller_->duplicate(record); });
    menu->addAction(
        record.favorite ? QStringLiteral("Remove from Favourites") : QStringLiteral("Add to Favourites"),
        this, [this, record] { controller_->toggleFavourite(record); });
    menu->addAction(QStringLiteral("Edit Tags…"), this, [this, record] { openTags(record); });
    menu->addAction(QStringLiteral("Version History…"), this, [this, record] { openHistory(record); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Export…"), this, [this, record] { controller_->exportRecord(record); });
    menu->addSeparator();
    UserText::markDestructive(menu->addAction(QStringLiteral("Delete…"), this, [this, record] { openDelete(record); }));
    return menu;
}

// Builds and opens a question and returns without waiting for the answer, so callers connect to
// accepted afterwards. An empty message adds no text and a missing placeholder adds no field. When
// there is a field, the caller must fill fieldText_ first, because it is the starting text.
QDialog* ScriptExplorerView::fieldDialog(const QString& name, const QString& title, const QString& message,
                                         const std::optional<QString>& placeholder, const QString& confirm,
                                         bool destructive) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    QLabel* heading = UserText::label(title, dialog);
    heading->setFont(KOVA::systemFont(13, QFont::DemiBold));
    layout->addWidget(heading);
    if (!message.isEmpty()) {
        QLabel* text = UserText::label(message, dialog);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    if (placeholder) {
        auto* field = new QLineEdit(fieldText_, dialog);
        field->setObjectName(name + QStringLiteral("-field"));
        field->setPlaceholderText(*placeholder);
        field->setMinimumWidth(260);
        // The text is mirrored into the view, so the accept handlers need no pointer to a field
        // that goes away with its dialog.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { fieldText_ = text; });
        layout->addWidget(field);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(
        confirm, destructive ? QDialogButtonBox::DestructiveRole : QDialogButtonBox::AcceptRole);
    ok->setObjectName(name + QStringLiteral("-confirm"));
    if (destructive) UserText::markDestructive(ok);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(name + QStringLiteral("-cancel"));
    // Return never destroys: in a destructive question it means Cancel, as Escape does.
    (destructive ? cancel : ok)->setDefault(true);
    // An auto-default button answers Return while it has the focus. Without this, tabbing to the
    // destructive button and pressing Return would confirm the question.
    if (destructive) ok->setAutoDefault(false);
    // The buttons are connected directly because a button box does not emit accepted() for a
    // destructive role, so its own signal would miss the delete case.
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    return dialog;
}

QDialog* ScriptExplorerView::openRename(const ScriptRecord& record) {
    // Must come before fieldDialog(), which reads it as the field's starting text.
    fieldText_ = QString::fromStdString(record.name);
    QDialog* dialog =
        fieldDialog(QStringLiteral("automation-explorer-rename"), QStringLiteral("Rename Script"),
                    QStringLiteral("A name already in use gets a number added."), QStringLiteral("Name"),
                    QStringLiteral("Rename"), false);
    // The dialog has a single line edit, so a search by type is enough to find it.
    NameField::guard(dialog->findChild<QLineEdit*>());
    // fieldText_ is read when the dialog is accepted, so it holds the final edit; the record is a
    // copy taken at opening. Cancelling leaves the script as it was.
    connect(dialog, &QDialog::accepted, this,
            [this, record] { controller_->rename(record, fieldText_.toStdString()); });
    return dialog;
}

QDialog* ScriptExplorerView::openTags(const ScriptRecord& record) {
    // The present tags are offered as text for editing, and on Save the whole text goes back to
    // setTags(), not just what was added.
    fieldText_ = QString::fromStdString(ScriptExplorerController::tagsText(record));
    QDialog* dialog =
        fieldDialog(QStringLiteral("automation-explorer-tags"), QStringLiteral("Edit Tags"), QString(),
                    QStringLiteral("Tags, separated by commas"), QStringLiteral("Save"), false);
    connect(dialog, &QDialog::accepted, this,
            [this, record] { controller_->setTags(record, fieldText_.toStdString()); });
    return dialog;
}

QDialog* ScriptExplorerView::openDelete(const ScriptRecord& record) {
    // No placeholder means no field, so fieldText_ is left alone, and the destructive flag makes
    // Cancel the default. The button shows the script's name, so its ampersands are doubled: "R&B"
    // would otherwise lose its ampersand and turn B into a shortcut.
    QDialog* dialog = fieldDialog(
        QStringLiteral("automation-explorer-delete"), QStringLiteral("Delete this script?"),
        QStringLiteral(
            "The script and its version history are removed from the library. This cannot be undone."),
        std::nullopt,
        menuText(QStringLiteral("Delete \"") + UserText::name(QString::fromStdString(record.name)) + QStringLiteral("\"")),
        true);
    connect(dialog, &QDialog::accepted, this, [this, record] { controller_->remove(record); });
    return dialog;
}

// The sheet reports a restored version through the callback, which passes it on to the controller.
// The callback uses this view, which is also the sheet's parent, so the sheet cannot outlive it.
ScriptHistorySheet* ScriptExplorerView::openHistory(const ScriptRecord& record) {
    auto* sheet = new ScriptHistorySheet(
        model_, record, [this](const ScriptRecord& restored) { controller_->restored(restored); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

}  // namespace kova

#include "moc_ScriptExplorerView.cpp"
