#include "features/studio/StudioView.h"

#include "design/BuildSteps.h"
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/SegmentedPicker.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "features/common/CardPainting.h"
#include "features/common/ToolbarButton.h"
#include "features/decks/DeckView.h"
#include "features/library/LibraryListings.h"
#include "features/library/LibraryView.h"
#include "features/mixer/MixerView.h"
#include "shell/AppModel.h"
#include "shell/ProjectCommands.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <optional>

namespace kova {

namespace {

constexpr int LibraryFrameMinimumHeight = 96;

// The library's frame: surface, radius 14, hairline inside the edge, the compact library inside.
class LibraryFrame : public QWidget {
public:
    // The library comes in a later step than the frame, after the screen this one replaced has
    // gone: until it asks, a listing that screen was reading goes on, as it may be the one asked.
    LibraryFrame(AppModel& model, QWidget* parent)
        : QWidget(parent), model_(model), hold_(LibraryListings::of(model).hold()) {
        setObjectName("studio-library");
        setMinimumHeight(LibraryFrameMinimumHeight);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
    }
    // The compact library inside, made once.
    void fill() {
        if (layout()->count() > 0) return;
        layout()->addWidget(new LibraryView(model_, true, this));
        hold_ = {};
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // Until the library is made in its step the frame is not drawn: it grows and shrinks
        // while the decks above it arrive, and a card that moved would catch the eye.
        if (layout()->count() == 0) return;
        QPainter p(this);
        paintCard(p, rect(), KOVA::Palette::surface.current(), KOVA::Palette::hairline.current(),
                  KOVA::Radius::card, event->region());
    }
    // The library is clipped to the rounded shape; the one-point inset keeps the border visible.
    void resizeEvent(QResizeEvent*) override {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), KOVA::Radius::card, KOVA::Radius::card);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

private:
    AppModel& model_;
    LibraryListings::Hold hold_;
};

int mixerWidth(bool fourDecks) { return fourDecks ? 300 : 232; }

int modeIndex(DeckMode mode) {
    for (std::size_t i = 0; i < DeckModes::allCases.size(); ++i)
        if (DeckModes::allCases[i] == mode) return static_cast<int>(i);
    return 0;
}

bool anyDeckLoaded(const AppModel& model) {
    for (const DeckStatus& status : model.decks())
        if (status.track) return true;
    return false;
}

}  // namespace

StudioView::StudioView(AppModel& model, std::function<ProjectCommands*()> projects, QWidget* parent)
    : QWidget(parent), model_(model), projects_(std::move(projects)) {
    setObjectName("studio");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(8);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    count_ = new SegmentedPicker("studio-deck-count", "Decks", {{"2 Decks", 2, "2"}, {"4 Decks", 4, "4"}}, this);
    count_->onChoose = [this](int count) { chooseDeckCount(count); };
    bar->addWidget(count_, 0, Qt::AlignVCenter);
    std::vector<SegmentedPicker::Option> modes;
    const char* titles[] = {"Standard", "Vinyl", "Performance", "Minimal"};
    for (std::size_t i = 0; i < DeckModes::allCases.size(); ++i) {
        const std::string_view raw = DeckModes::rawValue(DeckModes::allCases[i]);
        modes.push_back({titles[i], static_cast<int>(i), QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))});
    }
    mode_ = new SegmentedPicker("studio-deck-mode", "Deck layout", modes, this);
    mode_->onChoose = [this](int index) { chooseDeckMode(index); };
    bar->addWidget(mode_, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    restore_ = new ToolbarButton("", "Restore Previous Session", true, this);
    restore_->setObjectName("studio-restore");
    restore_->setToolTip("Reload the decks, mixer and effects as they were when KOVA DJ last closed.");
    connect(restore_, &QAbstractButton::clicked, this, &StudioView::restore);
    bar->addWidget(restore_, 0, Qt::AlignVCenter);
    auto* effects = new ToolbarButton("slider.horizontal.3", "Effects", true, this);
    effects->setObjectName("studio-effects");
    connect(effects, &QAbstractButton::clicked, this, [this] {
        if (model_.section() != AppSection::effects) model_.setSection(AppSection::effects);
    });
    bar->addWidget(effects, 0, Qt::AlignVCenter);
    auto* perform = new ToolbarButton("play.square.stack", "Perform", true, this);
    perform->setObjectName("studio-perform");
    connect(perform, &QAbstractButton::clicked, this, [this] {
        if (model_.section() != AppSection::performance) model_.setSection(AppSection::performance);
    });
    bar->addWidget(perform, 0, Qt::AlignVCenter);
    column_->addLayout(bar);
    bar_ = bar;

    // The deck row is rebuilt whenever the count or the layout changes; it keeps its place.
    rowSlot_ = new QVBoxLayout();
    rowSlot_->setContentsMargins(0, 0, 0, 0);
    column_->addLayout(rowSlot_);
    // On a visit the bar comes first; the left column, the mixer, the right column and then the
    // library follow in steps of their own (BuildSteps), each painted before the next is made.
    auto* steps = new BuildSteps(this, BuildSteps::visitUnder(parent));
    buildDeckRow(steps->stepped());
    auto* library = new LibraryFrame(model_, this);
    column_->addWidget(library, 1);
    steps->add([this] { fillColumn(false); });
    steps->add([this] { fillMixer(); });
    steps->add([this] { fillColumn(true); });
    steps->add([library] { library->fill(); });

    anyLoaded_ = anyDeckLoaded(model_);
    connect(&model_, &AppModel::deckCountShownChanged, this, [this] {
        buildDeckRow();
        updateBar();
    });
    connect(&model_, &AppModel::deckModeChanged, this, [this] {
        buildDeckRow();
        updateBar();
    });
    connect(&model_, &AppModel::deckChanged, this, &StudioView::deckStatusChanged);
    connect(&model_, &AppModel::libraryRevisionChanged, this, &StudioView::readRecoverable);
    updateBar();
}

