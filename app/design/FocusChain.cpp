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

// Moved in the chain: a widget that takes the focus itself; one that hands it to a proxy is
// passed by Tab anyway.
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

// The widget's children in the order they are shown.
std::vector<QWidget*> shownChildren(QWidget& widget) {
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
    std::stable_sort(byHand.begin(), byHand.end(),
                     [](const QWidget* a, const QWidget* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
    placed.insert(placed.end(), byHand.begin(), byHand.end());
    return placed;
}

void inShownOrder(QWidget& widget, std::vector<QWidget*>& out) {
    if (takesFocus(widget)) out.push_back(&widget);
    for (QWidget* child : shownChildren(widget)) inShownOrder(*child, out);
}

}  // namespace

void keepTabOrder(QWidget& inWindow) {
    QWidget* window = inWindow.window();
    std::vector<QWidget*> order;
    for (QWidget* child : shownChildren(*window)) inShownOrder(*child, order);
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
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
