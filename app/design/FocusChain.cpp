#include "design/FocusChain.h"

#include "design/AppStyle.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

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
