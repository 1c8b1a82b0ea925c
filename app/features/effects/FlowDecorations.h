#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <string>

namespace kova {

// The arrow between two stations of a rack's signal flow; hidden from assistive technology.
class FlowArrow : public QWidget {
    Q_OBJECT
public:
    explicit FlowArrow(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(26, 60 + 16); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Where the signal enters or leaves a rack: a capsule with its text.
class FlowTerminal : public QWidget {
    Q_OBJECT
public:
    explicit FlowTerminal(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// A small borderless button drawing one symbol: the card's move and remove buttons.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(std::string symbol, const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
};

}  // namespace kova
