/*
 * Draws one source row of the library sidebar and turns clicks, keys, drops and assistive actions
 * into calls on the callbacks it was built with. The row keeps only what it shows: a source, a
 * title, a count and a few flags. Its setters compare first, then store, then ask for a repaint.
 * Choosing a row changes nothing in the row itself; the highlight moves when setSelected is called
 * from outside. Painting, symbol choice, count text and the drop rule are free functions that take
 * plain values, and the row's own methods pass its fields to them. The accessible element reads
 * the row live and keeps no copy.
 */
#include "features/library/sidebar/LibrarySidebarRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"

namespace kova {

namespace {

constexpr double kHeight = librarySourceRowHeight;
// These widths enter both the painting and sizeHint, so a change here moves the two together; the
// margins of 22, 6 and 4 are written out in each and must be kept equal by hand.
constexpr double kIconWidth = 16;
constexpr double kGap = 7;
constexpr double kRadius = KOVA::Radius::row;

QFont rowTitleFont(bool selected) { return KOVA::systemFont(12, selected ? QFont::DemiBold : QFont::Normal); }

// A source row as assistive technology meets it: a list item named by the title, whose count
// ("5 tracks") is its value and leads its description (the bridge on Linux passes on no value
// text), selected while its source is listed, chosen by its press action, and, for a source with
// a menu (rename, edit, delete), opening it by ShowMenu, the menu then its child.
class SidebarRowAccessible : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(LibrarySidebarRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || t == QAccessible::Description) return row()->accessibilityValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.selectable = true;
        st.selected = row()->selected();
        return st;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) names.prepend(pressAction());
        if (offersContextMenu(*widget())) names << showMenuAction();
        return names;
    }
    // A client may send an action name it read earlier, so the press checks again that the row is
    // enabled instead of relying on actionNames having left it out.
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (widget()->isEnabled()) row()->choose();
            return;
        }
        if (name == showMenuAction()) return openContextMenu(*widget());
        QAccessibleWidget::doAction(name);
    }
    // The open menu is the element's one child and exists only while it is open. The count, child
    // and indexOfChild all ask openMenuElement, so they agree with each other at any moment.
    int childCount() const override { return openMenuElement(*widget()) != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? openMenuElement(*widget()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child == openMenuElement(*widget()) ? 0 : -1;
    }

private:
    // The cast holds because the constructor accepts nothing but a LibrarySidebarRow.
    LibrarySidebarRow* row() const { return static_cast<LibrarySidebarRow*>(widget()); }
};

// Returning null for any other object lets Qt go on to its other factories.
QAccessibleInterface* sidebarRowElement(const QString&, QObject* object) {
    auto* row = qobject_cast<LibrarySidebarRow*>(object);
    return row ? new SidebarRowAccessible(row) : nullptr;
}

}  // namespace

// The parameters are moved from, so the body must read source_, title_ and actions_ instead.
// shown_ is computed from title_, and members initialise in declaration order, so title_ has to be
// declared before it.
LibrarySidebarRow::LibrarySidebarRow(LibrarySource source, QString title, std::optional<std::int64_t> count,
                                     bool indent, Actions actions, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), title_(std::move(title)), shown_(UserText::name(title_)),
      count_(count), indent_(indent), actions_(std::move(actions)) {
    // The static's initialiser runs once, with the first row built, so the factory is in place
    // before a client can ask for any row's element.
    static const bool elementsInstalled = [] {
        QAccessible::installFactory(sidebarRowElement);
        return true;
    }();
    (void)elementsInstalled;
    offerContextMenu(*this, static_cast<bool>(actions_.onContextMenu));
    setObjectName(QString::fromStdString("library-source-" + source_.identifier()));
    setAccessibleName(title_);
    // The sidebar is 204 points wide: a long source name stays on one line and is cut short.
    setProperty("kovaElides", true);
    setFocusPolicy(Qt::TabFocus);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(UserText::toolTip(shown_));
}

bool librarySourceTakesTracks(const LibrarySource& source) {
    using Kind = LibrarySource::Kind;
    return source.kind == Kind::crate || source.kind == Kind::playlist || source.kind == Kind::favorites;
}

// An unknown count gives an empty string, while a known zero gives "0 tracks".
QString librarySourceCountText(const std::optional<std::int64_t>& count) {
    return count ? QString::number(*count) + QStringLiteral(" tracks") : QString();
}

std::string librarySourceSymbol(const LibrarySource& source, bool selected) {
    using Kind = LibrarySource::Kind;
    // Without a default case the compiler can warn when a new kind has no symbol; the return after
    // the switch covers a value outside the enumerators.
    switch (source.kind) {
    case Kind::all: return "music.note.list";
    case Kind::favorites: return selected ? "heart.fill" : "heart";
    case Kind::history: return "clock.arrow.circlepath";
    case Kind::unanalysed: return "waveform.badge.magnifyingglass";
    case Kind::missing: return "questionmark.folder";
    case Kind::crate: return "shippingbox";
    case Kind::playlist: return "list.number";
    case Kind::smartCrate: return "gearshape.2";
    }
    return "music.note.list";
}

