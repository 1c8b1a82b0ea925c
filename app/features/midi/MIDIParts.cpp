/*
 * Draws three small MIDI widgets: a state chip, a Learn pill and a button that opens a menu of
 * control targets. Their setters compare the new state with the stored one and return early when
 * nothing changed, otherwise they store it and schedule a repaint, and the colours are looked up
 * while painting. The target menu takes its entries from groups(), a list built once from
 * ControlTargets::all(). A chosen entry travels out through onChange_ as a target id, and the
 * closed button changes its text when setTarget() is called with a different id.
 */
#include "features/midi/MIDIParts.h"
#include "design/ControlAccessibility.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>

#include "design/ShapeTokens.h"
#include "design/Symbols.h"

namespace kova {

// Font, height and padding are fixed here for the chip's lifetime; set() can change the title,
// symbol and tint only.
MIDIChip::MIDIChip(const QString& title, std::string symbol, KOVA::Color tint, QFont font, double height,
                   double padding, QWidget* parent)
    : QWidget(parent),
      title_(title),
      symbol_(std::move(symbol)),
      tint_(tint),
      font_(std::move(font)),
      height_(height),
      padding_(padding) {
    makeAccessibleText(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title_);
}

// A tint counts as unchanged only when both its light and dark variants match. Title and symbol
// both feed sizeHint(), so a change has to tell the layout as well as repaint.
void MIDIChip::set(const QString& title, const std::string& symbol, KOVA::Color tint) {
    if (title == title_ && symbol == symbol_ && tint.light == tint_.light && tint.dark == tint_.dark) return;
    title_ = title;
    symbol_ = symbol;
    tint_ = tint;
    setAccessibleName(title_);
    updateGeometry();
    update();
}

// Must reserve the same symbol side and 3-point gap that paintEvent() uses, or the title gets cut.
// With padding 6, a font height of 12 and a title 30 wide, the side is round(9.6) = 10 and the
// width 12 + 10 + 3 + 30 = 55, plus 1 for rounding: 56. Without a symbol both side and gap drop
// out.
QSize MIDIChip::sizeHint() const {
    const QFontMetricsF m(font_);
    const double side = symbol_.empty() ? 0 : std::round(m.height() * 0.8);
    const double w = 2 * padding_ + side + (side > 0 ? 3 : 0) + m.horizontalAdvance(title_);
    return QSize(static_cast<int>(std::ceil(w)) + 1, static_cast<int>(height_));
}

void MIDIChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset centres the 1-point pen inside the widget; on the bare rectangle half
    // of the stroke would fall outside and be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor tint = tint_.current();
    const QFontMetricsF m(font_);
    double x = padding_;
    if (!symbol_.empty()) {
        const double side = std::round(m.height() * 0.8);
        Symbols::draw(p, QRectF(x, (height() - side) / 2.0, side, side), symbol_, tint);
        x += side + 3;
    }
    p.setFont(font_);
    p.setPen(tint);
    // The text box runs to the right edge without taking off the right padding, which leaves some
    // slack if the title renders slightly wider than measured.
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
}

// ---- Learn button

MIDILearnButton::MIDILearnButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFont(KOVA::systemFont(10, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, false);  // nothing changes under the pointer
}

// Learning swaps colours but not the text or its size, so a repaint is enough and the layout is
// left alone.
void MIDILearnButton::setLearning(bool learning) {
    if (learning == learning_) return;
    learning_ = learning;
    update();
}

QSize MIDILearnButton::sizeHint() const {
    // The text, the padding either side and the one-point outline round it.
    const QFontMetrics m = fontMetrics();
    // An empty label is measured as four letters, so the button keeps a usable size before it has
    // text. The mnemonic flag matches the one used when drawing: an ampersand that marks a
    // shortcut takes no width.
    const QSize label = m.size(Qt::TextShowMnemonic, text().isEmpty() ? QStringLiteral("XXXX") : text());
    return QSize(label.width() + 2 * (horizontalPadding + 1), label.height() + 2);
}

void MIDILearnButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    // Clamped to half of each side so the corners never overlap and the straight bands below never
    // get a negative length.
    const double r = std::min({KOVA::Radius::row, w / 2, h / 2});

    // The fill reaches the middle of the outline, so no seam shows between them.
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), r - 0.5, r - 0.5);
    p.fillPath(fill, (learning_ ? KOVA::Palette::accent : KOVA::Palette::surfaceRaised).current());

    // The outline: crisp one-point bands along the straight edges, arcs round the corners.
    const QColor line = KOVA::Palette::hairline.current();
    p.setPen(Qt::NoPen);
    p.setBrush(line);
    // The four bands stop r short of each corner, where the arcs take over.
    p.drawRect(QRectF(r, h - 1, w - 2 * r, 1));
    p.drawRect(QRectF(w - 1, r, 1, h - 2 * r));
    p.drawRect(QRectF(0, r, 1, h - 2 * r));
    p.drawRect(QRectF(r, 0, w - 2 * r, 1));
    // Each corner is two eighth arcs, one for each edge it joins: the way Qt rounds a style
    // sheet's border, so the pill looks as it did when a style sheet drew it.
    p.setPen(QPen(line, 1, Qt::SolidLine, Qt::SquareCap));
    p.setBrush(Qt::NoBrush);
    // With r = 5 the box is 9 wide, so the arcs have radius 4.5: the middle line of a one-point
    // outline whose outer radius is 5.
    const double d = 2 * r - 1;  // the arcs' box, on the middle of the outline
    const QRectF topLeft(0.5, 0.5, d, d), topRight(w - 0.5 - d, 0.5, d, d);
    const QRectF bottomLeft(0.5, h - 0.5 - d, d, d), bottomRight(w - 0.5 - d, h - 0.5 - d, d, d);
    // Angles are in sixteenths of a degree, counted counterclockwise from three o'clock, and a
    // negative span runs clockwise. This arc goes from the bottom (270°) to 225°, where the later
    // bottomLeft arc, starting at 180°, meets it.
    p.drawArc(bottomLeft, -90 * 16, -45 * 16);
    p.drawArc(bottomRight, -90 * 16, 45 * 16);
    p.drawArc(topRight, 45 * 16, -45 * 16);
    p.drawArc(bottomRight, 315 * 16, 45 * 16);
    p.drawArc(topLeft, 135 * 16, 45 * 16);
    p.drawArc(bottomLeft, 180 * 16, 45 * 16);
    p.drawArc(topLeft, 135 * 16, -45 * 16);
    p.drawArc(topRight, 45 * 16, 45 * 16);
    p.setRenderHint(QPainter::Antialiasing, false);

    // The same margins sizeHint() adds: 8 on the left and right, 1 above and below. Change both
    // together.
    const QRect inside = rect().adjusted(horizontalPadding + 1, 1, -(horizontalPadding + 1), -1);
    p.setFont(font());
    p.setPen((learning_ ? KOVA::Palette::onTint : KOVA::Palette::textPrimary).current());
    p.drawText(inside, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = inside;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

// ---- Target menu

const std::vector<MIDITargetMenu::Group>& MIDITargetMenu::groups() {
    // Groups hold pointers to the entries of ControlTargets::all(), so those entries must stay
    // alive and in place for as long as this list is used.
    static const std::vector<Group> built = [] {
        std::vector<Group> out;
        for (const ControlTarget& target : ControlTargets::all()) {
            // Searching by name merges targets that are not adjacent: entries of groups A, B, A
            // give two groups, with the first and third entries under A.
            auto found =
                std::find_if(out.begin(), out.end(), [&](const Group& g) { return g.name == target.group; });
            if (found == out.end()) {
                out.push_back(Group{target.group, {}});
                // push_back may reallocate and invalidate the iterator, so it is taken again from
                // the new end.
                found = out.end() - 1;
            }
            found->targets.push_back(&target);
        }
        return out;
    }();
    return built;
}

QString MIDITargetMenu::kindWord(ControlTargetKind kind) {
    switch (kind) {
        case ControlTargetKind::value:
            return QStringLiteral("value");
        case ControlTargetKind::toggle:
            return QStringLiteral("on / off");
        case ControlTargetKind::trigger:
            return QStringLiteral("action");
    }
    // Reached only for a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new kind has no word.
    return {};
}

QString MIDITargetMenu::title(const std::string& target) {
    if (const ControlTarget* t = ControlTargets::target(target))
        return QString::fromStdString(t->group) + QStringLiteral(" \u00B7 ") +
               QString::fromStdString(t->name);
    return target.empty() ? QStringLiteral("Choose a target") : QStringLiteral("Unknown target");
}

// True for an empty id as well as an unknown one; title() is what tells the two apart.
bool MIDITargetMenu::warns(const std::string& target) {
    return ControlTargets::target(target) == nullptr;
}

QString MIDITargetMenu::accessibleValueOf(const std::string& target) {
    const ControlTarget* t = ControlTargets::target(target);
    if (!t) return QStringLiteral("none");
    return QString::fromStdString(t->group) + QStringLiteral(", ") + QString::fromStdString(t->name) +
           QStringLiteral(", ") + kindWord(t->kind);
}

MIDITargetMenu::MIDITargetMenu(std::function<void(const std::string&)> onChange, QWidget* parent)
    : QAbstractButton(parent), onChange_(std::move(onChange)) {
    setFont(KOVA::systemFont(12));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Target"));
    // Set here too because setTarget() returns early for an id equal to the current one, so
    // setting an empty target on a new button would never announce "none".
    setAccessibleValue(*this, accessibleValueOf(target_));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this,
            [this] { menu()->popup(mapToGlobal(QPoint(0, height()))); });
}

