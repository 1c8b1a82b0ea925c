/*
 * Brings the rows in line with a newly read list by changing only what differs, so a view keeps
 * its current row and selection instead of losing them to a reset. follow() works in steps that
 * rely on each other: rows whose source is gone are removed, those left are put in the new order,
 * then new sources are inserted between them and altered rows replaced. Rows are matched by source
 * alone, so each source is expected once in a list.
 */
#include "features/library/sidebar/LibrarySourceListModel.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "design/QtText.h"
#include "design/UserText.h"
#include "features/library/sidebar/LibrarySidebarRow.h"

namespace kova {

LibrarySourceListModel::LibrarySourceListModel(QObject* parent) : QAbstractListModel(parent) {}

LibrarySourceListModel::Shown LibrarySourceListModel::shownRow(const Row& row) {
    QString title = toQString(row.name);
    QString shown = UserText::name(title);
    // The title is moved only now, after the drawn form has been made from it.
    return Shown{row, std::move(title), std::move(shown)};
}

void LibrarySourceListModel::follow(const std::vector<Row>& rows) {
    // Most often the same sources in the same order, a name or a count read anew.
    const bool sameSources =
        rows.size() == rows_.size() && std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& row, const Shown& shown) {
            return row.source == shown.row.source;
        });
    // With the same sources in the same places, insertAndUpdate() alone is enough: each row
    // matches and nothing is inserted.
    if (!sameSources) {
        removeMissing(rows);
        reorderAs(rows);
    }
    insertAndUpdate(rows);
}

void LibrarySourceListModel::removeMissing(const std::vector<Row>& rows) {
    std::unordered_set<LibrarySource> wanted;
    wanted.reserve(rows.size());
    for (const Row& row : rows) wanted.insert(row.source);
    const auto gone = [&](int i) { return wanted.count(rows_[static_cast<std::size_t>(i)].row.source) == 0; };
    // Last first, a run of neighbouring rows at a time.
    for (int last = static_cast<int>(rows_.size()) - 1; last >= 0;) {
        if (!gone(last)) {
            --last;
            continue;
        }
        // Working from the end leaves the indexes still to be visited valid. With B and C gone
        // from A B C D, last is 2 and first goes back to 1, so rows 1 to 2 go in one step and the
        // walk continues at 0.
        int first = last;
        while (first > 0 && gone(first - 1)) --first;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void LibrarySourceListModel::reorderAs(const std::vector<Row>& rows) {
    // Every row left is in the new list; they move only when their order differs from it.
    std::unordered_map<LibrarySource, std::size_t> place;
    place.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) place.emplace(rows[i].source, i);
    // at() throws for a source that isn't in the new list, so removeMissing() has to run first.
    const auto before = [&](const Shown& a, const Shown& b) { return place.at(a.row.source) < place.at(b.row.source); };
    if (std::is_sorted(rows_.begin(), rows_.end(), before)) return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<std::size_t> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts old row numbers rather than rows, which gives the way back for the indexes. For A B C
    // wanted as C A B, order is 2 0 1 and movedTo, its inverse, becomes 1 2 0.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(rows_[a], rows_[b]); });
    std::vector<int> movedTo(rows_.size());
    std::vector<Shown> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t to = 0; to < order.size(); ++to) {
        movedTo[order[to]] = static_cast<int>(to);
        // Rows can be moved out now because the sort, which compares them in place, is finished.
        sorted.push_back(std::move(rows_[order[to]]));
    }
    rows_ = std::move(sorted);
    // The view's current row and selection go with their sources.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Each index still carries its old row until the call below, so one at row 2 in the example
    // goes to movedTo[2], row 0.
    for (const QModelIndex& was : from) to << index(movedTo[static_cast<std::size_t>(was.row())], 0);
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LibrarySourceListModel::insertAndUpdate(const std::vector<Row>& rows) {
    // The rows left are the new list's own, in its order: the others come in between them.
    std::vector<int> changed;
    // The position in the held rows, while i is the position in the new list.
    std::size_t at = 0;
    for (std::size_t i = 0; i < rows.size();) {
        if (at < rows_.size() && rows_[at].row.source == rows[i].source) {
            if (!(rows_[at].row == rows[i])) {
                // Made anew as a whole, since both title forms derive from the name.
                rows_[at] = shownRow(rows[i]);
                // The number stays right, because later insertions come after this row.
                changed.push_back(static_cast<int>(at));
            }
            ++at;
            ++i;
            continue;
        }
        // The sources up to the next held one form one insertion. With A D held and A B C D
        // wanted, i and at are 1 and end stops at 3; B and C become rows 1 to 2, and both
        // positions then meet D at 3. The run is never empty, as a match at i was handled above.
        std::size_t end = i;
        while (end < rows.size() && !(at < rows_.size() && rows_[at].row.source == rows[end].source)) ++end;
        std::vector<Shown> made;
        made.reserve(end - i);
        for (std::size_t k = i; k < end; ++k) made.push_back(shownRow(rows[k]));
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + made.size()) - 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(made.begin()),
                     std::make_move_iterator(made.end()));
        endInsertRows();
        at += end - i;
        i = end;
    }
    // One change for each run of neighbouring rows that read differently now.
    for (std::size_t k = 0; k < changed.size();) {
        // Changed rows 2, 3, 4 and 7 give two signals, one for 2 to 4 and one for 7.
        std::size_t end = k + 1;
        while (end < changed.size() && changed[end] == changed[end - 1] + 1) ++end;
        Q_EMIT dataChanged(index(changed[k], 0), index(changed[end - 1], 0));
        k = end;
    }
}

int LibrarySourceListModel::rowOf(const LibrarySource& source) const {
    // A walk over the rows, so its cost grows with the length of the list.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].row.source == source) return static_cast<int>(i);
    return -1;
}

int LibrarySourceListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LibrarySourceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Shown& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    // Drawn isolated from its direction controls; read as typed.
    case Qt::DisplayRole: return row.shown;
    case Qt::AccessibleTextRole: return row.title;
    case Qt::AccessibleDescriptionRole: return librarySourceCountText(row.row.count);
    case Qt::ToolTipRole: return UserText::toolTip(row.shown);
    case identifierRole: return QString::fromStdString("library-source-" + row.row.source.identifier());
    // A missing count gives an invalid variant, which keeps it apart from a count of 0.
    case countRole: return row.row.count ? QVariant::fromValue<qlonglong>(*row.row.count) : QVariant();
    default: return {};
    }
}

Qt::ItemFlags LibrarySourceListModel::flags(const QModelIndex& index) const {
    // Selectable although the view selects nothing by itself: the selection model doesn't report a
    // row as selected without this flag, and setListed() depends on it.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace kova

#include "moc_LibrarySourceListModel.cpp"
