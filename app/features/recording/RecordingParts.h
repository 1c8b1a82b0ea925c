#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <string>

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"

namespace kova {

// `title` over `value`, `spacing` apart and both aligned by `alignment`, in one new widget that
// assistive technology reads as one element (a fact, a read-out): the title is its name and the
// value, given with showReadoutValue, its value. The value's text changes while recording; the
// element is never renamed.
QWidget* readoutGroup(QWidget* title, QWidget* value, const QString& name, int spacing, Qt::Alignment alignment,
                      QWidget* parent);
// Shows `text` in the value of a readout group and gives it to the group's element.
template <class Text>
void showReadoutValue(Text& value, const QString& text) {
    value.setText(text);
    if (QWidget* group = value.parentWidget()) setAccessibleValue(*group, text);
}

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
// when it does not fit. The full path is the tooltip and the accessible value. The text can be
// selected; copying all of it copies the whole path, not the shortened one.
class RecordingPathText : public QLabel {
    Q_OBJECT
public:
    explicit RecordingPathText(QWidget* parent = nullptr);
    void setPath(const QString& path);
    QString path() const { return path_; }
    // The text shown at a width: the path, or its middle replaced by an ellipsis, so that it
    // takes at most two lines.
    QString shown(int width) const;
    // `shown` broken into its lines, at most two.
    QStringList lines(int width) const;
    // What a copy puts on the clipboard: the whole path when everything is selected.
    QString copiedText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void relayout();
    void applyColors();
    QString path_;
    QString drawn_;  // the path isolated from its direction controls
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
