/*
 * Lays out the automation screen as a toolbar above three columns and keeps it in step with the
 * studio state it owns. The state's signals drive the view: a mode change swaps the centre pane,
 * and a pending run, close or save-as request opens or closes its dialog. Answers travel back as
 * calls on the state, which may signal again while a dialog is finishing. The panes hold
 * references to the state, so it is built before them and destroyed after them. Launch options and
 * run requests wait until the screen is first shown.
 */
#include "features/automation/AutomationStudioView.h"

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/FocusChain.h"
#include "design/NameField.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioBottomPanel.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioEditorPane.h"
#include "features/automation/StudioToolbar.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "features/automation/explorer/ScriptExplorerView.h"
#include "features/automation/panels/PresetsGallery.h"
#include "features/automation/panels/DetailsColumn.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"

#include <QAction>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// Keeps the model's order, so the comparison in documentsChanged also takes a mere reordering for
// a change.
std::vector<QUuid> documentIDs(const std::vector<ScriptDocument>& documents) {
    std::vector<QUuid> ids;
    ids.reserve(documents.size());
    for (const ScriptDocument& document : documents) ids.push_back(document.id);
    return ids;
}

// A side column on the surface colour with a hairline along its inner edge.
class SideColumn : public QWidget {
public:
    SideColumn(Qt::Edge edge, QWidget* parent) : QWidget(parent), edge_(edge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::surface.current());
        // Pixel columns run from 0 to width() - 1, so a column 200 wide with its line on the right
        // draws it at x = 199.
        const int x = edge_ == Qt::RightEdge ? width() - 1 : 0;
        p.fillRect(QRect(x, 0, 1, height()), KOVA::Palette::hairline.current());
    }

private:
    // The edge that faces the centre: right for the explorer, left for the inspector.
    Qt::Edge edge_;
};

// A side column: fixed width limits around the view it holds.
QWidget* sideColumn(const char* id, Qt::Edge edge, int minimum, int maximum, QWidget* parent) {
    auto* column = new SideColumn(edge, parent);
    // The layout is left empty for the caller, which adds its view through layout().
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    column->setObjectName(id);
    column->setMinimumWidth(minimum);
    column->setMaximumWidth(maximum);
    return column;
}

// Shared by the studio's own Stop action and the menu handling, which recognises the clashing
// shortcut by comparing it with this value.
const QKeySequence stopKey(Qt::CTRL | Qt::Key_Period);

}  // namespace

// Stores only a factory; the view is built when the registry's user calls it, and belongs to the
// parent given then.
void AutomationStudioView::registerScreen() {
    ScreenRegistry::shared().set(AppSection::automation, [](AppModel& model, QWidget* parent) {
        return new AutomationStudioView(model, parent);
    });
}

// One set of delays for all studio views, created on first use. It is returned by reference, so a
// change made before a view is first shown reaches its launch options.
StudioLaunchDelays& AutomationStudioView::launchDelays() {
    static StudioLaunchDelays delays;
    return delays;
}

