#include "features/automation/editor/ScriptEditorView.h"

#include "design/FocusChain.h"
#include "features/automation/CodeEditorController.h"

#include <QApplication>

namespace kova {

ScriptEditorView::ScriptEditorView(QWidget* parent) : QWidget(parent) {
    setObjectName("automation-editor-host");
}

ScriptEditorView::~ScriptEditorView() {
    if (shown_) shown_->setParent(nullptr);
}

void ScriptEditorView::show(QWidget* widget) {
    if (!widget || widget->parentWidget() == this) return;
    QWidget* focus = QApplication::focusWidget();
    QWidget* leaving = shown_;
    const bool focused =
        leaving != nullptr && focus != nullptr && (focus == leaving || leaving->isAncestorOf(focus));
    shown_ = widget;
    widget->setParent(this);
    widget->setGeometry(rect());
    widget->show();
    keepTabOrder(*this);
    // A document switched to from the keyboard keeps the focus in the editor, in the same part of
    // it (its text, its find field), before the editor left hides: hidden with the focus, it would
    // hand it on to the next control of the window, which a screen reader would announce.
    if (focused) {
        QWidget* same =
            focus->objectName().isEmpty() ? nullptr : widget->findChild<QWidget*>(focus->objectName());
        QWidget* target = same != nullptr && isTabStop(*same) ? same : firstTabStop(*widget);
        if (target != nullptr) target->setFocus(Qt::OtherFocusReason);
    }
    if (leaving) {
        leaving->hide();
        leaving->setParent(nullptr);
    }
}

void ScriptEditorView::update(CodeEditorController& editor, const std::string& source,
                              const std::vector<Diagnostic>& diagnostics, const std::set<int>& breakpoints,
                              std::optional<int> pausedLine) {
    show(editor.widget());
    editor.sync(source, diagnostics, breakpoints, pausedLine);
}

void ScriptEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (shown_) shown_->setGeometry(rect());
}

}  // namespace kova
