#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "features/library/sidebar/LibrarySource.h"

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace kova {

class AppModel;
class LibraryController;
class LibrarySidebarRow;

// The library screen's list of track sources: the library views with the latest history
// sessions, then crates, playlists and smart crates, each section with its add button. Rows
// select a source, take dropped tracks and offer renaming and deletion.
//
// Design: a main-thread view over the screen's controller and the model. It rebuilds its rows
// when the controller's collections change and only restyles them when the model's scope or
// the smart crate draft changes; it holds no state of its own but the pending deletion.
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

    std::vector<LibrarySidebarRow*> rows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTabStop();
    void scheduleRebuild();
    void rebuild();
    void refreshSelection();
    void restyle();
    void addHeader(const QString& title, const QString& id, std::function<void()> add);
    void addHint(const QString& text, const char* name = "library-hint");
    void addRow(const LibrarySource& source, const QString& title, std::optional<std::int64_t> count, bool indent);
    bool isSelected(const LibrarySource& source) const;
    void confirmDeletion(bool confirmed);

    AppModel& model_;
    LibraryController& controller_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<QLabel*> hints_;
    std::optional<LibrarySource> deletion_;
    bool rebuildScheduled_ = false;
    QPointer<QMessageBox> deletionDialog_;
};

}  // namespace kova
