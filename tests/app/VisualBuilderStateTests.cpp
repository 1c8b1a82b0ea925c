// The visual builder's state over a real model and a real library in a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "app/support/SettleTasks.h"
#include "AppModelTestSupport.h"
#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBImporter.h"
#include "features/automation/builder/VBJSON.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "library/LibraryStore.h"
#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

// A script's lines: `line` `times` over.
std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

struct VisualBuilderStateTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    VisualBuilderState state;
    int compiles = 0;

    void SetUp() override {
        model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices());
        QObject::connect(&state, &VisualBuilderState::resultChanged, [this] { ++compiles; });
    }
    void TearDown() override { model->shutdown(); }

    LibraryStore& library() { return model->session().library(); }
    std::vector<LibraryDocument> documents() { return library().documents(DocumentKind::visualGraph); }
    std::string notice() const { return model->notice().value_or(""); }
    // Lets the library reads and decoding done off the interface thread arrive.
    void settle() { ASSERT_TRUE(test::settleTasks(*model)) << "the builder's work never ended"; }
    void add(VBKind kind) {
        VBGraph g = state.graph();
        g.blocks.push_back(VBBlock::make(std::move(kind)));
        state.replace(g);
    }
    // The source and result belong to the graph on screen.
    void expectConsistent() {
        EXPECT_EQ(state.source(), VBCodegen::source(state.graph()));
        const CompileResult fresh = ScriptCompiler::compile(state.source(), Capabilities::full());
        EXPECT_EQ(state.result().diagnostics, fresh.diagnostics);
        EXPECT_EQ(state.result().succeeded(), fresh.succeeded());
    }
};

TEST_F(VisualBuilderStateTest, StartsPristine) {
    EXPECT_TRUE(state.graph().isPristine());
    EXPECT_EQ(state.source(),
              "// Built with the KOVA DJ Visual Builder.\nautomation \"Untitled\" quantize bar {\n}\n");
    EXPECT_TRUE(state.result().succeeded());
    EXPECT_FALSE(state.importFailure());
    EXPECT_TRUE(state.saved().empty());
    EXPECT_FALSE(state.hasUnsavedChanges());
}

TEST_F(VisualBuilderStateTest, EditsRegenerateCompileAndTellUnsavedChanges) {
    state.setQuantize(StartQuantize::beat);
    EXPECT_TRUE(state.hasUnsavedChanges());
    state.setQuantize(StartQuantize::bar);
    state.rename("Echo Out");
    EXPECT_TRUE(state.hasUnsavedChanges());
    add({VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::number(0.5)}});
    expectConsistent();
    EXPECT_NE(state.source().find("    deck.A.volume = 0.5\n"), std::string::npos);
    // Back to the pristine form: unchanged, though nothing was saved.
    state.replace(VBGraph{"Echo Out", StartQuantize::bar, {}});
    state.rename("Untitled");
    EXPECT_FALSE(state.hasUnsavedChanges());

    // A compile error is part of the result, not a failure of the state.
    add({VBKind::DeckAction{0, "spin", {}}});
    expectConsistent();
    EXPECT_FALSE(state.result().succeeded());
}

TEST_F(VisualBuilderStateTest, UpdateEditsNestedBlocksAndSkipsEqualGraphs) {
    VBKind::Loop loop{};
    loop.count = 2;
    const VBBlock inner = VBBlock::make(VBKind::Wait{VBWait::nextBar()});
    loop.body = {inner};
    add({loop});
    const int before = compiles;
    const std::string source = state.source();
    state.update(UUID::random(), [](VBKind& k) { k = {VBKind::Stop{}}; });
    state.update(inner.id, [](VBKind&) {});
    EXPECT_EQ(compiles, before);
    state.update(inner.id, [](VBKind& k) { k = {VBKind::Stop{}}; });
    EXPECT_EQ(compiles, before + 1);
    EXPECT_NE(state.source(), source);
    EXPECT_NE(state.source().find("        stop\n"), std::string::npos);
    expectConsistent();
}

