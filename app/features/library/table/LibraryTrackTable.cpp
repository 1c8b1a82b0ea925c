/*
 * Shows the track table as a view over LibraryTableModel, with a delegate that paints cells by
 * hand and turns clicks on stars and Load buttons into calls. The rectangles used for painting
 * also serve hit tests, and those of the Load buttons tooltips and accessible elements too.
 * Selection and sort order belong to the controller: the view pushes the user's changes and pulls
 * the state back, with `syncing_` breaking the loop. Column widths are refitted from remembered
 * bases whenever the room or the listing changes, with `fittingColumns_` telling the view's own
 * resizes from the user's.
 */
#include "features/library/table/LibraryTrackTable.h"

#include "design/QtText.h"
#include "features/library/table/RatingStars.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QToolTip>

#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/decks/DeckLetter.h"
#include "features/library/LibraryController.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackMenu.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Symbols::pixmap keeps each tinted rendering, so a cell never renders an SVG.
void drawSymbol(QPainter& p, const std::string& name, const QPointF& topLeft, double side, const QColor& color) {
    // The pixmap is requested at the device's pixel ratio so that it stays sharp on a scaled
    // screen; a painter without a device counts as ratio 1.
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.drawPixmap(QRectF(topLeft, QSizeF(side, side)), Symbols::pixmap(name, side, color, dpr), QRectF());
}

QFont font12(QFont::Weight weight = QFont::Normal) { return KOVA::systemFont(12, weight); }

}  // namespace

// ---- Delegate

LibraryCellDelegate::LibraryCellDelegate(AppModel& model, LibraryController& controller, LibraryTableModel& table,
                                         QObject* parent)
    : QStyledItemDelegate(parent), model_(model), controller_(controller), table_(table) {}

// Buttons are 20 wide with 3 between them, starting 6 in from the cell's left edge, and centred
// vertically. In a cell whose left edge is 100, deck index 2 starts at 100 + 6 + 46 = 152.
// Painting, clicks, tooltips and accessible elements all use this, so a change here moves them
// together.
QRectF LibraryCellDelegate::loadButtonRect(const QRect& cell, int deck) {
    const double top = cell.top() + (cell.height() - 17) / 2.0;
    return QRectF(cell.left() + 6 + deck * 23.0, top, 20, 17);
}

// The rating column shows the rating stars at size 10: each star centred in a frame 13 wide and
// 16 high, as the control lays them out.
QRectF LibraryCellDelegate::starRect(const QRect& cell, int n) {
    // `n` counts from 1. The third star's frame starts 4 + 2 * 13 = 30 from the cell's left edge,
    // and neighbouring frames touch without a gap.
    constexpr double side = 10;
    const double top = cell.top() + (cell.height() - (side + 6)) / 2.0;
    return QRectF(cell.left() + 4 + (n - 1) * (side + 3), top, side + 3, side + 6);
}

// The height is the table's fixed row height whatever the cell holds, which matches the vertical
// header's fixed section size.
QSize LibraryCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(60, LibraryTrackTable::rowHeight);
}

