/*
 * Builds a searchable gallery of preset cards, grouped by category, and fills in what each script
 * needs once a background compile reports back. The constructor creates every card and section
 * once. After that, a search just flips hidden flags, and arriving facts just rewrite the facts
 * row and the effects line. Cards find their facts by preset name, and a missing entry means the
 * compile has not reported yet. Visibility is read back from the widgets' own hidden flags, so
 * cards must be updated before the sections that depend on them. The three card buttons hand the
 * preset's source to the studio state to edit, simulate or run.
 */
#include "features/automation/panels/PresetsGallery.h"

#include "design/Buttons.h"
#include "design/Divider.h"
#include "design/FieldColours.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioFormat.h"
#include "features/automation/panels/PanelParts.h"
#include "library/LibraryText.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

// Splits on the space character alone. Runs of spaces yield no empty words, so "deep  house" gives
// "deep" and "house", and an empty or blank text gives an empty list.
std::vector<std::string> words(const std::string& folded) {
    std::vector<std::string> found;
    std::string word;
    // The appended space ends the last word, which would otherwise never be pushed.
    for (char c : folded + " ") {
        if (c == ' ') {
            if (!word.empty()) found.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return found;
}

// A preset card: the surface colour in a rounded rectangle with a hairline border.
class CardFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The half-pixel inset puts the one-pixel border on pixel centres, so it stays sharp and is
    // not cut off at the widget's edge.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::card,
                             KOVA::Radius::card);
        p.fillPath(shape, KOVA::Palette::surface.current());
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.drawPath(shape);
    }
};

// Cards in adaptive columns: as many of at least 270 points as fit, 8 apart, each at most 420
// wide, rows 8 apart, top-aligned; only the visible cards take a place.
class CardGrid : public QWidget {
public:
    using QWidget::QWidget;

    bool hasHeightForWidthHint() const { return true; }
    // Both hints run the real placement at a sample width, so the height always belongs to the
    // width it is paired with.
    QSize sizeHint() const override { return QSize(600, heightForWidth(600)); }
    QSize minimumSizeHint() const override { return QSize(270, heightForWidth(270)); }
    // The grid has no layout of its own, so it must tell the surrounding layout itself that its
    // height depends on its width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return static_cast<int>(place(width, false)); }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    // Without a layout, nothing else reacts when a card is hidden or changes its size hint. The
    // cards are placed again at the current width, then updateGeometry tells the outer layout that
    // the grid's height may have changed.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            place(width(), true);
            updateGeometry();
        }
        return QWidget::event(event);
    }

private:
    // Measures and places with the same arithmetic, so the height promised by heightForWidth is
    // the height the cards take. With apply false nothing moves. Returns the total height, which
    // is 0 when no card is shown.
    double place(int width, bool apply) const {
        constexpr double spacing = 8, minimum = 270, maximum = 420;
        // One spacing is added to the width because n columns have just n - 1 gaps. At 600 this is
        // 608 / 278, so 2 columns of 296; at 900 it is 3 columns of about 294.7. Widths below 270
        // still get one column.
        const int columns = std::max(1, static_cast<int>((width + spacing) / (minimum + spacing)));
        // The cap of 420 takes effect with a single column: at 500 wide one column fits and its
        // card stays 420. Two or more columns always come out narrower than that.
        const double cardWidth = std::min(maximum, (width - spacing * (columns - 1)) / columns);
        std::vector<QWidget*> cards;
        // isHidden reads the card's own flag. isVisible would also be false while the grid or the
        // window is not shown yet, and the grid would then measure as empty.
        for (QObject* child : children())
            if (auto* card = qobject_cast<QWidget*>(child); card && !card->isHidden()) cards.push_back(card);
        double y = 0;
        for (std::size_t start = 0; start < cards.size(); start += static_cast<std::size_t>(columns)) {
            double rowHeight = 0;
            const std::size_t end = std::min(cards.size(), start + static_cast<std::size_t>(columns));
            for (std::size_t i = start; i < end; ++i) {
                QWidget* card = cards[i];
                const int w = static_cast<int>(cardWidth);
                // A card with wrapped text is asked for its height at the width it will really
                // get. Cards keep their own heights, and the tallest one sets where the next row
                // starts.
                const int h = card->hasHeightForWidth() ? card->heightForWidth(w) : card->sizeHint().height();
                rowHeight = std::max(rowHeight, static_cast<double>(h));
                // The column offset is computed from the unrounded width, so rounding does not add
                // up across a row: at 900 the cards start at 0, 302 and 605.
                if (apply)
                    card->setGeometry(static_cast<int>((cardWidth + spacing) * static_cast<double>(i - start)),
                                      static_cast<int>(y), w, h);
            }
            // Spacing goes between rows and not after the last one, so the grid ends flush with
            // its lowest card.
            y += rowHeight + (end < cards.size() ? spacing : 0);
        }
        return y;
    }
};

