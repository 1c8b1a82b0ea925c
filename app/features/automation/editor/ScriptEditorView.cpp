#include "features/automation/editor/ScriptEditorView.h"

#include "features/automation/CodeEditorController.h"

namespace kova {

ScriptEditorView::ScriptEditorView(QWidget* parent) : QWidget(parent) {
    setObjectName("automation-editor-host");
}

ScriptEditorView::~ScriptEditorView() {
    if (shown_) shown_->setParent(nullptr);
}

void ScriptEditorView::show(QWidget* widget) {
    if (!widget || widget->parentWidget() == this) return;
    if (shown_) {
        shown_->hide();
        shown_->setParent(nullptr);
    }
    shown_ = widget;
    widget->setParent(this);
    widget->setGeometry(rect());
    widget->show();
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