TEST_F(VisualBuilderStateTest, SaveTrimsTheDocumentNameOnlyAndOpenReadsItBack) {
    state.rename("  Echo Out ");
    add({VBKind::Wait{VBWait::forDuration(VBValue::beats(8))}});
    state.save(*model);
    EXPECT_EQ(notice(), "Graph \"Echo Out\" saved");
    EXPECT_FALSE(state.hasUnsavedChanges());
    auto docs = documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].name, "Echo Out");
    EXPECT_NE(docs[0].json.find("\"name\":\"  Echo Out \""), std::string::npos);
    EXPECT_NE(docs[0].json.find("{\"beats\":{\"_0\":8}}"), std::string::npos);
    settle();
    EXPECT_EQ(state.saved(), docs);

    // Edited, then edited back: unchanged again.
    const VBGraph saved = state.graph();
    state.rename("Other");
    EXPECT_TRUE(state.hasUnsavedChanges());
    state.rename("  Echo Out ");
    EXPECT_FALSE(state.hasUnsavedChanges());

    // Saving again under the same trimmed name replaces the one document.
    add({VBKind::Stop{}});
    state.save(*model);
    docs = documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].json, *VisualBuilderState::json(state.graph()));
    // Names differing only in letter case are two documents.
    state.rename("echo out");
    state.save(*model);
    EXPECT_EQ(documents().size(), 2u);

    state.newGraph();
    EXPECT_TRUE(state.graph().isPristine());
    EXPECT_FALSE(state.hasUnsavedChanges());
    state.open(docs[0], *model);
    EXPECT_TRUE(state.loading());
    EXPECT_TRUE(state.graph().isPristine());  // decoded off the interface thread
    settle();
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(state.graph().name, "  Echo Out ");
    EXPECT_EQ(state.graph().blocks.size(), 2u);
    EXPECT_EQ(state.graph().blocks[0], saved.blocks[0]);  // ids included
    EXPECT_FALSE(state.hasUnsavedChanges());
    expectConsistent();
}

TEST_F(VisualBuilderStateTest, SavingNeedsANameAndFiniteNumbersWithinTheLibraryCaps) {
    state.rename("   ");
    add({VBKind::Stop{}});
    state.save(*model);
    EXPECT_EQ(notice(), "Name the automation before saving the graph.");
    EXPECT_TRUE(documents().empty());
    EXPECT_TRUE(state.hasUnsavedChanges());

    // A number that is not finite: the graph has no text, says so, and never looks saved.
    state.importScript("automation \"Huge\" {\n    deck.A.volume = 1" + std::string(400, '0') + "\n}\n",
                       *model);
    ASSERT_FALSE(state.importFailure()) << *state.importFailure();
    EXPECT_FALSE(VisualBuilderState::json(state.graph()));
    EXPECT_TRUE(state.hasUnsavedChanges());
    state.save(*model);
    EXPECT_EQ(notice(), "The graph holds a number that is not finite and cannot be saved.");
    EXPECT_TRUE(documents().empty());

    // Deeper than the library stores (the compiler allows it): refused before the library sees it.
    VBBlock inner = VBBlock::make(VBKind::Stop{});
    for (int i = 0; i < 18; ++i) {
        VBKind::Loop loop{};
        loop.count = 1;
        loop.body = {inner};
        inner = VBBlock::make(loop);
    }
    state.replace(VBGraph{"Deep", StartQuantize::bar, {inner}});
    state.save(*model);
    EXPECT_EQ(notice(), "The graph is nested too deeply to be saved.");
    EXPECT_TRUE(documents().empty());
    EXPECT_TRUE(state.hasUnsavedChanges());
}