// Paints only the cell's content. The base class's paint is not called, so the selection tint
// comes from the view's own row background. The row is fetched again by number on each call, and
// nothing from it is kept.
void LibraryCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const LibraryRow* row = table_.rowAt(index.row());
    // This return has to come before save(), or the painter would be left with an unmatched saved
    // state.
    if (row == nullptr) return;
    const Track& track = row->track;
    QPainter& p = *painter;
    p.save();
    const QRect r = option.rect;
    const auto col = table_.column(index.column());
    const bool number = col == LibraryTableColumn::bpm || col == LibraryTableColumn::key ||
                        col == LibraryTableColumn::time || col == LibraryTableColumn::plays;
    // Number columns get narrower insets, 4 and 2 instead of 6 and 6, which leaves their digits 6
    // more pixels. Their text is still left-aligned, like the others.
    const QRect text = number ? r.adjusted(4, 0, -2, 0) : r.adjusted(6, 0, -6, 0);
    auto drawText = [&](const QString& s, const QFont& f, const QColor& c, const QRect& box) {
        p.setFont(f);
        p.setPen(c);
        const QFontMetrics fm(f);
        p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(s, Qt::ElideRight, box.width()));
    };

    switch (table_.column(index.column())) {
    case LibraryTableColumn::title: {
        QRect box = text;
        if (const auto mark = LibraryCells::statusMark(track)) {
            // The mark is 10 wide and the title moves 15 to the right, leaving a gap of 5.
            // QRect::center() gives a whole pixel, so the added 0.5 aims at that pixel's middle.
            drawSymbol(p, mark->symbol, QPointF(box.left(), r.center().y() - 5 + 0.5), 10, mark->color);
            box.setLeft(box.left() + 15);
        }
        const QFont f = font12(QFont::Medium);
        const QString title = index.data(Qt::DisplayRole).toString();
        // The 13 pixels are a gap of 5 and a heart of 8. They are taken off before the title is
        // shortened: in a box 100 wide the title gets at most 87, so the heart drawn right after
        // it still fits in the cell.
        const int heart = track.favorite ? 13 : 0;
        const QFontMetrics fm(f);
        const QString shown = fm.elidedText(title, Qt::ElideRight, std::max(0, box.width() - heart));
        p.setFont(f);
        p.setPen(track.missing ? QColor(KOVA::Palette::textTertiary) : QColor(KOVA::Palette::textPrimary));
        p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, shown);
        if (track.favorite)
            drawSymbol(p, "heart.fill", QPointF(box.left() + fm.horizontalAdvance(shown) + 5, r.center().y() - 4 + 0.5),
                       8, KOVA::Palette::accent);
        break;
    }
    case LibraryTableColumn::artist:
    case LibraryTableColumn::genre:
        drawText(index.data(Qt::DisplayRole).toString(), font12(), KOVA::Palette::textSecondary, text);
        break;
    case LibraryTableColumn::bpm:
    case LibraryTableColumn::time:
    case LibraryTableColumn::added:
    case LibraryTableColumn::plays:
        drawText(index.data(Qt::DisplayRole).toString(), KOVA::Typeface::value(), KOVA::Palette::textSecondary, text);
        break;
    case LibraryTableColumn::key: {
        const auto cell = LibraryCells::keyCell(track);
        drawText(toQString(cell.text), KOVA::Typeface::value(),
                 cell.primary ? KOVA::Palette::textPrimary : KOVA::Palette::textTertiary, text);
        break;
    }
    case LibraryTableColumn::match: {
        // An invalid variant means there is no reference deck; it is turned into an empty
        // optional, and matchCell() then decides what to show.
        const QVariant reference = index.data(LibraryTableModel::ReferenceRole);
        const auto cell = LibraryCells::matchCell(
            track, reference.isValid() ? std::optional(reference.value<HarmonicReference>()) : std::nullopt);
        QRect box = text;
        // Words beside a symbol start 14 in, which is the symbol's 10 and a gap of 4. Without a
        // symbol the text takes the whole box in the fainter colour.
        if (!cell.symbol.empty()) {
            drawSymbol(p, cell.symbol, QPointF(box.left(), r.center().y() - 5 + 0.5), 10, cell.color);
            box.setLeft(box.left() + 14);
            drawText(toQString(cell.text), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, box);
        } else {
            drawText(toQString(cell.text), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, box);
        }
        break;
    }
    case LibraryTableColumn::rating:
        for (int n = 1; n <= 5; ++n) {
            const bool on = n <= track.rating;
            const QRectF frame = starRect(r, n);
            // The symbol is 10 wide inside a frame of 13 by 16, so stepping back 5 from the centre
            // in both directions centres it.
            drawSymbol(p, on ? "star.fill" : "star", frame.center() - QPointF(5, 5), 10, RatingStars::starColour(on));
        }
        break;
    case LibraryTableColumn::load: {
        p.setRenderHint(QPainter::Antialiasing);
        // The clamp keeps the deck index within 0 to 3 even if the shown count is outside 1 to 4.
        // The click handler and loadButtons() use the same clamp, so a drawn button and a reacting
        // one are the same set.
        const int decks = std::clamp(model_.deckCountShown(), 1, 4);
        QFont f = KOVA::systemFont(10, QFont::Black);
        p.setFont(f);
        const int playingDecks = index.data(LibraryTableModel::PlayingDecksRole).toInt();
        for (int i = 0; i < decks; ++i) {
            // Bit i stands for deck i: a value of 5 means that deck indexes 0 and 2 are playing,
            // and those two buttons are drawn grey.
            const bool playing = (playingDecks & (1 << i)) != 0;
            const QColor colour = playing ? QColor(KOVA::Palette::textTertiary) : QColor(KOVA::deck(i));
            const QRectF button = loadButtonRect(r, i);
            p.setPen(QPen(playing ? QColor(KOVA::Palette::hairline) : colour, 1));
            p.setBrush(Qt::NoBrush);
            // The outline is one pixel wide and centred on its path, so the half-pixel inset keeps
            // it inside the button's rectangle.
            p.drawRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::small,
                              KOVA::Radius::small);
            p.setPen(colour);
            p.drawText(button, Qt::AlignCenter, deckLetterText(i));
        }
        break;
    }
    }
    p.restore();
}