// The search field on the studio's well, with its magnifying glass.
class SearchWell : public StudioSearchWell {
public:
    using StudioSearchWell::StudioSearchWell;

protected:
    // The base class paints first and the glass goes over it. The painter is created after that
    // call because two painters must not be active on one widget.
    void paintEvent(QPaintEvent* event) override {
        StudioSearchWell::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(p, QRectF(8, (height() - 12) / 2.0, 12, 12), "magnifyingglass",
                      KOVA::Palette::textTertiary.current());
    }
};

}  // namespace

// Each word may match anywhere in the combined text, in any order and inside longer words. Name,
// summary and category are folded the same way as the search, so the two sides compare alike. A
// search without words matches every preset.
bool PresetsGallery::matches(const ScriptPreset& preset, const std::string& search) {
    const std::vector<std::string> searched = words(LibraryText::fold(search));
    if (searched.empty()) return true;
    const std::string text = LibraryText::fold(preset.name + " " + preset.summary + " " +
                                               std::string(toString(preset.category)));
    return std::all_of(searched.begin(), searched.end(),
                       [&](const std::string& word) { return text.find(word) != std::string::npos; });
}

// Works on local data alone and touches no widget, which is what lets it run away from the
// interface thread.
std::map<std::string, PresetFacts> PresetsGallery::compileFacts() {
    std::map<std::string, PresetFacts> facts;
    for (const ScriptPreset& preset : PresetLibrary::all()) {
        PresetFacts shown;
        const CompileResult result = ScriptCompiler::compile(preset.source, Capabilities::full());
        // The facts describe the first automation of the program. When there is no program, or it
        // holds no automation, the defaults stay and compiles remains false.
        if (result.program && !result.program->automations.empty()) {
            const AutomationRequirements& r = result.program->automations.front().requirements;
            shown.decks = r.deckLetters();
            shown.effects.assign(r.effects.begin(), r.effects.end());
            std::sort(shown.effects.begin(), shown.effects.end());
            shown.lengthBeats = r.lengthBeats;
            shown.usesEvents = r.usesEvents;
            shown.compiles = true;
        }
        // Stored for failures too, so that a card can tell "does not compile" from "not compiled
        // yet". The name is the key, so presets need distinct names to keep separate facts.
        facts[preset.name] = shown;
    }
    return facts;
}

// A known length wins over the events flag. Bars are beats divided by four, so a length of 6 beats
// is 1.5 bars.
QString PresetsGallery::lengthText(const PresetFacts& facts) {
    if (facts.lengthBeats)
        return toQString(StudioFormat::number(*facts.lengthBeats, 2)) + " beats \u00B7 " +
               toQString(StudioFormat::number(*facts.lengthBeats / 4, 2)) + " bars";
    return facts.usesEvents ? "until stopped (events)" : "until stopped";
}

