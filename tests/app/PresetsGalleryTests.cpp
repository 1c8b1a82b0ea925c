/*
 * Checks the gallery of automation presets, from its search and fact texts to opening, simulating
 * and running a preset. The first two tests call static functions on hand-made values. The others
 * build a gallery on the fixture's model and studio and follow an action to where it lands:
 * documents, simulation, pending run or active runs. Facts about the presets arrive after the
 * gallery is built, so tests that need them or a simulation call settle() before they read the
 * result.
 */
#include <QSignalSpy>
#include <QAbstractButton>

#include "AutomationStudioTestSupport.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/PresetsGallery.h"
#include "session/AutomationHost.h"

namespace kova::test {
namespace {

// The window owns the layout and the gallery through Qt's parent ownership, so gallery is a plain
// pointer that is stale once window is reset.
struct Gallery : StudioFixture {
    std::unique_ptr<QWidget> window;
    PresetsGallery* gallery = nullptr;

    // Shows a gallery in a window and runs the event loop once. A test that needs the state before
    // any event is handled builds its gallery by hand instead.
    void make() {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto* layout = new QVBoxLayout(window.get());
        gallery = new PresetsGallery(*model, *studio, window.get());
        layout->addWidget(gallery);
        window->show();
        QApplication::processEvents();
    }
    // The gallery was built on the fixture's model and studio, so it has to go before the base
    // class takes those down.
    void TearDown() override {
        window.reset();
        StudioFixture::TearDown();
    }
};

TEST(PresetSearch, foldedWordsOverNameSummaryAndCategoryButNotSource) {
    const ScriptPreset preset{"Alpha Sweep", PresetCategory::filters, "Opens the café slowly.", "deck.A.gamma = 1"};
    // Every word of the search has to be found, in any order and across fields: "sweep opens"
    // takes one word from the name and one from the summary, while "sweep nothing" fails on its
    // second. Folding covers case, accents and the joined "ﬁ" character. "gamma" and "deck" occur
    // in the source alone and so do not match; a blank search matches everything.
    const struct {
        const char* search;
        bool matches;
    } cases[] = {
        {"", true},          {"   ", true},         {"alpha", true},       {"ALPHA", true},
        {"Filters", true},   {"filters", true},     {"cafe", true},        {"CAFÉ", true},
        {"fïlters", true},   {"sweep opens", true}, {"opens sweep", true}, {"sweep nothing", false},
        {"gamma", false},    {"deck", false},       {"ﬁlters", true},      {"  alpha   slowly ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetsGallery::matches(preset, c.search), c.matches) << c.search;
}

TEST(PresetFactsText, lengthsAndEffects) {
    PresetFacts facts;
    facts.compiles = true;
    facts.lengthBeats = 32;
    EXPECT_EQ(PresetsGallery::lengthText(facts).toStdString(), "32 beats \u00B7 8 bars");
    // Six beats at four to the bar are 1.5 bars; the fraction is shown here and not rounded up.
    facts.lengthBeats = 6;
    EXPECT_EQ(PresetsGallery::lengthText(facts).toStdString(), "6 beats \u00B7 1.5 bars");
    facts.lengthBeats.reset();
    EXPECT_EQ(PresetsGallery::lengthText(facts), "until stopped");
    facts.usesEvents = true;
    EXPECT_EQ(PresetsGallery::lengthText(facts), "until stopped (events)");
    // Facts that have not arrived and facts without effects give the same text.
    EXPECT_EQ(PresetsGallery::effectsText(std::nullopt), "No effect");
    EXPECT_EQ(PresetsGallery::effectsText(facts), "No effect");
    facts.effects = {"deck.A.fx.echo", "fx.lowpass"};
    EXPECT_EQ(PresetsGallery::effectsText(facts), "deck.A.fx.echo, fx.lowpass");
}

TEST_F(Gallery, sectionsFollowTheSearchInCategoryOrder) {
    make();
    EXPECT_EQ(gallery->visiblePresets().size(), PresetLibrary::all().size());
    EXPECT_EQ(gallery->visibleSections().front(), "Transitions");
    EXPECT_EQ(gallery->visibleSections().back(), "Creative performance");

    // Both spellings have to give the same list. The check that it is not empty matters, since two
    // empty lists would also be equal.
    gallery->setSearch("filters");
    const std::vector<std::string> lower = gallery->visiblePresets();
    gallery->setSearch("Filters");
    EXPECT_EQ(gallery->visiblePresets(), lower);
    EXPECT_FALSE(lower.empty());
    for (const std::string& section : gallery->visibleSections())
        EXPECT_NE(section, "Transitions") << "a section without matches disappears";

    gallery->setSearch("zzzz");
    EXPECT_TRUE(gallery->visiblePresets().empty());
    EXPECT_TRUE(gallery->visibleSections().empty());
    EXPECT_TRUE(gallery->findChild<PanelText*>("automation-presets-empty")->isVisibleTo(window.get()));
    gallery->setSearch("");
    EXPECT_FALSE(gallery->findChild<PanelText*>("automation-presets-empty")->isVisibleTo(window.get()));

    // Sections stay in category order whatever matches.
    std::vector<std::string> order;
    // The expected order is taken from the category list itself, so a new category needs no change
    // here.
    for (PresetCategory category : allPresetCategories) order.emplace_back(toString(category));
    gallery->setSearch("deck");
    std::vector<std::string> shown = gallery->visibleSections();
    // Compares sections by their place in that list, not by their letters, so is_sorted accepts
    // gaps where a section has no match but no swapped pair.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [&](const std::string& a, const std::string& b) {
        return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
    }));
}

TEST_F(Gallery, factsArriveOnceInOneStepAndShowOnEveryCard) {
    // Before the event loop runs the answer cannot have been applied.
    window = std::make_unique<QWidget>();
    // Built without make(), which runs the event loop and could let the facts in before the checks
    // below.
    gallery = new PresetsGallery(*model, *studio, window.get());
    EXPECT_FALSE(gallery->factsArrived());
    EXPECT_TRUE(gallery->facts().empty());
    auto* effects = gallery->findChild<PanelText*>("automation-preset-effects");
    // The card already has its text before the facts come, in the form used for absent facts.
    EXPECT_EQ(effects->text(), "No effect");
    settle();
    ASSERT_TRUE(gallery->factsArrived());
    EXPECT_EQ(gallery->facts().size(), PresetLibrary::all().size());
    // The facts that arrived in the background have to equal those compiled directly by the static
    // function.
    EXPECT_EQ(gallery->facts(), PresetsGallery::compileFacts());
    for (const auto& [name, facts] : gallery->facts()) EXPECT_TRUE(facts.compiles) << name;
    const PresetFacts& loop = gallery->facts().at("Loop and Hold");
    EXPECT_TRUE(loop.usesEvents);
    EXPECT_EQ(PresetsGallery::lengthText(loop), "until stopped (events)");

    // Typing compiles nothing more; a gallery gone before its facts arrive drops them.
    const std::size_t compiled = compiler->compiled().size();
    gallery->setSearch("echo");
    settle();
    EXPECT_EQ(compiler->compiled().size(), compiled);
    window.reset();
    make();
    // The window goes right after it is made, and settle() then lets remaining work finish with no
    // gallery there to receive it.
    window.reset();
    settle();
}

TEST_F(Gallery, openSimulateAndRun) {
    make();
    const ScriptPreset& preset = PresetLibrary::all().front();
    studio->setMode(StudioMode::presets);
    QSignalSpy heard(model.get(), &AppModel::announced);
    gallery->openInEditor(preset);
    // Opens the same preset a second time on purpose: it gets a tab of its own, and its name takes
    // a " 2" to stay distinct.
    gallery->openInEditor(preset);
    ASSERT_EQ(heard.count(), 2);
    EXPECT_EQ(heard.at(0).at(0).toString().toStdString(), "Opened " + preset.name + " in a new tab");
    ASSERT_EQ(model->documents().size(), 2u);
    EXPECT_EQ(model->documents()[0].name, preset.name);
    EXPECT_EQ(model->documents()[1].name, preset.name + " 2");
    EXPECT_EQ(model->documents()[1].source, preset.source);
    EXPECT_EQ(studio->mode(), StudioMode::editor);

    // Each card's buttons carry the preset's name in their object name, which picks out this
    // preset's button among all the cards.
    gallery->findChild<QAbstractButton*>(QString::fromStdString("automation-preset-simulate-" + preset.name))->click();
    settle();
    ASSERT_TRUE(studio->simulation());
    EXPECT_EQ(studio->simulation()->title, preset.name);
    // The simulation comes from the preset and belongs to no document, even though two open tabs
    // hold the same preset.
    EXPECT_EQ(studio->simulation()->docID, std::nullopt);

    // With a deck playing only the confirmation is asked for; the engine starts nothing.
    play(0);
    // The click has to stop at a pending run that records where it came from; the empty list of
    // active runs shows that nothing was started behind the question.
    gallery->findChild<QAbstractButton*>(QString::fromStdString("automation-preset-run-" + preset.name))->click();
    ASSERT_TRUE(studio->pendingRun());
    EXPECT_EQ(studio->pendingRun()->origin, "preset");
    EXPECT_EQ(studio->pendingRun()->title, preset.name);
    EXPECT_EQ(studio->pendingRun()->automation, std::nullopt);
    EXPECT_TRUE(model->session().host().activeRuns().empty());
}

TEST_F(Gallery, runWithEveryDeckStoppedStartsAtOnce) {
    make();
    const ScriptPreset& preset = PresetLibrary::all().front();
    // With no deck playing there is nothing to confirm, so the run is active as soon as this call
    // returns, with no settle() in between.
    gallery->run(preset);
    EXPECT_FALSE(studio->pendingRun());
    EXPECT_EQ(model->session().host().activeRuns().size(), 1u);
}

}  // namespace
}  // namespace kova::test
