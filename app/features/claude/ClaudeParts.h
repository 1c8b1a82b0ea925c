#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include <optional>
#include <string>

#include "assistant/AssistantTask.h"
#include "design/DesignTokens.h"
#include "design/RoundedFill.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kova {

// The small building blocks of Claude Studio's regions. Outside text (answers, prompts, errors,
// names) only ever reaches the screen through these as plain text: nothing here interprets
// markup.

// A label of plain text in a token colour that follows the appearance.
QLabel* plainLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent, bool wrap = false,
                   bool selectable = false);

// Read-only plain text in a well: monospaced, selectable, scrolling inside itself when a height
// is set, otherwise as tall as its text. Appending never resets what is shown.
//
// Design: what is shown breaks lines longer than about a thousand characters (at a space where
// there is one), so a line without line feeds, however long, never lays out more than that per
// appended piece; `text` stays the text as given. Appended pieces are shown together once per
// pass of the event loop, not one layout each.
class TextWell : public RoundedFill {
    Q_OBJECT
public:
    TextWell(const QString& text, double fontSize, KOVA::Color color, double padding, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return editor_; }
    const QString& text() const { return text_; }
    void append(const QString& piece);
    void setText(const QString& text);
    // Grows with its text between these heights (equal values fix it); past the maximum it scrolls.
    void setHeights(int minimum, int maximum);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    void flush();
    QString shown(const QString& piece);
    QPlainTextEdit* editor_;
    KOVA::Color color_;
    int minimum_ = 0;
    int maximum_ = QWIDGETSIZE_MAX;
    double padding_;
    QString text_;
    QString pending_;
    int column_ = 0;
    bool flushing_ = false;
};

// Read-only lines of code that never wrap: as tall as all its lines (the conversation scrolls
// vertically), scrolling sideways when a line is wider. A plain-text layout, so thousands of
// lines cost little: only what is painted is laid out.
class CodeLines : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeLines(QWidget* parent = nullptr);
    // Sets the height from the line count.
    void fitHeight();
};

// The one-line heading of a request: the task badge, then the prompt (when there is one).
class ClaudeRequestHeader : public QWidget {
    Q_OBJECT
public:
    ClaudeRequestHeader(AssistantTask task, const std::string& prompt, QWidget* parent = nullptr);
};


// A button of Claude Studio: a symbol and a title, bordered, or filled in the accent colour when
// prominent; title and symbol can change (Save → Saved). Painted from the tokens.
class ClaudeButton : public QAbstractButton {
    Q_OBJECT
public:
    ClaudeButton(std::string symbol, const QString& title, bool prominent = false, QWidget* parent = nullptr);
    void setLabel(std::string symbol, const QString& title);
    void setTint(KOVA::Color tint);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    bool prominent_;
    KOVA::Color tint_ = KOVA::Palette::accent;
};

// A plain, flat button whose content is laid out by its owner (task rows, example rows); clicks
// anywhere in it press it.
class FlatRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit FlatRow(QWidget* parent = nullptr);
    void setSelectedLook(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool selected_ = false;
};

}  // namespace kova
