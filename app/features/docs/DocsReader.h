#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QKeySequence>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace kova {

class AppModel;
class DocsButton;
class DocsStore;
class MarkdownNodeView;
struct DocChapter;

// The reader of one chapter: a header (place in the contents, title, "On this page", text size),
// a rule and the scrolling body of rendered nodes ending in the previous and next cards.
//
// Design: main thread. Node views are built lazily, in document order, as the body scrolls
// towards their place (and up to a node a scroll request names), and then kept; a new mark
// rebuilds only the node that loses it and the one that gains it. A scroll request scrolls after
// a first delay (60 ms) and again after a second (220 ms); a newer request cancels the waiting
// steps of the older one. The screen builds a new reader for another chapter or text scale.
class DocsReader : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const std::string& file, const std::optional<std::string>& anchor)> open;
        std::function<void()> larger;
        std::function<void()> smaller;
    };

    DocsReader(DocsStore& store, AppModel* model, const DocChapter& chapter, double rawScale, Actions actions,
               QWidget* parent = nullptr);

    const std::string& file() const { return file_; }
    double scale() const { return style_.scale; }
    QScrollArea* body() const { return body_; }
    // Node views built so far (null where not yet built), one per top-level node.
    const std::vector<MarkdownNodeView*>& nodeViews() const { return views_; }
    MarkdownNodeView* nodeView(int id);
    int builtCount() const { return built_; }

    // Follows the store's mark and scroll request.
    void followMark();
    void followScrollRequest();
    // Scrolls the node to the top of the body at once (building the views up to it).
    void scrollToNode(int id);
    // The first node shown at the top of the body, to keep the place across a rebuild.
    std::optional<int> topNode() const;

    static void setScrollDelays(std::chrono::milliseconds first, std::chrono::milliseconds second);

    // "Chapter n of m", the percentage text and the smaller/larger enabling, for tests.
    static QString percentText(double rawScale);

private:
    QWidget* buildHeader(const DocChapter& chapter, double rawScale);
    QWidget* buildFooter();
    void buildUpTo(std::size_t count);
    void fillVisible();
    MarkdownNodeView* makeView(std::size_t index);

    DocsStore& store_;
    AppModel* model_;
    Actions actions_;
    std::string file_;
    const DocChapter& chapter_;
    MarkdownStyle style_;
    QScrollArea* body_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* footer_ = nullptr;
    std::vector<MarkdownNodeView*> views_;
    std::size_t built_ = 0;
    int pendingToken_ = -1;
    bool filling_ = false;
};

// The keys of the larger and smaller text steps: the screen binds them, the reader's buttons name
// them as this platform writes them.
QKeySequence docsLargerTextKey();
QKeySequence docsSmallerTextKey();
// The clamped text scale: 0.8 … 1.8, a value that is not a number counting as 0.8.
double clampedDocsScale(double raw);
// One step of the text size from a raw value: ±0.1, rounded to one decimal (halves away from
// zero), clamped.
double steppedDocsScale(double raw, double step);

}  // namespace kova
