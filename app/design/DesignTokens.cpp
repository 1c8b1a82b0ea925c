/*
 * Turns pairs of light and dark values into colours, fonts and the application palette, all
 * following one piece of state, appearanceNow. setCurrentAppearance stores the new value, installs
 * the matching palette, schedules repaints and only then emits appearanceChanged. Code that
 * resolves a colour while painting follows a switch by itself; code that keeps a resolved QColor
 * has to listen to the notifier.
 */
#include "design/DesignTokens.h"

#include <QApplication>
#include <QWidget>

namespace kova::KOVA {

namespace {

Appearance appearanceNow = Appearance::dark;

QFont makeFont(double size, QFont::Weight weight, bool mono) {
    QFont font(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    // Rounded to whole pixels, and at least 1 because Qt refuses a pixel size of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

}  // namespace

QColor rgb(std::uint32_t value) {
    // One byte a channel, red highest: 0xFF9F43 gives 255, 159, 67.
    return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>(value & 0xFF));
}

QColor Color::resolve(std::optional<Appearance> appearance) const {
    return rgb(appearance == Appearance::dark ? dark : light);
}

// The result is a plain QColor that no longer follows the appearance, so keep the Color and
// resolve it at each paint.
QColor Color::current() const { return resolve(appearanceNow); }

Appearance currentAppearance() { return appearanceNow; }

namespace {
// The palette Qt started with, kept before the first token palette replaces it.
const QPalette& startPalette() {
    // Read once, on the first call, which must come before any setPalette here; later the
    // application's palette holds the tokens, and systemAppearance would read back our own choice.
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}
}  // namespace

Appearance systemAppearance() {
    if (const std::optional<Appearance> portal = portalAppearance()) return *portal;
    // Lightness runs from 0 to 255, so the lower half counts as dark.
    return startPalette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

QPalette applicationPalette(Appearance a) {
    QPalette p = startPalette();
    auto set = [&](QPalette::ColorRole role, const Color& color) {
        p.setColor(QPalette::All, role, color.resolve(a));
    };
    set(QPalette::Window, Palette::canvas);
    set(QPalette::WindowText, Palette::textPrimary);
    set(QPalette::Base, Palette::surface);
    set(QPalette::AlternateBase, Palette::surfaceRaised);
    set(QPalette::Text, Palette::textPrimary);
    set(QPalette::Button, Palette::surfaceRaised);
    set(QPalette::ButtonText, Palette::textPrimary);
    set(QPalette::ToolTipBase, Palette::surfaceRaised);
    set(QPalette::ToolTipText, Palette::textPrimary);
    set(QPalette::PlaceholderText, Palette::textTertiary);
    set(QPalette::Highlight, Palette::accent);
    set(QPalette::HighlightedText, Palette::onTint);
    set(QPalette::Link, Palette::accent);
    set(QPalette::Light, Palette::surfaceRaised);
    set(QPalette::Midlight, Palette::surfaceRaised);
    set(QPalette::Mid, Palette::hairline);
    set(QPalette::Dark, Palette::hairline);
    set(QPalette::Shadow, Palette::well);
    // These must follow the calls above: QPalette::All writes the disabled group too and would
    // overwrite them.
    p.setColor(QPalette::Disabled, QPalette::WindowText, Palette::textTertiary.resolve(a));
    p.setColor(QPalette::Disabled, QPalette::Text, Palette::textTertiary.resolve(a));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::textTertiary.resolve(a));
    return p;
}

void setCurrentAppearance(Appearance appearance) {
    const bool changed = appearance != appearanceNow;
    appearanceNow = appearance;
    // Without a QApplication no palette is installed, but the appearance is still stored.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        (void)startPalette();
        // Done even when the appearance is unchanged: the state starts as dark, so a first call
        // with dark still has to install the token palette. The comparison skips setPalette when
        // that palette is already in place.
        if (QApplication::palette() != applicationPalette(appearance)) QApplication::setPalette(applicationPalette(appearance));
    }
    if (!changed) return;
    if (QApplication::instance() != nullptr) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->update();
            // findChildren goes through all depths, and update only queues a paint, which then
            // resolves colours against the value stored above.
            for (QWidget* child : window->findChildren<QWidget*>()) child->update();
        }
    }
    // Last, so that listeners find the new appearance and palette; EmptyState, for one, redraws
    // its symbol pixmap and label palettes from them.
    Q_EMIT AppearanceNotifier::instance().appearanceChanged();
}

AppearanceNotifier& AppearanceNotifier::instance() {
    static AppearanceNotifier notifier;
    return notifier;
}

const std::array<QColor, 8>& hotCueColors() {
    static const std::array<QColor, 8> colors{rgb(0xFF4B3A), rgb(0xFF9F43), rgb(0xFBBF24), rgb(0x4ADE80),
                                              rgb(0x22D3EE), rgb(0x4D8DFF), rgb(0xA78BFA), rgb(0xF472B6)};
    return colors;
}

Color deck(int index) {
    switch (index) {
    case 0: return Color{0x0B6E8A, 0x22D3EE};
    case 1: return Color{0xB4500F, 0xFF9F43};
    case 2: return Color{0x6541E0, 0xA78BFA};
    default: return Color{0x0A7446, 0x4ADE80};
    }
}

QFont systemFont(double size, QFont::Weight weight, bool mono) { return makeFont(size, weight, mono); }

namespace Typeface {
const QFont& label() {
    // Built on first use by a lambda, since the capitals are set after makeFont and the kept font
    // is const.
    static const QFont font = [] {
        QFont f = makeFont(10, QFont::DemiBold, false);
        f.setCapitalization(QFont::SmallCaps);
        return f;
    }();
    return font;
}
const QFont& value() {
    static const QFont font = makeFont(12, QFont::Medium, false);
    return font;
}
const QFont& caption() {
    static const QFont font = makeFont(11, QFont::Normal, false);
    return font;
}
const QFont& mono() {
    static const QFont font = makeFont(12, QFont::Normal, true);
    return font;
}
const QFont& title() {
    static const QFont font = makeFont(15, QFont::DemiBold, false);
    return font;
}
}  // namespace Typeface

}  // namespace kova::KOVA

#include "moc_DesignTokens.cpp"
