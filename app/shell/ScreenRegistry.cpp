/*
 * Looks up the factory stored for a section and runs it to make that section's screen, falling
 * back to a titled placeholder so that a section change still has a widget to show.
 */
#include "shell/ScreenRegistry.h"

#include "design/EmptyState.h"

#include <QString>

namespace kova {

ScreenRegistry& ScreenRegistry::shared() {
    static ScreenRegistry registry;
    return registry;
}

// Setting a section again replaces its earlier factory; screens already built stay as they are.
void ScreenRegistry::set(AppSection section, Factory factory) { factories_[section] = std::move(factory); }

QWidget* ScreenRegistry::build(AppSection section, AppModel& model, QWidget* parent) const {
    const auto found = factories_.find(section);
    // A stored factory may be empty, and one that returns null also falls through to the
    // placeholder.
    if (found != factories_.end() && found->second) {
        if (QWidget* screen = found->second(model, parent)) return screen;
    }
    const std::string_view title = AppSections::title(section);
    auto* placeholder = new EmptyState(std::string(AppSections::symbol(section)),
                                       QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), QString(),
                                       {}, {}, parent);
    return placeholder;
}

// Unlike build, this has no placeholder: without a settings factory the caller gets null and must
// check for it.
QWidget* ScreenRegistry::buildSettings(AppModel& model, QWidget* parent) const {
    return settings_ ? settings_(model, parent) : nullptr;
}

}  // namespace kova
