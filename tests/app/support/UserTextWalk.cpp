// The grab helper's user-text walk: does every widget that shows a part of the hostile name show
// all of it, as typed? It reads texts and formats only: laying out a label that Qt reads as rich
// text would load the name's image from /dev/zero and never return.
#include "GrabPng.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextDocument>
#include <QWidget>

#include <set>

#include "features/common/TokenLabel.h"
#include "HostileNames.h"

namespace kova::test {

namespace {

// Enough of the name to tell that a text shows it, in every form Qt could turn it into (raw,
// escaped, with its tags stripped or its ampersand lost), and in no other text a test shows.
bool marked(const QString& text) {
    return text.contains(QStringLiteral("src=/dev/zero")) || text.contains(QStringLiteral("src=zero.png"));
}

// What Qt shows for a text it reads as rich text: the tags gone, the entities resolved.
QString shownAsRich(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString shown = text;
    shown.remove(tag);
    shown.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    shown.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    shown.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    shown.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    shown.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    shown.replace(QChar(0x00A0), QChar(' '));
    shown.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return shown;
}

// What a button, a menu item or a tab shows for its title: "&&" is one ampersand, and a single
// one marks the next character as the mnemonic and is not shown.
QString shownWithMnemonic(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

QString shownAsToolTip(const QString& text) { return Qt::mightBeRichText(text) ? shownAsRich(text) : text; }

std::string describeObject(const QObject* object) {
    QString name = object->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(object->metaObject()->className());
    if (const auto* widget = qobject_cast<const QWidget*>(object))
        for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
            if (!up->objectName().isEmpty()) {
                name += QStringLiteral(" in ") + up->objectName();
                break;
            }
    return name.toStdString();
}

class Walk {
public:
    std::vector<std::string> faults;

    void check(const QObject* object, const char* what, const QString& shown, const QString& raw) {
        if (!marked(shown) && !marked(raw)) return;
        // A text wider than its column is given line breaks where it wraps (a long path quoted
        // with the name): every character is still shown, as typed, across the lines.
        QString unbroken = shown;
        unbroken.remove(QLatin1Char('\n'));
        if (unbroken.contains(hostileQName()) || unbroken.contains(QString::fromUtf8(hostileFileName))) return;
        faults.push_back(describeObject(object) + ": " + what + " shows \"" + shown.toStdString() + "\" for \"" +
                         raw.toStdString() + "\"");
    }

    void action(const QAction* action, const QObject* holder) {
        if (action->isSeparator() || !visited_.insert(action).second) return;
        check(holder, "menu item", shownWithMnemonic(action->text()), action->text());
        if (const QMenu* menu = action->menu()) actions(menu);
    }

    void actions(const QWidget* holder) {
        for (const QAction* a : holder->actions()) action(a, holder);
    }

    void widget(const QWidget* w) {
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            const bool rich = label->textFormat() == Qt::RichText ||
                              (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            check(w, rich ? "label (read as rich text)" : "label", rich ? shownAsRich(label->text()) : label->text(),
                  label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            check(w, "button", shownWithMnemonic(button->text()), button->text());
        } else if (const auto* token = qobject_cast<const TokenLabel*>(w)) {
            check(w, "text", token->text(), token->text());
        } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            check(w, "group title", shownWithMnemonic(group->title()), group->title());
        }
        if (const auto* tabs = qobject_cast<const QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i) {
                check(w, "tab", shownWithMnemonic(tabs->tabText(i)), tabs->tabText(i));
                check(w, "tab tooltip", shownAsToolTip(tabs->tabToolTip(i)), tabs->tabToolTip(i));
            }
        if (w->isWindow()) check(w, "window title", w->windowTitle(), w->windowTitle());
        check(w, "tooltip", shownAsToolTip(w->toolTip()), w->toolTip());
        check(w, "accessible name", w->accessibleName(), w->accessibleName());
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) itemToolTips(view);
        actions(w);
    }

private:
    std::set<const QAction*> visited_;

    void itemToolTips(const QAbstractItemView* view) {
        const QAbstractItemModel* model = view->model();
        if (model == nullptr) return;
        const int rows = std::min(model->rowCount(view->rootIndex()), 500);
        const int columns = model->columnCount(view->rootIndex());
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                const QString tip = model->index(row, column, view->rootIndex()).data(Qt::ToolTipRole).toString();
                check(view, "item tooltip", shownAsToolTip(tip), tip);
            }
    }
};

bool shownUnder(const QWidget* widget, const QWidget& root) {
    if (widget == &root) return true;
    if (widget->isWindow()) return widget->isVisible();
    return widget->isVisibleTo(&root);
}

}  // namespace

std::vector<std::string> userTextFaults(const QWidget& root) {
    Walk walk;
    walk.widget(&root);
    for (const QWidget* child : root.findChildren<QWidget*>()) {
        // A menu's items are its contents whether or not it is open now.
        if (const auto* menu = qobject_cast<const QMenu*>(child)) {
            walk.actions(menu);
            continue;
        }
        if (shownUnder(child, root)) walk.widget(child);
    }
    return walk.faults;
}

}  // namespace kova::test
