#pragma once

#include "docs/DocsContents.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kova {

class AppModel;

// The documentation screen's store: the chapters read from the "kova-script" folder, the table
// of contents with its expanded parents, and the scroll request the reader follows.
//
// Design: main thread. load() reads and parses the folder once on the model's task pool
// (AppModel::runInBackground guarded by the store) and assigns the result here; until then the
// store is empty and `loading`. The contents never change after that; expansion and the scroll
// request change through target() and setExpanded(), each announced by changed().
class DocsStore : public QObject {
    Q_OBJECT
public:
    enum class Phase { loading, ready, unavailable };

    explicit DocsStore(AppModel& model, QObject* parent = nullptr);

    // The "kova-script" folder beside the program, or under share/kova-dj next to its bin
    // folder; a folder set for tests wins.
    static std::optional<std::filesystem::path> locateFolder();
    static void setFolderForTesting(std::optional<std::filesystem::path> folder);

    // Reads the folder unless already loading or done; `loaded()` follows on the main thread.
    void load();
    // Assigns a read result (what load() does when the read comes back).
    void apply(DocsContents contents);

    Phase phase() const { return phase_; }
    const DocsContents& contents() const { return *contents_; }
    const std::map<std::string, DocChapter>& chapters() const { return contents_->chapters; }
    const std::vector<DocEntry>& entries() const { return contents_->entries; }
    const std::vector<std::string>& missingFiles() const { return contents_->missing; }
    bool usedManifest() const { return contents_->usedManifest; }
    const DocChapter* chapter(const std::string& file) const;
    const DocEntry* entry(const std::optional<std::string>& file) const;
    std::vector<DocEntry> visibleEntries() const;

    const std::set<std::string>& expanded() const { return expanded_; }
    void toggleExpanded(const std::string& file);
    void expand(const std::string& file);

    std::optional<int> scrollNode() const { return scrollNode_; }
    int scrollToken() const { return scrollToken_; }
    std::optional<int> markedNode() const { return markedNode_; }
    // The marked node of that chapter: node numbers repeat from chapter to chapter.
    std::optional<int> markedNode(const std::string& file) const {
        return markedFile_ == file ? markedNode_ : std::nullopt;
    }
    // Takes the search match's mark away (the search was cleared).
    void clearMark();

    DocSearchResult search(std::string_view query, int limit) const { return contents_->search(query, limit); }
    const DocEntry* neighbour(const std::optional<std::string>& file, int offset) const {
        return contents_->neighbour(file, offset);
    }
    // Expands the chapter's parent (and the chapter when it has pages), then asks for a scroll
    // to the node an anchor, a line or a node names; a request with neither line nor node
    // clears the mark. The token always moves on.
    void target(const std::string& file, const std::optional<std::string>& anchor, std::optional<int> line,
                std::optional<int> node);

Q_SIGNALS:
    void loaded();
    void expandedChanged();
    void scrollRequested();

private:
    AppModel& model_;
    Phase phase_ = Phase::loading;
    bool reading_ = false;
    std::shared_ptr<const DocsContents> contents_;
    std::set<std::string> expanded_;
    std::optional<int> scrollNode_;
    int scrollToken_ = 0;
    std::optional<int> markedNode_;
    std::string markedFile_;
};

}  // namespace kova
