/*
 * Keeps a flat list of import failures for a view and brings it up to date with the smallest
 * change at its end. follow compares the new list with the rows held, removes what no longer
 * matches and appends the rest, telling the view of each step. data then makes the texts from the
 * stored path and reason on request, in one form for showing and one for reading aloud or copying.
 */
#include "features/library/sheets/LibraryImportFailuresModel.h"

#include <algorithm>
#include <filesystem>

#include "design/QtText.h"
#include "design/UserText.h"

namespace kova {

LibraryImportFailuresModel::LibraryImportFailuresModel(QObject* parent) : QAbstractListModel(parent) {}

void LibraryImportFailuresModel::follow(const std::vector<ImportFailure>& failures) {
    // Counts the rows that match from the top. With A, B, C held and A, B, D, E given, kept is 2:
    // row 2 is removed, then rows 2 to 3 are inserted. Equal lists send no signal at all.
    std::size_t kept = 0;
    const std::size_t shared = std::min(rows_.size(), failures.size());
    while (kept < shared && rows_[kept].is(failures[kept])) ++kept;
    if (kept < rows_.size()) {
        // Qt takes the first and last row inclusive, hence the - 1; the guard above keeps the
        // range from being empty.
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(rows_.size()) - 1);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end());
        endRemoveRows();
    }
    if (kept < failures.size()) {
        beginInsertRows({}, static_cast<int>(kept), static_cast<int>(failures.size()) - 1);
        rows_.reserve(failures.size());
        for (std::size_t i = kept; i < failures.size(); ++i)
            rows_.push_back(Row{failures[i].url.native(), failures[i].error.what()});
        endInsertRows();
    }
}

int LibraryImportFailuresModel::rowCount(const QModelIndex& parent) const {
    // A row has no children; only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LibraryImportFailuresModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const auto name = [&] { return toQString(std::filesystem::path(row.path).filename().string()); };
    const auto reason = [&] { return toQString(row.reason); };
    switch (role) {
    // Shown, the name and the reason (which quotes the file's path) are isolated from their
    // direction controls; read, they are as the file gave them.
    case Qt::DisplayRole: return UserText::name(name());
    case reasonRole: return UserText::name(reason());
    case Qt::AccessibleTextRole: return name();
    case Qt::AccessibleDescriptionRole: return reason();
    default: return {};
    }
}

Qt::ItemFlags LibraryImportFailuresModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace kova

#include "moc_LibraryImportFailuresModel.cpp"
