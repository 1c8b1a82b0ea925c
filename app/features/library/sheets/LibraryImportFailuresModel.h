#pragma once

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <vector>

#include "media/ImportRecords.h"

namespace kova {

// The files an import could not read, one row each in the import's order: the file's name (the
// last part of its path) and the reason. It follows the list it is given by what changed: the
// rows at the head of the new list that were there already stay, the others go, and the new ones
// come in, so the failures of an import arriving are one insertion and "Clear List" one removal,
// and no row that stays is made again.
class LibraryImportFailuresModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The file's name as read (Qt::DisplayRole is the name as shown) and the reason, as shown and
    // as read.
    static constexpr int reasonRole = Qt::UserRole + 1;

    explicit LibraryImportFailuresModel(QObject* parent = nullptr);

    void follow(const std::vector<ImportFailure>& failures);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A failure as its texts: the path's and the reason's. Made for every row at once, so made of
    // two strings (a path would be one string for each of its parts); the texts shown are made
    // when asked for (a row shown or measured).
    struct Row {
        std::string path;
        std::string reason;

        bool is(const ImportFailure& failure) const {
            return path == failure.url.native() && reason == failure.error.what();
        }
    };
    std::vector<Row> rows_;
};

}  // namespace kova
