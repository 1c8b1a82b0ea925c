#pragma once

#include "features/docs/MarkdownText.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kova {

class AppModel;
class DocsButton;
class RoundedFill;
class DocsReader;
class DocsSearchResults;
class DocsStore;
class SettingsStore;

// The documentation screen: a sidebar with the search field over the contents or the search
// results, and the reader of the current chapter.
//
// Design: main thread. The screen owns its DocsStore (view state: a new visit reads the folder
// again and applies the launch options again); the current chapter and the search text live in
// the AppModel and survive. Every edit of the search text runs the search at once, on the main
// thread, over the lines prepared at load. Every navigation goes through open(), which reports
// a chapter this build does not hold as a notice. The screen takes the "kovadoc" links clicked
// in rendered Markdown inside it; other links go to the desktop.
class DocsView : public QWidget, public MarkdownLinkHandler {
    Q_OBJECT
public:
    static void registerScreen();

    explicit DocsView(AppModel& model, QWidget* parent = nullptr);
    ~DocsView() override;

    DocsStore& store() const { return *store_; }
    DocsReader* reader() const { return reader_; }
    DocsSearchResults* results() const { return results_; }
    QLineEdit* searchField() const { return search_; }
    const std::vector<QAction*>& shortcutActions() const { return shortcuts_; }

    std::optional<std::string> currentFile() const;
    void open(const std::string& file, const std::optional<std::string>& anchor, std::optional<int> line);
    bool handleLink(const QUrl& url) override;
    void applyLaunchOptions();

    double textScale() const;
    void setTextScale(double raw);
    void largerText();
    void smallerText();
    void actualSize();

    // A launch option's text: the command line's "-KEY value" first, else the stored default.
    static std::optional<std::string> launchText(const std::vector<std::string>& arguments,
                                                 const SettingsStore& defaults, const std::string& key);
    // "KOVADocsScale": a finite decimal number, else none.
    static std::optional<double> parseScale(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildSidebar();
    void storeLoaded();
    void refreshSidebar();
    void refreshContents(bool centre);
    void refreshReader();
    void searchTextChanged();

    AppModel& model_;
    DocsStore* store_;
    bool appliedLaunchOptions_ = false;
    bool started_ = false;
    QLineEdit* search_ = nullptr;
    RoundedFill* searchBar_ = nullptr;
    DocsButton* clear_ = nullptr;
    QStackedWidget* sidebarStack_ = nullptr;
    QScrollArea* contents_ = nullptr;
    DocsSearchResults* results_ = nullptr;
    QStackedWidget* readerStack_ = nullptr;
    DocsReader* reader_ = nullptr;
    std::vector<QAction*> shortcuts_;
    bool showingResults_ = false;
};

}  // namespace kova
