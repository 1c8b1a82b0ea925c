#pragma once

#include <QObject>

#include <array>
#include <optional>
#include <string_view>

namespace kova {

// The pages of the settings window, in tab order.
enum class SettingsTab { audio, mixer, library, appearance, ai, automation, about };

namespace SettingsTabs {
inline constexpr std::array<SettingsTab, 7> allCases{SettingsTab::audio,      SettingsTab::mixer, SettingsTab::library,
                                                     SettingsTab::appearance, SettingsTab::ai,    SettingsTab::automation,
                                                     SettingsTab::about};
std::string_view rawValue(SettingsTab tab);
// Exactly a raw value (case-sensitive); none for any other text.
std::optional<SettingsTab> fromRawValue(std::string_view raw);
std::string_view title(SettingsTab tab);
// The symbol of the page's tab label ("settings-tab-" + raw value is its object name).
std::string_view symbol(SettingsTab tab);
}  // namespace SettingsTabs

// The one selected settings page of the process, and the way any screen asks for the settings
// window: select a page, then requestOpen(). The application entry listens to openRequested and
// brings its settings window forward (as Ctrl+, does).
//
// Design: main thread only; created on first use, lives until the process ends. The selection
// is not stored: every launch starts on the audio page.
class SettingsNavigation : public QObject {
    Q_OBJECT
public:
    static SettingsNavigation& shared();

    SettingsTab tab() const { return tab_; }
    // Selecting the page already shown notifies nobody.
    void setTab(SettingsTab tab);
    void requestOpen();

Q_SIGNALS:
    void tabChanged();
    void openRequested();

private:
    SettingsNavigation() = default;
    SettingsTab tab_ = SettingsTab::audio;
};

}  // namespace kova
