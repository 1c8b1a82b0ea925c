/*
 * Builds the Auto DJ screen and decides when its queue is read again. Changes of library,
 * selection and source meet in keyMaybeChanged(), which compares a key of all three and then
 * reloads at once or starts the quiet timer. Changes of the session's status take another path, to
 * the header buttons and, while the screen is visible, to the remaining queue. Showing the screen
 * forces both reads, which makes up for changes skipped while it was hidden.
 */
#include "features/autodj/AutoDJView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "design/SettlingScrollArea.h"
#include "design/SurfaceBand.h"
#include "design/Divider.h"
#include "design/ProminentButton.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJParts.h"
#include "features/autodj/AutoDJQueuePanel.h"
#include "features/autodj/AutoDJScriptPanel.h"
#include "features/autodj/AutoDJSettingsPanel.h"
#include "features/autodj/AutoDJStatusPanel.h"
#include "features/common/TokenLabel.h"
#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"

namespace kova {

void AutoDJView::registerScreen() {
    // The registry keeps a factory, not a widget: each call makes a new view, owned by the parent
    // it is given.
    ScreenRegistry::shared().set(AppSection::autoDJ,
                                 [](AppModel& model, QWidget* parent) -> QWidget* { return new AutoDJView(model, parent); });
}

AutoDJView::AutoDJView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), controller_(new AutoDJController(model, this)) {
    setObjectName(QStringLiteral("autodj-root"));
    setAccessibleName(QStringLiteral("Auto DJ"));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    header_ = new SurfaceBand(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 8, 16, 8);
    headerRow->setSpacing(12);
    auto* titleBlock = new QVBoxLayout();
    titleBlock->setSpacing(2);
    titleBlock->addWidget(new TokenLabel(QStringLiteral("Auto DJ"), KOVA::Typeface::title(), KOVA::Palette::textPrimary,
                                         header_));
    QLabel* statement = tintedLabel(
        QStringLiteral("Deterministic and local: the order comes from the analysed tempo and key, and every "
                       "transition is a KOVA Script you can read below. Auto DJ does not use Claude or the network."),
        KOVA::systemFont(11), KOVA::Palette::textSecondary, header_, true);
    statement->setObjectName(QStringLiteral("autodj-statement"));
    titleBlock->addWidget(statement);
    headerRow->addLayout(titleBlock, 1);
    headerRow->addSpacing(16);
    start_ = new ProminentButton("play.fill", QStringLiteral("Start Auto DJ"), KOVA::Palette::accent, header_);
    start_->setObjectName(QStringLiteral("autodj-start"));
    // Start goes straight to the controller, while Stop goes through this view, which also
    // refreshes the model and announces the result.
    connect(start_, &QAbstractButton::clicked, controller_, &AutoDJController::start);
    headerRow->addWidget(start_);
    stop_ = new ProminentButton("stop.fill", QStringLiteral("Stop Auto DJ"), KOVA::Palette::danger, header_);
    stop_->setObjectName(QStringLiteral("autodj-stop"));
    stop_->setToolTip(QStringLiteral("Stops Auto DJ. The deck that is playing keeps playing."));
    connect(stop_, &QAbstractButton::clicked, this, &AutoDJView::stopAutoDJ);
    headerRow->addWidget(stop_);
    screen->addWidget(header_);
    screen->addWidget(new Divider(Qt::Horizontal, this));

    auto* body = new QHBoxLayout();
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(12);
    queue_ = new AutoDJQueuePanel(model_, *controller_, this);
    body->addWidget(queue_, 1);

    column_ = new SettlingScrollArea(this);
    column_->setObjectName(QStringLiteral("autodj-side"));
    column_->setFixedWidth(470);
    column_->setFrameShape(QFrame::NoFrame);
    column_->setWidgetResizable(true);
    column_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the panels in this column of fixed width keep their width when their height
    // grows past the view.
    column_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column_->viewport()->setAutoFillBackground(false);
    // Made without a parent: setWidget() below hands it to the scroll area, which then owns it
    // along with the three panels.
    auto* side = new QWidget();
    side->setAutoFillBackground(false);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 8, 0);
    sideColumn->setSpacing(12);
    status_ = new AutoDJStatusPanel(model_, *controller_, side);
    sideColumn->addWidget(status_);
    settings_ = new AutoDJSettingsPanel(model_, *controller_, side);
    sideColumn->addWidget(settings_);
    script_ = new AutoDJScriptPanel(model_, *controller_, side);
    sideColumn->addWidget(script_);
    // Takes up the spare height, so the panels stay together at the top.
    sideColumn->addStretch(1);
    column_->setWidget(side);
    body->addWidget(column_);
    screen->addLayout(body, 1);

    reloadTimer_ = new QTimer(this);
    // Fires once per start, so a reload happens only after a change has started the timer.
    reloadTimer_->setSingleShot(true);
    reloadTimer_->setInterval(quietPeriod);
    connect(reloadTimer_, &QTimer::timeout, controller_, &AutoDJController::reload);

    // These three pass false, so a signal that leaves the key as it was does nothing. A new
    // selection while a playlist is the source is such a case.
    connect(&model_, &AppModel::libraryRevisionChanged, this, [this] { keyMaybeChanged(false); });
    connect(&model_, &AppModel::selectedTrackIDsChanged, this, [this] { keyMaybeChanged(false); });
    connect(controller_, &AutoDJController::sourceChanged, this, [this] { keyMaybeChanged(false); });
    connect(&model_, &AppModel::autoDJChanged, this, [this] {
        refreshHeader();
        // A hidden screen skips the read; showEvent() catches up.
        if (isVisible()) readRemaining();
    });
    for (auto signal : {&AutoDJController::manualChanged, &AutoDJController::orderingChanged,
                        &AutoDJController::startingChanged})
        connect(controller_, signal, this, &AutoDJView::refreshHeader);
    // The signals report later changes only, so the buttons need their first state set here.
    refreshHeader();
}

