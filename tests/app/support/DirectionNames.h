#pragma once

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova::test {

// Names as a file's tags or a user may give them, holding explicit direction controls: an
// override closed inside the name, and one left open, which reverses everything after it on its
// line. Shown through UserText::name, each reads "evil" in its logical order, set apart in a
// direction isolate.
inline const std::vector<std::string> directionNames = {"\u202Eevil\u202C rtl", "\u202Eevil"};

// A text a place shows: one it hands to Qt (a label's, a cell's, a menu item's, a question's),
// or a run it painted.
struct Shown {
    std::string where;
    QString text;
    bool painted = false;
    bool rightToLeft = false;  // of a painted run
};

inline Shown given(const std::string& where, const QString& text) { return {where, text}; }
// Every run of text the widget paints, with its children; one empty run when it paints none, so
// that a place showing nothing fails rather than goes unlisted.
std::vector<Shown> painted(const std::string& where, const QWidget& widget);

// Where the texts show a name other than in its logical order, isolated: a place that shows no
// "evil" at all, a text that keeps an override or an embedding, a text given to Qt that does not
// set the name in an isolate or lays out any character left of the one before it, and a painted
// run laid out right to left (every other text of these screens is left to right). One line each.
std::vector<std::string> directionFaults(const std::vector<Shown>& shown);
// Success when there is no fault; otherwise every fault, one a line.
::testing::AssertionResult readInOrder(const std::vector<Shown>& shown);

}  // namespace kova::test