// Does not call onChange_, so an owner can push its state in without getting a callback.
void MIDITargetMenu::setTarget(const std::string& target) {
    if (target == target_) return;
    target_ = target;
    setAccessibleValue(*this, accessibleValueOf(target_));
    updateGeometry();
    update();
}

// The entries do not depend on the current target, so one menu serves every later opening. It is a
// child of the button and is deleted with it.
QMenu* MIDITargetMenu::menu() {
    if (menu_) return menu_;
    menu_ = new QMenu(this);
    for (const Group& group : groups()) {
        QMenu* sub = menu_->addMenu(QString::fromStdString(group.name));
        for (const ControlTarget* target : group.targets) {
            QAction* action = sub->addAction(QString::fromStdString(target->name) +
                                             QStringLiteral("  \u00B7  ") + kindWord(target->kind));
            action->setData(QString::fromStdString(target->id));
            const std::string id = target->id;
            // Only reports the choice. The button keeps its old text until the owner answers with
            // setTarget(), and the id is captured by value because the handler outlives this loop.
            connect(action, &QAction::triggered, this, [this, id] {
                if (onChange_) onChange_(id);
            });
        }
    }
    return menu_;
}

// The extra 16 covers the 14 points paintEvent() keeps free for the chevron, plus 2 of slack so
// that the full title is not elided at this width.
QSize MIDITargetMenu::sizeHint() const {
    const QFontMetricsF m(font());
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(title(target_)))) + 16,
                 static_cast<int>(std::ceil(m.height())) + 6);
}

// Much narrower than the hint on purpose: a tight layout may squeeze the button, and paintEvent()
// then elides the title.
QSize MIDITargetMenu::minimumSizeHint() const {
    const QFontMetricsF m(font());
    return QSize(40, static_cast<int>(std::ceil(m.height())) + 6);
}

void MIDITargetMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = (warns(target_) ? KOVA::Palette::warning : KOVA::Palette::textPrimary).current();
    p.setFont(font());
    p.setPen(color);
    // The text ends 14 from the right edge and the 9-point chevron starts 11 from it, which leaves
    // a gap of 3 between them and 2 after the chevron.
    const QRectF textRect(0, 0, width() - 14, height());
    const QString text = QFontMetricsF(font()).elidedText(title(target_), Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    Symbols::draw(p, QRectF(width() - 11, (height() - 9) / 2.0, 9, 9), "chevron.down",
                  KOVA::Palette::textTertiary.current());
}

}  // namespace kova

#include "moc_MIDIParts.cpp"
