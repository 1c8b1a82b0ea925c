/*
 * Assembles the recording screen and ties its panels to one controller, which the view creates and
 * owns. While the view is visible a timer keeps asking the controller to refresh; hiding the view
 * stops it. The view also watches the model for a take starting or ending, provides the record and
 * export shortcuts, and asks for confirmation when the controller holds a request to delete a
 * take.
 */
#include "features/recording/RecordingView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "design/DesignTokens.h"
#include "design/UserText.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingExportPanel.h"
#include "features/recording/RecordingTakesPanel.h"
#include "features/recording/RecordingTransportPanel.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"

namespace kova {

// Must run before the shell looks up the recording section; the stored function then builds a view
// on demand for the given model and parent.
void RecordingView::registerScreen() {
    ScreenRegistry::shared().set(AppSection::recording, [](AppModel& model, QWidget* parent) -> QWidget* {
        return new RecordingView(model, parent);
    });
}

// The controller is created in the initialiser list because the panels built below take a
// reference to it.
RecordingView::RecordingView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), controller_(new RecordingController(model, this)) {
    setObjectName(QStringLiteral("recording-root"));
    setAccessibleName(QStringLiteral("Recording"));
    auto* screen = new QHBoxLayout(this);
    screen->setContentsMargins(12, 12, 12, 12);
    screen->setSpacing(12);
    auto* left = new QVBoxLayout();
    left->setSpacing(12);
    transport_ = new RecordingTransportPanel(model_, *controller_, this);
    transport_->setFixedWidth(leftColumnWidth);
    left->addWidget(transport_);
    takes_ = new RecordingTakesPanel(model_, *controller_, this);
    takes_->setFixedWidth(leftColumnWidth);
    // The stretch gives the takes list the height left under the transport panel; in the same way
    // the export panel takes the width left by the fixed column.
    left->addWidget(takes_, 1);
    screen->addLayout(left);
    export_ = new RecordingExportPanel(model_, *controller_, this);
    screen->addWidget(export_, 1);

    // Set up but not started: refreshNow() starts it and hideEvent() stops it.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(refreshPeriod);
    connect(refreshTimer_, &QTimer::timeout, controller_, &RecordingController::refresh);

    recordAction_ = new QAction(QStringLiteral("Record or Stop"), this);
    recordAction_->setObjectName(QStringLiteral("recording-record-action"));
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    // Window context lets the shortcut work whichever widget in the window has the focus, for
    // which the action must also be added to the view.
    recordAction_->setShortcutContext(Qt::WindowShortcut);
    connect(recordAction_, &QAction::triggered, transport_, &RecordingTransportPanel::toggleRecording);
    addAction(recordAction_);
    exportAction_ = new QAction(QStringLiteral("Export Take"), this);
    exportAction_->setObjectName(QStringLiteral("recording-export-action"));
    exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportAction_->setShortcutContext(Qt::WindowShortcut);
    connect(exportAction_, &QAction::triggered, controller_, &RecordingController::chooseDestinationAndExport);
    addAction(exportAction_);

    // Read before connecting, so a take already running when the view is built is not mistaken for
    // one that has just started.
    wasRecording_ = model_.recording().isRecording;
    connect(&model_, &AppModel::recordingChanged, this, &RecordingView::recordingMaybeChanged);
    connect(controller_, &RecordingController::selectionChanged, controller_, &RecordingController::loadOverview);
    connect(controller_, &RecordingController::deleteRequestChanged, this, &RecordingView::askToTrash);
    for (auto signal : {&RecordingController::selectionChanged, &RecordingController::takesChanged,
                        &RecordingController::exportingChanged})
        connect(controller_, signal, this, &RecordingView::refreshExportAction);
    refreshExportAction();
}

RecordingView::~RecordingView() = default;

// Starting a running timer restarts it, so the next tick comes a full period after this refresh.
void RecordingView::refreshNow() {
    controller_->refresh();
    refreshTimer_->start();
}

void RecordingView::recordingMaybeChanged() {
    const bool recording = model_.recording().isRecording;
    // The model's signal may come without a change of isRecording, so only a real start or stop
    // gets past here.
    if (recording == wasRecording_) return;
    const bool ended = wasRecording_ && !recording;
    wasRecording_ = recording;
    // The status is stored above even while hidden, so an old change is not acted on later.
    // showEvent() does its own refresh.
    if (!isVisible()) return;
    // Set before refreshNow() so that the flag is in place when the refresh begins.
    if (ended) controller_->selectNewestAfterScan = true;
    refreshNow();
}

void RecordingView::refreshExportAction() {
    exportAction_->setEnabled(controller_->selectedTake().has_value() && !controller_->exporting());
}

void RecordingView::askToTrash() {
    const std::optional<RecordingTake>& take = controller_->deleteRequest();
    // A cleared request needs no dialog, and a second one is not opened over the first.
    if (!take || confirmation_) return;
    confirmation_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Move this take to the Trash?"),
                                    QStringLiteral("Move this take to the Trash?"), QMessageBox::NoButton, this);
    confirmation_->setObjectName(QStringLiteral("recording-trash-confirmation"));
    // Uses the file name without its extension: take-3.wav is shown as take-3. The text is built
    // now, so the handler below does not depend on the reference to the request.
    const QString name = UserText::name(QString::fromStdString(take->url.stem().string()));
    confirmation_->setInformativeText(QStringLiteral("\"") + name +
                                      QStringLiteral("\" is the raw recording. Files you exported from it are not "
                                                     "touched."));
    UserText::makePlain(confirmation_);  // the message quotes the take's file name
    QPushButton* move = confirmation_->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    move->setObjectName(QStringLiteral("recording-trash-confirm"));
    QPushButton* cancel = confirmation_->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("recording-trash-cancel"));
    // Pressing Enter cancels, so trashing takes a deliberate choice.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setWindowModality(Qt::WindowModal);
    connect(confirmation_, &QMessageBox::finished, this, [this, move] {
        QMessageBox* box = confirmation_;
        // Cleared before the controller is called, so a new request raised from there can open its
        // own dialog.
        confirmation_ = nullptr;
        // Any way of closing the dialog ends the request; only its destructive button trashes.
        if (box->clickedButton() == move)
            controller_->confirmDelete();
        else
            controller_->setDeleteRequest(std::nullopt);
        // Deferred because this runs inside the box's own finished signal, where deleting it
        // directly would destroy the sender.
        box->deleteLater();
    });
    // Returns at once, unlike exec(); the answer arrives through the finished handler, and the
    // refresh timer keeps running meanwhile.
    confirmation_->open();
}

// Brings the status, the takes and the overview up to date at once instead of waiting for the
// first tick.
void RecordingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    wasRecording_ = model_.recording().isRecording;
    refreshNow();
    controller_->loadOverview();
}

void RecordingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refreshTimer_->stop();
}

void RecordingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

}  // namespace kova

#include "moc_RecordingView.cpp"
