/*
 * Builds the controls a block card shows for its kind and turns what the user does in them into a
 * new kind. makeKindEditor() picks the editor class; show() then copies the kind's payload into
 * shown_ and pushes its values into the controls. The control callbacks leave shown_ alone: they
 * build a changed payload, mostly from a copy of shown_, and hand it whole to write(). An edit
 * therefore starts from whatever the last show() stored, so show() has to run after a change
 * before the next edit. Nested blocks go to VBBlockList lanes, which are found by the card's block
 * id and a slot.
 */
#include "features/automation/builder/VBKindEditors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/NumberField.h"
#include "design/SymbolText.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VBHeaderEditors.h"
#include "features/automation/builder/VBValueEditor.h"
#include "features/common/TokenLabel.h"
#include "script/values/ScriptSchema.h"

namespace kova {

namespace {

// A row of a card: controls centred vertically, 6 points apart, packed to the left.
QHBoxLayout* rowIn(QWidget* owner) {
    // Constructing the layout with an owner installs it there, and Qt gives a widget only one
    // layout, so owner must not have one yet.
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

// Returns the widget and hands its layout back through row. Callers that pass the widget straight
// into a column can still reach it later as row->parentWidget().
QWidget* rowWidget(QWidget* parent, QHBoxLayout*& row) {
    auto* widget = new QWidget(parent);
    row = rowIn(widget);
    return widget;
}

QVBoxLayout* columnIn(QWidget* owner) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    return column;
}

// The widget gets stretch 0, so it keeps its own width; the addStretch(1) that ends a row takes
// the remaining space and holds the controls to the left.
void addCentred(QHBoxLayout* row, QWidget* widget) {
    row->addWidget(widget, 0, Qt::AlignVCenter);
}

// The "=" between a target and its value.
TokenLabel* equalsSign(QWidget* parent) {
    return new TokenLabel("=", KOVA::Typeface::mono(), KOVA::Palette::textSecondary, parent);
}

// A borderless text button of a card ("Add Ramp", "Add Else").
VBPlainButton* textButton(const char* symbol, const QString& title, QWidget* parent) {
    return new VBPlainButton(symbol, title, KOVA::systemFont(11), KOVA::Palette::accent, parent);
}

// Keeps the order of texts, so a popup index is also an index into the vector it was filled from.
// The onChoose handlers depend on that.
QStringList labels(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) list << QString::fromStdString(text);
    return list;
}

// Dereferences without a check, so kind must hold a T. show() may therefore only be given the
// alternative its editor class was made for; a block that changes its alternative needs a new
// editor.
template <typename T>
const T& payload(const VBKind& kind) {
    return *kind.as<T>();
}

}  // namespace

// Only the type of the payload is used here; its values reach the editor with the first show().
// The editors that contain nested block lists also take the builder, which they pass on to those
// lists.
VBKindEditor* makeKindEditor(const VBKind& kind, VBBlockView& card, VisualBuilderState& builder,
                             QWidget* parent) {
    // std::visit needs one result type for all alternatives, hence the explicit VBKindEditor* on a
    // lambda whose branches return different classes. A new alternative in VBKind needs its own
    // branch, because without one its instance of the lambda has no return statement.
    return std::visit(
        [&](const auto& node) -> VBKindEditor* {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, VBKind::Event>)
                return new VBEventBlockEditor(card, builder, parent);
            if constexpr (std::is_same_v<T, VBKind::Wait>) return new VBWaitEditor(card, parent);
            if constexpr (std::is_same_v<T, VBKind::DeckAction>) return new VBDeckActionEditor(card, parent);
            if constexpr (std::is_same_v<T, VBKind::SetParam>) return new VBSetParamEditor(card, parent);
            if constexpr (std::is_same_v<T, VBKind::Effect>) return new VBEffectEditor(card, parent);
            if constexpr (std::is_same_v<T, VBKind::Over>) return new VBOverEditor(card, parent);
            if constexpr (std::is_same_v<T, VBKind::Condition>)
                return new VBConditionEditor(card, builder, parent);
            if constexpr (std::is_same_v<T, VBKind::Loop>) return new VBLoopEditor(card, builder, parent);
            if constexpr (std::is_same_v<T, VBKind::Stop>) return new VBStopEditor(card, parent);
        },
        kind.node);
}

// ---- Event

