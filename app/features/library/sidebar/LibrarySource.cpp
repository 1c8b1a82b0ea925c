/*
 * Converts between a track query's scope and the hashable source that stands for it, and gives
 * each source its identifier text. Going from a scope, the type held by the variant picks the
 * factory; going back, the kind picks the scope type and the id is read only for kinds that use
 * one. A crate with id 7 comes back from the round trip as an equal source.
 */
#include "features/library/sidebar/LibrarySource.h"

#include <type_traits>
#include <variant>

namespace kova {

LibrarySource LibrarySource::from(const TrackQuery::Scope& scope) {
    return std::visit(
        [](const auto& s) -> LibrarySource {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, TrackQuery::Crate>) return crate(s.id);
            else if constexpr (std::is_same_v<S, TrackQuery::Playlist>) return playlist(s.id);
            else if constexpr (std::is_same_v<S, TrackQuery::SmartCrate>) return smartCrate(s.id);
            else if constexpr (std::is_same_v<S, TrackQuery::History>) return history(s.sessionID);
            else if constexpr (std::is_same_v<S, TrackQuery::All>) return all();
            else if constexpr (std::is_same_v<S, TrackQuery::Favorites>) return favorites();
            else if constexpr (std::is_same_v<S, TrackQuery::Unanalysed>) return unanalysed();
            else {
                // A scope type added to the variant without a branch of its own stops the build
                // here instead of being taken for missing.
                static_assert(std::is_same_v<S, TrackQuery::Missing>);
                return missing();
            }
        },
        scope);
}

TrackQuery::Scope LibrarySource::scope() const {
    switch (kind) {
    case Kind::history: return TrackQuery::History{id};
    // A crate, playlist or smart crate without an id becomes id 0, while history passes its empty
    // id on, so history as a whole and one session stay distinct.
    case Kind::crate: return TrackQuery::Crate{id.value_or(0)};
    case Kind::playlist: return TrackQuery::Playlist{id.value_or(0)};
    case Kind::smartCrate: return TrackQuery::SmartCrate{id.value_or(0)};
    case Kind::all: return TrackQuery::All{};
    case Kind::favorites: return TrackQuery::Favorites{};
    case Kind::unanalysed: return TrackQuery::Unanalysed{};
    case Kind::missing: return TrackQuery::Missing{};
    }
    // Reached only by a value outside the enumerators, since each of those returns above.
    return TrackQuery::All{};
}

std::string LibrarySource::identifier() const {
    // Empty without an id, so a crate that has none reads "crate-".
    const std::string number = id ? std::to_string(*id) : std::string();
    switch (kind) {
    case Kind::history: return id ? "session-" + number : "history";
    case Kind::crate: return "crate-" + number;
    case Kind::playlist: return "playlist-" + number;
    case Kind::smartCrate: return "smart-" + number;
    case Kind::all: return "all";
    case Kind::favorites: return "favourites";
    case Kind::unanalysed: return "not-analysed";
    case Kind::missing: return "missing";
    }
    return "all";
}

}  // namespace kova
