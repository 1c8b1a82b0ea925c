#include "design/FocusChain.h"

#include "design/AppStyle.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

#include <unordered_map>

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

bool takesFocus(const QWidget& widget) { return widget.focusPolicy() != Qt::NoFocus && !widget.isWindow(); }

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

}  // namespace

void keepTabOrder(QWidget& container, const std::vector<QWidget*>& inOrder) {
    // Which of the given widgets each widget inside the container belongs to.
    std::unordered_map<const QWidget*, std::size_t> place;
    for (std::size_t i = 0; i < inOrder.size(); ++i)
        if (inOrder[i] != nullptr && container.isAncestorOf(inOrder[i])) place.emplace(inOrder[i], i);
    if (place.empty()) return;
    // One walk of the window's chain gathers the controls of each, in the order they have in it.
    std::vector<std::vector<QWidget*>> stops(inOrder.size());
    QWidget* w = &container;
    do {
        if (takesFocus(*w)) {
            for (const QWidget* at = w; at != nullptr && at != &container; at = at->parentWidget()) {
                if (const auto found = place.find(at); found != place.end()) {
                    stops[found->second].push_back(w);
                    break;
                }
            }
        }
        w = w->nextInFocusChain();
    } while (w != nullptr && w != &container);
    // They follow the container, or the last control before it outside it.
    QWidget* previous = takesFocus(container) ? &container : nullptr;
    for (QWidget* before = container.previousInFocusChain(); previous == nullptr && before != nullptr && before != &container;
         before = before->previousInFocusChain())
        if (takesFocus(*before) && before->window() == container.window() && !container.isAncestorOf(before))
            previous = before;
    for (const std::vector<QWidget*>& own : stops)
        for (QWidget* stop : own) {
            if (previous != nullptr) QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
}

void keepTabOrder(QWidget& container) {
    if (container.layout() == nullptr) return;
    std::vector<QWidget*> placed;
    placedBy(*container.layout(), placed);
    keepTabOrder(container, placed);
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
