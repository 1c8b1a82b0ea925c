#pragma once

#include <QString>

class QLineEdit;

namespace kova::NameField {

// Makes a field where a user types or pastes a name (of a crate, a playlist, a smart crate, a
// script, a profile, an effect chain, a graph, a file to write) refuse a NUL, which the library
// and the file system would read the name up to (NameRule): the edit that would bring one in is
// not carried out, and the field says what was not done and why ("Not pasted: a name cannot hold
// a NUL character."), at the field and to a screen reader, as the code editor tells its refusals.
void guard(QLineEdit* field);

// The refusal last told at a guarded field; empty when none was.
QString lastRefusal(const QLineEdit* field);

}  // namespace kova::NameField