VBEventBlockEditor::VBEventBlockEditor(VBBlockView& card, VisualBuilderState& builder, QWidget* parent)
    : VBKindEditor(card, parent) {
    auto* column = columnIn(this);
    QHBoxLayout* row = nullptr;
    column->addWidget(rowWidget(this, row), 0, Qt::AlignLeft);
    event_ = new VBEventEditor(this);
    addCentred(row, event_);
    once_ = new QCheckBox("once", this);
    once_->setFont(KOVA::systemFont(11));
    addCentred(row, once_);
    row->addStretch(1);
    // The list is told its place as block id plus slot. The blocks themselves arrive in show().
    body_ = new VBBlockList(builder, card.block().id, VBSlot::body, false);
    column->addWidget(new VBLane("then", body_, this), 0, Qt::AlignLeft);

    // The copy brings shown_.body along, so the written kind contains the nested blocks as they
    // were at the last show(), not just the changed event.
    event_->onChange = [this](const VBEvent& event) {
        VBKind::Event edited = shown_;
        edited.event = event;
        write(edited);
    };
    // clicked is emitted for user action and not for setChecked(), so show() can tick the box
    // without causing a write.
    connect(once_, &QCheckBox::clicked, this, [this](bool on) {
        VBKind::Event edited = shown_;
        edited.once = on;
        write(edited);
    });
}

void VBEventBlockEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::Event>(kind);
    event_->setEvent(shown_.event);
    // Touches the box only when the state differs, and with its signals blocked, so that
    // refreshing from the model is not announced as a change.
    if (once_->isChecked() != shown_.once) {
        const QSignalBlocker blocker(once_);
        once_->setChecked(shown_.once);
    }
    body_->setBlocks(shown_.body);
}

// ---- Wait

VBWaitEditor::VBWaitEditor(VBBlockView& card, QWidget* parent) : VBKindEditor(card, parent) {
    QHBoxLayout* row = rowIn(this);
    picker_ = new VBPopup("Wait", this);
    // The order is a contract: show() selects 0 for a duration, 1 for the next beat and 2 for the
    // next bar, and the chosen index goes to VBEditRules::waitChoice() as it is.
    picker_->setItems({"for a duration", "until the next beat", "until the next bar"});
    addCentred(row, picker_);
    duration_ = new VBValueEditor(this);
    addCentred(row, duration_);
    row->addStretch(1);
    // Only the index is passed on, so a duration entered earlier is not carried into the newly
    // chosen wait. Editing the duration likewise replaces the whole wait.
    picker_->onChoose = [this](int choice) { write(VBKind::Wait{VBEditRules::waitChoice(choice)}); };
    duration_->onChange = [this](const VBValue& value) { write(VBKind::Wait{VBWait::forDuration(value)}); };
}

void VBWaitEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::Wait>(kind);
    switch (shown_.wait.kind) {
        case VBWait::Kind::duration:
            picker_->setShown(0);
            break;
        case VBWait::Kind::nextBeat:
            picker_->setShown(1);
            break;
        case VBWait::Kind::nextBar:
            picker_->setShown(2);
            break;
    }
    // The duration is read only when the wait is of that kind. For a beat or a bar the editor
    // keeps its old value but is hidden.
    const bool duration = shown_.wait.kind == VBWait::Kind::duration;
    if (duration) duration_->setValue(shown_.wait.duration, nullptr);
    duration_->setVisible(duration);
}

// ---- Deck action

VBDeckActionEditor::VBDeckActionEditor(VBBlockView& card, QWidget* parent) : VBKindEditor(card, parent) {
    auto* column = columnIn(this);
    QHBoxLayout* row = nullptr;
    // Kept as a member because show() adds argument editors to this row later, when it knows how
    // many the action has.
    row_ = rowWidget(this, row);
    column->addWidget(row_, 0, Qt::AlignLeft);
    deck_ = new VBDeckPicker(row_);
    addCentred(row, deck_);
    action_ = new VBPopup("Action", row_);
    // The handler below captures this list by value, so an index from the popup is looked up in
    // the same names that filled it.
    std::vector<std::string> names;
    for (const ActionDef& def : ScriptSchema::deckActions()) names.push_back(def.name);
    action_->setItems(labels(names));
    addCentred(row, action_);
    row->addStretch(1);
    doc_ = new TokenLabel({}, KOVA::systemFont(10), KOVA::Palette::textTertiary, this);
    doc_->setMaximumLines(2);
    doc_->setFixedWidth(380);
    doc_->setProperty("kovaElides", true);
    column->addWidget(doc_, 0, Qt::AlignLeft);

    deck_->onChoose = [this](int deck) {
        VBKind::DeckAction edited = shown_;
        edited.deck = deck;
        write(edited);
    };
    // Changing the action goes through withAction() rather than setting the name alone, because
    // the arguments belong to the action too. An index outside the list writes nothing.
    action_->onChoose = [this, names](int index) {
        if (index < 0 || index >= static_cast<int>(names.size())) return;
        write(VBEditRules::withAction(shown_, names[static_cast<std::size_t>(index)]));
    };
}