// Handles clicks on stars and Load buttons. No editor is ever opened by it: the view offers mouse
// events on a cell to the delegate first, and returning true marks the event as used. Only the
// release of the left button counts, so presses and moves go on to the view's normal handling.
bool LibraryCellDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const LibraryRow* row = table_.rowAt(index.row());
    if (row == nullptr) return false;
    const Track& track = row->track;
    const QPointF at = mouse->position();
    switch (table_.column(index.column())) {
    case LibraryTableColumn::rating:
        for (int n = 1; n <= 5; ++n) {
            // The target is taller than the star by 6 above and below, so that small stars are
            // easier to hit. The extra half pixel on each side makes neighbours overlap by one
            // pixel, where the lower star wins because the loop tests it first.
            if (starRect(option.rect, n).adjusted(-0.5, -6, 0.5, 6).contains(at)) {
                // Clicking the star that equals the current rating clears it: on a track rated 3,
                // the third star sets 0 and the fourth sets 4.
                controller_.setRating({track.id}, n == track.rating ? 0 : n, model_);
                return true;
            }
        }
        return false;
    case LibraryTableColumn::load:
        for (int i = 0; i < std::clamp(model_.deckCountShown(), 1, 4); ++i) {
            if (loadButtonRect(option.rect, i).contains(at)) {
                const bool playing = (index.data(LibraryTableModel::PlayingDecksRole).toInt() & (1 << i)) != 0;
                // A click on a playing deck's button is consumed without loading anything, so it
                // does not fall through to the view as an ordinary click.
                if (!playing) model_.load(track.id, i);
                return true;
            }
        }
        return false;
    default: return false;
    }
}

// Describes the Load buttons of one row as elements with a rectangle, spoken texts and a press
// action. Tooltips, the accessible elements and the number keys of the compact table are all
// served from this list, in deck order, so the element at index i is deck i. An unlisted row gives
// an empty list.
std::vector<PaintedElement> LibraryCellDelegate::loadButtons(const QRect& cell, int row) const {
    std::vector<PaintedElement> out;
    const LibraryRow* shown = table_.rowAt(row);
    if (shown == nullptr) return out;
    const std::int64_t trackID = shown->track.id;
    for (int i = 0; i < std::clamp(model_.deckCountShown(), 1, 4); ++i) {
        const bool playing = controller_.playingDecks()[static_cast<std::size_t>(i)];
        const QString letter = deckLetterText(i);
        PaintedElement button;
        button.label = "Load on deck " + letter;
        button.value = playing ? QStringLiteral("unavailable, the deck is playing") : QString();
        button.help = playing ? QString("Deck %1 is playing. Pause it before loading another track.").arg(letter)
                              : button.label;
        button.button = true;
        button.enabled = !playing;
        // Rounds outward to whole pixels, so the integer rectangle covers all of the painted
        // button.
        button.rect = loadButtonRect(cell, i).toAlignedRect();
        AppModel* model = &model_;
        // Captures the track id and not the row, whose address may not survive a new listing. The
        // action does not check whether the deck is playing, so callers must look at `enabled`
        // first.
        button.press = [model, trackID, i] { model->load(trackID, i); };
        out.push_back(std::move(button));
    }
    return out;
}

bool LibraryCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    // Other columns keep the standard tooltip from the model. The Load column needs its own
    // because one cell holds several buttons with different help.
    if (event->type() != QEvent::ToolTip || !index.isValid() || table_.column(index.column()) != LibraryTableColumn::load)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    for (const PaintedElement& button : loadButtons(option.rect, index.row()))
        if (button.rect.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), button.help, view, button.rect);
            return true;
        }
    // Between the buttons an open tooltip is hidden, and the event still counts as handled, so no
    // cell-wide help appears there.
    QToolTip::hideText();
    return true;
}

// ---- Table

QString LibraryTrackTable::accessibleRowName(int row) const {
    // An unlisted row has an empty name. The artist follows after a comma only when there is one,
    // so no trailing comma is read.
    const LibraryRow* shown = table_->rowAt(row);
    if (shown == nullptr) return {};
    if (shown->track.artist.empty()) return toQString(shown->track.title);
    return toQString(shown->track.title) + ", " + toQString(shown->track.artist);
}

