/*
 * Checks how a folder of Markdown files becomes a table of contents with searchable chapters.
 * DocsContents::read takes its order from manifest.json or, failing that, from the file names,
 * adds linked chapters as children and leaves out what is no regular file of the folder. The tests
 * of read build real folders in a temporary directory. Those of search, link targets and
 * neighbours use contentsOf, which fills the same structure in memory and has to prepare and index
 * the lines itself.
 */
#include "docs/DocsContents.h"
#include "docs/MarkdownParser.h"
#include "files/OutsideFile.h"
#include "support/HostileFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace kova;

namespace {

// Creates the parent folders as needed and writes in binary mode, so line endings and invalid
// bytes reach the disk unchanged.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> files(const std::vector<DocEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.file);
    return out;
}

}  // namespace

TEST(DocsContents, manifestNumbersChildrenAndTitles) {
    test::TempDir dir;
    write(dir / "manifest.json",
          R"([{"title":"Intro","file":"intro.md"},{"title":"Gone","file":"gone.md"},)"
          R"({"title":"Tour","file":"tour.md","extra":1}])");
    // One link of each sort. The first leads to a chapter that the manifest does not list, and its
    // fragment is dropped. The next two lead to a listed chapter and to the page itself, and so
    // add no child. The web address and the text file are no chapters. The last climbs above the
    // folder and is held at its top, which gives guide/other.md.
    write(dir / "intro.md", "# Own Title\nSee [deep](guide/deep.md#part), [tour](tour.md), [me](intro.md), "
                            "[web](HTTPS://x.md), [txt](notes.txt) and [up](../../guide/other.md).");
    write(dir / "tour.md", "# Tour\n[deep again](guide/deep.md)");
    write(dir / "guide/deep.md", "no heading here");
    write(dir / "guide/other.md", "# Other");
    write(dir / ".hidden/secret.MD", "# Secret");
    const auto contents = DocsContents::read(dir.path());
    EXPECT_TRUE(contents.usedManifest);
    EXPECT_EQ(contents.missing, std::vector<std::string>{"Gone"});
    // Children follow their parent in the order of its links, before the next entry of the
    // manifest.
    EXPECT_EQ(files(contents.entries), (std::vector<std::string>{"intro.md", "guide/deep.md", "guide/other.md", "tour.md"}));
    EXPECT_EQ(contents.entries[0], (DocEntry{"intro.md", "Intro", 1, std::nullopt, true}));
    // A child has no number of its own; it names its parent instead.
    EXPECT_EQ(contents.entries[1], (DocEntry{"guide/deep.md", "deep", std::nullopt, "intro.md", false}));
    EXPECT_EQ(contents.entries[3].number, 3);  // the missing entry still used number 2
    EXPECT_FALSE(contents.entries[3].hasChildren);  // its link went to the first parent already
    // The title in the manifest wins over the heading in the file.
    EXPECT_EQ(contents.chapters.at("intro.md").title, "Intro");
    // Read as a chapter despite the hidden folder and the capital extension, though no entry leads
    // to it.
    EXPECT_TRUE(contents.chapters.contains(".hidden/secret.MD"));
    EXPECT_EQ(contents.chapters.size(), 5u);
}

TEST(DocsContents, withoutAManifestPriorityThenNumericOrder) {
    // The empty string means that no manifest is written. The others are present but give no
    // usable entry: an empty list, an object, a file that is a number, a list of numbers and text
    // that is not JSON. All must lead to the same order.
    for (const std::string manifest : {"", "[]", "{\"title\":\"x\"}", "[{\"title\":\"a\",\"file\":3}]", "[1]", "not json"}) {
        test::TempDir dir;
        if (!manifest.empty()) write(dir / "manifest.json", manifest);
        write(dir / "chapter 10.md", "# Ten");
        write(dir / "chapter 2.md", "# Two");
        write(dir / "Alpha.md", "# A");
        write(dir / "sub/README.md", "# Read");
        write(dir / "introduction.md", "# Intro");
        write(dir / "sub/introduction.md", "# Not first");
        write(dir / "Introduction.md", "# Not first either");
        const auto contents = DocsContents::read(dir.path());
        EXPECT_FALSE(contents.usedManifest) << manifest;
        // introduction.md at the top comes first, matched by exact case and place, then README.md
        // even from a subfolder. The rest is sorted without regard to case and with numbers by
        // value, so chapter 2 precedes chapter 10. The two spellings of introduction need a file
        // system that tells case apart.
        EXPECT_EQ(files(contents.entries),
                  (std::vector<std::string>{"introduction.md", "sub/README.md", "Alpha.md", "chapter 2.md",
                                            "chapter 10.md", "Introduction.md", "sub/introduction.md"}))
            << manifest;
        EXPECT_EQ(contents.entries[4].number, 5);
    }
}

