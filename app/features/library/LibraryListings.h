#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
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

// The listings the library screens read, so that each is read once: a screen showing a listing
// another has read (the studio's compact library after the library screen: the same source,
// search and order, the library unchanged since) shows those rows instead of reading them again,
// and one asking for a listing another is still reading joins that read and gets its rows as they
// arrive, its first rows and then the whole listing. At a million tracks a whole listing keeps a
// worker busy for many seconds.
//
// Design: main thread, one per application model (a child of it). A listing answers its query
// while its store's change count is the one it was read at, the rule by which a screen keeps
// the listing it shows.
// - The newest whole listing shown is kept even when no screen holds it any more: a section's
//   screen is made after the one it replaces is gone. It is let go when another replaces it, when
//   the library changes and when the model shuts down, so at most one listing is held beyond
//   those shown.
// - A read is shared: each screen that asks for it holds a Share, the read runs on the model's
//   task pool while any Share of it wants it and stops (at the step it is in) once none does, and
//   its rows stay for a screen asking next while a Share holds them (a screen holds its listing's
//   first rows until it shows the whole). A Hold, taken by a screen whose library comes
//   a step after it is made, keeps every read nobody wants meanwhile until it is let go: the
//   screen it replaced, gone first, may have been reading what it asks for.
class LibraryListings : public QObject {
public:
    struct Listing {
        SharedRows rows;
        double rowsLength = 0;  // the rows' summed length in seconds
        // The read failed: the store's reason. The rows are then empty, and no answer.
        std::optional<std::string> failure;
    };

    static LibraryListings& of(AppModel& model);

    // The whole listing of `query` read from `library` at its change count `changeCount`.
    std::optional<Listing> find(const LibraryStore& library, const TrackQuery& query, std::uint64_t changeCount) const;
    // A whole listing a screen has just shown, read at the change count `changeCount`.
    void remember(const std::shared_ptr<LibraryStore>& library, const TrackQuery& query, std::uint64_t changeCount,
                  Listing listing);

    struct Read;
    // A screen's part in one read. Moved, never copied; letting it go (destroying or assigning
    // over it) takes the screen out of the read.
    class Share {
    public:
        Share() = default;
        ~Share();
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        explicit operator bool() const { return read_ != nullptr; }
        // Whether another screen wants the read too: it goes on whatever this one does.
        bool othersWant() const;
        // Wants the read no more, but still hears how it ends (stopped, once nobody else wants it).
        void stopWanting();

    private:
        friend class LibraryListings;
        void letGo();
        QPointer<LibraryListings> listings_;
        std::shared_ptr<Read> read_;
        std::uint64_t id_ = 0;
        bool wants_ = false;
    };

    // Keeps the reads nobody wants until it goes. Moved, never copied.
    class Hold {
    public:
        Hold() = default;
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class LibraryListings;
        void letGo();
        QPointer<LibraryListings> listings_;
    };

    // Reads the rows of `query`, which carries its limit (a listing's first rows are a read of
    // their own), on the task pool; runs on a worker and gives none once `stale` answers true.
    using Reader = std::function<std::optional<Listing>(const std::function<bool()>& stale)>;
    // The read's rows on the main thread; none when the read stopped before it ended (quitting).
    // Called once, unless the share is let go first.
    using Arrived = std::function<void(std::optional<Listing>)>;
    // Joins the read of `query` from `library` at `changeCount` that another screen asked for,
    // unless `fresh`: then, or when there is none, starts `reader` as a read others may join.
    // Rows already read arrive in a later pass of the event loop. An empty share when the task pool
    // no longer takes work (nothing arrives).
    Share read(const std::shared_ptr<LibraryStore>& library, const TrackQuery& query, std::uint64_t changeCount,
               bool fresh, Reader reader, Arrived arrived);
    // Whether a read of `query` from `library` at `changeCount` may be joined.
    bool reading(const LibraryStore& library, const TrackQuery& query, std::uint64_t changeCount) const;
    // Wants that read, if there is one, without hearing its rows: they stay for the screen until
    // it asks for them. An empty share when there is none.
    Share want(const LibraryStore& library, const TrackQuery& query, std::uint64_t changeCount);
    Hold hold();

private:
    explicit LibraryListings(AppModel& model);
    void dropOutdated();
    void letGo(const std::shared_ptr<Read>& read, std::uint64_t id, bool wanted);
    void unwanted(const std::shared_ptr<Read>& read);
    void release();
    void drop(const std::shared_ptr<Read>& read);
    void finish(const std::shared_ptr<Read>& read, std::optional<Listing> rows);
    void deliver(const std::shared_ptr<Read>& read, std::uint64_t id);

    struct Entry {
        std::weak_ptr<LibraryStore> library;
        const LibraryStore* store = nullptr;
        TrackQuery query;
        std::uint64_t changeCount = 0;
        Listing listing;
    };
    AppModel& model_;
    std::optional<Entry> kept_;
    // The reads that may be joined, read or still reading.
    std::vector<std::shared_ptr<Read>> reads_;
    std::uint64_t nextShare_ = 0;
    int holds_ = 0;
    std::stop_token quitting_;
    // Lets the kept listing go as the model shuts down, before the screens close.
    std::optional<std::stop_callback<std::function<void()>>> onQuit_;
};

}  // namespace kova