AutomationStudioView::AutomationStudioView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), studio_(std::make_unique<AutomationStudioState>(model)) {
    setObjectName("automation-studio");
    setAccessibleName("Automation Studio");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbar_ = new StudioToolbar(model_, *studio_, this);
    column->addWidget(toolbar_);
    column->addWidget(new Divider(Qt::Horizontal, this));

    columns_ = new QSplitter(Qt::Horizontal, this);
    columns_->setObjectName("automation-columns");
    columns_->setChildrenCollapsible(false);
    columns_->setHandleWidth(1);
    explorer_ = sideColumn("automation-explorer", Qt::RightEdge, 200, 320, columns_);
    explorer_->layout()->addWidget(new ScriptExplorerView(model_, *studio_, explorer_));
    centreSplit_ = new QSplitter(Qt::Vertical, columns_);
    centreSplit_->setObjectName("automation-centre-split");
    centreSplit_->setChildrenCollapsible(false);
    centreSplit_->setHandleWidth(1);
    // With both side columns shown, the splitter needs at least 200 + 480 + 220 pixels plus two
    // handles of 1, so 902.
    centreSplit_->setMinimumWidth(480);
    bottom_ = new StudioBottomPanel(model_, *studio_, centreSplit_);
    bottom_->setMinimumWidth(480);
    inspector_ = sideColumn("automation-inspector", Qt::LeftEdge, 220, 340, columns_);
    inspector_->layout()->addWidget(new StudioInspectorView(model_, *studio_, inspector_));
    columns_->addWidget(explorer_);
    columns_->addWidget(centreSplit_);
    columns_->addWidget(inspector_);
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    columns_->setStretchFactor(2, 0);
    column->addWidget(columns_, 1);
    buildCentre();
    centreSplit_->addWidget(bottom_);
    // Stretch factors go by position, so the centre must be at 0 and the bottom panel at 1. Extra
    // height then goes to the centre.
    centreSplit_->setStretchFactor(0, 1);
    centreSplit_->setStretchFactor(1, 0);
    // Starting sizes only: the splitter fits them to the real space, within the minimum and
    // maximum widths set above.
    columns_->setSizes({236, 1000, 262});
    centreSplit_->setSizes({1000, 340});

    // The starting point for documentsChanged; without it the first edit would look like a change
    // of the open documents.
    documentIDs_ = documentIDs(model_.documents());
    connect(studio_.get(), &AutomationStudioState::modeChanged, this, &AutomationStudioView::buildCentre);
    connect(studio_.get(), &AutomationStudioState::showExplorerChanged, this,
            &AutomationStudioView::updateColumns);
    connect(studio_.get(), &AutomationStudioState::showInspectorChanged, this,
            &AutomationStudioView::updateColumns);
    connect(studio_.get(), &AutomationStudioState::tabChanged, this,
            &AutomationStudioView::updateBottomMinimum);
    connect(studio_.get(), &AutomationStudioState::pendingRunChanged, this,
            &AutomationStudioView::presentRunConfirmation);
    connect(studio_.get(), &AutomationStudioState::closeRequestChanged, this,
            &AutomationStudioView::presentCloseQuestion);
    connect(studio_.get(), &AutomationStudioState::saveAsRequestChanged, this,
            &AutomationStudioView::presentSaveAs);
    connect(&model_, &AppModel::runRequestsChanged, this, [this] {
        // Requests that arrive before the first show stay with the model until showEvent handles
        // them.
        if (shownOnce_) studio_->handleRunRequests(model_);
    });
    connect(&model_, &AppModel::documentsChanged, this, &AutomationStudioView::documentsChanged);
    // The signals report later changes only, so the state's present values are applied once by
    // hand.
    updateColumns();
    updateBottomMinimum();
    addShortcuts();
}

AutomationStudioView::~AutomationStudioView() {
    // The shortcut is given back only if the action still has none, so one assigned in the
    // meantime is kept.
    if (menuStopAll_ && menuStopAll_->shortcut().isEmpty()) menuStopAll_->setShortcut(stopKey);
    // The panes refer to the studio state: they go first.
    const QObjectList owned = children();
    // Walks the copy taken above, because each delete removes the child from children().
    for (QObject* child : owned)
        if (child->isWidgetType()) delete child;
    // Left to the default order, this member would be destroyed before QWidget's destructor
    // deletes the child panes.
    studio_.reset();
}

void AutomationStudioView::buildCentre() {
    // A card of the presets gallery switches to the editor from its own click: the old centre
    // leaves the splitter now and is deleted once that click has been handled (or with the view).
    if (centre_) {
        centre_->hide();
        centre_->setParent(this);
        centre_->deleteLater();
    }
    switch (studio_->mode()) {
        case StudioMode::editor:
            centre_ = new StudioEditorPane(model_, *studio_, centreSplit_);
            break;
        case StudioMode::presets:
            centre_ = new PresetsGallery(model_, *studio_, centreSplit_);
            break;
        case StudioMode::builder:
            centre_ = new VisualBuilderView(model_, *studio_, centreSplit_);
            break;
    }
    centre_->setMinimumSize(480, 180);
    // Position 0 keeps the centre above the bottom panel after a swap. The stretch factor is set
    // again because QSplitter stores it in the widget's own size policy, and this widget is new.
    centreSplit_->insertWidget(0, centre_);
    centreSplit_->setStretchFactor(0, 1);
    // A newly built pane joins Qt's focus chain at the end, so this has to follow the swap.
    keepTabOrder(*this);
}

void AutomationStudioView::updateColumns() {
    explorer_->setVisible(studio_->showExplorer());
    inspector_->setVisible(studio_->showInspector());
}

void AutomationStudioView::updateBottomMinimum() {
    const bool tall = studio_->tab() == StudioTab::simulator || studio_->tab() == StudioTab::debugger;
    // The panel cannot collapse, so raising the minimum makes a lower one grow: at 250 pixels, a
    // switch to the debugger brings it to 340. Going back to 210 only allows it to be made
    // smaller.
    bottom_->setMinimumHeight(tall ? 340 : 210);
}

void AutomationStudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    // Set before the calls below, so run requests announced while they work pass the check in the
    // constructor's handler.
    shownOnce_ = true;
    // Done on showing rather than in the constructor, because the search climbs the parents and
    // needs the view in its place in the window.
    takeStopKey();
    applyStudioLaunchOptions(*studio_, model_, model_.options(), launchDelays());
    studio_->handleRunRequests(model_);
}

void AutomationStudioView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Arriving on the studio puts the caret in the active script; in the other modes the focus
    // stays on the screen, where its keys act all the same.
    const std::optional<ScriptDocument> document = model_.activeDocument();
    if (studio_->mode() != StudioMode::editor || !document) return;
    // The text view can be missing or hidden, and then the focus stays here. The reason is passed
    // on so the editor can tell a Tab from a click.
    if (QPlainTextEdit* text = studio_->editor(*document, model_).textView(); text && text->isVisible())
        text->setFocus(event->reason());
}

void AutomationStudioView::documentsChanged() {
    // The model also reports every edit here; only a change of the open documents prunes.
    std::vector<QUuid> ids = documentIDs(model_.documents());
    // Typing in A with A and B open leaves the list at A, B and returns here; closing B gives A
    // alone and goes on to prune.
    if (ids == documentIDs_) return;
    documentIDs_ = std::move(ids);
    studio_->prune(model_.documents());
}

// Follows the pending run: none closes the dialog, one with the dialog open renews its text, and
// one without a dialog builds it.
void AutomationStudioView::presentRunConfirmation() {
    if (!studio_->pendingRun()) {
        if (runDialog_) runDialog_->close();
        return;
    }
    if (runDialog_) {
        runDialog_->setText(QString::fromStdString(studio_->runConfirmationMessage(model_)));
        return;
    }
    auto* dialog = new QMessageBox(QMessageBox::Warning, AutomationStudioState::runConfirmationTitle,
                                   QString::fromStdString(studio_->runConfirmationMessage(model_)),
                                   QMessageBox::NoButton, this);
    dialog->setObjectName("automation-run-dialog");
    UserText::makePlain(dialog);  // the message quotes the script's name
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPushButton* run = dialog->addButton("Run on the Live Mix", QMessageBox::AcceptRole);
    run->setObjectName("automation-run-confirm");
    QPushButton* simulate = dialog->addButton("Simulate Instead", QMessageBox::ActionRole);
    simulate->setObjectName("automation-run-simulate");
    QPushButton* cancel = dialog->addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("automation-run-cancel");
    // Cancel answers both Return and Escape, so a stray key does not start a run on the live mix.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    QPointer<QPushButton> runButton(run), simulateButton(simulate);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, runButton, simulateButton] {
        // Cleared first, because the calls below can change the pending run and bring control back
        // into presentRunConfirmation, which must not close a dialog that is already finishing.
        runDialog_ = nullptr;
        QAbstractButton* clicked = dialog->clickedButton();
        if (clicked != nullptr && clicked == runButton)
            studio_->confirmPendingRun(model_);
        else if (clicked != nullptr && clicked == simulateButton)
            studio_->simulateInstead(model_);
        // Runs after every answer, including the other two, so those calls must have taken what
        // they need from the pending run before they return.
        studio_->cancelPendingRun();
    });
    runDialog_ = dialog;
    // Returns at once; the answer arrives later through the finished signal, as with the other two
    // dialogs.
    dialog->open();
}

void AutomationStudioView::presentCloseQuestion() {
    if (!studio_->closeRequest()) {
        if (closeDialog_) closeDialog_->close();
        return;
    }
    // A question already on screen is left as it is, text included.
    if (closeDialog_) return;
    auto* dialog =
        new QMessageBox(QMessageBox::Question, AutomationStudioState::closeTitle,
                        QString::fromStdString(studio_->closeMessage(model_)), QMessageBox::NoButton, this);
    dialog->setObjectName("automation-close-dialog");
    UserText::makePlain(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPushButton* save = dialog->addButton("Save", QMessageBox::AcceptRole);
    save->setObjectName("automation-close-save");
    QPushButton* discard = dialog->addButton("Discard Changes", QMessageBox::DestructiveRole);
    discard->setObjectName("automation-close-discard");
    QPushButton* cancel = dialog->addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("automation-close-cancel");
    dialog->setDefaultButton(save);
    dialog->setEscapeButton(cancel);
    QPointer<QPushButton> saveButton(save), discardButton(discard);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, saveButton, discardButton] {
        closeDialog_ = nullptr;
        QAbstractButton* clicked = dialog->clickedButton();
        // When the request goes away by itself, this method closes the dialog and finished fires
        // with nothing left to answer. Answering then would act on a request that no longer
        // exists.
        if (!studio_->closeRequest()) return;
        // Leaving by any way other than Save or Discard Changes counts as cancel, closing the
        // window included, so the request does not stay unanswered.
        if (clicked != nullptr && clicked == saveButton)
            studio_->answerClose(CloseAnswer::save, model_);
        else if (clicked != nullptr && clicked == discardButton)
            studio_->answerClose(CloseAnswer::discardChanges, model_);
        else
            studio_->answerClose(CloseAnswer::cancel, model_);
    });
    closeDialog_ = dialog;
    dialog->open();
}

