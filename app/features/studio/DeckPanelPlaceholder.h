#pragma once

#include "shell/AppSection.h"

#include <QWidget>

namespace kova {

class AppModel;

// Stands in the studio's deck columns until the deck panels are part of the application: the
// deck's badge, its track title and an empty waveform well, at the height a panel takes.
class DeckPanelPlaceholder : public QWidget {
    Q_OBJECT
public:
    DeckPanelPlaceholder(AppModel& model, int deck, DeckMode mode, bool compact, QWidget* parent = nullptr);
    int deck() const { return deck_; }
    DeckMode mode() const { return mode_; }
    bool compact() const { return compact_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& model_;
    int deck_;
    DeckMode mode_;
    bool compact_;
    QString shownTitle_;
};

}  // namespace kova