TEST(DocsContents, invalidUTF8AndLineEndings) {
    test::TempDir dir;
    // The lone byte e9 and the bytes ff and fe are not valid UTF-8, and each becomes its own
    // replacement character. A carriage return with a line feed is one line end and a carriage
    // return alone is another, so there are three lines.
    write(dir / "bad.md", "# Caf\xe9\r\nline two\rthree \xff\xfe");
    const auto contents = DocsContents::read(dir.path());
    const auto& chapter = contents.chapters.at("bad.md");
    EXPECT_EQ(chapter.title, "Caf\uFFFD");
    ASSERT_EQ(chapter.searchLines.size(), 3u);
    EXPECT_EQ(chapter.searchLines[2].line, 3);
    EXPECT_EQ(chapter.searchLines[2].text, "three \uFFFD\uFFFD");
}

TEST(DocsContents, emptyOrMissingFolder) {
    test::TempDir dir;
    // A folder that does not exist gives empty contents, not an exception.
    EXPECT_TRUE(DocsContents::read(dir / "none").entries.empty());
    write(dir / "manifest.json", R"([{"title":"A","file":"a.md"}])");
    const auto contents = DocsContents::read(dir.path());
    EXPECT_TRUE(contents.entries.empty());
    EXPECT_EQ(contents.missing.size(), 1u);
}

