#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>

#include "design/DesignTokens.h"

namespace kova {

// A symbol followed by text that wraps onto as many lines as it needs, in one token colour.
class RecordingNote : public QWidget {
    Q_OBJECT
public:
    RecordingNote(std::string symbol, KOVA::Color color, QFont font, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {60, heightForWidth(60)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect(int width) const;
    std::string symbol_;
    KOVA::Color color_;
    QFont font_;
    QString text_;
};

// A file-system path in small monospaced type on at most two lines, shortened in the middle
// when it does not fit. The full path is the tooltip and the accessible value.
class RecordingPathText : public QWidget {
    Q_OBJECT
public:
    explicit RecordingPathText(QWidget* parent = nullptr);
    void setPath(const QString& path);
    QString path() const { return path_; }
    // The text drawn at a width: the path, or its middle replaced by an ellipsis.
    QString shown(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QFont font_;
};

// A small bordered button of a symbol and a title, painted from the tokens.
class RecordingSmallButton : public QAbstractButton {
    Q_OBJECT
public:
    RecordingSmallButton(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    KOVA::Color tint_;
};

}  // namespace kova
