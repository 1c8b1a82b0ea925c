#pragma once


#include <functional>

#include "features/common/MenuPickerButton.h"
#include "script/values/ParamAddress.h"

class QMenu;

namespace kova {

// The menu with which a block chooses the parameter it writes, ramps or reads: one submenu per
// deck, the mixer, and the effect racks (ramps only) or the master clock (the other modes). The
// label is the target's dotted text; the tooltip its definition's doc. A choice is reported even
// when it is the target shown. The menu is filled the first time it opens, so a graph of many
// blocks does not build hundreds of entries it may never show.
class VBTargetPicker : public MenuPickerButton {
    Q_OBJECT
public:
    enum class Mode { writable, rampable, readable };

    VBTargetPicker(Mode mode, QWidget* parent = nullptr);

    void setTarget(const ParamAddress& target);
    const ParamAddress& target() const { return target_; }
    Mode mode() const { return mode_; }
    // The whole menu, filled.
    QMenu* filledMenu();

    std::function<void(const ParamAddress&)> onChange;

private:
    void fill();
    void choose(const ParamAddress& address);

    Mode mode_;
    ParamAddress target_;
    QMenu* menu_;
    bool filled_ = false;
};

}  // namespace kova