// Facts that have not arrived and facts without effects read the same here; the facts row is what
// tells the two apart.
QString PresetsGallery::effectsText(const std::optional<PresetFacts>& facts) {
    if (!facts || facts->effects.empty()) return "No effect";
    QStringList names;
    for (const std::string& effect : facts->effects) names << toQString(effect);
    return names.join(", ");
}

PresetsGallery::PresetsGallery(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio) {
    setObjectName("automation-presets");
    setAccessibleName("Presets");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto [header, row] = panelHeader(this, 38, 8);
    header->setObjectName("automation-presets-header");
    row->addWidget(new SectionLabel("Presets", header));
    auto* note = new PanelText(
        "Ordinary KOVA Script. Opening one creates an editable copy; the presets themselves never change.",
        KOVA::systemFont(11), KOVA::Palette::textTertiary, false, header);
    note->setElides(true);
    // The ignored width lets the note shrink below its text and elide, so the long sentence cannot
    // force the header wider or push the search field out.
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(note, 1);
    row->addSpacing(4);
    auto* well = new SearchWell(header);
    well->setFixedSize(220, 26);
    auto* wellRow = new QHBoxLayout(well);
    // The left margin of 24 keeps the typed text clear of the glass, which is painted from 8 to
    // 20.
    wellRow->setContentsMargins(24, 0, 8, 0);
    search_ = new QLineEdit(well);
    search_->setObjectName("automation-presets-search");
    search_->setPlaceholderText("Search presets");
    search_->setAccessibleName("Search presets");
    search_->setFrame(false);
    search_->setFont(KOVA::systemFont(12));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    clearFieldBackground(search_);
    wellRow->addWidget(search_);
    row->addWidget(well);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    auto* scroll = new SettlingScrollArea(this);
    scroll->setObjectName("automation-presets-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, and that width is what decides the number of card
    // columns. Turning the horizontal bar off fits this, since the columns adapt instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new PanelFill(KOVA::Palette::canvas, scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    noMatch_ = new PanelText("No preset matches.", KOVA::systemFont(12), KOVA::Palette::textTertiary, false, content);
    noMatch_->setObjectName("automation-presets-empty");
    stack->addWidget(noMatch_);

    // A section is made for each category even if no preset belongs to it. The first applySearch
    // call hides such a section, since none of its cards is shown.
    for (PresetCategory category : allPresetCategories) {
        Section section{category, nullptr, nullptr};
        section.title = new PanelText(toQString(toString(category)), KOVA::Typeface::title(), KOVA::Palette::textPrimary,
                                      false, content);
        section.title->setObjectName("automation-presets-section");
        auto* grid = new CardGrid(content);
        section.grid = grid;
        for (const ScriptPreset& preset : PresetLibrary::all()) {
            if (preset.category != category) continue;
            auto* card = new CardFrame(grid);
            card->setAccessibleName(toQString(preset.name));
            card->setObjectName("automation-preset-card");
            auto* cardColumn = new QVBoxLayout(card);
            cardColumn->setContentsMargins(12, 12, 12, 12);
            cardColumn->setSpacing(6);
            auto* name = new PanelText(toQString(preset.name), KOVA::systemFont(13, QFont::DemiBold), KOVA::Palette::textPrimary,
                                       false, card);
            name->setElides(true);
            cardColumn->addWidget(name);
            auto* summary =
                new PanelText(toQString(preset.summary), KOVA::systemFont(11), KOVA::Palette::textSecondary, true, card);
            summary->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            summary->setMinimumHeight(40);
            cardColumn->addWidget(summary);
            auto* factsLine = new QWidget(card);
            // The fixed height keeps the card from changing size when the waiting text is replaced
            // by badges and a length.
            factsLine->setFixedHeight(18);
            factsLine->setObjectName("automation-preset-facts");
            auto* factsRow = new QHBoxLayout(factsLine);
            factsRow->setContentsMargins(0, 0, 0, 0);
            factsRow->setSpacing(4);
            cardColumn->addWidget(factsLine);
            QFont monoSmall = KOVA::systemFont(10, QFont::Normal, true);
            auto* effects = new PanelText("No effect", monoSmall, KOVA::Palette::textTertiary, false, card);
            effects->setObjectName("automation-preset-effects");
            effects->setElides(true);
            cardColumn->addWidget(effects);
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(6);
            const std::string suffix = preset.name;
            auto* open = new StudioIconButton("doc.badge.plus", "Open in Editor", KOVA::Palette::textPrimary, true, card);
            open->setObjectName(toQString("automation-preset-open-" + suffix));
            auto* simulate = new StudioIconButton("chart.xyaxis.line", "Simulate", KOVA::Palette::textPrimary, true, card);
            simulate->setObjectName(toQString("automation-preset-simulate-" + suffix));
            auto* run = new StudioIconButton("play.fill", "Run", KOVA::Palette::success, true, card);
            run->setObjectName(toQString("automation-preset-run-" + suffix));
            // The button handlers and the Card entry keep this address instead of a copy, so the
            // preset list must stay in place for as long as the gallery lives.
            const ScriptPreset* shown = &preset;
            connect(open, &QAbstractButton::clicked, this, [this, shown] { openInEditor(*shown); });
            connect(simulate, &QAbstractButton::clicked, this, [this, shown] { this->simulate(*shown); });
            connect(run, &QAbstractButton::clicked, this, [this, shown] { this->run(*shown); });
            buttons->addWidget(open);
            buttons->addWidget(simulate);
            buttons->addWidget(run);
            buttons->addStretch(1);
            cardColumn->addLayout(buttons);
            // Cards are appended section by section, in library order within each section.
            cards_.push_back(Card{&preset, card, factsLine, effects});
        }
        stack->addWidget(section.title);
        stack->addWidget(grid);
        sections_.push_back(section);
    }
    stack->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // No facts exist at this point, so this pass puts the waiting text on every card.
    for (Card& card : cards_) fillFactsLine(card);

    connect(search_, &QLineEdit::textChanged, this, &PresetsGallery::applySearch);
    // Run once by hand, because an untouched field emits no textChanged and the empty sections and
    // the "no match" line still need hiding.
    applySearch();
    // The job captures nothing from the gallery; the finished map is moved into applyFacts in one
    // piece.
    model_.runInBackground(this, [] { return compileFacts(); },
                           [this](std::map<std::string, PresetFacts> facts) { applyFacts(std::move(facts)); });
}

// The header strip is painted here, behind the header widget. Its geometry can be used directly
// because the header is a direct child of the gallery.
void PresetsGallery::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
    if (QWidget* header = findChild<QWidget*>("automation-presets-header"))
        p.fillRect(header->geometry(), KOVA::Palette::surface.current());
}

