#pragma once

namespace kova {

// Installs (once) the accessibility factory of the design system's custom-drawn controls: each
// knob, fader, meter and chip is one element whose value is its "accessibleValue" property, and
// knobs and faders offer the increase and decrease actions.
void installControlAccessibility();

}  // namespace kova