// Lists a row's elements in column order. The Load column becomes one element per button with its
// own rectangle, while the other columns go through accessibleCell(), which sets no position, so
// rectangle and column are filled in here.
std::vector<PaintedElement> LibraryTrackTable::accessibleElements(int row) const {
    std::vector<PaintedElement> out;
    for (int section = 0; section < table_->columnCount(); ++section) {
        const QModelIndex index = table_->index(row, section);
        if (table_->column(section) == LibraryTableColumn::load) {
            // The cast relies on the constructor installing a LibraryCellDelegate; replacing the
            // delegate with another type would break it.
            const auto* delegate = static_cast<const LibraryCellDelegate*>(itemDelegate());
            for (PaintedElement& button : delegate->loadButtons(visualRect(index), row)) {
                button.column = section;
                out.push_back(std::move(button));
            }
            continue;
        }
        // One cell can give several elements, as a marked favourite's title does. They all share
        // the whole cell's rectangle.
        for (PaintedElement& cell : accessibleCell(row, section)) {
            cell.rect = visualRect(index);
            cell.column = section;
            out.push_back(std::move(cell));
        }
    }
    return out;
}

// A plain cell reads as its text, described by its column's title. The title cell's marks, the
// key's musical name, the rating and the match against the reference deck read as they are
// meant, not as the symbols and codes drawn.
std::vector<PaintedElement> LibraryTrackTable::accessibleCell(int row, int section) const {
    const LibraryRow* shown = table_->rowAt(row);
    const LibraryTableColumn column = table_->column(section);
    const QModelIndex index = table_->index(row, section);
    PaintedElement cell;
    cell.label = LibraryTableModel::title(column);
    cell.value = table_->data(index, Qt::AccessibleTextRole).toString();
    cell.help = table_->data(index, Qt::ToolTipRole).toString();
    cell.cell = true;
    // Off the listed rows only the generic cell is returned, since the cases below need a track.
    if (shown == nullptr) return {cell};
    const Track& track = shown->track;
    switch (column) {
    case LibraryTableColumn::title: {
        std::vector<PaintedElement> parts;
        if (const auto mark = LibraryCells::statusMark(track)) {
            PaintedElement status;
            status.label = toQString(mark->label);
            status.help = toQString(mark->help);
            parts.push_back(std::move(status));
        }
        // The title is read without the cell's tooltip; the status mark carries its own help on
        // its own element. The reading order is status, title, favourite.
        cell.help.clear();
        parts.push_back(cell);
        if (track.favorite) {
            PaintedElement heart;
            heart.label = QStringLiteral("Favourite");
            parts.push_back(std::move(heart));
        }
        return parts;
    }
    case LibraryTableColumn::key:
        // Without a Camelot code keyCell() has no help text, so the cell keeps the value the model
        // gave it.
        if (track.camelot) cell.value = toQString(LibraryCells::keyCell(track).help);
        return {cell};
    case LibraryTableColumn::rating:
        cell.value = RatingStars::spoken(track.rating);
        return {cell};
    case LibraryTableColumn::match:
        // With no reference deck the generic column title and value stand, since there is no deck
        // to name.
        if (const auto& reference = controller_.reference()) {
            cell.label = QStringLiteral("Match with deck ") + deckLetterText(reference->deck);
            cell.value = toQString(LibraryCells::matchCell(track, reference).text);
        }
        return {cell};
    default: return {cell};
    }
}

