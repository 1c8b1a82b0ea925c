/*
 * Builds the main window around an application model that may be absent, and the separate settings
 * window. The central widget is either the model's RootView or a failure screen, and it can be
 * exchanged while the window lives. The menus are built once, in the constructor, so their
 * commands look up model_ and projects_ when triggered and do nothing while the one they need is
 * null. The Quit command and the window frame both end in closeEvent, which holds the window open
 * until any question about unsaved work is answered.
 */
#include "shell/MainWindow.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/EmptyState.h"
#include "design/FocusChain.h"
#include "design/QtText.h"
#include "script/values/ScriptLanguage.h"
#include "session/AutomationHost.h"
#include "shell/AppModel.h"
#include "shell/ProjectCommands.h"
#include "shell/QuitQuestion.h"
#include "shell/RootView.h"
#include "shell/ScreenRegistry.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace kova {

namespace {

// The standard edit commands go to whichever text widget has the focus.
void sendToFocus(const char* slot) {
    // The slot is found by name at run time, so any focused widget with a slot of that name
    // answers, and one without it is left unchanged.
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

// Alt pressed and let go on its own hands the keyboard to the menu bar; Alt held for a chord
// (Alt+2 chooses the library) must not. When a chord's keys come in one batch, as a screen
// reader passes on what it has held back, the window takes the chord's shortcut before it
// delivers the Alt press itself, and that press, delivered after the shortcut has moved the
// focus, reads to the menu bar as Alt pressed alone: letting it go then leaves the focus on
// "File". A press of Alt no later than a key the window has already taken belongs to that key's
// chord and goes no further.
class ChordAltFilter final : public QObject {
public:
    explicit ChordAltFilter(QWidget& window) : QObject(&window), window_(window) {
        // Installed on the application to see key events on their way to the native window, before
        // the focused widget gets them.
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // Only the native window's own copy of a key counts; the copies passed on to widgets are
        // let through. Until the native window exists its handle is null and nothing matches.
        if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || watched != window_.windowHandle())
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Alt:
            case Qt::Key_Meta:
                // With a key taken at time 500, an Alt press stamped 500 is dropped and one
                // stamped 900 goes through. The test for 0 lets Alt pass while no key has been
                // recorded, even if its own timestamp is 0.
                return type == QEvent::KeyPress && taken_ != 0 && key->timestamp() <= taken_;
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_AltGr:
                return false;
            default:
                // ShortcutOverride is counted as well as KeyPress, because a key that triggers a
                // shortcut may never arrive as a press. The maximum keeps the time from going back
                // when an older event is delivered late.
                taken_ = std::max(taken_, key->timestamp());
                return false;
        }
    }

private:
    QWidget& window_;
    quint64 taken_ = 0;  // the time of the latest key other than a modifier the window took
};

}  // namespace

MainWindow::MainWindow(AppModel* model, ProjectCommands* projects, const std::optional<QString>& failure,
                       QWidget* parent)
    : QMainWindow(parent), model_(model), projects_(projects) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("KOVA DJ"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    new ChordAltFilter(*this);
    installTextEditorTabKeys();
    if (model_ != nullptr) {
        root_ = new RootView(*model_, this);
        setCentralWidget(root_);
    } else {
        showStartFailure(failure.value_or(QStringLiteral("Unknown error")));
    }
    // Built without a model too, so that Quit and Settings are there on the failure screen.
    buildMenus();
}

void MainWindow::showStartFailure(const QString& message, const QString& actionTitle, std::function<void()> action) {
    auto* failed = new EmptyState("exclamationmark.triangle", QStringLiteral("KOVA DJ could not start"), message,
                                  actionTitle, std::move(action), this);
    failed->setObjectName(QStringLiteral("start-failure"));
    failed->setAutoFillBackground(true);
    // takeCentralWidget gives up ownership, so the old content has to be deleted here. During
    // construction there is none yet, and deleting null does nothing.
    delete takeCentralWidget();
    setCentralWidget(failed);
}

void MainWindow::showLibraryFailure(const QString& message) {
    // The window lets go of both without deleting them. From here on the menu commands that need
    // them do nothing.
    model_ = nullptr;
    projects_ = nullptr;
    root_ = nullptr;  // deleted with the content the failure screen replaces
    showStartFailure(message);
}

// Replaces whatever is shown, a failure screen or an earlier RootView, with a view of this model.
// The menus need no rebuilding, since they read the pointers set here. Both objects stay the
// caller's and must live as long as the window can still use them.
void MainWindow::attachModel(AppModel& model, ProjectCommands* projects) {
    model_ = &model;
    projects_ = projects;
    root_ = new RootView(model, this);
    delete takeCentralWidget();
    setCentralWidget(root_);
}

