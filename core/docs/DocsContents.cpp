/*
 * Loads a folder of Markdown files into memory once, then answers contents, link, search and
 * scroll questions from that copy. Loading walks the folder, keys each chapter by its
 * slash-separated path below the root, parses it and prepares folded search text, then orders the
 * entries by the manifest or, without a usable one, by name. Entries, resolved links and search
 * hits all name a chapter by that same key. Search relies on the joined text and line starts built
 * during the load, so a chapter is indexed once its search lines are complete.
 */
#include "docs/DocsContents.h"

#include "docs/DocsText.h"
#include "docs/MarkdownParser.h"
#include "files/OutsideFile.h"

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <set>

namespace kova {

using DocsText::Characters;

namespace {

// Changes A to Z alone and copies other bytes as they are, so the result doesn't depend on the
// process locale and UTF-8 sequences stay intact.
std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A chapter or the manifest; none for anything that is not a regular file within the cap (a
// FIFO, a device, a dangling or looping link), which the folder then goes without.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
    // An OutsideFileError becomes an empty result, so one unreadable file costs the folder that
    // file and not the whole load. Other exceptions pass through to the caller.
    try {
        return readOutsideFile(path, OutsideFileCaps::documentationFile);
    } catch (const OutsideFileError&) {
        return std::nullopt;
    }
}

// Ends a line at "\r\n", at a lone "\r" or at "\n", and gives at least one line even for empty
// text. "a\r\nb\n" becomes "a", "b" and a last empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t b = 0; b < text.size(); ++b) {
        if (text[b] == '\r' || text[b] == '\n') {
            // The pair "\r\n" counts as one line end. Without this step the numbers of all later
            // lines would be one too high.
            if (text[b] == '\r' && b + 1 < text.size() && text[b + 1] == '\n') ++b;
            lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next line.
            current.clear();
        } else {
            current += text[b];
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

// `file` is looked up among the chapter keys exactly as written, so it needs the form
// "guide/a.md": relative to the folder, with forward slashes and no "./".
struct ManifestEntry {
    std::string title;
    std::string file;
};

// A JSON array of objects that all have a string "title" and "file"; anything else, or an empty
// array, is no manifest.
// Where a file of the folder really is, when that is inside the folder: a symbolic link (or a
// link in its path) that leads out of it is no chapter of the folder, however it is named, and is
// skipped as a FIFO is. `folder` is the folder's own resolved path.
std::optional<std::filesystem::path> insideFolder(const std::filesystem::path& file,
                                                  const std::filesystem::path& folder) {
    std::error_code error;
    // canonical resolves every link in the path and fails for a file that doesn't exist, so a
    // dangling link ends here.
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (error) return std::nullopt;
    // The comparison goes by path component, not by text prefix. For the folder "/docs", the file
    // "/docs-old/a.md" gives "../docs-old/a.md" and is refused, though its path begins with the
    // same characters.
    const std::filesystem::path relative = real.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return real;
}

// The manifest is held to the same containment rule and size cap as a chapter. With no result,
// `read` falls back to ordering the chapters by name.
std::optional<std::vector<ManifestEntry>> readManifest(const std::filesystem::path& file,
                                                       const std::filesystem::path& folder) {
    const auto real = insideFolder(file, folder);
    if (!real) return std::nullopt;
    const auto bytes = readWhole(*real);
    if (!bytes) return std::nullopt;
    // The last argument turns parse exceptions off. Malformed JSON comes back as a discarded
    // value, which the next line tests.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_array() || json.empty()) return std::nullopt;
    std::vector<ManifestEntry> out;
    for (const auto& item : json) {
        // One bad item rejects the whole manifest; entries already collected are dropped with it.
        if (!item.is_object()) return std::nullopt;
        const auto title = item.find("title");
        const auto path = item.find("file");
        if (title == item.end() || path == item.end() || !title->is_string() || !path->is_string()) return std::nullopt;
        out.push_back({title->get<std::string>(), path->get<std::string>()});
    }
    return out;
}

// The readme test ignores case and holds at any depth, so "guide/README.md" has priority too. The
// introduction has to match exactly and lie directly in the root.
bool hasPriority(const std::string& key) {
    return DocsText::lowercased(key).ends_with("readme.md") || key == "introduction.md";
}

// The order a file browser shows names in: case-insensitive, digit runs by value.
class NameOrder {
public:
    NameOrder() {
        UErrorCode status = U_ZERO_ERROR;
        // A process started with LANG=C gets ICU's POSIX locale, whose order puts every capital
        // first; a file browser never does, so that one falls back to the root order.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
            locale = icu::Locale::getRoot();
        collator_.reset(icu::Collator::createInstance(locale, status));
        // Without a collator the comparison below still works, by plain byte order.
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        // Secondary strength ignores case but still tells accented letters apart.
        collator_->setStrength(icu::Collator::SECONDARY);
        // With numeric collation "2-setup.md" comes before "10-usage.md"; compared digit by digit
        // it would come after.
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }

    bool operator()(const std::string& a, const std::string& b) const {
        if (collator_) {
            UErrorCode status = U_ZERO_ERROR;
            const auto order = collator_->compareUTF8(a, b, status);
            if (U_SUCCESS(status) && order != UCOL_EQUAL) return order == UCOL_LESS;
        }
        // Names the collator holds equal, such as "A.md" and "a.md", are separated by their bytes.
        // Distinct names therefore never tie, and their order is the same on every load.
        return a < b;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

bool isExternalDestination(std::string_view destination) {
    const std::string lower = lowerASCII(destination.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

DocsContents DocsContents::read(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    DocsContents out;
    std::error_code error;
    // The root is made absolute and normalised, without resolving links, so that the paths the
    // walk yields begin with the same text and can be cut down to keys.
    const fs::path base = fs::absolute(root, error).lexically_normal();
    std::string rootPath = base.generic_string();
    while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();

    // The resolved folder serves only the containment test. Keys are still cut from `base`, so a
    // root reached through a link keeps its chapter names.
    fs::path folder = fs::canonical(base, error);
    if (error) folder = base;  // no such folder: the walk finds nothing either
    error.clear();
    // Directory links aren't followed by default, so a link back to a parent can't make the walk
    // endless. Folders without read permission are passed over.
    fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path& item = walk->path();
        if (lowerASCII(item.extension().string()) != ".md") continue;
        std::error_code kind;
        // A directory may be named "notes.md". It isn't a chapter, but the walk still descends
        // into it.
        if (walk->is_directory(kind)) continue;
        const std::string path = item.lexically_normal().generic_string();
        if (!path.starts_with(rootPath)) continue;
        // The file is read from its resolved place but keyed by the path it was found under.
        const auto real = insideFolder(item, folder);
        if (!real) continue;
        const auto bytes = readWhole(*real);
        if (!bytes) continue;
        // With the root "/srv/docs", the path "/srv/docs/guide/a.md" leaves "/guide/a.md", and
        // removing the leading slash gives the key "guide/a.md".
        std::string key = path.substr(rootPath.size());
        const auto first = key.find_first_not_of('/');
        key = first == std::string::npos ? std::string() : key.substr(first);
        while (!key.empty() && key.back() == '/') key.pop_back();

        DocChapter chapter;
        chapter.file = key;
        // Parser and search both work from this repaired text, so the search lines come from the
        // same characters the document was parsed from.
        const std::string text = DocsText::validUTF8(*bytes);
        chapter.document = MarkdownParser::parse(text);
        const auto headings = chapter.document.headings();
        // The first heading names the chapter, or else the file name without its extension. A
        // manifest title replaces either one later.
        chapter.title = headings.empty() ? item.stem().string() : headings.front().title;
        int number = 0;
        for (auto& line : splitLines(text)) {
            // Counted before the empty test, so lines without search text still use up a number
            // and a hit reports its line in the source file, starting at 1.
            ++number;
            std::string search = searchText(line);
            if (!search.empty()) chapter.searchLines.push_back(prepareSearchLine(number, std::move(search)));
        }
        // Has to follow the loop, because it joins the search lines collected there.
        chapter.indexSearch();
        out.chapters[key] = std::move(chapter);
    }

    const auto manifest = readManifest(base / "manifest.json", folder);
    if (manifest) {
        out.usedManifest = true;
        std::set<std::string> listed;
        // All listed files are gathered before any links are followed. Otherwise a chapter listed
        // later could first be attached as a child of an earlier one that links to it.
        for (const auto& entry : *manifest) listed.insert(entry.file);
        // Keeps a chapter from appearing under two parents: the first listed chapter that links to
        // it gets it.
        std::set<std::string> attached;
        int position = 0;
        for (const auto& listedEntry : *manifest) {
            // Missing files use up a position too. If the second of three is missing, the others
            // keep the numbers 1 and 3.
            ++position;
            const auto found = out.chapters.find(listedEntry.file);
            if (found == out.chapters.end()) {
                out.missing.push_back(listedEntry.title);
                continue;
            }
            found->second.title = listedEntry.title;
            DocEntry top{listedEntry.file, listedEntry.title, position, std::nullopt, false};
            std::vector<DocEntry> children;
            // Children are taken one level deep, in link order; their own links aren't followed. A
            // chapter neither listed nor linked from a listed one gets no entry, so `search`
            // doesn't reach it, though it stays in `chapters`.
            for (const auto& link : found->second.document.links()) {
                if (isExternalDestination(link.destination)) continue;
                // A link that is only an anchor resolves to the listed chapter itself, which the
                // `listed` test then turns away.
                const std::string file = resolve(link.destination, listedEntry.file).file;
                if (!file.ends_with(".md")) continue;
                const auto child = out.chapters.find(file);
                if (child == out.chapters.end() || listed.contains(file) || attached.contains(file)) continue;
                attached.insert(file);
                children.push_back({file, child->second.title, std::nullopt, listedEntry.file, false});
            }
            top.hasChildren = !children.empty();
            // A parent goes in directly before its children. `neighbour` steps through this flat
            // order, so it moves from a parent to its first child.
            out.entries.push_back(std::move(top));
            for (auto& child : children) out.entries.push_back(std::move(child));
        }
        return out;
    }

    std::vector<std::string> keys;
    for (const auto& [key, chapter] : out.chapters) keys.push_back(key);
    const NameOrder order;
    // Priority names come first as a group, and the collation order applies within each group.
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
        const bool pa = hasPriority(a);
        const bool pb = hasPriority(b);
        if (pa != pb) return pa;
        return order(a, b);
    });
    int number = 0;
    for (const auto& key : keys) out.entries.push_back({key, out.chapters[key].title, ++number, std::nullopt, false});
    return out;
}

// Handles one line with no knowledge of its surroundings, so code inside a fence is treated like
// prose. An empty result means there is nothing to search. "> - **Run** `x`" loses the quote mark,
// the bullet, the asterisks and the backticks and becomes "Run x".
std::string DocsContents::searchText(std::string_view line) {
    const Characters chars(DocsText::validUTF8(line));
    std::size_t from = 0;
    std::size_t to = chars.size();
    const auto trim = [&] {
        while (from < to && DocsText::isHorizontalSpace(chars.first(from))) ++from;
        while (to > from && DocsText::isHorizontalSpace(chars.first(to - 1))) --to;
    };
    // Compares with `at`, so a marker carrying a combining mark is a different character and
    // doesn't match.
    const auto startsWith = [&](std::u32string_view prefix) {
        if (to - from < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (chars.at(from + i) != prefix[i]) return false;
        return true;
    };
    trim();
    // A fence line is dropped with its language name, so searching for that name doesn't find it.
    if (startsWith(U"```") || startsWith(U"~~~")) return {};
    while (from < to && (chars.at(from) == U'#' || chars.at(from) == U'>')) ++from;
    trim();
    if (startsWith(U"- ") || startsWith(U"* ")) from += 2;
    std::string text(chars.slice(from, to));
    if (startsWith(U"|")) {
        // A row made only of these characters, such as "|---|:-:|", separates the table head from
        // its body and holds no words.
        if (std::all_of(text.begin(), text.end(), [](char c) { return c == '|' || c == '-' || c == ':' || c == ' '; }))
            return {};
        std::string joined;
        bool first = true;
        // Cells are joined with a visible dot so that words from neighbouring columns don't run
        // together.
        for (const auto& cell : MarkdownParser::cells(text)) {
            if (!first) joined += "  \u00B7  ";
            joined += cell;
            first = false;
        }
        text = joined;
    }
    // Links by their text: "[text](target)" becomes "text".
    std::string unlinked;
    unlinked.reserve(text.size());
    std::size_t b = 0;
    while (b < text.size()) {
        // Byte-wise scanning is enough, since the bytes of "[", "]", "(" and ")" don't occur
        // inside a multi-byte UTF-8 sequence. A bracket without "](" and a closing ")" is copied
        // as it stands, so "[a] (b)" doesn't change.
        if (text[b] == '[') {
            const auto close = text.find(']', b + 1);
            if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == '(') {
                const auto end = text.find(')', close + 2);
                if (end != std::string::npos) {
                    unlinked.append(text, b + 1, close - b - 1);
                    b = end + 1;
                    continue;
                }
            }
        }
        unlinked += text[b++];
    }
    std::string out;
    out.reserve(unlinked.size());
    for (std::size_t i = 0; i < unlinked.size(); ++i) {
        // Asterisks go in pairs only, so the single one in "2 * 3" stays searchable.
        if (unlinked[i] == '*' && i + 1 < unlinked.size() && unlinked[i + 1] == '*') {
            ++i;
            continue;
        }
        out += unlinked[i];
    }
    std::erase(out, '`');
    return out;
}

// Builds the tables that lead from a folded byte back to the original text, which has to be valid
// UTF-8. "Maß" folds to "mass": foldedToCharacter is 0, 1, 2, 2, 3 because both bytes of "ss" come
// from character 2, and characterBytes is 0, 1, 2, 4.
DocSearchLine DocsContents::prepareSearchLine(int line, std::string text) {
    DocSearchLine out;
    out.line = line;
    const Characters chars(std::move(text));
    out.folded.reserve(chars.text().size());
    out.foldedToCharacter.reserve(chars.text().size() + 1);
    out.characterBytes.reserve(chars.size() + 1);
    for (std::size_t k = 0; k < chars.size(); ++k) {
        out.characterBytes.push_back(static_cast<std::uint32_t>(chars.byteOffset(k)));
        const std::size_t before = out.folded.size();
        DocsText::appendFolded(out.folded, chars.character(k));
        // Adds one entry per byte the character produced. A character that folds to nothing adds
        // none, and no match can begin or end on it.
        out.foldedToCharacter.insert(out.foldedToCharacter.end(), out.folded.size() - before, static_cast<std::uint32_t>(k));
    }
    // The closing entries let a range that runs to the end of the line look up its end like any
    // other.
    out.characterBytes.push_back(static_cast<std::uint32_t>(chars.text().size()));
    out.foldedToCharacter.push_back(static_cast<std::uint32_t>(chars.size()));
    out.text = chars.text();
    return out;
}

// Joins the folded lines into one string so that a search is a single scan. "ab" and "cd" give
// "ab\ncd\n" with starts 0 and 3, and start i belongs to searchLines[i]. Call it again after any
// change to the search lines; it rebuilds from scratch.
void DocChapter::indexSearch() {
    foldedText.clear();
    foldedStarts.clear();
    for (const auto& line : searchLines) {
        foldedStarts.push_back(foldedText.size());
        foldedText += line.folded;
        foldedText += '\n';
    }
}

// For "../ref/b.md#top" in "guide/a.md" the anchor is "top", the components start as "guide", ".."
// removes that, and the result is "ref/b.md". The target needn't exist; callers look it up.
DocLinkTarget DocsContents::resolve(std::string_view destination, std::string_view from) {
    DocLinkTarget out;
    std::string_view path = destination;
    // The anchor is cut off before decoding, so "%23" in a path stands for a "#" in the file name
    // and doesn't start an anchor.
    const auto hash = destination.find('#');
    if (hash != std::string_view::npos) {
        path = destination.substr(0, hash);
        out.anchor = std::string(destination.substr(hash + 1));
    }
    const std::string decoded = DocsText::percentDecoded(path).value_or(std::string());
    // A destination with only an anchor, or one that can't be decoded, refers to the chapter
    // holding the link.
    if (decoded.empty()) {
        out.file = std::string(from);
        return out;
    }
    // Empty parts are skipped, so doubled and trailing slashes have no effect on the key.
    const auto split = [](std::string_view text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto slash = text.find('/', start);
            const auto end = slash == std::string_view::npos ? text.size() : slash;
            if (end > start) parts.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    };
    std::vector<std::string> components;
    // A leading slash counts from the documentation root. Other paths start from the folder of
    // `from`, which is its components without the file name.
    if (!decoded.starts_with('/')) {
        components = split(from);
        if (!components.empty()) components.pop_back();
    }
    for (auto& part : split(decoded)) {
        if (part == ".") continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and is ignored, so a key never climbs above
            // the folder.
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(std::move(part));
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out.file += '/';
        out.file += components[i];
    }
    return out;
}

// Returns the first entry for the file, or null. The pointer leads into `entries` and holds only
// while that vector is unchanged.
const DocEntry* DocsContents::entry(const std::string& file) const {
    for (const auto& e : entries)
        if (e.file == file) return &e;
    return nullptr;
}

// Reports at most one hit per line, the first in it, grouped in the order of the entries. `total`
// goes on counting past the limit: with limit 2 and five matching lines there are two hits, a
// total of 5 and `truncated` set.
DocSearchResult DocsContents::search(std::string_view query, int limit) const {
    DocSearchResult result;
    const Characters chars(DocsText::validUTF8(query));
    std::size_t from = 0;
    std::size_t to = chars.size();
    while (from < to && DocsText::isHorizontalSpace(chars.first(from))) ++from;
    while (to > from && DocsText::isHorizontalSpace(chars.first(to - 1))) --to;
    // Queries under two characters after trimming give an empty result.
    if (to - from < 2) return result;
    std::string needle;
    for (std::size_t k = from; k < to; ++k) DocsText::appendFolded(needle, chars.character(k));
    // A query of bare combining marks can fold to nothing, and an empty needle would match
    // everywhere. One with a line break could match across the separators between lines.
    if (needle.empty() || needle.find('\n') != std::string::npos) return result;
    std::set<std::string> visited;
    for (const auto& e : entries) {
        // A manifest may list a file twice; its lines are still searched and counted once.
        if (!visited.insert(e.file).second) continue;
        const auto chapter = chapters.find(e.file);
        if (chapter == chapters.end()) continue;
        DocSearchGroup group{e.file, e.title, {}};
        const DocChapter& c = chapter->second;
        std::size_t from = 0;
        while (true) {
            const std::size_t found = c.foldedText.find(needle, from);
            if (found == std::string::npos) break;
            // The line holding the match; the first occurrence in it is this one.
            const auto index = static_cast<std::size_t>(
                std::upper_bound(c.foldedStarts.begin(), c.foldedStarts.end(), found) - c.foldedStarts.begin() - 1);
            const DocSearchLine& line = c.searchLines[index];
            const std::size_t at = found - c.foldedStarts[index];
            from = c.foldedStarts[index] + line.folded.size() + 1;  // on to the next line
            ++result.total;
            // `from` has already moved on by here, so skipping the hit can't repeat the same
            // match.
            if (result.total > limit) continue;
            DocTextRange range;
            range.first = line.foldedToCharacter[at];
            // Takes the character of the last matched byte and adds one, so a partly matched
            // character is covered whole. "as" in "Maß" matches folded bytes 1 and 2, which gives
            // characters 1 to 3 and bytes 1 to 4.
            range.last = line.foldedToCharacter[at + needle.size() - 1] + 1;
            range.firstByte = line.characterBytes[range.first];
            range.lastByte = line.characterBytes[range.last];
            group.hits.push_back({result.total, e.file, line.line, line.text, range});
        }
        if (!group.hits.empty()) result.groups.push_back(std::move(group));
    }
    result.truncated = result.total > limit;
    return result;
}

// A non-empty anchor takes precedence over a line, and a line over a node. The given node comes
// back unchanged when the chapter is unknown or neither of the others is given.
std::optional<int> DocsContents::targetNode(const std::string& file, const std::optional<std::string>& anchor,
                                            std::optional<int> line, std::optional<int> node) const {
    const auto chapter = chapters.find(file);
    if (chapter == chapters.end()) return node;
    const auto& document = chapter->second.document;
    if (anchor && !anchor->empty()) {
        const std::string wanted = DocsText::lowercased(*anchor);
        const auto headings = document.headings();
        // The headings' own anchors are tried first, so a slug made from another title can't win
        // over an exact one.
        auto heading = std::find_if(headings.begin(), headings.end(),
                                    [&](const MarkdownHeading& h) { return h.anchor == wanted; });
        if (heading == headings.end())
            heading = std::find_if(headings.begin(), headings.end(),
                                   [&](const MarkdownHeading& h) { return MarkdownParser::slug(h.title) == wanted; });
        // An unknown anchor gives no target, even when a line or node was passed as well.
        if (heading == headings.end()) return std::nullopt;
        std::optional<int> found;
        // A heading may lie inside another block, so the last top-level node whose id isn't above
        // the heading's is taken. With top-level ids 1, 4 and 9 and a heading with id 6, the
        // result is 4.
        for (const auto& top : document.nodes) {
            if (top.id == heading->id) return top.id;
            if (top.id <= heading->id) found = top.id;
        }
        return found;
    }
    if (!line) return node;
    const MDNode* containing = document.node(*line);
    return containing ? std::optional<int>(containing->id) : std::nullopt;
}

// Counts from the file's first entry, children included, and doesn't wrap: a step past either end
// gives null.
const DocEntry* DocsContents::neighbour(const std::optional<std::string>& file, int offset) const {
    if (!file) return nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].file != *file) continue;
        const auto index = static_cast<long>(i) + offset;
        if (index < 0 || index >= static_cast<long>(entries.size())) return nullptr;
        return &entries[static_cast<std::size_t>(index)];
    }
    return nullptr;
}

}  // namespace kova
