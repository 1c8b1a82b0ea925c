/*
 * Holds the documentation's contents and the state around them: which chapters are unfolded, where
 * to scroll and what is marked. load() finds the folder, reads it in the background and brings the
 * outcome back through apply(), which sets the phase and announces it. After that, callers change
 * expansion and scroll requests, and each change is stored before its signal, so a slot can read
 * the new state at once.
 */
#include "features/docs/DocsStore.h"

#include "files/LetGoCall.h"
#include "shell/AppModel.h"

#include <QCoreApplication>

namespace kova {

namespace {

// One value for the whole process, made at first use; a folder set here wins in locateFolder() for
// every store.
std::optional<std::filesystem::path>& folderForTesting() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

}  // namespace

// Starts with empty contents rather than a null pointer, so the accessors work before anything is
// loaded.
DocsStore::DocsStore(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), contents_(std::make_shared<DocsContents>()) {}

std::optional<std::filesystem::path> DocsStore::locateFolder() {
    if (folderForTesting()) return folderForTesting();
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    for (const auto& candidate : {program / "kova-script", program / ".." / "share" / "kova-dj" / "kova-script"}) {
        std::error_code error;
        // The error_code form does not throw: a candidate that cannot be examined counts as no
        // directory and the next one is tried.
        if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

void DocsStore::setFolderForTesting(std::optional<std::filesystem::path> folder) { folderForTesting() = std::move(folder); }

void DocsStore::load() {
    // reading_ covers the time a read is under way, the phase the time after it. Once the phase is
    // unavailable, load() does not try again.
    if (phase_ != Phase::loading || reading_) return;
    const auto folder = locateFolder();
    if (!folder) {
        phase_ = Phase::unavailable;
        Q_EMIT loaded();
        return;
    }
    reading_ = true;
    // Read where the quit can let it go: a folder on a mount that stopped answering holds that
    // thread, never the pool the quit waits for.
    const bool started = model_.runInBackground(
        this,
        [root = *folder, quit = model_.shutdownToken()] {
            const auto read = [root](std::stop_token) {
                return std::make_shared<DocsContents>(DocsContents::read(root));
            };
            return LetGoCall::run(read, quit).value_or(nullptr);
        },
        [this](std::shared_ptr<DocsContents> contents) {
            // A call that gave no value arrives as null and leaves the store as it is, without a
            // signal.
            if (contents) apply(std::move(*contents));
        });
    // If the work was not started no result will come back, so the end of loading is announced
    // here.
    if (!started) {
        reading_ = false;
        phase_ = Phase::unavailable;
        Q_EMIT loaded();
    }
}

// Pointers from chapter() lead into the contents and do not outlive their replacement here.
// Contents without entries count as unavailable.
void DocsStore::apply(DocsContents contents) {
    reading_ = false;
    contents_ = std::make_shared<const DocsContents>(std::move(contents));
    phase_ = contents_->entries.empty() ? Phase::unavailable : Phase::ready;
    Q_EMIT loaded();
}

const DocChapter* DocsStore::chapter(const std::string& file) const {
    const auto found = contents_->chapters.find(file);
    return found == contents_->chapters.end() ? nullptr : &found->second;
}

const DocEntry* DocsStore::entry(const std::optional<std::string>& file) const {
    return file ? contents_->entry(*file) : nullptr;
}

std::vector<DocEntry> DocsStore::visibleEntries() const {
    std::vector<DocEntry> out;
    // Looks at the direct parent only: an entry without one is listed, a page is listed while its
    // parent is unfolded.
    for (const auto& e : contents_->entries)
        if (!e.parent || expanded_.contains(*e.parent)) out.push_back(e);
    return out;
}

void DocsStore::toggleExpanded(const std::string& file) {
    // erase() returns how many names it removed, so 0 means the chapter was folded and is now
    // unfolded.
    if (!expanded_.erase(file)) expanded_.insert(file);
    Q_EMIT expandedChanged();
}

void DocsStore::expand(const std::string& file) {
    if (expanded_.insert(file).second) Q_EMIT expandedChanged();
}

void DocsStore::target(const std::string& file, const std::optional<std::string>& anchor, std::optional<int> line,
                       std::optional<int> node) {
    if (const DocEntry* e = contents_->entry(file)) {
        bool grew = false;
        // insert() stands before the ||, so it runs even when grew is already true; swapped, the
        // second insertion could be skipped.
        if (e->parent) grew = expanded_.insert(*e->parent).second || grew;
        if (e->hasChildren) grew = expanded_.insert(file).second || grew;
        if (grew) Q_EMIT expandedChanged();
    }
    const auto found = contents_->targetNode(file, anchor, line, node);
    scrollNode_ = found;
    // An anchor alone scrolls without a mark; a line, as from a search hit, or a node both scrolls
    // and marks.
    markedNode_ = !line && !node ? std::nullopt : found;
    markedFile_ = file;
    // Moves on even for the same node, so asking twice for one place counts as two requests.
    ++scrollToken_;
    Q_EMIT scrollRequested();
}

// Without a mark nothing happens, which leaves a plain scroll request alone. The scroll node goes
// too, so followers of the signal find no place to jump to.
void DocsStore::clearMark() {
    if (!markedNode_) return;
    markedNode_.reset();
    scrollNode_.reset();
    ++scrollToken_;
    Q_EMIT scrollRequested();
}

}  // namespace kova

#include "moc_DocsStore.cpp"