TEST_F(VisualBuilderStateTest, OpenRefusesDamagedDocumentsAndAcceptsOtherSpellings) {
    add({VBKind::Stop{}});
    const VBGraph before = state.graph();
    const std::string source = state.source();
    const LibraryDocument damaged = library().saveDocument(
        DocumentKind::visualGraph, "Broken",
        R"({"blocks":[{"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F","kind":{"stop":{},"loop":{"count":1,"body":[]}}}],"name":"x","quantize":"bar"})");
    state.open(damaged, *model);
    settle();
    EXPECT_EQ(notice(), "The saved graph \"Broken\" could not be read.");
    EXPECT_EQ(state.graph(), before);
    EXPECT_EQ(state.source(), source);
    EXPECT_TRUE(state.hasUnsavedChanges());

    const LibraryDocument spaced =
        library().saveDocument(DocumentKind::visualGraph, "Spaced",
                               "{\n  \"quantize\": \"beat\",\n  \"name\": \"S/1\",\n  \"blocks\": []\n}\n");
    state.open(spaced, *model);
    settle();
    EXPECT_EQ(state.graph(), (VBGraph{"S/1", StartQuantize::beat, {}}));
    EXPECT_FALSE(state.hasUnsavedChanges());
    expectConsistent();

    // Another open, New Graph or an import before a stored graph arrives drops it.
    model->showNotice("");
    state.open(damaged, *model);
    state.open(spaced, *model);
    state.newGraph();
    settle();
    EXPECT_TRUE(state.graph().isPristine());
    EXPECT_EQ(notice(), "");
    state.open(spaced, *model);
    state.importScript("automation \"One\" {\n    stop\n}\n", *model);
    settle();
    EXPECT_EQ(state.graph().name, "One");
}

// While a stored graph opens, every edit of the graph on screen and Save Graph are refused, so
// nothing typed is replaced unseen and nothing is stored as the graph that arrives.
TEST_F(VisualBuilderStateTest, EditsAndSavesWhileAStoredGraphOpensAreRefused) {
    VBGraph large{"Large", StartQuantize::beat, {}};
    for (int n = 0; n < 900; ++n) large.blocks.push_back(VBBlock::make(VBKind::Wait{VBWait::forDuration(VBValue::beats(1))}));
    const LibraryDocument stored = library().saveDocument(DocumentKind::visualGraph, "Large", *VisualBuilderState::json(large));
    state.rename("Mine");
    add({VBKind::Stop{}});
    const VBGraph mine = state.graph();
    const UUID stop = mine.blocks.front().id;

    state.open(stored, *model);
    EXPECT_TRUE(state.opening());
    const int compilesBefore = compiles;
    state.rename("Typed meanwhile");
    state.setQuantize(StartQuantize::none);
    state.update(stop, [](VBKind& kind) { kind = VBKind{VBKind::Wait{VBWait::forDuration(VBValue::beats(2))}}; });
    state.replace(VBGraph{"Replaced", StartQuantize::bar, {}});
    state.save(*model);
    EXPECT_EQ(state.graph(), mine);
    EXPECT_EQ(compiles, compilesBefore);
    EXPECT_EQ(documents().size(), 1u);

    settle();
    EXPECT_FALSE(state.opening());
    EXPECT_EQ(state.graph(), large);
    EXPECT_FALSE(state.hasUnsavedChanges());
    expectConsistent();
    // Open, it takes edits again.
    state.rename("Large 2");
    EXPECT_EQ(state.graph().name, "Large 2");
}

