#pragma once

class QLineEdit;

namespace kova {

// A line edit given a style sheet (a transparent background on a drawn well) keeps the palette
// it was polished with, so its text and placeholder would stay in the colours of the appearance
// it was made in. This sets both from the tokens now and again on every appearance switch.
void keepFieldTextColours(QLineEdit* field);

}  // namespace kova
