#include "features/automation/builder/VisualBuilderState.h"
#include "design/UserText.h"

#include <QLocale>

#include "design/ShortenedText.h"
#include "files/NameRule.h"
#include "files/ScriptTextCap.h"

#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBImporter.h"
#include "features/automation/builder/VBJSON.h"
#include "library/LibraryJSON.h"
#include "library/LibraryStore.h"
#include "library/LibraryText.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// A name as a notice shows it: a stored name can be megabytes long.
std::string noticeName(const std::string& name) { return UserText::name(shortenedText(name, 200)).toStdString(); }

std::size_t rampCount(const std::vector<VBBlock>& blocks) {
    std::size_t total = 0;
    VBTree::forEach(blocks, [&total](const VBBlock& block) {
        if (const auto* o = block.kind.as<VBKind::Over>()) total += o->ramps.size();
    });
    return total;
}

}  // namespace

std::optional<std::string> VisualBuilderState::tooLargeToShow(const std::vector<VBBlock>& blocks) {
    const std::string most = QLocale(QLocale::English).toString(maxOpenedBlocks).toStdString();
    if (VBTree::count(blocks) > maxOpenedBlocks) return "more than " + most + " blocks";
    if (rampCount(blocks) > static_cast<std::size_t>(maxOpenedBlocks)) return "more than " + most + " ramps";
    return std::nullopt;
}

VisualBuilderState::VisualBuilderState(QObject* parent) : QObject(parent) {
    source_ = VBCodegen::source(graph_);
    result_ = ScriptCompiler::compile(source_, Capabilities::full());
}

std::optional<std::string> VisualBuilderState::json(const VBGraph& graph) {
    return VBJSON::write(graph);
}

void VisualBuilderState::setGraph(const VBGraph& graph) {
    if (graph == graph_) return;
    graph_ = graph;
    graphText_.reset();
    Q_EMIT graphChanged();
}

void VisualBuilderState::setSource(std::string source) {
    if (source == source_) return;
    source_ = std::move(source);
    Q_EMIT sourceChanged();
}

void VisualBuilderState::setImportFailure(std::optional<std::string> failure) {
    if (failure == importFailure_) return;
    importFailure_ = std::move(failure);
    Q_EMIT importFailureChanged();
}

void VisualBuilderState::setSaved(std::vector<LibraryDocument> saved) {
    if (saved == saved_) return;
    saved_ = std::move(saved);
    Q_EMIT savedChanged();
}

void VisualBuilderState::setStoredJSON(std::optional<std::string> text) {
    if (text == storedJSON_) return;
    storedJSON_ = std::move(text);
    Q_EMIT storedJSONChanged();
}

void VisualBuilderState::setOpening(bool opening) {
    if (opening == openPending_) return;
    openPending_ = opening;
    Q_EMIT openingChanged();
}

void VisualBuilderState::replace(const VBGraph& graph) {
    if (openPending_) return;
    setGraph(graph);
    setSource(VBCodegen::source(graph_));
    result_ = ScriptCompiler::compile(source_, Capabilities::full());
    Q_EMIT resultChanged();
}

void VisualBuilderState::update(const UUID& id, const std::function<void(VBKind&)>& edit) {
    if (openPending_) return;
    VBGraph edited{graph_.name, graph_.quantize, graph_.blocks};
    VBTree::update(id, edited.blocks, edit);
    if (edited == graph_) return;
    replace(edited);
}

void VisualBuilderState::rename(const std::string& name) {
    if (openPending_ || name == graph_.name) return;
    replace(VBGraph{name, graph_.quantize, graph_.blocks});
}

void VisualBuilderState::setQuantize(StartQuantize quantize) {
    if (openPending_ || quantize == graph_.quantize) return;
    replace(VBGraph{graph_.name, quantize, graph_.blocks});
}

bool VisualBuilderState::hasUnsavedChanges() const {
    if (!graphText_) graphText_ = json(graph_);
    const std::optional<std::string>& text = *graphText_;
    // Without text the graph cannot be saved, so it must not look saved.
    if (!text) return true;
    if (text == storedJSON_) return false;
    return !graph_.isPristine();
}

void VisualBuilderState::save(AppModel& model) {
    // The graph on screen is about to be replaced: stored now, it would be saved as the one opened.
    if (openPending_) return;
    const std::optional<std::string> text = json(graph_);
    if (!text) {
        model.showNotice(notFiniteNotice);
        return;
    }
    const std::string name = LibraryText::trimmed(graph_.name);
    if (name.empty()) {
        model.showNotice("Name the automation before saving the graph.");
        return;
    }
    // A graph is stored only as one the builder opens again: past what it shows, the graph saved
    // could never come back to the screen.
    if (const auto excess = tooLargeToShow(graph_.blocks)) {
        model.showNotice("The graph is too large to be saved: it has " + *excess + ".");
        return;
    }
    // The library refuses text past its caps, and then could never give the graph back.
    if (!VBJSON::fitsLibrary(*text)) {
        model.showNotice(text->size() > libraryjson::maxTextBytes
                             ? "The graph is too large to be saved."
                             : "The graph is nested too deeply to be saved.");
        return;
    }
    try {
        model.session().library().saveDocument(DocumentKind::visualGraph, name, *text);
    } catch (const std::exception& e) {
        model.showNotice(e.what());
        return;
    }
    setStoredJSON(*text);
    reloadSaved(model);
    model.showNotice("Graph \"" + noticeName(name) + "\" saved");
}

