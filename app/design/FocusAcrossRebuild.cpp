#include "design/FocusAcrossRebuild.h"

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace kova {
namespace {

// Whether `object` waits for a deleteLater or is being destroyed. Qt keeps this only in the
// object's data, which its header declares and reaches through a protected member; a member
// pointer named through a class of our own reads it for any object.
struct RebuildDeletionState : QObject {
    static bool pending(const QObject& object) {
        const auto data = &RebuildDeletionState::d_ptr;
        const QObjectData& d = *(object.*data);
        return d.deleteLaterCalled || d.wasDeleted;
    }
};

// Whether the widget or a parent of it below its window is on its way out: deleted later, or
// hidden by hand (a widget a layout shows only once control returns to the event loop is not).
bool onItsWayOutOfRebuild(const QWidget& widget) {
    for (const QWidget* w = &widget; w != nullptr; w = w->parentWidget()) {
        if (RebuildDeletionState::pending(*w)) return true;
        if (w->isWindow()) return !w->isVisible();
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return true;
    }
    return false;
}

// A control Tab stops at, or will once the widgets made with it show.
bool isRebuildStop(const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget.focusProxy() == nullptr &&
           widget.isEnabled() && !onItsWayOutOfRebuild(widget);
}

// The controls inside `container` in the order Tab meets them, with `also` among them where it
// stands in the chain though Tab would not stop there (a control focused by a click).
std::vector<QWidget*> rebuildStopsIn(QWidget& container, const QWidget* also) {
    std::vector<QWidget*> stops;
    for (QWidget* w = container.nextInFocusChain(); w != nullptr && w != &container; w = w->nextInFocusChain())
        if (container.isAncestorOf(w) && (w == also || isRebuildStop(*w))) stops.push_back(w);
    return stops;
}

template <typename Key>
std::vector<Key> rebuildKeysOf(const std::vector<QWidget*>& stops) {
    std::vector<Key> keys;
    keys.reserve(stops.size());
    QHash<QString, int> seen;
    for (const QWidget* stop : stops) {
        int& count = seen[stop->objectName()];
        keys.push_back({stop->objectName(), count++});
    }
    return keys;
}

// Swallows the focus events Qt tells while the focus is taken out: Qt tells the control that
// loses the focus as focused again, which a reader would speak.
QAccessible::UpdateHandler quietenedFocusHandler = nullptr;
void dropQuietenedFocusEvents(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus) return;
    if (event->type() == QAccessible::StateChanged &&
        static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().focused)
        return;
    if (quietenedFocusHandler != nullptr) quietenedFocusHandler(event);
}

void takeFocusOutQuietly(QWidget& focused) {
    QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&dropQuietenedFocusEvents);
    QAccessible::UpdateHandler outer = std::exchange(quietenedFocusHandler, previous);
    focused.clearFocus();
    quietenedFocusHandler = outer;
    QAccessible::installUpdateHandler(previous);
}

// Shows at once what a layout would show once control returns to the event loop. Qt gives a
// widget not yet shown the focus only as it shows, and until then tells no widget as focused: a
// second rebuild before then (one key often rebuilds a list twice) would find no focus to keep.
void showWhatWaitsToShow(QWidget& target) {
    QWidget* outermost = nullptr;
    for (QWidget* w = &target; w != nullptr && !w->isWindow() && !w->isVisible(); w = w->parentWidget())
        if (w->isHidden()) outermost = w;
    if (outermost != nullptr && outermost->parentWidget() != nullptr && outermost->parentWidget()->isVisible())
        outermost->show();
}

}  // namespace

FocusAcrossRebuild::FocusAcrossRebuild(QWidget& container) : container_(&container) {
    QWidget* focused = container.window()->focusWidget();
    if (focused == nullptr || !container.isAncestorOf(focused)) return;
    const std::vector<QWidget*> stops = rebuildStopsIn(container, focused);
    const auto at = std::find(stops.begin(), stops.end(), focused);
    if (at == stops.end()) return;
    keys_ = rebuildKeysOf<Key>(stops);
    focused_ = static_cast<std::size_t>(at - stops.begin());
    held_ = true;
    takeFocusOutQuietly(*focused);
}

FocusAcrossRebuild::~FocusAcrossRebuild() { restore(); }

QWidget* FocusAcrossRebuild::restore() {
    if (restored_ || !held_ || container_ == nullptr) return nullptr;
    restored_ = true;
    // The view (or a user, when the change waited for the event loop) placed it meanwhile.
    if (QWidget* now = container_->window()->focusWidget(); now != nullptr && !onItsWayOutOfRebuild(*now)) return nullptr;

    const std::vector<QWidget*> stops = rebuildStopsIn(*container_, nullptr);
    const std::vector<Key> keys = rebuildKeysOf<Key>(stops);
    const auto findNow = [&](const Key& key) -> QWidget* {
        const auto at = std::find(keys.begin(), keys.end(), key);
        return at == keys.end() ? nullptr : stops[static_cast<std::size_t>(at - keys.begin())];
    };
    QWidget* target = findNow(keys_[focused_]);
    for (std::size_t i = focused_ + 1; target == nullptr && i < keys_.size(); ++i) target = findNow(keys_[i]);
    for (std::size_t i = focused_; target == nullptr && i > 0; --i) target = findNow(keys_[i - 1]);
    if (target == nullptr && !stops.empty()) target = stops.front();
    for (QWidget* outer = container_->parentWidget(); target == nullptr && outer != nullptr;
         outer = outer->isWindow() ? nullptr : outer->parentWidget()) {
        const std::vector<QWidget*> around = rebuildStopsIn(*outer, nullptr);
        if (!around.empty()) target = around.front();
    }
    if (target == nullptr) return nullptr;
    showWhatWaitsToShow(*target);
    target->setFocus(Qt::OtherFocusReason);
    return target;
}

}  // namespace kova
