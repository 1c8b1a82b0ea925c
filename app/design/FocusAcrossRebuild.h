#pragma once

#include <QPointer>
#include <QString>

#include <cstddef>
#include <vector>

class QWidget;

namespace kova {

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
// stood before it, else to the container's first Tab stop (else the first of its nearest
// ancestor that has one), and a screen reader hears it as a focus change. Controls on their way
// out (hidden, disabled, or waiting for a deleteLater) are never chosen. When the focus was not
// inside the container, or something placed it meanwhile, restoring leaves it alone.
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

private:
    // A Tab stop as it is found again after a change: its objectName and how many stops of that
    // name come before it in the container.
    struct Key {
        QString name;
        int occurrence = 0;
        bool operator==(const Key&) const = default;
    };

    QPointer<QWidget> container_;
    std::vector<Key> keys_;
    std::size_t focused_ = 0;
    bool held_ = false;
    bool restored_ = false;
};

}  // namespace kova
