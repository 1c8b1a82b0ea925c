#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "features/library/sidebar/LibrarySource.h"
#include "features/library/sidebar/LibrarySourceListModel.h"

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace kova {

class AppModel;
class LibraryController;
class LibrarySidebarRow;
class LibrarySourceList;

// The library screen's list of track sources: the library views with the latest history
// sessions, then crates, playlists and smart crates, each section with its add button. Rows
// select a source, take dropped tracks and offer renaming and deletion.
//
// The library's own views and the sessions are rows of their own; the crates, the playlists and
// the smart crates, as many as a DJ makes, are each one list (LibrarySourceList) over a model
// that follows the controller's collection row by row. To the keyboard the sources are one stop
// of Tab, at the row that has the focus, else at the source listed; the arrows go from row to row
// through all of them.
//
// Design: a main-thread view over the screen's controller and the model. It updates each part in
// place when the controller's collections change (a count, the sessions, one of the lists) and
// only restyles the rows when the model's scope or the smart crate draft changes, so the focus
// stays on its row; it holds no state of its own but the pending deletion.
class LibrarySidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownSessions = 8;

    LibrarySidebar(AppModel& model, LibraryController& controller, QWidget* parent = nullptr);

    const std::optional<LibrarySource>& deletion() const { return deletion_; }
    // `Delete "Name"?`, or "Delete?" without a pending deletion.
    QString deletionTitle() const;
    // Asks for the source's deletion: the confirmation dialog opens (window-modal, not waited
    // for); its Delete button deletes, anything else forgets the request.
    void requestDeletion(const LibrarySource& source);
    // The open confirmation, if any.
    QMessageBox* deletionDialog() const { return deletionDialog_; }

    // The context menu items of a source's row, top to bottom, into `menu`; a source without a
    // menu (the fixed views, the whole history) adds none.
    void populateMenu(QMenu& menu, const LibrarySource& source, const QString& title);
    static bool hasMenu(const LibrarySource& source);
    // Tracks dropped on a source's row; false when the drop is refused.
    bool drop(const LibrarySource& source, const std::vector<std::string>& items);
    // Picks a source as a click on its row does.
    void pick(const LibrarySource& source);

    // The rows of the library's own views and of the latest sessions, top to bottom.
    std::vector<LibrarySidebarRow*> rows() const;
    // The lists of the crates, the playlists and the smart crates, in that order.
    std::array<LibrarySourceList*, 3> lists() const { return {crates_, playlists_, smartCrates_}; }
    // The source the keyboard is on, while the focus is in the sidebar.
    std::optional<LibrarySource> focusedSource() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTabStop();
    void refreshCount();
    void refreshSessions();
    void refreshList(LibrarySourceList& list);
    void refreshHints();
    void refreshSelection();
    void restyle();
    void addHeader(const QString& title, const QString& id, std::function<void()> add);
    QLabel* addHint(const QString& text, const char* name = "library-hint");
    LibrarySidebarRow* makeRow(const LibrarySource& source, const QString& title, std::optional<std::int64_t> count,
                               bool indent);
    LibrarySourceList* addList(const QString& name, const QString& objectName);
    // Moves the keyboard from `from` (a row or a list) to the source above (-1) or below (+1).
    void step(QWidget* from, int step);
    void scrollToCurrent(LibrarySourceList& list);
    std::optional<LibrarySource> listed() const;
    bool isSelected(const LibrarySource& source) const;
    void confirmDeletion(bool confirmed);

    AppModel& model_;
    LibraryController& controller_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* failure_ = nullptr;
    std::vector<QLabel*> hints_;
    QLabel* crateHint_ = nullptr;
    QLabel* playlistHint_ = nullptr;
    QLabel* smartCrateHint_ = nullptr;
    LibrarySidebarRow* allRow_ = nullptr;
    LibrarySidebarRow* historyRow_ = nullptr;
    std::vector<LibrarySidebarRow*> sessionRows_;
    LibrarySourceList* crates_ = nullptr;
    LibrarySourceList* playlists_ = nullptr;
    LibrarySourceList* smartCrates_ = nullptr;
    std::optional<LibrarySource> deletion_;
    QPointer<QMessageBox> deletionDialog_;
    bool built_ = false;
};

}  // namespace kova
