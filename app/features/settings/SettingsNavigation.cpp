/*
 * Names the settings pages and carries the process-wide choice of page. Text from outside becomes
 * a page through fromRawValue, setTab stores it and announces the change, and requestOpen
 * announces the wish for the window. The two signals are independent: selecting a page opens
 * nothing, and asking for the window leaves the selection as it is.
 */
#include "features/settings/SettingsNavigation.h"

namespace kova {

std::string_view SettingsTabs::rawValue(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::audio: return "audio";
    case SettingsTab::mixer: return "mixer";
    case SettingsTab::library: return "library";
    case SettingsTab::appearance: return "appearance";
    case SettingsTab::ai: return "ai";
    case SettingsTab::automation: return "automation";
    case SettingsTab::about: return "about";
    }
    // Reached only by a value that is none of the enumerators; the switch covers each of them.
    return "audio";
}

std::optional<SettingsTab> SettingsTabs::fromRawValue(std::string_view raw) {
    // Searches through rawValue instead of a second table, so the two directions cannot disagree.
    for (const SettingsTab tab : allCases)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

std::string_view SettingsTabs::title(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::audio: return "Audio";
    case SettingsTab::mixer: return "Mixer";
    case SettingsTab::library: return "Library";
    case SettingsTab::appearance: return "Appearance";
    case SettingsTab::ai: return "AI";
    case SettingsTab::automation: return "Automation";
    case SettingsTab::about: return "About";
    }
    return "Audio";
}

std::string_view SettingsTabs::symbol(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::audio: return "hifispeaker.2";
    case SettingsTab::mixer: return "slider.vertical.3";
    case SettingsTab::library: return "music.note.list";
    case SettingsTab::appearance: return "circle.lefthalf.filled";
    case SettingsTab::ai: return "sparkles";
    case SettingsTab::automation: return "chevron.left.forwardslash.chevron.right";
    case SettingsTab::about: return "info.circle";
    }
    return "info.circle";
}

SettingsNavigation& SettingsNavigation::shared() {
    // Never destroyed: a static QObject would outlive the application object at exit.
    static SettingsNavigation* const instance = new SettingsNavigation();
    return *instance;
}

void SettingsNavigation::setTab(SettingsTab tab) {
    if (tab_ == tab) return;
    // Stored before the signal, because listeners take no argument and read tab() to learn the new
    // page.
    tab_ = tab;
    Q_EMIT tabChanged();
}

void SettingsNavigation::requestOpen() { Q_EMIT openRequested(); }

}  // namespace kova

#include "moc_SettingsNavigation.cpp"
