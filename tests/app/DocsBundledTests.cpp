/*
 * Holds the documentation in KOVA_DOCS_FOLDER to what its readers rely on: listed chapters exist,
 * examples behave as their block's language promises, and relative links land. Those checks share
 * one parsed DocsContents, while the generated chapters are compared as raw file bytes, so parsing
 * cannot hide a difference.
 */
#include "design/ScriptOutcome.h"
#include "docs/DocsContents.h"
#include "docs/MarkdownParser.h"
#include "features/docs/DocsCodeBlock.h"
#include "script/tools/ReferenceGenerator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kova;

namespace {

// Read on the first call and kept for the rest of the process; the tests get it const, so their
// order does not matter.
const DocsContents& bundled() {
    static const DocsContents contents = DocsContents::read(KOVA_DOCS_FOLDER);
    return contents;
}

}  // namespace

TEST(BundledDocs, everyListedChapterIsThere) {
    const auto& docs = bundled();
    EXPECT_TRUE(docs.usedManifest);
    EXPECT_TRUE(docs.missing.empty());
    // Stops the test on an empty list, because front() below needs an element.
    ASSERT_FALSE(docs.entries.empty());
    EXPECT_EQ(docs.entries.front().file, "introduction.md");
    for (const char* chapter : {"introduction.md", "language-tour.md", "beats-and-bars.md", "events-and-triggers.md",
                                "ramps.md", "effects.md", "auto-dj-transitions.md", "midi-triggers.md",
                                "common-mistakes.md", "deck-api.md", "mixer-api.md", "effects-api.md", "api-reference.md"})
        EXPECT_NE(docs.entry(chapter), nullptr) << chapter;
}

TEST(BundledDocs, everyRunnableExampleCompilesAndEveryMistakeIsCaught) {
    int runnable = 0;
    int mistakes = 0;
    for (const auto& [file, chapter] : bundled().chapters) {
        for (const auto& block : chapter.document.codeBlocks()) {
            switch (DocsCodeBlock::kindOf(block.language)) {
            case DocsCodeBlock::Kind::script: {
                ++runnable;
                const auto outcome = ScriptOutcome::evaluate(block.text, true);
                EXPECT_TRUE(outcome.errors.empty()) << file << ":\n" << block.text << "\n"
                                                    << (outcome.errors.empty() ? "" : outcome.errors[0].message);
                break;
            }
            case DocsCodeBlock::Kind::mistake: {
                ++mistakes;
                const auto outcome = ScriptOutcome::evaluate(block.text, true);
                // The simulation is tested before it is asked for its error, as an outcome may
                // hold none.
                const bool failsWhenRun = outcome.simulation && outcome.simulation->error() != nullptr;
                // One sign is enough: a script that compiles without errors or warnings still
                // counts as caught when its simulation ends in an error.
                EXPECT_TRUE(!outcome.errors.empty() || failsWhenRun || !outcome.warnings.empty())
                    << file << ": accepted without a word:\n" << block.text;
                break;
            }
            case DocsCodeBlock::Kind::plain:
                break;
            }
        }
    }
    // Were every block sorted as plain, both counts would stay 0 and the loop would pass without
    // evaluating anything; these floors make that fail.
    EXPECT_GE(runnable, 20);
    EXPECT_GE(mistakes, 5);
}

TEST(BundledDocs, everyRelativeLinkReachesAChapterAndAnchor) {
    const auto& docs = bundled();
    int checked = 0;
    for (const auto& [file, chapter] : docs.chapters) {
        for (const auto& link : chapter.document.links()) {
            if (isExternalDestination(link.destination)) continue;
            ++checked;
            const auto target = DocsContents::resolve(link.destination, file);
            // A missing chapter ends the test here, before targetNode is asked about it; a bad
            // anchor only records a failure and the loop goes on.
            ASSERT_TRUE(docs.chapters.contains(target.file)) << file << " → " << link.destination;
            if (target.anchor && !target.anchor->empty()) {
                EXPECT_TRUE(docs.targetNode(target.file, target.anchor, std::nullopt, std::nullopt).has_value())
                    << file << " → " << link.destination;
            }
        }
    }
    EXPECT_GE(checked, 20);
}

TEST(BundledDocs, generatedChaptersEqualTheGeneratorsOutput) {
    for (const auto& chapter : ReferenceGenerator::generatedChapters()) {
        // Binary mode keeps line endings untranslated. A file that cannot be opened reads as empty
        // text and so differs from any chapter with content.
        std::ifstream in(std::string(KOVA_DOCS_FOLDER) + "/" + chapter.file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str(), chapter.content) << chapter.file << ": run " << ReferenceGenerator::regenerationCommand;
    }
}
