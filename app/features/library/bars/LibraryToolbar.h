#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace kova {

class AppModel;
class LibraryController;
class LibrarySourceTitle;
class MenuPickerButton;

// The strip across the top of both library layouts: source title (full) or source menu
// (compact), "Edit Rules", "Natural Order", the search field, the count (compact), "Import…"
// and the inspector toggle (full). Controls are updated in place; the search field is never
// recreated, so typing keeps its focus.
class LibraryToolbar : public QWidget {
    Q_OBJECT
public:
    LibraryToolbar(AppModel& model, LibraryController& controller, bool compact, QWidget* parent = nullptr);

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildSourceMenu();
    void restyle();

    AppModel& model_;
    LibraryController& controller_;
    bool compact_;
    QLabel* icon_ = nullptr;
    LibrarySourceTitle* title_ = nullptr;
    MenuPickerButton* sourceMenu_ = nullptr;
    QToolButton* editRules_ = nullptr;
    QToolButton* clearSort_;
    QWidget* searchBox_;
    QLabel* searchIcon_;
    QLineEdit* search_;
    QToolButton* clearSearch_;
    QLabel* count_ = nullptr;
    QToolButton* import_;
    QToolButton* inspectorToggle_ = nullptr;
};

}  // namespace kova
