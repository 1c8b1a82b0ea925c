#pragma once

#include <QWidget>

#include <functional>

#include "features/decks/DeckRules.h"
#include "features/decks/DeckController.h"

namespace kova {

class AppModel;
class DeckText;
class PadButton;
class ToggleChip;

// Hand corrections of the deck's beat grid (nudge, halve, double, beat and bar on the playhead),
// tap tempo, the analysed tempo with its confidence and, when asked, reverse and brake.
// Grid changes go through the session, which updates the engine and the library track together.
class GridRow : public QWidget {
    Q_OBJECT
public:
    using Clock = DeckRules::TapTempo::Clock;

    GridRow(AppModel& model, int deck, bool showsTransportExtras, QWidget* parent = nullptr);

    // The tap clock (a monotonic clock; tests drive their own).
    void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
    void tap();

    PadButton* earlierButton() const { return earlier_; }
    PadButton* laterButton() const { return later_; }
    PadButton* halveButton() const { return halve_; }
    PadButton* doubleButton() const { return double_; }
    PadButton* beatHereButton() const { return beatHere_; }
    PadButton* barHereButton() const { return barHere_; }
    PadButton* tapButton() const { return tap_; }
    DeckText* tempoText() const { return text_; }
    ToggleChip* reverseChip() const { return reverse_; }
    PadButton* brakeButton() const { return brake_; }
    void refresh();

private:
    void setGrid(const std::function<std::optional<BeatGrid>(const BeatGrid&, double position)>& change);

    AppModel& model_;
    int deck_;
    DeckController actions_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    DeckRules::TapTempo taps_;
    PadButton* earlier_;
    PadButton* later_;
    PadButton* halve_;
    PadButton* double_;
    PadButton* beatHere_;
    PadButton* barHere_;
    PadButton* tap_;
    DeckText* text_;
    ToggleChip* reverse_ = nullptr;
    PadButton* brake_ = nullptr;
};

// The jog wheel of the vinyl layout: turns with the playhead (one turn per 1.8 s) and moves it
// when dragged, the short way round the circle.
class Platter : public QWidget {
    Q_OBJECT
public:
    Platter(AppModel& model, int deck, QWidget* parent = nullptr);

    // A drag's pointer positions in the platter's own points.
    void dragChanged(QPointF location);
    void dragEnded();
    void accessibilityIncrement();
    void accessibilityDecrement();
    Q_INVOKABLE void performAccessibleAction(const QString& name);
    const std::optional<double>& lastAngle() const { return lastAngle_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool insideDisc(QPointF point) const;
    void step(double seconds);

    AppModel& model_;
    int deck_;
    DeckController actions_;
    std::optional<double> lastAngle_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
    // The track length the value interface's range was last given.
    std::optional<double> numberLength_;
};

}  // namespace kova
