#pragma once

#include <QListView>
#include <QPersistentModelIndex>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "design/RowsOnScreen.h"
#include "features/library/sidebar/LibrarySourceListModel.h"

namespace kova {

// One list of the sidebar's sources (the crates, the playlists or the smart crates), drawn as the
// sidebar's own rows, as tall as all of them: the sidebar scrolls it with its other rows. Tens of
// thousands of sources cost one model row each and paint only what is on screen.
//
// To the keyboard it is one stop: the arrows move from row to row without choosing, Space or
// Return choose the row (as a click does), and Up at its first row or Down at its last asks the
// sidebar to go on into its neighbour. To assistive technology it is a list whose items are named
// by their titles, described by their counts ("5 tracks"), selected while their source is listed,
// chosen by their press action, and opening their menu by ShowMenu. Rows of crates and playlists
// take tracks dropped on them.
//
// Design: main thread. The view holds no state but the row a drag hovers over; what a choice, a
// drop or a menu does is the sidebar's.
class LibrarySourceList : public RowsOnScreen<QListView>, public PaintedRows {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const LibrarySource&)> choose;
        std::function<void(const LibrarySource&, const QString& title, const QPoint& globalPosition)> menu;
        // The dropped texts; true when the drop was handled.
        std::function<bool(const LibrarySource&, const std::vector<std::string>& items)> drop;
        // Up at the first row (-1) or Down at the last (+1).
        std::function<void(LibrarySourceList& list, int step)> leave;
    };

    // `name` is what assistive technology calls the list ("Crates").
    LibrarySourceList(const QString& name, const QString& objectName, Actions actions, QWidget* parent = nullptr);

    LibrarySourceListModel& sources() const { return *sources_; }
    // Follows the sources, shown only while there are any, as tall as their rows.
    void follow(const std::vector<LibrarySourceListModel::Row>& rows);
    // Marks the row of the source listed as selected, or none when it is not in this list.
    void setListed(const std::optional<LibrarySource>& listed);
    // The source of the current row (where the keyboard is), if any.
    std::optional<LibrarySource> currentSource() const;
    // Makes a row current (the first for any row before it, the last for any row past it).
    void setCurrentRow(int row);
    // The keyboard enters the list at that row, for the arrows from a neighbour of the list.
    void enterAt(int row, Qt::FocusReason reason);
    // The row a drag of tracks hovers over, or -1.
    int targetedRow() const;
    // The rectangle of a row in this widget's coordinates.
    QRect rowRect(int row) const;

    QString accessibleRowName(int row) const override;
    QString accessibleRowDescription(int row) const override;
    std::vector<PaintedElement> accessibleElements(int) const override { return {}; }
    bool pressesRow(int row) const override;
    void pressRow(int row) override;

Q_SIGNALS:
    // The current row moved (an arrow, a click, the sidebar), to be scrolled into sight.
    void currentRowChanged(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void choose(int row);
    void setTargeted(const QModelIndex& index);
    // Whether the row takes tracks dropped on it (crates and playlists do).
    bool takesTracks(int row) const;

    LibrarySourceListModel* sources_;
    Actions actions_;
    QPersistentModelIndex targeted_;
    bool entering_ = false;  // the focus arrives at a row chosen by the sidebar
};

}  // namespace kova
