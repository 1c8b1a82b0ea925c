#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <vector>

#include "features/library/crates/SmartCrateDraft.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace kova {

class AppModel;
class LazyRows;
class LibraryController;
class SymbolNote;
class SmartPreviewModel;

// One rule of the draft. It keeps its identity for the life of the rule (keyed by the rule's
// id), so typing in its value field never loses focus: updates set only what changed.
class LibrarySmartRuleRow : public QWidget {
    Q_OBJECT
public:
    LibrarySmartRuleRow(LibraryController& controller, QUuid id, QWidget* parent = nullptr);
    const QUuid& id() const { return id_; }
    // Shows the rule at its position in the draft (names and labels carry the index).
    void display(int index, const SmartRuleDraft& draft);

private:
    LibraryController& controller_;
    QUuid id_;
    QComboBox* field_;
    QWidget* flag_;
    QToolButton* yes_;
    QToolButton* no_;
    QComboBox* comparison_;
    QLineEdit* value_;
    QLabel* and_;
    QLineEdit* upper_;
    QToolButton* remove_;
};

// Edits the controller's smart crate draft, with a live preview of the tracks it selects: the
// preview is refreshed 200 ms after the last change of the draft and at once after a library
// change.
class LibrarySmartCrateEditor : public QWidget {
    Q_OBJECT
public:
    LibrarySmartCrateEditor(AppModel& model, LibraryController& controller, QWidget* parent = nullptr);
    void setPreviewDelay(std::chrono::milliseconds delay);
    // A user opened the editor from `from` (New Smart Crate, Edit Rules): it shows in its place
    // and takes the focus, as a dialog does, and gives it back to `from` when it closes.
    void open(QWidget* from);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void draftChanged();
    void giveFocusBack();
    void previewChanged();
    void refreshNow();
    void fitForm();
    void applyColours();

    AppModel& model_;
    LibraryController& controller_;
    QLabel* title_;
    QPushButton* save_;
    QLineEdit* name_;
    QToolButton* matchAll_;
    QToolButton* matchAny_;
    QLabel* noRule_;
    LazyRows* rules_;
    std::vector<SmartRuleDraft> shownRules_;
    QLabel* count_;
    QLabel* shown_;
    SymbolNote* error_;
    QStackedWidget* body_;
    QLabel* bodyText_;
    QTableView* table_;
    SmartPreviewModel* previewModel_;
    QTimer* debounce_;
    QWidget* scroll_;
    QWidget* canvas_;
    QPointer<QWidget> openedFrom_;
};

}  // namespace kova
