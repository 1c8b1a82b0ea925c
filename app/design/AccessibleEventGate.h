#pragma once

#include <chrono>

class QWidget;

namespace kova {

// How much the interface tells screen readers of its own accord. A reader answers every event by
// asking the application about its element, so a flood (an automation moving faders thirty times
// a second, a screen built anew) makes every key heard seconds late. A change is told at once
// while the budget holds, and otherwise coalesced: the latest text of each element is told when
// the budget allows, the focused control's before the others', and among the others the one told
// least lately first.
namespace AccessibleEventRate {
// Changes of controls other than the focused one: up to `burst` at once, then `perSecond`.
inline constexpr int burst = 12;
inline constexpr double perSecond = 4;
// Changes of the focused control, counted apart so the others never hold them back: a key's step
// of a fader is told at once, a control moved by an automation under the focus a few times a
// second.
inline constexpr int focusBurst = 8;
inline constexpr double focusPerSecond = 6;
// A run of changes of one control (a key held on a fader, a readout counting): a change that comes
// within `runPause` of the control's last one waits until the control has stood still that long,
// and at most `runHold`, so that a reader, which speaks each text it was sent, ends the run on
// its last value rather than on the older ones sent while it went on.
inline constexpr std::chrono::milliseconds runPause{120};
inline constexpr std::chrono::milliseconds runHold{1000};
}  // namespace AccessibleEventRate

// Installs (once) the gate every accessibility event of the application passes on its way to
// Qt's bridge:
// - a new name or description reaches the bus with its new text (Qt sends the element itself,
//   which Orca 43 cannot speak);
// - changes (names, descriptions, values, checked, enabled, selected and expanded states) are
//   told within the rate above; a change of a control that has never been shown is not told, as
//   no reader can know it, nor one of a running readout (makeAccessibleRunningReadout) or of a
//   part of an element that reads as one; a hidden control's change waits until it shows;
// - a change is told once the event that made it has been handled, with the control's texts as
//   they then are: a text made of several parts (a picker's item and its tooltip, a value and
//   the help beside it) is told once, whole, after every part has changed; a control's value and
//   description are told together, the description, which carries the text, last;
// - a control and everything in it shown or hidden at once is told as one change of the outer
//   one, not one per widget inside;
// - a field's caret and selection moved as the focus comes to it (a line field selects its text
//   on Tab) or leaves it (it drops its selection) are not told ahead of the new focus: a reader
//   reads them as it meets the field, and has left the field it leaves; they are told only when
//   no focus is. A spin box or an editable drop-down is such a field through the line field
//   inside it, and a step of its value (which selects the new text) is told as the value alone;
// - everything else (focus, text, structure) passes at once, after what is still waiting of the
//   same element, so a reader meets the focused control with its texts up to date.
void installAccessibleEventGate();

// Tells that `control`'s expanded state changed, as the pair of states a reader keeps: a fold
// opened is no longer collapsed, a fold shut is collapsed again. Told through the gate.
void tellAccessibleExpandedChanged(QWidget& control);

}  // namespace kova
