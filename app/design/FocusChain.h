#pragma once

#include <vector>

class QScrollArea;
class QString;
class QWidget;

namespace kova {

// Whether Tab stops at the widget, as Qt's own Tab decides: it takes the focus from Tab, it is
// shown and enabled in its window, and it passes the focus to no proxy.
bool isTabStop(const QWidget& widget);

// The first widget inside `container` that Tab stops at, in the order Tab goes; none without one.
QWidget* firstTabStop(QWidget& container);

// A widget made anew joins the end of its window's focus chain, wherever it is shown: a view that
// makes its controls anew (a row of buttons, chips or cards rebuilt, an editor swapped in) calls
// this after each rebuild. The controls inside `inOrder`'s widgets then follow `container` in the
// order Tab goes, widget after widget as given, the controls inside each in the order they had,
// so Tab meets them where they are shown.
void keepTabOrder(QWidget& container, const std::vector<QWidget*>& inOrder);
// The same, in the order of the container's layout, nested layouts included.
void keepTabOrder(QWidget& container);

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
