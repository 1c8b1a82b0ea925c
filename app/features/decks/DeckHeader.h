#pragma once

#include <QWidget>

namespace kova {

class AppModel;
class ProgressBar;
class DeckText;
struct DeckStatus;

// The header row of a deck panel: badge, title block (track, loading or empty), master badge,
// key, tempo and time readouts, all from the model's mirror of the deck.
class DeckHeader : public QWidget {
    Q_OBJECT
public:
    DeckHeader(AppModel& model, int deck, bool compact, QWidget* parent = nullptr);

    // The parts tests read.
    DeckText* title() const { return title_; }
    DeckText* subtitle() const { return subtitle_; }
    ProgressBar* progress() const { return progress_; }
    QWidget* masterBadge() const { return master_; }
    QWidget* keyReadout() const { return key_; }
    DeckText* keyCode() const { return keyCode_; }
    DeckText* keyName() const { return keyName_; }
    DeckText* tempo() const { return tempo_; }
    DeckText* pitch() const { return pitch_; }
    DeckText* elapsed() const { return elapsed_; }
    DeckText* remaining() const { return remaining_; }
    QWidget* tempoReadout() const { return tempoBlock_; }
    QWidget* timeReadout() const { return timeBlock_; }

    void refresh();

private:
    AppModel& model_;
    int deck_;
    DeckText* title_;
    DeckText* subtitle_;
    ProgressBar* progress_;
    QWidget* master_;
    QWidget* key_;
    DeckText* keyCode_;
    DeckText* keyName_;
    QWidget* tempoBlock_;
    DeckText* tempo_;
    DeckText* pitch_;
    QWidget* timeBlock_;
    DeckText* elapsed_;
    DeckText* remaining_;
    // What the readouts' "accessibleValue" says, so an unchanged value is not read back by name.
    QString keyValue_;
    QString tempoValue_;
    QString timeValue_;
};

}  // namespace kova
