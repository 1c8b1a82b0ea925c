#pragma once

#include <QTextEdit>

#include <vector>

#include "design/ScriptHighlighter.h"

namespace kova {

// Script text shown read-only with its token colours: selectable, wrapped, monospaced. The
// colours follow the appearance.
class HighlightedSource : public QTextEdit {
    Q_OBJECT
public:
    explicit HighlightedSource(QWidget* parent = nullptr);
    void setSource(const QString& text);
    const QString& source() const { return source_; }

private:
    void refill();

    QString source_;
    // The runs the document shows, so a new text rewrites only the runs that changed: an edit of
    // one value in a long generated script lays out one line, not the whole text.
    std::vector<HighlightedRun> runs_;
};

}  // namespace kova
