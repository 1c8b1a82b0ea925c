/*
 * Turns a library source into its display title, looking up crates, playlists and smart crates by
 * id in the controller's lists and history sessions in its session list.
 */
#include "features/library/sidebar/LibrarySourceNames.h"

#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryFormat.h"

namespace kova {

namespace {

// Gives null when there is no id or no entry matches. The pointer refers into `list`, so the name
// must be copied before that list changes. An entry found with an empty name still counts as
// found, so the caller shows an empty title, not its fallback.
template <typename List>
const std::string* sourceNameIn(const List& list, std::optional<std::int64_t> id) {
    for (const auto& entry : list)
        if (id && entry.id == *id) return &entry.name;
    return nullptr;
}

}  // namespace

std::string LibrarySourceNames::sessionTitle(const HistorySession& session) {
    return session.name.empty() ? LibraryFormat::dayTime(session.startedAt) : session.name;
}

std::string LibrarySourceNames::title(const LibrarySource& source, const LibraryController& controller) {
    using Kind = LibrarySource::Kind;
    switch (source.kind) {
    case Kind::crate: {
        const std::string* name = sourceNameIn(controller.crates(), source.id);
        return name ? *name : "Crate";
    }
    case Kind::playlist: {
        const std::string* name = sourceNameIn(controller.playlists(), source.id);
        return name ? *name : "Playlist";
    }
    case Kind::smartCrate: {
        const std::string* name = sourceNameIn(controller.smartCrates(), source.id);
        return name ? *name : "Smart Crate";
    }
    case Kind::history:
        // Without an id, or with one that no session has, the title falls through to "History".
        if (source.id)
            for (const HistorySession& session : controller.sessions())
                if (session.id == *source.id) return sessionTitle(session);
        return "History";
    case Kind::all: return "All Tracks";
    case Kind::favorites: return "Favourites";
    case Kind::unanalysed: return "Not Analysed";
    case Kind::missing: return "Missing Files";
    }
    return "All Tracks";
}

}  // namespace kova
