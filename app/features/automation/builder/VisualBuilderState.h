#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "features/automation/builder/VBModel.h"
#include "library/LibraryDocument.h"
#include "script/compiler/ScriptCompiler.h"

namespace kova {

class AppModel;

// The visual builder's one model object: the graph being edited, the script generated from it
// and that script's compile result, the last failed import, the graphs saved in the library and
// the text of the version last saved or opened. Every change of the graph goes through
// replace() (or update(), which calls it), so the source and the result always belong to the
// graph on screen. Main thread only; every operation is synchronous.
//
// A field's signal is emitted only when its value changed, except resultChanged, which follows
// every compile.
class VisualBuilderState : public QObject {
    Q_OBJECT

public:
    explicit VisualBuilderState(QObject* parent = nullptr);

    const VBGraph& graph() const { return graph_; }
    const std::string& source() const { return source_; }
    const CompileResult& result() const { return result_; }
    const std::optional<std::string>& importFailure() const { return importFailure_; }
    const std::vector<LibraryDocument>& saved() const { return saved_; }

    // Sets the graph and regenerates and recompiles its script at once. Like every edit below
    // (update, rename, setQuantize, save), refused while a stored graph is opening: the opened
    // graph would replace it unseen.
    void replace(const VBGraph& graph);
    // Edits the kind of the block with this id, wherever it is nested; an edit that leaves the
    // graph equal (or an id no block has) changes nothing and compiles nothing.
    void update(const UUID& id, const std::function<void(VBKind&)>& edit);
    // A new name or start quantisation; nothing happens when it is the one the graph has.
    void rename(const std::string& name);
    void setQuantize(StartQuantize quantize);

    // Whether the graph's text differs from the text last saved or opened. The pristine graph
    // never counts as changed; a graph without text (it holds a number that is not finite)
    // always does, since it cannot be saved.
    bool hasUnsavedChanges() const;

    void save(AppModel& model);
    // Decodes the stored graph, generates its script and compiles it off the interface thread
    // (a stored graph can be megabytes), then installs all three at once; until then the graph on
    // screen takes no edit. Opening another graph, New Graph or an import before it arrives drops
    // it.
    void open(const LibraryDocument& document, AppModel& model);
    // The most blocks, nested ones included, and the most ramps, a graph may have to be saved,
    // opened or imported; a larger one is refused with a notice or the import's failure. A stored
    // graph past it (saved by an earlier version) opens as its script in the editor instead.
    static constexpr int maxOpenedBlocks = 1000;
    // What a graph has more of than the builder shows ("more than 1,000 blocks"); nothing when it
    // can be shown.
    static std::optional<std::string> tooLargeToShow(const std::vector<VBBlock>& blocks);
    // A script of more blocks or ramps than the builder shows is refused at once, with the reason.
    void importScript(const std::string& source, AppModel& model);
    // Re-reads the stored graphs off the interface thread; a library that fails gives an empty
    // list, silently. A list that arrives after a newer one was asked for is dropped.
    void reloadSaved(AppModel& model);
    // Whether a stored graph or the list of them is still being read.
    bool loading() const { return openPending_ || listPending_; }
    // Whether a stored graph is on its way: the graph on screen takes no edit until it arrives.
    bool opening() const { return openPending_; }
    // The pristine graph, nothing stored, no import failure.
    void newGraph();
    void deleteSaved(const LibraryDocument& document, AppModel& model);
    void dismissImportFailure();

    // The stored text of a graph, or nothing when it holds a number that is not finite.
    static std::optional<std::string> json(const VBGraph& graph);

    static inline const std::string notFiniteNotice =
        "The graph holds a number that is not finite and cannot be saved.";

Q_SIGNALS:
    void graphChanged();
    void sourceChanged();
    void resultChanged();
    void importFailureChanged();
    void savedChanged();
    // The text last saved or opened changed, so hasUnsavedChanges() may answer differently.
    void storedJSONChanged();
    void openingChanged();
    // A stored graph too large for the builder was opened as its script in the editor.
    void openedAsScript();

private:
    void setGraph(const VBGraph& graph);
    void setSource(std::string source);
    void setImportFailure(std::optional<std::string> failure);
    void setSaved(std::vector<LibraryDocument> saved);
    void setStoredJSON(std::optional<std::string> text);
    void setOpening(bool opening);

    VBGraph graph_;
    std::string source_;
    CompileResult result_;
    std::optional<std::string> importFailure_;
    std::vector<LibraryDocument> saved_;
    std::optional<std::string> storedJSON_;
    // The text of `graph_`, made once per graph rather than at every look at the unsaved state
    // (a stored graph can be megabytes); absent until first needed after a change.
    mutable std::optional<std::optional<std::string>> graphText_;
    std::uint64_t openRequest_ = 0;
    std::uint64_t listRequest_ = 0;
    bool openPending_ = false;
    bool listPending_ = false;
};

}  // namespace kova
