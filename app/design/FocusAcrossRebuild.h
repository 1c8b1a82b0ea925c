#pragma once

#include <QPointer>
#include <QString>

#include <cstddef>
#include <vector>

class QWidget;

namespace kova {

// Whether `control` can take the focus and keep it: Tab stops at it (or will once the widgets
// made with it show), and it is not on its way out (hidden, or waiting for a deleteLater).
bool canKeepFocus(const QWidget& control);

// Whether the focus of `part`'s window is on `part` or on a control inside it: a view that makes
// anew only some of its parts keeps the focus across the change only where it is.
bool holdsFocus(const QWidget& part);

// Keeps the keyboard focus where a user had it while a view deletes or makes anew the controls of
// one of its parts (a list of rows rebuilt, a card removed, a pane swapped). Deleting the control
// that holds the focus makes Qt pass the focus on down the window's chain, whose end is the
// status bar's Emergency Stop: a second key meant for the same control then lands there. A view
// makes one of these around the change:
//
//     FocusAcrossRebuild focus(*rows);   // before: notes the focus and takes it out quietly
//     ... rows deleted, made anew, keepTabOrder ...
//     focus.restore();                   // after (or at the end of the scope)
//
// Made, it notes whether the focus is inside `container` and which of its Tab stops holds it, by
// objectName (which carries a row's identity where rows repeat) and by its place among the stops
// of that name, and takes the focus out of the window without telling a screen reader, so that
// the deletion passes it nowhere. Restored, it gives the focus to the same control made anew,
// else to the nearest control that stood after it and is still there, else to the nearest that
// stood before it, else to the container's first Tab stop, else to the control named by
// whenEmpty, else to the first Tab stop of the container's nearest ancestor that has one; a
// screen reader hears it as a focus change (a control the change kept gets it back unheard, as
// nothing moved for a reader). Controls on their way out (hidden, disabled, or waiting for a
// deleteLater) are never chosen. When the focus was not inside the container, or something
// placed it meanwhile, restoring leaves it alone.
class FocusAcrossRebuild {
public:
    explicit FocusAcrossRebuild(QWidget& container);
    ~FocusAcrossRebuild();
    FocusAcrossRebuild(const FocusAcrossRebuild&) = delete;
    FocusAcrossRebuild& operator=(const FocusAcrossRebuild&) = delete;

    // Places the focus as above, once; later calls do nothing. Returns the control it placed the
    // focus on, or none.
    QWidget* restore();

    // Whether the focus was inside the container when this was made.
    bool held() const { return held_; }
    // The control that held it, while it lives.
    QWidget* holder() const { return holder_; }

    // The control that takes the focus when the container keeps no control at all (the last
    // card removed: the button that adds one), where the nearest ancestor's first control would
    // be a stranger place.
    void whenEmpty(QWidget& control) { whenEmpty_ = &control; }

private:
    // A Tab stop as it is found again after a change: its objectName and how many stops of that
    // name come before it in the container.
    struct Key {
        QString name;
        int occurrence = 0;
        bool operator==(const Key&) const = default;
    };

    QPointer<QWidget> container_;
    QPointer<QWidget> whenEmpty_;
    // The control that held the focus, while it lives: given the focus back, it is not told anew.
    QPointer<QWidget> holder_;
    std::vector<Key> keys_;
    std::size_t focused_ = 0;
    bool held_ = false;
    bool restored_ = false;
};

}  // namespace kova
