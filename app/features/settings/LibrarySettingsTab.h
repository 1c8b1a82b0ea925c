#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "features/settings/SettingsComponents.h"

class QPushButton;

namespace kova {

class AppModel;
class ProgressBar;

// A path in one line, shortened in the middle when narrow; selecting it and copying gives the
// whole path.
class PathText : public QWidget {
    Q_OBJECT
public:
    PathText(const QString& path, int maximumWidth, QWidget* parent = nullptr);
    QString path() const { return path_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void copy();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString path_;
    int maximumWidth_;
};

// The library page: where the data lives (each location revealed in the file manager), the
// track counts, the analysis of pending tracks and the demo tracks.
//
// Design: main thread. The counts are read from the library on the main thread (the store has
// its own lock) when the page is shown and whenever the key of library revision and completed
// analysis changes.
class LibrarySettingsTab : public SettingsPage {
    Q_OBJECT
public:
    // Shows the location selected in the file manager.
    using Reveal = std::function<void(const std::filesystem::path&)>;

    LibrarySettingsTab(AppModel& model, Reveal reveal, QWidget* parent = nullptr);

    // The path with the home folder as "~".
    static std::string abbreviated(const std::filesystem::path& path, const std::filesystem::path& home);
    // The location when it exists, else its parent.
    static std::filesystem::path revealTarget(const std::filesystem::path& location);
    // "{revision}-{completed}", completed -1 without a pass.
    std::string countKey() const;
    const std::optional<std::int64_t>& trackCount() const { return trackCount_; }
    const std::optional<std::int64_t>& pendingCount() const { return pendingCount_; }
    void count();

protected:
    void showEvent(QShowEvent* event) override;

private:
    SettingsRow* location(const QString& title, const std::filesystem::path& location, const QString& id,
                          bool divider);
    void sync();
    void keyMayHaveChanged();

    AppModel& model_;
    Reveal reveal_;
    std::optional<std::int64_t> trackCount_;
    std::optional<std::int64_t> pendingCount_;
    std::string lastKey_;
    SettingsReadout* tracks_;
    SettingsReadout* pending_;
    QPushButton* analyse_;
    QWidget* progress_;
    ProgressBar* bar_;
    TokenText* progressText_;
    TokenText* failures_;
};

}  // namespace kova
