/*
 * Declares one editor class for each of the nine alternatives of VBKind::Node, and the factory
 * that picks among them. Eight of them keep a copy of the record on display in shown_; the stop
 * editor has no data to keep. The three whose records own child blocks (event, condition, loop)
 * also take the VisualBuilderState and hold a VBBlockList per child list. Data comes in through
 * show() and goes out through the card, while the accessors expose the controls themselves.
 */
#pragma once

// The editors inside the block cards, one per kind of block. Each makes its controls once and
// show() updates them in place; a user's change builds the block's whole new kind from the one
// shown and hands it to the card.

#include <unordered_map>
#include <vector>

#include "features/automation/builder/VBBlockView.h"
#include "features/automation/builder/VBTargetPicker.h"

class QCheckBox;
class QLineEdit;

namespace kova {
class NumberField;
}

namespace kova {

class TokenLabel;
class VBBlockList;
class VBDeckPicker;
class VBEventEditor;
class VBLane;
class VBPopup;
class VBValueEditor;

// Makes the editor of a kind's case.
VBKindEditor* makeKindEditor(const VBKind& kind, VBBlockView& card, VisualBuilderState& builder,
                             QWidget* parent);

class VBEventBlockEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBEventBlockEditor(VBBlockView& card, VisualBuilderState& builder, QWidget* parent);
    void show(const VBKind& kind) override;
    VBEventEditor* eventEditor() const { return event_; }
    QCheckBox* onceBox() const { return once_; }
    VBBlockList* body() const { return body_; }

private:
    // The record holds the whole body, not just the event, so this is a deep copy of the subtree.
    // A change is built from it, so a stale copy would write old child blocks back. The braces
    // matter: the record has no member initialisers, and without them once would start
    // indeterminate.
    VBKind::Event shown_{};
    VBEventEditor* event_;
    QCheckBox* once_;
    VBBlockList* body_;
};

class VBWaitEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBWaitEditor(VBBlockView& card, QWidget* parent);
    void show(const VBKind& kind) override;
    VBPopup* picker() const { return picker_; }
    VBValueEditor* duration() const { return duration_; }

private:
    // The duration inside VBWait counts only for Kind::duration; equality ignores it for nextBeat
    // and nextBar.
    VBKind::Wait shown_{};
    VBPopup* picker_;
    VBValueEditor* duration_;
};

class VBDeckActionEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBDeckActionEditor(VBBlockView& card, QWidget* parent);
    void show(const VBKind& kind) override;
    VBDeckPicker* deck() const { return deck_; }
    VBPopup* action() const { return action_; }
    // The argument editors shown, by position.
    std::vector<VBValueEditor*> arguments() const;
    std::vector<TokenLabel*> captions() const;
    TokenLabel* doc() const { return doc_; }

private:
    // One argument's controls, kept together so that caption and editor share a position;
    // DeckAction::args is positional too and carries no parameter names.
    struct Argument {
        QWidget* holder;
        TokenLabel* caption;
        VBValueEditor* editor;
    };
    VBKind::DeckAction shown_{};
    VBDeckPicker* deck_;
    VBPopup* action_;
    QWidget* row_;
    std::vector<Argument> arguments_;
    TokenLabel* doc_;
};

class VBSetParamEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBSetParamEditor(VBBlockView& card, QWidget* parent);
    void show(const VBKind& kind) override;
    VBTargetPicker* target() const { return target_; }
    VBValueEditor* value() const { return value_; }

private:
    VBKind::SetParam shown_{};
    VBTargetPicker* target_;
    VBValueEditor* value_;
};

class VBEffectEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBEffectEditor(VBBlockView& card, QWidget* parent);
    void show(const VBKind& kind) override;
    VBPopup* rack() const { return rack_; }
    VBPopup* effect() const { return effect_; }
    VBPopup* operation() const { return operation_; }
    // Of the effect operations only set carries a key and a value, so enable, disable and toggle
    // have nothing for this row to hold.
    QWidget* parameterRow() const { return parameterRow_; }
    VBPopup* parameter() const { return parameter_; }
    VBValueEditor* value() const { return value_; }

