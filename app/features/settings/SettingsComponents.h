#pragma once

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QWidget>

#include <string>
#include <vector>

#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/SettlingScrollArea.h"
#include "features/settings/AudioSettingsRules.h"

class QVBoxLayout;
class QHBoxLayout;

namespace kova {

class Panel;

// The palette colour of a settings tint.
KOVA::Color settingsColor(SettingsTint tint);
QString qtext(const std::string& text);

// Text in a token colour that follows the appearance; wraps onto as many lines as it needs when
// asked to (a row's detail, a note), never truncated.
class TokenText : public QLabel {
    Q_OBJECT
public:
    TokenText(const QString& text, const QFont& font, KOVA::Color color, bool wrap,
              QWidget* parent = nullptr);
    void setColor(KOVA::Color color);
    KOVA::Color color() const { return color_; }
    // Repaints only when the text changed.
    void setTextIfChanged(const QString& text);

private:
    void applyColor();
    KOVA::Color color_;
};

// The scrolling frame of a page: cards stacked 16 apart inside 24 of padding on the canvas.
class SettingsPage : public SettlingScrollArea {
    Q_OBJECT
public:
    explicit SettingsPage(const QString& identifier, QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
    QVBoxLayout* column_;
};

// A titled group: the section label over a panel whose rows reach its border.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCard(const QString& title, QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    // Inserts before the item at index (0-based in the panel).
    void insertWidget(int index, QWidget* widget);
    Panel* panel() const { return panel_; }

private:
    Panel* panel_;
};

// One setting: title and wrapped detail on the leading side, the control at its natural size on
// the trailing side, vertically centred; a hairline under it when `divider`.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& title, const QString& detail, bool divider, QWidget* control,
                QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setDetail(const QString& detail);
    void setDivider(bool divider);
    bool divider() const { return divider_; }
    TokenText* titleLabel() const { return title_; }
    TokenText* detailLabel() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TokenText* title_;
    TokenText* detail_;
    QHBoxLayout* line_;
    bool divider_;
};

// An explanatory line with a tinted symbol on its first line; the text wraps under itself.
class SettingsNote : public QWidget {
    Q_OBJECT
public:
    SettingsNote(const QString& text, const std::string& symbol, KOVA::Color tint, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setSymbol(const std::string& symbol, KOVA::Color tint);
    QString text() const { return text_->text(); }
    const std::string& symbol() const { return symbol_; }
    KOVA::Color tint() const { return tint_; }

private:
    QWidget* mark_;
    TokenText* text_;
    std::string symbol_;
    KOVA::Color tint_;
};

// A labelled read-only value: the label in capitals over the value in a larger face.
class SettingsReadout : public QWidget {
    Q_OBJECT
public:
    SettingsReadout(const QString& label, const QString& value, KOVA::Color tint, QWidget* parent = nullptr);
    void setValue(const QString& value);
    // A figure that changes with every render (the last render's time, the load): read when a
    // screen reader asks for it, never told, so a reader resting on it is not made to speak each
    // refresh.
    void makeRunning();
    void setTint(KOVA::Color tint);
    QString value() const { return value_->text(); }
    KOVA::Color tint() const { return value_->color(); }

private:
    TokenText* value_;
};

// The 1-point hairline between custom rows and notes, inset 14 from the leading edge.
Divider* settingsSeparator(QWidget* parent = nullptr);

// A symbol in a token colour, one text line (14 points) square: the state at the head of a line.
class SettingsMark : public QWidget {
    Q_OBJECT
public:
    explicit SettingsMark(QWidget* parent = nullptr);
    void set(const std::string& symbol, KOVA::Color tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    KOVA::Color tint_ = KOVA::Palette::textSecondary;
};

// A control boxed to a fixed width and aligned to its trailing edge: pickers of different
// widths in the trailing column of a card's rows.
QWidget* boxed(QWidget* control, int width);

// A line of readouts 16 apart, padded like a row, with a flexible space at its end.
QWidget* readoutLine(const std::vector<SettingsReadout*>& readouts, const QString& identifier,
                     QWidget* parent);

// A menu picker of a fixed width over entries; rebuilt only when the entries change, and its
// selection set without signals, so a refresh never writes back.
template <typename T>
void showEntries(QComboBox& box, const std::vector<AudioSettingsRules::Entry<T>>& entries,
                 const T& selected) {
    const QSignalBlocker blocker(&box);
    bool same = box.count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < box.count(); ++i) {
        const auto& entry = entries[static_cast<std::size_t>(i)];
        same = box.itemText(i) == qtext(entry.title) && box.itemData(i).value<T>() == entry.value;
    }
    if (!same) {
        box.clear();
        for (const auto& entry : entries) box.addItem(qtext(entry.title), QVariant::fromValue(entry.value));
    }
    int index = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (entries[static_cast<std::size_t>(i)].value == selected) {
            index = i;
            break;
        }
    if (box.currentIndex() != index) box.setCurrentIndex(index);
}

// A picker box of the page's style: fixed width, accessible name and identifier.
QComboBox* settingsCombo(const QString& identifier, const QString& accessibleName, int width,
                         QWidget* parent);

}  // namespace kova
