#pragma once

#include "design/DesignTokens.h"
#include "features/common/TextWidths.h"

#include <QWidget>

#include <optional>

namespace kova {

// One line (or, with setMaximumLines, a few wrapped lines) of text in a token colour. The colour
// is resolved at paint time, so a change of appearance needs nothing from the owner; changing
// the text repaints only when it differs, so a 30 Hz refresh of an unchanged value costs nothing.
class TokenLabel : public QWidget {
    Q_OBJECT
public:
    TokenLabel(const QString& text, QFont font, KOVA::Color color, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // With an accessible label: `spoken` is what a screen reader reads as the value where the text
    // shown is a short form of it (a key's name for its code), so it reads as everywhere else.
    void setText(const QString& text, const QString& spoken);
    KOVA::Color color() const { return color_; }
    void setColor(KOVA::Color color);
    void setFont(const QFont& font);
    const QFont& textFont() const { return font_; }
    int maximumLines() const { return maximumLines_; }
    double horizontalInset() const { return inset_; }
    void setAlignment(Qt::Alignment alignment);
    void setMaximumLines(int lines);
    // A fill behind the text (the clip capsule, the count badges): none by default.
    void setCapsule(std::optional<KOVA::Color> fill, double horizontalInset = 0);
    void setOpacity(double opacity);
    // A figure that changes while it is read (an elapsed time) keeps `label` as the name a screen
    // reader reads, and the text shown becomes its value: the element is not renamed.
    void setAccessibleLabel(const QString& label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString spoken_;
    QString accessibleLabel_;
    QFont font_;
    TextWidths widths_;
    qreal textWidth_ = 0;  // of text_ in font_
    KOVA::Color color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    int maximumLines_ = 1;
    std::optional<KOVA::Color> capsule_;
    double inset_ = 0;
    double opacity_ = 1;
};

}  // namespace kova
