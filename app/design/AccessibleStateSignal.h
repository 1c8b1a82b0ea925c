#pragma once

class QWidget;

namespace kova {

// The states whose changes Qt's bridge to Linux screen readers (Qt 6.4) does not pass on: it
// tells a change of the checked, enabled and active states only, so a section folded open or a
// panel shown is never heard.
enum class AccessibleState { expanded };

// Tells screen readers on the accessibility bus that `control`'s state is now `on`, with the
// signal the bridge sends for the states it does pass on, from the bridge's own connection, so a
// reader takes it as the element's. Nothing is sent while no screen reader is connected.
void tellAccessibleState(QWidget& control, AccessibleState state, bool on);

}  // namespace kova