TEST_F(VisualBuilderStateTest, ImportCountsBlocksAndFailuresKeepTheGraph) {
    state.importScript(
        "automation \"Set\" quantize none {\n    on beat {\n        repeat 2 {\n            stop\n"
        "            wait 1beat\n        }\n    }\n}\n",
        *model);
    EXPECT_EQ(notice(), "Imported 4 blocks from the script");
    EXPECT_EQ(state.graph().name, "Set");
    EXPECT_TRUE(state.hasUnsavedChanges());
    expectConsistent();
    state.importScript("automation \"One\" {\n    stop\n}\n", *model);
    EXPECT_EQ(notice(), "Imported 1 block from the script");

    const VBGraph graph = state.graph();
    const std::string source = state.source();
    const auto diagnostics = state.result().diagnostics;
    state.importScript("automation \"W\" {\n    while deck.A.playing limit 4 {\n    }\n}\n", *model);
    EXPECT_EQ(state.importFailure(), "Line 2: A 'while' loop is not supported by the Visual Builder.");
    EXPECT_EQ(notice(), "Imported 1 block from the script");  // no new notice
    EXPECT_EQ(state.graph(), graph);
    EXPECT_EQ(state.source(), source);
    EXPECT_EQ(state.result().diagnostics, diagnostics);

    // The failure stays through edits and saves, until dismissed or replaced by an import.
    state.rename("Kept");
    state.save(*model);
    EXPECT_TRUE(state.importFailure());
    state.dismissImportFailure();
    EXPECT_FALSE(state.importFailure());
    state.importScript("", *model);
    EXPECT_EQ(state.importFailure(),
              "A script without an automation is not supported by the Visual Builder.");
    state.newGraph();
    EXPECT_FALSE(state.importFailure());

    // An import of the pristine form counts as unchanged.
    state.importScript("automation \"Untitled\" quantize bar {\n}\n", *model);
    EXPECT_FALSE(state.hasUnsavedChanges());
}

// A script of more blocks, or more ramps, than the builder shows (a card per block, a row per
// ramp, made on the interface thread) is refused with the reason, as a stored graph of as many
// is; one at the bound imports.
TEST_F(VisualBuilderStateTest, AScriptOfMoreBlocksOrRampsThanTheBuilderShowsIsRefused) {
    const int most = VisualBuilderState::maxOpenedBlocks;
    const auto stops = [&](int count) { return "automation \"Many\" {\n" + repeated("    stop\n", count) + "}\n"; };
    const auto ramps = [&](int count) {
        return "automation \"Ramps\" {\n    over 4 beats {\n" + repeated("        deck.A.volume -> 0.5\n", count) +
               "    }\n}\n";
    };
    state.importScript(stops(most), *model);
    ASSERT_FALSE(state.importFailure()) << *state.importFailure();
    EXPECT_EQ(notice(), "Imported 1000 blocks from the script");
    state.importScript(ramps(most), *model);
    ASSERT_FALSE(state.importFailure()) << *state.importFailure();

    const VBGraph graph = state.graph();
    const std::string source = state.source();
    const struct {
        std::string script;
        std::string failure;
    } refused[] = {
        {stops(most + 1), "A script of more than 1,000 blocks is not supported by the Visual Builder."},
        {ramps(most + 1), "A script of more than 1,000 ramps is not supported by the Visual Builder."},
    };
    for (const auto& c : refused) {
        state.importScript(c.script, *model);
        EXPECT_EQ(state.importFailure(), c.failure);
        // Compared whole, not printed: the scripts are a thousand lines long.
        EXPECT_TRUE(state.graph() == graph);
        EXPECT_TRUE(state.source() == source);
    }
}

