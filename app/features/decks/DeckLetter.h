#pragma once

#include <QString>

#include <cstddef>

#include "script/values/ScriptLanguage.h"

namespace kova {

// The letter of deck index 0…3 as interface text, for names, identifiers and labels.
inline QString deckLetterText(int deck) {
    return QString::fromUtf8(deckLetters[static_cast<std::size_t>(deck)].data(), 1);
}

}  // namespace kova
