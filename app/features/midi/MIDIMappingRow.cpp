/*
 * Shows one MIDI mapping as a line of widgets and sends the user's edits to the controller. The
 * constructor builds the widgets and wires them; `show` then fills them from a mapping and
 * remembers its id, which the handlers read when they fire. No handler changes a mapping held by
 * the row: each passes the id and the new value to the controller. Number fields commit when
 * editing finishes, then read the controller's draft back, so they end on the stored value. `show`
 * has to run before any edit, since until then there is no mapping id to send.
 */
#include "features/midi/MIDIMappingRow.h"
#include "design/ControlAccessibility.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIParts.h"
#include "features/midi/MIDIText.h"

namespace kova {

namespace {

// Indexed by the combo box row when the user picks a mode, while `show` selects a row by casting
// the mode to int. Both directions agree only if this order follows the enumerators' numeric
// values.
constexpr MIDIMappingMode modes[] = {MIDIMappingMode::absolute, MIDIMappingMode::relative,
                                     MIDIMappingMode::toggle, MIDIMappingMode::trigger,
                                     MIDIMappingMode::momentary};
// The same rule holds here: the row number, the position in this array and the enumerator's
// numeric value have to be equal.
constexpr MIDIRelativeEncoding encodings[] = {MIDIRelativeEncoding::twosComplement,
                                              MIDIRelativeEncoding::signedBit,
                                              MIDIRelativeEncoding::binaryOffset};

// A typed number, or nothing for text that is not a finite number in the user's locale (or in
// plain C notation).
std::optional<double> typedNumber(const QString& text) {
    bool ok = false;
    double v = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok) v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Return in a field commits the field; the screen's window-wide Return ("Add Mapping") never
// takes it from there.
class FieldKeepsReturn : public QObject {
public:
    using QObject::QObject;

protected:
    // Qt sends ShortcutOverride before it tries shortcuts. Accepting it makes the key arrive as an
    // ordinary key press, so the line edit sees Return and emits editingFinished. Other keys pass
    // through and keep their shortcuts.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QLineEdit* numberField(const QString& placeholder, int width, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    // The filter is a child of the field it watches, so the two are destroyed together.
    field->installEventFilter(new FieldKeepsReturn(field));
    field->setPlaceholderText(placeholder);
    field->setFixedWidth(width);
    field->setFont(KOVA::systemFont(11));
    field->setAlignment(Qt::AlignRight);
    return field;
}

void setTextKeepingTyping(QLineEdit* field, const QString& text) {
    // A field being typed in keeps what the user types; it shows the stored value when left.
    if (field->hasFocus() || field->text() == text) return;
    // `setText` moves the caret to the end and resets the modified flag, which is why an equal
    // text is skipped above.
    const QSignalBlocker block(field);
    field->setText(text);
}

QString sensitivityText(double value) {
    return QLocale().toString(value, 'f', 2).remove(QRegularExpression(QStringLiteral("[.,]?0+$")));
}

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a new enumerator;
// it needs an entry in `modes` as well. A value outside the enum gives an empty string.
QString MIDIMappingRow::modeText(MIDIMappingMode mode) {
    switch (mode) {
        case MIDIMappingMode::absolute:
            return QStringLiteral("Absolute");
        case MIDIMappingMode::relative:
            return QStringLiteral("Relative");
        case MIDIMappingMode::toggle:
            return QStringLiteral("Toggle");
        case MIDIMappingMode::trigger:
            return QStringLiteral("Trigger");
        case MIDIMappingMode::momentary:
            return QStringLiteral("Momentary");
    }
    return {};
}

QString MIDIMappingRow::encodingText(MIDIRelativeEncoding encoding) {
    switch (encoding) {
        case MIDIRelativeEncoding::twosComplement:
            return QStringLiteral("Two's complement");
        case MIDIRelativeEncoding::signedBit:
            return QStringLiteral("Signed bit");
        case MIDIRelativeEncoding::binaryOffset:
            return QStringLiteral("Offset 64");
    }
    return {};
}

// Builds what each mapping needs: the main line and an empty layout for issues below it. The
// encoder line is left to `buildRelativeLine`. The handlers capture `this` rather than an id, so
// they follow whichever mapping `show` set last.
MIDIMappingRow::MIDIMappingRow(MIDIController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 7);
    column->setSpacing(4);