TEST(DocsSearchText, lines) {
    struct Case {
        const char* line;
        const char* text;
    };
    // What a source line leaves for the search. Marks for headings and for lists with - or * go,
    // but + and numbers stay. Fences and table rules leave nothing, and links keep their text.
    // Double asterisks and backquotes are removed, while single asterisks and underscores remain.
    const Case cases[] = {
        {"## Beat grid", "Beat grid"},
        {"  - bullet *item*", "bullet *item*"},
        {"* star", "star"},
        {"+ plus", "+ plus"},
        {"1. numbered", "1. numbered"},
        {"| a | **b** |", "a  \u00B7  b"},
        {"|---|:-:|", ""},
        {"```kovadj", ""},
        {"~~~", ""},
        {"See [the deck API](deck-api.md#play) now", "See the deck API now"},
        {"`code` and **bold** _under_ ![img](x.png)", "code and bold _under_ !img"},
        {"> # Quoted", "# Quoted"},
        {">## Tight", "Tight"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DocsContents::searchText(c.line), c.text) << c.line;
}

TEST(DocsContents, resolveFromAChapterInAFolder) {
    struct Case {
        const char* destination;
        const char* from;
        DocLinkTarget expected;
    };
    // Paths start at the folder of the current chapter, or at the top after a leading slash, and
    // cannot climb above the top. Percent escapes are decoded in the path but not in the fragment.
    // A path that does not decode to valid text falls back to the current chapter and keeps its
    // fragment. A bare # gives an empty fragment, which differs from none.
    const Case cases[] = {
        {"#setup", "guide/a.md", {"guide/a.md", "setup"}},
        {"b.md", "guide/a.md", {"guide/b.md", std::nullopt}},
        {"../c.md#x", "guide/a.md", {"c.md", "x"}},
        {"/d/e.md", "guide/a.md", {"d/e.md", std::nullopt}},
        {"g%20h.md", "guide/a.md", {"guide/g h.md", std::nullopt}},
        {"#", "guide/a.md", {"guide/a.md", ""}},
        {"../../f.md", "top.md", {"f.md", std::nullopt}},
        {"./x/./y.md#A%20b", "guide/a.md", {"guide/x/y.md", "A%20b"}},
        {"bad%zz.md#k", "guide/a.md", {"guide/a.md", "k"}},
        {"%ff.md", "guide/a.md", {"guide/a.md", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(DocsContents::resolve(c.destination, c.from), c.expected) << c.destination;
}

namespace {

// Builds contents without a folder: a flat list numbered from 1, with the file name as chapter
// title and "Title " before it in the entry.
DocsContents contentsOf(std::vector<std::pair<std::string, std::string>> chapters) {
    DocsContents contents;
    int n = 0;
    for (auto& [file, text] : chapters) {
        DocChapter chapter;
        chapter.file = file;
        chapter.title = file;
        chapter.document = MarkdownParser::parse(text);
        int line = 0;
        std::size_t start = 0;
        // <= rather than <, so an empty text, or one that ends in a line feed, still yields its
        // last empty line.
        while (start <= text.size()) {
            // find gives npos on the last line, and min turns that into the end of the text.
            const auto end = std::min(text.find('\n', start), text.size());
            ++line;
            auto search = DocsContents::searchText(text.substr(start, end - start));
            // Lines with nothing to search are left out but still counted, so the stored numbers
            // match the source.
            if (!search.empty()) chapter.searchLines.push_back(DocsContents::prepareSearchLine(line, std::move(search)));
            start = end + 1;
        }
        // Comes after the last line is added, so the index covers all of them.
        chapter.indexSearch();
        contents.entries.push_back({file, "Title " + file, ++n, std::nullopt, false});
        contents.chapters[file] = std::move(chapter);
    }
    return contents;
}

}  // namespace

TEST(DocsContents, searchFoldsCaseAndDiacriticsBothWays) {
    auto contents = contentsOf({{"a.md", "# Café Crème\nplain cafe\nCAFE\u0301 twice cafe"}, {"b.md", "Über nothing"}});
    contents.entries.push_back(contents.entries.front());  // listed twice, searched once
    auto result = contents.search("  CAFÉ ", 400);
    // One hit a line: the third line holds the word twice and counts once.
    EXPECT_EQ(result.total, 3);
    ASSERT_EQ(result.groups.size(), 1u);
    const auto& hits = result.groups[0].hits;
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].text, "Café Crème");
    // First and last character, then first and last byte, with the ends exclusive. "Café" is 4
    // characters but 5 bytes, as é takes two.
    EXPECT_EQ(hits[0].match, (DocTextRange{0, 4, 0, 5}));
    EXPECT_EQ(hits[2].line, 3);
    EXPECT_EQ(hits[2].match.last, 4u);  // the decomposed É is one character and is covered whole
    EXPECT_EQ(hits[2].match.lastByte, 6u);
    EXPECT_EQ(contents.search("uber", 400).total, 1);
    // "Café " before it is 5 characters and 6 bytes; "Crème" adds 5 and 6, which gives 10 and 12.
    EXPECT_EQ(contents.search("crème", 400).groups.at(0).hits.at(0).match, (DocTextRange{5, 10, 6, 12}));
    // After trimming, one character is too short to search for, although é does occur; the two
    // letters below are enough.
    EXPECT_EQ(contents.search(" é ", 400).total, 0);
    EXPECT_EQ(contents.search("ca", 400).total, 3);
}

TEST(DocsContents, searchCountsPastTheLimit) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "match " + std::to_string(i) + "\n";
    std::string more;
    for (int i = 0; i < 150; ++i) more += "match again\n";
    const auto contents = contentsOf({{"a.md", text}, {"b.md", more}, {"c.md", "match late"}});
    const auto result = contents.search("match", 400);
    // 300 and 150 and 1 make 451: the total counts on past the limit, while the hits kept stop at
    // 400.
    EXPECT_EQ(result.total, 451);
    EXPECT_TRUE(result.truncated);
    ASSERT_EQ(result.groups.size(), 2u);  // c.md's match lies past the limit
    // a.md uses up 300 of the 400, which leaves 100 for b.md.
    EXPECT_EQ(result.groups[1].hits.size(), 100u);
    // Ids count from 1 across all groups, not anew in each.
    EXPECT_EQ(result.groups[1].hits.back().id, 400);
    EXPECT_EQ(result.groups[0].title, "Title a.md");
}

TEST(DocsContents, targetNodes) {
    const auto contents = contentsOf({{"a.md", "# Setup Guide\n\ntext\n\n> ## In Quote\n\n- item\n  ## In List\n\npara"},
                                      {"b.md", "- ## First\n\n# Later"}});
    const auto& doc = contents.chapters.at("a.md").document;
    // Top-level blocks only: heading, paragraph, quote, list, paragraph. The headings inside the
    // quote and the list are no nodes of this list.
    ASSERT_EQ(doc.nodes.size(), 5u);
    // Fragments are compared without regard to case.
    EXPECT_EQ(contents.targetNode("a.md", "SETUP-GUIDE", std::nullopt, std::nullopt), doc.nodes[0].id);
    EXPECT_EQ(contents.targetNode("a.md", "in-quote", std::nullopt, std::nullopt), doc.nodes[2].id);
    // A heading inside a list does not lead to the list but to the quote before it. In b.md
    // nothing comes before the list, so there is no target.
    EXPECT_EQ(contents.targetNode("a.md", "in-list", std::nullopt, std::nullopt), doc.nodes[2].id);
    EXPECT_EQ(contents.targetNode("b.md", "first", std::nullopt, std::nullopt), std::nullopt);
    // A fragment that is given but not found ends the matter; the line and the node are not tried
    // in its place.
    EXPECT_EQ(contents.targetNode("a.md", "nothing", 3, 7), std::nullopt);
    EXPECT_EQ(contents.targetNode("a.md", std::nullopt, 4, std::nullopt), doc.nodes[1].id);
    // A node id is passed through as it is, without a check that the chapter has such a node.
    EXPECT_EQ(contents.targetNode("a.md", std::nullopt, std::nullopt, 42), 42);
    // For an unknown chapter the given node comes back, even beside a fragment and a line.
    EXPECT_EQ(contents.targetNode("missing.md", "x", 3, 42), 42);
}

TEST(DocsContents, neighbours) {
    auto contents = contentsOf({{"a.md", ""}, {"b.md", ""}, {"c.md", ""}});
    // A child counts like any other entry: neighbours follow the flat list, not the tree.
    contents.entries[1].parent = "a.md";
    EXPECT_EQ(contents.neighbour("a.md", -1), nullptr);
    EXPECT_EQ(contents.neighbour("c.md", 1), nullptr);
    EXPECT_EQ(contents.neighbour("b.md", -1)->file, "a.md");
    EXPECT_EQ(contents.neighbour("b.md", 1)->file, "c.md");
    // Without a current chapter, or with one that is not listed, there is no neighbour.
    EXPECT_EQ(contents.neighbour(std::nullopt, 1), nullptr);
    EXPECT_EQ(contents.neighbour("zz.md", 1), nullptr);
}

// A documentation folder holding what is no chapter: a FIFO once hung the loader and a link to
// /dev/zero grew without end. Each is left out at once; the good chapter stays.
TEST(DocsContents, filesThatAreNoRegularChapterAreLeftOut) {
    test::TempDir dir;
    // The size passed is one above the cap for documentation files, so a limit that is off by one
    // would show.
    test::makeHostileFiles(dir.path(), ".md", OutsideFileCaps::documentationFile + 1, "# Good");
    std::filesystem::create_directory_symlink(dir.path(), dir / "again.md");  // a folder that loops
    const auto contents = DocsContents::read(dir.path());
    EXPECT_EQ(files(contents.entries), std::vector<std::string>{"good.md"});
    EXPECT_EQ(contents.chapters.size(), 1u);
}

// A link that leads out of the folder is no chapter of it, whatever it is named: a chapter that
// is a link to a file elsewhere, a manifest that is one, and a folder link to elsewhere are
// skipped, while a link to a chapter inside the folder still reads.
TEST(DocsContents, linksThatLeaveTheFolderAreLeftOut) {
    test::TempDir dir;
    // The documentation folder is a subfolder here, so that elsewhere can lie beside it, outside
    // the folder being read but inside the temporary directory.
    const std::filesystem::path docs = dir / "docs";
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(docs / "inner");
    std::filesystem::create_directories(elsewhere);
    // Hides the write above and creates no folders, which is why they are made first.
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    };
    write(docs / "good.md", "# Good");
    write(docs / "inner" / "deep.md", "# Deep");
    write(elsewhere / "secret.md", "# Secret");
    write(elsewhere / "manifest.json", R"([{"title":"Secret","file":"secret.md"}])");
    write(elsewhere / "other.md", "# Other");
    std::filesystem::create_symlink(elsewhere / "secret.md", docs / "passwd.md");
    std::filesystem::create_symlink(elsewhere / "manifest.json", docs / "manifest.json");
    std::filesystem::create_directory_symlink(elsewhere, docs / "away");
    // The target lies inside the folder, so this link is kept as a chapter under its own name,
    // next to the file it leads to.
    std::filesystem::create_symlink(docs / "inner" / "deep.md", docs / "alias.md");
    const auto contents = DocsContents::read(docs);
    // The manifest is a link to the outside, so it is treated as absent and the chapter it names
    // is not looked for.
    EXPECT_FALSE(contents.usedManifest);
    std::vector<std::string> chapters;
    for (const auto& [file, chapter] : contents.chapters) chapters.push_back(file);
    // Sorted so that the comparison does not hang on the order in which the container hands out
    // its chapters.
    std::sort(chapters.begin(), chapters.end());
    EXPECT_EQ(chapters, (std::vector<std::string>{"alias.md", "good.md", "inner/deep.md"}));
}
