/*
 * Carries out the library's source commands: naming and creating crates and playlists, deleting a
 * source, and opening a smart crate draft. Store changes run inside a function given to edit, and
 * the model's library scope then follows what was created or deleted. Smart crates take another
 * path: they are only prepared here as drafts, and nothing is written to the store until later.
 */
#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryTags.h"
#include "shell/AppModel.h"

namespace kova {

void LibraryController::commitName(AppModel& model) {
    if (!nameRequest_) return;
    // A copy, because the next step empties nameRequest_ while the text, kind and id are still
    // needed below.
    const LibraryNameRequest request = *nameRequest_;
    setNameRequest(std::nullopt);  // the dialog closes whatever follows
    const std::string name = LibraryTags::trimmedSpaces(request.text);
    if (name.empty()) return;
    using Kind = LibraryNameRequest::Purpose::Kind;
    const std::int64_t id = request.purpose.id;
    edit(model, [&](LibraryStore& store) {
        switch (request.purpose.kind) {
        case Kind::renameCrate: store.renameCrate(id, name); return;
        case Kind::renamePlaylist: store.renamePlaylist(id, name); return;
        case Kind::renameSmartCrate: {
            // The whole crate is read and written back with only its name changed, so its rules
            // and match stay as stored.
            std::optional<SmartCrate> crate = store.smartCrate(id);
            if (!crate) return;  // gone meanwhile: nothing to rename, no notice
            crate->name = name;
            store.updateSmartCrate(*crate);
            return;
        }
        case Kind::newCrate: {
            const Crate crate = store.createCrate(name);
            // The new crate's id exists only once the store has created it, so the scope is set
            // inside the edit.
            model.setLibraryScope(TrackQuery::Crate{crate.id});
            return;
        }
        case Kind::newPlaylist: {
            const Playlist playlist = store.createPlaylist(name);
            model.setLibraryScope(TrackQuery::Playlist{playlist.id});
            return;
        }
        }
    });
}

void LibraryController::deleteSource(const LibrarySource& source, AppModel& model) {
    using Kind = LibrarySource::Kind;
    edit(model, [&](LibraryStore& store) {
        switch (source.kind) {
        case Kind::history:
            if (source.id) store.deleteSession(*source.id);
            return;
        case Kind::crate: store.deleteCrate(source.id.value_or(0)); return;
        case Kind::playlist: store.deletePlaylist(source.id.value_or(0)); return;
        case Kind::smartCrate: store.deleteSmartCrate(source.id.value_or(0)); return;
        case Kind::all:
        case Kind::favorites:
        case Kind::unanalysed:
        case Kind::missing: return;
        }
    });
    // Compared after the delete: if the screen was showing this source, it falls back to all
    // tracks rather than keep a scope whose source is gone.
    if (LibrarySource::from(model.libraryScope()) == source) model.setLibraryScope(TrackQuery::All{});
}

void LibraryController::newSmartCrate() {
    // Clears the preview left by an earlier draft before this one opens.
    setSmartPreview(SmartCratePreview{});
    SmartCrateDraft draft;
    draft.name = "New Smart Crate";
    draft.match = SmartCrate::Match::all;
    SmartRule rule;
    rule.field = SmartRule::Field::bpm;
    rule.comparison = SmartRule::Comparison::between;
    // Rule values are text, so the starting rule reads as bpm between "120" and "128".
    rule.value = "120";
    rule.upperValue = "128";
    draft.rules.push_back(SmartRuleDraft{QUuid::createUuid(), rule});
    openSmartDraft(draft, draft);
}

void LibraryController::editSmartCrate(const SmartCrate& crate) {
    setSmartPreview(SmartCratePreview{});
    SmartCrateDraft draft;
    // Ties the draft to the stored crate; newSmartCrate leaves this field at its default.
    draft.crateID = crate.id;
    draft.name = crate.name;
    draft.match = crate.match;
    for (const SmartRule& rule : crate.rules) draft.rules.push_back(SmartRuleDraft{QUuid::createUuid(), rule});
    openSmartDraft(draft, draft);
}

}  // namespace kova