// Editors no longer needed stay in arguments_ with a hidden holder, so they are filtered out here.
// isHidden() tells whether the holder itself was hidden, so the answer is right even while the
// card is not on screen.
std::vector<VBValueEditor*> VBDeckActionEditor::arguments() const {
    std::vector<VBValueEditor*> shown;
    for (const Argument& argument : arguments_)
        if (!argument.holder->isHidden()) shown.push_back(argument.editor);
    return shown;
}

// May be shorter than arguments(): with three stored arguments and two declared parameters there
// are three editors but two captions.
std::vector<TokenLabel*> VBDeckActionEditor::captions() const {
    std::vector<TokenLabel*> shown;
    for (const Argument& argument : arguments_)
        if (!argument.holder->isHidden() && !argument.caption->isHidden()) shown.push_back(argument.caption);
    return shown;
}

void VBDeckActionEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::DeckAction>(kind);
    deck_->setDeck(shown_.deck);
    // Gives null for an action the schema does not know. Then index stays -1, no argument editors
    // show and the description is hidden, while shown_ still holds the stored name and arguments.
    const ActionDef* def = ScriptSchema::deckAction(shown_.action);
    int index = -1;
    for (std::size_t i = 0; i < ScriptSchema::deckActions().size(); ++i)
        if (ScriptSchema::deckActions()[i].name == shown_.action) index = static_cast<int>(i);
    action_->setShown(index);

    // Argument editors by position: a known action shows one per argument, an unknown one none.
    const std::size_t wanted = def != nullptr ? shown_.args.size() : 0;
    // row_ was given a QHBoxLayout by rowWidget() in the constructor, which is what makes this
    // static_cast valid.
    auto* row = static_cast<QHBoxLayout*>(row_->layout());
    // The pool grows on demand and does not shrink: going from three arguments to one hides the
    // last two holders for reuse. The row starts as deck, action, stretch, so the first holder is
    // inserted at index 2 and the next at 3, which keeps the arguments in order.
    while (arguments_.size() < wanted) {
        const std::size_t position = arguments_.size();
        auto* holder = new QWidget(row_);
        QHBoxLayout* inner = rowIn(holder);
        inner->setSpacing(4);
        auto* caption = new TokenLabel({}, KOVA::systemFont(10), KOVA::Palette::textTertiary, holder);
        addCentred(inner, caption);
        auto* editor = new VBValueEditor(holder);
        addCentred(inner, editor);
        // The handler is bound to a position, not to an action, because the editor is reused for
        // whatever action is shown next. The size check drops a change for a position the current
        // action no longer has.
        editor->onChange = [this, position](const VBValue& value) {
            if (position >= shown_.args.size()) return;
            VBKind::DeckAction edited = shown_;
            edited.args[position] = value;
            write(edited);
        };
        // Before the stretch.
        row->insertWidget(row->count() - 1, holder, 0, Qt::AlignVCenter);
        arguments_.push_back({holder, caption, editor});
    }
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        Argument& argument = arguments_[i];
        const bool used = i < wanted;
        if (used) {
            // A stored action can have more arguments than the schema declares. The extra ones can
            // still be edited but get no caption, and this test keeps params[i] in range.
            const bool named = def != nullptr && i < def->params.size();
            if (named) argument.caption->setText(QString::fromStdString(def->params[i].name));
            argument.caption->setVisible(named);
            argument.editor->setValue(shown_.args[i], nullptr);
        }
        argument.holder->setVisible(used);
    }
    if (def != nullptr) doc_->setText(QString::fromStdString(def->doc));
    doc_->setVisible(def != nullptr && !def->doc.empty());
}

