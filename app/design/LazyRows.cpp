#include "design/LazyRows.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>

#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"

namespace kova {

namespace {

// The length reckoned for a row of no measure yet and no estimate, before any row is measured.
constexpr int firstGuess = 24;
// How long one placing goes on making rows ahead of those shown (a row with a few controls takes
// about half a millisecond on a loaded machine).
constexpr std::chrono::milliseconds aheadBudget{8};
// How much of a list is made before the list is shown in the area that scrolls it.
constexpr int unplacedLength = 1000;

}  // namespace

LazyRows::LazyRows(Qt::Orientation orientation, Rows rows, QWidget* parent)
    : QWidget(parent), orientation_(orientation), rows_(std::move(rows)) {
    setSizePolicy(orientation_ == Qt::Vertical ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed)
                                               : QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    offsets_ = {0};
}

LazyRows::~LazyRows() = default;

void LazyRows::setSpacing(int spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    offsetsDirty_ = true;
    place();
}

int LazyRows::indexOf(const QString& key) const { return index_.value(key, -1); }

QWidget* LazyRows::row(const QString& key) const {
    const auto found = made_.constFind(key);
    return found == made_.cend() ? nullptr : found->widget;
}

std::vector<QWidget*> LazyRows::madeRows() const {
    std::vector<std::pair<int, QWidget*>> byIndex;
    byIndex.reserve(static_cast<std::size_t>(made_.size()));
    for (auto it = made_.cbegin(); it != made_.cend(); ++it) byIndex.emplace_back(index_.value(it.key()), it->widget);
    std::sort(byIndex.begin(), byIndex.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> out;
    out.reserve(byIndex.size());
    for (const auto& [index, widget] : byIndex) out.push_back(widget);
    return out;
}

bool LazyRows::holdsFocus(const QWidget& row) const {
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == &row || row.isAncestorOf(focused));
}

void LazyRows::drop(const QString& key, bool later) {
    const Made made = made_.take(key);
    if (made.widget == nullptr) return;
    if (!later) {
        delete made.widget;
        return;
    }
    // Out of the list at once (its controls' names must not linger for a search by name); deleted
    // once control is back in the event loop, as the click that removed its item may still be
    // running inside it.
    made.widget->hide();
    made.widget->setParent(nullptr);
    made.widget->deleteLater();
}

namespace {

// The controls of a row that take the focus, the row itself first when it does, in the order Tab
// meets them.
std::vector<QWidget*> focusTakersIn(QWidget& row) {
    const auto takes = [](const QWidget& w) {
        return w.focusPolicy() != Qt::NoFocus && w.focusProxy() == nullptr && w.isEnabled() &&
               w.isVisibleTo(w.window());
    };
    std::vector<QWidget*> out;
    if (takes(row)) out.push_back(&row);
    for (QWidget* w = row.nextInFocusChain(); w != nullptr && w != &row && row.isAncestorOf(w); w = w->nextInFocusChain())
        if (takes(*w)) out.push_back(w);
    return out;
}

}  // namespace

void LazyRows::setKeys(std::vector<QString> keys) {
    QHash<QString, int> index;
    index.reserve(static_cast<qsizetype>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) index.insert(keys[i], static_cast<int>(i));
    std::vector<QString> gone;
    // The row going with the focus in it, and which of its controls had it.
    int focusedRow = -1;
    std::ptrdiff_t focusedControl = 0;
    for (auto it = made_.cbegin(); it != made_.cend(); ++it) {
        if (index.contains(it.key())) continue;
        gone.push_back(it.key());
        if (!holdsFocus(*it->widget)) continue;
        focusedRow = index_.value(it.key());
        const std::vector<QWidget*> controls = focusTakersIn(*it->widget);
        const auto at = std::find(controls.begin(), controls.end(), QApplication::focusWidget());
        focusedControl = at == controls.end() ? 0 : at - controls.begin();
    }
    // Taken out before its row goes, so that Qt passes it nowhere; placed again once the rows that
    // stay have taken their new places.
    std::optional<FocusAcrossRebuild> focus;
    if (focusedRow >= 0) {
        focus.emplace(*this);
        if (focusWhenEmpty_ != nullptr) focus->whenEmpty(*focusWhenEmpty_);
    }
    keys_ = std::move(keys);
    index_ = std::move(index);
    for (const QString& key : gone) {
        drop(key, true);
        known_.remove(key);
    }
    for (auto it = estimated_.begin(); it != estimated_.end();) it = index_.contains(it.key()) ? std::next(it) : estimated_.erase(it);
    if (pinned_ && !index_.contains(*pinned_)) pinned_.reset();
    for (auto it = made_.begin(); it != made_.end(); ++it) rows_.show(*it->widget, index_.value(it.key()));
    offsetsDirty_ = true;
    place();
    if (!focus) return;
    // The same control of the row that took the place of the one gone (the next one; the one
    // before when it was the last), else what FocusAcrossRebuild finds: the list's first
    // control, the control named for an empty list, or its container's.
    if (count() > 0) {
        if (QWidget* row = reveal(std::min(focusedRow, count() - 1))) {
            const std::vector<QWidget*> controls = focusTakersIn(*row);
            if (!controls.empty())
                controls[static_cast<std::size_t>(std::min<std::ptrdiff_t>(focusedControl, std::ssize(controls) - 1))]
                    ->setFocus(Qt::OtherFocusReason);
        }
    }
    focus->restore();
}

void LazyRows::showAgain() {
    for (auto it = made_.begin(); it != made_.end(); ++it) rows_.show(*it->widget, index_.value(it.key()));
    place();
}

void LazyRows::setPinned(std::optional<QString> key) {
    if (key && !index_.contains(*key)) key.reset();
    if (key == pinned_) return;
    pinned_ = std::move(key);
    place();
}

int LazyRows::measure(QWidget& row) const {
    // As a layout sizes a widget: its size hint (for a width, its height for that width), kept
    // within the sizes it is given at least and at most.
    if (orientation_ == Qt::Horizontal) {
        const int least = row.minimumWidth() > 0 ? row.minimumWidth() : row.minimumSizeHint().width();
        return std::min(std::max(row.sizeHint().width(), least), row.maximumWidth());
    }
    const int across = width() > 0 ? width() : row.sizeHint().width();
    const int hint = row.hasHeightForWidth() ? row.heightForWidth(across) : row.sizeHint().height();
    const int least = row.minimumHeight() > 0 ? row.minimumHeight() : row.minimumSizeHint().height();
    return std::min(std::max(hint, least), row.maximumHeight());
}

int LazyRows::estimateOf(int index) {
    if (!rows_.estimate) return 0;
    const QString& key = keys_[static_cast<std::size_t>(index)];
    if (const auto found = estimated_.constFind(key); found != estimated_.cend()) return *found;
    const int estimate = rows_.estimate(index);
    estimated_.insert(key, estimate);
    return estimate;
}

void LazyRows::computeOffsets() {
    const int count = this->count();
    // The mean is the same for every item of no measure: reckoned once, not per item.
    long long measured = 0;
    for (const int length : known_) measured += length;
    const int mean = known_.isEmpty() ? firstGuess : static_cast<int>(measured / known_.size());
    offsets_.assign(static_cast<std::size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i) {
        const QString& key = keys_[static_cast<std::size_t>(i)];
        int length = -1;
        if (const auto made = made_.constFind(key); made != made_.cend() && made->length >= 0) length = made->length;
        else if (const auto known = known_.constFind(key); known != known_.cend()) length = *known;
        else if (const int estimate = estimateOf(i); estimate > 0) length = estimate;
        else length = mean;
        offsets_[static_cast<std::size_t>(i) + 1] = offsets_[static_cast<std::size_t>(i)] + length + spacing_;
    }
    offsetsDirty_ = false;
}

int LazyRows::firstEndingAfter(int position) const {
    // Item i ends at offsets_[i + 1] - spacing_.
    const auto end = std::upper_bound(offsets_.begin() + 1, offsets_.end(), position + spacing_);
    return static_cast<int>(end - (offsets_.begin() + 1));
}

std::pair<int, int> LazyRows::shownSpan() const {
    const int whole = offsets_.back();
    // Not in a scroll area: shown whole. Not shown yet, the area it will scroll in may be unknown:
    // the rows of a first screen are made, the others once it shows.
    if (!inArea()) return {0, isVisible() ? whole : std::min(whole, unplacedLength)};
    const QWidget* viewport = area_->viewport();
    const QPoint origin = mapFrom(viewport, QPoint(0, 0));
    if (orientation_ == Qt::Vertical) return {origin.y(), origin.y() + viewport->height()};
    return {origin.x(), origin.x() + viewport->width()};
}

bool LazyRows::inArea() const {
    return area_ != nullptr && area_->widget() != nullptr && area_->widget()->isAncestorOf(this);
}

void LazyRows::findArea() {
    QScrollArea* found = nullptr;
    for (QWidget* w = parentWidget(); w != nullptr && found == nullptr; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(this)) found = area;
        if (w->isWindow()) break;
    }
    if (found == area_) return;
    if (area_ != nullptr) {
        area_->viewport()->removeEventFilter(this);
        disconnect(area_->verticalScrollBar(), nullptr, this, nullptr);
        disconnect(area_->horizontalScrollBar(), nullptr, this, nullptr);
    }
    area_ = found;
    if (area_ == nullptr) return;
    area_->viewport()->installEventFilter(this);
    // Rows come as they scroll into view, before the area draws them.
    connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyRows::place);
    connect(area_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &LazyRows::place);
}

