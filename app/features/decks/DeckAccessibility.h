#pragma once

class QWidget;

namespace kova {

// Gives a deck-panel widget one accessibility element with the text of its "accessibleValue"
// property as its value and the named actions of its "accessibleActions" property (a string
// list), performed by calling the invokable performAccessibleAction(QString) of the object in its
// "accessibleActionTarget" property, or of the widget itself. The platform's
// increase and decrease actions are offered under their own names where "increase" and
// "decrease" are listed. Installs the factory on first use. Call it first thing in the widget's
// construction: Qt keeps the first accessibility interface made for an object.
void makeAccessibleElement(QWidget& widget, int role);

}  // namespace kova
