#pragma once

#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace kova::test {

// What a person looking at the widget would call broken: a visible child that is not inside its
// parent's rectangle (so the parent cuts it off), two visible siblings that overlap while each is
// or holds a control, and a label or button whose text does not fit (unless the widget is made
// to elide: its "kovaElides" property is true). A widget whose "kovaOverlay" property is true
// floats over its siblings by design (a drop overlay, a notice) and is exempt from the overlap
// rule. Scrolled content is exempt from the inside-parent rule: its viewport shows a part of it,
// but a scroll area whose content reaches past it with no scroll bar that way is a fault, unless
// it is made to scroll by other means (its "kovaScrollsWithoutBar" property is true). A stock
// tool button that opens its menu on a press is a fault too: its arrow sits over its label.
// Each fault is one line naming the widget.
// Also every fault of elisionFaults and compactLibraryFaults.
std::vector<std::string> layoutFaults(const QWidget& root);

// Text a widget draws shortened with "…" while it is not made to elide (its, or its scroll
// area's, "kovaElides" property is true): found by painting every visible widget on its own
// into a device that keeps the drawn text. A drawn text with "…" that is part of one of the
// widget's own whole texts (text, title, tooltip, accessible name, a combo box's items, an item
// view's cells) is written that way, not shortened.
// An item view that keeps one kind of cell to one line names its data role in its
// "kovaElidedRole" property: a drawn text that is the start of one of those cells, ending in "…",
// is that cell shortened by design; every other cut in the view is still a fault.
std::vector<std::string> elisionFaults(const QWidget& root);

// A compact library table (the studio's) with room for fewer than three whole rows.
std::vector<std::string> compactLibraryFaults(const QWidget& root);

// Why the widget is not wholly in view in the window that holds it: hidden, reaching past the
// window's edge, or cut off by an ancestor (a scroll area's viewport shows only part of it).
// Empty when a person sees all of it.
std::vector<std::string> outOfView(const QWidget& widget, const QWidget& window);

// Where a user's name (the hostile name of HostileNames.h) is shown other than literally: every
// visible label, button, tab, window title, tooltip, accessible name and item-view tooltip, and
// every item of the menus under the root (shown or not), that shows a part of the name must show
// all of it as typed: a label Qt reads as rich text, an ampersand taken for a mnemonic or shown
// doubled, or markup that reaches a tooltip unescaped is a fault. Reads texts only, never lays
// them out, so a fault is reported instead of freezing the test. Each fault is one line naming
// the widget.
std::vector<std::string> userTextFaults(const QWidget& root);

enum class LayoutCheck { assert, skip };

// Renders the widget (shown or not) into <build>/test-grabs/<suite>/<name>.png, where <suite>
// is the running GoogleTest suite, so a person can look at every screen without running the
// program, and (unless told to skip) fails the running test for every layout fault and every
// user-text fault; with a user-text fault nothing is rendered, since rendering a name read as
// rich text can hold the test for ever. Returns the
// file written; an empty path when it could not be written.
std::filesystem::path grabPng(QWidget& widget, const std::string& name, LayoutCheck check = LayoutCheck::assert);

}  // namespace kova::test
