#pragma once

#include <QString>

#include <string>

namespace kova::test {

// A name as a hostile file or a careless user writes it: markup Qt would guess as rich text (an
// image read from a device that never ends, a bold tag) and an ampersand Qt would take for a
// mnemonic. Every screen test that shows a user's names gives them this one; the grab helper's
// user-text walk (userTextFaults) then proves each shows it literally.
inline constexpr char hostileName[] = "<img src=/dev/zero> Drum & Bass <b>x</b>";

// The name where it must be a file's name (a take is named after its file): no "/" in it, so no
// closing tag.
inline constexpr char hostileFileName[] = "<img src=zero.png> Drum & Bass <b>x";

// The same name told apart by what it names, for screens that list several kinds at once.
inline std::string hostileNameOf(const std::string& what) { return std::string(hostileName) + " " + what; }
inline QString hostileQName() { return QString::fromUtf8(hostileName); }

}  // namespace kova::test
