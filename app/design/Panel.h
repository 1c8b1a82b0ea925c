#pragma once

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
