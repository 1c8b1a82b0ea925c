#pragma once

#include "design/ContinuousControl.h"

#include <QAccessible>

class QAbstractButton;
class QAccessibleInterface;
class QMenu;
class QString;
class QWidget;

namespace kova {

class ProgressBar;

// Installs (once) the accessibility factory of the design system's custom-drawn controls: each
// knob, fader, meter and chip is one element whose value is its "accessibleValue" property, and
// knobs and faders offer the increase and decrease actions. The status strip's master clock and
// record indicator are value elements the same way, and so is any button given a value or a
// selected state with the functions below. Every progress bar reads its text as its value.
//
// Every line edit's text set through assistive technology goes in as typed text
// (FieldAccessibility.h).
//
// An element offers only actions that act: a disabled control offers none, and a number only
// read (a meter, a progress bar, a disabled fader) is no value interface, since Qt's bridge lists
// Increase and Decrease for every element with one; its figure is read in the description.
void installControlAccessibility();

// A button that opens `menu` when pressed (a toolbar's pull-down, a split button): a button menu
// whose Press does what a click or Space does and whose ShowMenu opens the menu, each after the
// answer to the screen reader (a menu's own loop never holds up the bus); while the menu is open
// it is the button's last child, where a screen reader finds its items. Qt leaves a popup out of
// the application's windows, so without that the items are out of reach.
void setAccessibleMenu(QAbstractButton& button, QMenu* menu);
// A widget whose context menu holds actions of its own (a script's row, a hot cue pad, a source
// in the sidebar): its element offers ShowMenu, which opens that menu as a right click does, and
// holds it as its last child while it is open. `offered` false takes it back (a source whose
// menu would be empty).
void offerContextMenu(QWidget& widget, bool offered = true);
// For elements made elsewhere (the deck's, the sidebar's): whether the widget offers a context
// menu, opening it, and the open menu's element (null while none is open from there).
bool offersContextMenu(const QWidget& widget);
void openContextMenu(QWidget& widget);
QAccessibleInterface* openMenuElement(const QWidget& widget);
// The same for one row of an item view, whose context menu opens at the row: `at` in the view's
// viewport.
void openRowMenu(QWidget& view, int row, QPoint at);
QAccessibleInterface* openRowMenuElement(const QWidget& view, int row);
// A widget that stands for a whole of another kind than a plain container: a window of its own
// (the settings window) or the list its rows make (the library's sources). Call it before the
// widget is first named: Qt keeps the first element made for a widget.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);
// A button that only shows text (a status bar's caret position, a code block's language) reads
// as a label and offers no Press while not pressable; a pressable one is a push button.
void setAccessiblePressable(QAbstractButton& button, bool pressable);

// Screens refresh their texts 30 times a second; each of these tells assistive technology (and
// pays for it) only when the text really changed.
void showAccessibleName(QWidget& widget, const QString& name);
void showAccessibleDescription(QWidget& widget, const QString& description);
// The same as setAccessibleValue (below), for the screens' refreshes.
void showAccessibleValue(QWidget& widget, const QString& value);
void showToolTip(QWidget& widget, const QString& text);
// A control's value ("on", "shown", a source's title, "-24.0 decibels") and its selected state,
// read by assistive technology as the value and the selected state of the element, not as a
// description. A choice given no value reads "selected" or "not selected" as its value. A button, a slider or a progress bar becomes one element that reads them; a
// slider keeps its numeric value and steps for the tools that move it. Each change is told once:
// a value as a value change (where the element offers its number) and a new description, a
// selected state as a selection (and not again as the description that reads it).
void setAccessibleValue(QWidget& control, const QString& value);
// The same value, read whenever a reader asks but not told: the part of a value that runs by
// itself (a recording's time on its button), whose other changes are told with setAccessibleValue.
void setAccessibleRunningValue(QWidget& control, const QString& value);
void setAccessibleSelected(QWidget& control, bool selected);
// An on/off control (a chip, an effect's power, a favourite): a check box, checked while on, its
// value "on" or "off", toggled by its Toggle action; a change is told once, as the checked state's.
void setAccessibleOn(QWidget& control, bool on);
// A control that shows or folds something (a category of presets, a side panel): expandable,
// expanded or collapsed, with `value` ("expanded", "shown") its value text; a change is told as
// the pair of the expanded and collapsed states, and the value text with it is not told again.
void setAccessibleExpanded(QWidget& control, bool expanded, const QString& value);
// Tells that the value text of a control whose element reads it itself (a knob, a fader, a
// deck's pad) changed, as setAccessibleValue tells it.
void tellAccessibleValueChanged(QWidget& control);
// Tells that the selected state of a widget whose element reads it itself changed.
void tellAccessibleSelected(QWidget& control);
// A readout that changes many times a second while it runs (a peak level, a playing time, the
// processing load): its value is read whenever it is asked for but no change is told, so a
// screen reader resting on it is not made to speak thirty times a second.
void makeAccessibleRunningReadout(QWidget& readout);
bool isAccessibleRunningReadout(const QWidget& widget);
// Whether the widget's element stands for its parts as well (a readout's two lines, a button's
// painted parts), so that no reader reaches those parts and a change of theirs is told to nobody.
bool accessibleElementHoldsItsParts(const QWidget& widget);
// A slider whose positions stand for steps of a unit (half decibels, say): tools that read or set
// its value over the value interface see and give the unit, `unitsPerPosition` a position.
void setAccessibleValueScale(QWidget& slider, double unitsPerPosition);

// A widget that paints one line of shown text (a title, an artist, a caption, a readout's figure)
// reads as a label whose name is that text, as a screen reader reads any shown text. Call it
// first thing in the widget's construction: Qt keeps the first element made for a widget.
void makeAccessibleText(QWidget& widget);
// A passing notice over the window reads as a notification named by its text (its accessible
// name). announceNotice tells a screen reader to speak it now: Qt 6.4's bridge passes no alert or
// announcement event on, but a notification that shows is spoken, so the notice is shown to it
// again, also when the same text is posted while it is up.
void makeAccessibleNotice(QWidget& widget);
void announceNotice(QWidget& widget);
// Has a screen reader speak `text` now, as a notice of the window that holds `context`, without
// showing anything: what the screen already shows (a field's refusal in its tooltip, the screen a
// section change brings) told to a user who does not see it.
void announce(QWidget& context, const QString& text);
// A group of texts read as one element whose children are ignored (a fact's title over its value,
// a readout's two lines): a label named by its accessible name, its value given with
// setAccessibleValue, so the name stays while the value changes.
void makeAccessibleReadout(QWidget& group);

// A control that shows a number a DJ reads or sets (a stepper, a trim handle, a progress bar)
// offers it over the value interface in its own unit (milliseconds, percent, requests), with its
// range and step; a value set there goes through `set`, as the control's own input does. Without
// `set` the value is read only. The control becomes one element (its inner buttons stay elements
// of their own) and, for a widget that is no slider, gains the increase and decrease actions.
using AccessibleNumber = ContinuousControl::Units;
void setAccessibleNumber(QWidget& control, AccessibleNumber number);
// A progress bar that counts in its own steps (tracks, thousandths) reads percent done as its
// number, as the bar shows it; a bar not yet given a value, or one that only says it is busy,
// reads 0.
void setAccessiblePercent(ProgressBar& bar);
// The number a control was given, for elements of its own kind that offer it; none without one.
const AccessibleNumber* accessibleNumber(const QWidget& control);

// What a Linux screen reader hears of an element besides its name. The accessibility bridge
// passes on an element's name and description, but not the value text of a button, a readout or
// a cell, so the value leads the description, followed by the parts of the element's own
// description that do not repeat it.
QString describedValue(const QString& value, const QString& description);

}  // namespace kova