// The order of the steps matters. The model is set before the selection model is connected,
// because setModel() installs a new selection model, and the state is pulled once at the end
// because signals only report later changes. The table model, the delegate and the menus are
// children of the table and go with it.
LibraryTrackTable::LibraryTrackTable(AppModel& model, LibraryController& controller, bool compact, QWidget* parent)
    : QTableView(parent), model_(model), controller_(controller), compact_(compact) {
    setObjectName(compact ? "library-compact-table" : "library-table");
    // Heard when the window hands it the focus: "Tracks, table", not a nameless table.
    setAccessibleName(QStringLiteral("Tracks"));
    table_ = new LibraryTableModel(model, controller, compact, this);
    // Every cell is one line; titles, artists and genres are cut short when their column is too
    // narrow (the columns share the table's width so that this happens only when no column has
    // room to spare). No other text is ever cut.
    setProperty("kovaElidedRole", static_cast<int>(LibraryTableModel::ShortenedTextRole));
    setModel(table_);
    setItemDelegate(new LibraryCellDelegate(model, controller, *table_, this));
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    // The arrows move from row to row; Tab goes on to the next control.
    setTabKeyNavigation(false);
    setEditTriggers(NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    setMouseTracking(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows have one fixed height, so the header never has to measure rows by their contents.
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicatorClearable(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setMinimumSectionSize(30);
    horizontalHeader()->setFixedHeight(26);
    setDragEnabled(true);
    // Rows can be dragged out of either table, but only the full one also accepts drops and shows
    // where they would land.
    setDragDropMode(compact ? DragOnly : DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(!compact);
    setContextMenuPolicy(Qt::CustomContextMenu);
    applyWidths();

    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &LibraryTrackTable::clickHeader);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &LibraryTrackTable::columnDragged);
    connect(&controller, &LibraryController::sortOrderChanged, this, &LibraryTrackTable::syncSortIndicator);
    // The model follows the new rows while the controller still holds the old ones, so it can
    // compare both listings. It must stay connected to this earlier signal and not to one sent
    // after the change.
    connect(&controller, &LibraryController::rowsAboutToChange, table_, &LibraryTableModel::follow);
    connect(&controller, &LibraryController::selectionChanged, this, &LibraryTrackTable::pullSelection);
    connect(table_, &LibraryTableModel::listingReset, this, &LibraryTrackTable::pullSelection);
    // A long listing is appended in steps, and selected rows further down have no index until the
    // last one. Pulling again at that point selects them.
    connect(table_, &LibraryTableModel::listingCompleted, this, &LibraryTrackTable::pullSelection);
    // The room the texts need follows the listing.
    connect(table_, &LibraryTableModel::listingReset, this, &LibraryTrackTable::fitColumns);
    connect(table_, &LibraryTableModel::listingCompleted, this, &LibraryTrackTable::fitColumns);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &LibraryTrackTable::pushSelection);
    // The Load column's width depends on the number of decks shown. The repaint is asked for
    // separately because a new deck count changes the buttons even where no width changes.
    connect(&model, &AppModel::deckCountShownChanged, this, [this] {
        applyWidths();
        viewport()->update();
    });
    // The Match column has something to show only while a deck is playing.
    connect(&controller, &LibraryController::referenceChanged, this, &LibraryTrackTable::fitColumns);
    connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        const auto col = table_->column(index.column());
        // These two columns react to single clicks, so a quick second click there must not load a
        // track as well.
        if (col == LibraryTableColumn::rating || col == LibraryTableColumn::load) return;
        const auto ids = controller_.trackIDs(rowIDsAt(index.row()));
        if (!ids.empty()) controller_.loadOnFreeDeck(ids.front(), model_);
    });
    // The menu runs in no loop of its own: the table may go (the section changed by a screen
    // reader) while it is open, and takes the menu with it.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Right-clicking below the last row gives row -1, which names no rows, so the menu stays
        // empty. Such a menu is never shown and so never closes, which is why it is deleted by
        // hand rather than left to WA_DeleteOnClose.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        buildMenu(*menu, indexAt(at).row());
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->popup(viewport()->mapToGlobal(at));
    });
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibraryTrackTable::applyColours);
    applyColours();
    syncSortIndicator();
    pullSelection();
    makePaintedRowsAccessible(*this);
}

// Starts the widths over from the ideal ones and forgets every width the user dragged. It runs at
// construction and when the number of decks shown changes, so a change of deck count also releases
// held columns.
void LibraryTrackTable::applyWidths() {
    const auto& cols = table_->columns();
    columnBases_.clear();
    columnHeld_.assign(cols.size(), false);
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
        const auto col = cols[static_cast<std::size_t>(i)];
        horizontalHeader()->setSectionResizeMode(i, LibraryTableModel::fixedWidth(col) ? QHeaderView::Fixed
                                                                                        : QHeaderView::Interactive);
        columnBases_.push_back(LibraryTableModel::width(col, compact_, model_.deckCountShown()));
    }
    fitColumns();
}

