/*
 * Offers a nested menu of parameter addresses, narrowed by the picker's mode, and hands the chosen
 * one to onChange. Opening the menu runs fill, whose entries call choose. A choice leaves target_
 * and the label as they were: only setTarget changes them, so the owner has to call it for the
 * choice to show.
 */
#include "features/automation/builder/VBTargetPicker.h"

#include <QMenu>

#include "design/DesignTokens.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VBModel.h"
#include "script/values/ScriptSchema.h"

namespace kova {

namespace {

bool offered(const ParamDef& def, VBTargetPicker::Mode mode) {
    switch (mode) {
        case VBTargetPicker::Mode::writable:
            return def.writable;
        case VBTargetPicker::Mode::rampable:
            return def.rampable;
        case VBTargetPicker::Mode::readable:
            return true;
    }
    // Reached only by a value outside the enum, which then offers nothing.
    return false;
}

}  // namespace

VBTargetPicker::VBTargetPicker(Mode mode, QWidget* parent) : MenuPickerButton(parent), mode_(mode) {
    setFont(KOVA::Typeface::mono());
    setAccessibleName("Parameter");
    setFocusPolicy(Qt::StrongFocus);
    menu_ = new QMenu(this);
    connect(menu_, &QMenu::aboutToShow, this, &VBTargetPicker::fill);
    setMenu(menu_);
    // Gives the button a label from the start; the empty text lets this first call past the
    // equality check in setTarget, even if target_ already held this address.
    setTarget(ParamAddress::deckParam(0, "volume"));
}

void VBTargetPicker::setTarget(const ParamAddress& target) {
    if (target == target_ && !text().isEmpty()) return;
    target_ = target;
    const QString dotted = QString::fromStdString(target.description());
    setText(dotted);
    setAccessibleDescription(dotted);
    const ParamDef* def = ScriptSchema::definition(target);
    // A target without a definition clears the tooltip, so the previous target's doc does not
    // linger.
    setToolTip(def != nullptr ? QString::fromStdString(def->doc) : QString());
}

QMenu* VBTargetPicker::filledMenu() {
    fill();
    return menu_;
}

void VBTargetPicker::choose(const ParamAddress& address) {
    if (onChange) onChange(address);
}

void VBTargetPicker::fill() {
    // aboutToShow fires at every opening and filledMenu may come first, so without this flag the
    // entries would be added again.
    if (filled_) return;
    filled_ = true;
    const auto entry = [this](QMenu* menu, const std::string& key, const ParamAddress& address) {
        QAction* action = menu->addAction(QString::fromStdString(key));
        // The address is captured by value because the loop variables it comes from are gone by
        // the time the entry is clicked.
        connect(action, &QAction::triggered, this, [this, address] { choose(address); });
    };
    // The deck keys are filtered once and reused for the four decks, since the mode's answer does
    // not depend on the deck.
    std::vector<std::string> deckKeys;
    for (const ParamDef& def : ScriptSchema::deckParams())
        if (offered(def, mode_)) deckKeys.push_back(def.key);
    for (int deck = 0; deck < 4; ++deck) {
        QMenu* sub = menu_->addMenu(QString::fromStdString(VBEditRules::deckLabel(deck)));
        for (const std::string& key : deckKeys) entry(sub, key, ParamAddress::deckParam(deck, key));
    }
    QMenu* mixer = menu_->addMenu("Mixer");
    for (const ParamDef& def : ScriptSchema::mixerParams())
        if (offered(def, mode_)) entry(mixer, def.key, ParamAddress::mixer(def.key));
    if (mode_ == Mode::rampable) {
        QMenu* effects = menu_->addMenu("Effects");
        for (int rack = -1; rack < 4; ++rack) {
            // Rack -1 becomes an absent deck, which stands for the master rack; 0 to 3 are passed
            // on as deck indices, giving five submenus.
            const std::optional<int> deck = rack < 0 ? std::nullopt : std::optional<int>(rack);
            QMenu* rackMenu =
                effects->addMenu(rack < 0 ? QString("Master rack")
                                          : QString::fromStdString(VBEditRules::deckLabel(rack, " rack")));
            for (EffectKind kind : allEffectKinds) {
                QMenu* effect =
                    rackMenu->addMenu(QString::fromStdString(EffectCatalog::descriptor(kind).displayName));
                for (const ParamAddress& address : VBSchema::rampableEffectTargets(kind, deck))
                    entry(effect, address.key, address);
            }
        }
    } else {
        QMenu* clock = menu_->addMenu("Master clock");
        // Only writable and readable reach this branch, so the test amounts to offered().
        for (const ParamDef& def : ScriptSchema::masterParams())
            if (mode_ == Mode::readable || def.writable) entry(clock, def.key, ParamAddress::master(def.key));
    }
}

}  // namespace kova

#include "moc_VBTargetPicker.cpp"
