#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "midi/MIDIMapping.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace kova {

class MIDIChip;
class MIDIController;
class MIDILearnButton;
class MIDITargetMenu;
class SymbolText;
class TokenLabel;

// One mapping of the open profile, edited in place. The row belongs to one mapping id for its
// whole life; `show` puts the mapping's current values into the existing widgets under signal
// blockers and never replaces a widget, so a field being typed in keeps its focus and caret.
class MIDIMappingRow : public QWidget {
    Q_OBJECT
public:
    // Column widths shared with the list's headings; 0 = the rest.
    static constexpr int controlWidth = 138;
    static constexpr int modeWidth = 100;
    static constexpr int percentWidth = 46;
    static constexpr int invertWidth = 44;
    static constexpr int softWidth = 38;
    static constexpr int deleteWidth = 22;
    static constexpr int indent = controlWidth + 8;

    MIDIMappingRow(MIDIController& controller, const UUID& id, QWidget* parent = nullptr);
    const UUID& mappingID() const { return id_; }
    void show(int index, const MIDIMapping& mapping, const std::vector<std::string>& issues);
    // The row's controls in the order Tab goes through them.
    std::vector<QWidget*> focusOrder() const;

    // Mode and encoding texts, in declaration order.
    static QString modeText(MIDIMappingMode mode);
    static QString encodingText(MIDIRelativeEncoding encoding);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void name(QWidget* widget, const char* suffix);
    void commitPercent(QLineEdit* field, bool maximum);
    void commitSensitivity();

    MIDIController& controller_;
    UUID id_;
    int index_ = -1;
    bool learning_ = false;
    MIDIMapping shown_;
    std::vector<std::string> issues_;

    TokenLabel* control_;
    MIDILearnButton* learn_;
    MIDITargetMenu* target_;
    MIDIChip* kind_;
    QComboBox* mode_;
    QLineEdit* min_;
    QLineEdit* max_;
    QCheckBox* invert_;
    QCheckBox* soft_;
    QToolButton* delete_;
    QWidget* relative_;
    QComboBox* encoding_;
    QLineEdit* sensitivity_;
    QVBoxLayout* issueLines_;
};

}  // namespace kova
