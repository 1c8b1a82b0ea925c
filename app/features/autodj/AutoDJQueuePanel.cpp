/*
 * Builds the left side of the Auto DJ screen: a list view that turns keys and drops into queue
 * operations, and a panel around it with the source menu, a note, a summary and the states shown
 * in place of an empty queue. Edits run in a circle: a key or a drop goes through the delegate or
 * the list model to the controller, and the rows change only once playOrderChanged brings the new
 * order back through syncList. Everything around the rows is worked out afresh from the controller
 * by refresh, so it can run after any signal, in any order.
 */
#include "features/autodj/AutoDJQueuePanel.h"
#include "design/QtText.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <unordered_map>

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/UserText.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJParts.h"
#include "features/autodj/AutoDJQueueDelegate.h"
#include "features/autodj/AutoDJQueueModel.h"
#include "features/autodj/AutoDJText.h"
#include "features/automation/panels/PanelParts.h"
#include "features/common/TokenLabel.h"
#include "features/library/shared/LibraryLabel.h"
#include "features/library/shared/LibraryCheckingBar.h"
#include "shell/AppModel.h"

namespace kova {

// Sets the view up for drags within itself. setDragDropMode switches dragging on, so the panel's
// refresh has to run later to switch it off again for a smart order.
AutoDJQueueList::AutoDJQueueList(QWidget* parent) : RowsOnScreen<QListView>(parent) {
    setObjectName(QStringLiteral("autodj-queue"));
    setAccessibleName(QStringLiteral("Queue"));
    setFrameShape(QFrame::NoFrame);
    // The view measures one row and takes that size for all of them, which holds only while the
    // delegate gives every row the same size.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    makePaintedRowsAccessible(*this);
}

// Row 0 reads as "1. Title, Artist". A row out of range or a model of another type gives an empty
// name, because track() itself checks no bounds.
QString AutoDJQueueList::accessibleRowName(int row) const {
    const auto* queue = qobject_cast<AutoDJQueueModel*>(model());
    if (queue == nullptr || row < 0 || row >= queue->rowCount()) return {};
    const Track& track = queue->track(row);
    return QString::number(row + 1) + QStringLiteral(". ") + QString::fromStdString(track.title) +
           QStringLiteral(", ") + AutoDJText::artist(track);
}

// The delegate places the elements inside the rectangle it is given, so they are in viewport
// coordinates and shift with scrolling.
std::vector<PaintedElement> AutoDJQueueList::accessibleElements(int row) const {
    auto* delegate = qobject_cast<AutoDJQueueDelegate*>(itemDelegate());
    if (delegate == nullptr || model() == nullptr) return {};
    return delegate->elements(visualRect(model()->index(row, 0)), row);
}

// Maps a key to the button it stands for and sends it through the same press as a click, so keys
// and mouse obey the same rules for disabled buttons.
void AutoDJQueueList::keyPressEvent(QKeyEvent* event) {
    auto* delegate = qobject_cast<AutoDJQueueDelegate*>(itemDelegate());
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    using Button = AutoDJQueueDelegate::Button;
    std::optional<Button> button;
    // The modifiers must match exactly: Alt+Shift+Up sets no button and goes on to the list view.
    if (event->modifiers() == Qt::AltModifier) {
        if (event->key() == Qt::Key_Up) button = Button::moveUp;
        if (event->key() == Qt::Key_Down) button = Button::moveDown;
        if (event->key() == Qt::Key_Home) button = Button::playFirst;
    } else if (event->modifiers() == Qt::NoModifier &&
               (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        button = Button::remove;
    }
    // Keys that mean no button, and any key without a current row, keep the list view's own
    // handling, such as moving the current row with plain arrows.
    if (!button || delegate == nullptr || row < 0) return QListView::keyPressEvent(event);
    // The current row goes with its track: a move keeps it under the keys, a removal leaves it
    // on the track that took the place.
    const std::int64_t id = qobject_cast<AutoDJQueueModel*>(model())->track(row).id;
    // The id was copied out beforehand because the press can end in a sync, which replaces the
    // list the track lives in. Row numbers and track references from before this call may no
    // longer fit.
    delegate->press(*button, row);
    const std::vector<std::int64_t> ids = qobject_cast<AutoDJQueueModel*>(model())->ids();
    // The fallback for a track that is gone. Removing row 4 of five leaves four ids, so min(4, 3)
    // gives 3, the new last row. Removing the only row gives min(0, -1) = -1, and no row is made
    // current. The cast comes before the subtraction so that an empty list yields -1 instead of
    // wrapping round.
    int current = std::min(row, static_cast<int>(ids.size()) - 1);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) current = static_cast<int>(i);
    // In this selection mode, making a row current also selects it.
    if (current >= 0) setCurrentIndex(model()->index(current, 0));
    event->accept();
}

// Replaces the list view's own drop handling, so the place of the drop is worked out here and the
// model is told only a row number.
void AutoDJQueueList::dropEvent(QDropEvent* event) {
    if (event->source() != this || !model()) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex over = indexAt(at);
    int row = model()->rowCount();
    // The upper half of a row means before it, the lower half after it. For row 3 at y 114 to 151
    // the centre is 132: a drop at 131 gives 3, one at 132 gives 4. Below the last row there is no
    // index, and the row count stands for the end.
    if (over.isValid()) row = at.y() < visualRect(over).center().y() ? over.row() : over.row() + 1;
    // The row is never negative and the parent is empty, so the model takes the row as it is; a
    // row equal to the count leaves its `before` unset. The model also checks that dragging is
    // enabled and the format is its own.
    model()->dropMimeData(event->mimeData(), Qt::MoveAction, row, 0, {});
    // Accepted as a copy: the drag's source must not remove the rows it dragged.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Creates every widget first, then connects the signals, then fills the panel. refresh touches
// nearly all the members without null checks, so nothing may call it before they exist.
AutoDJQueuePanel::AutoDJQueuePanel(AppModel& model, AutoDJController& controller, QWidget* parent)
    : Panel(0, parent), model_(model), controller_(controller) {
    QVBoxLayout* column = contentLayout();
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(38);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new SectionLabel(QStringLiteral("Queue from"), toolbar));
    source_ = new AutoDJSourceButton(toolbar);
    source_->setObjectName(QStringLiteral("autodj-source"));
    source_->setAccessibleName(QStringLiteral("Queue source"));
    menu_ = new QMenu(source_);
    source_->setMenu(menu_);
    // Filled each time it opens, so the entries and the selection count are current without
    // following any signal.
    connect(menu_, &QMenu::aboutToShow, this, &AutoDJQueuePanel::rebuildMenu);
    row->addWidget(source_);
    row->addStretch(1);
    restore_ = new QPushButton(QStringLiteral("Restore Removed"), toolbar);
    restore_->setObjectName(QStringLiteral("autodj-restore"));
    restore_->setFont(KOVA::systemFont(11));
    restore_->setFixedHeight(22);
    connect(restore_, &QPushButton::clicked, this, &AutoDJQueuePanel::restoreRemoved);
    row->addWidget(restore_);
    summary_ = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, toolbar);
    summary_->setObjectName(QStringLiteral("autodj-queue-count"));
    row->addWidget(summary_);
    column->addWidget(toolbar);
    column->addWidget(new LibraryCheckingBar(model_, this));

