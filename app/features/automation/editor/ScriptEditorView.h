#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "script/compiler/Diagnostic.h"

namespace kova {

class CodeEditorController;

// Places the editor of the active document: it shows that editor's widget as its only child
// and brings the studio's state of the document in. The widgets belong to their editors, so a
// widget taken out is only unparented, and the host lets go of its child before it is destroyed.
class ScriptEditorView final : public QWidget {
public:
    explicit ScriptEditorView(QWidget* parent = nullptr);
    ~ScriptEditorView() override;

    using QWidget::update;
    void update(CodeEditorController& editor, const std::string& source,
                const std::vector<Diagnostic>& diagnostics, const std::set<int>& breakpoints,
                std::optional<int> pausedLine);
    // Makes the widget the only child; nothing when it already is.
    void show(QWidget* widget);
    QWidget* shown() const { return shown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> shown_;
};

}  // namespace kova