int LazyRows::lengthAt(int index) const {
    return offsets_[static_cast<std::size_t>(index) + 1] - offsets_[static_cast<std::size_t>(index)] - spacing_;
}

bool LazyRows::make(int index) {
    const QString& key = keys_[static_cast<std::size_t>(index)];
    if (made_.contains(key)) return false;
    QWidget* widget = rows_.make(index, this);
    widget->ensurePolished();
    const int length = measure(*widget);
    made_.insert(key, Made{widget, length});
    known_.insert(key, length);
    if (length != lengthAt(index)) offsetsDirty_ = true;
    return true;
}

void LazyRows::place() {
    if (placing_) {
        placeQueued_ = true;
        return;
    }
    // A part of the window holding the list, moved out of the area (a pane taken out, a screen
    // moved elsewhere), tells the list nothing until it shows again: the area is looked for anew
    // once it no longer holds the list, and positions are never read through one that does not.
    if (area_ != nullptr && !inArea()) findArea();
    placing_ = true;
    const auto sliceEnd = std::chrono::steady_clock::now() + aheadBudget;

    // The first row shown keeps its place on screen when rows above it turn out longer or shorter
    // than they were reckoned (measured anew, or reckoned anew as the mean of those measured
    // changed): the area scrolls by as much.
    if (offsetsDirty_) computeOffsets();
    const int anchor = std::min(firstEndingAfter(shownSpan().first), count());
    int anchorAt = offsets_[static_cast<std::size_t>(anchor)];
    const auto keepAnchor = [&] {
        if (offsetsDirty_) computeOffsets();
        const int moved = offsets_[static_cast<std::size_t>(anchor)] - anchorAt;
        anchorAt += moved;
        if (moved == 0 || area_ == nullptr) return;
        // The part shown now may want rows not made yet.
        placeQueued_ = true;
        QScrollBar* bar = orientation_ == Qt::Vertical ? area_->verticalScrollBar() : area_->horizontalScrollBar();
        // The area's range must hold the list's new length first.
        hintedLength_ = offsets_.back();
        updateGeometry();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bar->setValue(bar->value() + moved);
    };

    // Rows whose size hint changed are measured again.
    for (auto it = made_.begin(); it != made_.end(); ++it) {
        if (it->length >= 0) continue;
        it->length = measure(*it->widget);
        known_.insert(it.key(), it->length);
        if (it->length != lengthAt(index_.value(it.key()))) offsetsDirty_ = true;
    }
    keepAnchor();

    const auto [shownFrom, shownTo] = shownSpan();
    // A screen's length either side is made ahead, so that Tab and the arrows always find the
    // next row there; rows are let go only twice as far, so a small scroll back and forth makes
    // nothing again. Before the list shows in its area nothing is made ahead.
    const bool placed = area_ != nullptr || isVisible();
    const int reach = placed ? std::max(shownTo - shownFrom, 100) : 0;
    std::vector<QString> far;
    for (auto it = made_.cbegin(); it != made_.cend(); ++it) {
        const int index = index_.value(it.key());
        const int start = offsets_[static_cast<std::size_t>(index)];
        const bool near = start + it->length >= shownFrom - 2 * reach && start <= shownTo + 2 * reach;
        if (near || rows_.keepMade || it.key() == pinned_ || holdsFocus(*it->widget)) continue;
        far.push_back(it.key());
    }
    for (const QString& key : far) drop(key, true);

    const int first = std::min(firstEndingAfter(shownFrom), count());

    // The rows shown are made now, each measured as it comes, until they fill the shown part; then
    // the pinned one; then those ahead, while the slice has time left (the rest on the next turn
    // of the event loop).
    bool madeAny = false;
    bool aheadLeft = false;
    int index = first;
    int position = offsets_[static_cast<std::size_t>(first)];
    for (; index < count() && position < shownTo; ++index) {
        madeAny = make(index) || madeAny;
        position += made_.value(keys_[static_cast<std::size_t>(index)]).length + spacing_;
    }
    if (pinned_) madeAny = make(index_.value(*pinned_)) || madeAny;
    const auto timeLeft = [&] {
        aheadLeft = aheadLeft || std::chrono::steady_clock::now() >= sliceEnd;
        return !aheadLeft;
    };
    for (; index < count() && position < shownTo + reach; ++index) {
        const QString& key = keys_[static_cast<std::size_t>(index)];
        if (!made_.contains(key) && !timeLeft()) break;
        madeAny = make(index) || madeAny;
        position += made_.value(key).length + spacing_;
    }
    for (int above = first - 1; above >= 0 && offsets_[static_cast<std::size_t>(above) + 1] > shownFrom - reach; --above) {
        if (!made_.contains(keys_[static_cast<std::size_t>(above)]) && !timeLeft()) break;
        madeAny = make(above) || madeAny;
    }
    keepAnchor();

    int across = 0;
    int acrossLeast = 0;
    for (auto it = made_.begin(); it != made_.end(); ++it) {
        QWidget* widget = it->widget;
        const int start = offsets_[static_cast<std::size_t>(index_.value(it.key()))];
        const QRect box = orientation_ == Qt::Vertical ? QRect(0, start, width(), it->length)
                                                       : QRect(start, 0, it->length, height());
        if (widget->geometry() != box) widget->setGeometry(box);
        if (widget->isHidden()) widget->show();
        const QSize hint = widget->sizeHint();
        const QSize least = widget->minimumSizeHint();
        across = std::max(across, orientation_ == Qt::Vertical ? hint.width() : hint.height());
        acrossLeast = std::max(acrossLeast, orientation_ == Qt::Vertical ? least.width() : least.height());
    }
    if (across > across_ || acrossLeast > acrossLeast_ || hintedLength_ != offsets_.back()) {
        across_ = std::max(across_, across);
        acrossLeast_ = std::max(acrossLeast_, acrossLeast);
        hintedLength_ = offsets_.back();
        updateGeometry();
        // Placed while the layout holding the list sized it, that layout takes no new size from
        // it: the list asks again once that pass is over.
        if (!geometryAskedAgain_) {
            geometryAskedAgain_ = true;
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
        }
    }
    // The controls of rows made now stand in the Tab order where they are shown.
    if (madeAny) keepTabOrder(*this);
    placing_ = false;
    if (placeQueued_ || aheadLeft) {
        placeQueued_ = false;
        QMetaObject::invokeMethod(this, &LazyRows::place, Qt::QueuedConnection);
    }
}

