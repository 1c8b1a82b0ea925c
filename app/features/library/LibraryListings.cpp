#include "features/library/LibraryListings.h"

#include "library/FreeAside.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

constexpr const char* listingsName = "kova-library-listings";

}  // namespace

SharedRows shareRows(std::vector<LibraryRow> rows) {
    return SharedRows(new std::vector<LibraryRow>(std::move(rows)), [](std::vector<LibraryRow>* gone) {
        if (gone->size() >= kFreeAsideRows) freeAside(std::move(*gone));
        delete gone;
    });
}

LibraryListings::LibraryListings(AppModel& model) : QObject(&model), quitting_(model.shutdownToken()) {
    setObjectName(QString::fromLatin1(listingsName));
    connect(&model, &AppModel::libraryRevisionChanged, this, &LibraryListings::dropOutdated);
    // Called on the thread that shuts the model down, the interface thread, which owns kept_.
    onQuit_.emplace(quitting_, std::function<void()>([this] { kept_.reset(); }));
}

LibraryListings& LibraryListings::of(AppModel& model) {
    if (auto* found = dynamic_cast<LibraryListings*>(
            model.findChild<QObject*>(QString::fromLatin1(listingsName), Qt::FindDirectChildrenOnly)))
        return *found;
    return *new LibraryListings(model);
}

std::optional<LibraryListings::Listing> LibraryListings::find(const LibraryStore& library, const TrackQuery& query,
                                                              std::uint64_t changeCount) const {
    if (!kept_ || kept_->store != &library || kept_->library.expired() || kept_->changeCount != changeCount ||
        !(kept_->query == query))
        return std::nullopt;
    return kept_->listing;
}

void LibraryListings::remember(const std::shared_ptr<LibraryStore>& library, const TrackQuery& query,
                               std::uint64_t changeCount, Listing listing) {
    // A listing of a library changed since it was read is already out of date.
    if (quitting_.stop_requested() || library->changeCount() != changeCount) return;
    kept_ = Entry{library, library.get(), query, changeCount, std::move(listing)};
}

void LibraryListings::dropOutdated() {
    if (!kept_) return;
    // A listing of a library changed since answers no query: whoever shows it reads again.
    const std::shared_ptr<LibraryStore> library = kept_->library.lock();
    if (!library || library->changeCount() != kept_->changeCount) kept_.reset();
}

}  // namespace kova
