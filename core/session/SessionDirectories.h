#pragma once

#include <filesystem>

namespace kova {

// The data locations under the data root. Only `root` is stored; the others follow from it on
// every read.
struct SessionDirectories {
    std::filesystem::path root;

    SessionDirectories() = default;
    explicit SessionDirectories(std::filesystem::path rootFolder) : root(std::move(rootFolder)) {}

    std::filesystem::path libraryDatabase() const { return root / "Library.sqlite"; }
    std::filesystem::path recordings() const { return root / "Recordings"; }
    std::filesystem::path demoTracks() const { return root / "Demo Tracks"; }
    std::filesystem::path autosave() const { return root / "Autosave.kovadjproject"; }

    friend bool operator==(const SessionDirectories&, const SessionDirectories&) = default;
};

}  // namespace kova
