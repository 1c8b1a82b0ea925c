#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <vector>

#include "design/DesignTokens.h"
#include "script/compiler/Diagnostic.h"

class QListView;

namespace kova {

class AppModel;
class AutomationStudioState;
class EmptyState;

// The active document's diagnostics, one row each, keyed by position and updated in place.
class ProblemsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setDiagnostics(const std::vector<Diagnostic>& diagnostics);
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    struct Look {
        QString word;
        const char* symbol;
        KOVA::Color color;
    };
    static Look look(DiagnosticSeverity severity);
    // "3:7".
    static QString locationText(const SourceLocation& location);

private:
    std::vector<Diagnostic> diagnostics_;
};

// The problems tab: the compiler's diagnostics of the active document from the studio's last
// validation of it; a click on a row, or Return, Enter or Space on the current one, moves the
// editor to the diagnostic's line and column.
class ProblemsPanel : public QWidget {
    Q_OBJECT
public:
    ProblemsPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    enum class Shown { list, noProblems, validating };
    Shown shown() const { return shown_; }
    ProblemsModel& problems() { return problems_; }
    QListView& list() { return *list_; }

private:
    void refresh();
    // Moves the editor to the diagnostic of a row, as a click on the row does.
    void jump(int row);

    AppModel& model_;
    AutomationStudioState& studio_;
    ProblemsModel problems_;
    QListView* list_;
    EmptyState* noProblems_;
    EmptyState* validating_;
    Shown shown_ = Shown::validating;
};

}  // namespace kova