// Makes a menu entry whose command needs the model. The object name is what action() searches for,
// and an empty key leaves the entry without a shortcut. The application-wide context lets the
// shortcut work while another window of the program, such as the settings, is active.
QAction* MainWindow::add(QMenu* menu, const QString& name, const QString& title, const QKeySequence& key,
                         std::function<void(AppModel&)> command) {
    auto* action = menu->addAction(title);
    action->setObjectName(name);
    if (!key.isEmpty()) action->setShortcut(key);
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [this, command = std::move(command)] {
        // Read at the moment of triggering and not captured, because the model can be attached or
        // withdrawn after the menus are built.
        if (model_ != nullptr && command) command(*model_);
    });
    return action;
}

void MainWindow::newAutomation(AppModel& model) {
    model.newDocument("Untitled", newScriptTemplate, ScriptRecord::Origin::user);
    if (model.section() != AppSection::automation) model.setSection(AppSection::automation);
}

void MainWindow::buildMenus() {
    // Fits a project command into the form add() expects and ignores the model it is handed. Such
    // an entry therefore runs only when both model_ and projects_ are set. The command is captured
    // by copy because the returned function outlives this call.
    const auto project = [this](std::function<void(ProjectCommands&)> command) {
        return [this, command](AppModel&) {
            if (projects_ != nullptr) command(*projects_);
        };
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, "new-automation", "New Automation", QKeySequence(Qt::CTRL | Qt::Key_N),
        [this](AppModel& m) { newAutomation(m); });
    add(file, "open-project", QStringLiteral("Open Project\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O),
        project([](ProjectCommands& p) { p.chooseProjectToOpen(); }));
    file->addSeparator();
    add(file, "save-project", "Save Project", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S),
        project([](ProjectCommands& p) { p.saveProject(false); }));
    add(file, "save-project-as", QStringLiteral("Save Project As\u2026"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_S), project([](ProjectCommands& p) { p.saveProject(true); }));
    file->addSeparator();
    add(file, "import-music", QStringLiteral("Import Music\u2026"), QKeySequence(Qt::CTRL | Qt::Key_I),
        [](AppModel& m) { m.chooseFilesToImport(); });
    file->addSeparator();
    // Settings and Quit are made without add(), whose commands do nothing when there is no model.
    QAction* settings = file->addAction(QStringLiteral("Settings\u2026"));
    settings->setObjectName(QStringLiteral("settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Closes the window instead of ending the application directly, so that closeEvent can ask
    // about unsaved work first.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    struct EditCommand {
        const char* name;
        const char* title;
        QKeySequence key;
        const char* slot;
    };
    // The last field must match the slot name of Qt's text widgets exactly: "selectAll" is the
    // slot, while "select-all" is only the object name. These entries need no model.
    for (const EditCommand& c : {EditCommand{"undo", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
                                 EditCommand{"redo", "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
                                 EditCommand{"cut", "Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
                                 EditCommand{"copy", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
                                 EditCommand{"paste", "Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
                                 EditCommand{"select-all", "Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"}}) {
        QAction* a = edit->addAction(QString::fromLatin1(c.title));
        a->setObjectName(QString::fromLatin1(c.name));
        a->setShortcut(c.key);
        // The loop's list is gone when the action fires, so the lambda keeps the pointer itself;
        // the string literal it points to lasts as long as the program.
        const char* slot = c.slot;
        connect(a, &QAction::triggered, this, [slot] { sendToFocus(slot); });
    }

    QMenu* decks = menuBar()->addMenu(QStringLiteral("&Decks"));
    static constexpr Qt::Key digits[] = {Qt::Key_0, Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4,
                                         Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9};
    // All four decks are listed, however many are on screen. Decks count from 0 and keys from 1,
    // so deck 0 gets Ctrl+1 and deck 3 gets Ctrl+4.
    for (int deck = 0; deck < 4; ++deck) {
        add(decks,
            QStringLiteral("play-pause-%1").arg(toQString(deckLetters[static_cast<std::size_t>(deck)])),
            QStringLiteral("Play / Pause Deck ") + toQString(deckLetters[static_cast<std::size_t>(deck)]),
            QKeySequence(Qt::CTRL | digits[deck + 1]), [deck](AppModel& m) { m.togglePlay(deck); });
    }
    decks->addSeparator();
    for (int deck = 0; deck < 4; ++deck) {
        add(decks, QStringLiteral("cue-%1").arg(toQString(deckLetters[static_cast<std::size_t>(deck)])),
            QStringLiteral("Cue Deck ") + toQString(deckLetters[static_cast<std::size_t>(deck)]),
            QKeySequence(Qt::CTRL | Qt::SHIFT | digits[deck + 1]), [deck](AppModel& m) { m.session().engine().cue(deck, 0); });
    }
    decks->addSeparator();
    // The setting is written even when that count is already shown, because setDeckCount stands
    // first in the condition.
    for (int count : {2, 4}) {
        add(decks, QStringLiteral("decks-%1").arg(count), count == 2 ? "Two Decks" : "Four Decks", {},
            [count](AppModel& m) {
                // Shown only once stored: the screen never shows a count the next start would not.
                if (m.settings().setDeckCount(count) && m.deckCountShown() != count) m.setDeckCountShown(count);
            });
    }

    QMenu* automation = menuBar()->addMenu(QStringLiteral("&Automation"));
    add(automation, "run-script", "Run Script", QKeySequence(Qt::CTRL | Qt::Key_R), [](AppModel& m) {
        if (m.section() != AppSection::automation) m.setSection(AppSection::automation);
        m.requestRun();
    });
    add(automation, "stop-all", "Stop All Automations", QKeySequence(Qt::CTRL | Qt::Key_Period),
        [](AppModel& m) { m.stopAllAutomations(); });
    add(automation, "emergency-stop-command", "Emergency Stop", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Escape),
        [](AppModel& m) {
            // The stop comes first; the refresh and the notice only report it.
            m.session().host().emergencyStop();
            m.refreshSlow();
            m.showNotice("Emergency stop: automations stopped, effects bypassed");
        });
    automation->addSeparator();
    // Triggers count from 1, so n is passed on unchanged, unlike the deck index. Ctrl+Alt keeps
    // these digits apart from Ctrl for decks and Alt for sections.
    for (int n = 1; n <= 8; ++n) {
        add(automation, QStringLiteral("fire-trigger-%1").arg(n), QStringLiteral("Fire Trigger %1").arg(n),
            QKeySequence(Qt::CTRL | Qt::ALT | digits[n]), [n](AppModel& m) { m.session().host().fire(n); });
    }

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    for (std::size_t i = 0; i < AppSections::allCases.size(); ++i) {
        const AppSection section = AppSections::allCases[i];
        // The position in allCases decides the shortcut, so reordering the sections moves their
        // keys. Index 0 gets Alt+1, index 8 Alt+9 and index 9 wraps round to Alt+0; an eleventh
        // section would get Alt+1 a second time.
        add(view, QStringLiteral("view-") + toQString(AppSections::id(section)), toQString(AppSections::title(section)),
            QKeySequence(Qt::ALT | digits[(i + 1) % 10]), [section](AppModel& m) {
                if (m.section() != section) m.setSection(section);
            });
    }

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, "script-documentation", "KOVA Script Documentation", QKeySequence(Qt::CTRL | Qt::Key_Question),
        [](AppModel& m) {
            if (m.section() != AppSection::docs) m.setSection(AppSection::docs);
        });
}

// Goes one level down from the menu bar and leaves out separators; entries inside a submenu would
// not be listed.
QList<QAction*> MainWindow::allActions() const {
    QList<QAction*> out;
    for (QAction* menu : menuBar()->actions())
        if (menu->menu() != nullptr)
            for (QAction* a : menu->menu()->actions())
                if (!a->isSeparator()) out.push_back(a);
    return out;
}

// The first match wins, so object names must stay unique across all menus. An unknown name gives
// null.
QAction* MainWindow::action(const QString& objectName) const {
    for (QAction* a : allActions())
        if (a->objectName() == objectName) return a;
    return nullptr;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window quits: edited scripts and other unsaved work are asked about first, once,
    // and the window closes again only when the answer allows it.
    if (model_ != nullptr && !quitAnswered_ && QuitQuestion::needed(*model_)) {
        event->ignore();
        // Trying to close again while the question is on screen does not open a second one.
        if (!quitQuestion_ || !quitQuestion_->isVisible())
            quitQuestion_ = QuitQuestion::open(*model_, this, [this] {
                // Set before close(), which comes back into closeEvent: this time the question is
                // passed over and the window closes.
                quitAnswered_ = true;
                close();
            });
        return;
    }
    // One answer serves one close. If the window stays or is shown again, the next close asks
    // anew.
    quitAnswered_ = false;
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) Q_EMIT closed();
}

SettingsWindow::SettingsWindow(AppModel* model, QWidget* parent) : QWidget(parent, Qt::Window) {
    // A window of its own to a screen reader, titled "Settings", as the main window is; a plain
    // widget would read as a nameless part of some window.
    setAccessibleRole(*this, QAccessible::Window);
    setObjectName(QStringLiteral("settings-window"));
    setWindowTitle(QStringLiteral("Settings"));
    // Closing the settings never ends the application; only the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(windowWidth, windowHeight);
    // Escape and Ctrl+W close it, as every desktop's preferences window does.
    auto* closeKey = new QAction(QStringLiteral("Close"), this);
    closeKey->setObjectName(QStringLiteral("settings-close"));
    closeKey->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    // Limited to this window, so Escape and Ctrl+W pressed in the main window do not trigger it.
    closeKey->setShortcutContext(Qt::WindowShortcut);
    connect(closeKey, &QAction::triggered, this, &QWidget::close);
    // The action sits in no menu, and its shortcuts work only once it belongs to a widget.
    addAction(closeKey);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (model != nullptr) {
        // The registry may return no view; the window then stays an empty canvas, as it does
        // without a model.
        view_ = ScreenRegistry::shared().buildSettings(*model, this);
        if (view_ != nullptr) column->addWidget(view_);
    }
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour is asked for at each paint, so a repaint after a change of scheme picks up the
    // new one.
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

}  // namespace kova

#include "moc_MainWindow.cpp"
