#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <map>
#include <string>

#include "features/settings/SettingsNavigation.h"

class QStackedWidget;

namespace kova {

class AppModel;

// One tab of the settings window's bar: the page's symbol over its title, checkable.
class SettingsTabButton : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTabButton(SettingsTab tab, QWidget* parent = nullptr);
    SettingsTab tab() const { return tab_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsTab tab_;
    std::string symbol_;
};

// The settings window's content: the tab bar over the seven pages, bound both ways to the one
// shared page selection. The pages are built once; each loads its values when shown.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(AppModel& model, QWidget* parent = nullptr);
    // Registers the view as the settings window's content.
    static void registerScreen();
    QWidget* page(SettingsTab tab) const;
    SettingsTabButton* tabButton(SettingsTab tab) const { return buttons_.at(tab); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void select(SettingsTab tab);

    AppModel& model_;
    QStackedWidget* stack_;
    std::map<SettingsTab, SettingsTabButton*> buttons_;
    std::map<SettingsTab, QWidget*> pages_;
};

}  // namespace kova
