/*
 * Shows what Auto DJ is doing as a state line, four rows of title and value, and an optional hint.
 * The constructor builds the rows once; refresh() then rewrites their values from the model's
 * status, its decks and the controller's remaining tracks. Signals from the model and the
 * controller lead to that one method, which works everything out anew whichever of them fired. It
 * composes the accessible values after the visible texts, because it reads them back from the
 * labels.
 */
#include "features/autodj/AutoDJStatusPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/SymbolText.h"
#include "design/UserText.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJText.h"
#include "features/common/TokenLabel.h"
#include "features/decks/DeckLetter.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"

namespace kova {

AutoDJStatusPanel::AutoDJStatusPanel(AppModel& model, AutoDJController& controller, QWidget* parent)
    : Panel(12, parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("autodj-status"));
    QVBoxLayout* column = contentLayout();
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->addWidget(new SectionLabel(QStringLiteral("Live status"), this));
    header->addStretch(1);
    state_ = new SymbolText(this);
    state_->setObjectName(QStringLiteral("autodj-state"));
    state_->setAccessibleLabel(QStringLiteral("Auto DJ state"));
    state_->setFont(KOVA::systemFont(12, QFont::DemiBold));
    // One line: a state longer than the header (why Auto DJ stopped) is told whole in the hint.
    state_->setProperty("kovaElides", true);
    header->addWidget(state_);
    column->addLayout(header);

    // The facts in two columns, title beside value. Each row is one element read as its title,
    // then what it shows, so a screen reader hears them in pairs as the screen sets them out.
    auto* grid = new QVBoxLayout();
    grid->setSpacing(6);
    const std::array<QString, 4> titles{QStringLiteral("Playing deck"), QStringLiteral("Next track"),
                                        QStringLiteral("Transitions done"), QStringLiteral("Still queued")};
    std::array<TokenLabel*, 4> titleLabels{};
    std::array<QHBoxLayout*, 4> lines{};
    // Has to run before the value widgets are made, since they take their row's widget as parent
    // and its layout by index: 0 playing deck, 1 next track, 2 transitions, 3 queued.
    for (std::size_t row = 0; row < titles.size(); ++row) {
        QWidget* fact = new QWidget(this);
        makeAccessibleReadout(*fact);
        fact->setAccessibleName(titles[row]);
        facts_[row] = fact;
        auto* line = new QHBoxLayout(fact);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        titleLabels[row] = new TokenLabel(titles[row], KOVA::systemFont(11), KOVA::Palette::textTertiary, fact);
        // The last row's cells are top-aligned: its value may take three lines.
        line->addWidget(titleLabels[row], 0, row == 3 ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignLeft);
        lines[row] = line;
        grid->addWidget(fact);
    }
    // The titles' column is as wide as its widest title.
    int titleWidth = 0;
    // The rows are separate layouts that know nothing of each other's widths, so one fixed width
    // is what lines up the values. Titles 70, 58, 92 and 66 wide would all become 92.
    for (TokenLabel* label : titleLabels) titleWidth = std::max(titleWidth, label->sizeHint().width());
    for (TokenLabel* label : titleLabels) label->setFixedWidth(titleWidth);

    auto* playing = new QHBoxLayout();
    playing->setSpacing(6);
    // Both badges are created up front at the start of the row; refresh() shows one of them at
    // most.
    for (int deck = 0; deck < 2; ++deck) {
        badges_[static_cast<std::size_t>(deck)] = new DeckBadge(deck, 16, facts_[0]);
        playing->addWidget(badges_[static_cast<std::size_t>(deck)]);
    }
    playingTitle_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, facts_[0]);
    playingTitle_->setObjectName(QStringLiteral("autodj-playing"));
    // Ignored takes the text's width out of the layout's reckoning, so a long title cannot widen
    // the panel. The stretch gives the label the room that is left.
    playingTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    playing->addWidget(playingTitle_, 1);
    playingRemaining_ = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, facts_[0]);
    playingRemaining_->setObjectName(QStringLiteral("autodj-playing-remaining"));
    playing->addWidget(playingRemaining_);
    lines[0]->addLayout(playing, 1);

    next_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, facts_[1]);
    next_->setObjectName(QStringLiteral("autodj-next"));
    next_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines[1]->addWidget(next_, 1);
    transitions_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, facts_[2]);
    transitions_->setObjectName(QStringLiteral("autodj-transitions"));
    lines[2]->addWidget(transitions_, 1);
    auto* queued = new QVBoxLayout();
    queued->setSpacing(2);
    remaining_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, facts_[3]);
    remaining_->setObjectName(QStringLiteral("autodj-remaining"));
    queued->addWidget(remaining_);
    titles_ = new TokenLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textSecondary, facts_[3]);
    titles_->setObjectName(QStringLiteral("autodj-queued-titles"));
    titles_->setMaximumLines(2);
    titles_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    queued->addWidget(titles_);
    lines[3]->addLayout(queued, 1);
    column->addLayout(grid);

    hint_ = tintedLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textSecondary, this, true);
    hint_->setObjectName(QStringLiteral("autodj-hint"));
    column->addWidget(hint_);

    connect(&model_, &AppModel::autoDJChanged, this, &AutoDJStatusPanel::refresh);
    // Only decks 0 and 1 can appear in the playing row, so changes of other decks are passed over.
    connect(&model_, &AppModel::deckChanged, this, [this](int deck) {
        if (deck < 2) refresh();
    });
    // The queued titles come from the controller while their count comes from the model's status,
    // so both sources have to trigger a refresh.
    connect(&controller_, &AutoDJController::remainingChanged, this, &AutoDJStatusPanel::refresh);
    refresh();
}