namespace {

// A stored graph made ready off the interface thread: decoded, its script generated and
// compiled, and its text as the builder writes it.
struct OpenedGraph {
    bool decoded = false;
    std::optional<std::string> tooLarge;  // what the graph has more of than the builder shows
    VBGraph graph;
    std::string source;
    CompileResult result;
    std::optional<std::string> text;
};

}  // namespace

void VisualBuilderState::open(const LibraryDocument& document, AppModel& model) {
    const std::uint64_t request = ++openRequest_;
    setOpening(true);
    const auto install = [this, request, name = document.name, &model](OpenedGraph opened) {
        if (request != openRequest_) return;
        setOpening(false);
        if (!opened.decoded) {
            model.showNotice("The saved graph \"" + noticeName(name) + "\" could not be read.");
            return;
        }
        if (opened.tooLarge) {
            const std::string refused =
                "The saved graph \"" + noticeName(name) + "\" is too large to open: it has " + *opened.tooLarge;
            // An earlier version saved graphs of any size: the script is still the user's work, and
            // the editor takes a script of any number of blocks.
            if (ScriptTextCap::breach(opened.source)) {
                model.showNotice(refused + ".");
                return;
            }
            model.openInEditor(name, opened.source, ScriptRecord::Origin::user);
            model.showNotice(refused + "; its script is opened in the editor.");
            Q_EMIT openedAsScript();
            return;
        }
        if (!(opened.graph == graph_)) {
            graph_ = std::move(opened.graph);
            graphText_ = opened.text;  // made off the interface thread with the rest
            Q_EMIT graphChanged();
        }
        setSource(std::move(opened.source));
        result_ = std::move(opened.result);
        Q_EMIT resultChanged();
        setStoredJSON(std::move(opened.text));
        setImportFailure(std::nullopt);
    };
    const bool submitted = model.runInBackground(
        this,
        [stored = document.json, storedName = document.name] {
            OpenedGraph opened;
            try {
                opened.graph = VBJSON::readGraph(stored);
            } catch (const std::exception&) {
                return opened;
            }
            opened.decoded = true;
            // An older version stored a graph named with a NUL under the name before the NUL: it
            // goes by that name, so that saving it reaches its own document and its script is
            // named as the library lists it.
            if (NameRule::hasNul(opened.graph.name)) opened.graph.name = storedName;
            // Each block is a card of its own on screen, and each ramp a row, made on the
            // interface thread.
            opened.tooLarge = tooLargeToShow(opened.graph.blocks);
            opened.source = VBCodegen::source(opened.graph);
            if (opened.tooLarge) return opened;
            opened.result = ScriptCompiler::compile(opened.source, Capabilities::full());
            opened.text = VisualBuilderState::json(opened.graph);
            return opened;
        },
        install);
    if (!submitted) setOpening(false);
}

void VisualBuilderState::importScript(const std::string& source, AppModel& model) {
    if (const auto why = ScriptTextCap::storeBreach(source)) {
        setImportFailure(std::string(*why));
        return;
    }
    auto imported = VBImporter::graph(source);
    if (const auto* failure = std::get_if<VBImportFailure>(&imported)) {
        setImportFailure(failure->message());
        return;
    }
    const VBGraph& graph = std::get<VBGraph>(imported);
    // Refused as a stored graph of as many is: each block would be a card of its own, and each
    // ramp a row, made on the interface thread (4,000 blocks held it for a minute).
    if (const auto excess = tooLargeToShow(graph.blocks)) {
        setImportFailure(VBImportFailure{"A script of " + *excess, 0}.message());
        return;
    }
    ++openRequest_;  // the import replaces a stored graph still on its way
    setOpening(false);
    replace(graph);
    setStoredJSON(std::nullopt);
    setImportFailure(std::nullopt);
    const int count = VBTree::count(graph.blocks);
    model.showNotice("Imported " + std::to_string(count) + " block" + (count == 1 ? "" : "s") +
                     " from the script");
}

void VisualBuilderState::reloadSaved(AppModel& model) {
    const std::uint64_t request = ++listRequest_;
    listPending_ = true;
    LibraryStore& library = model.session().library();
    const bool submitted = model.runInBackground(
        this,
        [&library] {
            try {
                return library.documents(DocumentKind::visualGraph);
            } catch (const std::exception&) {
                return std::vector<LibraryDocument>();
            }
        },
        [this, request](std::vector<LibraryDocument> saved) {
            if (request != listRequest_) return;
            listPending_ = false;
            setSaved(std::move(saved));
        });
    if (!submitted) listPending_ = false;
}

void VisualBuilderState::newGraph() {
    ++openRequest_;  // a stored graph still on its way is no longer wanted
    setOpening(false);
    replace(VBGraph{});
    setStoredJSON(std::nullopt);
    setImportFailure(std::nullopt);
}

void VisualBuilderState::deleteSaved(const LibraryDocument& document, AppModel& model) {
    try {
        model.session().library().deleteDocument(document.id);
    } catch (const std::exception& e) {
        model.showNotice(e.what());
        return;
    }
    reloadSaved(model);
}

void VisualBuilderState::dismissImportFailure() {
    setImportFailure(std::nullopt);
}

}  // namespace kova

#include "moc_VisualBuilderState.cpp"