// ---- Set parameter

VBSetParamEditor::VBSetParamEditor(VBBlockView& card, QWidget* parent) : VBKindEditor(card, parent) {
    QHBoxLayout* row = rowIn(this);
    target_ = new VBTargetPicker(VBTargetPicker::Mode::writable, this);
    addCentred(row, target_);
    addCentred(row, equalsSign(this));
    value_ = new VBValueEditor(this);
    addCentred(row, value_);
    row->addStretch(1);
    // The new target goes through withTarget() with the whole payload, since the value has to suit
    // the parameter it is assigned to.
    target_->onChange = [this](const ParamAddress& target) {
        write(VBEditRules::withTarget(shown_, target));
    };
    value_->onChange = [this](const VBValue& value) {
        VBKind::SetParam edited = shown_;
        edited.value = value;
        write(edited);
    };
}

void VBSetParamEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::SetParam>(kind);
    target_->setTarget(shown_.address);
    // The definition is looked up on each show(), so the value editor follows the target when that
    // changes.
    value_->setValue(shown_.value, ScriptSchema::definition(shown_.address));
}

// ---- Effect

VBEffectEditor::VBEffectEditor(VBBlockView& card, QWidget* parent) : VBKindEditor(card, parent) {
    auto* column = columnIn(this);
    QHBoxLayout* row = nullptr;
    column->addWidget(rowWidget(this, row), 0, Qt::AlignLeft);
    // The widget made by rowWidget() went straight into the column; the layout's parent gives it
    // back, to serve as parent for the popups.
    QWidget* first = row->parentWidget();
    rack_ = new VBPopup("Rack", first);
    // Entry 0 is the master rack and deck n sits at n + 1. The handler reverses this: index 3
    // becomes deck 2, and index 0 becomes an empty optional.
    QStringList racks{"Master rack"};
    for (int deck = 0; deck < 4; ++deck)
        racks << QString::fromStdString(VBEditRules::deckLabel(deck, " rack"));
    rack_->setItems(racks);
    addCentred(row, rack_);
    effect_ = new VBPopup("Effect", first);
    QStringList effects;
    for (EffectKind kind : allEffectKinds)
        effects << QString::fromStdString(EffectCatalog::descriptor(kind).displayName);
    effect_->setItems(effects);
    addCentred(row, effect_);
    operation_ = new VBPopup("Operation", first);
    operation_->setItems({"enable", "disable", "toggle", "set parameter"});
    addCentred(row, operation_);
    row->addStretch(1);

    QHBoxLayout* second = nullptr;
    parameterRow_ = rowWidget(this, second);
    column->addWidget(parameterRow_, 0, Qt::AlignLeft);
    parameter_ = new VBPopup("Parameter", parameterRow_);
    addCentred(second, parameter_);
    addCentred(second, equalsSign(parameterRow_));
    value_ = new VBValueEditor(parameterRow_);
    addCentred(second, value_);
    second->addStretch(1);

    rack_->onChoose = [this](int index) {
        write(VBEditRules::withRack(shown_, index <= 0 ? std::nullopt : std::optional<int>(index - 1)));
    };
    effect_->onChoose = [this](int index) {
        if (index < 0 || index >= static_cast<int>(allEffectKinds.size())) return;
        write(VBEditRules::withEffect(shown_, allEffectKinds[static_cast<std::size_t>(index)]));
    };
    operation_->onChoose = [this](int index) { write(VBEditRules::withOperation(shown_, index)); };
    // The index refers to keys_, which show() replaces together with the popup's items. Updating
    // one without the other would write the wrong key.
    parameter_->onChoose = [this](int index) {
        if (index < 0 || index >= static_cast<int>(keys_.size())) return;
        write(VBEditRules::withKey(shown_, keys_[static_cast<std::size_t>(index)]));
    };
    value_->onChange = [this](const VBValue& value) {
        // Only a set operation has a key and a value, so a change that arrives while another
        // operation is shown is dropped instead of turning that operation into a set.
        if (shown_.op.kind != VBEffectOp::Kind::set) return;
        VBKind::Effect edited = shown_;
        edited.op = VBEffectOp::set(shown_.op.key, value);
        write(edited);
    };
}

void VBEffectEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::Effect>(kind);
    // No rack selects 0 and decks 0 to 3 select 1 to 4. A stored deck outside that range, such as
    // 7, selects -1 rather than an entry for some other rack.
    rack_->setShown(!shown_.rack ? 0 : (*shown_.rack >= 0 && *shown_.rack < 4 ? *shown_.rack + 1 : -1));
    int effect = -1;
    for (std::size_t i = 0; i < allEffectKinds.size(); ++i)
        if (allEffectKinds[i] == shown_.effect) effect = static_cast<int>(i);
    effect_->setShown(effect);
    operation_->setShown(VBEditRules::operationIndex(shown_.op));
    const bool set = shown_.op.kind == VBEffectOp::Kind::set;
    // For the other operations the parameter row is just hidden; its popup and keys_ keep the
    // state of the last set operation.
    if (set) {
        std::vector<std::string> keys = VBEditRules::writableKeys(shown_.effect);
        // The items are rebuilt only when the effect's keys differ, so an ordinary value change
        // leaves the popup's list alone.
        if (keys != keys_) {
            keys_ = std::move(keys);
            parameter_->setItems(labels(keys_));
        }
        // Stays -1 when the stored key is not among the writable ones, so no wrong parameter is
        // shown as selected.
        int key = -1;
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == shown_.op.key) key = static_cast<int>(i);
        parameter_->setShown(key);
        value_->setValue(shown_.op.value, ScriptSchema::fxParam(shown_.effect, shown_.op.key));
    }
    parameterRow_->setVisible(set);
}

// ---- Parameter automation

VBOverEditor::VBOverEditor(VBBlockView& card, QWidget* parent) : VBKindEditor(card, parent) {
    auto* column = columnIn(this);
    QHBoxLayout* row = nullptr;
    column->addWidget(rowWidget(this, row), 0, Qt::AlignLeft);
    QWidget* first = row->parentWidget();
    addCentred(row, vbCaption("over", first));
    duration_ = new VBValueEditor(first);
    addCentred(row, duration_);
    addCentred(row, vbCaption("curve", first));
    curve_ = new VBPopup("Curve", first);
    // The extra first entry stands for no stored curve, which moves the schema's names up by one:
    // names[0] is at index 1.
    QStringList curves{"linear (default)"};
    curves << labels(ScriptSchema::rampCurves());
    curve_->setItems(curves);
    addCentred(row, curve_);
    row->addStretch(1);
    rampColumn_ = new QWidget(this);
    // The layout is not kept here; show() fetches it again through rampColumn_->layout() and
    // relies on it being a QVBoxLayout.
    columnIn(rampColumn_);
    column->addWidget(rampColumn_, 0, Qt::AlignLeft);
    auto* addRamp = textButton("plus", "Add Ramp", this);
    addRamp_ = addRamp;
    column->addWidget(addRamp_, 0, Qt::AlignLeft);

    duration_->onChange = [this](const VBValue& value) {
        VBKind::Over edited = shown_;
        edited.duration = value;
        write(edited);
    };
    curve_->onChoose = [this](int index) {
        VBKind::Over edited = shown_;
        const auto& names = ScriptSchema::rampCurves();
        // Index 0 clears the optional instead of storing a name, so "no curve given" stays
        // distinct from an explicitly named one. Index 2 stores names[1]; an index past the list
        // leaves the curve as it was.
        if (index <= 0)
            edited.curve.reset();
        else if (index - 1 < static_cast<int>(names.size()))
            edited.curve = names[static_cast<std::size_t>(index - 1)];
        write(edited);
    };
    // Only the data is extended here. The row for the new ramp is made by show() when the written
    // kind comes back.
    connect(addRamp_, &QAbstractButton::clicked, this, [this] {
        std::vector<VBRamp> ramps = shown_.ramps;
        ramps.push_back(VBEditRules::newRamp());
        writeRamps(std::move(ramps));
    });
}

void VBOverEditor::writeRamps(std::vector<VBRamp> ramps) {
    VBKind::Over edited = shown_;
    edited.ramps = std::move(ramps);
    write(edited);
}

// The pointer leads into rows_, whose contents show() replaces, so it must not be kept across a
// show(). An id without a row gives null.
const VBOverEditor::RampRow* VBOverEditor::ramp(const UUID& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : &found->second;
}

