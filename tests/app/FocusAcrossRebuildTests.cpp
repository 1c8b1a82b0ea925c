// A control a key deletes or makes anew leaves the focus on the same control made anew, or on its
// neighbour, or on its part's first control, never further down the window's chain (whose end
// holds a control as dangerous as the status bar's Emergency Stop).
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace kova {
namespace {

// A window of a "before" button, a list of rows each of a "play" and a "remove" button, an "add"
// button under the rows, and a "stop" button last in the chain, as the status bar's is.
class RebuildRowsWindow : public QWidget {
public:
    enum class Names { byRow, shared };
    enum class Removal { deleteLater, hideAndDeleteLater };

    explicit RebuildRowsWindow(Names names) : names_(names) {
        auto* column = new QVBoxLayout(this);
        before_ = new QPushButton("Before", this);
        before_->setObjectName("before");
        column->addWidget(before_);
        list_ = new QWidget(this);
        list_->setObjectName("list");
        rowsColumn_ = new QVBoxLayout(list_);
        column->addWidget(list_);
        stop_ = new QPushButton("Stop", this);
        stop_->setObjectName("stop");
        column->addWidget(stop_);
        resize(300, 400);
    }

    QWidget& list() { return *list_; }
    std::vector<int>& ids() { return ids_; }
    // With an "add" button under the rows, in the list.
    bool withAdd = true;
    Removal removal = Removal::deleteLater;
    // Runs between the note and the restore: a view's own focus placement.
    std::function<void()> duringRebuild;

    // Every row deleted (later, as a click's handler must) and made anew from `ids_`, the focus
    // kept across.
    void rebuild() {
        FocusAcrossRebuild focus(*list_);
        while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                if (removal == Removal::hideAndDeleteLater) w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (const int id : ids_) rowsColumn_->addWidget(makeRow(id));
        if (withAdd) {
            auto* add = new QPushButton("Add", list_);
            add->setObjectName("add");
            connect(add, &QPushButton::clicked, this, [this] {
                ids_.push_back(ids_.empty() ? 1 : ids_.back() + 1);
                rebuild();
                rebuild();
            });
            rowsColumn_->addWidget(add);
        }
        keepTabOrder(*this);
        if (duringRebuild) duringRebuild();
    }

    QString nameOf(const char* control, int id) const {
        return names_ == Names::byRow ? QStringLiteral("%1-%2").arg(QLatin1String(control)).arg(id)
                                      : QString::fromLatin1(control);
    }

private:
    QWidget* makeRow(int id) {
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        auto* play = new QPushButton(QStringLiteral("Play %1").arg(id), row);
        play->setObjectName(nameOf("play", id));
        auto* remove = new QPushButton(QStringLiteral("Remove %1").arg(id), row);
        remove->setObjectName(nameOf("remove", id));
        connect(remove, &QPushButton::clicked, this, [this, id] {
            std::erase(ids_, id);
            rebuild();
        });
        // A change told twice, as a model often tells it: the list is made anew twice in a row.
        connect(play, &QPushButton::clicked, this, [this] {
            rebuild();
            rebuild();
        });
        line->addWidget(play);
        line->addWidget(remove);
        return row;
    }

    Names names_;
    std::vector<int> ids_;
    QPushButton* before_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    QPushButton* stop_ = nullptr;
};

struct FocusAcrossRebuildTest : ::testing::Test {
    std::unique_ptr<RebuildRowsWindow> window;

    void open(RebuildRowsWindow::Names names, std::vector<int> ids) {
        window = std::make_unique<RebuildRowsWindow>(names);
        window->ids() = std::move(ids);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
        rebuild();
    }
    // The rows made anew and shown, the old ones gone.
    void rebuild() {
        window->rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control(window->nameOf("play", window->ids().front())) != nullptr; },
                                    test::hangLimitMs()));
    }
    // The `occurrence`th control of that name still in the window and not on its way out.
    QWidget* control(const QString& name, int occurrence = 0) {
        for (QWidget* w : window->findChildren<QWidget*>(name))
            if (w->isVisible() && occurrence-- == 0) return w;
        return nullptr;
    }
    void focus(QWidget* w) {
        ASSERT_NE(w, nullptr);
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, test::hangLimitMs()));
    }
    // A key as a user presses it: to the window, which hands it to the focused control.
    void press(Qt::Key key) { QTest::keyClick(window->windowHandle(), key); }
    // Once the old rows are gone and the new ones shown: the focused control's name, or "none".
    std::string focusSettles() {
        const bool shown = QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                const auto buttons = window->findChildren<QPushButton*>();
                return std::all_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->isVisible(); });
            },
            test::hangLimitMs());
        if (!shown) return "rows never shown";
        QWidget* f = QApplication::focusWidget();
        return f == nullptr ? "none" : f->objectName().toStdString();
    }
    QPointer<QWidget> focused() { return QApplication::focusWidget(); }
};

