/*
 * Provides the parts a settings page is built from: a scrolling page holds a column of cards, a
 * card holds rows, notes and readout lines, and small helpers make the boxes, separators and
 * combos that go inside them. Qt parents own the widgets, mostly assigned when a layout takes them
 * in. Colours travel as a light and dark pair and are resolved with current() only when painted or
 * put in a palette. Many setters compare with the present value first, so a page can call them on
 * each refresh.
 */
#include "features/settings/SettingsComponents.h"
#include "design/ControlAccessibility.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include "design/Panel.h"
#include "design/Symbols.h"
#include "design/UserText.h"

namespace kova {

namespace {

// The page's content paints the canvas, so a short page shows it below its cards.
class CanvasContent : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is resolved at each paint, so no copy of it has to be renewed when the appearance
    // changes.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::canvas.current());
    }
};

// The note's symbol, 11 points, kept on the first line of the text.
class NoteMark : public QWidget {
public:
    // Keeps pointers, not copies: the note that owns the symbol and tint can change them and only
    // has to ask for a repaint. Both must outlive the mark's last paint.
    NoteMark(const std::string* symbol, const KOVA::Color* tint, QWidget* parent)
        : QWidget(parent), symbol_(symbol), tint_(tint) {
        // As tall as one line of the note's text, so the symbol sits on its first line.
        setFixedSize(13, QFontMetrics(KOVA::systemFont(11.5)).height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centres the 12-point box in the line height: at a height of 16 the top is 2. Across, 0.5
        // on the left of a 13-wide widget leaves 0.5 on the right.
        const double top = (height() - 12) / 2.0;
        Symbols::draw(p, QRectF(0.5, top, 12, 12), *symbol_, tint_->current());
    }

private:
    const std::string* symbol_;
    const KOVA::Color* tint_;
};

}  // namespace

// Returns the light and dark pair, not a resolved colour, so the result stays valid across an
// appearance change. The return after the switch serves a value outside the listed ones.
KOVA::Color settingsColor(SettingsTint tint) {
    switch (tint) {
        case SettingsTint::primary:
            return KOVA::Palette::textPrimary;
        case SettingsTint::secondary:
            return KOVA::Palette::textSecondary;
        case SettingsTint::tertiary:
            return KOVA::Palette::textTertiary;
        case SettingsTint::success:
            return KOVA::Palette::success;
        case SettingsTint::warning:
            return KOVA::Palette::warning;
        case SettingsTint::danger:
            return KOVA::Palette::danger;
    }
    return KOVA::Palette::textPrimary;
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

TokenText::TokenText(const QString& text, const QFont& font, KOVA::Color color, bool wrap, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(font);
    setWordWrap(wrap);
    // Text is shown as written; otherwise QLabel would guess the format and could treat a name
    // containing tags as rich text.
    setTextFormat(Qt::PlainText);
    // Wrapped text starts at the top of whatever height the layout gives it, so a title, its
    // detail and a note's symbol stay on their lines.
    if (wrap) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    applyColor();
    // The palette holds an already resolved colour, so it has to be filled again when the
    // appearance changes. With this as the receiver, the connection ends with the label.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &TokenText::applyColor);
}

void TokenText::setColor(KOVA::Color color) {
    // Both halves are compared, since two colours may agree in the light appearance and differ in
    // the dark one.
    if (color.light == color_.light && color.dark == color_.dark) return;
    color_ = color;
    applyColor();
}

void TokenText::setTextIfChanged(const QString& text) {
    if (text != this->text()) setText(text);
}

void TokenText::applyColor() {
    // Starts from the label's present palette so that the other colour roles are kept.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color_.current());
    p.setColor(QPalette::Text, color_.current());
    setPalette(p);
}

// The column is built on the content widget, so content_ must be initialised before column_.
// setWidget then hands the content to the scroll area, and as a resizable widget it follows the
// viewport's width, which is needed with the horizontal bar switched off.
SettingsPage::SettingsPage(const QString& identifier, QWidget* parent)
    : SettlingScrollArea(parent), content_(new CanvasContent), column_(new QVBoxLayout(content_)) {
    setObjectName(identifier);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);
    // Takes the spare height below the cards. addWidget() relies on it being the last item of the
    // column.
    column_->addStretch(1);
    setWidget(content_);
}

