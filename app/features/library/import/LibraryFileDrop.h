#pragma once

#include <filesystem>
#include <vector>

class QMimeData;

namespace kova {

namespace LibraryFileDrop {
// The local files and folders a drop carries, in the drop's order; remote URLs and plain text
// give none.
std::vector<std::filesystem::path> localFiles(const QMimeData& data);
// Whether the drop carries at least one local file, so the screen shows its drop highlight.
bool hasLocalFiles(const QMimeData& data);
// Whether the drag is the screen's import drop wherever it is over the screen: it carries file
// URLs and no "kova-track:" line (a track drag keeps its meaning on the table and the sidebar).
bool isImportDrop(const QMimeData& data);
}  // namespace LibraryFileDrop

}  // namespace kova
