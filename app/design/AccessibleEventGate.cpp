#include "design/AccessibleEventGate.h"

#include "design/AccessibleBusSignal.h"
#include "design/ControlAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kova {
namespace {

using Clock = std::chrono::steady_clock;

enum class Change : quint8 { name, description, value, state, selected, expanded };

// The states a state change names, as one number (Qt's bridge tells one state per event, so the
// changes of two states are kept apart).
static_assert(sizeof(QAccessible::State) == sizeof(quint64));
quint64 bitsOf(const QAccessible::State& state) {
    quint64 bits = 0;
    std::memcpy(&bits, &state, sizeof bits);
    return bits;
}
QAccessible::State stateOf(quint64 bits) {
    QAccessible::State state;
    std::memcpy(static_cast<void*>(&state), &bits, sizeof bits);
    return state;
}

// A budget of `burst` events that refills at `perSecond`.
class Budget {
public:
    Budget(int burst, double perSecond) : burst_(burst), perSecond_(perSecond), tokens_(burst) {}

    bool take(Clock::time_point now) {
        refill(now);
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }
    // How long until the next event may go.
    std::chrono::milliseconds untilNext(Clock::time_point now) {
        refill(now);
        if (tokens_ >= 1) return std::chrono::milliseconds(0);
        return std::chrono::milliseconds(static_cast<long long>(std::ceil((1 - tokens_) / perSecond_ * 1000)));
    }

private:
    void refill(Clock::time_point now) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        tokens_ = std::min<double>(burst_, tokens_ + std::max(0.0, seconds) * perSecond_);
    }

    int burst_;
    double perSecond_;
    double tokens_;
    Clock::time_point last_ = Clock::now();
};

void gateHandler(QAccessibleEvent* event);

class Gate : public QObject {
public:
    static Gate& instance() {
        // Never deleted: Qt may tell an event while the application object goes.
        static Gate* gate = new Gate();
        return *gate;
    }

    void handle(QAccessibleEvent* event) {
        const QAccessible::Event type = event->type();
        if (type == QAccessible::ObjectShow)
            if (auto* widget = qobject_cast<QWidget*>(event->object())) markShown(*widget);
        // Qt's own handling tells nothing while no reader is there either.
        if (!QAccessible::isActive()) return;
        // The bridge lives on the main thread, as every element does.
        if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        if (forwarding_ > 0) return forward(event);
        switch (type) {
            case QAccessible::TableModelChanged:
                // The bridge tells nothing of it, and the table has already taken the change.
                return;
            case QAccessible::ObjectShow:
            case QAccessible::ObjectHide:
                return queueShown(event);
            case QAccessible::NameChanged:
                return change(event, Change::name);
            case QAccessible::DescriptionChanged:
                return change(event, Change::description);
            case QAccessible::ValueChanged:
                if (event->object() != nullptr && event->object() == inner_.control) inner_.stepped = true;
                return change(event, Change::value);
            case QAccessible::Selection:
            case QAccessible::SelectionAdd:
            case QAccessible::SelectionRemove:
                return change(event, Change::selected);
            case QAccessible::StateChanged: {
                const QAccessible::State changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
                // A window's activation and the focus go at once.
                if (!changed.active && !changed.focused && (changed.checked || changed.disabled)) {
                    QAccessible::State told;
                    told.checked = changed.checked;
                    told.disabled = !changed.checked && changed.disabled;
                    return change(event, Change::state, bitsOf(told));
                }
                return passThrough(event);
            }
            case QAccessible::TextInserted:
            case QAccessible::TextRemoved:
            case QAccessible::TextUpdated:
            case QAccessible::TextCaretMoved:
            case QAccessible::TextSelectionChanged:
                // A text field filled as its screen is built: a reader that heard its caret move
                // would take the field as its focus and not speak it when the focus comes.
                if (auto* widget = qobject_cast<QWidget*>(event->object());
                    widget != nullptr && !widget->isVisible() && !everShown(*widget))
                    return;
                // The same for a field's caret and selection as the focus comes to it (a line
                // field selects its text on Tab before Qt tells its focus) or leaves it (it drops
                // its selection before Qt tells the next focus): they wait for the focus. A spin
                // box or an editable drop-down is such a field through the line field inside it,
                // which sends them.
                if (auto* source = qobject_cast<QWidget*>(event->object())) {
                    const bool caretOrSelection =
                        type == QAccessible::TextCaretMoved || type == QAccessible::TextSelectionChanged;
                    if (caretOrSelection)
                        for (Moving* moving : {&arriving_, &leaving_})
                            if (moving->widget && standsFor(*source, *moving->widget)) {
                                moving->source = source;
                                (type == QAccessible::TextCaretMoved ? moving->caretWaits : moving->selectionWaits) =
                                    true;
                                return;
                            }
                    if (QWidget* control = innerFieldOfFocus(*source)) {
                        if (caretOrSelection) return holdInner(*source, *control, type);
                        noteInnerText(*source, *control);
                    }
                }
                return passThrough(event);
            default:
                return passThrough(event);
        }
    }