QWidget* LazyRows::reveal(int index) {
    if (index < 0 || index >= count()) return nullptr;
    // The area's scroll range must hold the list's length as it is now.
    updateGeometry();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    findArea();
    if (offsetsDirty_) computeOffsets();
    if (area_ != nullptr && area_->widget() != nullptr) {
        const int start = offsets_[static_cast<std::size_t>(index)];
        const int length = offsets_[static_cast<std::size_t>(index) + 1] - spacing_ - start;
        const QRect box = orientation_ == Qt::Vertical ? QRect(0, start, width(), length) : QRect(start, 0, length, height());
        const QRect inArea(mapTo(area_->widget(), box.topLeft()), box.size());
        QScrollBar* bar = orientation_ == Qt::Vertical ? area_->verticalScrollBar() : area_->horizontalScrollBar();
        const int shown = orientation_ == Qt::Vertical ? area_->viewport()->height() : area_->viewport()->width();
        const int from = orientation_ == Qt::Vertical ? inArea.top() : inArea.left();
        const int to = orientation_ == Qt::Vertical ? inArea.bottom() + 1 : inArea.right() + 1;
        if (from < bar->value()) bar->setValue(from);
        else if (to > bar->value() + shown) bar->setValue(std::min(from, to - shown));
    }
    place();
    return row(keys_[static_cast<std::size_t>(index)]);
}

