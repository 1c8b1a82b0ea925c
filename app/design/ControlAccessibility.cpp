#include "design/ControlAccessibility.h"

#include "design/AccessibleEventGate.h"
#include "design/ContinuousControl.h"
#include "design/FieldAccessibility.h"
#include "design/ProgressBar.h"
#include "design/UserText.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

constexpr const char* valueProperty = "accessibleValue";
constexpr const char* selectedProperty = "accessibleSelected";
constexpr const char* scaleProperty = "accessibleValueScale";
constexpr const char* numberProperty = "accessibleNumber";
constexpr const char* textProperty = "accessibleText";
constexpr const char* wholeProperty = "accessibleWhole";
constexpr const char* comboToldProperty = "accessibleComboTold";
constexpr const char* noticeProperty = "accessibleNotice";
constexpr const char* menuProperty = "accessibleMenu";
constexpr const char* contextMenuProperty = "accessibleContextMenu";
constexpr const char* inertProperty = "accessibleInert";
constexpr const char* roleProperty = "accessibleRole";
constexpr const char* checkedProperty = "accessibleChecked";
constexpr const char* expandedProperty = "accessibleExpanded";
constexpr const char* untoldProperty = "accessibleUntold";

// The number a control was given with setAccessibleNumber; a child of the control, so it lives
// exactly as long as the control does.
class NumberHolder : public QObject {
public:
    NumberHolder(QWidget* control, AccessibleNumber number) : QObject(control), number(std::move(number)) {}
    AccessibleNumber number;
};

const AccessibleNumber* givenNumber(const QWidget* widget) {
    const QVariant holder = widget->property(numberProperty);
    return holder.isValid() ? &static_cast<NumberHolder*>(holder.value<void*>())->number : nullptr;
}

// The menu a button opens, held by a child of the button so that it lives no longer than the
// button and forgets a menu deleted first.
class MenuHolder : public QObject {
public:
    MenuHolder(QWidget* button, QMenu* menu) : QObject(button), menu(menu) {}
    QPointer<QMenu> menu;
};

QMenu* givenMenu(const QWidget* widget) {
    const QVariant holder = widget->property(menuProperty);
    return holder.isValid() ? static_cast<MenuHolder*>(holder.value<void*>())->menu.data() : nullptr;
}

// The widget (and, in an item view, the row) whose ShowMenu last asked for its context menu:
// the popup shown next is that menu.
struct MenuAsker {
    QPointer<const QWidget> widget;
    int row = -1;
};
MenuAsker& contextMenuAsker() {
    static MenuAsker asker;
    return asker;
}

// Posted, as a right click arrives: the menu's own loop then runs after the screen reader has
// its answer.
void postContextMenu(QWidget& receiver, QPoint at, const QWidget& asker, int row) {
    contextMenuAsker() = {&asker, row};
    QCoreApplication::postEvent(&receiver, new QContextMenuEvent(QContextMenuEvent::Keyboard, at, receiver.mapToGlobal(at)));
}

QAccessibleInterface* askedMenu(const QWidget& asker, int row) {
    if (contextMenuAsker().widget != &asker || contextMenuAsker().row != row) return nullptr;
    auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return open != nullptr && open->isVisible() ? QAccessible::queryAccessibleInterface(open) : nullptr;
}

bool inert(const QWidget* widget) { return widget->property(inertProperty).toBool(); }

// A title as shown: "&&" is one ampersand, and a single one marks the mnemonic's letter.
QString withoutMnemonic(const QString& title) {
    QString shown;
    shown.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&') && i + 1 < title.size()) ++i;
        shown += title[i];
    }
    return shown;
}

// Pressed after the screen reader has its answer: a click may open a menu or a dialog that runs
// an event loop of its own until it closes.
void clickLater(QAbstractButton* button) { QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection); }

class ValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // `whole` makes the control one element; otherwise its children stay elements of their own.
    ValueAccessible(QWidget* widget, QAccessible::Role role, bool whole = true)
        : QAccessibleWidget(widget, role), whole_(whole) {
        if (qobject_cast<ContinuousControl*>(widget) != nullptr) {
            addControllingSignal(QStringLiteral("destroyed()"));
        }
    }

    // Only a number that can be set now: the bridge lists Increase and Decrease for any element
    // with a value interface, and on a meter, a progress bar or a disabled fader they would do
    // nothing. Such a number is read in the description.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && settable()) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::Role role() const override {
        if (inert(widget())) return QAccessible::StaticText;
        if (const QVariant role = widget()->property(roleProperty); role.isValid())
            return static_cast<QAccessible::Role>(role.toInt());
        return QAccessibleWidget::role();
    }

    // Whether the element stands for its widget's parts too, which no reader then reaches.
    bool holdsParts() const { return isWhole(); }

    // A slider or a spin box keeps the numeric side of Qt's own element, for the tools that step
    // it, in the unit its positions stand for when it has one.
    QVariant currentValue() const override {
        if (const ContinuousControl::Units* u = units()) return u->current();
        return inUnits(slider() ? slider()->value() : spinBox()->value());
    }
    void setCurrentValue(const QVariant& value) override {
        // A disabled control takes no value, as it takes no drag or key (the export gain while
        // normalising).
        if (!widget()->isEnabled()) return;
        if (const ContinuousControl::Units* u = units()) {
            if (u->set) u->set(std::clamp(value.toDouble(), u->minimum, u->maximum));
            return;
        }
        const double scale = unitsPerPosition();
        const int position = scale > 0 ? static_cast<int>(std::lround(value.toDouble() / scale)) : value.toInt();
        if (slider())
            slider()->setValue(position);
        else
            spinBox()->setValue(position);
    }
    QVariant maximumValue() const override {
        if (const ContinuousControl::Units* u = units()) return u->maximum;
        return inUnits(slider() ? slider()->maximum() : spinBox()->maximum());
    }
    QVariant minimumValue() const override {
        if (const ContinuousControl::Units* u = units()) return u->minimum;
        return inUnits(slider() ? slider()->minimum() : spinBox()->minimum());
    }
    QVariant minimumStepSize() const override {
        if (const ContinuousControl::Units* u = units()) return u->step;
        return inUnits(slider() ? slider()->singleStep() : spinBox()->singleStep());
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            if (auto* control = qobject_cast<ContinuousControl*>(widget())) return control->display();
            if (auto* bar = qobject_cast<QProgressBar*>(widget()); bar && !widget()->property(valueProperty).isValid())
                return bar->text();
            // A choice with no value of its own reads whether it is the one chosen, as the
            // choices that have one do.
            if (const QVariant selected = widget()->property(selectedProperty);
                selected.isValid() && !widget()->property(valueProperty).isValid())
                return selected.toBool() ? QStringLiteral("selected") : QStringLiteral("not selected");
            return widget()->property(valueProperty).toString();
        }
        if (t == QAccessible::Name && QAccessibleWidget::text(t).isEmpty()) {
            // A button named by nothing but its title reads the title, as Qt's own buttons do.
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) return withoutMnemonic(button->text());
        }
        if (t == QAccessible::Description) {
            // A tooltip that only repeats the name is not read twice.
            const QString own = QAccessibleWidget::text(QAccessible::Description);
            return describedValue(text(QAccessible::Value), own == text(QAccessible::Name) ? QString() : own);
        }
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return ownChildren() + (openMenuElement(*widget()) != nullptr ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        if (index == ownChildren()) return openMenuElement(*widget());
        return index >= 0 && index < ownChildren() ? QAccessibleWidget::child(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child != nullptr && child == openMenuElement(*widget())) return ownChildren();
        return isWhole() ? -1 : QAccessibleWidget::indexOfChild(child);
    }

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
        if (const QVariant checked = widget()->property(checkedProperty); checked.isValid()) {
            st.checkable = true;
            st.checked = checked.toBool();
        }
        if (const QVariant expanded = widget()->property(expandedProperty); expanded.isValid()) {
            st.expandable = true;
            st.expanded = expanded.toBool();
            st.collapsed = !st.expanded;
        }
        return st;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (!widget()->isEnabled()) return names;
        if (qobject_cast<ContinuousControl*>(widget()) != nullptr)
            names << increaseAction() << decreaseAction();
        if (qobject_cast<QAbstractButton*>(widget()) != nullptr && !inert(widget()))
            names << (toggles() ? toggleAction() : pressAction());
        if (givenMenu(widget()) != nullptr || offersContextMenu(*widget())) names << showMenuAction();
        if (slider() != nullptr || spinBox() != nullptr) names << increaseAction() << decreaseAction();
        else if (steps()) names << increaseAction() << decreaseAction();
        return names;
    }

    void doAction(const QString& name) override {
        if (!widget()->isEnabled()) return;
        if (auto* control = qobject_cast<ContinuousControl*>(widget())) {
            if (name == increaseAction()) return control->accessibilityIncrement();
            if (name == decreaseAction()) return control->accessibilityDecrement();
        }
        auto* button = qobject_cast<QAbstractButton*>(widget());
        if (name == showMenuAction() && givenMenu(widget()) != nullptr) {
            // A split button's click does its own command; only its arrow opens the menu.
            if (auto* tool = qobject_cast<QToolButton*>(widget()))
                QMetaObject::invokeMethod(tool, "showMenu", Qt::QueuedConnection);
            else if (button != nullptr)
                clickLater(button);
            return;
        }
        if (name == showMenuAction() && offersContextMenu(*widget())) return openContextMenu(*widget());
        if (button != nullptr && (name == pressAction() || (toggles() && name == toggleAction())) &&
            !inert(widget())) {
            if (givenMenu(widget()) != nullptr) return clickLater(button);
            return button->click();
        }
        if (QAbstractSlider* s = slider(); s && name == increaseAction())
            return s->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        if (QAbstractSlider* s = slider(); s && name == decreaseAction())
            return s->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (QSpinBox* s = spinBox(); s && name == increaseAction()) return s->stepUp();
        if (QSpinBox* s = spinBox(); s && name == decreaseAction()) return s->stepDown();
        if (steps() && (name == increaseAction() || name == decreaseAction())) {
            const AccessibleNumber& n = *givenNumber(widget());
            const double next = n.current() + (name == increaseAction() ? n.step : -n.step);
            return n.set(std::clamp(next, n.minimum, n.maximum));
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // An on/off control is toggled, as Qt's own check boxes are.
    bool toggles() const { return widget()->property(checkedProperty).isValid(); }
    bool settable() const {
        if (!widget()->isEnabled()) return false;
        if (slider() != nullptr || spinBox() != nullptr) return true;
        const ContinuousControl::Units* u = units();
        return u != nullptr && u->set;
    }
    int ownChildren() const { return isWhole() ? 0 : QAccessibleWidget::childCount(); }
    double unitsPerPosition() const { return widget()->property(scaleProperty).toDouble(); }
    QVariant inUnits(int position) const {
        const double scale = unitsPerPosition();
        return scale > 0 ? QVariant(position * scale) : QVariant(position);
    }
    QAbstractSlider* slider() const { return qobject_cast<QAbstractSlider*>(widget()); }
    const ContinuousControl::Units* units() const {
        auto* control = qobject_cast<ContinuousControl*>(widget());
        if (control && control->units() && control->units()->current && control->units()->set) return &*control->units();
        const AccessibleNumber* given = givenNumber(widget());
        return given && given->current ? given : nullptr;
    }
    // A control given a number that Qt's own stepping does not move: the actions step the number.
    bool steps() const {
        if (qobject_cast<ContinuousControl*>(widget()) != nullptr || slider() != nullptr || spinBox() != nullptr)
            return false;
        const AccessibleNumber* given = givenNumber(widget());
        return given && given->current && given->set && given->step > 0;
    }
    QSpinBox* spinBox() const { return qobject_cast<QSpinBox*>(widget()); }
    // A button that holds a button of its own (a row with its expand button) keeps that one
    // reachable; asked each time, as the inner button may come after the element.
    bool isWhole() const {
        if (!whole_) return false;
        auto* button = qobject_cast<QAbstractButton*>(widget());
        return button == nullptr || button->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly).isEmpty();
    }

    bool whole_;
};