// Goes through the field, so the visible text and the filter cannot differ; the textChanged signal
// then runs applySearch.
void PresetsGallery::setSearch(const QString& text) { search_->setText(text); }

// Cards first, then sections: a section is shown when at least one of its cards has just been left
// unhidden, so the order of the two loops matters.
void PresetsGallery::applySearch() {
    const std::string search = search_->text().toStdString();
    bool any = false;
    for (Card& card : cards_) {
        const bool shown = matches(*card.preset, search);
        card.widget->setHidden(!shown);
        any = any || shown;
    }
    for (Section& section : sections_) {
        bool shown = false;
        // The card's own flag is read because its grid may still be hidden from the previous
        // search, and isVisible would then be false for a card that matches now.
        for (const Card& card : cards_)
            if (card.preset->category == section.category && !card.widget->isHidden()) shown = true;
        section.title->setVisible(shown);
        section.grid->setVisible(shown);
        section.grid->updateGeometry();
        // updateGeometry speaks to the outer layout alone. If the grid's size ends up unchanged it
        // gets no resize event, so this request is what makes it close the gaps left by hidden
        // cards. The event queue takes ownership of the event.
        QCoreApplication::postEvent(section.grid, new QEvent(QEvent::LayoutRequest));
    }
    noMatch_->setVisible(!any);
}

