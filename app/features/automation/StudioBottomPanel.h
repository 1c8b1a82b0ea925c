#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kova {

class AppModel;
class AutomationStudioState;
class TokenLabel;
enum class StudioTab;

// One tab of the bottom panel: symbol, title and an optional count badge, with an accent bar
// under the selected tab.
class StudioPanelTab : public QAbstractButton {
    Q_OBJECT
public:
    StudioPanelTab(StudioTab tab, QWidget* parent = nullptr);
    StudioTab tab() const { return tab_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void setBadge(const std::optional<QString>& text);
    TokenLabel* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioTab tab_;
    QWidget* symbol_;
    TokenLabel* title_;
    TokenLabel* badge_;
    bool selected_ = false;
};

// The tabbed area under the studio's centre column. The six tabs are built once; the shown
// panel is made when its tab is selected and destroyed when another is, so a panel's own view
// state starts afresh each time. The badges follow the debugger, the active document's
// diagnostics and the running automations.
class StudioBottomPanel : public QWidget {
    Q_OBJECT
public:
    StudioBottomPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    static QString title(StudioTab tab);
    static const char* symbol(StudioTab tab);
    // The badge of a tab, or none.
    std::optional<QString> badge(StudioTab tab) const;
    QWidget* panel() const { return panel_; }
    int panelsMade() const { return panelsMade_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showTab();
    QWidget* makePanel(StudioTab tab);
    void updateBadges();

    AppModel& model_;
    AutomationStudioState& studio_;
    std::array<StudioPanelTab*, 6> tabs_{};
    QVBoxLayout* panelHost_;
    QWidget* panel_ = nullptr;
    std::optional<StudioTab> shown_;
    int panelsMade_ = 0;
};

}  // namespace kova