void SettingsPage::addWidget(QWidget* widget) {
    // Inserts before the closing stretch: with two cards the column has three items, so the third
    // card goes in at index 2.
    column_->insertWidget(column_->count() - 1, widget);
}

// The title sits above the panel in an outer column, and the rows go inside the panel without
// spacing because they bring their own margins.
SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QWidget(parent), panel_(new Panel(0)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionLabel(title, this));
    column->addWidget(panel_);
    panel_->contentLayout()->setSpacing(0);
    // Maximum stops the card from growing past its size hint, so spare height goes to the page's
    // stretch and not into the cards.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void SettingsCard::addWidget(QWidget* widget) {
    panel_->addWidget(widget);
}

void SettingsCard::insertWidget(int index, QWidget* widget) {
    // The index counts items of the panel's content layout; the title label is outside it and does
    // not count.
    panel_->contentLayout()->insertWidget(index, widget);
}

// The text column takes the free width and the control keeps its own at the right. A null control
// gives a row of text only.
SettingsRow::SettingsRow(const QString& title, const QString& detail, bool divider, QWidget* control,
                         QWidget* parent)
    : QWidget(parent),
      title_(new TokenText(title, KOVA::systemFont(13, QFont::Medium), KOVA::Palette::textPrimary, true)),
      detail_(new TokenText(detail, KOVA::systemFont(11.5), KOVA::Palette::textSecondary, true)),
      line_(new QHBoxLayout(this)),
      divider_(divider) {
    // The extra pixel at the bottom makes room for the divider line, so the text keeps 10 clear of
    // it.
    line_->setContentsMargins(14, 10, 14, divider ? 11 : 10);
    line_->setSpacing(16);
    auto* leading = new QVBoxLayout;
    leading->setSpacing(3);
    leading->addWidget(title_);
    leading->addWidget(detail_);
    leading->addStretch(1);
    detail_->setVisible(!detail.isEmpty());
    line_->addLayout(leading, 1);
    if (control != nullptr) line_->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
    setAccessibleName(title);
}

void SettingsRow::setTitle(const QString& title) {
    title_->setTextIfChanged(title);
    // The accessible name was set from the title at construction and has to follow it here.
    setAccessibleName(title);
}

void SettingsRow::setDetail(const QString& detail) {
    detail_->setTextIfChanged(detail);
    // A hidden label takes no place in the layout, so a row without detail closes up around its
    // title.
    detail_->setVisible(!detail.isEmpty());
}

void SettingsRow::setDivider(bool divider) {
    if (divider == divider_) return;
    divider_ = divider;
    // The margin depends on the flag, so both change together, by the same rule as in the
    // constructor.
    line_->setContentsMargins(14, 10, 14, divider ? 11 : 10);
    update();
}

void SettingsRow::paintEvent(QPaintEvent*) {
    if (!divider_) return;
    QPainter p(this);
    p.fillRect(QRect(14, height() - 1, width() - 14, 1), KOVA::Palette::hairline.current());
}

SettingsNote::SettingsNote(const QString& text, const std::string& symbol, KOVA::Color tint, QWidget* parent)
    : QWidget(parent),
      text_(new TokenText(text, KOVA::systemFont(11.5), KOVA::Palette::textSecondary, true)),
      symbol_(symbol),
      tint_(tint) {
    // Its text, heard once: the symbol beside it says nothing of its own.
    makeAccessibleText(*this);
    // The mark gets the addresses of this note's members and reads them at each paint.
    mark_ = new NoteMark(&symbol_, &tint_, this);
    mark_->setAccessibleName(QString());
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 10, 14, 10);
    line->setSpacing(8);
    line->addWidget(mark_, 0, Qt::AlignTop);
    line->addWidget(text_, 1);
    setAccessibleName(text);
}

void SettingsNote::setText(const QString& text) {
    text_->setTextIfChanged(text);
    setAccessibleName(text);
}

