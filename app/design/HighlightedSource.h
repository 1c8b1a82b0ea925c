#pragma once

#include <QPlainTextEdit>

class QTimer;

#include <cstdint>
#include <functional>
#include <vector>

#include "design/ScriptHighlighter.h"

namespace kova {

// Script text shown read-only with its token colours: selectable, wrapped, monospaced. The
// colours follow the appearance. A plain-text view: its layout works line by line on demand, so
// a long script is laid out only where it is shown, and a new version re-lays only what changed.
class HighlightedSource : public QPlainTextEdit {
    Q_OBJECT
public:
    // A text with its runs worked out and their formats not yet given: made on any thread.
    struct Coloured {
        QString text;
        std::vector<HighlightedRun> runs;
    };
    static Coloured colour(const QString& text);
    // Runs `work` off the interface thread, then `apply` with its result back on it while `guard`
    // lives; false when nothing was submitted (the pool has stopped).
    using Background = std::function<bool(QObject* guard, std::function<Coloured()> work,
                                          std::function<void(Coloured)> apply)>;

    explicit HighlightedSource(QWidget* parent = nullptr);
    // With a background, a long text is lexed there and shown when its colours arrive; the text
    // shown until then stays, and a text given later drops the one on its way.
    void setBackground(Background background) { background_ = std::move(background); }
    void setSource(const QString& text);
    // Shows a text coloured elsewhere (by `colour`), dropping any text still on its way.
    void setSource(Coloured coloured);
    // The text shown.
    const QString& source() const { return source_; }
    // A text given is still being coloured off the interface thread, or put in the view.
    bool colouringPending() const { return pending_ || filled_ < runs_.size(); }
    // Texts this long or longer are coloured in the background when there is one: a shorter one
    // lexes in well under a frame, and shows at once.
    static constexpr qsizetype backgroundLength = 16 * 1024;

    // One stretch of runs to replace: before[oldFrom, oldTo) becomes after[newFrom, newTo).
    struct RunHunk {
        std::size_t oldFrom, oldTo, newFrom, newTo;
    };
    // The stretches where two run lists differ, in order; between them the runs are equal.
    static std::vector<RunHunk> differingRuns(const std::vector<HighlightedRun>& before,
                                              const std::vector<HighlightedRun>& after);

private:
    void showColoured(Coloured coloured);
    void refill();
    void fillSome();

    Background background_;
    std::uint64_t generation_ = 0;  // of the newest text given
    bool pending_ = false;
    QString source_;
    // The runs the document shows, so a new text rewrites only the runs that changed: an edit of
    // one value in a long generated script lays out one line, not the whole text.
    std::vector<HighlightedRun> runs_;
    // A whole new text is put in the view a few milliseconds at a time, from the top, which is
    // what shows first: 256 KB of coloured runs at once held the window for a tenth of a second.
    std::size_t filled_ = 0;  // runs in the document
    QTimer* fill_;
};

}  // namespace kova