// Resizable columns start at their ideal widths and share the table's spare width in proportion
// to them, so a long artist is not cut beside a wide title; a column the user dragged keeps
// the width it was given and the others flex around it.
void LibraryTrackTable::fitColumns() {
    const auto& cols = table_->columns();
    // Until applyWidths() has filled the bases there is nothing to fit, and a resize can ask for a
    // fit before that.
    if (columnBases_.size() != cols.size()) return;
    // What a header needs beside its title: the style's margins and, for a sortable column, the
    // sort arrow's room, counted whether or not the column is sorted now, so a sort moves no column.
    QStyleOptionHeader probe;
    probe.initFrom(horizontalHeader());
    probe.state |= QStyle::State_Horizontal;
    probe.orientation = Qt::Horizontal;
    probe.rect = QRect(0, 0, 1000, horizontalHeader()->height());
    // The probe header is 1000 wide, so 1000 minus the label's width is what the style keeps for
    // itself. If the label gets 980 and the title is 40 wide, the column needs 40 + 1000 - 980 =
    // 60.
    const int plainRoom = style()->subElementRect(QStyle::SE_HeaderLabel, &probe, horizontalHeader()).width();
    probe.sortIndicator = QStyleOptionHeader::SortDown;
    const int sortedRoom = style()->subElementRect(QStyle::SE_HeaderLabel, &probe, horizontalHeader()).width();
    const QFontMetrics headerMetrics(horizontalHeader()->font());
    std::vector<LibraryTableModel::ColumnFit> fit;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const int minimum = LibraryTableModel::minimumWidth(cols[i], compact_, model_.deckCountShown());
        LibraryTableModel::ColumnFit column{columnBases_[i], minimum,
                                            !LibraryTableModel::fixedWidth(cols[i]) && !columnHeld_[i]};
        // A held column keeps a need of 0, so it is not widened for its header: the user's width
        // stands even if it cuts the title.
        if (!columnHeld_[i]) {
            const bool sortable = LibraryTableModel::sortColumn(cols[i]).has_value();
            column.need = headerMetrics.horizontalAdvance(LibraryTableModel::title(cols[i])) + 1000 -
                          (sortable ? sortedRoom : plainRoom);
        }
        // The widest text of the first rows (a listing may hold a million), as the cells draw it:
        // 6 px in from either edge; a title beside its status mark and favourite heart, the Match
        // words beside their symbol.
        if (column.flexes) {
            const bool title = cols[i] == LibraryTableColumn::title;
            const bool match = cols[i] == LibraryTableColumn::match;
            const QFontMetrics metrics(title   ? font12(QFont::Medium)
                                       : match ? KOVA::Typeface::caption()
                                               : KOVA::systemFont(12));
            int widest = 0;
            // At most the first 200 rows are measured, so the cost does not grow with the listing.
            // A wider text further down may therefore still be shortened.
            for (int row = 0; row < std::min(table_->rowCount(), 200); ++row)
                widest = std::max(widest, metrics.horizontalAdvance(
                                              table_->data(table_->index(row, static_cast<int>(i)), Qt::DisplayRole)
                                                  .toString()));
            // The 13 covers both insets of 6 and one spare pixel. A title always reserves room for
            // mark and heart, 15 and 13, even if no row has them: a widest title of 120 needs 120
            // + 13 + 28 = 161. With no text in the measured rows the need stays 0 and the base
            // decides.
            if (widest > 0) column.textNeed = widest + 13 + (title ? 15 + 13 : match ? 14 : 0);
        }
        // Without a playing deck every Match cell is "–": the column keeps its narrowest and its
        // share of the room goes to columns with text to show.
        if (cols[i] == LibraryTableColumn::match && !columnHeld_[i] && !controller_.reference()) {
            // The header's need set above still applies, so the column may end up wider than this
            // minimum.
            column.base = minimum;
            column.flexes = false;
        }
        fit.push_back(column);
    }
    const std::vector<int> widths = LibraryTableModel::fitColumns(fit, viewport()->width());
    // resizeSection() makes the header report sectionResized, which leads to columnDragged().
    // Without this flag each fitted column would be taken for a dragged one and held at its width.
    fittingColumns_ = true;
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (horizontalHeader()->sectionSize(static_cast<int>(i)) != widths[i])
            horizontalHeader()->resizeSection(static_cast<int>(i), widths[i]);
    fittingColumns_ = false;
}

// Records a drag as the column's new base and holds it there, then refits so that the flexing
// columns take up or give back the difference. Runs again for every step of the drag.
void LibraryTrackTable::columnDragged(int section, int, int size) {
    if (fittingColumns_ || section < 0 || section >= static_cast<int>(columnBases_.size())) return;
    const auto col = table_->column(section);
    if (LibraryTableModel::fixedWidth(col)) return;
    const int minimum = LibraryTableModel::minimumWidth(col, compact_, model_.deckCountShown());
    // A drag below the minimum is stored as the minimum, and the refit then widens the section
    // back to it.
    columnBases_[static_cast<std::size_t>(section)] = std::max(size, minimum);
    columnHeld_[static_cast<std::size_t>(section)] = true;
    fitColumns();
}

