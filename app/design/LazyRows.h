#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace kova {

// A list of items of the user's data, one widget per item, that makes the widgets only for the
// items in and near the part of the scroll area holding it that shows: a list of ten thousand
// items costs the interface thread what the twenty on screen cost, to fill, to change and to lay
// out. Widgets in a window are laid out and drawn among all their siblings, so ten thousand of
// them hold the window for seconds at each change; these are never there.
//
// Items are known by a key of their owner's (a row's id) and listed in order with setKeys(); a
// row is made by `make` when its item comes near the shown part, shown again by `show` whenever
// the keys are set (so a kept row follows its item's values and place), and deleted (later: the
// click that removed its item may still be running in it) when its item goes or, unless
// `keepMade`, when it has scrolled far away. The row holding the focus, and the pinned one, are
// kept wherever they are. A row that goes with the focus in it leaves the focus to the same
// control of the row that takes its place (the next one; the one before when it was the last),
// else to the first control of what holds the list; never to Qt, which would pass it down the
// window to the status bar's Emergency Stop.
//
// Rows stand one after the other (down a column, or along a row), `spacing` apart, each as long
// as its own size hint asks (for a width: its height for that width); an item whose row has not
// been made yet is reckoned at `estimate`, else at the mean of the rows made. The list asks its
// layout for its whole length, so the scroll area holding it scrolls over all the items.
// Controls of rows made join the window's Tab order where they stand (keepTabOrder); Tab reaches
// the next rows as the focus scrolls them into view.
class LazyRows : public QWidget {
    Q_OBJECT
public:
    struct Rows {
        // A row for the item at `index` of the keys, made as a child of `parent` and showing it.
        std::function<QWidget*(int index, QWidget* parent)> make;
        // Shows the item at `index` on a row made for its key before.
        std::function<void(QWidget& row, int index)> show;
        // The length reckoned for the item at `index` while its row is not made; 0 for the mean.
        std::function<int(int index)> estimate;
        // Rows stay once made, until their item goes: they hold a state of their own (a section
        // opened) that making them again would lose.
        bool keepMade = false;
    };

    LazyRows(Qt::Orientation orientation, Rows rows, QWidget* parent = nullptr);
    ~LazyRows() override;

    void setSpacing(int spacing);
    // The items, in order. Keys must be distinct.
    void setKeys(std::vector<QString> keys);
    const std::vector<QString>& keys() const { return keys_; }
    int count() const { return static_cast<int>(keys_.size()); }
    int indexOf(const QString& key) const;
    // The control that takes the focus when the row holding it goes and no row is left (the
    // button that adds one), where the first control of the list's container would be a stranger
    // place.
    void setFocusWhenEmpty(QWidget* control) { focusWhenEmpty_ = control; }
    // Shows every row made again (the items' values changed, the keys did not).
    void showAgain();
    // The row of that item when it is made; none otherwise.
    QWidget* row(const QString& key) const;
    // The rows made, in the order of their items.
    std::vector<QWidget*> madeRows() const;
    // An item whose row is made and kept wherever the list scrolls (the one Tab enters the list
    // at); none for no such item.
    void setPinned(std::optional<QString> key);
    // Makes the row of the item at `index` and scrolls the area holding the list the least that
    // shows it whole; the row, or none for an index out of the list.
    QWidget* reveal(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Made {
        QWidget* widget = nullptr;
        int length = -1;  // measured along the list; -1 until it is
    };

    void findArea();
    // Whether the area found still holds the list.
    bool inArea() const;
    // Makes and measures the row of the item at `index` unless it is made; whether it made it.
    bool make(int index);
    // The length the offsets give the item at `index`.
    int lengthAt(int index) const;
    // Makes and drops rows for the part of the list shown now, and places those made.
    void place();
    void computeOffsets();
    // The owner's estimate for the item, asked once per item.
    int estimateOf(int index);
    int measure(QWidget& row) const;
    // The part of the list the area shows, along the list, in the list's own coordinates.
    std::pair<int, int> shownSpan() const;
    int firstEndingAfter(int position) const;
    void drop(const QString& key, bool later);
    bool holdsFocus(const QWidget& row) const;

    Qt::Orientation orientation_;
    Rows rows_;
    int spacing_ = 0;
    std::vector<QString> keys_;
    QHash<QString, int> index_;
    QHash<QString, Made> made_;
    // Lengths of rows made before, kept when they scroll away, until the width changes.
    QHash<QString, int> known_;
    QHash<QString, int> estimated_;
    std::optional<QString> pinned_;
    std::vector<int> offsets_;  // the start of each item, and the end of the last at the back
    int across_ = 0;            // the widest row made, across the list
    int acrossLeast_ = 0;       // the most any row made needs across the list
    int hintedLength_ = -1;     // the length the size hint last gave
    bool offsetsDirty_ = true;
    bool geometryAskedAgain_ = false;
    bool placing_ = false;
    bool placeQueued_ = false;
    QPointer<QScrollArea> area_;
    QPointer<QWidget> focusWhenEmpty_;
};

}  // namespace kova
