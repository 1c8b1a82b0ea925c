/*
 * Provides the small widgets of the recording screen: a titled read-out, a wrapping note, a
 * two-line path and a bordered button. The note and the button fetch their colours on each paint,
 * while the path label stores them in its palette and renews them when the appearance changes. The
 * path label keeps the real path apart from the text it draws, lays that text out again when path
 * or width changes, and sends its copy actions through one function that maps a selection back to
 * the path.
 */
#include "features/recording/RecordingParts.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "design/ControlAccessibility.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"

namespace kova {

namespace {
// Used both for measuring and for painting a note; if the two differed, text would wrap
// differently from the height reserved for it.
constexpr int recordingSymbolSide = 13;
constexpr int symbolGap = 6;
}  // namespace

QWidget* readoutGroup(QWidget* title, QWidget* value, const QString& name, int spacing, Qt::Alignment alignment,
                      QWidget* parent) {
    auto* group = new QWidget(parent);
    makeAccessibleReadout(*group);
    group->setAccessibleName(name);
    auto* lines = new QVBoxLayout(group);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(spacing);
    // Both become children of the group, which is how `showReadoutValue` finds the element through
    // the value's parent.
    title->setParent(group);
    value->setParent(group);
    lines->addWidget(title, 0, alignment);
    lines->addWidget(value, 0, alignment);
    return group;
}

RecordingNote::RecordingNote(std::string symbol, KOVA::Color color, QFont font, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), font_(std::move(font)) {
    makeAccessibleText(*this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A narrower note wraps onto more lines, so its height has to be asked for by width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RecordingNote::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    setAccessibleName(text);
    // New text may need another number of lines; a repaint alone would keep the old height.
    updateGeometry();
    update();
}

QRect RecordingNote::textRect(int width) const {
    // Symbol and gap take 19 pixels, so a width of 360 leaves 341 for text. The floor of 20 keeps
    // the width positive in a very narrow note, and the height of 10000 below is only a generous
    // bound.
    const int textWidth = std::max(width - recordingSymbolSide - symbolGap, 20);
    const QFontMetrics metrics(font_);
    return metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text_);
}

int RecordingNote::heightForWidth(int width) const {
    return std::max(textRect(width).height(), recordingSymbolSide);
}

QSize RecordingNote::sizeHint() const { return {360, heightForWidth(360)}; }

void RecordingNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = color_.current();
    const QFontMetrics metrics(font_);
    const int top = std::max(0, (metrics.height() - recordingSymbolSide) / 2);
    Symbols::draw(p, QRectF(0, top, recordingSymbolSide, recordingSymbolSide), symbol_, color);
    p.setFont(font_);
    p.setPen(color);
    p.drawText(QRect(recordingSymbolSide + symbolGap, 0, width() - recordingSymbolSide - symbolGap, height()),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

RecordingPathText::RecordingPathText(QWidget* parent)
    : QLabel(parent), font_(KOVA::systemFont(10.5, QFont::Normal, true)) {
    setFont(font_);
    // The path's length has no say in the width, so a long path cannot widen the panel; the text
    // adapts to the width given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
    // `relayout` puts in the line breaks itself, and a second wrapping by the label could add
    // more.
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    applyColors();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &RecordingPathText::applyColors);
}

void RecordingPathText::applyColors() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, KOVA::Palette::textSecondary.current());
    palette.setColor(QPalette::Text, KOVA::Palette::textSecondary.current());
    setPalette(palette);
}

void RecordingPathText::setPath(const QString& path) {
    if (path_ == path) return;
    path_ = path;
    // Only the drawn form is measured and shortened; `path_` stays as given for copying and for
    // assistive technology.
    drawn_ = UserText::name(path);
    setToolTip(UserText::toolTip(drawn_));
    setAccessibleName(path);
    relayout();
}