    column->addWidget(new Divider(Qt::Horizontal, this));
    note_ = new AutoDJNote(this);
    column->addWidget(note_);
    column->addWidget(new Divider(Qt::Horizontal, this));

    queueModel_ = new AutoDJQueueModel(this);
    // Translates the model's track ids into positions in the manual order, which is what the
    // controller moves by.
    queueModel_->setOnDrop([this](const std::vector<std::int64_t>& ids, std::optional<std::int64_t> before) {
        // The dragged rows are play-order rows; while dragging is allowed that is the manual order.
        const std::vector<Track>& manual = controller_.manual();
        std::unordered_map<std::int64_t, std::size_t> position;
        // For an id that occurs twice, try_emplace keeps the first position.
        for (std::size_t i = 0; i < manual.size(); ++i) position.try_emplace(manual[i].id, i);
        std::vector<std::size_t> positions;
        // An id no longer in the manual order is skipped, so a track that left the queue during
        // the drag does not stop the others from moving.
        for (const std::int64_t id : ids)
            if (const auto found = position.find(id); found != position.end()) positions.push_back(found->second);
        // The end, unless `before` names a track that is still there.
        std::size_t destination = manual.size();
        if (before)
            if (const auto found = position.find(*before); found != position.end()) destination = found->second;
        // Both arguments count in the list as it stands before the move: with ids 10, 20, 30, 40,
        // dragging 10 before 40 passes positions {0} and destination 3.
        controller_.moveTracks(positions, destination);
    });
    list_ = new AutoDJQueueList(this);
    list_->setModel(queueModel_);
    // A view does not take ownership of its delegate; the parent given here deletes it along with
    // the list.
    delegate_ = new AutoDJQueueDelegate(controller_, *queueModel_, list_);
    list_->setItemDelegate(delegate_);
    list_->setContentsMargins(0, 0, 0, 0);
    // The list and the five states below share this stretch; refresh shows one at a time, and it
    // fills the space.
    column->addWidget(list_, 1);

