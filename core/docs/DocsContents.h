#pragma once

#include "docs/Markdown.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// One searchable line of a chapter: its search text, and that text folded (case and diacritics
// removed) once at load, with the character of the text each folded byte came from, so a match
// in the folded text maps back to whole characters.
struct DocSearchLine {
    int line = 0;
    std::string text;
    std::string folded;
    std::vector<std::uint32_t> foldedToCharacter;  // folded.size() + 1 entries
    std::vector<std::uint32_t> characterBytes;      // byte offset in text of each character, plus the end
};

struct DocChapter {
    std::string file;
    std::string title;
    MarkdownDocument document;
    std::vector<DocSearchLine> searchLines;
};

struct DocEntry {
    std::string file;
    std::string title;
    std::optional<int> number;
    std::optional<std::string> parent;
    bool hasChildren = false;

    bool operator==(const DocEntry&) const = default;
};

// A range of user-perceived characters within a hit's text, with its bytes for display.
struct DocTextRange {
    std::size_t first = 0;  // characters
    std::size_t last = 0;
    std::size_t firstByte = 0;
    std::size_t lastByte = 0;
    bool operator==(const DocTextRange&) const = default;
};

struct DocSearchHit {
    int id = 0;
    std::string file;
    int line = 0;
    std::string text;
    DocTextRange match;
};

struct DocSearchGroup {
    std::string file;
    std::string title;
    std::vector<DocSearchHit> hits;
};

struct DocSearchResult {
    std::vector<DocSearchGroup> groups;
    int total = 0;
    bool truncated = false;
};

struct DocLinkTarget {
    std::string file;
    std::optional<std::string> anchor;
    bool operator==(const DocLinkTarget&) const = default;
};

// The documentation read from its folder: every chapter parsed, the table of contents, the
// manifest entries whose files are missing. Built off the main thread by `read`; afterwards only
// read, so it may be handed between threads.
struct DocsContents {
    std::map<std::string, DocChapter> chapters;
    std::vector<DocEntry> entries;
    std::vector<std::string> missing;
    bool usedManifest = false;

    // Reads every ".md" file below `root` (any depth, hidden files too) and "manifest.json".
    static DocsContents read(const std::filesystem::path& root);

    // The searchable form of one source line.
    static std::string searchText(std::string_view line);
    static DocSearchLine prepareSearchLine(int line, std::string text);
    // A relative link written in chapter `from`, as a chapter key and an anchor.
    static DocLinkTarget resolve(std::string_view destination, std::string_view from);

    const DocEntry* entry(const std::string& file) const;
    DocSearchResult search(std::string_view query, int limit) const;
    // The top-level node a scroll request for the chapter lands on (see DocsStore::target).
    std::optional<int> targetNode(const std::string& file, const std::optional<std::string>& anchor,
                                  std::optional<int> line, std::optional<int> node) const;
    const DocEntry* neighbour(const std::optional<std::string>& file, int offset) const;
};

// Whether a link destination leaves the documentation (web and mail addresses, in any case).
bool isExternalDestination(std::string_view destination);

}  // namespace kova