// The base class handles the event first. Fitting on the viewport's resize rather than the table's
// also catches the vertical scroll bar appearing or going, which changes the room without resizing
// the table.
bool LibraryTrackTable::viewportEvent(QEvent* event) {
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize) fitColumns();
    return handled;
}

// Copies the design colours into the palettes of the table and its header. A palette keeps the
// values it was given, so this has to run again whenever the appearance changes.
void LibraryTrackTable::applyColours() {
    QPalette p = palette();
    p.setColor(QPalette::Base, KOVA::Palette::canvas);
    p.setColor(QPalette::Window, KOVA::Palette::canvas);
    p.setColor(QPalette::Text, KOVA::Palette::textPrimary);
    p.setColor(QPalette::Button, KOVA::Palette::surface);
    p.setColor(QPalette::ButtonText, KOVA::Palette::textSecondary);
    p.setColor(QPalette::WindowText, KOVA::Palette::textSecondary);
    // The view fills selected rows itself; a tint keeps the cells' own text colours legible.
    QColor selected = KOVA::Palette::accent;
    selected.setAlphaF(0.26);
    p.setColor(QPalette::Active, QPalette::Highlight, selected);
    // The tint is weaker while the window is inactive, so the selection stays visible but steps
    // back.
    selected.setAlphaF(0.16);
    p.setColor(QPalette::Inactive, QPalette::Highlight, selected);
    setPalette(p);
    horizontalHeader()->setPalette(p);
    QFont header = KOVA::Typeface::caption();
    header.setWeight(QFont::DemiBold);
    horizontalHeader()->setFont(header);
    viewport()->update();
}

// Decides what an action on one row covers: the whole selection if the row belongs to it,
// otherwise that row alone. With rows 1, 2 and 3 selected, a menu on row 2 acts on all three and a
// menu on row 7 only on row 7, leaving the selection as it is. An unlisted row gives an empty set.
std::set<std::int64_t> LibraryTrackTable::rowIDsAt(int row) const {
    const LibraryRow* listed = table_->rowAt(row);
    if (listed == nullptr) return {};
    const std::int64_t id = listed->id;
    if (controller_.selection().count(id)) return controller_.selection();
    return {id};
}

void LibraryTrackTable::buildMenu(QMenu& menu, int row) {
    LibraryTrackMenu::build(menu, model_, controller_, rowIDsAt(row));
}

void LibraryTrackTable::keyPressEvent(QKeyEvent* event) {
    // The compact table's Load buttons: 1 to 4 press the current row's, as a click would.
    if (compact_ && event->modifiers() == Qt::NoModifier && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_4 &&
        currentIndex().isValid()) {
        // The key codes of the digits are consecutive, so Key_3 gives deck index 2, which is also
        // the button's place in the list.
        const int deck = event->key() - Qt::Key_1;
        for (int section = 0; section < table_->columnCount(); ++section)
            if (table_->column(section) == LibraryTableColumn::load) {
                const auto* delegate = static_cast<const LibraryCellDelegate*>(itemDelegate());
                const auto buttons = delegate->loadButtons(visualRect(table_->index(currentIndex().row(), section)),
                                                           currentIndex().row());
                // A digit beyond the decks shown, or one for a playing deck, presses nothing. The
                // key is still accepted below, so it does not reach the view's keyboard search.
                if (deck < static_cast<int>(buttons.size()) && buttons[static_cast<std::size_t>(deck)].enabled)
                    buttons[static_cast<std::size_t>(deck)].press();
            }
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Return loads the first of the selected tracks. With nothing selected the event is
        // ignored, so a parent widget can still use the key.
        const auto ids = controller_.selectedTrackIDs();
        if (ids.empty()) {
            event->ignore();
            return;
        }
        controller_.loadOnFreeDeck(ids.front(), model_);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// QTableView's own versions only announce the change to assistive technology, by a numbering of
// cells this table's element does not use; the cells are announced themselves instead.
void LibraryTrackTable::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The call goes past QTableView to the general item view, whose handling of the new current
    // cell, such as scrolling to it, is still needed.
    QAbstractItemView::currentChanged(current, previous);
    announceCurrentCell(*this, current);
}

void LibraryTrackTable::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // The general item view's version is still called because it repaints the cells whose
    // selection changed.
    QAbstractItemView::selectionChanged(selected, deselected);
    announceSelection(*this, selected, deselected);
}