void paintLibrarySourceRow(QPainter& p, const QRect& rect, const LibrarySourceRowLook& look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset puts the 1-wide focus ring on whole units: with the rect's left edge at
    // 0 the outline runs at 0.5 and covers 0 to 1.
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    if (look.selected) p.fillPath(shape, KOVA::Palette::surfaceRaised.current());
    if (look.targeted) p.strokePath(shape, QPen(KOVA::Palette::accent.current(), 1.5));
    if (look.selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::accent.current());
        p.drawRoundedRect(QRectF(rect.left(), rect.top() + (rect.height() - 14) / 2.0, 2.5, 14), 1.25, 1.25);
    }

    double x = rect.left() + (look.indent ? 22 : 6);
    // QRect::right() is left + width - 1, so 1 is added to reach the true edge before the margin
    // of 6: a row 204 wide starting at 0 gives 198.
    const double right = rect.right() + 1 - 6;
    const QColor iconColour =
        look.selected ? KOVA::Palette::accent.current() : KOVA::Palette::textSecondary.current();
    const double iconSide = 13;
    Symbols::draw(p, QRectF(x + (kIconWidth - iconSide) / 2, rect.top() + (rect.height() - iconSide) / 2, iconSide, iconSide),
                  librarySourceSymbol(look.source, look.selected), iconColour);
    x += kIconWidth + kGap;

    // Without a count the title may run up to the right margin; a count moves this limit left by
    // its own width and a gap.
    double countLeft = right;
    if (look.count) {
        const QString text = QString::number(*look.count);
        p.setFont(KOVA::Typeface::caption());
        const double w = QFontMetricsF(KOVA::Typeface::caption()).horizontalAdvance(text);
        countLeft = right - w;
        p.setPen(KOVA::Palette::textTertiary.current());
        p.drawText(QRectF(countLeft, rect.top(), w + 1, rect.height()), Qt::AlignRight | Qt::AlignVCenter, text);
        countLeft -= kGap;
    }
    const QFont font = rowTitleFont(look.selected);
    p.setFont(font);
    p.setPen(KOVA::Palette::textPrimary.current());
    // A narrow row can leave less than nothing for the title. Indented and 60 wide with a count 20
    // wide, x is 45 and countLeft is 27, which gives -22, so the width is held at 0.
    const double available = std::max(0.0, countLeft - 4 - x);
    const QString shown = QFontMetricsF(font).elidedText(look.shown, Qt::ElideRight, available);
    p.drawText(QRectF(x, rect.top(), available, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               shown);
    if (look.focusRing) {
        p.setPen(QPen(KOVA::Palette::accent.current(), 1));
        // The selection bar leaves an accent brush set, which would fill the whole shape over the
        // icon and text if it were not cleared here.
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    p.restore();
}

bool LibrarySidebarRow::acceptsTracks() const { return librarySourceTakesTracks(source_); }

QString LibrarySidebarRow::accessibilityValue() const { return librarySourceCountText(count_); }

std::string LibrarySidebarRow::symbol() const { return librarySourceSymbol(source_, selected_); }

// selected_ is stored before the notification, because a client that reacts by asking for the
// state reads it from there.
void LibrarySidebarRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    setProperty("selected", selected);
    update();
    tellAccessibleSelected(*this);
}

// The accessible name keeps the title as given, while painting, size and tooltip use the form from
// UserText. The object name comes from the source's identifier, so a rename leaves it alone.
void LibrarySidebarRow::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    shown_ = UserText::name(title_);
    setAccessibleName(title_);
    setToolTip(UserText::toolTip(shown_));
    updateGeometry();
    update();
}

// The optionals are compared whole, so going from no count to zero is a change and makes a "0"
// appear.
void LibrarySidebarRow::setCount(std::optional<std::int64_t> count) {
    if (count_ == count) return;
    count_ = count;
    updateGeometry();
    update();
    // Heard as the row's value and description.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void LibrarySidebarRow::choose() {
    if (actions_.onClick) actions_.onClick();
}

void LibrarySidebarRow::setTargeted(bool targeted) {
    if (targeted_ == targeted) return;
    targeted_ = targeted;
    update();
}

QSize LibrarySidebarRow::sizeHint() const {
    const double leading = indent_ ? 22 : 6;
    // Measured in the heavier selected font whatever the state, so selecting a row does not change
    // its size hint.
    const QFontMetricsF title(rowTitleFont(true));
    // Mirrors the painter's arithmetic: unindented and without a count the width is 39 plus the
    // title, and painting takes off 29 on the left and 10 on the right, leaving exactly the title.
    // Rounding up keeps a fraction from cutting it short.
    double width = leading + kIconWidth + kGap + title.horizontalAdvance(shown_) + 4 + 6;
    if (count_) width += kGap + QFontMetricsF(KOVA::Typeface::caption()).horizontalAdvance(QString::number(*count_));
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(kHeight));
}

QSize LibrarySidebarRow::minimumSizeHint() const { return QSize(60, static_cast<int>(kHeight)); }

void LibrarySidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The ring shows keyboard focus only, not focus a click leaves behind.
    paintLibrarySourceRow(p, rect(),
                          LibrarySourceRowLook{source_, shown_, count_, indent_, selected_, targeted_,
                                               hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)});
}

void LibrarySidebarRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // dragging off the row before letting go cancels the choice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose();
}

void LibrarySidebarRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool press = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, so that one is masked out; with Ctrl, Shift or
    // another modifier the key is passed on.
    if (press && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        choose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibrarySidebarRow::contextMenuEvent(QContextMenuEvent* event) {
    if (actions_.onContextMenu) actions_.onContextMenu(event->globalPos());
}

void LibrarySidebarRow::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsTracks() && event->mimeData()->hasText()) {
        setTargeted(true);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void LibrarySidebarRow::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void LibrarySidebarRow::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here too.
    setTargeted(false);
    // The checks run left to right, so the callback is called only if there is text and a callback
    // is set. The whole text is handed over as a single item, and a false result refuses the drop.
    const bool handled = event->mimeData()->hasText() && actions_.onDrop &&
                         actions_.onDrop({event->mimeData()->text().toStdString()});
    if (handled) event->acceptProposedAction();
    else event->ignore();
}

}  // namespace kova

#include "moc_LibrarySidebarRow.cpp"
