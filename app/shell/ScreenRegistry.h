#pragma once

#include "shell/AppSection.h"

#include <functional>
#include <map>

class QWidget;

namespace kova {

class AppModel;

// Which screen each section builds. The screens' own code registers a factory for its section;
// a section without one shows an EmptyState with the section's title and symbol.
class ScreenRegistry {
public:
    using Factory = std::function<QWidget*(AppModel& model, QWidget* parent)>;

    static ScreenRegistry& shared();

    void set(AppSection section, Factory factory);
    bool has(AppSection section) const { return factories_.count(section) > 0; }
    // Builds the screen of a section; never null.
    QWidget* build(AppSection section, AppModel& model, QWidget* parent) const;

private:
    std::map<AppSection, Factory> factories_;
};

}  // namespace kova
