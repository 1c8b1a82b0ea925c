#pragma once

namespace kova {

// Installs (once) the accessibility element of every line edit: Qt's own, but for its text set
// through assistive technology (AT-SPI's SetTextContents, InsertText, DeleteText, CutText,
// PasteText), which goes in as typed text does. Qt's element replaces the whole text with
// setText, which a field takes as the program's own change: it emits no textEdited, which is what
// every field here listens to for what its user types, so a screen reader's text was shown and
// then ignored (the console ran an empty line on Return). Here the change goes through the field's
// own editing, as a key's does: its validator and length limit hold, its undo takes the change,
// and it emits textEdited. A multi-line editor's text set the same way goes in through the
// editor's own input as typed text does, so the rules it keeps for typing (the script editor's
// size, line length and accents) hold for it too.
void installFieldAccessibility();

}  // namespace kova
