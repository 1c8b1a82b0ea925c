/*
 * Shows one value through the controls its kind needs and passes edits to onChange without storing
 * them. setValue is the only place that changes value_: it stores the value and definition, lets
 * one show method create and fill the controls, then hides the rest. After reporting, the handlers
 * of the number field, pickers and segments redraw from value_. An owner that calls setValue
 * inside onChange therefore sees its new value shown, while an edit it ignores falls back to the
 * old one.
 */
#include "features/automation/builder/VBValueEditor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

#include "design/NumberField.h"
#include "design/SegmentedPicker.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VBHeaderEditors.h"
#include "features/common/TokenLabel.h"

namespace kova {

namespace {

// The order is that of the picker's items, so a chosen index maps straight back to a unit, and
// each string must equal what unitLabel() returns for it to be found.
const std::vector<std::string> durationUnits = {"beats", "bars", "s", "ms"};

template <typename W>
void setShown(W* widget, bool shown) {
    // A null widget is a control whose kind has not been shown yet. isHidden() reads the widget's
    // own state, not that of its parents, so the comparison also holds while the whole editor is
    // off screen.
    if (widget != nullptr && widget->isHidden() == shown) widget->setVisible(shown);
}

}  // namespace

VBValueEditor::VBValueEditor(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VBValueEditor::report(const VBValue& value) {
    if (onChange) onChange(value);
}

void VBValueEditor::setValue(const VBValue& value, const ParamDef* def) {
    value_ = value;
    // Copied so that the handlers, which run long after this call, do not depend on the caller's
    // pointer.
    def_ = def != nullptr ? std::optional<ParamDef>(*def) : std::nullopt;
    // The show methods read value_ and def_, so both are set before this point. They also create
    // the controls, so they must run before visibility is decided below.
    switch (value.kind) {
        case VBValue::Kind::number:
        case VBValue::Kind::gain:
        case VBValue::Kind::frequency:
            showNumber();
            break;
        case VBValue::Kind::beats:
        case VBValue::Kind::seconds:
            showDuration();
            break;
        case VBValue::Kind::bool_:
            showBool();
            break;
        case VBValue::Kind::string:
            showString();
            break;
    }
    const bool number = value.kind == VBValue::Kind::number || value.kind == VBValue::Kind::gain ||
                        value.kind == VBValue::Kind::frequency;
    const bool duration = value.kind == VBValue::Kind::beats || value.kind == VBValue::Kind::seconds;
    // Must stay the same condition as the one in showString, or the control filled there would not
    // be the one made visible here.
    const bool words = value.kind == VBValue::Kind::string && def_ && !def_->allowed.empty();
    setShown(number_, number || duration);
    // unit_ is dereferenced only when number is true, and in that case showNumber has just created
    // it.
    setShown(unit_, number && !unit_->text().isEmpty());
    setShown(unitPicker_, duration);
    setShown(bool_, value.kind == VBValue::Kind::bool_);
    setShown(words_, words);
    setShown(text_, value.kind == VBValue::Kind::string && !words);
    const QString help = QString::fromStdString(VBEditRules::rangeHelp(value_, def_ ? &*def_ : nullptr));
    if (toolTip() != help) setToolTip(help);
}

void VBValueEditor::showNumber() {
    if (number_ == nullptr) {
        number_ = new NumberField(this);
        number_->setFractionDigits(0, 3);
        number_->setShowsGroupSeparators(false);
        number_->setFixedWidth(72);
        number_->setPlaceholderText("Value");
        number_->setAccessibleName("Value");
        // Placed by index because controls are created in whatever order kinds appear: after a
        // bool, for instance, the field must still go to the left of the segments, with the unit
        // label directly behind it.
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, number_, 0, Qt::AlignVCenter);
        connect(number_, &NumberField::committed, this, [this](double magnitude) {
            // The handler reads the members as they are at commit time, not as they were when the
            // field was made. An empty result reports nothing, and the field is still reset below.
            if (std::optional<VBValue> entered =
                    VBEditRules::entered(value_, magnitude, def_ ? &*def_ : nullptr))
                report(*entered);
            // A value the graph did not take (clamped to what it held) shows as stored again.
            number_->setValue(value_.shownMagnitude());
        });
    }
    number_->setValue(value_.shownMagnitude());
    number_->setAccessibleDescription(QString::fromStdString(value_.source()));
    // Durations come through here from showDuration and show their unit in the picker instead, so
    // the label is neither made nor updated for them.
    if (value_.kind != VBValue::Kind::beats && value_.kind != VBValue::Kind::seconds) {
        if (unit_ == nullptr) {
            unit_ = new TokenLabel({}, KOVA::systemFont(11), KOVA::Palette::textSecondary, this);
            static_cast<QHBoxLayout*>(layout())->insertWidget(1, unit_, 0, Qt::AlignVCenter);
        }
        unit_->setText(QString::fromStdString(VBEditRules::unitText(value_, def_ ? &*def_ : nullptr)));
    }
}

void VBValueEditor::showDuration() {
    showNumber();
    if (unitPicker_ == nullptr) {
        unitPicker_ = new VBPopup("Unit", this);
        QStringList units;
        for (const std::string& unit : durationUnits) units << QString::fromStdString(unit);
        unitPicker_->setItems(units);
        layout()->addWidget(unitPicker_);
        unitPicker_->onChoose = [this](int index) {
            // Checked before the cast, since a negative index would turn into a huge unsigned one.
            if (index < 0 || index >= static_cast<int>(durationUnits.size())) return;
            report(value_.withDurationUnit(durationUnits[static_cast<std::size_t>(index)]));
            // Puts the picker back on the unit of value_ if the report did not change it, and
            // refreshes the number to match the unit.
            showDuration();
        };
    }
    const std::string label = value_.unitLabel();
    // Stays -1 when the label is none of the four units; a label of "s" gives 2.
    int shown = -1;
    for (std::size_t i = 0; i < durationUnits.size(); ++i)
        if (durationUnits[i] == label) shown = static_cast<int>(i);
    unitPicker_->setShown(shown);
}

void VBValueEditor::showBool() {
    if (bool_ == nullptr) {
        bool_ = new SegmentedPicker({}, "Value", {{"true", 1, "true"}, {"false", 0, "false"}}, this);
        // The block editors carry no identifiers of their own.
        bool_->setObjectName({});
        for (PickerSegment* segment : bool_->segments()) segment->setObjectName({});
        layout()->addWidget(bool_);
        bool_->onChoose = [this](int chosen) {
            // Clicking the segment already selected reports nothing: with flag true, a chosen 1
            // returns here.
            if (value_.kind != VBValue::Kind::bool_ || value_.flag == (chosen != 0)) return;
            report(VBValue::boolean(chosen != 0));
            bool_->setSelectedValue(value_.flag ? 1 : 0);
        };
    }
    bool_->setSelectedValue(value_.flag ? 1 : 0);
}

void VBValueEditor::showString() {
    if (def_ && !def_->allowed.empty()) {
        if (words_ == nullptr) {
            words_ = new VBPopup("Value", this);
            layout()->addWidget(words_);
            words_->onChoose = [this](int index) {
                // The index refers to wordTags_, which is rebuilt together with the picker's
                // items, so it may differ in length from the allowed words.
                if (index < 0 || index >= static_cast<int>(wordTags_.size())) return;
                report(VBValue::string(wordTags_[static_cast<std::size_t>(index)]));
                showString();
            };
        }
        std::vector<std::string> tags = def_->allowed;
        QStringList labels;
        for (const std::string& word : tags) labels << QString::fromStdString(word);
        // A value outside the allowed words gets an entry of its own, so the picker can show what
        // is really stored. With allowed words "a" and "b" and the value "c", the tags become a,
        // b, c and index 2 is shown.
        if (std::find(tags.begin(), tags.end(), value_.text) == tags.end()) {
            tags.push_back(value_.text);
            // Only the label reads "(empty)"; the tag stays an empty string, so choosing the entry
            // reports empty text.
            labels << (value_.text.empty() ? QString("(empty)") : QString::fromStdString(value_.text));
        }
        // Tags and labels have the same length and order, and the tags are replaced first so that
        // an index into the new items finds its own word.
        wordTags_ = std::move(tags);
        words_->setItems(labels);
        for (std::size_t i = 0; i < wordTags_.size(); ++i)
            if (wordTags_[i] == value_.text) words_->setShown(static_cast<int>(i));
        return;
    }
    if (text_ == nullptr) {
        text_ = new QLineEdit(this);
        text_->setFixedWidth(140);
        text_->setPlaceholderText("Text");
        text_->setAccessibleName("Text");
        text_->setFont(KOVA::systemFont(11));
        layout()->addWidget(text_);
        // textEdited fires for the user's edits and not for setText, so showing a value is never
        // reported back as an edit.
        connect(text_, &QLineEdit::textEdited, this,
                [this](const QString& text) { report(VBValue::string(text.toStdString())); });
    }
    const QString text = QString::fromStdString(value_.text);
    // An equal text is left alone, so the caret stays where the user is typing.
    if (text_->text() != text) {
        const QSignalBlocker blocker(text_);
        text_->setText(text);
    }
}

}  // namespace kova

#include "moc_VBValueEditor.cpp"
