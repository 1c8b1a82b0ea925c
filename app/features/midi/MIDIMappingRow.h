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

// One mapping of the open profile, edited in place. A row is made before it has a mapping (the
// list keeps a few ready while the screen waits) and `show` gives it one: the list hands a row the
// same mapping id for as long as the row is in sight, and `show` puts the mapping's current values
// into the existing widgets under signal blockers and never replaces a widget, so a field being
// typed in keeps its focus and caret. The encoder line is made the first time the mapping is
// relative: most mappings never are.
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

    explicit MIDIMappingRow(MIDIController& controller, QWidget* parent = nullptr);
    const UUID& mappingID() const { return id_; }
    // Shows the mapping at `index` (-1: a row no one finds, which only measures). True when the
    // row's controls changed, so the Tab order must be made again.
    bool show(int index, const MIDIMapping& mapping, const std::vector<std::string>& issues);

    // Mode and encoding texts, in declaration order.
    static QString modeText(MIDIMappingMode mode);
    static QString encodingText(MIDIRelativeEncoding encoding);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void name(QWidget* widget, const char* suffix);
    void buildRelativeLine();
    void nameRelativeLine();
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
    QWidget* relative_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QLineEdit* sensitivity_ = nullptr;
    QVBoxLayout* issueLines_;
};

}  // namespace kova
