#include "design/FocusChain.h"

#include "design/AppStyle.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kova {

bool isTabStop(const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget.focusProxy() == nullptr &&
           widget.isEnabled() && widget.isVisibleTo(widget.window());
}

QWidget* firstTabStop(QWidget& container) {
    for (QWidget* w = container.nextInFocusChain(); w != nullptr && w != &container; w = w->nextInFocusChain())
        if (container.isAncestorOf(w) && isTabStop(*w)) return w;
    return nullptr;
}

namespace {

// Moved in the chain by Qt's own moves: a widget that takes the focus itself.
bool takesFocus(const QWidget& widget) {
    return widget.focusPolicy() != Qt::NoFocus && widget.focusProxy() == nullptr && !widget.isWindow();
}

// The widgets a layout places, in its order, nested layouts walked where they stand.
void placedBy(const QLayout& layout, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget())
            out.push_back(widget);
        else if (const QLayout* inner = item->layout())
            placedBy(*inner, out);
    }
}

// The control a widget hands its focus to when that control is inside it (a screen its search
// field): Tab enters the widget there.
QWidget* entryOf(const QWidget& widget) {
    QWidget* proxy = widget.focusProxy();
    return proxy != nullptr && widget.isAncestorOf(proxy) ? proxy : nullptr;
}

// The widget's children in the order they are shown; the one that holds `entry` first.
std::vector<QWidget*> shownChildren(QWidget& widget, const QWidget* entry) {
    std::vector<QWidget*> placed;
    if (const auto* splitter = qobject_cast<const QSplitter*>(&widget)) {
        for (int i = 0; i < splitter->count(); ++i) placed.push_back(splitter->widget(i));
    } else if (const QLayout* layout = widget.layout()) {
        placedBy(*layout, placed);
    }
    const std::unordered_set<const QWidget*> inPlace(placed.begin(), placed.end());
    std::vector<QWidget*> byHand;
    for (QObject* child : widget.children())
        if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && !w->isWindow() && inPlace.count(w) == 0)
            byHand.push_back(w);
    std::stable_sort(byHand.begin(), byHand.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    placed.insert(placed.end(), byHand.begin(), byHand.end());
    if (entry != nullptr) {
        const auto holder = std::find_if(placed.begin(), placed.end(), [&](const QWidget* c) {
            return c == entry || c->isAncestorOf(entry);
        });
        if (holder != placed.end()) std::rotate(placed.begin(), holder, holder + 1);
    }
    return placed;
}

// The controls under `widget` in the order Tab meets them, and the widgets among them that hand
// their focus to a control inside them.
void inShownOrder(QWidget& widget, const QWidget* entry, std::vector<QWidget*>& stops,
                  std::vector<QWidget*>& entered) {
    if (takesFocus(widget)) stops.push_back(&widget);
    if (const QWidget* own = entryOf(widget)) {
        entered.push_back(&widget);
        entry = own;
    }
    for (QWidget* child : shownChildren(widget, entry))
        inShownOrder(*child,
                     entry != nullptr && (child == entry || child->isAncestorOf(entry)) ? entry : nullptr,
                     stops, entered);
}

// The focus `widget`'s children are entered by: its own entry, or the one its parent's children
// are entered by where `widget` holds it.
const QWidget* entryFor(const QWidget& widget) {
    if (const QWidget* own = entryOf(widget)) return own;
    const QWidget* parent = widget.parentWidget();
    if (parent == nullptr || widget.isWindow()) return nullptr;
    const QWidget* above = entryFor(*parent);
    return above != nullptr && (above == &widget || widget.isAncestorOf(above)) ? above : nullptr;
}

// The first and the last control under `widget` (itself included) in the order Tab meets them.
QWidget* firstStopUnder(QWidget& widget) {
    if (takesFocus(widget)) return &widget;
    for (QWidget* child : shownChildren(widget, entryFor(widget)))
        if (QWidget* found = firstStopUnder(*child)) return found;
    return nullptr;
}
QWidget* lastStopUnder(QWidget& widget) {
    const std::vector<QWidget*> children = shownChildren(widget, entryFor(widget));
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        if (QWidget* found = lastStopUnder(**child)) return found;
    return takesFocus(widget) ? &widget : nullptr;
}

// The control Tab meets just before everything under `scope`, looked for among what is shown
// before it, level by level up to its window; none when `scope` holds the window's first control.
QWidget* stopBefore(QWidget& scope) {
    QWidget* window = scope.window();
    for (QWidget* node = &scope; node != window; node = node->parentWidget()) {
        QWidget* parent = node->parentWidget();
        const std::vector<QWidget*> siblings = shownChildren(*parent, entryFor(*parent));
        const auto at = std::find(siblings.begin(), siblings.end(), node);
        for (auto sibling = std::make_reverse_iterator(at); sibling != siblings.rend(); ++sibling)
            if (QWidget* found = lastStopUnder(**sibling)) return found;
        if (parent != window && takesFocus(*parent)) return parent;
    }
    return nullptr;
}