// Qt reads a drop-down on Linux by the item it shows, expecting a label beside it to name it; the
// pickers here carry their own label ("Format", "Transition style"), so that is the name, and the
// item shown is the value, which leads the description as on every other control. The list of
// items and the way to open it are Qt's own.
class ComboAccessible : public QAccessibleWidget {
public:
    explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    int childCount() const override { return combo()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->isEditable()) return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        if (child->object() == combo()->view()) return 0;
        if (combo()->isEditable() && child->object() == combo()->lineEdit()) return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QLineEdit* edit = combo()->isEditable() ? combo()->lineEdit() : nullptr;
        if (edit != nullptr && edit->rect().contains(edit->mapFromGlobal(QPoint(x, y)))) return child(1);
        return nullptr;
    }
    // An editable drop-down hands its focus to its line edit, which is where typing goes.
    QAccessibleInterface* focusChild() const override { return combo()->isEditable() ? child(1) : nullptr; }

    QString text(QAccessible::Text t) const override {
        const QString shown = combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText();
        const QString label = widget()->accessibleName();
        switch (t) {
        case QAccessible::Value: return shown;
        case QAccessible::Name: return label.isEmpty() ? shown : label;
        case QAccessible::Description:
            return describedValue(label.isEmpty() ? QString() : shown, QAccessibleWidget::text(t));
        default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.expandable = true;
        st.expanded = combo()->view()->isVisible();
        st.editable = combo()->isEditable();
        return st;
    }

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
    }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) return QAccessibleWidget::doAction(name);
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* comboElement(QComboBox* combo) {
    // Qt tells a new item as a new name; the description, which reads the item, is told too.
    if (!combo->property(comboToldProperty).isValid()) {
        combo->setProperty(comboToldProperty, true);
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] {
            QAccessibleEvent described(combo, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&described);
        });
    }
    return new ComboAccessible(combo);
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (qobject_cast<ContinuousControl*>(widget) != nullptr) return new ValueAccessible(widget, QAccessible::Slider);
    if (widget->property(noticeProperty).isValid())
        return new QAccessibleWidget(widget, QAccessible::Notification);
    if (const QVariant role = widget->property(roleProperty); role.isValid()) {
        // A button of a role of its own that reads a state (a document's tab, selected while
        // it is the active one) keeps its press and its state.
        if (qobject_cast<QAbstractButton*>(widget) != nullptr && widget->property(selectedProperty).isValid())
            return new ValueAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
        return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    // Qt 6.4's bridge has no level-bar role; a progress bar is the element that reads a level
    // with its number (decibels) and its text.
    if (className == QLatin1String("kova::LevelMeter")) return new ValueAccessible(widget, QAccessible::ProgressBar);
    if (className == QLatin1String("kova::ToggleChip")) return new ValueAccessible(widget, QAccessible::CheckBox);
    // The status strip's readouts carry a value too: the tempo, the recording time.
    if (className == QLatin1String("kova::MasterClockReadout")) return new ValueAccessible(widget, QAccessible::StaticText);
    if (className == QLatin1String("kova::RecordIndicator")) return new ValueAccessible(widget, QAccessible::Button);
    if (className == QLatin1String("kova::ProgressTrack")) return new ValueAccessible(widget, QAccessible::ProgressBar);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return comboElement(combo);
    // Qt's own progress bar offers Increase and Decrease that move nothing.
    if (qobject_cast<QProgressBar*>(widget) != nullptr) return new ValueAccessible(widget, QAccessible::ProgressBar);
    if (widget->property(wholeProperty).isValid()) return new ValueAccessible(widget, QAccessible::StaticText);
    if (widget->property(textProperty).isValid()) return new ValueAccessible(widget, QAccessible::StaticText);
    // A control given a value or a selected state (below). Qt's own element of a slider reads
    // its raw position (half decibels, say) as the value, so this one takes its place.
    const QList<QByteArray> names = widget->dynamicPropertyNames();
    const bool given = names.contains(selectedProperty) || names.contains(valueProperty) ||
                       names.contains(scaleProperty) || names.contains(numberProperty) ||
                       names.contains(menuProperty) || names.contains(inertProperty) ||
                       names.contains(checkedProperty) || names.contains(expandedProperty);
    if (!given && !names.contains(contextMenuProperty)) return nullptr;
    if (names.contains("kovaAccessibleRole")) return nullptr;  // the deck's elements read it themselves
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        auto* tool = qobject_cast<QToolButton*>(button);
        const bool menu = givenMenu(button) != nullptr || (tool && tool->menu());
        if (menu) return new ValueAccessible(widget, QAccessible::ButtonMenu);
        return new ValueAccessible(
            widget, names.contains(checkedProperty) ? QAccessible::CheckBox : QAccessible::Button);
    }
    // Any other widget with only a context menu keeps the element it has (a sidebar row's).
    if (!given) return nullptr;
    if (qobject_cast<QAbstractSlider*>(widget) != nullptr) return new ValueAccessible(widget, QAccessible::Slider);
    if (qobject_cast<QProgressBar*>(widget) != nullptr) return new ValueAccessible(widget, QAccessible::ProgressBar);
    if (qobject_cast<QSpinBox*>(widget) != nullptr) return new ValueAccessible(widget, QAccessible::SpinBox, false);
    if (qobject_cast<QLineEdit*>(widget) != nullptr) return nullptr;  // Qt's own element reads its text
    // A stepper: its arrows stay buttons of their own.
    if (names.contains(numberProperty)) return new ValueAccessible(widget, QAccessible::SpinBox, false);
    return new ValueAccessible(widget, QAccessible::StaticText, false);
}

}  // namespace

