#include "features/decks/DeckAccessibility.h"

#include "design/ControlAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace kova {
namespace {

class DeckElement : public QAccessibleWidget {
public:
    DeckElement(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property("accessibleValue").toString();
        // The bridge to Linux screen readers passes the description on, not the value.
        if (t == QAccessible::Description)
            return describedValue(text(QAccessible::Value), QAccessibleWidget::text(QAccessible::Description));
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        for (const QString& name : widget()->property("accessibleActions").toStringList())
            names << (name == "increase" ? increaseAction() : name == "decrease" ? decreaseAction() : name);
        return names;
    }

    void doAction(const QString& name) override {
        const QStringList own = widget()->property("accessibleActions").toStringList();
        QString action = name;
        if (name == increaseAction()) action = "increase";
        if (name == decreaseAction()) action = "decrease";
        if (own.contains(action)) {
            QObject* target = widget()->property("accessibleActionTarget").value<QObject*>();
            QMetaObject::invokeMethod(target ? target : widget(), "performAccessibleAction", Q_ARG(QString, action));
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* deckAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    const QVariant role = widget->property("kovaAccessibleRole");
    if (!role.isValid()) return nullptr;
    return new DeckElement(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void makeAccessibleElement(QWidget& widget, int role) {
    static const bool installed = [] {
        QAccessible::installFactory(deckAccessibleFactory);
        return true;
    }();
    (void)installed;
    widget.setProperty("kovaAccessibleRole", role);
}

}  // namespace kova
