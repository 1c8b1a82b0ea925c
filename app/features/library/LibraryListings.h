#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "features/library/table/LibraryRow.h"
#include "library/TrackQuery.h"

namespace kova {

class AppModel;
class LibraryStore;

// A listing's rows, shared by every screen that shows them. The last holder to let go frees a
// large listing aside, off whichever thread that is.
using SharedRows = std::shared_ptr<const std::vector<LibraryRow>>;
SharedRows shareRows(std::vector<LibraryRow> rows);

// The whole listings the library screens have read, so that a screen showing a listing another
// has read (the studio's compact library after the library screen: the same source, search and
// order, the library unchanged since) shows those rows instead of reading them again, which at a
// million tracks keeps a worker busy for many seconds.
//
// Design: main thread, one per application model (a child of it). A listing answers its query
// while its store's change count is the one it was read at, the rule by which a screen keeps
// the listing it shows. The newest whole listing is kept even when no screen holds it any more:
// a section's screen is made after the one it replaces is gone. It is let go when another
// replaces it, when the library changes and when the model shuts down, so at most one listing is
// held beyond those shown.
class LibraryListings : public QObject {
public:
    struct Listing {
        SharedRows rows;
        double rowsLength = 0;  // the rows' summed length in seconds
    };

    static LibraryListings& of(AppModel& model);

    // The whole listing of `query` read from `library` at its change count `changeCount`.
    std::optional<Listing> find(const LibraryStore& library, const TrackQuery& query, std::uint64_t changeCount) const;
    // A whole listing a screen has just shown, read at the change count `changeCount`.
    void remember(const std::shared_ptr<LibraryStore>& library, const TrackQuery& query, std::uint64_t changeCount,
                  Listing listing);

private:
    explicit LibraryListings(AppModel& model);
    void dropOutdated();

    struct Entry {
        std::weak_ptr<LibraryStore> library;
        const LibraryStore* store = nullptr;
        TrackQuery query;
        std::uint64_t changeCount = 0;
        Listing listing;
    };
    std::optional<Entry> kept_;
    std::stop_token quitting_;
    // Lets the kept listing go as the model shuts down, before the screens close.
    std::optional<std::stop_callback<std::function<void()>>> onQuit_;
};

}  // namespace kova
