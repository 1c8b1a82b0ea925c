/*
 * Gives widgets an accessibility element whose role, value and actions come from their dynamic
 * properties and their AccessibleNumber. makeAccessibleElement installs the factory and tags a
 * widget with a role; when Qt asks for an interface, the factory answers for tagged widgets only.
 * The element keeps no copies: it looks the widget's state up at each query, so a changed property
 * or number needs no call to it.
 */
#include "features/decks/DeckAccessibility.h"

#include "design/ControlAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace kova {
namespace {

class DeckElement : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    DeckElement(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // A widget given a number (a position in the track) offers it over the value interface while
    // it can be set: the bridge lists Increase and Decrease for every value interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The interface is withheld when the number cannot be set or the widget is disabled, so a
        // screen reader is not offered steps that would do nothing.
        if (type == QAccessible::ValueInterface && number() != nullptr && number()->set && widget()->isEnabled())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return number() ? number()->current() : 0.0; }
    void setCurrentValue(const QVariant& value) override {
        const AccessibleNumber* n = number();
        // Requests outside the range go to the nearest end: with a range of 0 to 240, 300 sets
        // 240. The minimum must not exceed the maximum, which std::clamp requires.
        if (n && n->set) n->set(std::clamp(value.toDouble(), n->minimum, n->maximum));
    }
    QVariant maximumValue() const override { return number() ? number()->maximum : 0.0; }
    QVariant minimumValue() const override { return number() ? number()->minimum : 0.0; }
    QVariant minimumStepSize() const override { return number() ? number()->step : 0.0; }

    QString text(QAccessible::Text t) const override {
        // The value is a string the widget keeps in a property; without one it reads as empty.
        if (t == QAccessible::Value) return widget()->property("accessibleValue").toString();
        // The bridge to Linux screen readers passes the description on, not the value.
        if (t == QAccessible::Description)
            return describedValue(text(QAccessible::Value), QAccessibleWidget::text(QAccessible::Description));
        return QAccessibleWidget::text(t);
    }

    // A disabled control offers nothing; a button is pressed as a click or Space presses it.
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (!widget()->isEnabled()) return names;
        if (button() != nullptr) names << pressAction();
        // The property uses the plain words "increase" and "decrease". They are offered under Qt's
        // own action names, which screen readers know, and doAction translates them back.
        for (const QString& name : widget()->property("accessibleActions").toStringList())
            names << (name == "increase" ? increaseAction() : name == "decrease" ? decreaseAction() : name);
        if (offersContextMenu(*widget())) names << showMenuAction();
        return names;
    }

    void doAction(const QString& name) override {
        // Checked again here, since the widget may have been disabled after the reader fetched the
        // action list.
        if (!widget()->isEnabled()) return;
        if (name == pressAction() && button() != nullptr) {
            // After the answer to the screen reader, as Qt's own buttons are pressed.
            button()->animateClick();
            return;
        }
        if (name == showMenuAction() && offersContextMenu(*widget())) return openContextMenu(*widget());
        const QStringList own = widget()->property("accessibleActions").toStringList();
        QString action = name;
        if (name == increaseAction()) action = "increase";
        if (name == decreaseAction()) action = "decrease";
        // Only actions the widget lists itself are sent to it; the rest, such as setting the
        // focus, go to the base class.
        if (own.contains(action)) {
            QObject* target = widget()->property("accessibleActionTarget").value<QObject*>();
            // The method is found by name at run time, so the receiver needs a slot or invokable
            // performAccessibleAction taking a QString; the compiler does not check this. Without
            // a separate target the widget itself receives it.
            QMetaObject::invokeMethod(target ? target : widget(), "performAccessibleAction", Q_ARG(QString, action));
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    // The context menu, while it is open from here, is the last child.
    int childCount() const override {
        // childCount, child and indexOfChild must agree on the menu's place: with three children
        // of its own the widget reports four, and the menu is at index 3.
        return QAccessibleWidget::childCount() + (openMenuElement(*widget()) != nullptr ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        // The index just past the widget's own children belongs to the menu; with no menu open it
        // gives null.
        return index == own ? openMenuElement(*widget()) : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child != nullptr && child == openMenuElement(*widget())) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }
    const AccessibleNumber* number() const {
        // A number that cannot be read counts as none, so callers may call current() after a null
        // check alone.
        const AccessibleNumber* n = accessibleNumber(*widget());
        return n && n->current ? n : nullptr;
    }
};

QAccessibleInterface* deckAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // A null answer leaves the object to Qt's other factories, so untagged widgets keep their
    // usual elements.
    if (widget == nullptr) return nullptr;
    const QVariant role = widget->property("kovaAccessibleRole");
    if (!role.isValid()) return nullptr;
    return new DeckElement(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void makeAccessibleElement(QWidget& widget, int role) {
    // A static initialiser runs once, so the factory is installed on the first call and not again
    // for each widget.
    static const bool installed = [] {
        QAccessible::installFactory(deckAccessibleFactory);
        return true;
    }();
    (void)installed;
    // Set this before anything asks for the widget's interface: Qt caches the one it first gets,
    // and a role set later would not replace it.
    widget.setProperty("kovaAccessibleRole", role);
}

}  // namespace kova