// Space on a row's control that rebuilds or removes rows: where the focus rests after, by the
// names the rows carry.
TEST_F(FocusAcrossRebuildTest, spaceOnARebuiltOrRemovedRowLeavesTheFocusInTheList) {
    struct Case {
        const char* what;
        RebuildRowsWindow::Names names;
        std::vector<int> ids;
        const char* control;
        int occurrence;
        bool withAdd;
        const char* expected;
        int expectedOccurrence;
    };
    using N = RebuildRowsWindow::Names;
    const Case cases[] = {
        {"every row made anew, twice: the same control", N::byRow, {1, 2, 3}, "play-2", 0, true, "play-2", 0},
        {"a middle row removed: the next row", N::byRow, {1, 2, 3}, "remove-2", 0, true, "play-3", 0},
        {"the last row removed: the control after the rows", N::byRow, {1, 2, 3}, "remove-3", 0, true, "add", 0},
        {"the last row removed, nothing after: the row before", N::byRow, {1, 2, 3}, "remove-3", 0, false,
         "remove-2", 0},
        {"the only row removed: the list's first control", N::byRow, {7}, "remove-7", 0, true, "add", 0},
        {"the only row removed from a list left empty: the window's first control", N::byRow, {7}, "remove-7",
         0, false, "before", 0},
        {"rows sharing names, made anew: the same place", N::shared, {1, 2, 3}, "play", 1, true, "play", 1},
        {"rows sharing names, a middle row removed: the next row's control", N::shared, {1, 2, 3}, "remove", 1,
         true, "remove", 1},
        {"rows sharing names, the last row removed, nothing after: the row before", N::shared, {1, 2, 3},
         "remove", 2, false, "remove", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.names, c.ids);
        window->withAdd = c.withAdd;
        rebuild();
        QPointer<QWidget> old = control(c.control, c.occurrence);
        focus(old);
        press(Qt::Key_Space);
        EXPECT_EQ(focusSettles(), c.expected);
        EXPECT_EQ(focused(), control(c.expected, c.expectedOccurrence));
        EXPECT_TRUE(old.isNull()) << "the pressed control was made anew or removed";
        window.reset();
    }
}

// The old rows stay alive until control returns to the event loop: whether they wait visible or
// were hidden, the focus goes to the rows made anew.
TEST_F(FocusAcrossRebuildTest, rowsWaitingForTheirDeletionAreNeverChosen) {
    for (const auto removal : {RebuildRowsWindow::Removal::deleteLater, RebuildRowsWindow::Removal::hideAndDeleteLater}) {
        open(RebuildRowsWindow::Names::byRow, {1, 2});
        window->removal = removal;
        QPointer<QWidget> old = control("play-1");
        focus(old);
        QWidget* placed = nullptr;
        {
            FocusAcrossRebuild focus(window->list());
            EXPECT_TRUE(focus.held());
            window->rebuild();
            ASSERT_FALSE(old.isNull()) << "the old row waits for the event loop";
            placed = focus.restore();
            EXPECT_EQ(QApplication::focusWidget(), placed) << "placed at once, not when the event loop shows it";
        }
        ASSERT_NE(placed, nullptr);
        EXPECT_NE(placed, old.data());
        EXPECT_EQ(placed->objectName(), "play-1");
        EXPECT_EQ(focusSettles(), "play-1");
        EXPECT_EQ(focused(), placed);
        window.reset();
    }
}

// Space after Space on "Remove" removes row after row and then stays in the list: the second
// key never reaches "Stop".
TEST_F(FocusAcrossRebuildTest, repeatedRemovalsStayInTheListUntilItIsEmpty) {
    open(RebuildRowsWindow::Names::shared, {1, 2, 3, 4, 5});
    focus(control("remove", 0));
    for (int left = 4; left >= 0; --left) {
        press(Qt::Key_Space);
        const std::string now = focusSettles();
        ASSERT_EQ(static_cast<int>(window->ids().size()), left);
        ASSERT_EQ(now, left > 0 ? "remove" : "add") << "with " << left << " rows left";
    }
    // Space on "Add" then makes a row, and the focus stays on "Add".
    press(Qt::Key_Space);
    EXPECT_EQ(focusSettles(), "add");
    EXPECT_EQ(window->ids().size(), 1U);
}

// The focus elsewhere in the window, or placed by the view itself during the change, is left
// where it is.
TEST_F(FocusAcrossRebuildTest, aFocusOutsideTheListOrPlacedByTheViewIsLeftAlone) {
    open(RebuildRowsWindow::Names::byRow, {1, 2});
    focus(control("before"));
    rebuild();
    EXPECT_EQ(focusSettles(), "before");

    QPointer<QWidget> before = control("before");
    window->duringRebuild = [&] { before->setFocus(Qt::OtherFocusReason); };
    focus(control("play-2"));
    press(Qt::Key_Space);
    EXPECT_EQ(focusSettles(), "before");
}

}  // namespace
}  // namespace kova
