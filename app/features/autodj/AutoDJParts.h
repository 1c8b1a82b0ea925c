#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>
#include <QWidget>

#include <string>

class QLabel;
class QMenu;

namespace kova {

// A strip drawn on the raised surface at half opacity holding a symbol and a wrapped note.
class AutoDJNote : public QWidget {
    Q_OBJECT
public:
    explicit AutoDJNote(QWidget* parent = nullptr);
    void set(const std::string& symbol, const QString& text);
    QString text() const;
    const std::string& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();

    std::string symbol_;
    QLabel* icon_;
    QLabel* text_;
};

// The borderless pull-down of the queue's source: the title in the semibold 12-point face and a
// small chevron; pressing it opens its menu under it.
class AutoDJSourceButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AutoDJSourceButton(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setMenu(QMenu* menu);
    QMenu* menu() const { return menu_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMenu* menu_ = nullptr;
};

}  // namespace kova