void AutomationStudioView::presentSaveAs() {
    if (!studio_->saveAsRequest()) {
        if (saveAsDialog_) saveAsDialog_->close();
        return;
    }
    if (saveAsDialog_) return;
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName("automation-save-as-dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(AutomationStudioState::saveAsTitle);
    // QInputDialog has a single label, so the message and the caption of the field share it.
    dialog->setLabelText(QString(AutomationStudioState::saveAsMessage) + "\n\nName");
    dialog->setOkButtonText("Save");
    dialog->setCancelButtonText("Cancel");
    dialog->setTextValue(QString::fromStdString(studio_->saveAsName()));
    // Comes after setTextValue, which puts the dialog in text mode and so makes sure that its line
    // edit exists.
    NameField::guard(dialog->findChild<QLineEdit*>());
    // The state follows the field as it changes, so confirmSaveAs needs only the model and finds
    // the typed name in the state.
    connect(dialog, &QInputDialog::textValueChanged, this,
            [this](const QString& text) { studio_->setSaveAsName(text.toStdString()); });
    connect(dialog, &QInputDialog::finished, this, [this](int result) {
        // Cleared before the request is withdrawn below, so a signal from that finds no dialog to
        // close.
        saveAsDialog_ = nullptr;
        if (result == QDialog::Accepted && studio_->saveAsRequest()) studio_->confirmSaveAs(model_);
        studio_->setSaveAsRequest(false);
    });
    saveAsDialog_ = dialog;
    dialog->open();
}

void AutomationStudioView::addShortcuts() {
    struct Key {
        const char* id;
        const char* title;
        QKeySequence key;
        EditorCommand command;
    };
    for (const Key& key :
         {Key{"automation-key-save", "Save", QKeySequence(Qt::CTRL | Qt::Key_S), EditorCommand::save},
          Key{"automation-key-save-as", "Save As", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
              EditorCommand::saveAs},
          Key{"automation-key-stop", "Stop", stopKey, EditorCommand::stop},
          Key{"automation-key-validate", "Validate", QKeySequence(Qt::CTRL | Qt::Key_B),
              EditorCommand::validate},
          Key{"automation-key-simulate", "Simulate", QKeySequence(Qt::CTRL | Qt::Key_D),
              EditorCommand::simulate},
          Key{"automation-key-format", "Format", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L),
              EditorCommand::format}}) {
        auto* action = new QAction(key.title, this);
        action->setObjectName(key.id);
        action->setShortcut(key.key);
        // Window-wide while the studio is shown, wherever the focus is; the code editor's own
        // keys win inside it (it takes them before any shortcut).
        action->setShortcutContext(Qt::WindowShortcut);
        // Copied for the lambda, because key refers to a row of a temporary list that is gone
        // after the loop.
        const EditorCommand command = key.command;
        connect(action, &QAction::triggered, this, [this, command] { studio_->perform(command, model_); });
        // Being the action's parent is not enough: Qt activates a shortcut only once the action is
        // added to a widget.
        addAction(action);
    }
}

// Two enabled actions with the same key in one window are ambiguous to Qt, and neither is
// triggered. The menu's action therefore gives up its key while this view exists.
void AutomationStudioView::takeStopKey() {
    if (menuStopAll_) return;
    // Climbs from the nearest parent and searches everything below each one, so the closest match
    // wins.
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget())
        if (auto* action = ancestor->findChild<QAction*>("stop-all")) {
            menuStopAll_ = action;
            break;
        }
    // The action is remembered only if it really had this key; otherwise the destructor would give
    // it a shortcut it never had.
    if (menuStopAll_ && menuStopAll_->shortcut() == stopKey)
        menuStopAll_->setShortcut(QKeySequence());
    else
        menuStopAll_ = nullptr;
}

void AutomationStudioView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

}  // namespace kova

#include "moc_AutomationStudioView.cpp"
