#pragma once

#include <QPointer>

#include <string>
#include <vector>

#include "features/midi/MIDIController.h"
#include "shell/QuitQuestion.h"

namespace kova {

class AppModel;

// A MIDI profile with edits not yet stored outlives the MIDI screen and is asked about before
// the application quits. The screen makes a controller at each visit: the controller on display
// holds the draft while it lives and leaves it here when it goes, for the next one to take up.
//
// Design: main thread only. A child of the application model, made on the first call of `of`
// and destroyed with it.
class MIDIDraftWork final : public UnsavedWork {
    Q_OBJECT
public:
    static MIDIDraftWork& of(AppModel& model);

    // The draft the last controller left; `dirty` false when it left none with edits.
    MIDIDraft kept;
    // The controller that holds the draft now, while one lives.
    QPointer<MIDIController> holder;

    std::vector<std::string> unsavedWork() const override;
    // The screen's Save, on the controller that holds the draft or on one made for it.
    bool saveWork(AppModel& model) override;

private:
    explicit MIDIDraftWork(AppModel& model);
};

}  // namespace kova
