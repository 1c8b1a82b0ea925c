#pragma once

#include <QComboBox>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "features/automation/builder/VBModel.h"

namespace kova {

class TokenLabel;

// The builder's pop-up picker, sized to its content. What it shows is set by its owner without
// any report; it reports only a user's choice of an entry other than the one shown (choosing
// the shown entry again changes nothing).
class VBPopup : public QComboBox {
    Q_OBJECT
public:
    // `title` names the picker for assistive technology; no label is shown.
    VBPopup(const QString& title, QWidget* parent = nullptr);

    // Replaces the entries when they differ from the ones held.
    void setItems(const QStringList& labels);
    // Shows entry `index`; -1 shows none (a value no entry matches).
    void setShown(int index);
    int shown() const { return shown_; }

    std::function<void(int)> onChoose;

private:
    int shown_ = -1;
};

// A titled lane holding a nested list of blocks: the title at the left, then the content with a
// hairline bar along its leading edge.
class VBLane : public QWidget {
    Q_OBJECT
public:
    VBLane(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
    QWidget* holder_;
};

// The chooser of one of the four decks: "Deck A" … "Deck D".
class VBDeckPicker : public VBPopup {
    Q_OBJECT
public:
    explicit VBDeckPicker(QWidget* parent = nullptr);
    void setDeck(int deck) { setShown(deck >= 0 && deck < 4 ? deck : -1); }
};

// The event at the head of an event block: "on", the event picker and, for a deck event, the
// deck or, for a trigger, its number.
class VBEventEditor : public QWidget {
    Q_OBJECT
public:
    explicit VBEventEditor(QWidget* parent = nullptr);

    void setEvent(const VBEvent& event);
    const VBEvent& event() const { return event_; }
    VBPopup* eventPicker() const { return picker_; }
    VBDeckPicker* deckPicker() const { return deck_; }
    VBPopup* triggerPicker() const { return trigger_; }

    std::function<void(const VBEvent&)> onChange;

private:
    VBEvent event_;
    std::vector<std::string> tags_;
    VBPopup* picker_;
    VBDeckPicker* deck_;
    VBPopup* trigger_;
};

// A caption inside a block's rows ("over", "if", "repeat"): 11 points, secondary text.
TokenLabel* vbCaption(const QString& text, QWidget* parent);

}  // namespace kova
