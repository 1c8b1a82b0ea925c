#pragma once

class QLineEdit;

namespace kova {

// A field laid on a well of its own: its background cleared through its palette, every other
// colour (text, placeholder, selection) left to the application palette, so they follow each
// appearance switch. A style sheet is no way to clear it: a widget under one keeps the palette
// it was polished with, in the colours of the appearance it was made in.
void clearFieldBackground(QLineEdit* field);

}  // namespace kova
