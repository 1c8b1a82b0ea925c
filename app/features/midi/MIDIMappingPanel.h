#pragma once

#include <QWidget>

#include <string>
#include <vector>


class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace kova {

class AppModel;
class MIDIChip;
class MIDIController;
class MIDIMappingList;
class MIDITargetMenu;
class MenuPickerButton;
class SymbolText;
class TokenLabel;

// The right-hand part of the MIDI screen: the profile bar with its menus and dialogs, the learn
// bar and the mapping list of the open profile, or the empty state when none is open. Shows the
// controller's state and calls its operations; holds none of its own.
class MIDIMappingPanel : public QWidget {
    Q_OBJECT
public:
    MIDIMappingPanel(AppModel& model, MIDIController& controller, QWidget* parent = nullptr);

    // The screen's Ctrl+S: enabled exactly while "Save" is.
    QAction* saveAction() const { return saveAction_; }
    QMenu* profileMenu() const { return profileMenu_; }
    QMenu* actionsMenu() const { return actionsMenu_; }
    QDialog* renameDialog() const { return renameDialog_; }
    QMessageBox* deleteDialog() const { return deleteDialog_; }

    // "1 mapping", "0 mappings", "12 mappings".
    static QString mappingCount(std::size_t count);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildProfileBar(QVBoxLayout* column);
    void buildLearnBar(QVBoxLayout* column);
    void refreshProfileBar();
    void refreshDraft();
    void refreshLearnBar();
    void refreshDialogs();
    void rebuildProfileMenu();
    void rebuildActionsMenu();

    AppModel& model_;
    MIDIController& controller_;

    // Profile bar
    MenuPickerButton* profileButton_;
    QMenu* profileMenu_;
    MIDIChip* badge_;
    SymbolText* unsaved_;
    QPushButton* revert_;
    QPushButton* save_;
    QPushButton* deactivate_;
    QPushButton* activate_;
    MenuPickerButton* actionsButton_;
    QMenu* actionsMenu_;
    QAction* saveAction_;
    QDialog* renameDialog_ = nullptr;
    QLineEdit* renameField_ = nullptr;
    QMessageBox* deleteDialog_ = nullptr;

    QStackedWidget* body_;  // editor or empty state

    // Learn bar
    QWidget* learnBar_;
    QStackedWidget* learnForms_;
    TokenLabel* learnedControl_;
    TokenLabel* endless_;
    MIDITargetMenu* learnedTarget_;
    TokenLabel* waitingText_;
    TokenLabel* count_;
    QWidget* profileIssues_;
    QVBoxLayout* profileIssuesLayout_;
    std::vector<std::string> profileIssueTexts_;
    QLineEdit* hint_;
    QAction* addKey_;

    // Mapping list
    QStackedWidget* listStack_;
    MIDIMappingList* list_;
};

}  // namespace kova
