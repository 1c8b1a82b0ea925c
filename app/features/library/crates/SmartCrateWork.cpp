/*
 * Says whether a smart crate being edited has unstored changes, words the question about them, and
 * stores them on request. While a library screen's controller is set as `holder`, its draft and
 * opened state are the ones that count; otherwise the `draft` and `opened` fields kept here do.
 * Saving goes through the editor's own save in the first case and through its store step in the
 * second.
 */
#include "features/library/crates/SmartCrateWork.h"

#include "design/ShortenedText.h"
#include "design/UserText.h"
#include "features/library/LibraryController.h"
#include "features/library/crates/LibrarySmartCrates.h"
#include "features/library/shared/LibraryTags.h"
#include "shell/AppModel.h"

namespace kova {

SmartCrateWork& SmartCrateWork::of(AppModel& model) {
    if (auto* work = model.findChild<SmartCrateWork*>(QString(), Qt::FindDirectChildrenOnly)) return *work;
    return *new SmartCrateWork(model);
}

SmartCrateWork::SmartCrateWork(AppModel& model) : UnsavedWork(&model) {}

std::vector<std::string> SmartCrateWork::unsavedWork() const {
    const std::optional<SmartCrateDraft>& now = holder ? holder->smartDraft() : draft;
    // A draft equal to the one the editor opened with counts as unchanged, so a name typed and
    // then typed back asks nothing.
    if (!now || now == (holder ? holder->smartDraftOpened() : opened)) return {};
    if (LibraryTags::trimmedSpaces(now->name).empty())
        return {now->crateID ? "A smart crate being edited has changes that are not saved in the library."
                             : "A new smart crate is not saved in the library."};
    // A name typed can be megabytes long; the question shows its start.
    const std::string name = "\u201C" + UserText::name(shortenedText(now->name, 200)).toStdString() + "\u201D";
    return {now->crateID ? "The smart crate " + name + " has changes that are not saved in the library."
                         : "The new smart crate " + name + " is not saved in the library."};
}

bool SmartCrateWork::saveWork(AppModel& model) {
    if (holder) {
        LibrarySmartEditor::save(*holder, model);
        // The editor's save returns no result: a draft that is gone was stored, one still there
        // was not.
        return !holder->smartDraft();
    }
    // No draft gives true, as nothing is left to save; a failed store gives false and keeps the
    // draft.
    if (!draft || !LibrarySmartEditor::store(*draft, model)) return !draft;
    draft.reset();
    opened.reset();
    model.raiseLibraryRevision();
    return true;
}

}  // namespace kova

#include "moc_SmartCrateWork.cpp"
