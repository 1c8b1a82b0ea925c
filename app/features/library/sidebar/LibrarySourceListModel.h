#pragma once

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/library/sidebar/LibrarySource.h"

namespace kova {

// The sources of one of the sidebar's lists (crates, playlists or smart crates), one row each in
// the controller's order: the source, its name and its track count. It follows the list it is
// given by each source's identity: a source added is one inserted row, one gone one removed row,
// a renamed or refilled one one changed row, and sources put in another order are moved with the
// view's current row and selection kept on them. Nothing is made again for a row that stays.
class LibrarySourceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        LibrarySource source;
        std::string name;
        std::optional<std::int64_t> count;

        friend bool operator==(const Row&, const Row&) = default;
    };

    // "library-source-" and the source's identifier ("library-source-crate-7").
    static constexpr int identifierRole = Qt::UserRole + 1;
    // The track count, none for a row without one.
    static constexpr int countRole = Qt::UserRole + 2;

    explicit LibrarySourceListModel(QObject* parent = nullptr);

    void follow(const std::vector<Row>& rows);

    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)].row; }
    // The row of a source, or -1.
    int rowOf(const LibrarySource& source) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Shown {
        Row row;
        QString title;  // the name as read
        QString shown;  // the name as drawn
    };
    static Shown shownRow(const Row& row);
    void removeMissing(const std::vector<Row>& rows);
    void reorderAs(const std::vector<Row>& rows);
    void insertAndUpdate(const std::vector<Row>& rows);

    std::vector<Shown> rows_;
};

}  // namespace kova
