// A list of thousands of items makes widgets only for the items near the part shown, follows the
// scroll, keeps the rows of items that stay, and leaves the focus in the list when the row holding
// it goes.
#include "design/LazyRows.h"
#include "app/support/SettleTasks.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kova {
namespace {

// A window of a "before" button, a scroll area holding the list, and a "stop" button last in the
// chain, as the status bar's Emergency Stop is. Each row shows its item's text and holds a field
// and a "remove" button that removes its item.
class ListWindow : public QWidget {
public:
    explicit ListWindow(std::vector<QString> items, std::function<int(int)> height = {})
        : items_(std::move(items)), height_(std::move(height)) {
        auto* column = new QVBoxLayout(this);
        before_ = new QPushButton("Before", this);
        before_->setObjectName("before");
        column->addWidget(before_);
        area_ = new QScrollArea(this);
        area_->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* contentColumn = new QVBoxLayout(content);
        LazyRows::Rows rows;
        rows.make = [this](int index, QWidget* parent) { return makeRow(index, parent); };
        rows.show = [this](QWidget& row, int index) {
            row.findChild<QLabel*>()->setText(items_[static_cast<std::size_t>(index)]);
            if (height_) row.setFixedHeight(height_(index));
            ++shown;
        };
        list_ = new LazyRows(Qt::Vertical, std::move(rows), content);
        list_->setSpacing(spacing);
        contentColumn->addWidget(list_);
        contentColumn->addStretch(1);
        area_->setWidget(content);
        column->addWidget(area_, 1);
        stop_ = new QPushButton("Stop", this);
        stop_->setObjectName("stop");
        column->addWidget(stop_);
        resize(400, 300);
        list_->setKeys(items_);
    }

    static constexpr int rowHeight = 30;
    static constexpr int spacing = 4;
    LazyRows& list() { return *list_; }
    QScrollArea& area() { return *area_; }
    std::vector<QString>& items() { return items_; }
    int made = 0;
    int shown = 0;

    void remove(const QString& item) {
        std::erase(items_, item);
        list_->setKeys(items_);
    }

private:
    QWidget* makeRow(int index, QWidget* parent) {
        ++made;
        auto* row = new QWidget(parent);
        row->setFixedHeight(height_ ? height_(index) : rowHeight);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const QString item = items_[static_cast<std::size_t>(index)];
        line->addWidget(new QLabel(item, row));
        auto* field = new QLineEdit(row);
        field->setObjectName("field");
        line->addWidget(field);
        auto* remove = new QPushButton("Remove", row);
        remove->setObjectName("remove");
        connect(remove, &QPushButton::clicked, this, [this, item] { this->remove(item); });
        line->addWidget(remove);
        return row;
    }

    std::vector<QString> items_;
    std::function<int(int)> height_;
    QPushButton* before_ = nullptr;
    QScrollArea* area_ = nullptr;
    LazyRows* list_ = nullptr;
    QPushButton* stop_ = nullptr;
};

std::vector<QString> itemsNamed(int count) {
    std::vector<QString> items;
    for (int i = 0; i < count; ++i) items.push_back(QStringLiteral("item %1").arg(i));
    return items;
}

struct LazyRowsTest : ::testing::Test {
    std::unique_ptr<ListWindow> window;