    auto* main = new QHBoxLayout();
    main->setSpacing(8);
    auto* controlCell = new QWidget(this);
    controlCell->setFixedWidth(controlWidth);
    auto* controlLine = new QHBoxLayout(controlCell);
    controlLine->setContentsMargins(0, 0, 0, 0);
    controlLine->setSpacing(5);
    control_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, controlCell);
    // The fixed cell cannot hold "Waiting…" beside a text such as "Note C1 ch 1" on one line:
    // the text wraps rather than being cut.
    control_->setMaximumLines(2);
    controlLine->addWidget(control_, 1);
    learn_ = new MIDILearnButton(controlCell);
    learn_->setFixedHeight(18);
    // One button starts and cancels learning. `learning_` is what the last `show` found, so the
    // click does what the button's text says.
    connect(learn_, &QPushButton::clicked, this, [this] {
        if (learning_)
            controller_.cancelLearn();
        else
            controller_.beginLearn(MIDILearnTarget::forMapping(id_));
    });
    controlLine->addWidget(learn_);
    main->addWidget(controlCell);

    auto* targetCell = new QHBoxLayout();
    targetCell->setSpacing(6);
    target_ =
        new MIDITargetMenu([this](const std::string& target) { controller_.setTarget(id_, target); }, this);
    targetCell->addWidget(target_);
    kind_ = new MIDIChip(QString(), {}, KOVA::Palette::textTertiary, KOVA::systemFont(9.5, QFont::Medium), 15,
                         6, this);
    targetCell->addWidget(kind_);
    targetCell->addStretch(1);
    main->addLayout(targetCell, 1);

    mode_ = new QComboBox(this);
    mode_->setFixedWidth(modeWidth);
    mode_->setFont(KOVA::systemFont(11));
    for (MIDIMappingMode m : modes) mode_->addItem(modeText(m));
    // `activated` comes from a user's choice and not from `setCurrentIndex`, so filling the row
    // does not write back to the controller.
    connect(mode_, &QComboBox::activated, this, [this](int i) {
        const MIDIMappingMode m = modes[i];
        controller_.update(id_, [m](MIDIMapping& mapping) { mapping.mode = m; });
    });
    main->addWidget(mode_);

    min_ = numberField(QStringLiteral("0"), percentWidth, this);
    // Emitted on Return and when the field loses focus, so one edit can arrive here twice;
    // `commitPercent` uses the modified flag to tell them apart.
    connect(min_, &QLineEdit::editingFinished, this, [this] { commitPercent(min_, false); });
    main->addWidget(min_);
    max_ = numberField(QStringLiteral("100"), percentWidth, this);
    connect(max_, &QLineEdit::editingFinished, this, [this] { commitPercent(max_, true); });
    main->addWidget(max_);

    // Centres nothing: the box sits at the left of a cell of fixed width, which keeps it under its
    // heading. The member is set through the reference, so the call has to come before the
    // `connect` that uses it.
    const auto checkCell = [&](QCheckBox*& box, int width, const QString& title, const QString& tip) {
        auto* cell = new QWidget(this);
        cell->setFixedWidth(width);
        auto* l = new QHBoxLayout(cell);
        l->setContentsMargins(0, 0, 0, 0);
        box = new QCheckBox(cell);
        box->setToolTip(tip);
        box->setProperty("title", title);
        l->addWidget(box);
        l->addStretch(1);
        main->addWidget(cell);
    };
    checkCell(
        invert_, invertWidth, QStringLiteral("Invert"),
        QStringLiteral(
            "Faders: mirrors the control. Encoders: reverses direction. Buttons: swaps press and release."));
    // Unlike `activated`, `toggled` also fires when code calls `setChecked`. `show` therefore has
    // to block this signal, or displaying a mapping would send an update.
    connect(invert_, &QCheckBox::toggled, this,
            [this](bool on) { controller_.update(id_, [on](MIDIMapping& m) { m.invert = on; }); });
    checkCell(soft_, softWidth, QStringLiteral("Soft takeover"),
              QStringLiteral(
                  "Soft takeover: the control does nothing until it reaches the value shown on screen, so "
                  "nothing jumps."));
    connect(soft_, &QCheckBox::toggled, this,
            [this](bool on) { controller_.update(id_, [on](MIDIMapping& m) { m.softTakeover = on; }); });