std::vector<int> StudioView::mixerDecks(int deckCountShown) {
    return deckCountShown == 4 ? std::vector<int>{2, 0, 1, 3} : std::vector<int>{0, 1};
}

void StudioView::buildDeckRow(bool later) {
    // Two or four decks, or another layout, chosen while a deck's control holds the focus (by a
    // controller or a script): the focus stays on that control of the panels made anew, or the
    // nearest one left.
    std::optional<FocusAcrossRebuild> focus;
    if (deckRow_ != nullptr && holdsFocus(*deckRow_)) focus.emplace(*this);
    delete deckRow_;
    mixer_ = nullptr;
    middle_ = nullptr;
    left_.clear();
    right_.clear();
    const bool four = model_.deckCountShown() == 4;
    const DeckMode mode = model_.deckMode();
    deckRow_ = new QWidget(this);
    deckRow_->setObjectName("studio-deck-row");
    deckRow_->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(deckRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Where the window is too short for the columns' ideal height (four decks in the performance
    // layout at the minimum window size, whose grid rows make the panels taller than the room
    // above the library's minimum) the deck columns scroll instead of squeezing their controls
    // onto one another. The mixer stays put between them, so its faders and the crossfader stay
    // in reach while the performer scrolls to a deck.
    auto deckColumn = [&](int top, int bottom, std::vector<DeckView*>& panels, const char* name, bool later) {
        auto* scroll = new SettlingScrollArea(deckRow_);
        scroll->setObjectName(name);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        auto* holder = new QWidget(scroll);
        holder->setAutoFillBackground(false);
        auto* stack = new QVBoxLayout(holder);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        if (!later) {
            panels.push_back(new DeckView(model_, top, mode, four, holder));
            if (four) panels.push_back(new DeckView(model_, bottom, mode, four, holder));
        }
        for (DeckView* panel : panels) stack->addWidget(panel);
        stack->addStretch(1);
        scroll->setWidget(holder);
        row->addWidget(scroll, 1);
        return scroll;
    };
    leftScroll_ = deckColumn(0, 2, left_, "studio-deck-scroll-left", later);
    if (later) {
        // Holds the mixer's width until fillMixer puts the mixer there, so the left column is
        // arranged once for the width it keeps.
        middle_ = new QWidget(deckRow_);
        middle_->setFixedWidth(mixerWidth(four));
    } else {
        mixer_ = new MixerView(model_, mixerDecks(model_.deckCountShown()), deckRow_);
        mixer_->setFixedWidth(mixerWidth(four));
        middle_ = mixer_;
    }
    row->addWidget(middle_);
    rightScroll_ = deckColumn(1, 3, right_, "studio-deck-scroll-right", later);
    // Both columns hold panels of the same layout, so they scroll as one.
    QScrollBar* leftBar = leftScroll_->verticalScrollBar();
    QScrollBar* rightBar = rightScroll_->verticalScrollBar();
    connect(leftBar, &QScrollBar::valueChanged, rightBar, &QScrollBar::setValue);
    connect(rightBar, &QScrollBar::valueChanged, leftBar, &QScrollBar::setValue);
    // The row takes its ideal height; the library below takes the rest.
    deckRow_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rowSlot_->addWidget(deckRow_);
    builtFor_ = model_.deckCountShown();
    fitDeckRow();
    keepTabOrder(*this);
}

void StudioView::fillMixer() {
    // The row was made again whole meanwhile (the deck count or layout changed).
    if (mixer_ || !deckRow_ || !middle_) return;
    mixer_ = new MixerView(model_, mixerDecks(model_.deckCountShown()), deckRow_);
    mixer_->setFixedWidth(mixerWidth(model_.deckCountShown() == 4));
    delete deckRow_->layout()->replaceWidget(middle_, mixer_);
    delete middle_;
    middle_ = mixer_;
    fitDeckRow();
}

void StudioView::fillColumn(bool right) {
    std::vector<DeckView*>& panels = right ? right_ : left_;
    QScrollArea* scroll = right ? rightScroll_ : leftScroll_;
    // The row was made again whole meanwhile (the deck count or layout changed).
    if (!panels.empty() || !scroll) return;
    const bool four = model_.deckCountShown() == 4;
    QWidget* holder = scroll->widget();
    panels.push_back(new DeckView(model_, right ? 1 : 0, model_.deckMode(), four, holder));
    if (four) panels.push_back(new DeckView(model_, right ? 3 : 2, model_.deckMode(), four, holder));
    auto* stack = static_cast<QVBoxLayout*>(holder->layout());
    for (std::size_t i = 0; i < panels.size(); ++i) stack->insertWidget(static_cast<int>(i), panels[i]);
    fitDeckRow();
}

int StudioView::arrangeDeckRow(int width) {
    // The deck columns set the row's height; the mixer stretches its faders to match and only
    // needs its own minimum. Compact panels arrange their rows for the column's width first.
    const int spacing = deckRow_->layout()->spacing();
    const int columnWidth = std::max(0, (width - middle_->width() - 2 * spacing) / 2);
    int need = 0;
    for (const std::vector<DeckView*>* column : {&left_, &right_}) {
        int height = 0;
        for (DeckView* panel : *column) {
            panel->fitWidth(columnWidth);
            if (height > 0) height += 8;
            height += panel->hasHeightForWidth() ? panel->heightForWidth(columnWidth) : panel->sizeHint().height();
        }
        need = std::max(need, height);
    }
    return need;
}

void StudioView::fitDeckRow() {
    if (!deckRow_ || !leftScroll_ || !rightScroll_ || !middle_) return;
    const QMargins margins = column_->contentsMargins();
    const int mixerMinimumHeight = mixer_ ? mixer_->minimumSizeHint().height() : 0;
    const int width = std::max(0, this->width() - margins.left() - margins.right());
    // What is left once the bar and the library's minimum have their share; the mixer is never
    // squeezed below its own minimum.
    const int room = std::max(height() - margins.top() - margins.bottom() - bar_->sizeHint().height() -
                                  2 * column_->spacing() - LibraryFrameMinimumHeight,
                              mixerMinimumHeight);
    int columns = arrangeDeckRow(width);
    // Arranged for the narrower width the two scroll bars would leave, the columns may fit after
    // all; they then keep that arrangement, which fits the full width too.
    if (columns > room)
        columns = arrangeDeckRow(width - 2 * leftScroll_->verticalScrollBar()->sizeHint().width());
    const int height = std::max(std::min(columns, room), mixerMinimumHeight);
    // Both columns are as tall as the taller one, so their scroll ranges match and they move as one.
    for (QScrollArea* scroll : {leftScroll_, rightScroll_})
        if (scroll->widget()->minimumHeight() != columns) scroll->widget()->setMinimumHeight(columns);
    if (deckRow_->height() != height || deckRow_->minimumHeight() != height) deckRow_->setFixedHeight(height);
}

void StudioView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDeckRow();
}

