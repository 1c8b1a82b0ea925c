#include "features/library/LibraryListings.h"

#include "library/FreeAside.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <utility>

namespace kova {

namespace {

constexpr const char* listingsName = "kova-library-listings";

}  // namespace

struct LibraryListings::Read {
    std::weak_ptr<LibraryStore> library;
    const LibraryStore* store = nullptr;
    TrackQuery query;
    std::uint64_t changeCount = 0;
    // Set once nobody wants the read any more: it stops at the step it is in.
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    bool ended = false;
    std::optional<Listing> rows;
    // The shares still to be given the rows, in the order they asked.
    std::vector<std::pair<std::uint64_t, Arrived>> waiting;
    // The shares that want the read.
    int wanting = 0;

    bool reads(const LibraryStore& other, const TrackQuery& wanted, std::uint64_t count) const {
        return store == &other && !library.expired() && changeCount == count && query == wanted;
    }
};

LibraryListings::Share::~Share() { letGo(); }

LibraryListings::Share::Share(Share&& other) noexcept
    : listings_(std::move(other.listings_)), read_(std::move(other.read_)), id_(other.id_), wants_(other.wants_) {
    other.read_.reset();
    other.wants_ = false;
}

LibraryListings::Share& LibraryListings::Share::operator=(Share&& other) noexcept {
    if (this == &other) return *this;
    letGo();
    listings_ = std::move(other.listings_);
    read_ = std::move(other.read_);
    other.read_.reset();
    id_ = other.id_;
    wants_ = std::exchange(other.wants_, false);
    return *this;
}

bool LibraryListings::Share::othersWant() const { return read_ && read_->wanting > (wants_ ? 1 : 0); }

void LibraryListings::Share::stopWanting() {
    if (!std::exchange(wants_, false) || !read_ || !listings_) return;
    --read_->wanting;
    listings_->unwanted(read_);
}

void LibraryListings::Share::letGo() {
    const std::shared_ptr<Read> read = std::exchange(read_, nullptr);
    if (read && listings_) listings_->letGo(read, id_, std::exchange(wants_, false));
}

LibraryListings::Hold::~Hold() { letGo(); }

LibraryListings::Hold::Hold(Hold&& other) noexcept : listings_(std::exchange(other.listings_, nullptr)) {}

LibraryListings::Hold& LibraryListings::Hold::operator=(Hold&& other) noexcept {
    if (this == &other) return *this;
    letGo();
    listings_ = std::exchange(other.listings_, nullptr);
    return *this;
}

void LibraryListings::Hold::letGo() {
    LibraryListings* listings = std::exchange(listings_, nullptr).data();
    if (listings != nullptr && --listings->holds_ == 0) listings->release();
}

SharedRows shareRows(std::vector<LibraryRow> rows) {
    return SharedRows(new std::vector<LibraryRow>(std::move(rows)), [](std::vector<LibraryRow>* gone) {
        if (gone->size() >= kFreeAsideRows) freeAside(std::move(*gone));
        delete gone;
    });
}

LibraryListings::LibraryListings(AppModel& model)
    : QObject(&model), model_(model), quitting_(model.shutdownToken()) {
    setObjectName(QString::fromLatin1(listingsName));
    connect(&model, &AppModel::libraryRevisionChanged, this, &LibraryListings::dropOutdated);
    // Called on the thread that shuts the model down, the interface thread, which owns kept_ and
    // reads_. The reads stop as the task pool's work does; none is joined from now on.
    onQuit_.emplace(quitting_, std::function<void()>([this] {
        kept_.reset();
        reads_.clear();
    }));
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

LibraryListings::Share LibraryListings::read(const std::shared_ptr<LibraryStore>& library, const TrackQuery& query,
                                             std::uint64_t changeCount, bool fresh, Reader reader, Arrived arrived) {
    Share share;
    share.listings_ = this;
    share.id_ = ++nextShare_;
    if (!fresh)
        for (const std::shared_ptr<Read>& read : reads_) {
            if (!read->reads(*library, query, changeCount)) continue;
            ++read->wanting;
            read->waiting.emplace_back(share.id_, std::move(arrived));
            share.read_ = read;
            share.wants_ = true;
            // Rows read already are given as rows being read are: from the event loop.
            if (read->ended)
                QMetaObject::invokeMethod(
                    this, [this, read, id = share.id_] { deliver(read, id); }, Qt::QueuedConnection);
            return share;
        }
    if (quitting_.stop_requested()) return {};
    auto read = std::make_shared<Read>();
    read->library = library;
    read->store = library.get();
    read->query = query;
    read->changeCount = changeCount;
    read->wanting = 1;
    read->waiting.emplace_back(share.id_, std::move(arrived));
    const bool submitted = model_.runInBackground(
        this,
        [reader = std::move(reader), stopped = read->stopped, quitting = quitting_]() {
            const auto stale = [&] { return stopped->load() || quitting.stop_requested(); };
            std::optional<Listing> rows = reader(stale);
            // Rows a read stopped in are not the listing's.
            if (stale()) rows.reset();
            return rows;
        },
        [this, weak = std::weak_ptr<Read>(read)](std::optional<Listing> rows) {
            if (const std::shared_ptr<Read> ended = weak.lock()) finish(ended, std::move(rows));
        });
    if (!submitted) return {};
    // A fresh read of a listing stands for it from now on; the older one goes on for its shares
    // alone, if it has any.
    std::erase_if(reads_, [&](const std::shared_ptr<Read>& other) {
        if (!other->reads(*library, query, changeCount)) return false;
        if (other->wanting == 0) other->stopped->store(true);
        return true;
    });
    reads_.push_back(read);
    share.read_ = std::move(read);
    share.wants_ = true;
    return share;
}

bool LibraryListings::reading(const LibraryStore& library, const TrackQuery& query, std::uint64_t changeCount) const {
    return std::any_of(reads_.begin(), reads_.end(),
                       [&](const std::shared_ptr<Read>& read) { return read->reads(library, query, changeCount); });
}

LibraryListings::Share LibraryListings::want(const LibraryStore& library, const TrackQuery& query,
                                             std::uint64_t changeCount) {
    Share share;
    for (const std::shared_ptr<Read>& read : reads_) {
        if (!read->reads(library, query, changeCount)) continue;
        ++read->wanting;
        share.listings_ = this;
        share.id_ = ++nextShare_;
        share.read_ = read;
        share.wants_ = true;
        break;
    }
    return share;
}

LibraryListings::Hold LibraryListings::hold() {
    ++holds_;
    Hold hold;
    hold.listings_ = this;
    return hold;
}

void LibraryListings::finish(const std::shared_ptr<Read>& read, std::optional<Listing> rows) {
    read->ended = true;
    read->rows = std::move(rows);
    // A read that stopped before its end serves nobody who asks next.
    if (!read->rows) std::erase(reads_, read);
    std::vector<std::uint64_t> ids;
    for (const auto& waiting : read->waiting) ids.push_back(waiting.first);
    for (const std::uint64_t id : ids) deliver(read, id);
}

void LibraryListings::deliver(const std::shared_ptr<Read>& read, std::uint64_t id) {
    // A share let go meanwhile, or given the rows already, is not waiting any more.
    const auto waiting = std::find_if(read->waiting.begin(), read->waiting.end(),
                                      [id](const auto& entry) { return entry.first == id; });
    if (waiting == read->waiting.end()) return;
    Arrived arrived = std::move(waiting->second);
    read->waiting.erase(waiting);
    arrived(read->rows);
}

void LibraryListings::letGo(const std::shared_ptr<Read>& read, std::uint64_t id, bool wanted) {
    std::erase_if(read->waiting, [id](const auto& entry) { return entry.first == id; });
    if (!wanted) return;
    --read->wanting;
    unwanted(read);
}

void LibraryListings::unwanted(const std::shared_ptr<Read>& read) {
    if (read->wanting > 0) return;
    // Under a hold a read that may still be joined waits for the screen that holds.
    if (holds_ > 0 && std::find(reads_.begin(), reads_.end(), read) != reads_.end()) return;
    drop(read);
}

void LibraryListings::release() {
    const std::vector<std::shared_ptr<Read>> reads = reads_;
    for (const std::shared_ptr<Read>& read : reads)
        if (read->wanting == 0) drop(read);
}

void LibraryListings::drop(const std::shared_ptr<Read>& read) {
    read->stopped->store(true);
    std::erase(reads_, read);
}

void LibraryListings::dropOutdated() {
    if (!kept_) return;
    // A listing of a library changed since answers no query: whoever shows it reads again.
    const std::shared_ptr<LibraryStore> library = kept_->library.lock();
    if (!library || library->changeCount() != kept_->changeCount) kept_.reset();
}

}  // namespace kova
