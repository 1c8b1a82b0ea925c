#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "library/TrackQuery.h"

namespace kova {

// The hashable identity of one track source of the library screen: sidebar rows, source menu
// entries and the screen's reload key. Corresponds case by case to TrackQuery::Scope, which is
// only equatable. `id` is set for crate, playlist and smart crate, and for a history session.
struct LibrarySource {
    enum class Kind { history, crate, playlist, smartCrate, all, favorites, unanalysed, missing };

    Kind kind = Kind::all;
    std::optional<std::int64_t> id;

    static LibrarySource history(std::optional<std::int64_t> sessionID = std::nullopt) {
        return {Kind::history, sessionID};
    }
    static LibrarySource crate(std::int64_t id) { return {Kind::crate, id}; }
    static LibrarySource playlist(std::int64_t id) { return {Kind::playlist, id}; }
    static LibrarySource smartCrate(std::int64_t id) { return {Kind::smartCrate, id}; }
    static LibrarySource all() { return {Kind::all, std::nullopt}; }
    static LibrarySource favorites() { return {Kind::favorites, std::nullopt}; }
    static LibrarySource unanalysed() { return {Kind::unanalysed, std::nullopt}; }
    static LibrarySource missing() { return {Kind::missing, std::nullopt}; }

    static LibrarySource from(const TrackQuery::Scope& scope);
    TrackQuery::Scope scope() const;

    // The source part of the sidebar row's identifier: "all", "favourites", "history",
    // "session-12", "not-analysed", "missing", "crate-7", "playlist-7", "smart-7".
    std::string identifier() const;

    friend bool operator==(const LibrarySource&, const LibrarySource&) = default;
};

}  // namespace kova

template <>
struct std::hash<kova::LibrarySource> {
    std::size_t operator()(const kova::LibrarySource& source) const noexcept {
        const std::size_t kind = static_cast<std::size_t>(source.kind);
        const std::size_t id = source.id ? std::hash<std::int64_t>()(*source.id) : 0x9e3779b9u;
        return kind * 1000003u ^ id ^ (source.id ? 1u : 0u) << 8;
    }
};
