#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "features/automation/builder/VBModel.h"

class QLineEdit;

namespace kova {

class SegmentedPicker;
class TokenLabel;
class NumberField;
class VBPopup;

// Edits one typed block value in place, in the layout its case asks for: a number field with its
// unit (number, gain, frequency), a number field with a unit picker (beats, seconds), true/false
// segments (bool), a picker of the parameter's allowed words or a 140-point text field (string).
// With the parameter's definition it bounds numbers to the range and shows the range as help.
//
// Showing a value never reports one. A number is reported when the field commits a number
// (Return or leaving the field); the text field reports every keystroke. Each sub-control is
// made the first time its case is shown and kept, so the field being typed in survives every
// graph change that does not change the value's case.
class VBValueEditor : public QWidget {
    Q_OBJECT
public:
    explicit VBValueEditor(QWidget* parent = nullptr);

    // `def` is copied; none edits without bounds.
    void setValue(const VBValue& value, const ParamDef* def);
    const VBValue& value() const { return value_; }

    std::function<void(const VBValue&)> onChange;

    // The controls, for tests: null until their case has been shown.
    NumberField* numberField() const { return number_; }
    TokenLabel* unitLabel() const { return unit_; }
    VBPopup* unitPicker() const { return unitPicker_; }
    SegmentedPicker* boolPicker() const { return bool_; }
    VBPopup* wordPicker() const { return words_; }
    QLineEdit* textField() const { return text_; }

private:
    void report(const VBValue& value);
    void showNumber();
    void showDuration();
    void showBool();
    void showString();

    VBValue value_;
    std::optional<ParamDef> def_;
    std::vector<std::string> wordTags_;
    NumberField* number_ = nullptr;
    TokenLabel* unit_ = nullptr;
    VBPopup* unitPicker_ = nullptr;
    SegmentedPicker* bool_ = nullptr;
    VBPopup* words_ = nullptr;
    QLineEdit* text_ = nullptr;
};

}  // namespace kova
