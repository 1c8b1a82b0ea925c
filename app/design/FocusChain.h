#pragma once

class QScrollArea;
class QString;
class QWidget;

namespace kova {

// Whether Tab stops at the widget, as Qt's own Tab decides: it takes the focus from Tab, it is
// shown and enabled in its window, and it passes the focus to no proxy.
bool isTabStop(const QWidget& widget);

// The first widget inside `container` that Tab stops at, in the order Tab goes; none without one.
QWidget* firstTabStop(QWidget& container);

// A widget made anew joins the end of its window's focus chain, wherever it is shown. A view
// that makes controls anew (a row of buttons, chips or cards rebuilt, a screen or a pane built in
// steps, an editor swapped in) calls this on the widget that holds them once they are in place:
// Tab then goes through every control under `changed` where it is shown, after the control shown
// just before it, each container's controls together after the container, in its layout's order
// (a splitter's in its order; those placed by hand from the top, then from the left). The rest of
// the window keeps the order earlier calls gave it, so the cost follows what `changed` holds, and
// nothing moves when its controls are already in place.
void keepTabOrder(QWidget& changed);

// A pane that scrolls what no control of its own reaches (a page of text, a wide table) keeps its
// Tab stop, named `name` as its screen names it, so the arrows and Page Down scroll it; other
// scroll areas are no Tab stops (AppStyle).
void scrollByKeys(QScrollArea& area, const QString& name);

// In every text editor of the application that keeps Tab for its text (the script editor
// indents with it), Ctrl+Tab moves the focus on to the next control and Ctrl+Shift+Tab back to
// the previous one, as text views do on the desktop; in the other editors they do the same as
// Tab and Shift+Tab. Installed once for the whole application.
void installTextEditorTabKeys();

}  // namespace kova