void installControlAccessibility() {
    static const bool installed = [] {
        installAccessibleEventGate();
        // Asked after the controls' own, which may make a field something else (a notice).
        installFieldAccessibility();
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

void showAccessibleValue(QWidget& widget, const QString& value) { setAccessibleValue(widget, value); }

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
    tellAccessibleValueChanged(button);
}

void setAccessibleRunningValue(QWidget& control, const QString& value) {
    installControlAccessibility();
    const bool first = !control.property(valueProperty).isValid();
    control.setProperty(valueProperty, value);
    if (first) becomeValueElement(control);
}

void tellAccessibleValueChanged(QWidget& control) {
    if (!QAccessible::isActive() || control.property(untoldProperty).toBool()) return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&control);
    if (element == nullptr) return;
    // The bridge passes a value change on only for an element that offers its number; for any
    // other it logs a warning and tells nothing.
    if (QAccessibleValueInterface* number = element->valueInterface()) {
        QAccessibleValueChangeEvent event(&control, number->currentValue());
        QAccessible::updateAccessibility(&event);
    }
    // The description carries the value to screen readers that keep what they were last told.
    QAccessibleEvent described(&control, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

void makeAccessibleRunningReadout(QWidget& readout) {
    installControlAccessibility();
    readout.setProperty(untoldProperty, true);
}

bool isAccessibleRunningReadout(const QWidget& widget) { return widget.property(untoldProperty).toBool(); }

bool accessibleElementHoldsItsParts(const QWidget& widget) {
    if (widget.property(wholeProperty).isValid()) return true;
    // Only the design system's own elements hold their parts; a widget of another kind keeps the
    // element it has.
    const QList<QByteArray> names = widget.dynamicPropertyNames();
    if (qobject_cast<const ContinuousControl*>(&widget) == nullptr && names.isEmpty()) return false;
    auto* element = dynamic_cast<ValueAccessible*>(QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&widget)));
    return element != nullptr && element->holdsParts();
}