    delete_ = new QToolButton(this);
    delete_->setAutoRaise(true);
    UserText::markDestructive(delete_);
    delete_->setFixedSize(deleteWidth, 20);
    // The colour is baked into the pixmap, so the icon has to be drawn again when the appearance
    // changes. With the button as the connection's context, the connection ends when the button is
    // destroyed.
    const auto tintDelete = [this] {
        delete_->setIcon(QIcon(Symbols::pixmap("trash", 11, KOVA::Palette::danger.current(),
                                               delete_->devicePixelRatioF())));
    };
    tintDelete();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, delete_,
            tintDelete);
    connect(delete_, &QToolButton::clicked, this, [this] { controller_.removeMapping(id_); });
    main->addWidget(delete_);
    column->addLayout(main);

    issueLines_ = new QVBoxLayout();
    issueLines_->setContentsMargins(indent, 0, 0, 0);
    issueLines_->setSpacing(2);
    column->addLayout(issueLines_);
}

// Object names count from 0 and accessible names from 1: the row at index 2 has "midi-row-2-min"
// and is read out as mapping 3.
void MIDIMappingRow::name(QWidget* widget, const char* suffix) {
    widget->setObjectName(QStringLiteral("midi-row-%1-%2").arg(index_).arg(QString::fromLatin1(suffix)));
}

// Called from `show` once at most for a row, while `relative_` is null. Later changes of mode hide
// or show the line instead of making it again.
void MIDIMappingRow::buildRelativeLine() {
    relative_ = new QWidget(this);
    auto* rel = new QHBoxLayout(relative_);
    rel->setContentsMargins(indent, 0, 0, 0);
    rel->setSpacing(8);
    rel->addWidget(new TokenLabel(QStringLiteral("Encoder sends"), KOVA::systemFont(11),
                                  KOVA::Palette::textTertiary, relative_));
    encoding_ = new QComboBox(relative_);
    encoding_->setFont(KOVA::systemFont(11));
    encoding_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (MIDIRelativeEncoding e : encodings) encoding_->addItem(encodingText(e));
    connect(encoding_, &QComboBox::activated, this, [this](int i) {
        const MIDIRelativeEncoding e = encodings[i];
        controller_.update(id_, [e](MIDIMapping& m) { m.relativeEncoding = e; });
    });
    rel->addWidget(encoding_);
    rel->addWidget(new TokenLabel(QStringLiteral("Sensitivity"), KOVA::systemFont(11),
                                  KOVA::Palette::textTertiary, relative_));
    sensitivity_ = numberField(QStringLiteral("1"), 56, relative_);
    sensitivity_->setToolTip(
        QStringLiteral("One encoder step moves the value by sensitivity / 127 of its range."));
    connect(sensitivity_, &QLineEdit::editingFinished, this, &MIDIMappingRow::commitSensitivity);
    rel->addWidget(sensitivity_);
    rel->addStretch(1);
    // Between the main line and the issue lines.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, relative_);
    nameRelativeLine();
}

// Needs both the line and a real index, and these can come in either order. So it is called when
// the line is built and again when the index changes; the call that comes too early does nothing.
void MIDIMappingRow::nameRelativeLine() {
    if (!relative_ || index_ < 0) return;
    const QString n = QString::number(index_ + 1);
    name(encoding_, "encoding");
    name(sensitivity_, "sensitivity");
    encoding_->setAccessibleName(QStringLiteral("Relative encoding of mapping ") + n);
    sensitivity_->setAccessibleName(QStringLiteral("Sensitivity of mapping ") + n);
}

