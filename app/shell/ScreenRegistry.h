#pragma once

#include "shell/AppSection.h"

#include <functional>
#include <map>

class QWidget;

namespace kova {

class AppModel;

// Which screen each section builds. The screens' own code registers a factory for its section;
// a section without one shows an EmptyState with the section's title and symbol.
//
// How to add a screen (the effects screen is the example to copy):
// 1. The section: its case in AppSection (shell/AppSection.h) with its title and symbol.
// 2. The controller (features/<screen>/<Screen>Controller): a QObject over the AppModel that
//    holds the rules (what is enabled, what a click does, every text), reads what it shows once
//    per refresh, emits one change signal, and sends slow work (SQLite, files, the network) to
//    AppModel::runInBackground guarded by itself. No widget in it. See EffectsController.
// 3. The view (features/<screen>/<Screen>View): creates its controller, lays out, forwards
//    input to the controller and repaints on its signals; it never calls the engine or the
//    store itself. See EffectsView.
// 4. The registration: a factory set here from the screens' registration function
//    (registerPerformanceScreens in features/PerformanceScreens.cpp, called by AppEntry).
// 5. The tests: the controller alone in tests/app/<Screen>ControllerTests.cpp (a model on a
//    temporary data folder, no widgets), the view through its widgets and grabbed light and
//    dark with ScreenFixture::grabBoth in tests/app/<Screen>ViewTests.cpp.
class ScreenRegistry {
public:
    using Factory = std::function<QWidget*(AppModel& model, QWidget* parent)>;

    static ScreenRegistry& shared();

    void set(AppSection section, Factory factory);
    bool has(AppSection section) const { return factories_.count(section) > 0; }
    // Builds the screen of a section; never null.
    QWidget* build(AppSection section, AppModel& model, QWidget* parent) const;

    // The settings window's content, registered by the settings screen like any other screen.
    void setSettings(Factory factory) { settings_ = std::move(factory); }
    // The settings content, or null while none is registered.
    QWidget* buildSettings(AppModel& model, QWidget* parent) const;

private:
    std::map<AppSection, Factory> factories_;
    Factory settings_;
};

}  // namespace kova
