#pragma once

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "features/library/crates/SmartCrateDraft.h"
#include "shell/QuitQuestion.h"

namespace kova {

class AppModel;
class LibraryController;

// A smart crate being edited with changes not yet saved outlives the library screen and is asked
// about before the application quits. The library screen makes its controller at each visit: the
// controller on display holds the draft while it lives, and the screen leaves the draft here when
// it goes, for the next one to take up.
//
// Design: main thread only. A child of the application model, made on the first call of `of`
// and destroyed with it.
class SmartCrateWork final : public UnsavedWork {
    Q_OBJECT
public:
    static SmartCrateWork& of(AppModel& model);

    // The draft the last library screen left and what it opened as; none when the editor was closed.
    std::optional<SmartCrateDraft> draft;
    std::optional<SmartCrateDraft> opened;
    // The controller that holds the draft now, while a library screen shows its editor.
    QPointer<LibraryController> holder;

    std::vector<std::string> unsavedWork() const override;
    // The editor's Save (Create for a new crate), on the controller that holds the draft or on the
    // draft kept here.
    bool saveWork(AppModel& model) override;

private:
    explicit SmartCrateWork(AppModel& model);
};

}  // namespace kova