void makeAccessibleText(QWidget& widget) {
    installControlAccessibility();
    widget.setProperty(textProperty, true);
}

void makeAccessibleNotice(QWidget& widget) {
    installControlAccessibility();
    widget.setProperty(noticeProperty, true);
}

void announceNotice(QWidget& widget) {
    QAccessibleEvent shown(&widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void announce(QWidget& context, const QString& text) {
    // One hidden notification per window, a child of it, so it goes with the window.
    QWidget* window = context.window();
    auto* notice = window->findChild<QWidget*>(QStringLiteral("announcement"), Qt::FindDirectChildrenOnly);
    if (notice == nullptr) {
        notice = new QWidget(window);
        makeAccessibleNotice(*notice);
        notice->setObjectName(QStringLiteral("announcement"));
        notice->hide();
    }
    notice->setAccessibleName(text);
    announceNotice(*notice);
}

void makeAccessibleReadout(QWidget& group) {
    installControlAccessibility();
    const bool first = !group.property(wholeProperty).isValid();
    group.setProperty(wholeProperty, true);
    if (first) becomeValueElement(group);
}

void setAccessibleValueScale(QWidget& slider, double unitsPerPosition) {
    installControlAccessibility();
    const bool first = !slider.property(scaleProperty).isValid() && !slider.property(valueProperty).isValid();
    slider.setProperty(scaleProperty, unitsPerPosition);
    if (first) becomeValueElement(slider);
}

void setAccessibleNumber(QWidget& control, AccessibleNumber number) {
    installControlAccessibility();
    if (const QVariant holder = control.property(numberProperty); holder.isValid()) {
        static_cast<NumberHolder*>(holder.value<void*>())->number = std::move(number);
        return;
    }
    control.setProperty(numberProperty, QVariant::fromValue<void*>(new NumberHolder(&control, std::move(number))));
    becomeValueElement(control);
}

const AccessibleNumber* accessibleNumber(const QWidget& control) { return givenNumber(&control); }

void setAccessiblePercent(ProgressBar& bar) {
    setAccessibleNumber(bar, {0, 100,
                              [&bar] {
                                  const double span = double(bar.maximum()) - double(bar.minimum());
                                  if (span <= 0 || bar.value() < bar.minimum()) return 0.0;
                                  return std::clamp((double(bar.value()) - bar.minimum()) / span, 0.0, 1.0) * 100;
                              },
                              {}, 0});
}

QString describedValue(const QString& value, const QString& description) {
    if (value.isEmpty()) return description;
    if (description.isEmpty() || description == value) return value;
    return value + QStringLiteral(". ") + description;
}

void setAccessibleSelected(QWidget& button, bool selected) {
    installControlAccessibility();
    const QVariant shown = button.property(selectedProperty);
    if (shown.isValid() && shown.toBool() == selected) return;
    button.setProperty(selectedProperty, selected);
    if (!shown.isValid()) becomeValueElement(button);
    tellAccessibleSelected(button);
}

void tellAccessibleSelected(QWidget& control) {
    // The bridge turns a selection event into the element's selected state as it now is; a state
    // change of the selected state it does not pass on.
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&control);
    if (element == nullptr) return;
    QAccessibleEvent event(
        &control, element->state().selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
    QAccessible::updateAccessibility(&event);
    // A choice that reads its state as its value ("selected") is told once, as the state: a reader
    // speaks the state of the choice its user chose and would speak the same word again for a
    // new description. The description reads the state whenever a reader arrives.
}

void setAccessibleOn(QWidget& control, bool on) {
    installControlAccessibility();
    const QVariant shown = control.property(checkedProperty);
    // The value text goes with the state: told once, as the state.
    control.setProperty(valueProperty, on ? QStringLiteral("on") : QStringLiteral("off"));
    if (shown.isValid() && shown.toBool() == on) return;
    control.setProperty(checkedProperty, on);
    if (!shown.isValid()) becomeValueElement(control);
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(&control, changed);
    QAccessible::updateAccessibility(&event);
}

void setAccessibleExpanded(QWidget& control, bool expanded, const QString& value) {
    installControlAccessibility();
    const QVariant shown = control.property(expandedProperty);
    // The value text goes with the state: told once, as the state.
    control.setProperty(valueProperty, value);
    if (shown.isValid() && shown.toBool() == expanded) return;
    control.setProperty(expandedProperty, expanded);
    if (!shown.isValid()) {
        becomeValueElement(control);
        return;
    }
    // Qt's own state change event of the expanded state reaches no screen reader on Linux.
    tellAccessibleExpandedChanged(control);
}

void setAccessibleMenu(QAbstractButton& button, QMenu* menu) {
    installControlAccessibility();
    if (const QVariant holder = button.property(menuProperty); holder.isValid()) {
        static_cast<MenuHolder*>(holder.value<void*>())->menu = menu;
        return;
    }
    button.setProperty(menuProperty, QVariant::fromValue<void*>(new MenuHolder(&button, menu)));
    becomeValueElement(button);
}

void offerContextMenu(QWidget& widget, bool offered) {
    installControlAccessibility();
    const bool first = !widget.property(contextMenuProperty).isValid();
    widget.setProperty(contextMenuProperty, offered);
    if (first) becomeValueElement(widget);
}

bool offersContextMenu(const QWidget& widget) {
    return widget.isEnabled() && widget.property(contextMenuProperty).toBool();
}

void openContextMenu(QWidget& widget) {
    if (offersContextMenu(widget)) postContextMenu(widget, widget.rect().center(), widget, -1);
}

QAccessibleInterface* openMenuElement(const QWidget& widget) {
    if (QMenu* menu = givenMenu(&widget)) return menu->isVisible() ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    return askedMenu(widget, -1);
}

void openRowMenu(QWidget& view, int row, QPoint at) {
    auto* scrolled = qobject_cast<QAbstractScrollArea*>(&view);
    postContextMenu(scrolled != nullptr ? *scrolled->viewport() : view, at, view, row);
}

QAccessibleInterface* openRowMenuElement(const QWidget& view, int row) { return askedMenu(view, row); }

void setAccessibleRole(QWidget& widget, QAccessible::Role role) {
    installControlAccessibility();
    widget.setProperty(roleProperty, static_cast<int>(role));
    if (QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&widget); element && element->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

void setAccessiblePressable(QAbstractButton& button, bool pressable) {
    installControlAccessibility();
    const bool first = !button.property(inertProperty).isValid();
    button.setProperty(inertProperty, !pressable);
    if (first) becomeValueElement(button);
}

void showToolTip(QWidget& widget, const QString& text) {
    if (const QString tip = UserText::toolTip(text); widget.toolTip() != tip) widget.setToolTip(tip);
}

}  // namespace kova
