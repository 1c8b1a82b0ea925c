/*
 * Judges whether texts holding an awkward name still read left to right, and words each failure
 * for a test report. painted turns a widget's painted runs into records, and directionFaults takes
 * those together with texts handed to Qt and checks each kind in its own way. A place passes when
 * at least one of its records holds the name and none has a fault. readInOrder wraps the resulting
 * list for an assertion. The layout check measures with the application's font, so a QApplication
 * must exist first.
 */
#include "DirectionNames.h"

#include <QApplication>
#include <QTextLayout>

#include <algorithm>
#include <set>

#include "PaintedText.h"

namespace kova::test {

namespace {

const QString name = QStringLiteral("evil");

// Format characters are invisible in a report, so each is written as its code: U+202E becomes
// "<U+202E>".
std::string spelled(const QString& text) {
    std::string out;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Format)
            out += "<U+" + QString::number(c.unicode(), 16).toUpper().toStdString() + ">";
        else
            out += QString(c).toStdString();
    }
    return out;
}

// The range takes in the embeddings, the overrides and the mark that closes them; the isolate
// marks, U+2066 to U+2069, lie outside it and pass.
bool holdsOverride(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x202A && c.unicode() <= 0x202E; });
}

// Whether every character of the line stands right of the one before it, as in a line nothing
// reorders; format characters (the isolate's marks) take no room and are passed over.
bool laidOutInOrder(const QString& line) {
    QTextLayout layout(line, QApplication::font());
    layout.beginLayout();
    QTextLine laid = layout.createLine();
    // Wide enough that the text stays on one line, which keeps the x positions comparable.
    laid.setLineWidth(1e6);
    layout.endLayout();
    double last = -1e9;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // The second half of a surrogate pair has no position of its own, so comparing it would
        // report a false step back.
        if (line[i].category() == QChar::Other_Format || line[i].isLowSurrogate()) continue;
        const double x = laid.cursorToX(static_cast<int>(i));
        if (x <= last) return false;
        last = x;
    }
    return true;
}

}  // namespace

std::vector<Shown> painted(const std::string& where, const QWidget& widget) {
    std::vector<Shown> out;
    for (const PaintedRun& run : paintedRuns(widget)) out.push_back({where, run.text, true, run.rightToLeft});
    // A place that paints nothing still counts as a place, so it fails for not showing the name.
    if (out.empty()) out.push_back({where, QString(), true, false});
    return out;
}

std::vector<std::string> directionFaults(const std::vector<Shown>& shown) {
    std::vector<std::string> faults;
    std::vector<std::string> places;
    std::set<std::string> showing;
    for (const Shown& s : shown) {
        // Kept in order of first appearance, so missing names are reported in the order the test
        // listed its places.
        if (std::find(places.begin(), places.end(), s.where) == places.end()) places.push_back(s.where);
        if (s.text.contains(name)) showing.insert(s.where);
        const std::string text = "\"" + spelled(s.text) + "\"";
        if (holdsOverride(s.text)) faults.push_back(s.where + ": keeps a direction override: " + text);
        if (s.painted) {
            if (s.rightToLeft) faults.push_back(s.where + ": painted right to left: " + text);
            continue;
        }
        for (const QString& line : s.text.split(QLatin1Char('\n'))) {
            if (!line.contains(name)) continue;
            // An isolate opened before the name and closed after it.
            const qsizetype at = line.indexOf(name);
            // The nearest opening mark before the name counts, and the first closing mark after it
            // must not come before the name. With the marks at 0 and 3 and the name at 5, 3 < 5 is
            // a fault; a missing closing mark gives -1 and fails too.
            const qsizetype opened = line.lastIndexOf(QChar(0x2068), at);
            if (opened < 0 || line.indexOf(QChar(0x2069), opened) < at)
                faults.push_back(s.where + ": the name is not set in an isolate: " + text);
            if (!laidOutInOrder(line)) faults.push_back(s.where + ": reads out of order: " + text);
        }
    }
    for (const std::string& place : places)
        if (!showing.count(place)) faults.push_back(place + ": the name is not shown");
    return faults;
}

::testing::AssertionResult readInOrder(const std::vector<Shown>& shown) {
    const std::vector<std::string> faults = directionFaults(shown);
    if (faults.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (const std::string& fault : faults) result << "\n" << fault;
    return result;
}

}  // namespace kova::test