std::vector<UUID> VBOverEditor::rampOrder() const {
    return order_;
}

void VBOverEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::Over>(kind);
    duration_->setValue(shown_.duration, nullptr);
    // 0 means no curve is stored, and names[i] is at i + 1. A stored name missing from the schema
    // gives -1, which keeps it apart from the default.
    int curve = 0;
    if (shown_.curve) {
        curve = -1;
        const auto& names = ScriptSchema::rampCurves();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == *shown_.curve) curve = static_cast<int>(i) + 1;
    }
    curve_->setShown(curve);

    // Rows are matched to ramps by id, so a surviving ramp keeps its widgets, and any focus in
    // them, when others come or go. Going from ramps A, B to B, C moves B's row into kept, builds
    // one for C and leaves A's in rows_, where the loop further down retires it.
    std::vector<UUID> order;
    std::unordered_map<UUID, RampRow> kept;
    auto* column = static_cast<QVBoxLayout*>(rampColumn_->layout());
    for (const VBRamp& ramp : shown_.ramps) {
        if (kept.count(ramp.id) != 0) continue;  // a stored graph may repeat an id; one row each
        auto found = rows_.find(ramp.id);
        RampRow row{};
        if (found != rows_.end()) {
            row = found->second;
            // Taking the row out matters: whatever is left in rows_ after this loop is treated as
            // belonging to a removed ramp and gets deleted.
            rows_.erase(found);
        } else {
            row.row = new QWidget(rampColumn_);
            QHBoxLayout* line = rowIn(row.row);
            row.target = new VBTargetPicker(VBTargetPicker::Mode::rampable, row.row);
            addCentred(line, row.target);
            auto* arrow = new SymbolText(row.row);
            arrow->setSymbol("arrow.right");
            arrow->setFont(KOVA::systemFont(10, QFont::Bold));
            arrow->setColor(KOVA::Palette::textSecondary);
            arrow->setAccessibleName("ramps to");
            addCentred(line, arrow);
            row.value = new VBValueEditor(row.row);
            addCentred(line, row.value);
            auto* remove = new VBPlainButton("minus.circle", {}, KOVA::systemFont(11),
                                             KOVA::Palette::textSecondary, row.row);
            remove->setAccessibleName("Remove ramp");
            remove->setToolTip("Remove ramp");
            row.remove = remove;
            addCentred(line, row.remove);
            line->addStretch(1);
            // Copied because the handlers outlive this loop, and ramp refers into shown_, which
            // the next show() overwrites. Looking the ramp up by id also keeps them right after a
            // reorder. If an id is repeated, an edit or a removal applies to all ramps that have
            // it.
            const UUID id = ramp.id;
            row.target->onChange = [this, id](const ParamAddress& target) {
                std::vector<VBRamp> ramps = shown_.ramps;
                for (VBRamp& r : ramps)
                    if (r.id == id) r = VBEditRules::withTarget(r, target);
                writeRamps(std::move(ramps));
            };
            row.value->onChange = [this, id](const VBValue& value) {
                std::vector<VBRamp> ramps = shown_.ramps;
                for (VBRamp& r : ramps)
                    if (r.id == id) r.value = value;
                writeRamps(std::move(ramps));
            };
            connect(row.remove, &QAbstractButton::clicked, this, [this, id] {
                std::vector<VBRamp> ramps = shown_.ramps;
                std::erase_if(ramps, [&](const VBRamp& r) { return r.id == id; });
                writeRamps(std::move(ramps));
            });
        }
        // Runs for reused and new rows alike, so a kept row also picks up a changed target or
        // value.
        row.target->setTarget(ramp.target);
        row.value->setValue(ramp.value, ScriptSchema::definition(ramp.target));
        kept.emplace(ramp.id, row);
        order.push_back(ramp.id);
    }
    // deleteLater() rather than delete, because this can run while the click of the row's own
    // remove button is still being delivered, and the sender must outlive that. Until the event
    // loop deletes the row, hide() keeps it out of sight.
    for (auto& [id, row] : rows_) {
        column->removeWidget(row.row);
        row.row->hide();
        row.row->deleteLater();
    }
    rows_ = std::move(kept);
    // The layout is refilled only when the sequence of ids changes. takeAt() releases layout
    // items, not widgets, so deleting them empties the column while the rows stay children of
    // rampColumn_ and can be added again in the new order.
    if (order != order_) {
        order_ = std::move(order);
        while (column->count() > 0) delete column->takeAt(0);
        for (const UUID& id : order_) {
            column->addWidget(rows_.at(id).row, 0, Qt::AlignLeft);
            // Qt does not show a child by itself when it is created under a parent that is already
            // visible, so a new row needs this.
            rows_.at(id).row->show();
        }
    }
    // Hidden when empty, so the outer column leaves no gap above the Add Ramp button.
    rampColumn_->setVisible(!order_.empty());
}