    emptySelection_ = new EmptyState("list.bullet.indent", QStringLiteral("The queue is empty"),
                                     AutoDJText::emptyMessage(AutoDJSource::selection()), {}, {}, this);
    emptySelection_->setObjectName(QStringLiteral("autodj-empty"));
    column->addWidget(emptySelection_, 1);
    emptySource_ = new EmptyState("list.bullet.indent", QStringLiteral("The queue is empty"),
                                  AutoDJText::emptyMessage(AutoDJSource::allTracks()), {}, {}, this);
    emptySource_->setObjectName(QStringLiteral("autodj-empty"));
    column->addWidget(emptySource_, 1);
    // In place of an empty queue when the source could not be read, with the store's reason.
    readFailure_ = new EmptyState("exclamationmark.triangle", QStringLiteral("The queue could not be read"), {}, {},
                                  {}, this);
    readFailure_->setObjectName(QStringLiteral("autodj-read-failure"));
    column->addWidget(readFailure_, 1);

    ordering_ = new QWidget(this);
    ordering_->setObjectName(QStringLiteral("autodj-ordering"));
    auto* orderingColumn = new QVBoxLayout(ordering_);
    orderingColumn->setSpacing(8);
    orderingColumn->addStretch(1);
    orderingColumn->addWidget(new BusyIndicator(ordering_), 0, Qt::AlignHCenter);
    orderingLabel_ = tintedLabel(QString(), KOVA::systemFont(12), KOVA::Palette::textSecondary, ordering_);
    orderingLabel_->setAlignment(Qt::AlignHCenter);
    orderingColumn->addWidget(orderingLabel_);
    orderingColumn->addStretch(1);
    column->addWidget(ordering_, 1);

    // The loop variable has a single type, so a signal added here needs the same signature as the
    // others.
    for (auto signal : {&AutoDJController::sourceChanged, &AutoDJController::settingsChanged,
                        &AutoDJController::manualChanged, &AutoDJController::playlistsChanged,
                        &AutoDJController::cratesChanged, &AutoDJController::smartCratesChanged,
                        &AutoDJController::loadedChanged, &AutoDJController::orderingChanged,
                        &AutoDJController::readFailureChanged})
        connect(&controller_, signal, this, &AutoDJQueuePanel::refresh);
    // Not connected to refresh directly: syncList updates the rows first and then calls refresh
    // itself.
    connect(&controller_, &AutoDJController::playOrderChanged, this, &AutoDJQueuePanel::syncList);
    // The rows read the tempo limit and whether the order is smart.
    connect(&controller_, &AutoDJController::settingsChanged, list_->viewport(), qOverload<>(&QWidget::update));
    // These signals can come without a new play order, and then no dataChanged would repaint the
    // rows.
    connect(&controller_, &AutoDJController::manualChanged, list_->viewport(), qOverload<>(&QWidget::update));
    connect(&model_, &AppModel::selectedTrackIDsChanged, this, &AutoDJQueuePanel::refresh);
    syncList();
    refresh();
}

