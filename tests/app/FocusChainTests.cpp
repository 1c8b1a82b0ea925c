// A view that makes its controls anew puts them in the Tab order where they are shown, whichever
// part of the window it rebuilds: at the window's start, between other controls, nested in
// another rebuilt view, again and again, and past a thousand at once.
#include "design/FocusChain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <vector>

namespace kova {
namespace {

// A row as a builder card or a list row is made: labels Tab passes over, a field and buttons.
QWidget* row(QWidget* parent, const QString& name) {
    auto* made = new QWidget(parent);
    auto* line = new QHBoxLayout(made);
    line->addWidget(new QLabel(name, made));
    auto* field = new QLineEdit(made);
    field->setObjectName(name + "-field");
    line->addWidget(field);
    for (const char* part : {"-up", "-down"}) {
        auto* button = new QPushButton(name + part, made);
        button->setObjectName(name + part);
        button->setFocusPolicy(Qt::StrongFocus);
        line->addWidget(button);
    }
    return made;
}

// A list whose rows are made anew from names, as the views of the application rebuild theirs.
struct RowList {
    QWidget* widget;
    QVBoxLayout* column;
    RowList(QWidget* parent, QVBoxLayout* into) : widget(new QWidget(parent)), column(new QVBoxLayout(widget)) {
        into->addWidget(widget);
    }
    void show(const std::vector<QString>& names) {
        while (QLayoutItem* item = column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& name : names) {
            QWidget* made = row(widget, name);
            column->addWidget(made);
            made->show();  // as a view shows the rows it made, before it orders them
        }
        keepTabOrder(*widget);
    }
};

// The window's controls in the order its layouts show them.
std::vector<QWidget*> shown(QWidget& window) {
    std::vector<QWidget*> out;
    const std::function<void(QWidget&)> walk = [&](QWidget& w) {
        if (&w != &window && isTabStop(w)) out.push_back(&w);
        if (QLayout* layout = w.layout())
            for (int i = 0; i < layout->count(); ++i)
                if (QWidget* child = layout->itemAt(i)->widget()) walk(*child);
    };
    walk(window);
    return out;
}

// The controls Tab (or Shift+Tab) meets from the first shown, round the window.
std::vector<QWidget*> tabRound(QWidget& first, bool forward) {
    std::vector<QWidget*> out{&first};
    for (QWidget* w = forward ? first.nextInFocusChain() : first.previousInFocusChain(); w != &first;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain())
        if (isTabStop(*w)) out.push_back(w);
    if (!forward) std::reverse(out.begin() + 1, out.end());
    return out;
}

struct FocusChainTest : ::testing::Test {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QVBoxLayout* column = new QVBoxLayout(window.get());

    void expectShownOrder(const char* when) {
        const std::vector<QWidget*> order = shown(*window);
        ASSERT_FALSE(order.empty()) << when;
        EXPECT_EQ(tabRound(*order.front(), true), order) << when << ": Tab";
        EXPECT_EQ(tabRound(*order.front(), false), order) << when << ": Shift+Tab";
    }
};

TEST_F(FocusChainTest, rowsMadeAnewComeWhereTheyAreShownWhateverPartIsRebuilt) {
    RowList first(window.get(), column);
    column->addWidget(row(window.get(), "middle"));
    RowList last(window.get(), column);
    auto* nestedHolder = new QWidget(window.get());
    auto* nestedColumn = new QVBoxLayout(nestedHolder);
    nestedColumn->addWidget(row(nestedHolder, "nested-head"));
    RowList nested(nestedHolder, nestedColumn);
    column->addWidget(nestedHolder);
    column->addWidget(row(window.get(), "end"));
    window->show();
    keepTabOrder(*window);
    expectShownOrder("at start");

    struct Step {
        const char* when;
        RowList* list;
        std::vector<QString> names;
    };
    const std::vector<Step> steps{
        {"rows at the window's start", &first, {"a1", "a2"}},
        {"rows after the middle", &last, {"b1", "b2", "b3"}},
        {"rows inside a nested view", &nested, {"n1", "n2"}},
        {"one row more at the start", &first, {"a0", "a1", "a2"}},
        {"rows reordered", &last, {"b3", "b1", "b2"}},
        {"every row gone", &first, {}},
        {"rows back", &first, {"c1"}},
        {"the nested view emptied", &nested, {}},
        {"the same rows again", &last, {"b3", "b1", "b2"}},
    };
    for (const Step& step : steps) {
        step.list->show(step.names);
        expectShownOrder(step.when);
    }
}

TEST_F(FocusChainTest, aThousandRowsMadeAtOnceComeInOrder) {
    column->addWidget(row(window.get(), "before"));
    RowList list(window.get(), column);
    column->addWidget(row(window.get(), "after"));
    window->show();
    keepTabOrder(*window);
    std::vector<QString> names;
    for (int i = 0; i < 1000; ++i) names.push_back(QStringLiteral("r%1").arg(i));
    list.show(names);
    expectShownOrder("a thousand rows");
    // Half of them made anew, in between the others.
    for (int i = 0; i < 1000; i += 2) names[static_cast<std::size_t>(i)] += QStringLiteral("x");
    list.show(names);
    expectShownOrder("half made anew");
}

}  // namespace
}  // namespace kova