// What the builder saves it opens again: a graph grown past what it shows (an import at the bound,
// then one block or one ramp more) is refused with the reason and stored nowhere, and stored again
// once back at the bound. A stored graph past it, saved by an earlier version that had no bound,
// opens as its script in the editor.
TEST_F(VisualBuilderStateTest, AGraphPastWhatTheBuilderOpensIsNotSavedAndAnOlderOneOpensAsItsScript) {
    const int most = VisualBuilderState::maxOpenedBlocks;
    const struct {
        const char* what;
        std::string script;
        std::function<VBGraph(VBGraph)> grow;
        std::string refusal;
    } cases[] = {
        {"a block more", "automation \"Big\" {\n" + repeated("    stop\n", most) + "}\n",
         [](VBGraph g) {
             g.blocks.push_back(VBBlock::make(VBKind::Stop{}));
             return g;
         },
         "The graph is too large to be saved: it has more than 1,000 blocks."},
        {"a ramp more",
         "automation \"Big\" {\n    over 4 beats {\n" + repeated("        deck.A.volume -> 0.5\n", most) + "    }\n}\n",
         [](VBGraph g) {
             auto& over = *g.blocks.front().kind.as<VBKind::Over>();
             over.ramps.push_back(over.ramps.front());
             return g;
         },
         "The graph is too large to be saved: it has more than 1,000 ramps."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const LibraryDocument& d : documents()) library().deleteDocument(d.id);
        state.importScript(c.script, *model);
        ASSERT_FALSE(state.importFailure()) << *state.importFailure();
        const VBGraph atTheBound = state.graph();
        state.replace(c.grow(atTheBound));
        state.save(*model);
        EXPECT_EQ(notice(), c.refusal);
        EXPECT_TRUE(documents().empty());
        EXPECT_TRUE(state.hasUnsavedChanges());

        state.replace(atTheBound);
        state.save(*model);
        EXPECT_EQ(notice(), "Graph \"Big\" saved");
        ASSERT_EQ(documents().size(), 1u);
        state.newGraph();
        state.open(documents().front(), *model);
        settle();
        EXPECT_TRUE(state.graph() == atTheBound);
    }

    // Stored whole past the bound, as an earlier version did.
    VBGraph older{"Older", StartQuantize::bar, {}};
    for (int n = 0; n <= most; ++n) older.blocks.push_back(VBBlock::make(VBKind::Stop{}));
    const LibraryDocument stored =
        library().saveDocument(DocumentKind::visualGraph, "Older", *VisualBuilderState::json(older));
    state.newGraph();
    int openedAsScript = 0;
    QObject::connect(&state, &VisualBuilderState::openedAsScript, [&openedAsScript] { ++openedAsScript; });
    const std::size_t documentsBefore = model->documents().size();
    state.open(stored, *model);
    settle();
    EXPECT_EQ(notice(),
              "The saved graph \"Older\" is too large to open: it has more than 1,000 blocks; its script is opened "
              "in the editor.");
    EXPECT_TRUE(state.graph().isPristine());
    EXPECT_EQ(openedAsScript, 1);
    ASSERT_EQ(model->documents().size(), documentsBefore + 1);
    const std::optional<ScriptDocument> opened = model->activeDocument();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, "Older");
    EXPECT_TRUE(opened->source == VBCodegen::source(older));
    // The script is the graph's own: imported back, it is the same thousand and one blocks.
    EXPECT_EQ(VBTree::count(std::get<VBGraph>(VBImporter::graph(opened->source)).blocks), most + 1);
}

TEST_F(VisualBuilderStateTest, DeleteAndReloadTheSavedList) {
    state.rename("b graph");
    state.save(*model);
    state.rename("A graph");
    state.save(*model);
    settle();
    ASSERT_EQ(state.saved().size(), 2u);
    EXPECT_EQ(state.saved()[0].name, "A graph");
    EXPECT_EQ(state.saved()[1].name, "b graph");

    // Written elsewhere: shown at the next reload.
    library().saveDocument(DocumentKind::visualGraph, "C graph", *VisualBuilderState::json(VBGraph{}));
    EXPECT_EQ(state.saved().size(), 2u);
    state.reloadSaved(*model);
    settle();
    EXPECT_EQ(state.saved().size(), 3u);

    // Deleting the open document leaves the graph and reports nothing unsaved.
    const VBGraph graph = state.graph();
    state.deleteSaved(state.saved()[0], *model);
    settle();
    EXPECT_EQ(state.saved().size(), 2u);
    EXPECT_EQ(state.graph(), graph);
    EXPECT_FALSE(state.hasUnsavedChanges());
    state.rename("A graph 2");
    EXPECT_TRUE(state.hasUnsavedChanges());
    // A row already gone still reloads.
    LibraryDocument gone;
    gone.id = 9999;
    state.deleteSaved(gone, *model);
    settle();
    EXPECT_EQ(state.saved().size(), 2u);
}

}  // namespace
}  // namespace kova