    void tellExpanded(QWidget& control) {
        if (!QAccessible::isActive()) return;
        if (QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&control))
            change(*element, &control, Change::expanded, 0);
    }

private:
    Gate() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { flush(); });
        if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
    }

    // A widget the focus is coming to or leaving, and whether its caret or selection changed since:
    // the widget's own, or those of the field inside it that sends them (`source`).
    struct Moving {
        QPointer<QWidget> widget;
        QPointer<QWidget> source;
        bool caretWaits = false;
        bool selectionWaits = false;
    };
    // The line field inside the focused control (a spin box's) whose caret or selection changed
    // while the event being handled runs, and whether that event also changed its text or the
    // control's value: a step, which a reader hears as the value.
    struct Inner {
        QPointer<QWidget> source;
        QPointer<QWidget> control;
        bool caretWaits = false;
        bool selectionWaits = false;
        bool stepped = false;
    };

    // Whether `inner` stands for `outer`: it is `outer`, or hands its focus on to it (the line
    // field of a spin box or of an editable drop-down).
    static bool standsFor(const QWidget& inner, const QWidget& outer) {
        const QWidget* at = &inner;
        for (int hops = 0; at != nullptr && hops < 8; ++hops, at = at->focusProxy())
            if (at == &outer) return true;
        return false;
    }
    // The focused control that `source` is a field inside of; null when it is none's.
    static QWidget* innerFieldOfFocus(const QWidget& source) {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && focus != &source && standsFor(source, *focus) ? focus : nullptr;
    }

    // A caret or selection of the focused control's inner field waits until the event that moved
    // it has been handled: told then, as it is, unless the same event stepped the control (the
    // field's text or the control's value changed), whose new value is what a reader hears; the
    // selection a step leaves in the new text ("0" of "10") would be heard before it.
    void holdInner(QWidget& source, QWidget& control, QAccessible::Event type) {
        startInner(source, control);
        (type == QAccessible::TextCaretMoved ? inner_.caretWaits : inner_.selectionWaits) = true;
    }
    void noteInnerText(QWidget& source, QWidget& control) {
        startInner(source, control);
        inner_.stepped = true;
    }
    void startInner(QWidget& source, QWidget& control) {
        if (inner_.source != &source || inner_.control != &control) inner_ = {&source, &control};
        if (innerQueued_) return;
        innerQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { innerSettled(); }, Qt::QueuedConnection);
    }
    void innerSettled() {
        innerQueued_ = false;
        const Inner held = std::exchange(inner_, {});
        if (held.stepped || !QAccessible::isActive()) return;
        tellCaretOf({held.control, held.source, held.caretWaits, held.selectionWaits});
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->isWidgetType() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            focusMoves(*static_cast<QWidget*>(watched), event->type() == QEvent::FocusIn ? arriving_ : leaving_);
        return false;
    }

    // The focus comes to a widget or leaves it: from its focus-in or focus-out until Qt tells the
    // new focus, which it does once both have been handled, its caret and selection wait. A reader
    // meets the field it comes to with its caret and selection as they are then, and has left the
    // one it leaves; they are told only if no focus is.
    void focusMoves(QWidget& widget, Moving& moving) {
        moving = {&widget, &widget};
        if (moveQueued_) return;
        moveQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { focusNeverTold(); }, Qt::QueuedConnection);
    }
    void focusTold(QObject* object) {
        if (object != nullptr && object == arriving_.widget) arriving_ = {};
        leaving_ = {};
    }
    void focusNeverTold() {
        moveQueued_ = false;
        const Moving left = std::exchange(leaving_, {});
        const Moving arrived = std::exchange(arriving_, {});
        if (!QAccessible::isActive()) return;
        tellCaretOf(left);
        if (arrived.widget == QApplication::focusWidget()) tellCaretOf(arrived);
    }
    // What waited of a field, as it now is: its selection when one is there or one changed (a
    // field left drops its selection), else its caret.
    void tellCaretOf(const Moving& moving) {
        QWidget* source = moving.source ? moving.source.data() : moving.widget.data();
        if (source == nullptr || (!moving.caretWaits && !moving.selectionWaits)) return;
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(source);
        QAccessibleTextInterface* text = element != nullptr ? element->textInterface() : nullptr;
        if (text == nullptr) return;
        if (text->selectionCount() > 0 || moving.selectionWaits) {
            int start = text->cursorPosition();
            int end = start;
            if (text->selectionCount() > 0) text->selection(0, &start, &end);
            QAccessibleTextSelectionEvent selected(source, start, end);
            selected.setCursorPosition(text->cursorPosition());
            return passThrough(&selected);
        }
        QAccessibleTextCursorEvent caret(source, text->cursorPosition());
        passThrough(&caret);
    }

    struct Pending {
        QAccessible::Id id;
        Change change;
        quint64 states;
        quint64 order;
        Clock::time_point notBefore;  // the end of its run's pause
        Clock::time_point since;      // when it began to wait
    };
    struct Shown {
        QPointer<QObject> object;
        QAccessible::Event type;
    };

    // The widgets shown since the gate was installed: before its first showing no reader can have
    // met a widget. Kept apart from the widgets themselves (a property set on a widget as it shows
    // is an event it and its filters get in the middle of its showing); a widget gone leaves a
    // null pointer behind, so a new one at its address is not taken for it.
    void markShown(QWidget& widget) {
        QPointer<QObject>& kept = shownWidgets_[&widget];
        if (kept == &widget) return;
        kept = &widget;
        if (shownWidgets_.size() > 2 * prunedAt_) {
            shownWidgets_.removeIf([](const auto& entry) { return entry.value().isNull(); });
            prunedAt_ = std::max<qsizetype>(shownWidgets_.size(), 512);
        }
    }
    bool everShown(const QWidget& widget) const {
        const auto found = shownWidgets_.constFind(&widget);
        return found != shownWidgets_.cend() && *found == &widget;
    }

    static QWidget* widgetOf(QAccessibleInterface& element) { return qobject_cast<QWidget*>(element.object()); }

    static bool visible(QAccessibleInterface& element) {
        if (QWidget* widget = widgetOf(element)) return widget->isVisible();
        return !element.state().invisible;
    }

    static bool focused(QAccessibleInterface& element) {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && element.object() == focus;
    }

    // Whether a reader can reach the widget's element: not inside one that reads as one (a
    // readout's two lines, a button's painted parts).
    static bool reachable(const QWidget& widget) {
        for (const QWidget* above = widget.parentWidget(); above != nullptr && !above->isWindow();
             above = above->parentWidget())
            if (accessibleElementHoldsItsParts(*above)) return false;
        return true;
    }

    void change(QAccessibleEvent* event, Change what, quint64 states = 0) {
        QAccessibleInterface* element = event->accessibleInterface();
        if (element == nullptr || !element->isValid()) return;
        change(*element, event->child() < 0 ? qobject_cast<QWidget*>(event->object()) : nullptr, what, states);
    }

    void change(QAccessibleInterface& element, QWidget* widget, Change what, quint64 states) {
        if (widget != nullptr) {
            if (isAccessibleRunningReadout(*widget)) return;
            // No reader can have met a control never shown (a screen being built): it meets it
            // with its texts as they are when it shows.
            if (!widget->isVisible() && !everShown(*widget)) return;
            if (!reachable(*widget)) return;
        }
        const QAccessible::Id id = QAccessible::uniqueId(&element);
        const Clock::time_point now = Clock::now();
        // A change close behind the control's last one continues a run: it waits for the run to
        // pause. States are told as they come; a run of them is no stream of numbers.
        bool inRun = false;
        if (carriesText(what)) {
            Clock::time_point& last = lastChanged_[id];
            inRun = now - last < AccessibleEventRate::runPause;
            last = now;
        }
        const auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
            return p.id == id && p.change == what && p.states == states;
        });
        if (waiting == pending_.end()) {
            // Told once the event being handled is over, with the texts as they are then.
            pending_.push_back(
                {id, what, states, ++order_, inRun ? now + AccessibleEventRate::runPause : now, now});
        } else if (inRun && waiting->notBefore > waiting->since) {
            // The latest is told when its turn comes: what waits already stands for this one.
            waiting->notBefore =
                std::min(now + AccessibleEventRate::runPause, waiting->since + AccessibleEventRate::runHold);
        }
        schedule();
    }

    // The changes whose text a reader speaks as it is sent.
    static bool carriesText(Change what) {
        return what == Change::name || what == Change::description || what == Change::value;
    }

    // Tells one waiting change; a value goes with the element's waiting description, which
    // follows it, so the last a reader hears of the control is its text as it now is.
    void deliverWaiting(std::size_t index) {
        const Pending p = pending_[index];
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
        QAccessibleInterface* element = QAccessible::accessibleInterface(p.id);
        if (element == nullptr || !element->isValid()) return;
        const auto partner = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& other) {
            return other.id == p.id && ((p.change == Change::value && other.change == Change::description) ||
                                        (p.change == Change::description && other.change == Change::value));
        });
        if (partner == pending_.end()) return deliver(*element, p.change, p.states);
        pending_.erase(partner);
        deliver(*element, Change::value, 0);
        deliver(*element, Change::description, 0);
    }

    void deliver(QAccessibleInterface& element, Change what, quint64 states) {
        const QAccessible::Id id = QAccessible::uniqueId(&element);
        lastTold_[id] = Clock::now();
        switch (what) {
            case Change::name:
                sendAccessibleText(element, AccessibleText::name, element.text(QAccessible::Name));
                break;
            case Change::description:
                sendAccessibleText(element, AccessibleText::description, element.text(QAccessible::Description));
                break;
            case Change::value: {
                QAccessibleValueInterface* number = element.valueInterface();
                QAccessibleValueChangeEvent event(&element, number != nullptr ? number->currentValue() : QVariant());
                forward(&event);
                break;
            }
            case Change::state: {
                QAccessibleStateChangeEvent event(&element, stateOf(states));
                forward(&event);
                break;
            }
            case Change::selected: {
                // The bridge tells the selected state the element has now.
                QAccessibleEvent event(&element,
                                       element.state().selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
                forward(&event);
                break;
            }
            case Change::expanded: {
                // A reader keeps both states: the one left is told first, so that when it speaks
                // on hearing "expanded" it reads the other as it now is.
                const bool open = element.state().expanded;
                sendAccessibleState(element, "collapsed", !open);
                sendAccessibleState(element, "expanded", open);
                break;
            }
        }
    }

    void forward(QAccessibleEvent* event) {
        ++forwarding_;
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(&gateHandler);
        --forwarding_;
    }

    void passThrough(QAccessibleEvent* event) {
        flushShown();
        if (event->type() == QAccessible::Focus) focusTold(event->object());
        if (event->type() == QAccessible::ObjectDestroyed) {
            if (QAccessibleInterface* element = event->accessibleInterface()) forget(QAccessible::uniqueId(element));
        } else if (QAccessibleInterface* element = event->accessibleInterface()) {
            tellWaiting(QAccessible::uniqueId(element));
        }
        forward(event);
    }

    // What still waits of one element, told now: before its focus, its showing, or any other
    // event of it, a reader has its texts as they are.
    void tellWaiting(QAccessible::Id id) {
        for (std::size_t i = 0; i < pending_.size();) {
            if (pending_[i].id != id) {
                ++i;
                continue;
            }
            deliverWaiting(i);
        }
    }

    void forget(QAccessible::Id id) {
        std::erase_if(pending_, [id](const Pending& p) { return p.id == id; });
        lastTold_.remove(id);
        lastChanged_.remove(id);
    }

    void queueShown(QAccessibleEvent* event) {
        if (event->object() == nullptr) return forward(event);
        shown_.push_back({event->object(), event->type()});
        if (shownQueued_) return;
        shownQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { flushShown(); }, Qt::QueuedConnection);
    }

    // The widgets shown or hidden since the last look: each told, but not one inside another
    // shown or hidden with it.
    void flushShown() {
        shownQueued_ = false;
        if (shown_.empty()) return;
        const std::vector<Shown> batch = std::exchange(shown_, {});
        QSet<const QObject*> shownNow;
        QSet<const QObject*> hiddenNow;
        for (const Shown& s : batch)
            if (s.object) (s.type == QAccessible::ObjectShow ? shownNow : hiddenNow).insert(s.object.data());
        for (const Shown& s : batch) {
            QObject* object = s.object.data();
            if (object == nullptr) continue;
            const QSet<const QObject*>& together = s.type == QAccessible::ObjectShow ? shownNow : hiddenNow;
            bool inside = false;
            for (const QObject* above = object->parent(); above != nullptr && !inside; above = above->parent())
                inside = together.contains(above);
            if (inside) continue;
            QAccessibleEvent event(object, s.type);
            if (QAccessibleInterface* element = event.accessibleInterface()) tellWaiting(QAccessible::uniqueId(element));
            forward(&event);
        }
        // What waited for its control to show may go now.
        if (!pending_.empty()) schedule();
    }

    // Looks again once the first of what waits may go: when its run has paused and its budget
    // (the focused control's own, or the others') allows it. A change just made goes once the
    // event being handled is over.
    void schedule() {
        if (pending_.empty()) return;
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (const Pending& p : pending_) {
            QAccessibleInterface* element = QAccessible::accessibleInterface(p.id);
            // Hidden controls' changes wait for them to show (flushShown looks again then).
            if (element == nullptr || !element->isValid() || !visible(*element)) continue;
            const Clock::time_point at =
                std::max(p.notBefore, now + (focused(*element) ? focus_ : others_).untilNext(now));
            if (!next || at < *next) next = at;
        }
        if (!next) return;
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - now, Clock::duration::zero()));
        if (timer_.isActive() && std::chrono::milliseconds(timer_.remainingTime()) <= wait) return;
        timer_.start(wait);
    }

    // Tells what the budget allows of what may go now: the focused control's first, then the
    // control told least lately.
    void flush() {
        const Clock::time_point now = Clock::now();
        for (bool focusTurn : {true, false}) {
            Budget& budget = focusTurn ? focus_ : others_;
            for (;;) {
                std::erase_if(pending_, [](const Pending& p) {
                    const QAccessibleInterface* element = QAccessible::accessibleInterface(p.id);
                    return element == nullptr || !element->isValid();
                });
                std::optional<std::size_t> best;
                Clock::time_point bestTold = Clock::time_point::max();
                for (std::size_t i = 0; i < pending_.size(); ++i) {
                    QAccessibleInterface* element = QAccessible::accessibleInterface(pending_[i].id);
                    if (pending_[i].notBefore > now || !visible(*element) || focused(*element) != focusTurn)
                        continue;
                    const auto told = lastTold_.constFind(pending_[i].id);
                    const Clock::time_point when = told == lastTold_.cend() ? Clock::time_point::min() : *told;
                    if (!best || when < bestTold || (when == bestTold && pending_[i].order < pending_[*best].order)) {
                        best = i;
                        bestTold = when;
                    }
                }
                if (!best || !budget.take(now)) break;
                deliverWaiting(*best);
            }
        }
        for (auto* told : {&lastTold_, &lastChanged_}) {
            if (told->size() <= 1024) continue;
            for (auto it = told->begin(); it != told->end();)
                it = now - *it > std::chrono::seconds(30) ? told->erase(it) : std::next(it);
        }
        // What is not due yet, or over the budget, goes later; hidden controls' changes wait for
        // them to show (flushShown looks again then).
        schedule();
    }

    std::vector<Pending> pending_;
    std::vector<Shown> shown_;
    bool shownQueued_ = false;
    Moving arriving_;
    Moving leaving_;
    bool moveQueued_ = false;
    Inner inner_;
    bool innerQueued_ = false;
    QHash<const QObject*, QPointer<QObject>> shownWidgets_;
    qsizetype prunedAt_ = 512;
    QTimer timer_;
    Budget others_{AccessibleEventRate::burst, AccessibleEventRate::perSecond};
    Budget focus_{AccessibleEventRate::focusBurst, AccessibleEventRate::focusPerSecond};
    QHash<QAccessible::Id, Clock::time_point> lastTold_;
    QHash<QAccessible::Id, Clock::time_point> lastChanged_;
    quint64 order_ = 0;
    int forwarding_ = 0;
};

void gateHandler(QAccessibleEvent* event) { Gate::instance().handle(event); }

}  // namespace

void installAccessibleEventGate() {
    static const bool installed = [] {
        // Made here, on the main thread, where its timer runs.
        (void)Gate::instance();
        QAccessible::installUpdateHandler(&gateHandler);
        return true;
    }();
    (void)installed;
}

void tellAccessibleExpandedChanged(QWidget& control) {
    installAccessibleEventGate();
    Gate::instance().tellExpanded(control);
}

}  // namespace kova
