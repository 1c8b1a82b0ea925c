#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <vector>

#include "features/automation/StudioLaunchOptions.h"

class QAction;
class QSplitter;
class QMessageBox;
class QInputDialog;

namespace kova {

class AppModel;
class AutomationStudioState;
class StudioBottomPanel;
class StudioToolbar;

// The Automation section's screen. It owns the one studio state for as long as it is on screen
// and arranges the toolbar over the explorer, the centre (editor, presets or builder by mode,
// the mode's view made when the mode is chosen and destroyed when left) with the bottom panel
// under it, and the inspector. It consumes the menu's run requests, applies the launch options
// when first shown, prunes per-document state when documents close, presents the run
// confirmation, unsaved-changes and save-as dialogs while their requests are set, and holds the
// studio's keys as window-wide actions. While it exists Ctrl+. stops this script's runs: the
// menu's "Stop All Automations" gives up that key and takes it back when the studio goes.
class AutomationStudioView : public QWidget {
    Q_OBJECT
public:
    AutomationStudioView(AppModel& model, QWidget* parent = nullptr);
    ~AutomationStudioView() override;

    // Registers the screen for the "automation" section of the shell.
    static void registerScreen();
    // The waits every new studio uses for its launch options' delayed work.
    static StudioLaunchDelays& launchDelays();

    AutomationStudioState& studio() const { return *studio_; }
    StudioToolbar* toolbar() const { return toolbar_; }
    StudioBottomPanel* bottomPanel() const { return bottom_; }
    QWidget* centre() const { return centre_; }
    QWidget* explorer() const { return explorer_; }
    QWidget* inspector() const { return inspector_; }

protected:
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildCentre();
    void documentsChanged();
    void updateColumns();
    void updateBottomMinimum();
    void presentRunConfirmation();
    void presentCloseQuestion();
    void presentSaveAs();
    void addShortcuts();
    void takeStopKey();

    AppModel& model_;
    std::unique_ptr<AutomationStudioState> studio_;
    StudioToolbar* toolbar_;
    QSplitter* columns_;
    QSplitter* centreSplit_;
    QWidget* explorer_;
    QWidget* inspector_;
    QWidget* centre_ = nullptr;
    StudioBottomPanel* bottom_;
    std::vector<QUuid> documentIDs_;
    bool shownOnce_ = false;
    QPointer<QMessageBox> runDialog_;
    QPointer<QMessageBox> closeDialog_;
    QPointer<QInputDialog> saveAsDialog_;
    QPointer<QAction> menuStopAll_;
};

}  // namespace kova
