#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <optional>
#include "features/decks/DeckController.h"

namespace kova {

class AppModel;
class PadButton;
class ToggleChip;

// One hot cue pad: the number and, when set, its time on the cue's colour.
class HotCuePad : public QAbstractButton {
    Q_OBJECT
public:
    HotCuePad(int index, bool large, QWidget* parent = nullptr);
    void setCue(std::optional<double> seconds);
    const std::optional<double>& cue() const { return cue_; }
    QString caption() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The modifiers held when the current click was made (a mouse click's own, else the keyboard's).
    Qt::KeyboardModifiers clickModifiers() const;
    Q_INVOKABLE void performAccessibleAction(const QString& name);

Q_SIGNALS:
    void clearRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<Qt::KeyboardModifiers> mouseModifiers_;
    int index_;
    bool large_;
    std::optional<double> cue_;
};

// The deck's eight hot cue pads with the quantize switch and, when large, reverse and brake.
class HotCuePads : public QWidget {
    Q_OBJECT
public:
    HotCuePads(AppModel& model, int deck, bool large, QWidget* parent = nullptr);

    HotCuePad* pad(int index) const { return pads_[static_cast<std::size_t>(index)]; }
    ToggleChip* quantizeChip() const { return quantize_; }
    ToggleChip* reverseChip() const { return reverse_; }
    PadButton* brakeButton() const { return brake_; }

    // The pad's click with the modifiers held: Alt clears, else jump to a set cue or store one;
    // then the track's cues are written.
    void press(int index, Qt::KeyboardModifiers modifiers);
    void store(int index);
    void clear(int index);
    void refresh();

private:
    AppModel& model_;
    int deck_;
    DeckController actions_;
    std::array<HotCuePad*, 8> pads_{};
    ToggleChip* quantize_;
    ToggleChip* reverse_ = nullptr;
    PadButton* brake_ = nullptr;
};

}  // namespace kova
