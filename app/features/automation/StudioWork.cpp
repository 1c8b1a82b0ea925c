/*
 * Keeps the studio's work alive outside the studio screen, by hanging one keeper on the
 * application model, and answers for the builder's unsaved graph when asked.
 */
#include "features/automation/StudioWork.h"

#include "design/ShortenedText.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "shell/AppModel.h"

namespace kova {

StudioWork& StudioWork::of(AppModel& model) {
    // The model's child list is the only record of the keeper, so no static pointer can outlive
    // the model.
    if (auto* kept = model.findChild<StudioWork*>(QString(), Qt::FindDirectChildrenOnly)) return *kept;
    return *new StudioWork(model);
}

StudioWork::StudioWork(AppModel& model)
    : UnsavedWork(&model), mode(StudioMode::editor), builder_(new VisualBuilderState(this)) {}

std::vector<std::string> StudioWork::unsavedWork() const {
    if (!builder_->hasUnsavedChanges()) return {};
    // A graph's name can be megabytes long; the question shows its start.
    return {"The visual builder\u2019s graph \u201C" + UserText::name(shortenedText(builder_->graph().name, 200)).toStdString() +
            "\u201D has changes that are not saved in the library."};
}

bool StudioWork::saveWork(AppModel& model) {
    builder_->save(model);
    // A save that did not go through leaves the graph unsaved, and that gives false here.
    return !builder_->hasUnsavedChanges();
}

}  // namespace kova

#include "moc_StudioWork.cpp"
