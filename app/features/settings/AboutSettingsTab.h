#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "features/settings/SettingsComponents.h"

namespace kova {

// The about page: the application's icon, name, version and build and copyright line from the
// build's identity table, the privacy promises and the script language version.
class AboutSettingsTab : public SettingsPage {
    Q_OBJECT
public:
    using InfoTable = std::span<const std::pair<std::string_view, std::string_view>>;

    // The built table by default; tests hand in their own.
    explicit AboutSettingsTab(QWidget* parent = nullptr);
    AboutSettingsTab(InfoTable table, QWidget* parent = nullptr);

    // The value under the key; "" when the table has no such key.
    static std::string info(InfoTable table, std::string_view key);
    // The display name, else the name.
    static std::string title(InfoTable table);
    // "Version {short} (build {build})".
    static std::string versionLine(InfoTable table);
};

}  // namespace kova
