/*
 * Builds one deck's panel as a vertical stack of rows, takes dropped tracks and paints the card
 * with its outline. rows() turns mode and size into a set of switches, and the constructor creates
 * only the rows these ask for, so the pointers of the optional rows stay null in some layouts. The
 * rows are handed the model and deck number, while the panel itself listens only for a change of
 * master and of appearance. In compact panels fitWidth later rearranges the existing widgets for a
 * given width without rebuilding them.
 */
#include "features/decks/DeckView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "design/DesignTokens.h"
#include "design/Panel.h"
#include "design/ShapeTokens.h"
#include "features/decks/DeckHeader.h"
#include "features/decks/DeckLetter.h"
#include "features/decks/DeckRules.h"
#include "features/decks/GridRow.h"
#include "features/decks/HotCuePads.h"
#include "features/decks/LoopRow.h"
#include "features/decks/TransportRow.h"
#include "features/waveforms/OverviewWaveform.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

namespace kova {

DeckView::Rows DeckView::rows(DeckMode mode, bool compact) {
    Rows r;
    const bool minimal = mode == DeckMode::minimal;
    // A compact vinyl deck, for example, gets a waveform of 60 and an overview of 20, with no
    // platter and no grid row.
    r.waveformHeight = minimal ? (compact ? 90 : 150) : (compact ? 60 : 96);
    r.overviewHeight = compact ? 20 : 30;
    r.platter = mode == DeckMode::vinyl && !compact;
    r.loopRow = !minimal;
    r.hotCues = !minimal;
    r.largePads = mode == DeckMode::performance && !compact;
    r.gridRow = !minimal && (!compact || mode == DeckMode::performance);
    // Reverse and brake must appear once: the large pads of the regular performance layout bring
    // their own, so the grid row leaves them out exactly there. In layouts without a grid row this
    // value has no effect.
    r.transportExtras = !(mode == DeckMode::performance && !compact);
    return r;
}

DeckView::DeckView(AppModel& model, int deck, DeckMode mode, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck) {
    const QString letter = deckLetterText(deck);
    setObjectName("deck-" + letter);
    setAccessibleName("Deck " + letter);
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const Rows r = rows(mode, compact);

    auto* stack = new QVBoxLayout(this);
    const int padding = compact ? 8 : 10;
    compact_ = compact;
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(compact ? 6 : 8);

    header_ = new DeckHeader(model, deck, compact, this);
    stack->addWidget(header_);

    auto* waves = new QHBoxLayout();
    waves->setSpacing(8);
    if (r.platter) {
        platter_ = new Platter(model, deck, this);
        platter_->setFixedSize(118, 118);
        waves->addWidget(platter_, 0, Qt::AlignVCenter);
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    waveform_ = new ScrollingWaveform(model, deck, this);
    waveform_->setFixedHeight(r.waveformHeight);
    overview_ = new OverviewWaveform(model, deck, this);
    overview_->setFixedHeight(r.overviewHeight);
    column->addWidget(waveform_);
    column->addWidget(overview_);
    // The stretch gives the waveforms all the width that the fixed platter leaves.
    waves->addLayout(column, 1);
    stack->addLayout(waves);

    transport_ = new TransportRow(model, deck, compact, this);
    stack->addWidget(transport_);
    if (r.loopRow) {
        loopRow_ = new LoopRow(model, deck, compact, this);
        stack->addWidget(loopRow_);
    }
    if (r.hotCues) {
        hotCues_ = new HotCuePads(model, deck, r.largePads, this);
        cueRow_ = new QHBoxLayout();
        cueRow_->setSpacing(6);
        cueRow_->addWidget(hotCues_, 1);
        stack->addLayout(cueRow_);
    }
    if (r.gridRow) {
        gridRow_ = new GridRow(model, deck, r.transportExtras, this);
        stack->addWidget(gridRow_);
    }

    // The panel itself shows only the master outline; a deck change that leaves it as it is
    // (the playhead moving, 30 times a second) repaints nothing here.
    outlinedMaster_ = model.decks()[static_cast<std::size_t>(deck)].isMaster;
    // The signal fires for whichever deck changed, so other decks are filtered out first and an
    // unchanged master state second.
    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed != deck_) return;
        const bool master = model_.decks()[static_cast<std::size_t>(deck_)].isMaster;
        if (master == outlinedMaster_) return;
        outlinedMaster_ = master;
        update();
    });
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void DeckView::fitWidth(int width) {
    // Regular panels keep the arrangement they were built with.
    if (!compact_) return;
    const QMargins margins = layout()->contentsMargins();
    // With the compact padding of 8 on each side, a panel 400 wide leaves room for 384.
    const int room = width - margins.left() - margins.right();
    // Rearranged only where the rows do not fit on one line each: a second line costs more
    // height than SYNC above MSTR, and the hot cue pads give up width for the jumps (they are
    // flexible, the loop row is not). Sizes and order stay as they are.
    const bool stack = transport_->oneLineWidth() > room;
    const bool beside = loopRow_ && cueRow_ && loopRow_->oneLineWidth() > room;
    // The jump group has to move when the two flags are equal: the loop row is too wide and still
    // holds it, or the loop row fits and the group is away. With different flags it is already in
    // the right place. Both optional rows must exist, as the group travels between them.
    const bool moveJumps = loopRow_ && cueRow_ && beside == loopRow_->jumpGroupInRow();
    if (stack == transport_->stacked() && !moveJumps) return;
    transport_->setStacked(stack);
    if (moveJumps) {
        QWidget* jumps = loopRow_->jumpGroup();
        if (beside) {
            loopRow_->setJumpGroupInRow(false);
            // The group becomes a child of the panel, since cueRow_ is a layout of this widget. Qt
            // hides a widget when its parent is set, so show() has to follow.
            jumps->setParent(this);
            cueRow_->addWidget(jumps, 0, Qt::AlignTop);
            jumps->show();
            loopRow_->refresh();
        } else {
            // removeWidget only ends the layout's hold and leaves the parent alone, so the cue row
            // lets go before the loop row is told to have the group again.
            cueRow_->removeWidget(jumps);
            loopRow_->setJumpGroupInRow(true);
        }
    }
    // Drops the cached size hints, so that the height asked for next belongs to the new
    // arrangement.
    layout()->invalidate();
}

