#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "features/library/table/LibraryRow.h"
#include "features/library/table/TrackCompatibility.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace kova {

class AppModel;
class ProgressBar;
class SymbolText;
class DeckBadge;
class LibraryController;

// The status line under the full library's table: count, length and selection, the Match
// reference, the import and analysis progress with their cancel buttons, and the button to the
// files the last import could not read.
class LibraryFooter : public QWidget {
    Q_OBJECT
public:
    LibraryFooter(AppModel& model, LibraryController& controller, QWidget* parent = nullptr);

    // "%d min" below an hour (a positive length under a minute reads 1 min), else
    // "%d h %02d min"; the fraction is dropped. A total that is not finite or too large for
    // whole seconds (a damaged duration) reads "–".
    static std::string length(double seconds);
    // "12 tracks · 49 min · 2 selected".
    static std::string countText(const LibraryController& controller);
    static std::string countText(const LibraryController& controller, double totalSeconds);
    // "8A · 124.0 BPM", "— · — BPM".
    static std::string referenceText(const std::optional<HarmonicReference>& reference);
    // "Analysing n of m" counts the track in hand.
    static std::string analysisText(std::int64_t completed, std::int64_t total);

    void refresh();

private:
    void refreshCount();

    AppModel& model_;
    LibraryController& controller_;
    QLabel* count_;
    QWidget* referenceGroup_;
    QLabel* referenceText_;
    QWidget* badgeHolder_;
    DeckBadge* badge_ = nullptr;
    int badgeDeck_ = -1;
    QWidget* importGroup_;
    ProgressBar* importBar_;
    QLabel* importText_;
    QWidget* analysisGroup_;
    ProgressBar* analysisBar_;
    QLabel* analysisText_;
    QLabel* analysisTitle_;
    SymbolText* analysisFailures_;
    QToolButton* failuresButton_;
};

}  // namespace kova
