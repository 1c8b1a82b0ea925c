#pragma once

// The builder screen's tests: a builder screen in a window over the studio fixture, and the ways a
// user drives it (menus, pickers, typing).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include "AutomationStudioTestSupport.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBBlockView.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"

namespace kova::test {

// A builder screen in a window of its own over the fixture's studio (real model, library and
// compiler; the studio's clock moved by hand).
struct BuilderScreen : StudioFixture {
    std::unique_ptr<CanvasWindow> window;
    VisualBuilderView* view = nullptr;

    void TearDown() override {
        window.reset();
        StudioFixture::TearDown();
    }
    VisualBuilderState& builder() { return studio->builder(); }
    void build(QSize size = {1000, 760}) {
        window = std::make_unique<CanvasWindow>(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new VisualBuilderView(*model, *studio, window.get());
        layout->addWidget(view);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
    }
    template <typename T = QWidget>
    T* get(const QString& name) const {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // The action of a menu with this text, at its top level or in a submenu.
    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu() != nullptr)
                if (QAction* inner = item(action->menu(), text)) return inner;
        }
        return nullptr;
    }
    // The texts of a menu's entries at its top level ("-" for a divider).
    static std::vector<std::string> texts(QMenu* menu) {
        std::vector<std::string> shown;
        for (QAction* action : menu->actions())
            shown.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return shown;
    }
    void add(VBBlockList* list, const QString& title) {
        ASSERT_NE(list, nullptr);
        QAction* action = item(list->addMenu(), title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
        settle();
    }
    // A user's choice in a pop-up picker, as the combo box reports it.
    static void choose(QComboBox* picker, const QString& text) {
        ASSERT_NE(picker, nullptr);
        const int index = picker->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    }
    VBBlockView* card(const UUID& id) const { return find(view->blocks(), id); }
    static VBBlockView* find(VBBlockList* list, const UUID& id) {
        if (VBBlockView* found = list->card(id)) return found;
        for (VBBlockView* shown : list->cards())
            for (VBBlockList* nested : shown->findChildren<VBBlockList*>())
                if (VBBlockView* found = find(nested, id)) return found;
        return nullptr;
    }
    template <typename Editor>
    Editor* editorOf(const UUID& id) const {
        VBBlockView* shown = card(id);
        EXPECT_NE(shown, nullptr);
        return shown == nullptr ? nullptr : dynamic_cast<Editor*>(shown->editor());
    }
    const VBBlock& top(std::size_t i) { return builder().graph().blocks.at(i); }
    std::string source() { return builder().source(); }
    std::string notice() const { return model->notice().value_or(""); }
    // Types text into a focused field one key at a time, checking after each key that the field
    // kept the focus and the caret followed the text.
    void typeKeeping(QLineEdit* typed, const QString& text,
                     const std::function<void(const QString&)>& after) {
        // Held so that a rebuild that replaced the field fails here instead of reading a deleted one.
        const QPointer<QLineEdit> field = typed;
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        settle();
        ASSERT_TRUE(field) << "the field was made anew";
        ASSERT_EQ(QApplication::focusWidget(), field);
        for (int i = 0; i < text.size(); ++i) {
            QTest::keyClick(field, text[i].toLatin1());
            settle();
            ASSERT_TRUE(field) << "the field was made anew after key " << i;
            EXPECT_EQ(QApplication::focusWidget(), field) << "after key " << i;
            EXPECT_EQ(field->cursorPosition(), i + 1) << "after key " << i;
            EXPECT_EQ(field->text(), text.left(i + 1));
            after(text.left(i + 1));
        }
    }
};

}  // namespace kova::test