// ---- Condition

VBConditionEditor::VBConditionEditor(VBBlockView& card, VisualBuilderState& builder, QWidget* parent)
    : VBKindEditor(card, parent) {
    auto* column = columnIn(this);
    QHBoxLayout* row = nullptr;
    column->addWidget(rowWidget(this, row), 0, Qt::AlignLeft);
    QWidget* first = row->parentWidget();
    addCentred(row, vbCaption("if", first));
    left_ = new VBTargetPicker(VBTargetPicker::Mode::readable, first);
    addCentred(row, left_);
    comparison_ = new VBPopup("Comparison", first);
    addCentred(row, comparison_);
    right_ = new VBValueEditor(first);
    addCentred(row, right_);
    row->addStretch(1);
    // Both lists have the same block id; the slot alone tells the then branch from the else
    // branch.
    then_ = new VBBlockList(builder, card.block().id, VBSlot::body, false);
    column->addWidget(new VBLane("then", then_, this), 0, Qt::AlignLeft);
    else_ = new VBBlockList(builder, card.block().id, VBSlot::otherwise, false);
    // The else lane is built even for a condition without an else. Whether it shows is decided in
    // show(), so adding or removing the branch creates no widgets here.
    elseLane_ = new VBLane("else", else_, this);
    column->addWidget(elseLane_, 0, Qt::AlignLeft);
    removeElse_ = textButton("minus", "Remove Else", this);
    column->addWidget(removeElse_, 0, Qt::AlignLeft);
    addElse_ = textButton("plus", "Add Else", this);
    column->addWidget(addElse_, 0, Qt::AlignLeft);

    // The comparison and the right side depend on what is on the left, so withLeft() is given the
    // whole condition instead of only the address being replaced.
    left_->onChange = [this](const ParamAddress& left) {
        VBKind::Condition edited = shown_;
        edited.condition = VBEditRules::withLeft(shown_.condition, left);
        write(edited);
    };
    comparison_->onChoose = [this](int index) {
        if (index < 0 || index >= static_cast<int>(operators_.size())) return;
        VBKind::Condition edited = shown_;
        edited.condition.op = operators_[static_cast<std::size_t>(index)];
        write(edited);
    };
    right_->onChange = [this](const VBValue& value) {
        VBKind::Condition edited = shown_;
        edited.condition.right = value;
        write(edited);
    };
    // Removing resets the optional, while adding stores an empty vector. An else branch with no
    // blocks is thus a state of its own, and show() tells the two apart with has_value().
    connect(removeElse_, &QAbstractButton::clicked, this, [this] {
        VBKind::Condition edited = shown_;
        edited.otherwise.reset();
        write(edited);
    });
    connect(addElse_, &QAbstractButton::clicked, this, [this] {
        VBKind::Condition edited = shown_;
        edited.otherwise = std::vector<VBBlock>{};
        write(edited);
    });
}

void VBConditionEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::Condition>(kind);
    left_->setTarget(shown_.condition.left);
    std::vector<std::string> operators;
    // Copied into owned strings, so operators_ can be compared on later calls and read by the
    // popup handler without depending on the storage behind the views.
    for (std::string_view op : VBEditRules::operatorsFor(shown_.condition.left)) operators.emplace_back(op);
    if (operators != operators_) {
        operators_ = std::move(operators);
        comparison_->setItems(labels(operators_));
    }
    // An operator that does not fit the left side is shown as -1; the stored one is not altered by
    // showing it.
    int op = -1;
    for (std::size_t i = 0; i < operators_.size(); ++i)
        if (operators_[i] == shown_.condition.op) op = static_cast<int>(i);
    comparison_->setShown(op);
    right_->setValue(shown_.condition.right, ScriptSchema::definition(shown_.condition.left));
    then_->setBlocks(shown_.then);
    const bool hasElse = shown_.otherwise.has_value();
    // Without an else the list is emptied, so blocks of an earlier else do not linger in the
    // hidden lane.
    else_->setBlocks(hasElse ? *shown_.otherwise : std::vector<VBBlock>{});
    elseLane_->setVisible(hasElse);
    removeElse_->setVisible(hasElse);
    // The button works only on an empty branch, so one click cannot discard nested blocks. hasElse
    // is tested first because otherwise may hold nothing to dereference.
    removeElse_->setEnabled(hasElse && shown_.otherwise->empty());
    removeElse_->setToolTip(removeElse_->isEnabled() ? QString("Remove Else")
                                                     : QString("Empty the else branch first."));
    addElse_->setVisible(!hasElse);
}