void DeckView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Records what this paint shows, which is what the deckChanged handler compares with.
    outlinedMaster_ = model_.decks()[static_cast<std::size_t>(deck_)].isMaster;
    QColor stroke = KOVA::Palette::hairline.current();
    double lineWidth = 1;
    // A drag over the panel wins over the master outline: full deck colour at width 2, against 55%
    // at width 1.
    if (dropTargeted_) {
        stroke = KOVA::deck(deck_).current();
        lineWidth = 2;
    } else if (outlinedMaster_) {
        stroke = KOVA::deck(deck_).current();
        stroke.setAlphaF(0.55f);
    }
    const QColor surface = KOVA::Palette::surface.current();
    paintCardRegion(p, rect(), KOVA::Radius::card, surface, event->region(), [&] {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(surface);
        p.drawRoundedRect(shape, KOVA::Radius::card, KOVA::Radius::card);
        // Stroked on the inside edge.
        const double inset = lineWidth / 2;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(stroke, lineWidth));
        // A pen is centred on its path, so the path moves in by half the line. At width 2 the
        // inset is 1 and the radius shrinks by 1, which keeps the outer edge on the card's own
        // edge.
        p.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), KOVA::Radius::card - inset,
                          KOVA::Radius::card - inset);
    });
}

bool DeckView::dropText(const std::string& text) {
    const std::vector<std::int64_t> ids = DeckRules::droppedTrackIDs(text);
    if (ids.empty()) return false;
    // Further ids in the text are ignored. True means that an id was found and handed to the
    // model; the result of loading is not looked at.
    model_.load(ids.front(), deck_);
    return true;
}

void DeckView::setDropTargeted(bool targeted) {
    if (targeted == dropTargeted_) return;
    dropTargeted_ = targeted;
    update();
}

void DeckView::dragEnterEvent(QDragEnterEvent* event) {
    // Only the presence of text is checked while dragging; whether it holds a track id is decided
    // at the drop.
    if (!event->mimeData()->hasText()) return event->ignore();
    setDropTargeted(true);
    event->acceptProposedAction();
}

void DeckView::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void DeckView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight must be cleared here, whether the
    // drop is taken or refused.
    setDropTargeted(false);
    if (event->mimeData()->hasText() && dropText(event->mimeData()->text().toStdString()))
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace kova

#include "moc_DeckView.cpp"
