/*
 * Keeps code editors in a map keyed by document id and hands them out by reference or pointer. The
 * keeper parents itself to the model, which is how a later call finds it again, and its
 * constructor ties pruning to the model's document changes. A pointer from the lookup is good only
 * until its document is pruned.
 */
#include "features/automation/StudioEditors.h"

#include <set>

#include "shell/AppModel.h"

namespace kova {

StudioEditors& StudioEditors::of(AppModel& model) {
    if (auto* kept = model.findChild<StudioEditors*>(QString(), Qt::FindDirectChildrenOnly)) return *kept;
    return *new StudioEditors(model);
}

StudioEditors::StudioEditors(AppModel& model) : QObject(&model) {
    connect(&model, &AppModel::documentsChanged, this, [this, &model] { prune(model.documents()); });
}

CodeEditorController* StudioEditors::find(const QUuid& docID) const {
    const auto found = editors_.find(docID);
    return found == editors_.end() ? nullptr : found->second.get();
}

CodeEditorController& StudioEditors::keep(std::unique_ptr<CodeEditorController> editor) {
    // Copied before the move below empties the pointer, which must not be null.
    const QUuid id = editor->docID();
    // When the id is taken, the editor passed in is destroyed and the caller gets the earlier one.
    return *editors_.try_emplace(id, std::move(editor)).first->second;
}

void StudioEditors::prune(const std::vector<ScriptDocument>& open) {
    std::set<QUuid> ids;
    for (const ScriptDocument& document : open) ids.insert(document.id);
    // Taken out first: an editor's widget may be shown, and deleting it must not find the map
    // half changed.
    std::vector<std::unique_ptr<CodeEditorController>> closed;
    for (auto it = editors_.begin(); it != editors_.end();) {
        if (ids.contains(it->first)) {
            ++it;
            continue;
        }
        closed.push_back(std::move(it->second));
        it = editors_.erase(it);
    }
}

std::vector<QUuid> StudioEditors::ids() const {
    std::vector<QUuid> ids;
    ids.reserve(editors_.size());
    for (const auto& [id, editor] : editors_) ids.push_back(id);
    return ids;
}

}  // namespace kova

#include "moc_StudioEditors.cpp"