QString RecordingPathText::shown(int width) const {
    if (UserText::lines(drawn_, font_, width).size() <= 2) return drawn_;
    // The longest middle-shortened form that still takes two lines.
    const QFontMetricsF metrics(font_);
    // Halves the range between a room that fits and one taken as too wide, until they are within a
    // pixel. The search starts at twice the width, the most two lines can hold: for 200 pixels it
    // starts at 0 to 400 and takes nine steps.
    double fits = 0;
    double fails = 2.0 * std::max(width, 1);
    while (fails - fits > 1) {
        const double room = (fits + fails) / 2;
        if (UserText::lines(metrics.elidedText(drawn_, Qt::ElideMiddle, room), font_, width).size() <= 2)
            fits = room;
        else
            fails = room;
    }
    return metrics.elidedText(drawn_, Qt::ElideMiddle, fits);
}

QStringList RecordingPathText::lines(int width) const { return UserText::lines(shown(width), font_, width); }

void RecordingPathText::relayout() {
    const QString text = lines(width()).join(QLatin1Char('\n'));
    // Setting the text again would drop the user's selection, so a resize that changes no line
    // leaves the label alone.
    if (text != this->text()) setText(text);
}

QString RecordingPathText::copiedText() const {
    QString selected = selectedText();
    // Qt reports a line break in a selection as a paragraph separator; without this a full
    // selection of two lines would never equal the label's text.
    selected.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    if (selected == text()) return path_;
    // The line break is ours, not the path's.
    return selected.remove(QLatin1Char('\n'));
}

QSize RecordingPathText::sizeHint() const {
    const QFontMetrics metrics(font_);
    // Two lines are reserved even for a short path, so the height stays the same when the path
    // changes.
    return {240, metrics.lineSpacing() * 2};
}

void RecordingPathText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void RecordingPathText::keyPressEvent(QKeyEvent* event) {
    // Handled before the label's own copy, which would take the shortened text with its line
    // break.
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        QGuiApplication::clipboard()->setText(copiedText());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void RecordingPathText::contextMenuEvent(QContextMenuEvent* event) {
    // Replaces the label's standard menu so that Copy here also goes through `copiedText`. The
    // menu lives on the stack, and `exec` returns only once it has closed.
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    copy->setEnabled(hasSelectedText());
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(copiedText()); });
    QAction* all = menu.addAction(QStringLiteral("Select All"));
    connect(all, &QAction::triggered, this, [this] { setSelection(0, static_cast<int>(text().size())); });
    menu.exec(event->globalPos());
}

RecordingSmallButton::RecordingSmallButton(std::string symbol, const QString& title, KOVA::Color tint, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tint_(tint) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

QSize RecordingSmallButton::sizeHint() const {
    const QFontMetrics metrics(KOVA::systemFont(11.5));
    // The 5 is the gap between symbol and title, and the 16 below is the side margins. A title 40
    // wide with a symbol gives 45 + 13 + 16 = 74; painting starts it at 26 and leaves 42, enough
    // to show it whole.
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 5;
    const int symbolWidth = symbol_.empty() ? 0 : 13;
    return {textWidth + symbolWidth + 16, 22};
}

void RecordingSmallButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) p.setOpacity(0.4);
    // Half a pixel inwards, so the one-pixel border covers whole pixels instead of blurring across
    // two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, KOVA::Radius::row, KOVA::Radius::row);
    p.fillPath(shape, (isDown() ? KOVA::Palette::hairline : KOVA::Palette::surfaceRaised).current());
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.drawPath(shape);
    const QColor color = tint_.current();
    double x = 8;
    if (!symbol_.empty()) {
        Symbols::draw(p, QRectF(x, (height() - 13) / 2.0, 13, 13), symbol_, color);
        x += 13 + 5;
    }
    p.setPen(color);
    p.setFont(KOVA::systemFont(11.5));
    p.drawText(QRectF(x, 0, width() - x - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kova

#include "moc_RecordingParts.cpp"
