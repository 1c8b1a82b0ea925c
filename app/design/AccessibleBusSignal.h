#pragma once

class QAccessibleInterface;
class QString;

namespace kova {

// What Qt's bridge to Linux screen readers (Qt 6.4) sends in a form a reader cannot use, sent
// here as a reader expects it, from the bridge's own connection to the accessibility bus, so a
// reader takes each signal as the element's. Nothing is sent while no bridge is connected (no
// screen reader has been on the bus); each returns whether the signal went out.
//
// A state change: the bridge passes on a change of the checked, enabled, focused, active and
// selected states only; a fold's expanded and collapsed are sent here.
bool sendAccessibleState(QAccessibleInterface& element, const char* state, bool on);

// A new name or description, with the new text as the event's data. The bridge sends the element
// itself there: Orca 43 then has nothing to speak ("bad content sent to speak()"), and a reader
// that keeps the texts it was told drops the one it had and must ask again.
enum class AccessibleText { name, description };
bool sendAccessibleText(QAccessibleInterface& element, AccessibleText which, const QString& text);

}  // namespace kova
