/*
 * Tells file drops from the app's own track drags by the URLs and text they carry.
 */
#include "features/library/import/LibraryFileDrop.h"

#include "features/common/TrackDragPayload.h"

#include <QMimeData>
#include <QUrl>

namespace kova {

std::vector<std::filesystem::path> LibraryFileDrop::localFiles(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

bool LibraryFileDrop::hasLocalFiles(const QMimeData& data) { return !localFiles(data).empty(); }

bool LibraryFileDrop::isImportDrop(const QMimeData& data) {
    // URLs of any scheme count here, unlike in localFiles.
    if (!data.hasUrls() || data.urls().isEmpty()) return false;
    // Text alone does not rule out an import; only text that yields track ids does.
    return !data.hasText() || TrackDragPayload::ids(data.text().toStdString()).empty();
}

}  // namespace kova
