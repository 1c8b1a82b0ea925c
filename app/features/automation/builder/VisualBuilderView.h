#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "design/DesignTokens.h"
#include "script/compiler/ScriptCompiler.h"

class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QSplitter;

namespace kova {

class AppModel;
class AutomationStudioState;
class HighlightedSource;
class SegmentedPicker;
class StudioIconButton;
class StudioLabel;
class SymbolText;
class VBBlockList;
class VBPlainButton;
class VisualBuilderState;

// The visual builder's screen in the studio's centre column: the flow (toolbar with the name
// field, the graph menu and Import from Script; the import failure banner; the start card and the
// block list in a scroll area) beside the source pane (the generated script, its diagnostics and
// Validate, Simulate, Run and Open as Script). It holds no state of its own: it shows the
// studio's builder state and changes it, and hands simulations and runs to the studio.
//
// A graph change updates the widgets in place (see VBBlockList), so typing in the name field or
// in a block's field keeps its focus and caret while the script follows every keystroke.
class VisualBuilderView : public QWidget {
    Q_OBJECT
public:
    VisualBuilderView(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    // ---- What the screen shows, from the compile result
    struct Validity {
        std::string text;
        std::string symbol;
        KOVA::Color color;
    };
    // "1 error" / "2 errors"; "Valid, 1 warning"; "Valid". Notes are never counted.
    static Validity validity(const CompileResult& result);
    // The Validate notice.
    static std::string validateNotice(const CompileResult& result);
    // "Line 3: message [code]".
    static std::string diagnosticText(const Diagnostic& diagnostic);

    QLineEdit* nameField() const { return name_; }
    VBPlainButton* graphButton() const { return graphButton_; }
    // The graph menu as it would open now.
    QMenu* graphMenu();
    StudioIconButton* importButton() const { return import_; }
    QWidget* importBanner() const { return banner_; }
    SegmentedPicker* startPicker() const { return start_; }
    VBBlockList* blocks() const { return blocks_; }
    QScrollArea* flow() const { return flow_; }
    HighlightedSource* sourceView() const { return source_; }
    StudioLabel* validityLabel() const { return validity_; }
    QWidget* diagnosticsPane() const { return diagnosticsPane_; }
    std::vector<QString> diagnosticRows() const;
    StudioIconButton* runButton() const { return run_; }
    QSplitter* splitter() const { return split_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildFlow();
    QWidget* buildSourcePane();
    void graphChanged();
    void resultChanged();
    void importFailureChanged();
    void openingChanged();
    void refreshGraphLabel();
    // The import button drops its title when the toolbar is too narrow for it and a usable name
    // field.
    void fitToolbar();
    void rebuildGraphMenu();
    void validate();
    void simulate();
    void run();
    void openAsScript();

    AppModel& model_;
    AutomationStudioState& studio_;
    VisualBuilderState& builder_;
    QSplitter* split_;
    QLineEdit* name_;
    VBPlainButton* graphButton_;
    QMenu* graphMenu_;
    StudioIconButton* import_;
    QWidget* banner_;
    QLabel* bannerText_;
    QScrollArea* flow_;
    SegmentedPicker* start_;
    VBBlockList* blocks_;
    HighlightedSource* source_;
    StudioLabel* validity_;
    QWidget* diagnosticsPane_;
    QScrollArea* diagnosticsScroll_;
    QWidget* diagnosticsColumn_;
    struct DiagnosticRow {
        QWidget* row;
        SymbolText* symbol;
        QLabel* text;
    };
    std::vector<DiagnosticRow> diagnosticRows_;
    StudioIconButton* run_;
    QWidget* toolbar_ = nullptr;
    bool menuStale_ = true;
    bool sized_ = false;
};

}  // namespace kova