// ---- Loop

VBLoopEditor::VBLoopEditor(VBBlockView& card, VisualBuilderState& builder, QWidget* parent)
    : VBKindEditor(card, parent) {
    auto* column = columnIn(this);
    QHBoxLayout* row = nullptr;
    column->addWidget(rowWidget(this, row), 0, Qt::AlignLeft);
    QWidget* first = row->parentWidget();
    addCentred(row, vbCaption("repeat", first));
    count_ = new NumberField(first);
    count_->setFractionDigits(0, 0);
    count_->setPlaceholderText("Count");
    count_->setAccessibleName("Repeat count");
    count_->setFixedWidth(60);
    addCentred(row, count_);
    auto* stepper = new QWidget(first);
    stepper->setAccessibleName("Repeat count");
    stepper->setToolTip("Repeat count");
    auto* arrows = new QVBoxLayout(stepper);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    auto* up = new VBPlainButton("chevron.up", {}, KOVA::systemFont(8, QFont::DemiBold),
                                 KOVA::Palette::textSecondary, stepper);
    up->setAccessibleName("Increment");
    auto* down = new VBPlainButton("chevron.down", {}, KOVA::systemFont(8, QFont::DemiBold),
                                   KOVA::Palette::textSecondary, stepper);
    down->setAccessibleName("Decrement");
    up_ = up;
    down_ = down;
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    addCentred(row, stepper);
    addCentred(row, vbCaption("times", first));
    row->addStretch(1);
    body_ = new VBBlockList(builder, card.block().id, VBSlot::body, false);
    column->addWidget(new VBLane("do", body_, this), 0, Qt::AlignLeft);

    // The bounds lie one step outside the valid range, so an entry that is too large or too small
    // still reaches clampedCount() as such: 2.6 becomes 3, -40 becomes -1 and 1e30 becomes one
    // above the maximum.
    connect(count_, &NumberField::committed, this, [this](double typed) {
        // Bounded before rounding, so a huge entry cannot overflow the whole number.
        writeCount(std::llround(std::clamp(typed, -1.0, VBEditRules::maximumLoopCount + 1.0)));
        // Replaces the typed text with the count in shown_. This matters when the entry is
        // corrected to the count already there, since the field would otherwise go on showing what
        // was typed.
        count_->setValue(shown_.count);
    });
    // Widened before the step, so adding or subtracting one is done in long long and the limit is
    // applied afterwards.
    connect(up_, &QAbstractButton::clicked, this,
            [this] { writeCount(static_cast<long long>(shown_.count) + 1); });
    connect(down_, &QAbstractButton::clicked, this,
            [this] { writeCount(static_cast<long long>(shown_.count) - 1); });
}

// Typed entries and both arrows end up here, so the limits are applied in one place, whatever a
// caller passes.
void VBLoopEditor::writeCount(long long count) {
    VBKind::Loop edited = shown_;
    edited.count = VBEditRules::clampedCount(count);
    write(edited);
}

void VBLoopEditor::show(const VBKind& kind) {
    shown_ = payload<VBKind::Loop>(kind);
    count_->setValue(shown_.count);
    // The arrows are disabled at the ends of the range, 0 and the maximum, where a step could not
    // give another valid count. Zero itself is allowed.
    up_->setEnabled(shown_.count < VBEditRules::maximumLoopCount);
    down_->setEnabled(shown_.count > 0);
    body_->setBlocks(shown_.body);
}

}  // namespace kova

#include "moc_VBKindEditors.cpp"
