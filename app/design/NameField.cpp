#include "design/NameField.h"

#include <QEvent>
#include <QLineEdit>
#include <QToolTip>
#include <QValidator>

#include "design/ControlAccessibility.h"
#include "files/NameRule.h"

namespace kova::NameField {

namespace {

// The validator sees every edit of the field's text, whichever way it came (a paste from the
// keyboard, the context menu or the middle button, a drop, an input method); the event filter
// tells which way, so that the refusal names the act not carried out.
class NulGuard final : public QValidator {
public:
    explicit NulGuard(QLineEdit* field) : QValidator(field), field_(field) { field->installEventFilter(this); }

    State validate(QString& input, int& position) const override {
        (void)position;
        if (!input.contains(QChar(0))) return Acceptable;
        refuse();
        return Invalid;
    }

    const QString& lastRefusal() const { return lastRefusal_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_) {
            switch (event->type()) {
                case QEvent::Drop: way_ = Way::drop; break;
                case QEvent::InputMethod: way_ = Way::typing; break;
                case QEvent::KeyPress:
                case QEvent::MouseButtonPress:
                case QEvent::ContextMenu:
                case QEvent::DragEnter: way_ = Way::paste; break;
                default: break;
            }
        }
        return QValidator::eventFilter(watched, event);
    }

private:
    // A NUL cannot be typed on a keyboard (the field takes no control character from a key):
    // it comes with a paste, a drop or an input method.
    enum class Way { paste, drop, typing };

    void refuse() const {
        const QString act = way_ == Way::drop     ? QStringLiteral("Not dropped: ")
                            : way_ == Way::typing ? QStringLiteral("Not typed: ")
                                                  : QStringLiteral("Not pasted: ");
        lastRefusal_ = act + QString::fromStdString(NameRule::nulRefusalAfterColon());
        QToolTip::showText(field_->mapToGlobal(QPoint(0, field_->height())), lastRefusal_, field_);
        // Heard too: a screen reader reads no tooltip that nobody points at.
        announce(*field_, lastRefusal_);
    }

    QLineEdit* field_;
    Way way_ = Way::paste;
    mutable QString lastRefusal_;
};

}  // namespace

void guard(QLineEdit* field) { field->setValidator(new NulGuard(field)); }

QString lastRefusal(const QLineEdit* field) {
    const auto* nulGuard = dynamic_cast<const NulGuard*>(field->validator());
    return nulGuard != nullptr ? nulGuard->lastRefusal() : QString();
}

}  // namespace kova::NameField
