#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

#include "design/DesignTokens.h"
#include "design/UserText.h"
#include "support/DangerPixels.h"
#include "support/GrabPng.h"
#include "support/HostileNames.h"

namespace kova {
namespace {

using test::hostileQName;
using test::userTextFaults;

// Each way a widget can show a user's name, once left as Qt takes it by default and once as
// UserText makes it: the walk finds the first and passes the second. Nothing here is shown or
// laid out, so a label Qt would read as rich text never loads its image.
TEST(UserText, theWalkFindsEveryNameShownOtherThanLiterally) {
    const QString name = hostileQName();
    struct Case {
        const char* what;
        std::function<void(QWidget&)> broken;
        std::function<void(QWidget&)> literal;
    };
    const std::vector<Case> cases = {
        {"a label left on automatic format",
         [&](QWidget& root) { new QLabel(name, &root); },
         [&](QWidget& root) { UserText::label(name, &root); }},
        {"a label made rich text",
         [&](QWidget& root) { (new QLabel(name, &root))->setTextFormat(Qt::RichText); },
         [&](QWidget& root) {
             auto* l = new QLabel(QStringLiteral("<b>") + name.toHtmlEscaped() + QStringLiteral("</b>"), &root);
             l->setTextFormat(Qt::RichText);
         }},
        {"a button whose ampersand became a mnemonic",
         [&](QWidget& root) { new QPushButton(name, &root); },
         [&](QWidget& root) { new QPushButton(menuText(name), &root); }},
        {"a menu item, in a menu not open",
         [&](QWidget& root) { (new QMenu(&root))->addAction(name); },
         [&](QWidget& root) { (new QMenu(&root))->addAction(menuText(name)); }},
        {"a submenu's title",
         [&](QWidget& root) { (new QMenu(&root))->addMenu(name); },
         [&](QWidget& root) { (new QMenu(&root))->addMenu(menuText(name)); }},
        {"a tab title",
         [&](QWidget& root) { (new QTabBar(&root))->addTab(name); },
         [&](QWidget& root) { (new QTabBar(&root))->addTab(menuText(name)); }},
        {"a tooltip Qt reads as markup",
         [&](QWidget& root) { (new QWidget(&root))->setToolTip(name); },
         [&](QWidget& root) { (new QWidget(&root))->setToolTip(UserText::toolTip(name)); }},
        {"an accessible name holding the doubled ampersand",
         [&](QWidget& root) { (new QWidget(&root))->setAccessibleName(menuText(name)); },
         [&](QWidget& root) { (new QWidget(&root))->setAccessibleName(name); }},
    };
    for (const Case& c : cases) {
        {
            QWidget root;
            c.broken(root);
            EXPECT_EQ(userTextFaults(root).size(), 1U) << c.what;
        }
        {
            QWidget root;
            c.literal(root);
            EXPECT_EQ(userTextFaults(root), std::vector<std::string>()) << c.what << ", made literal";
        }
    }
    // A message box's informative text: Qt leaves it on automatic format whatever the box's own.
    QMessageBox left;
    left.setTextFormat(Qt::PlainText);
    left.setInformativeText(name);
    EXPECT_EQ(userTextFaults(left).size(), 1U);
    QMessageBox plain;
    plain.setInformativeText(name);
    UserText::makePlain(&plain);
    EXPECT_EQ(userTextFaults(plain), std::vector<std::string>());
}

// A label its owner left on automatic format shows a name literally once the application style
// has polished it, before it is ever laid out; one made rich on purpose stays rich.
TEST(UserText, theApplicationStyleShowsEveryLabelAsPlainTextUnlessMadeRich) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* forgotten = new QLabel(hostileQName(), &window);
    auto* composed = new QLabel(QStringLiteral("<b>") + hostileQName().toHtmlEscaped() + QStringLiteral("</b>"), &window);
    composed->setTextFormat(Qt::RichText);
    column->addWidget(forgotten);
    column->addWidget(composed);
    window.ensurePolished();
    EXPECT_EQ(forgotten->textFormat(), Qt::PlainText);
    EXPECT_EQ(composed->textFormat(), Qt::RichText);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(userTextFaults(window), std::vector<std::string>());
    EXPECT_FALSE(test::grabPng(window, "polished-labels").empty());
}

TEST(UserText, toolTipsAndWindowTitlesKeepAUsersTextAsTyped) {
    EXPECT_EQ(UserText::toolTip(QStringLiteral("Warm-up set")), QStringLiteral("Warm-up set"));
    const QString tip = UserText::toolTip(hostileQName());
    EXPECT_FALSE(tip.contains(QStringLiteral("<img")));
    QTextDocument shown;  // safe to parse: the image tag is escaped
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), hostileQName());
    QWidget window;
    window.setWindowTitle(UserText::windowTitle(QStringLiteral("Set [*] one")));
    window.setWindowModified(true);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Set [*][*] one"));
}

// A destructive menu item and a destructive button are drawn in the danger colour of the
// appearance, read back from the pixels; their neighbours are not.
TEST(UserText, destructiveItemsAndButtonsAreDrawnInTheDangerColour) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        const QColor danger = KOVA::Palette::danger.current();
        const std::string suffix = appearance == Appearance::light ? "light" : "dark";

        QMenu menu;
        QAction* keep = menu.addAction(QStringLiteral("Rename Crate"));
        QAction* remove = menu.addAction(QStringLiteral("Delete Crate"));
        UserText::markDestructive(remove);
        menu.popup(QPoint(0, 0));
        QApplication::processEvents();
        const QImage items = menu.grab().toImage();
        EXPECT_GT(test::pixelsOf(items, menu.actionGeometry(remove), danger), 10) << suffix;
        EXPECT_EQ(test::pixelsOf(items, menu.actionGeometry(keep), danger), 0) << suffix;
        menu.close();

        QWidget row;
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), &row);
        auto* erase = new QPushButton(QStringLiteral("Delete"), &row);
        UserText::markDestructive(erase);
        cancel->setGeometry(0, 0, 100, 28);
        erase->setGeometry(110, 0, 100, 28);
        row.resize(220, 28);
        const QImage buttons = row.grab().toImage();
        EXPECT_GT(test::pixelsOf(buttons, erase->geometry(), danger), 10) << suffix;
        EXPECT_EQ(test::pixelsOf(buttons, cancel->geometry(), danger), 0) << suffix;
    }
    KOVA::setCurrentAppearance(Appearance::dark);
}

// A message box's button of the destructive role is drawn as destructive without its owner
// marking it.
TEST(UserText, aMessageBoxsDestructiveButtonIsMarkedByTheStyle) {
    QMessageBox box;
    QPushButton* remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.ensurePolished();
    EXPECT_TRUE(UserText::isDestructive(remove));
    EXPECT_FALSE(UserText::isDestructive(cancel));
}

}  // namespace
}  // namespace kova
