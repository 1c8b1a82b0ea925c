#pragma once

#include <QWidget>

#include <functional>
#include <string>

namespace kova {

// The placeholder of a screen with nothing to show (and the whole window when the application
// cannot start): a symbol, a title, a message of at most 420 points and, when both a title and
// an action are given, a button.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(std::string symbol, const QString& title, const QString& message,
               const QString& actionTitle = {}, std::function<void()> action = {}, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QString message() const { return message_; }
    // A message that changes as the state it tells of does (a failure's reason).
    void setMessage(const QString& message);

private:
    void applyColours();
    void showMessage();

    std::string symbol_;
    QString title_;
    QString message_;
};

}  // namespace kova
