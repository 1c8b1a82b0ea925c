#pragma once

#include <QAbstractButton>

namespace kova {

// The header of a disclosure group: a chevron (right when collapsed, down when open) and a
// title. Checkable: checked means open; it starts collapsed. The owner shows or hides the
// content on toggled.
class DisclosureHeader : public QAbstractButton {
    Q_OBJECT
public:
    explicit DisclosureHeader(const QString& title, QWidget* parent = nullptr);
    bool isExpanded() const { return isChecked(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kova
