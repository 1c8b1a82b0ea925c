#include "design/ControlAccessibility.h"

#include "design/ContinuousControl.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace kova {

namespace {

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
            return widget()->property("accessibleValue").toString();
        }
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 0; }  // one element; its parts are not separate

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

void showToolTip(QWidget& widget, const QString& text) {
    if (widget.toolTip() != text) widget.setToolTip(text);
}

}  // namespace kova