QSize LazyRows::sizeHint() const {
    const int length = count() == 0 ? 0 : offsets_.back() - spacing_;
    return orientation_ == Qt::Vertical ? QSize(across_, length) : QSize(length, across_);
}

QSize LazyRows::minimumSizeHint() const {
    // Its whole length, so the area holding it scrolls over every item; across, what the rows
    // made need at least.
    const int length = count() == 0 ? 0 : offsets_.back() - spacing_;
    return orientation_ == Qt::Vertical ? QSize(acrossLeast_, length) : QSize(length, acrossLeast_);
}

bool LazyRows::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        findArea();
        place();
        break;
    case QEvent::Move:
        place();
        break;
    case QEvent::LayoutRequest:
        if (geometryAskedAgain_) {
            geometryAskedAgain_ = false;
            updateGeometry();
        }
        // A row asks for another size (its text changed, a section opened): measured again.
        for (auto it = made_.begin(); it != made_.end(); ++it) it->length = -1;
        place();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool LazyRows::eventFilter(QObject* watched, QEvent* event) {
    if (area_ != nullptr && watched == area_->viewport() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void LazyRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rows that wrap their text are as long as the new width makes them: every length measured
    // for another width is forgotten.
    if (orientation_ == Qt::Vertical && event->size().width() != event->oldSize().width()) {
        known_.clear();
        for (auto it = made_.begin(); it != made_.end(); ++it) it->length = -1;
        offsetsDirty_ = true;
    }
    place();
}

}  // namespace kova

#include "moc_LazyRows.cpp"
