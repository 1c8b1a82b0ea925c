#pragma once

#include "engine/EngineTypes.h"

#include <optional>
#include <string>

namespace kova::EffectChainDocument {

// The chain as compact JSON ({"name","slots":[{"kind","enabled","mix","values"}]}); none when a
// number is not finite (JSON has no form for it, and null would not read back).
std::optional<std::string> encode(const EffectChain& chain);
// The chain a stored document holds; none for anything but that exact form: every key present,
// exact types, a known effect kind and one finite value per catalog parameter of it.
std::optional<EffectChain> decode(const std::string& json);
// The name typed into the save dialog with blanks and tabs trimmed from both ends (a line break
// stays part of the name).
std::string trimmedName(const std::string& typed);

}  // namespace kova::EffectChainDocument