void SettingsNote::setSymbol(const std::string& symbol, KOVA::Color tint) {
    if (symbol == symbol_ && tint.light == tint_.light && tint.dark == tint_.dark) return;
    symbol_ = symbol;
    tint_ = tint;
    // A repaint is enough, because the mark looks up the new symbol and tint through its pointers.
    mark_->update();
}

SettingsReadout::SettingsReadout(const QString& label, const QString& value, KOVA::Color tint,
                                 QWidget* parent)
    : QWidget(parent) {
    // One element whose two lines are not read again on their own.
    makeAccessibleReadout(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Only the visible caption is in capitals: "State" is drawn as "STATE", while the accessible
    // name below keeps the label as given. No member is kept for it, since it does not change
    // later.
    auto* caption =
        new TokenText(label.toUpper(), KOVA::Typeface::label(), KOVA::Palette::textTertiary, false);
    value_ = new TokenText(value, KOVA::systemFont(15, QFont::DemiBold), tint, false);
    column->addWidget(caption);
    column->addWidget(value_);
    setAccessibleName(label);
    setAccessibleValue(*this, value);
}

// The accessible value is separate from the label's text, so both have to be set.
void SettingsReadout::setValue(const QString& value) {
    value_->setTextIfChanged(value);
    setAccessibleValue(*this, value);
}

void SettingsReadout::makeRunning() { makeAccessibleRunningReadout(*this); }

void SettingsReadout::setTint(KOVA::Color tint) {
    value_->setColor(tint);
}

Divider* settingsSeparator(QWidget* parent) {
    auto* line = new Divider(Qt::Horizontal, parent);
    // The same 14 as the left margin of a row, so separators line up with the dividers rows draw
    // themselves.
    line->setLeadingInset(14);
    return line;
}

SettingsMark::SettingsMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
}

void SettingsMark::set(const std::string& symbol, KOVA::Color tint) {
    if (symbol == symbol_ && tint.light == tint_.light && tint.dark == tint_.dark) return;
    symbol_ = symbol;
    tint_ = tint;
    update();
}

void SettingsMark::paintEvent(QPaintEvent*) {
    // With an empty symbol nothing is drawn, but the fixed 14 by 14 size still holds the place, so
    // text beside it does not shift when a symbol appears.
    if (symbol_.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One point in from each side leaves 12 by 12 for the symbol.
    Symbols::draw(p, QRectF(rect()).adjusted(1, 1, -1, -1), symbol_, tint_.current());
}

// Gives a control a column of fixed width and pushes it to the right end with the stretch. The box
// has no parent until a layout takes it, so the caller must place it.
QWidget* boxed(QWidget* control, int width) {
    auto* box = new QWidget;
    box->setFixedWidth(width);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(control);
    return box;
}

QWidget* readoutLine(const std::vector<SettingsReadout*>& readouts, const QString& identifier,
                     QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(identifier);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(16);
    // Adding a readout to this layout makes the line its parent, whatever parent it had before.
    for (SettingsReadout* readout : readouts) row->addWidget(readout);
    row->addStretch(1);
    return line;
}

namespace {

// Draws a choice longer than the box shortened with "…" rather than cut off mid-letter.
class ElidingCombo : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // The style is asked for the text field because the room taken by the arrow and frame
        // differs between styles.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Only the copy in the style option is shortened; the item keeps its full text. The lower
        // bound of 0 covers a field narrower than the 2 pixels taken off.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width() - 2));
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

QComboBox* settingsCombo(const QString& identifier, const QString& accessibleName, int width,
                         QWidget* parent) {
    auto* box = new ElidingCombo(parent);
    box->setObjectName(identifier);
    box->setAccessibleName(accessibleName);
    box->setFixedWidth(width);
    // Keeps the size hint from depending on the length of the items, in line with the fixed width.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A name longer than the box (a device's description) is shortened in it and read whole in
    // the tooltip, as in the open list.
    box->setProperty("kovaElides", true);
    // Also runs when the first item is added to an empty box, since that item becomes the current
    // one.
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box](const QString& text) { box->setToolTip(UserText::toolTip(text)); });
    return box;
}

}  // namespace kova

#include "moc_SettingsComponents.cpp"