AutoDJView::~AutoDJView() = default;

void AutoDJView::setQuietPeriod(std::chrono::milliseconds period) { reloadTimer_->setInterval(period); }

void AutoDJView::firePendingReload() {
    if (!reloadTimer_->isActive()) return;
    // Stopped first, or the timer would reload a second time when it ran out.
    reloadTimer_->stop();
    controller_->reload();
}

AutoDJView::ReloadKey AutoDJView::currentKey() const {
    ReloadKey key{model_.libraryRevision(), controller_->source(), {}};
    // The selection enters the key only while it is the source; otherwise it stays empty, so
    // selecting tracks in the Library cannot cause a reload.
    if (key.source.kind == AutoDJSource::Kind::selection) key.selection = model_.selectedTrackIDs();
    return key;
}

void AutoDJView::keyMaybeChanged(bool force) {
    const ReloadKey key = currentKey();
    if (!force && key_ && *key_ == key) return;
    // Recorded when the reload is asked for, not when it is done, so a repeated signal with the
    // same key does not restart the wait.
    key_ = key;
    // A run still waiting is replaced by this one.
    reloadTimer_->stop();
    // Before the first load there is nothing to show, so waiting would only leave the queue blank.
    // After it, with a period of 200 ms, changes at 0, 150 and 300 ms give one reload at 500 ms.
    if (controller_->loaded()) reloadTimer_->start();
    else controller_->reload();
}

void AutoDJView::readRemaining() {
    const std::vector<std::int64_t>& queue = model_.autoDJ().queue;
    // No value means never read since the last show, which differs from an empty queue already
    // read. The comparison includes the order, so a reordered queue is read again.
    if (remainingRead_ && *remainingRead_ == queue) return;
    remainingRead_ = queue;
    controller_->loadRemaining(queue, LibraryController::libraryOf(model_));
}

void AutoDJView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    controller_->setSettings(model_.session().autoDJConfiguration());
    // Runs before the forced key check below, so that the reload sees the source chosen here. Once
    // something is loaded, the selection no longer replaces the source.
    if (!model_.selectedTrackIDs().empty() && !controller_->loaded()) controller_->setSource(AutoDJSource::selection());
    keyMaybeChanged(true);
    // Forgets the last queue read, so that it is read again on each show even if its ids are the
    // same.
    remainingRead_.reset();
    readRemaining();
}

void AutoDJView::refreshHeader() {
    const bool running = model_.autoDJ().enabled;
    start_->setVisible(!running);
    stop_->setVisible(running);
    // The buttons follow the controller's manual list, not the session's queue, which belongs to a
    // run already started.
    const bool empty = controller_->manual().empty();
    // A start waits for the order it will play.
    const bool busy = controller_->ordering() || controller_->starting();
    start_->setEnabled(!empty && !busy);
    // An empty queue outranks a busy controller, so the tooltip names the obstacle that waiting
    // will not remove.
    start_->setToolTip(empty  ? QStringLiteral("The queue is empty.")
                       : busy ? QStringLiteral("Auto DJ can start once the queue is ordered.")
                              : QStringLiteral("Auto DJ uses decks A and B."));
}

void AutoDJView::stopAutoDJ() {
    model_.session().stopAutoDJ("Off");
    // Brings the model up to date before its status is read on the next line, so that the
    // announcement rests on the state after the stop.
    model_.refreshSlow();
    if (!model_.autoDJ().enabled) model_.announce("Auto DJ stopped");
}

void AutoDJView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Paints the ground for the whole screen; the side column and its viewport do not fill their
    // own background, so this shows between the panels.
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

}  // namespace kova

#include "moc_AutoDJView.cpp"
