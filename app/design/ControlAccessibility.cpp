#include "design/ControlAccessibility.h"

#include "design/ContinuousControl.h"
#include "design/UserText.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace kova {

namespace {

constexpr const char* valueProperty = "accessibleValue";
constexpr const char* selectedProperty = "accessibleSelected";

class ValueAccessible : public QAccessibleWidget {
public:
    ValueAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {
        if (qobject_cast<ContinuousControl*>(widget) != nullptr) {
            addControllingSignal(QStringLiteral("destroyed()"));
        }
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            if (auto* control = qobject_cast<ContinuousControl*>(widget())) return control->display();
            return widget()->property(valueProperty).toString();
        }
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 0; }  // one element; its parts are not separate

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        if (auto* button = qobject_cast<QAbstractButton*>(widget()); button && button->isCheckable()) {
            st.checkable = true;
            st.checked = button->isChecked();
        }
        if (const QVariant selected = widget()->property(selectedProperty); selected.isValid()) {
            st.selectable = true;
            st.selected = selected.toBool();
        }
        return st;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (qobject_cast<ContinuousControl*>(widget()) != nullptr)
            names << increaseAction() << decreaseAction();
        if (qobject_cast<QAbstractButton*>(widget()) != nullptr) names << pressAction();
        return names;
    }

    void doAction(const QString& name) override {
        if (auto* control = qobject_cast<ContinuousControl*>(widget())) {
            if (name == increaseAction()) return control->accessibilityIncrement();
            if (name == decreaseAction()) return control->accessibilityDecrement();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget()); button && name == pressAction())
            return button->click();
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (qobject_cast<ContinuousControl*>(widget) != nullptr) return new ValueAccessible(widget, QAccessible::Slider);
    if (className == QLatin1String("kova::LevelMeter")) return new ValueAccessible(widget, QAccessible::Indicator);
    if (className == QLatin1String("kova::ToggleChip")) return new ValueAccessible(widget, QAccessible::CheckBox);
    // The status strip's readouts carry a value too: the tempo, the recording time.
    if (className == QLatin1String("kova::MasterClockReadout")) return new ValueAccessible(widget, QAccessible::StaticText);
    if (className == QLatin1String("kova::RecordIndicator")) return new ValueAccessible(widget, QAccessible::Button);
    // A button given a value or a selected state (below).
    if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
        const QList<QByteArray> names = widget->dynamicPropertyNames();
        if (names.contains(selectedProperty) || names.contains(valueProperty))
            return new ValueAccessible(widget, QAccessible::Button);
    }
    return nullptr;
}

}  // namespace

void installControlAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void showAccessibleName(QWidget& widget, const QString& name) {
    if (widget.accessibleName() != name) widget.setAccessibleName(name);
}

void showAccessibleDescription(QWidget& widget, const QString& description) {
    if (widget.accessibleDescription() != description) widget.setAccessibleDescription(description);
}

void showAccessibleValue(QWidget& widget, const QString& value) {
    if (widget.property("accessibleValue").toString() != value) widget.setProperty("accessibleValue", value);
    showAccessibleDescription(widget, value);
}

namespace {

// Qt makes a widget's element as soon as any of its accessible texts is set (a name changed is
// announced through it), before a value or a selected state is given: that element is dropped so
// that the next question makes the one that reads them.
void becomeValueElement(QWidget& button) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&button);
    if (element != nullptr && dynamic_cast<ValueAccessible*>(element) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

}  // namespace

void setAccessibleValue(QWidget& button, const QString& value) {
    installControlAccessibility();
    if (button.property(valueProperty).toString() == value) return;
    const bool first = !button.property(valueProperty).isValid();
    button.setProperty(valueProperty, value);
    if (first) becomeValueElement(button);
    QAccessibleValueChangeEvent event(&button, value);
    QAccessible::updateAccessibility(&event);
}

void setAccessibleSelected(QWidget& button, bool selected) {
    installControlAccessibility();
    const QVariant shown = button.property(selectedProperty);
    if (shown.isValid() && shown.toBool() == selected) return;
    button.setProperty(selectedProperty, selected);
    if (!shown.isValid()) becomeValueElement(button);
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(&button, changed);
    QAccessible::updateAccessibility(&event);
}

void showToolTip(QWidget& widget, const QString& text) {
    if (const QString tip = UserText::toolTip(text); widget.toolTip() != tip) widget.setToolTip(tip);
}

}  // namespace kova