private:
    // An absent rack means the master rack, which is not the same as rack 0, the first deck's.
    VBKind::Effect shown_{};
    std::vector<std::string> keys_;
    VBPopup* rack_;
    VBPopup* effect_;
    VBPopup* operation_;
    QWidget* parameterRow_;
    VBPopup* parameter_;
    VBValueEditor* value_;
};

class VBOverEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBOverEditor(VBBlockView& card, QWidget* parent);
    void show(const VBKind& kind) override;
    VBValueEditor* duration() const { return duration_; }
    VBPopup* curve() const { return curve_; }

    // One row per ramp, kept by the ramp's id.
    struct RampRow {
        QWidget* row;
        VBTargetPicker* target;
        VBValueEditor* value;
        QAbstractButton* remove;
    };
    const RampRow* ramp(const UUID& id) const;
    std::vector<UUID> rampOrder() const;
    QAbstractButton* addRamp() const { return addRamp_; }

private:
    // Takes the complete new ramp list, since a change replaces the whole kind. The ids in it
    // matter: rows are looked up by them and VBRamp equality compares them.
    void writeRamps(std::vector<VBRamp> ramps);

    VBKind::Over shown_{};
    VBValueEditor* duration_;
    VBPopup* curve_;
    QWidget* rampColumn_;
    // An unordered_map has no sequence of its own, so order_ carries the order of the ramps beside
    // it; the two must name the same ids. A rehash leaves elements where they are, so a pointer to
    // a row lasts until its entry is erased.
    std::unordered_map<UUID, RampRow> rows_;
    std::vector<UUID> order_;
    QAbstractButton* addRamp_;
};

class VBConditionEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBConditionEditor(VBBlockView& card, VisualBuilderState& builder, QWidget* parent);
    void show(const VBKind& kind) override;
    VBTargetPicker* left() const { return left_; }
    VBPopup* comparison() const { return comparison_; }
    VBValueEditor* right() const { return right_; }
    VBBlockList* thenList() const { return then_; }
    VBBlockList* elseList() const { return else_; }
    VBLane* elseLane() const { return elseLane_; }
    QAbstractButton* addElse() const { return addElse_; }
    QAbstractButton* removeElse() const { return removeElse_; }

private:
    // An absent else branch and an empty one are different values here: otherwise is an optional
    // list, and equality tells the two apart.
    VBKind::Condition shown_{};
    std::vector<std::string> operators_;
    VBTargetPicker* left_;
    VBPopup* comparison_;
    VBValueEditor* right_;
    VBBlockList* then_;
    VBBlockList* else_;
    VBLane* elseLane_;
    QAbstractButton* addElse_;
    QAbstractButton* removeElse_;
};

class VBLoopEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBLoopEditor(VBBlockView& card, VisualBuilderState& builder, QWidget* parent);
    void show(const VBKind& kind) override;
    NumberField* countField() const { return count_; }
    QAbstractButton* stepUp() const { return up_; }
    QAbstractButton* stepDown() const { return down_; }
    VBBlockList* body() const { return body_; }

private:
    // The parameter is wider than Loop::count, which is an int, so a step from the largest int can
    // be computed without overflow but cannot be stored as it is.
    void writeCount(long long count);

    VBKind::Loop shown_{};
    NumberField* count_;
    QAbstractButton* up_;
    QAbstractButton* down_;
    VBBlockList* body_;
};

class VBStopEditor : public VBKindEditor {
    Q_OBJECT
public:
    VBStopEditor(VBBlockView& card, QWidget* parent) : VBKindEditor(card, parent) {}
    // VBKind::Stop has no fields, so there is nothing to update.
    void show(const VBKind&) override {}
};

}  // namespace kova
