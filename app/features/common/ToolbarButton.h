#pragma once

#include <QAbstractButton>

#include <string>

class QMenu;

namespace kova {

// A borderless toolbar button (symbol and title in the primary text colour), or a bordered one;
// with a menu it opens the menu under itself when pressed. It paints itself from the tokens, so
// it follows the appearance without restyling.
class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarButton(std::string symbol, const QString& title, bool bordered, QWidget* parent = nullptr);
    // The menu a press opens under the button.
    void setMenu(QMenu* menu);
    QMenu* menu() const { return menu_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    bool bordered_;
    QMenu* menu_ = nullptr;
};

}  // namespace kova