void PresetsGallery::applyFacts(std::map<std::string, PresetFacts> facts) {
    facts_ = std::move(facts);
    factsArrived_ = true;
    for (Card& card : cards_) fillFactsLine(card);
}

// Rebuilds the row from nothing, so it can be called in any state: first without facts and again
// once they arrive.
void PresetsGallery::fillFactsLine(Card& card) {
    auto* row = static_cast<QHBoxLayout*>(card.factsLine->layout());
    // takeAt hands the item over to the caller, so both the widget and the item are deleted here.
    // The closing stretch has no widget, and deleting that null pointer does nothing.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto found = facts_.find(card.preset->name);
    const std::optional<PresetFacts> facts =
        found == facts_.end() ? std::nullopt : std::optional<PresetFacts>(found->second);
    QWidget* line = card.factsLine;
    if (!facts) {
        row->addWidget(new PanelText("Compiling\u2026", KOVA::Typeface::caption(), KOVA::Palette::textTertiary, false, line));
    } else {
        if (!facts->compiles)
            row->addWidget(new StudioLabel("xmark.octagon.fill", "Does not compile", KOVA::systemFont(10),
                                           KOVA::Palette::danger, line));
        // A badge takes the letter's position in deckLetters, so the third letter there becomes
        // index 2. A letter that is not in the list gets no badge.
        for (const std::string& letter : facts->decks) {
            const auto at = std::find(deckLetters.begin(), deckLetters.end(), letter);
            if (at != deckLetters.end())
                row->addWidget(new DeckBadge(static_cast<int>(at - deckLetters.begin()), 16, line));
        }
        if (facts->compiles)
            row->addWidget(new PanelText(lengthText(*facts), KOVA::Typeface::caption(), KOVA::Palette::textSecondary,
                                         false, line));
    }
    row->addStretch(1);
    card.effects->setText(effectsText(facts));
}

void PresetsGallery::openInEditor(const ScriptPreset& preset) { studio_.openPreset(preset.name, preset.source, model_); }

void PresetsGallery::simulate(const ScriptPreset& preset) {
    studio_.simulate(preset.source, preset.name, std::nullopt, std::nullopt);
}

// Every press makes a request with a new id. While any deck is playing, the request is parked in
// the studio state instead of started; with no deck playing, or no decks at all, it starts at
// once.
void PresetsGallery::run(const ScriptPreset& preset) {
    PendingLiveRun pending;
    pending.id = QUuid::createUuid();
    pending.source = preset.source;
    pending.automation = std::nullopt;
    pending.title = preset.name;
    pending.origin = "preset";
    const auto& decks = model_.decks();
    const bool playing = std::any_of(decks.begin(), decks.end(), [](const DeckStatus& d) { return d.playing; });
    if (playing)
        studio_.setPendingRun(pending);
    else
        studio_.start(pending, model_);
}

// Follows the order on screen, sections first and cards within them. It relies on hidden flags, so
// the answer is right even before the window is shown.
std::vector<std::string> PresetsGallery::visiblePresets() const {
    std::vector<std::string> names;
    for (const Section& section : sections_)
        for (const Card& card : cards_)
            if (card.preset->category == section.category && !card.widget->isHidden()) names.push_back(card.preset->name);
    return names;
}

std::vector<std::string> PresetsGallery::visibleSections() const {
    std::vector<std::string> titles;
    for (const Section& section : sections_)
        if (!section.title->isHidden()) titles.push_back(std::string(toString(section.category)));
    return titles;
}

}  // namespace kova

#include "moc_PresetsGallery.cpp"
