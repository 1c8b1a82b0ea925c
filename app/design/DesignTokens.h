#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

#include <array>
#include <cstdint>
#include <optional>

namespace kova {

enum class Appearance { light, dark };

namespace KOVA {

// A palette colour: a light and a dark 0xRRGGBB value, picked each time the colour is resolved,
// so a change of appearance repaints every screen without any screen doing anything.
struct Color {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;

    // The value for an appearance; an appearance that is neither light nor dark gets the light one.
    QColor resolve(std::optional<Appearance> appearance) const;
    // The value for the appearance on screen now.
    QColor current() const;
    operator QColor() const { return current(); }
};

// An sRGB colour, alpha 1, from 0xRRGGBB.
QColor rgb(std::uint32_t value);

// The appearance the windows show. Setting a different one repaints every window and tells
// the notifier's listeners; main thread only.
Appearance currentAppearance();
void setCurrentAppearance(Appearance appearance);

// The appearance the desktop asks for: the settings portal's preference while an
// AppearancePortal lives and has one, else the lightness of the window colour of the palette
// Qt started with (before the tokens replaced it).
Appearance systemAppearance();
// The living AppearancePortal's preference; none without one.
std::optional<Appearance> portalAppearance();
// The palette standard widgets (buttons, menus, fields) use in an appearance, from the tokens.
QPalette applicationPalette(Appearance appearance);

// Emits appearanceChanged after setCurrentAppearance changed the appearance.
class AppearanceNotifier : public QObject {
    Q_OBJECT
public:
    static AppearanceNotifier& instance();
Q_SIGNALS:
    void appearanceChanged();
};

namespace Palette {
inline constexpr Color canvas{0xF4F5FA, 0x0A0D18};
inline constexpr Color surface{0xFFFFFF, 0x141828};
inline constexpr Color surfaceRaised{0xEEF0F7, 0x1D2236};
inline constexpr Color well{0xE3E6F0, 0x070912};
inline constexpr Color hairline{0xDDE0EA, 0x262C42};
inline constexpr Color textPrimary{0x0E1222, 0xF2F4FB};
inline constexpr Color textSecondary{0x596078, 0xA3AAC2};
inline constexpr Color textTertiary{0x5F657D, 0x9097B0};
inline constexpr Color success{0x0A7446, 0x34D399};
inline constexpr Color warning{0x8F5200, 0xFBBF24};
inline constexpr Color danger{0xC0283A, 0xFF6B76};
inline constexpr Color accent{0x6541E0, 0x9B7CFF};
inline constexpr Color accentSecondary{0x0B6E8A, 0x22D3EE};
inline constexpr Color onTint{0xFFFFFF, 0x0B0D14};
inline constexpr Color cue{0x8F5200, 0xFF9F0A};
// The waveform background is the same in both appearances.
inline constexpr Color waveformWell{0x05070E, 0x05070E};
}  // namespace Palette

// Hot cue i (0-based) is drawn in entry i; the same in both appearances.
const std::array<QColor, 8>& hotCueColors();

// The colour of deck index 0-2; every other index (deck D and anything outside) gets the
// fourth colour.
Color deck(int index);

namespace Typeface {
const QFont& label();    // 10, semibold, small capitals
const QFont& value();    // 12, medium
const QFont& caption();  // 11
const QFont& mono();     // 12, monospaced
const QFont& title();    // 15, semibold
}  // namespace Typeface

// The system font at a size in points (device-independent pixels) and weight; the monospaced
// design when mono. DejaVu digits are already of equal width, so "monospaced digits" needs
// nothing more.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, bool mono = false);

}  // namespace KOVA
}  // namespace kova
