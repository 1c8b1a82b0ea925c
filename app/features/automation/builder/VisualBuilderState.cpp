#include "features/automation/builder/VisualBuilderState.h"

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

void VisualBuilderState::replace(const VBGraph& graph) {
    setGraph(graph);
    setSource(VBCodegen::source(graph_));
    result_ = ScriptCompiler::compile(source_, Capabilities::full());
    Q_EMIT resultChanged();
}

void VisualBuilderState::update(const UUID& id, const std::function<void(VBKind&)>& edit) {
    VBGraph edited{graph_.name, graph_.quantize, graph_.blocks};
    VBTree::update(id, edited.blocks, edit);
    if (edited == graph_) return;
    replace(edited);
}

void VisualBuilderState::rename(const std::string& name) {
    if (name == graph_.name) return;
    replace(VBGraph{name, graph_.quantize, graph_.blocks});
}

void VisualBuilderState::setQuantize(StartQuantize quantize) {
    if (quantize == graph_.quantize) return;
    replace(VBGraph{graph_.name, quantize, graph_.blocks});
}

bool VisualBuilderState::hasUnsavedChanges() const {
    const std::optional<std::string> text = json(graph_);
    // Without text the graph cannot be saved, so it must not look saved.
    if (!text) return true;
    if (text == storedJSON_) return false;
    return !graph_.isPristine();
}

void VisualBuilderState::save(AppModel& model) {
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
    model.showNotice("Graph \"" + name + "\" saved");
}

void VisualBuilderState::open(const LibraryDocument& document, AppModel& model) {
    VBGraph decoded;
    try {
        decoded = VBJSON::readGraph(document.json);
    } catch (const std::exception&) {
        model.showNotice("The saved graph \"" + document.name + "\" could not be read.");
        return;
    }
    replace(decoded);
    setStoredJSON(json(decoded));
    setImportFailure(std::nullopt);
}

void VisualBuilderState::importScript(const std::string& source, AppModel& model) {
    if (!ScriptTextCap::fits(source)) {
        setImportFailure(std::string(ScriptTextCap::refusal));
        return;
    }
    auto imported = VBImporter::graph(source);
    if (const auto* failure = std::get_if<VBImportFailure>(&imported)) {
        setImportFailure(failure->message());
        return;
    }
    const VBGraph& graph = std::get<VBGraph>(imported);
    replace(graph);
    setStoredJSON(std::nullopt);
    setImportFailure(std::nullopt);
    const int count = VBTree::count(graph.blocks);
    model.showNotice("Imported " + std::to_string(count) + " block" + (count == 1 ? "" : "s") +
                     " from the script");
}

void VisualBuilderState::reloadSaved(AppModel& model) {
    try {
        setSaved(model.session().library().documents(DocumentKind::visualGraph));
    } catch (const std::exception&) {
        setSaved({});
    }
}

void VisualBuilderState::newGraph() {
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