    void open(int count, std::function<int(int)> height = {}) {
        window = std::make_unique<ListWindow>(itemsNamed(count), std::move(height));
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
        settle();
    }
    // The rows made ahead on later turns of the event loop are made, those gone deleted.
    void settle() {
        // Rows ahead are made a slice at a time, and a loaded machine fits fewer in each: the
        // list has settled once a pass schedules nothing more and moves nothing.
        ASSERT_TRUE(test::settleLayouts(*window)) << "the list never settled";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* rowOf(int index) { return window->list().row(window->items()[static_cast<std::size_t>(index)]); }
    // The rows made stand end to end, each where its item's place puts it.
    void expectEndToEnd() {
        const std::vector<QWidget*> rows = window->list().madeRows();
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const int before = window->list().indexOf(rows[i - 1]->findChild<QLabel*>()->text());
            const int here = window->list().indexOf(rows[i]->findChild<QLabel*>()->text());
            if (here != before + 1) continue;
            EXPECT_EQ(rows[i]->geometry().top(), rows[i - 1]->geometry().bottom() + 1 + ListWindow::spacing)
                << "rows " << before << " and " << here;
        }
    }
    void scrollTo(int value) {
        window->area().verticalScrollBar()->setValue(value);
        settle();
    }
    int bottom() const { return window->area().verticalScrollBar()->maximum(); }
};

TEST_F(LazyRowsTest, tenThousandItemsMakeOnlyTheRowsNearThePartShownAndTheScrollReachesThemAll) {
    constexpr int count = 10000;
    open(count);
    EXPECT_EQ(window->list().count(), count);
    EXPECT_EQ(window->list().height(), count * ListWindow::rowHeight + (count - 1) * ListWindow::spacing);
    EXPECT_LT(window->made, 100) << "rows made far from the part shown";
    ASSERT_NE(rowOf(0), nullptr);
    EXPECT_TRUE(rowOf(0)->isVisible());
    expectEndToEnd();

    const QPointer<QWidget> first = rowOf(0);
    scrollTo(bottom());
    const QPointer<QWidget> last = rowOf(count - 1);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isVisible());
    EXPECT_EQ(last->findChild<QLabel*>()->text(), "item 9999");
    EXPECT_EQ(last->y(), (count - 1) * (ListWindow::rowHeight + ListWindow::spacing));
    EXPECT_FALSE(first) << "a row far out of view is let go";
    EXPECT_LT(window->list().madeRows().size(), 60u);
    EXPECT_LT(window->made, 150);
    expectEndToEnd();
}

TEST_F(LazyRowsTest, rowsOfItemsThatStayAreKeptAndShowTheirItemsNewPlace) {
    open(5);
    const QPointer<QWidget> c = rowOf(2);
    const QPointer<QWidget> b = rowOf(1);
    ASSERT_TRUE(c && b);
    const int made = window->made;
    window->items() = {"item 2", "item 0", "new", "item 4", "item 3"};
    window->list().setKeys(window->items());
    settle();
    EXPECT_EQ(rowOf(0), c.data()) << "the row of a kept item is kept";
    EXPECT_EQ(c->y(), 0);
    EXPECT_FALSE(b) << "the row of an item gone is deleted";
    EXPECT_EQ(window->made, made + 1) << "only the new item's row is made";
    EXPECT_EQ(rowOf(2)->findChild<QLabel*>()->text(), "new");
    expectEndToEnd();
    // Values changed, keys not: shown again in place.
    window->items()[0] = "item 2";
    const int shown = window->shown;
    window->list().showAgain();
    EXPECT_EQ(window->shown, shown + 5);
    EXPECT_EQ(window->made, made + 1);
}

// A list whose part of the window is taken out of its scroll area (a pane moved elsewhere) follows
// where it stands: changed before it shows again, it reckons with no area instead of reading
// positions through one that no longer holds it; shown again outside any area, it shows every row.
TEST_F(LazyRowsTest, aListTakenOutOfItsScrollAreaFollowsWhereItStands) {
    open(50);
    const QPointer<QWidget> content = window->area().takeWidget();
    ASSERT_TRUE(content);
    window->items().resize(40);
    window->list().setKeys(window->items());
    window->list().updateGeometry();
    settle();
    EXPECT_EQ(window->list().count(), 40);
    window->layout()->addWidget(content);
    content->show();
    settle();
    EXPECT_EQ(window->list().madeRows().size(), 40u);
    expectEndToEnd();
}

