#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

namespace kova {

// The connections of a settings page (or a card of one) to the model's 30 Hz polling, made while
// the widget is shown in an open window and dropped when it is hidden: a page that is not on
// screen, or a closed settings window, costs the model's ticks nothing. Each show syncs once at
// once, as the page missed the ticks while hidden.
//
// Design: main thread; a child of the widget, watching its show and hide events.
class SettingsPolling : public QObject {
    Q_OBJECT
public:
    using Connect = std::function<std::vector<QMetaObject::Connection>()>;
    SettingsPolling(QWidget& widget, Connect connect, std::function<void()> sync);
    ~SettingsPolling() override;

    // True while the connections exist.
    bool active() const { return !connections_.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void stop();

    QWidget& widget_;
    Connect connect_;
    std::function<void()> sync_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace kova
