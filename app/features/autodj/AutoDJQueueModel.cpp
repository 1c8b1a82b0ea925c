#include "features/autodj/AutoDJQueueModel.h"

#include <QMimeData>

#include <algorithm>

#include <unordered_map>
#include <unordered_set>

#include "design/UserText.h"

namespace kova {

AutoDJQueueModel::AutoDJQueueModel(QObject* parent) : QAbstractListModel(parent) {}

void AutoDJQueueModel::sync(std::shared_ptr<const std::vector<Track>> list, bool reset) {
    const std::vector<Track>& tracks = *list;
    if (reset) {
        beginResetModel();
        list_ = std::move(list);
        rows_.clear();
        rows_.reserve(list_->size());
        for (const Track& track : *list_) rows_.push_back(&track);
        endResetModel();
        return;
    }
    // The same tracks in the same order (a re-analysed track, say): the rows only point anew.
    const bool sameOrder = rows_.size() == tracks.size() &&
                           std::equal(rows_.begin(), rows_.end(), tracks.begin(),
                                      [](const Track* row, const Track& track) { return row->id == track.id; });
    if (sameOrder) {
        for (std::size_t i = 0; i < tracks.size(); ++i) rows_[i] = &tracks[i];
        list_ = std::move(list);
        if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    // Until the end the rows point into the old list or the new one; both stay alive.
    std::unordered_set<std::int64_t> wanted;
    wanted.reserve(tracks.size());
    for (const Track& track : tracks) wanted.insert(track.id);
    // Removals, last first, in runs of neighbouring rows.
    for (int row = static_cast<int>(rows_.size()) - 1; row >= 0;) {
        if (wanted.count(rows_[static_cast<std::size_t>(row)]->id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.count(rows_[static_cast<std::size_t>(first) - 1]->id)) --first;
        beginRemoveRows({}, first, row);
        rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
    // Then row by row: the wanted track is here already, further down (a move) or new (an insert).
    std::unordered_set<std::int64_t> present;
    present.reserve(rows_.size());
    for (const Track* track : rows_) present.insert(track->id);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& want = tracks[i];
        const int row = static_cast<int>(i);
        if (i < rows_.size() && rows_[i]->id == want.id) {
            rows_[i] = &want;
            continue;
        }
        if (present.count(want.id)) {
            std::size_t from = i + 1;
            while (rows_[from]->id != want.id) ++from;
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, row);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), &want);
            endMoveRows();
        } else {
            beginInsertRows({}, row, row);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), &want);
            present.insert(want.id);
            endInsertRows();
        }
    }
    list_ = std::move(list);
    // The controller publishes only a list that differs, and a row shows its position and the
    // step into its neighbour: every row may read differently, so all of them are told at once.
    if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

std::vector<std::int64_t> AutoDJQueueModel::ids() const {
    std::vector<std::int64_t> out;
    out.reserve(rows_.size());
    for (const Track* track : rows_) out.push_back(track->id);
    return out;
}

void AutoDJQueueModel::setDragEnabled(bool enabled) { dragEnabled_ = enabled; }

int AutoDJQueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AutoDJQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Track& t = track(index.row());
    switch (role) {
    // Shown isolated from its direction controls; read as the file gave it.
    case Qt::DisplayRole: return UserText::name(QString::fromStdString(t.title));
    case Qt::AccessibleTextRole: return QString::fromStdString(t.title);
    case identifierRole: return QStringLiteral("autodj-row-") + QString::number(index.row());
    default: return {};
    }
}

Qt::ItemFlags AutoDJQueueModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return dragEnabled_ ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (dragEnabled_) f |= Qt::ItemIsDragEnabled;
    return f;
}

QMimeData* AutoDJQueueModel::mimeData(const QModelIndexList& indexes) const {
    QStringList ids;
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() < rowCount()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) ids << QString::number(track(row).id);
    auto* data = new QMimeData();
    data->setData(mimeType, ids.join(QLatin1Char('\n')).toUtf8());
    return data;
}

bool AutoDJQueueModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
    return dragEnabled_ && data && data->hasFormat(mimeType);
}

bool AutoDJQueueModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent) || !onDrop_) return false;
    std::vector<std::int64_t> ids;
    for (const QString& line : QString::fromUtf8(data->data(mimeType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong id = line.toLongLong(&ok);
        if (ok) ids.push_back(id);
    }
    // Dropped onto a row: before it. Between rows: `row`. Below the last: the end.
    int destination = row;
    if (destination < 0) destination = parent.isValid() ? parent.row() : rowCount();
    std::optional<std::int64_t> before;
    if (destination < rowCount()) before = track(destination).id;
    if (!ids.empty()) onDrop_(ids, before);
    return false;
}

}  // namespace kova

#include "moc_AutoDJQueueModel.cpp"
