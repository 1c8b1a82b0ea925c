#pragma once

#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "library/Track.h"

namespace kova {

// The rows of the Auto DJ queue list: the play order's tracks. Data only.
//
// Design: main thread. `sync` follows a new list by track id: removals, moves and insertions go
// through the structural signals and the rows' values are one dataChanged, so the scroll position
// and the selection survive; a reset is for a wholly new source. A drop of its own rows is handed
// to `onDrop` as track ids and the id the rows go before (none = the end).
class AutoDJQueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int identifierRole = Qt::UserRole + 1;  // "autodj-row-<index>"
    static inline const QString mimeType = QStringLiteral("application/x-kova-autodj-rows");

    using Drop = std::function<void(const std::vector<std::int64_t>& ids, std::optional<std::int64_t> before)>;

    explicit AutoDJQueueModel(QObject* parent = nullptr);

    // The model keeps the list it is given (shared, never copied) and rows pointing into it.
    void sync(std::shared_ptr<const std::vector<Track>> tracks, bool reset);
    void sync(std::vector<Track> tracks, bool reset) {
        sync(std::make_shared<const std::vector<Track>>(std::move(tracks)), reset);
    }
    std::vector<std::int64_t> ids() const;
    const Track& track(int row) const { return *rows_[static_cast<std::size_t>(row)]; }
    void setDragEnabled(bool enabled);
    bool dragEnabled() const { return dragEnabled_; }
    void setOnDrop(Drop drop) { onDrop_ = std::move(drop); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {mimeType}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    // Hands the move to `onDrop` and returns false: the rows move when the new order comes back
    // through sync, never by the view removing them.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    std::shared_ptr<const std::vector<Track>> list_ = std::make_shared<const std::vector<Track>>();
    std::vector<const Track*> rows_;
    bool dragEnabled_ = false;
    Drop onDrop_;
};

}  // namespace kova