// Makes the clicked column the first sort key and keeps the earlier ones behind it as
// tie-breakers. From bpm forward, title forward, a click on bpm gives bpm backward, title forward;
// a click on artist gives artist, bpm, title, all forward.
void LibraryTrackTable::clickHeader(int section) {
    const auto column = LibraryTableModel::sortColumn(table_->column(section));
    if (!column) {
        // The header moves its arrow by itself on a click, so for a column that cannot sort the
        // arrow is put back to the controller's order.
        syncSortIndicator();
        return;
    }
    std::vector<LibrarySortEntry> order = controller_.sortOrder();
    bool forward = true;
    // Only the leading column flips its direction. A column further back in the order starts
    // forward again, whatever direction it had there.
    if (!order.empty() && order.front().column == *column) forward = !order.front().forward;
    // The old entry is removed before the new one goes in front, so a column never appears twice
    // in the order.
    order.erase(std::remove_if(order.begin(), order.end(), [&](const auto& e) { return e.column == *column; }),
                order.end());
    order.insert(order.begin(), LibrarySortEntry{*column, forward});
    controller_.setSortOrder(order);
    syncSortIndicator();
}

// Shows the controller's first sort entry as the header's arrow. The header's signals are blocked
// meanwhile, so setting the arrow is not announced as a sort change.
void LibraryTrackTable::syncSortIndicator() {
    QSignalBlocker block(horizontalHeader());
    const auto& order = controller_.sortOrder();
    if (order.empty()) {
        horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    for (int i = 0; i < table_->columnCount(); ++i) {
        // A column that cannot sort gives an empty optional, which never equals the sorted column.
        if (LibraryTableModel::sortColumn(table_->column(i)) == order.front().column) {
            horizontalHeader()->setSortIndicator(i, order.front().forward ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
    }
    // Reached when the leading sort column is not among this table's columns; section -1 shows no
    // arrow.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

// Sends the view's selection to the controller as row ids, which stay meaningful when a sort
// changes the row numbers.
void LibraryTrackTable::pushSelection() {
    if (syncing_) return;
    // Collected, sorted and then made a set in one linear pass: select-all on 100,000 rows.
    std::vector<std::int64_t> picked;
    const auto& ids = table_->ids();
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        // The bound on `ids` keeps a range that reaches past the listed ids from reading beyond
        // the end.
        for (int r = range.top(); r <= range.bottom() && r < static_cast<int>(ids.size()); ++r)
            picked.push_back(ids[static_cast<std::size_t>(r)]);
    }
    std::sort(picked.begin(), picked.end());
    // A selectionChanged sent by the controller during this call leads to pullSelection(), which
    // returns at once while the flag is set.
    syncing_ = true;
    controller_.setSelection(std::set<std::int64_t>(picked.begin(), picked.end()));
    syncing_ = false;
}

// Rebuilds the view's selection from the controller's row ids, for a change made elsewhere or for
// rows that were just reset or completed. Selected ids without a listed row are passed over here
// and stay in the controller's set.
void LibraryTrackTable::pullSelection() {
    if (syncing_) return;
    // One pass over the listing in table order; no index of 100,000 ids is built for a few.
    std::vector<int> wanted;
    const auto& selected = controller_.selection();
    if (!selected.empty()) {
        const auto& ids = table_->ids();
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (selected.count(ids[i])) wanted.push_back(static_cast<int>(i));
    }
    QItemSelection selection;
    const int last = table_->columnCount() - 1;
    // Neighbouring rows are joined into one range, so rows 2, 3, 4 and 9 become 2 to 4 and 9 to 9.
    // Selecting everything thus makes a single range instead of one per row.
    for (std::size_t i = 0; i < wanted.size();) {
        std::size_t j = i;
        while (j + 1 < wanted.size() && wanted[j + 1] == wanted[j] + 1) ++j;
        selection.append(QItemSelectionRange(table_->index(wanted[i], 0), table_->index(wanted[j], last)));
        i = j + 1;
    }
    // An unchanged selection is left alone, which saves a needless clear and reselect with its
    // repaint and announcements.
    if (selection == selectionModel()->selection()) return;
    // Without the flag pushSelection() would answer this change and cut the controller's selection
    // down to the rows listed so far, losing ids whose rows are still to be appended.
    syncing_ = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
}

}  // namespace kova

#include "moc_LibraryTrackTable.cpp"