// The control Tab goes to from `widget` as the chain stands now.
QWidget* nextStopInChain(QWidget& widget) {
    for (QWidget* w = widget.nextInFocusChain(); w != nullptr && w != &widget; w = w->nextInFocusChain())
        if (takesFocus(*w)) return w;
    return nullptr;
}

// Tab goes through a widget that hands its focus to a control inside it, and Qt keeps such a
// widget just before its first child in the chain: it is put there, with that child, just before
// the control, so that Tab and Shift+Tab enter it where the control stands. Qt's own moves do not
// take such a widget, so it lends a plain one's part while it moves.
void placeBeforeEntry(QWidget& widget, const std::vector<QWidget*>& stops,
                      const std::unordered_map<const QWidget*, std::size_t>& placeOf) {
    QWidget* proxy = widget.focusProxy();
    QWidget* entry = proxy;
    while (entry->focusProxy() != nullptr) entry = entry->focusProxy();
    const auto at = placeOf.find(entry);
    if (at == placeOf.end() || stops.size() < 2) return;
    QWidget* before = at->second == 0 ? stops.back() : stops[at->second - 1];
    QWidget* first = widget.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // A first child that is a control of its own, or passes its focus on, would leave its place.
    if (first == nullptr || first->isWindow() ||
        (first != entry && (first->focusPolicy() != Qt::NoFocus || first->focusProxy() != nullptr)))
        return;
    const Qt::FocusPolicy policy = widget.focusPolicy();
    widget.setFocusProxy(nullptr);
    widget.setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(before, &widget);
    if (first != entry) {
        first->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(&widget, first);
        first->setFocusPolicy(Qt::NoFocus);
    }
    widget.setFocusPolicy(policy);
    widget.setFocusProxy(proxy);
}

}  // namespace

void keepTabOrder(QWidget& changed) {
    QWidget* window = changed.window();
    // Only what is under `changed` is put in place, after the control shown before it: the rest of
    // the window kept its order through earlier calls, so the cost follows what was rebuilt.
    std::vector<QWidget*> stops;
    std::vector<QWidget*> entered;
    if (&changed == window) {
        for (QWidget* child : shownChildren(*window, nullptr)) inShownOrder(*child, nullptr, stops, entered);
    } else {
        if (QWidget* before = stopBefore(changed)) stops.push_back(before);
        const QWidget* entry = changed.parentWidget() != nullptr ? entryFor(*changed.parentWidget()) : nullptr;
        inShownOrder(changed, entry != nullptr && (entry == &changed || changed.isAncestorOf(entry)) ? entry : nullptr,
                     stops, entered);
    }
    // Qt moves the second of a pair to just after the first, and first walks back from the second
    // over the widgets no Tab stops at before it. Nothing moves when every control already follows
    // the one before it (a rebuild that made no control anew). Otherwise each is put just after
    // the first, from the last to the first: the controls not yet moved stay where they were made,
    // so each walk back is short, where moving them in order left a growing run of labels behind
    // the next one (quadratic in the controls made, seconds for a thousand builder blocks).
    bool inPlace = true;
    for (std::size_t i = 1; i < stops.size() && inPlace; ++i) inPlace = nextStopInChain(*stops[i - 1]) == stops[i];
    if (!inPlace)
        for (std::size_t i = stops.size(); i-- > 1;) QWidget::setTabOrder(stops.front(), stops[i]);
    if (entered.empty()) return;
    std::unordered_map<const QWidget*, std::size_t> placeOf;
    placeOf.reserve(stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i) placeOf.emplace(stops[i], i);
    for (QWidget* widget : entered) placeBeforeEntry(*widget, stops, placeOf);
}

void scrollByKeys(QScrollArea& area, const QString& name) {
    area.setProperty(AppStyle::scrollsByKeysProperty, true);
    area.setFocusPolicy(Qt::StrongFocus);
    area.setAccessibleName(name);
}

namespace {

// The next (or previous) widget of the same window that Tab stops at from `from`.
QWidget* nextTabStop(QWidget& from, bool forward) {
    for (QWidget* w = forward ? from.nextInFocusChain() : from.previousInFocusChain(); w != nullptr && w != &from;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain())
        if (w->window() == from.window() && isTabStop(*w)) return w;
    return nullptr;
}

class TextEditorTabKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        auto* editor = qobject_cast<QWidget*>(watched);
        if (qobject_cast<QPlainTextEdit*>(editor) == nullptr && qobject_cast<QTextEdit*>(editor) == nullptr)
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool forward = key->key() == Qt::Key_Tab && modifiers == Qt::ControlModifier;
        const bool backward = (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) &&
                              modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        if (!forward && !backward) return false;
        // The keys are the editor's before any shortcut of the window's takes them.
        event->accept();
        if (type == QEvent::KeyPress)
            if (QWidget* next = nextTabStop(*editor, forward))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
};

}  // namespace

void installTextEditorTabKeys() {
    static TextEditorTabKeys* keys = [] {
        auto* filter = new TextEditorTabKeys(QApplication::instance());
        QApplication::instance()->installEventFilter(filter);
        return filter;
    }();
    (void)keys;
}

}  // namespace kova
