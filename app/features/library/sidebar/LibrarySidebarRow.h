#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "features/library/sidebar/LibrarySource.h"

class QPainter;

namespace kova {

// How a source row of the sidebar is drawn, as a row widget or a row of a list of sources.
struct LibrarySourceRowLook {
    LibrarySource source;
    QString shown;  // the title as drawn
    std::optional<std::int64_t> count;
    bool indent = false;
    bool selected = false;
    bool targeted = false;  // a drag of tracks hovers over it
    bool focusRing = false;  // the keyboard is on it
};
// The row in `rect`: the selected source's background and marker, the drop border, the icon, the
// title cut short with an ellipsis before the count, and the keyboard's ring.
void paintLibrarySourceRow(QPainter& painter, const QRect& rect, const LibrarySourceRowLook& look);
// The icon's symbol name; the favourites heart fills while selected.
std::string librarySourceSymbol(const LibrarySource& source, bool selected);
// Rows of crates, playlists and favourites take tracks dropped on them.
bool librarySourceTakesTracks(const LibrarySource& source);
// "5 tracks", or empty without a count.
QString librarySourceCountText(const std::optional<std::int64_t>& count);
// The row's height, in points.
inline constexpr int librarySourceRowHeight = 24;

// One source row of the library sidebar: icon, title and count, drawn by hand in the tokens'
// colours. The row only draws and forwards input; the sidebar decides what a click, a drop or
// a context menu does. The keyboard reaches it with Tab and chooses it with Space or Return; to
// assistive technology it is a list item named by its title, valued by its count, selected while
// it is the source listed and chosen by its press action, each as a click chooses it.
class LibrarySidebarRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onClick;
        std::function<void(const QPoint& globalPosition)> onContextMenu;
        // The dropped texts; true when the drop was handled.
        std::function<bool(const std::vector<std::string>& items)> onDrop;
    };

    LibrarySidebarRow(LibrarySource source, QString title, std::optional<std::int64_t> count, bool indent,
                      Actions actions, QWidget* parent = nullptr);

    const LibrarySource& source() const { return source_; }
    QString title() const { return title_; }
    const std::optional<std::int64_t>& count() const { return count_; }
    bool indent() const { return indent_; }
    bool selected() const { return selected_; }
    bool targeted() const { return targeted_; }
    // Rows of crates, playlists and favourites take tracks dropped on them.
    bool acceptsTracks() const;
    // "5 tracks", or empty without a count.
    QString accessibilityValue() const;
    // The icon's symbol name; the favourites heart fills while selected.
    std::string symbol() const;

    void setSelected(bool selected);
    // The same source's row after a reload: its title and count as read now.
    void setTitle(const QString& title);
    void setCount(std::optional<std::int64_t> count);
    // Chooses the row's source, as a click does.
    void choose();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setTargeted(bool targeted);

    LibrarySource source_;
    QString title_;
    QString shown_;  // the title as drawn: a list's name isolated from its direction controls
    std::optional<std::int64_t> count_;
    bool indent_ = false;
    bool selected_ = false;
    bool targeted_ = false;
    Actions actions_;
};

}  // namespace kova
