#pragma once

#include <QPlainTextEdit>

#include <vector>

#include "design/ScriptHighlighter.h"

namespace kova {

// Script text shown read-only with its token colours: selectable, wrapped, monospaced. The
// colours follow the appearance. A plain-text view: its layout works line by line on demand, so
// a long script is laid out only where it is shown, and a new version re-lays only what changed.
class HighlightedSource : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HighlightedSource(QWidget* parent = nullptr);
    void setSource(const QString& text);
    const QString& source() const { return source_; }

    // One stretch of runs to replace: before[oldFrom, oldTo) becomes after[newFrom, newTo).
    struct RunHunk {
        std::size_t oldFrom, oldTo, newFrom, newTo;
    };
    // The stretches where two run lists differ, in order; between them the runs are equal.
    static std::vector<RunHunk> differingRuns(const std::vector<HighlightedRun>& before,
                                              const std::vector<HighlightedRun>& after);

private:
    void refill();

    QString source_;
    // The runs the document shows, so a new text rewrites only the runs that changed: an edit of
    // one value in a long generated script lays out one line, not the whole text.
    std::vector<HighlightedRun> runs_;
};

}  // namespace kova
