#pragma once

#include <QPointer>
#include <QWidget>

#include "design/LazyRows.h"

class QAbstractButton;
class QScrollArea;

namespace kova {

class LazyRows;

// The editor pane's strip of document tabs, 30 points high: the tabs in a row that scrolls
// sideways with the wheel and with the arrows that appear at its trailing end while the tabs are
// wider than the strip. The active tab is kept in view, and Ctrl+PgUp and Ctrl+PgDn (Ctrl+Tab
// and Ctrl+Shift+Tab too) step between tabs wherever the focus is in the window. The tabs are
// made by `tabs` for the documents near the part of the strip shown: a strip of thousands of open
// scripts costs what the tabs in view cost.
class StudioTabStrip : public QWidget {
    Q_OBJECT
public:
    StudioTabStrip(LazyRows::Rows tabs, QWidget* parent = nullptr);

    // The row of tabs, one per open document, keyed by the document's id.
    LazyRows* tabs() const { return list_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Scrolls the least distance that shows the tab whole, now and after every resize.
    void reveal(QWidget* tab);
    void scrollBy(int dx);

Q_SIGNALS:
    // A step to the previous (-1) or the next (+1) tab was asked for.
    void stepRequested(int step);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateArrows();
    void ensureRevealed();

    QScrollArea* scroll_;
    QWidget* tabs_;
    LazyRows* list_;
    QAbstractButton* back_;
    QAbstractButton* forward_;
    QPointer<QWidget> revealed_;
};

}  // namespace kova
