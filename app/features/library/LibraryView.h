#pragma once

#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

class QStackedWidget;
class QTimer;

namespace kova {

class AppModel;
class EmptyState;
class LibraryController;
class LibraryDeckObserver;
class LibrarySmartCrateEditor;
class LibraryTrackTable;

// The library screen: sidebar, toolbar, track table, footer (full layout) or toolbar and table
// (compact layout, also embedded in the studio). It reloads the listing when its reload key
// changes (at once the first time, then after a restarted 160 ms wait), mirrors the selection
// into the model, imports dropped files, and presents the name dialog, the removal
// confirmation and the two sheets while their controller requests are set.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    LibraryView(AppModel& model, bool compact, QWidget* parent = nullptr);
    ~LibraryView() override;

    // Registers the screen for the "library" section of the shell.
    static void registerScreen();
    // "<revision>|<source>|<search>|<sort raw value>/<a|d>".
    std::string reloadKey() const;
    // The model's selected track ids from the controller's selection, each id once.
    static void mirrorSelection(const LibraryController& controller, AppModel& model);
    static std::string sortText(const LibraryController& controller);
    static QString removalTitle(std::size_t count);
    static QString nameTitle(const LibraryController& controller);

    LibraryController& controller() const { return *controller_; }
    bool compactLayout() const { return compactLayout_; }
    // The wait before every reload but the first.
    void setReloadDelay(std::chrono::milliseconds delay);
    int reloadsStarted() const { return reloadsStarted_; }
    // How long a search's listing stands before a reader hears its count: typing on restarts it.
    static constexpr std::chrono::milliseconds searchCountPause{600};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildFull();
    QWidget* buildCompact();
    void keyChanged();
    void startReload();
    void refreshContent();
    void presentRequests();
    void tellSearchCount();

    AppModel& model_;
    LibraryController* controller_;
    LibraryDeckObserver* observer_;
    // Built inside another screen (the studio), which always asks for the compact layout.
    bool embedded_;
    // The layout in effect: compact when embedded or when the launch default asks for it.
    bool compactLayout_ = false;
    QStackedWidget* content_ = nullptr;
    EmptyState* readFailure_ = nullptr;
    QWidget* centreStack_ = nullptr;
    LibrarySmartCrateEditor* smartEditor_ = nullptr;
    QWidget* inspectorColumn_ = nullptr;
    LibraryTrackTable* table_ = nullptr;
    QWidget* overlay_ = nullptr;
    QTimer* reloadTimer_;
    QTimer* searchCountTimer_;
    // The search whose count a reader last heard (the one shown at first, which nobody typed).
    std::string toldSearch_;
    std::string lastKey_;
    bool firstReloadDone_ = false;
    int reloadsStarted_ = 0;
    QWidget* nameDialog_ = nullptr;
    QWidget* removalDialog_ = nullptr;
    QWidget* tagSheet_ = nullptr;
    QWidget* failuresSheet_ = nullptr;
};

}  // namespace kova