// Runs in a fixed order: the id first, since the learning test compares against it; then the
// index, since names are made from it; then the encoder line, before its widgets are filled.
// Returns true only on the call that builds that line; hiding or showing it later returns false.
bool MIDIMappingRow::show(int index, const MIDIMapping& mapping, const std::vector<std::string>& issues) {
    id_ = mapping.id;
    const bool learning =
        controller_.learning() && *controller_.learning() == MIDILearnTarget::forMapping(id_);
    // Names depend on the index alone, so they are renewed only when the row moves, for example
    // after a row above is deleted. Issue lines already present are renamed too, as they may not
    // be rebuilt below.
    if (index != index_) {
        index_ = index;
        const QString n = QString::number(index + 1);
        setObjectName(QStringLiteral("midi-row-%1").arg(index));
        name(learn_, "learn");
        name(target_, "target");
        name(mode_, "mode");
        name(min_, "min");
        name(max_, "max");
        name(invert_, "invert");
        name(soft_, "soft");
        name(delete_, "delete");
        learn_->setAccessibleName(QStringLiteral("MIDI Learn for mapping ") + n);
        mode_->setAccessibleName(QStringLiteral("Mode of mapping ") + n);
        min_->setAccessibleName(QStringLiteral("Minimum of mapping ") + n + QStringLiteral(", percent"));
        max_->setAccessibleName(QStringLiteral("Maximum of mapping ") + n + QStringLiteral(", percent"));
        invert_->setAccessibleName(QStringLiteral("Invert mapping ") + n);
        soft_->setAccessibleName(QStringLiteral("Soft takeover for mapping ") + n);
        delete_->setAccessibleName(QStringLiteral("Delete mapping ") + n);
        nameRelativeLine();
        for (int i = 0; i < issueLines_->count(); ++i)
            if (QWidget* w = issueLines_->itemAt(i)->widget()) name(w, "issue");
    }

    const QString controlText = QString::fromStdString(MIDIText::control(mapping.control));
    control_->setText(controlText);
    control_->setToolTip(mapping.control.kind == MIDIControlID::Kind::note
                             ? QStringLiteral("Note number %1").arg(mapping.control.number)
                             : QString());
    // The empty text covers the first call, when `learning_` is already false and would hide the
    // need for a label. `update` is called because `paintEvent` tints the row while learning.
    if (learning != learning_ || learn_->text().isEmpty()) {
        learning_ = learning;
        learn_->setText(learning ? QStringLiteral("Waiting\u2026") : QStringLiteral("Learn"));
        learn_->setLearning(learning);
        update();
    }
    setAccessibleValue(*learn_, learning ? QStringLiteral("waiting for a control") : controlText);

    target_->setTarget(mapping.target);
    // A target that is not found gives null, and then the chip is hidden rather than left with the
    // previous target's kind.
    if (const ControlTarget* t = ControlTargets::target(mapping.target)) {
        kind_->set(MIDITargetMenu::kindWord(t->kind), {}, KOVA::Palette::textTertiary);
        kind_->setVisible(true);
    } else {
        kind_->setVisible(false);
    }

    const bool button = mapping.mode == MIDIMappingMode::toggle || mapping.mode == MIDIMappingMode::trigger ||
                        mapping.mode == MIDIMappingMode::momentary;
    const bool relative = mapping.mode == MIDIMappingMode::relative;
    const bool madeRelativeLine = relative && !relative_;
    if (madeRelativeLine) buildRelativeLine();
    {
        // The check boxes would otherwise report these changes as user edits and send them back to
        // the controller.
        const QSignalBlocker b1(mode_), b2(invert_), b3(soft_);
        mode_->setCurrentIndex(static_cast<int>(mapping.mode));
        invert_->setChecked(mapping.invert);
        soft_->setChecked(mapping.softTakeover);
    }
    setTextKeepingTyping(min_, QString::number(MIDIController::percentOf(mapping.minValue)));
    setTextKeepingTyping(max_, QString::number(MIDIController::percentOf(mapping.maxValue)));
    // The range can be edited in absolute and relative mode. The three button modes keep their
    // stored limits on view but locked.
    min_->setEnabled(!button);
    max_->setEnabled(!button);
    // Only an absolute mapping driven by something other than a note can use soft takeover. The
    // box keeps its stored state while disabled.
    soft_->setEnabled(mapping.mode == MIDIMappingMode::absolute &&
                      mapping.control.kind != MIDIControlID::Kind::note);
    // Tests the widget, not the mode: a line made earlier is kept up to date and then hidden when
    // the mapping is no longer relative.
    if (relative_) {
        {
            const QSignalBlocker block(encoding_);
            encoding_->setCurrentIndex(static_cast<int>(mapping.relativeEncoding));
        }
        setTextKeepingTyping(sensitivity_, sensitivityText(mapping.sensitivity));
        relative_->setVisible(relative);
    }

    if (issues != issues_) {
        issues_ = issues;
        // `takeAt` hands over the layout item but not its widget, so both are deleted here. Equal
        // issues skip all this and the lines stay as they are.
        while (QLayoutItem* item = issueLines_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const std::string& issue : issues_) {
            auto* line = new SymbolText(this);
            line->setSymbol("exclamationmark.triangle.fill");
            line->setText(QString::fromStdString(issue));
            line->setColor(KOVA::Palette::warning);
            line->setFont(KOVA::systemFont(11));
            name(line, "issue");
            issueLines_->addWidget(line);
        }
    }
    shown_ = mapping;
    return madeRelativeLine;
}