void StudioView::chooseDeckCount(int count) {
    // Stored first: a choice the settings file could not take (a full disk) is not shown either,
    // or the screen would say four decks while the next start shows two.
    if (!model_.settings().setDeckCount(count)) return;
    if (model_.deckCountShown() != count) model_.setDeckCountShown(count);
}

void StudioView::chooseDeckMode(int index) {
    if (index < 0 || index >= static_cast<int>(DeckModes::allCases.size())) return;
    const DeckMode mode = DeckModes::allCases[static_cast<std::size_t>(index)];
    if (!model_.settings().setDeckModeRaw(std::string(DeckModes::rawValue(mode)))) return;
    if (model_.deckMode() != mode) model_.setDeckMode(mode);
}

void StudioView::restore() {
    ProjectCommands* projects = projects_ ? projects_() : nullptr;
    if (!projects) return;
    // The restore clears the project URL: the autosave package is rewritten every 30 seconds and
    // must never become what "Save Project" writes into, and neither may the project opened
    // before the restore be overwritten with the restored set.
    projects->openProject(projects->autosavePackage(), ProjectCommands::OpenMode::restore);
}

bool StudioView::restoreShown() const { return recoverable_ && !anyLoaded_; }

void StudioView::readRecoverable() {
    if (anyLoaded_) return;
    ProjectCommands* projects = projects_ ? projects_() : nullptr;
    ++recoverableReads_;
    recoverable_ = projects && projects->hasRecoverableSession();
    updateBar();
}

void StudioView::deckStatusChanged() {
    const bool loaded = anyDeckLoaded(model_);
    if (loaded == anyLoaded_) return;
    anyLoaded_ = loaded;
    if (!loaded) readRecoverable();
    updateBar();
}

void StudioView::updateBar() {
    count_->setSelectedValue(model_.deckCountShown() == 4 ? 4 : 2);
    mode_->setSelectedValue(modeIndex(model_.deckMode()));
    restore_->setVisible(restoreShown());
}

void StudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitDeckRow();
    anyLoaded_ = anyDeckLoaded(model_);
    readRecoverable();
}

}  // namespace kova

#include "moc_StudioView.cpp"
