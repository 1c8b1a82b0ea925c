#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMessageBox;

namespace kova {

class AppModel;
class ProjectCommands;
class RootView;

// The main window: the root view (or, when the model could not be made, the start-failure
// screen) and the menu bar with every command and its shortcut. Command becomes Ctrl and
// Option becomes Alt; the section switches move to Alt+digit because Ctrl+digit plays the
// decks. Commands act on the model only when there is one; none is ever disabled.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1440;
    static constexpr int defaultHeight = 900;
    static constexpr int minimumWidth = 1180;
    static constexpr int minimumHeight = 800;

    // model and projects are null when the application could not start; failure then holds
    // the reason.
    MainWindow(AppModel* model, ProjectCommands* projects, const std::optional<QString>& failure,
               QWidget* parent = nullptr);

    RootView* rootView() const { return root_; }
    void setProjectCommands(ProjectCommands* projects) { projects_ = projects; }
    // The start-failure screen in place of the window's content, which goes at once (so never call
    // it from that content's own signals); with an action, a button offers it.
    void showStartFailure(const QString& message, const QString& actionTitle = {}, std::function<void()> action = {});
    // The root view of a model made after a failed start, in place of the failure screen (which
    // goes at once, as above).
    void attachModel(AppModel& model, ProjectCommands* projects);
    // The start-failure screen for a model whose library could not be opened: the model is let
    // go of, so no menu command acts and quitting asks nothing.
    void showLibraryFailure(const QString& message);
    // Every action of the menu bar, standard Edit and Quit included.
    QList<QAction*> allActions() const;
    QAction* action(const QString& objectName) const;

Q_SIGNALS:
    void settingsRequested();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* add(QMenu* menu, const QString& name, const QString& title, const QKeySequence& key,
                 std::function<void(AppModel&)> command);
    void buildMenus();
    void newAutomation(AppModel& model);

    AppModel* model_;
    ProjectCommands* projects_;
    RootView* root_ = nullptr;
    // The question about edited scripts while it is open, and whether it allowed the close.
    QPointer<QMessageBox> quitQuestion_;
    bool quitAnswered_ = false;
};

// The settings window: its own top-level window of a fixed size whose closing never quits the
// application; while there is a model it shows the settings content the registry builds.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 780;
    static constexpr int windowHeight = 640;

    explicit SettingsWindow(AppModel* model, QWidget* parent = nullptr);
    // The registered settings content; null without a model or a registration.
    QWidget* view() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* view_ = nullptr;
};

}  // namespace kova