// Sends a typed percentage to the controller, then replaces the text with what the draft holds.
// The write is done here because after Return the field still has focus, and
// `setTextKeepingTyping` would leave it alone.
void MIDIMappingRow::commitPercent(QLineEdit* field, bool maximum) {
    // Leaving a field without typing is no edit.
    if (!field->isModified()) return;
    // Cleared before the controller is called, so a second editingFinished for the same edit, such
    // as the loss of focus after Return, stops at the test above.
    field->setModified(false);
    if (const auto typed = typedNumber(field->text())) {
        if (maximum)
            controller_.setMaxPercent(id_, *typed);
        else
            controller_.setMinPercent(id_, *typed);
    }
    // Shows what is stored: a limited value, or the old one after text that is not a number.
    if (const auto& draft = controller_.draft())
        for (const MIDIMapping& m : draft->mappings)
            if (m.id == id_) {
                const QSignalBlocker block(field);
                field->setText(QString::number(MIDIController::percentOf(maximum ? m.maxValue : m.minValue)));
            }
}

// Same steps as `commitPercent`: text that is not a number sends nothing, and the field goes back
// to the stored value. The null test is for rows whose encoder line was never made.
void MIDIMappingRow::commitSensitivity() {
    if (!sensitivity_ || !sensitivity_->isModified()) return;
    sensitivity_->setModified(false);
    if (const auto typed = typedNumber(sensitivity_->text())) controller_.setSensitivity(id_, *typed);
    if (const auto& draft = controller_.draft())
        for (const MIDIMapping& m : draft->mappings)
            if (m.id == id_) {
                const QSignalBlocker block(sensitivity_);
                sensitivity_->setText(sensitivityText(m.sensitivity));
            }
}

// The divider is painted last so that it lies over the learning tint, on the bottom pixel row of
// the widget.
void MIDIMappingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (learning_) {
        QColor tint = KOVA::Palette::accent.current();
        tint.setAlphaF(0.08);
        p.fillRect(rect(), tint);
    }
    // The list's divider after every row.
    p.fillRect(QRect(0, height() - 1, width(), 1), KOVA::Palette::hairline.current());
}

}  // namespace kova

#include "moc_MIDIMappingRow.cpp"