// Space on a row's remove button: the focus goes to the same control of the row that takes its
// place, else the row before, else the first control of what holds the list; never on down the
// window to "stop".
TEST_F(LazyRowsTest, spaceOnARowsRemoveLeavesTheFocusOnTheRowThatTakesItsPlace) {
    struct Case {
        const char* what;
        int items;
        int removed;
        const char* expectedItem;  // whose row's remove button has the focus; none for "before"
    };
    const Case cases[] = {
        {"a middle row: the next one", 5, 2, "item 3"},
        {"the first row: the next one", 5, 0, "item 1"},
        {"the last row: the one before", 5, 4, "item 3"},
        {"the only row: the window's first control", 1, 0, nullptr},
        {"a middle row of ten thousand", 10000, 3, "item 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.items);
        QWidget* row = rowOf(c.removed);
        ASSERT_NE(row, nullptr);
        auto* remove = row->findChild<QPushButton*>("remove");
        remove->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remove->hasFocus(); }, test::hangLimitMs()));
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        settle();
        ASSERT_EQ(window->list().count(), c.items - 1);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "the focus went nowhere";
        if (c.expectedItem == nullptr) {
            EXPECT_EQ(focused->objectName().toStdString(), "before");
            continue;
        }
        EXPECT_EQ(focused->objectName().toStdString(), "remove");
        ASSERT_NE(focused->parentWidget()->findChild<QLabel*>(), nullptr);
        EXPECT_EQ(focused->parentWidget()->findChild<QLabel*>()->text().toStdString(), c.expectedItem);
        // A second Space removes that row in turn, as a user clearing the list expects.
        if (c.items > 2) {
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
            settle();
            EXPECT_EQ(window->list().count(), c.items - 2);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "remove");
        }
    }
}

TEST_F(LazyRowsTest, theRowHoldingTheFocusAndThePinnedRowStayWhenTheListScrollsAway) {
    open(2000);
    const QPointer<QWidget> focused = rowOf(1);
    ASSERT_TRUE(focused);
    auto* field = focused->findChild<QLineEdit*>();
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, "typed");
    window->list().setPinned(window->items()[1500]);
    settle();
    ASSERT_NE(rowOf(1500), nullptr) << "the pinned row is made wherever it stands";
    EXPECT_EQ(rowOf(1500)->y(), 1500 * (ListWindow::rowHeight + ListWindow::spacing));
    scrollTo(bottom());
    ASSERT_TRUE(focused) << "the row being typed in was let go";
    EXPECT_EQ(field->text(), "typed");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_NE(rowOf(1500), nullptr);
    // reveal() makes a row far away and scrolls it into view.
    QWidget* revealed = window->list().reveal(700);
    ASSERT_NE(revealed, nullptr);
    const QRect inView(revealed->mapTo(window->area().viewport(), QPoint()), revealed->size());
    EXPECT_TRUE(window->area().viewport()->rect().contains(inView));
}

// Rows as long as their own size asks, unknown until made (reckoned at the mean of those measured
// meanwhile): the rows made stand end to end; a row that grows moves the rows after it and leaves
// the row at the top of the part shown where it is on screen; the scroll reaches the last row.
TEST_F(LazyRowsTest, rowsOfDifferentLengthsStandEndToEndAndARowThatGrowsMovesThoseAfter) {
    open(3000, [](int index) { return 20 + (index % 3) * 25; });
    expectEndToEnd();
    scrollTo(bottom() / 2);
    expectEndToEnd();
    QWidget* viewport = window->area().viewport();
    std::vector<QWidget*> rows = window->list().madeRows();
    const auto topShown = std::find_if(rows.begin(), rows.end(), [&](QWidget* row) {
        return row->mapTo(viewport, QPoint()).y() >= 0;
    });
    ASSERT_NE(topShown, rows.end());
    ASSERT_GE(topShown - rows.begin(), 2) << "no row made above the part shown";
    const QPointer<QWidget> top = *topShown;
    const int topOnScreen = top->mapTo(viewport, QPoint()).y();
    QWidget* grown = *(topShown - 2);
    const QPointer<QWidget> after = *(topShown - 1);
    const int gap = after->y() - grown->y();
    grown->setFixedHeight(grown->height() + 40);
    settle();
    ASSERT_TRUE(after && top);
    EXPECT_EQ(after->y() - grown->y(), gap + 40);
    EXPECT_EQ(top->mapTo(viewport, QPoint()).y(), topOnScreen) << "the part shown moved";
    expectEndToEnd();
    // Dragged to the end of the bar, as often as the range grows while the last rows are measured.
    QScrollBar* bar = window->area().verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bar->setValue(bar->maximum());
            settle();
            QWidget* last = rowOf(2999);
            return last != nullptr &&
                   viewport->rect().contains(QRect(last->mapTo(viewport, QPoint()), last->size()));
        },
        test::hangLimitMs()));
    expectEndToEnd();
}

}  // namespace
}  // namespace kova
