#pragma once

#include <QColor>
#include <QPainter>
#include <QRegion>
#include <QWidget>

class QVBoxLayout;

namespace kova {

// The card every screen groups its content in: surface fill, hairline border, radius 14, the
// content stretched to the full width inside padding on all sides.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(double padding = 12, QWidget* parent = nullptr);
    // Adds a child to the panel's column; the panel takes ownership.
    void addWidget(QWidget* widget, int stretch = 0);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// The part of a rounded card's rectangle clear of its corners of `radius` and of a border up to
// two pixels wide: there the card is its fill colour alone.
QRegion cardInterior(const QRect& rect, double radius);

// Paints a rounded card for one paint event. Children repainting inside a card (a meter, a time,
// a playhead, 30 times a second) make the card repaint behind them: where the event's region
// lies inside the card's interior it is one flat fill of the opaque `inside` colour (the same
// pixels the card's shapes give there), and `paint`, which draws the whole card, runs clipped to
// what is left, if anything.
template <typename Paint>
void paintCardRegion(QPainter& painter, const QRect& rect, double radius, const QColor& inside, const QRegion& region,
                     Paint&& paint) {
    if (inside.alpha() != 255) {
        paint();
        return;
    }
    const QRegion flat = region & cardInterior(rect, radius);
    for (const QRect& part : flat) painter.fillRect(part, inside);
    const QRegion rest = region - flat;
    if (rest.isEmpty()) return;
    painter.save();
    painter.setClipRegion(rest);
    paint();
    painter.restore();
}

// A heading in the label face, upper case, secondary text colour.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace kova
