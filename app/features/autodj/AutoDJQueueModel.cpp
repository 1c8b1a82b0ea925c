#include "features/autodj/AutoDJQueueModel.h"

#include <QMimeData>

#include <algorithm>

#include <unordered_map>
#include <unordered_set>

namespace kova {

AutoDJQueueModel::AutoDJQueueModel(QObject* parent) : QAbstractListModel(parent) {}

void AutoDJQueueModel::sync(const std::vector<Track>& tracks, bool reset) {
    if (reset) {
        beginResetModel();
        tracks_ = tracks;
        endResetModel();
        return;
    }
    // Removals, last first, in runs of neighbouring rows.
    bool changed = false;
    std::unordered_set<std::int64_t> wanted;
    wanted.reserve(tracks.size());
    for (const Track& track : tracks) wanted.insert(track.id);
    for (int row = static_cast<int>(tracks_.size()) - 1; row >= 0;) {
        if (wanted.count(tracks_[static_cast<std::size_t>(row)].id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.count(tracks_[static_cast<std::size_t>(first) - 1].id)) --first;
        beginRemoveRows({}, first, row);
        tracks_.erase(tracks_.begin() + first, tracks_.begin() + row + 1);
        endRemoveRows();
        changed = true;
        row = first - 1;
    }
    // Then row by row: the wanted track is here already, further down (a move) or new (an insert).
    std::unordered_set<std::int64_t> present;
    present.reserve(tracks_.size());
    for (const Track& track : tracks_) present.insert(track.id);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& want = tracks[i];
        const int row = static_cast<int>(i);
        if (i < tracks_.size() && tracks_[i].id == want.id) {
            if (!(tracks_[i] == want)) {
                tracks_[i] = want;
                changed = true;
            }
            continue;
        }
        if (present.count(want.id)) {
            std::size_t from = i + 1;
            while (tracks_[from].id != want.id) ++from;
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, row);
            Track moved = std::move(tracks_[from]);
            tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(from));
            tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
            endMoveRows();
            if (!(tracks_[i] == want)) tracks_[i] = want;
        } else {
            beginInsertRows({}, row, row);
            tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(i), want);
            present.insert(want.id);
            endInsertRows();
        }
        changed = true;
    }
    // A row shows its position and the step into its neighbour: after any change every row may
    // read differently, so all of them are told at once.
    if (changed && !tracks_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void AutoDJQueueModel::setDragEnabled(bool enabled) { dragEnabled_ = enabled; }

int AutoDJQueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
}

QVariant AutoDJQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Track& t = track(index.row());
    switch (role) {
    case Qt::DisplayRole:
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