DeckBadge* AutoDJStatusPanel::shownBadge() const {
    // isHidden() reads the badge's own flag, so the answer holds even while the panel is off
    // screen, where isVisible() would be false for both. The result is null when refresh() found
    // no playing deck.
    for (DeckBadge* badge : badges_)
        if (!badge->isHidden()) return badge;
    return nullptr;
}

void AutoDJStatusPanel::refresh() {
    const AutoDJStatus status = model_.autoDJ();
    const auto& decks = model_.decks();
    const bool on = status.enabled;
    state_->setSymbol(on ? "arrow.triangle.2.circlepath" : "pause.circle");
    state_->setColor(on ? KOVA::Palette::accentSecondary : KOVA::Palette::textSecondary);
    state_->setText(QString::fromStdString(status.state));

    // Auto DJ plays on A or B only; -1 = no playing deck to show.
    const int deck = on && status.currentDeck && (*status.currentDeck == 0 || *status.currentDeck == 1)
                         ? *status.currentDeck
                         : -1;
    // deck is now 0, 1 or -1, so it may be used as an index only when showDeck is set. Auto DJ
    // switched off with currentDeck 0 gives -1, and so does deck 2 while it is on.
    const bool showDeck = deck >= 0;
    // -1 matches neither index, which hides both badges.
    for (int i = 0; i < 2; ++i) badges_[static_cast<std::size_t>(i)]->setVisible(deck == i);
    if (showDeck) {
        const DeckStatus& d = decks[static_cast<std::size_t>(deck)];
        playingTitle_->setColor(KOVA::Palette::textPrimary);
        playingTitle_->setText(d.track ? UserText::name(QString::fromStdString(d.track->title))
                                       : AutoDJText::dash);
        // Without a track the label still holds the time of an earlier one, so it is hidden, not
        // cleared.
        playingRemaining_->setVisible(d.track.has_value());
        if (d.track) playingRemaining_->setText(AutoDJText::remainingTime(d.track->duration, d.position));
    } else {
        playingTitle_->setColor(KOVA::Palette::textTertiary);
        playingTitle_->setText(AutoDJText::dash);
        playingRemaining_->setVisible(false);
    }
    // A title still held in the status after Auto DJ is switched off is not shown.
    next_->setText(on && !status.nextTitle.empty() ? UserText::name(QString::fromStdString(status.nextTitle))
                                                   : AutoDJText::dash);
    // Both counts are shown whether Auto DJ is on or off, unlike the titles.
    transitions_->setText(QString::number(status.transitions));
    remaining_->setText(QString::number(static_cast<qulonglong>(status.queue.size())));
    const bool titles = on && !controller_.remaining().empty();
    titles_->setVisible(titles);
    if (titles) titles_->setText(AutoDJText::queuedTitles(controller_.remaining()));

    // What each fact shows, as its value: the deck's letter with its track and time left, the
    // count with the titles queued.
    QString playingValue = playingTitle_->text();
    if (showDeck) {
        playingValue = "Deck " + deckLetterText(deck) + ", " + playingValue;
        // isVisibleTo(this) asks whether the label would show if the panel did. isVisible() is
        // false until the panel is on screen, so the refresh() in the constructor would leave the
        // time out of the spoken value.
        if (playingRemaining_->isVisibleTo(this)) playingValue += ", " + playingRemaining_->text();
    }
    setAccessibleValue(*facts_[0], playingValue);
    setAccessibleValue(*facts_[1], next_->text());
    setAccessibleValue(*facts_[2], transitions_->text());
    setAccessibleValue(*facts_[3], titles ? remaining_->text() + ", " + titles_->text() : remaining_->text());
    std::optional<QString> hint = AutoDJText::hint(on, decks);
    // With both a stop reason and a hint, the reason comes first and the hint follows on a new
    // line. One alone stands by itself, and with neither the label is hidden.
    if (const std::optional<QString> stopped = AutoDJText::stopReason(status))
        hint = hint ? *stopped + QStringLiteral("\n") + *hint : *stopped;
    hint_->setVisible(hint.has_value());
    // The comparison leaves the label alone when a refresh brings the same text. With no hint the
    // old text stays in the hidden label.
    if (hint && hint_->text() != *hint) hint_->setText(*hint);
}

}  // namespace kova

#include "moc_AutoDJStatusPanel.cpp"