void AutoDJQueuePanel::refresh() {
    source_->setTitle(AutoDJText::sourceTitle(controller_.source(), controller_.playlists(), controller_.crates(),
                                              controller_.smartCrates(), model_.selectedTrackIDs().size()));
    restore_->setVisible(!controller_.removed().empty());
    const bool smart = controller_.smart();
    const bool ordering = controller_.ordering();
    // While an order is worked out the note says so; the list keeps the last order meanwhile.
    const QString orderingText = AutoDJText::orderingProgress(controller_.manual().size());
    const std::optional<std::string>& failure = controller_.readFailure();
    // Judged by the controller's order, not the model's rows, which catch up only in syncList.
    const bool empty = controller_.playOrder().empty();
    // A queue kept from the last read says why it was not read again; an empty one shows the
    // failure in its place.
    if (failure && !empty) note_->set("exclamationmark.triangle", AutoDJText::readFailure(*failure));
    else if (ordering) note_->set("hourglass", orderingText);
    else note_->set(smart ? "wand.and.stars" : "hand.draw", AutoDJText::orderingNote(smart));
    // Two switches for one rule: the model's decides the item flags and whether a drop is taken,
    // the view's whether a drag starts. In a smart order the rows do not follow the manual
    // positions a drop is translated into.
    queueModel_->setDragEnabled(!smart);
    list_->setDragEnabled(!smart);
    // The tracks the order will hold: until it is worked out, those of the queue. No count before
    // the source was read, nor for a queue its read failed to fill: it holds no "0 tracks".
    const bool counted = controller_.loaded() && !(failure && controller_.manual().empty());
    // A failed read that left tracks in the queue is still counted; only one that left the manual
    // order empty blanks the text.
    summary_->setText(counted ? AutoDJText::summary(ordering ? controller_.manual() : controller_.playOrder())
                              : QString());
    const bool fromSelection = controller_.source().kind == AutoDJSource::Kind::selection;
    // From here on the conditions exclude each other. With an empty queue, ordering wins over a
    // failure, and a failure over the two empty messages.
    list_->setVisible(!empty);
    orderingLabel_->setText(orderingText);
    ordering_->setVisible(empty && ordering);
    if (failure) readFailure_->setMessage(QString::fromStdString(*failure));
    readFailure_->setVisible(empty && !ordering && failure);
    emptySelection_->setVisible(empty && !ordering && !failure && fromSelection);
    emptySource_->setVisible(empty && !ordering && !failure && !fromSelection);
}

// The source is compared before it is stored; the other way round no change would ever be seen and
// the list would never be reset.
void AutoDJQueuePanel::syncList() {
    // A queue rebuilt from another source replaces the list; anything else moves rows in place.
    const bool reset = listedSource_ != controller_.orderSource();
    listedSource_ = controller_.orderSource();
    // Hands over the shared pointer, so the tracks are not copied and stay alive as long as the
    // model points into them.
    queueModel_->sync(controller_.sharedPlayOrder(), reset);
    refresh();
}

void AutoDJQueuePanel::restoreRemoved() {
    controller_.setRemoved({});
    // Hidden at once, without waiting for a signal to bring the next refresh.
    restore_->setVisible(false);
    controller_.reload();
}

// isHidden tells what refresh decided even while the panel itself is not on screen, where
// isVisible would be false for all three. Returns null for the ordering state too.
EmptyState* AutoDJQueuePanel::shownEmptyState() const {
    if (!emptySelection_->isHidden()) return emptySelection_;
    if (!emptySource_->isHidden()) return emptySource_;
    if (!readFailure_->isHidden()) return readFailure_;
    return nullptr;
}

void AutoDJQueuePanel::rebuildMenu() {
    // Deletes the old actions, which the menu owns, and their connections with them.
    menu_->clear();
    auto choose = [this](const QString& title, const AutoDJSource& source) {
        QAction* action = menu_->addAction(menuText(title));
        // The source is captured by value, since the action fires long after the loops below have
        // ended.
        connect(action, &QAction::triggered, this, [this, source] { controller_.chooseSource(source); });
    };
    choose(QStringLiteral("Current Library Selection (%1)").arg(static_cast<qulonglong>(model_.selectedTrackIDs().size())),
           AutoDJSource::selection());
    choose(QStringLiteral("All Tracks"), AutoDJSource::allTracks());
    // Each section is added only when it has entries, so no heading stands alone.
    if (!controller_.playlists().empty()) {
        menu_->addSection(QStringLiteral("Playlists"));
        for (const Playlist& p : controller_.playlists())
            choose(UserText::name(QString::fromStdString(p.name)), AutoDJSource::playlist(p.id));
    }
    if (!controller_.crates().empty()) {
        menu_->addSection(QStringLiteral("Crates"));
        for (const Crate& c : controller_.crates())
            choose(UserText::name(QString::fromStdString(c.name)), AutoDJSource::crate(c.id));
    }
    if (!controller_.smartCrates().empty()) {
        menu_->addSection(QStringLiteral("Smart Crates"));
        for (const SmartCrate& c : controller_.smartCrates())
            choose(UserText::name(QString::fromStdString(c.name)), AutoDJSource::smartCrate(c.id));
    }
}

}  // namespace kova

#include "moc_AutoDJQueuePanel.cpp"
