#pragma once

#include "docs/DocsContents.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;

namespace kova {

// The excerpt of a hit's line around its match: at most 40 characters before it (all of them
// when fewer than 47 precede it) and 110 after, an ellipsis where the line is cut.
struct DocsExcerpt {
    QString leading;
    QString match;
    QString trailing;
    static DocsExcerpt of(const DocSearchHit& hit);
};

// The rows of a search result: a heading per page, a row per hit, and the note closing a
// truncated list. One model reset per search; no widget per row.
class DocsSearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { kindRole = Qt::UserRole + 1, fileRole, lineRole };
    enum class RowKind { group, hit, note };

    using QAbstractListModel::QAbstractListModel;
    void setResult(DocSearchResult result);
    const DocSearchResult& result() const { return result_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    RowKind kind(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
    const DocSearchHit* hit(int row) const;
    const DocsExcerpt& excerpt(int row) const;

private:
    struct Row {
        RowKind kind;
        std::size_t group = 0;
        std::size_t hit = 0;
    };
    DocSearchResult result_;
    std::vector<Row> rows_;
    mutable std::vector<std::optional<DocsExcerpt>> excerpts_;
};

// The sidebar's results: the count line, a hairline and the list of hits.
class DocsSearchResults : public QWidget {
    Q_OBJECT
public:
    explicit DocsSearchResults(std::function<void(const std::string&, int)> open, QWidget* parent = nullptr);
    void setResult(DocSearchResult result);
    DocsSearchResultsModel* model() const { return model_; }
    QListView* list() const { return list_; }
    QString countText() const;

private:
    std::function<void(const std::string&, int)> open_;
    QLabel* count_;
    QListView* list_;
    DocsSearchResultsModel* model_;
};

}  // namespace kova
