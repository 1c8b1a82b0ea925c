#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Read-only rows of code that never wrap, padded inside their well: as tall as all the rows (the
// conversation scrolls vertically) and scrolling sideways, with no scroll bar, when a row is wider
// than the well (horizontal wheel, or Shift with the wheel). A row may carry a marker, centred in a
// frame before its text, and a background across the whole row. Selected with the mouse, copied
// with the copy key.
//
// Design: only the rows that are painted are laid out (a text layout each, kept until the rows
// change), so thousands of lines cost what is on screen. The width comes from the rows'
// character counts in the monospaced font; a row with characters outside printable ASCII is
// laid out to be measured (the first few hundred such rows; the rest count two advances a unit).
class CodeRows : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        QString marker;
        QColor markerColor;
        QColor background;  // none when invalid
    };
    struct Geometry {
        QMarginsF padding;        // around all the rows
        double rowPadding = 0;    // above and below each row's text
        double lineSpacing = 0;   // between rows
        double markerFrame = 0;   // the marker's frame width; 0: no marker column
        double markerGap = 0;     // between the frame and the text
        double minimumRowWidth = 0;
        double fontSize = 12;
    };
    // Gives a row its formats when it is laid out, for rows set without them (a long text's
    // colours are found once and handed out row by row).
    using Formatter = std::function<QList<QTextLayout::FormatRange>(int row)>;

    CodeRows(Geometry geometry, QWidget* parent = nullptr);
    void setRows(std::vector<Row> rows);
    // Rows that are the lines of one text, without markers or backgrounds: a row's text is cut
    // from it only when the row is laid out, so fifty thousand lines cost no string each.
    void setSource(QString source);
    // The rows set by `setRows` (none for a source).
    const std::vector<Row>& rows() const { return rows_; }
    int rowCount() const;
    QStringView rowText(int r) const;
    // Where row r starts in the source (rows set by `setSource`).
    qsizetype rowStart(int r) const { return starts_[std::size_t(r)]; }
    void setFormatter(Formatter formatter);
    // Row r's rectangle in this widget, as drawn now.
    QRect rowRect(int r) const;
    // How far the rows are scrolled sideways, and the most they can be.
    int scrolled() const { return static_cast<int>(offset_); }
    int maximumScroll() const;
    void scrollTo(double x);
    QString selectedText() const;
    // How many rows have been laid out so far.
    int laidOutRows() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Place {
        int row = 0;
        int column = 0;
        auto operator<=>(const Place&) const = default;
    };
    double rowHeight() const;
    double rowTop(int r) const;
    double textX() const;
    double naturalWidth() const;
    QTextLayout& layout(int r) const;
    Place placeAt(const QPointF& point) const;

    Geometry geometry_;
    QFont font_;
    QFont markerFont_;
    void rowsChanged();

    std::vector<Row> rows_;
    QString source_;
    std::vector<qsizetype> starts_;  // of the source's rows; empty for rows set one by one
    Formatter formatter_;
    mutable std::vector<std::unique_ptr<QTextLayout>> layouts_;
    mutable double natural_ = -1;
    double offset_ = 0;
    Place anchor_;
    Place cursor_;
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
