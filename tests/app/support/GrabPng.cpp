#include "GrabPng.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaProperty>
#include <QPainter>
#include <QTableView>
#include <QHeaderView>
#include <QTabBar>
#include <QLineEdit>
#include <QPixmap>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include "design/SymbolNote.h"
#include "features/common/MenuPickerButton.h"
#include "features/common/TokenLabel.h"
#include "features/docs/MarkdownText.h"
#include "PaintedText.h"
#include "SettleTasks.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <system_error>

namespace kova::test {

namespace {

std::string describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(widget->metaObject()->className());
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
            name += " \"" + label->text().left(40) + "\"";
        else if (const auto* formatted = qobject_cast<const FormattedText*>(widget))
            name += " \"" + formatted->text().left(40) + "\"";
        else if (const auto* token = qobject_cast<const TokenLabel*>(widget))
            name += " \"" + token->text().left(40) + "\"";
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
            name += " \"" + button->text().left(40) + "\"";
        if (const QWidget* parent = widget->parentWidget(); parent && !parent->objectName().isEmpty())
            name += " in " + parent->objectName();
    }
    const QRect g = widget->geometry();
    return QStringLiteral("%1 [%2,%3 %4x%5]").arg(name).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).toStdString();
}

// Qt's own parts of a composite widget; a scroll area's viewport is not one of them: what it
// shows is the screen's own content.
bool internal(const QWidget* widget) {
    return widget->objectName().startsWith(QStringLiteral("qt_")) &&
           widget->objectName() != QStringLiteral("qt_scrollarea_viewport");
}

bool isControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           widget->focusPolicy() != Qt::NoFocus;
}

bool visibleIn(const QWidget* widget, const QWidget& root) {
    return !widget->isWindow() && widget->isVisibleTo(&root) && !internal(widget);
}

// True when the widget or one of its visible descendants is a control.
bool holdsControl(const QWidget* widget, const QWidget& root) {
    if (isControl(widget)) return true;
    for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (visibleIn(child, root) && holdsControl(child, root)) return true;
    return false;
}

// Scrolled content: the viewport of a scroll area and what sits in it show only a part.
bool scrolledIn(const QWidget* parent) {
    const auto* area = parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

bool flag(const QWidget* widget, const char* name) { return widget->property(name).toBool(); }

std::string px(double value) { return std::to_string(static_cast<int>(std::ceil(value))); }

// The height that `text` takes when wrapped at word boundaries into `width` pixels of `font`,
// and the widest line (wider than `width` when one word does not fit).
QSizeF wrappedSize(const QString& text, const QFont& font, int width, int flags = 0) {
    const QRect bound = QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 1 << 20),
                                                        Qt::TextWordWrap | flags, text);
    return QSizeF(bound.width(), bound.height());
}

// Rich text laid out the way QLabel lays it out: no document margin, wrapped only when told.
QSizeF richSize(const QString& text, const QFont& font, int width, bool wrap) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    document.setHtml(text);
    document.setTextWidth(wrap ? std::max(1, width) : -1);
    return QSizeF(wrap ? document.idealWidth() : document.size().width(), document.size().height());
}

// Runs of formatted text laid out in one QTextLayout, wrapped into `width` or on their natural
// line; the size they take.
QSizeF layoutSize(const QString& text, const QFont& font, const QVector<QTextLayout::FormatRange>& formats,
                  double width, bool wrap, double lineSpacing) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    double widest = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrap ? std::max(1.0, width) : 1e6);
        if (lines++ > 0) height += lineSpacing;
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(widest, lines == 0 ? QFontMetricsF(font).height() : height);
}

void fits(const QWidget* widget, QSizeF needed, QSizeF room, bool wraps, std::vector<std::string>& faults) {
    if (needed.height() > room.height() + 1.5)
        faults.push_back("text cut off (needs " + px(needed.height()) + " px of height, has " + px(room.height()) +
                         "): " + describe(widget));
    else if (needed.width() > room.width() + 1.5)
        faults.push_back(std::string(wraps ? "a word wider than its text (needs " : "text cut off (needs ") +
                         px(needed.width()) + " px of width, has " + px(room.width()) + "): " + describe(widget));
}

void labelFaults(const QLabel* label, std::vector<std::string>& faults) {
    const QString text = label->text();
    if (text.isEmpty()) return;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    const int margin = label->margin();
    const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    // Measured from the text and the font, never from the label's own heightForWidth: a label
    // that answers for a width it is not given passes its own question and still cuts its text.
    QSizeF needed;
    if (rich)
        needed = richSize(text, label->font(), room.width(), label->wordWrap());
    else if (label->wordWrap())
        needed = wrappedSize(text, label->font(), room.width());
    else
        needed = QSizeF(QFontMetrics(label->font()).boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, text).size());
    fits(label, needed, room.size(), label->wordWrap(), faults);
}

// A read-only text view that holds more than it shows while it offers no way to scroll to it.
void textViewFaults(const QAbstractScrollArea* view, std::vector<std::string>& faults) {
    const QScrollBar* vertical = view->verticalScrollBar();
    const QScrollBar* horizontal = view->horizontalScrollBar();
    double contentHeight = 0;
    double contentWidth = 0;
    if (const auto* edit = qobject_cast<const QTextEdit*>(view)) {
        if (!edit->isReadOnly()) return;
        contentHeight = edit->document()->size().height();
        contentWidth = edit->document()->size().width();
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(view)) {
        if (!plain->isReadOnly()) return;
        // The plain document's layout counts lines: measure its blocks at the viewport's width.
        const QFont font = plain->document()->defaultFont();
        const int width = view->viewport()->width() - 2 * static_cast<int>(plain->document()->documentMargin());
        const bool wraps = plain->lineWrapMode() != QPlainTextEdit::NoWrap;
        for (QTextBlock block = plain->document()->begin(); block.isValid(); block = block.next()) {
            const QSizeF size = wraps ? wrappedSize(block.text().isEmpty() ? QStringLiteral(" ") : block.text(), font, width)
                                      : QSizeF(QFontMetricsF(font).horizontalAdvance(block.text()),
                                               QFontMetricsF(font).lineSpacing());
            contentHeight += size.height();
            contentWidth = std::max(contentWidth, size.width());
        }
        contentHeight += 2 * plain->document()->documentMargin();
    } else {
        return;
    }
    const QSize shown = view->viewport()->size();
    if (contentHeight > shown.height() + 1.5 && !vertical->isVisible())
        faults.push_back("text below the view's bottom with no scroll bar (needs " + px(contentHeight) + " px, shows " +
                         std::to_string(shown.height()) + "): " + describe(view));
    if (contentWidth > shown.width() + 1.5 && !horizontal->isVisible())
        faults.push_back("text beyond the view's right edge with no scroll bar (needs " + px(contentWidth) +
                         " px, shows " + std::to_string(shown.width()) + "): " + describe(view));
}

// A scroll area whose content is wider or taller than it shows while it offers no scroll bar
// that way: the rest is cut off for good (a long word that widens a column with no horizontal bar).
void scrollAreaFaults(const QScrollArea* area, std::vector<std::string>& faults) {
    const QWidget* content = area->widget();
    if (content == nullptr || !content->isVisibleTo(area) || flag(area, "kovaScrollsWithoutBar")) return;
    const QSize shown = area->viewport()->size();
    if (content->width() > shown.width() + 1 && !area->horizontalScrollBar()->isVisible())
        faults.push_back("content beyond the scroll area's right edge with no scroll bar (needs " +
                         std::to_string(content->width()) + " px, shows " + std::to_string(shown.width()) +
                         "): " + describe(area));
    if (content->height() > shown.height() + 1 && !area->verticalScrollBar()->isVisible())
        faults.push_back("content below the scroll area's bottom with no scroll bar (needs " +
                         std::to_string(content->height()) + " px, shows " + std::to_string(shown.height()) +
                         "): " + describe(area));
}

// A symbol beside wrapped text: the lines the text takes at the note's text width, measured with
// the font, must stand in the note's height; more lines than the note keeps is a cut unless the
// note is made to elide.
void symbolNoteFaults(const SymbolNote* note, std::vector<std::string>& faults) {
    if (note->text().isEmpty()) return;
    const QRect room = note->textRect();
    const QFontMetricsF metrics(note->textFont());
    const QSizeF needed = layoutSize(note->text(), note->textFont(), {}, room.width(), true, 0);
    const int lines = static_cast<int>(std::lround(needed.height() / metrics.height()));
    const bool limited = note->maximumLines() > 0 && lines > note->maximumLines();
    if (limited && !flag(note, "kovaElides")) faults.push_back("text elided: " + describe(note));
    const int shown = limited ? note->maximumLines() : lines;
    if (shown * metrics.height() > note->height() + 1.5)
        faults.push_back("text cut off (needs " + px(shown * metrics.height()) + " px of height, has " +
                         std::to_string(note->height()) + "): " + describe(note));
}

void textFaults(const QWidget* widget, std::vector<std::string>& faults) {
    if (const auto* area = qobject_cast<const QScrollArea*>(widget)) {
        scrollAreaFaults(area, faults);
        return;
    }
    if (const auto* view = qobject_cast<const QAbstractScrollArea*>(widget)) {
        textViewFaults(view, faults);
        return;
    }
    if (const auto* note = qobject_cast<const SymbolNote*>(widget)) {
        symbolNoteFaults(note, faults);
        return;
    }
    if (flag(widget, "kovaElides")) return;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        labelFaults(label, faults);
        return;
    }
    if (const auto* formatted = qobject_cast<const FormattedText*>(widget)) {
        if (formatted->text().isEmpty()) return;
        const bool wraps = formatted->hasHeightForWidth();
        fits(formatted, layoutSize(formatted->text(), formatted->textFont(), formatted->formats(), formatted->width(), wraps,
                                   formatted->lineSpacing()),
             QSizeF(formatted->size()), wraps, faults);
        return;
    }
    if (const auto* token = qobject_cast<const TokenLabel*>(widget)) {
        if (token->text().isEmpty()) return;
        // It draws what does not fit its lines with a trailing ellipsis.
        const double room = token->width() - 2 * token->horizontalInset();
        const QFontMetricsF metrics(token->textFont());
        const int lines = token->maximumLines() == 1
                              ? 1
                              : static_cast<int>(std::lround(
                                    wrappedSize(token->text(), token->textFont(), static_cast<int>(room)).height() /
                                    metrics.height()));
        if ((token->maximumLines() == 1 && metrics.horizontalAdvance(token->text()) > room + 1) ||
            lines > token->maximumLines())
            faults.push_back("text elided: " + describe(widget));
        else if (std::min(lines, token->maximumLines()) * metrics.height() > token->height() + 1.5)
            faults.push_back("text cut off vertically: " + describe(widget));
        return;
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
        // A stock tool button that opens its menu on a press draws the menu arrow into its
        // bottom-right corner, over the end of its label or symbol.
        const auto* picker = qobject_cast<const MenuPickerButton*>(tool);
        if (tool->menu() != nullptr && tool->popupMode() == QToolButton::InstantPopup && picker == nullptr)
            faults.push_back("menu arrow drawn over the button's label: " + describe(widget));
        if (picker != nullptr && !flag(picker, "kovaElides") && picker->shownText() != picker->text()) {
            faults.push_back("text elided: " + describe(widget));
            return;
        }
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) return;
        const QSize wanted = button->minimumSizeHint().isValid() ? button->minimumSizeHint() : button->sizeHint();
        const QSize hint = button->sizeHint();
        const int neededWidth = std::max(std::min(wanted.width(), hint.width()), 0);
        if (button->width() + 1 < neededWidth)
            faults.push_back("button text cut off (needs " + std::to_string(neededWidth) + " px): " + describe(widget));
        else if (button->height() + 2 < button->fontMetrics().height())
            faults.push_back("button text cut off vertically: " + describe(widget));
    }
}

void collect(const QWidget& parent, const QWidget& root, std::vector<std::string>& faults) {
    std::vector<const QWidget*> children;
    for (const QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (visibleIn(child, root)) children.push_back(child);
    const bool scrolled = scrolledIn(&parent);
    for (const QWidget* child : children) {
        // A child of no size shows nothing, wherever it sits.
        if (!scrolled && !child->size().isEmpty() && !parent.rect().contains(child->geometry()))
            faults.push_back("outside its parent " + describe(&parent) + ": " + describe(child));
        textFaults(child, faults);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const QWidget* a = children[i];
        if (flag(a, "kovaOverlay") || !holdsControl(a, root)) continue;
        for (std::size_t j = i + 1; j < children.size(); ++j) {
            const QWidget* b = children[j];
            if (flag(b, "kovaOverlay") || !holdsControl(b, root)) continue;
            const QRect overlap = a->geometry().intersected(b->geometry());
            if (overlap.width() > 0 && overlap.height() > 0)
                faults.push_back("overlapping: " + describe(a) + " and " + describe(b));
        }
    }
    for (const QWidget* child : children) collect(*child, root, faults);
}

const QChar ellipsis(0x2026);

// The texts a widget holds whole: its string properties, a combo box's items, a tab bar's tabs,
// an item view's cells (the view's, when the widget is its viewport).
void wholeTexts(const QWidget* widget, QStringList& out) {
    if (widget == nullptr) return;
    const QMetaObject* meta = widget->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().id() == QMetaType::QString) out.push_back(property.read(widget).toString());
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
    if (const auto* tabs = qobject_cast<const QTabBar*>(widget))
        for (int i = 0; i < tabs->count(); ++i) out.push_back(tabs->tabText(i));
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (view == nullptr && widget->parentWidget() != nullptr) {
        view = qobject_cast<const QAbstractItemView*>(widget->parentWidget());
        if (view != nullptr && view->viewport() != widget) view = nullptr;
    }
    if (const auto* header = qobject_cast<const QHeaderView*>(widget); header && header->model())
        for (int i = 0; i < header->count(); ++i)
            out.push_back(header->model()->headerData(i, header->orientation()).toString());
    if (view != nullptr && view->model() != nullptr) {
        const QAbstractItemModel* model = view->model();
        int budget = 20000;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row)
                for (int column = 0; column < model->columnCount(parent) && budget > 0; ++column, --budget) {
                    const QModelIndex index = model->index(row, column, parent);
                    out.push_back(index.data(Qt::DisplayRole).toString());
                    out.push_back(index.data(Qt::ToolTipRole).toString());
                    if (column == 0 && model->hasChildren(index)) walk(index);
                }
        };
        walk(QModelIndex());
    }
}

// The texts of the role an item view names in its "kovaElidedRole" property, when the widget is
// its viewport.
QStringList shortenableTexts(const QWidget* widget) {
    QStringList out;
    const auto* view = widget->parentWidget() ? qobject_cast<const QAbstractItemView*>(widget->parentWidget()) : nullptr;
    if (view == nullptr || view->viewport() != widget || view->model() == nullptr) return out;
    const QVariant role = view->property("kovaElidedRole");
    if (!role.isValid()) return out;
    const QAbstractItemModel* model = view->model();
    // A table names the role in every column; a cell outside it gives no text.
    int budget = 20000;
    for (int row = 0; row < model->rowCount() && budget > 0; ++row)
        for (int column = 0; column < model->columnCount() && budget > 0; ++column, --budget) {
            const QString text = model->index(row, column).data(role.toInt()).toString();
            if (!text.isEmpty()) out.push_back(text);
        }
    return out;
}

bool elides(const QWidget* widget) {
    if (flag(widget, "kovaElides")) return true;
    // An item view paints its cells on its viewport.
    const QWidget* parent = widget->parentWidget();
    const auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent) : nullptr;
    return area && area->viewport() == widget && flag(area, "kovaElides");
}

void elisionIn(const QWidget* widget, std::vector<std::string>& faults) {
    if (elides(widget) || widget->size().isEmpty()) return;
    QStringList whole;
    bool gathered = false;
    for (const PaintedRun& run : paintedRuns(*widget, QWidget::RenderFlags())) {
        const QString& drawn = run.text;
        if (!drawn.contains(ellipsis)) continue;
        if (!gathered) {
            wholeTexts(widget, whole);
            wholeTexts(widget->parentWidget(), whole);
            gathered = true;
        }
        const QString trimmed = drawn.trimmed();
        // A cut leaves the ellipsis at an end of the text or inside a word; an ellipsis standing
        // between two spaces inside the text is written that way ("-60 … 6 dB", "on bar { … }").
        const qsizetype at = trimmed.indexOf(ellipsis);
        if (at > 0 && at + 1 < trimmed.size() && trimmed.at(at - 1) == QLatin1Char(' ') &&
            trimmed.at(at + 1) == QLatin1Char(' ') && trimmed.count(ellipsis) == 1)
            continue;
        if (std::any_of(whole.cbegin(), whole.cend(), [&](const QString& text) { return text.contains(trimmed); }))
            continue;
        // A view may keep one kind of cell to one line, shortened at its end (the role its
        // "kovaElidedRole" names): such a cut is the start of one of those texts.
        if (trimmed.endsWith(ellipsis) && trimmed.count(ellipsis) == 1) {
            const QStringList shortenable = shortenableTexts(widget);
            const QString kept = trimmed.chopped(1);
            if (std::any_of(shortenable.cbegin(), shortenable.cend(),
                            [&](const QString& text) { return text.startsWith(kept) && text.size() > kept.size(); }))
                continue;
        }
        // A view's cells are painted on its viewport: name the view.
        const QWidget* named = widget;
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
            area && area->viewport() == widget)
            named = area;
        faults.push_back("text shortened to \"" + drawn.left(60).toStdString() + "\": " + describe(named));
    }
}

void collectElisions(const QWidget& parent, const QWidget& root, std::vector<std::string>& faults) {
    for (const QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!visibleIn(child, root)) continue;
        elisionIn(child, faults);
        collectElisions(*child, root, faults);
    }
}

}  // namespace

std::vector<std::string> elisionFaults(const QWidget& root) {
    std::vector<std::string> faults;
    elisionIn(&root, faults);
    collectElisions(root, root, faults);
    return faults;
}

std::vector<std::string> compactLibraryFaults(const QWidget& root) {
    std::vector<std::string> faults;
    std::vector<const QTableView*> tables;
    if (root.objectName() == QStringLiteral("library-compact-table"))
        if (const auto* table = qobject_cast<const QTableView*>(&root)) tables.push_back(table);
    for (const QTableView* table : root.findChildren<QTableView*>(QStringLiteral("library-compact-table")))
        if (table->isVisibleTo(&root)) tables.push_back(table);
    for (const QTableView* table : tables) {
        const int row = table->verticalHeader()->defaultSectionSize();
        // What a person sees of the rows: the viewport, cut by any ancestor that clips it.
        const int shown = std::min(table->viewport()->height(),
                                   table->isVisible() ? table->viewport()->visibleRegion().boundingRect().height()
                                                      : table->viewport()->height());
        if (row > 0 && shown < 3 * row)
            faults.push_back("compact library shows " + std::to_string(shown / row) + " whole rows (" +
                             std::to_string(shown) + " px), fewer than 3: " + describe(table));
    }
    return faults;
}

std::vector<std::string> layoutFaults(const QWidget& root) {
    std::vector<std::string> faults;
    collect(root, root, faults);
    for (std::string& fault : elisionFaults(root)) faults.push_back(std::move(fault));
    for (std::string& fault : compactLibraryFaults(root)) faults.push_back(std::move(fault));
    return faults;
}

std::vector<std::string> outOfView(const QWidget& widget, const QWidget& window) {
    if (!widget.isVisible()) return {describe(&widget) + " is hidden"};
    std::vector<std::string> faults;
    const QRect inWindow(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    if (!window.rect().contains(inWindow))
        faults.push_back(describe(&widget) + " reaches past the window's edge");
    // The visible region is the widget's rectangle clipped by every ancestor's.
    if (widget.visibleRegion() != QRegion(widget.rect()))
        faults.push_back(describe(&widget) + " is cut off by an ancestor");
    return faults;
}

std::filesystem::path grabPng(QWidget& widget, const std::string& name, LayoutCheck check) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string suite = info != nullptr ? info->test_suite_name() : "misc";
    const std::filesystem::path folder = std::filesystem::path(KOVA_TEST_GRABS_DIR) / suite;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / (name + ".png");
    // A layout that changes a child's size posts the child's own layout request, so one pass of
    // the event loop can leave nested lists stacked at their origin: settle as the running
    // application does before its next frame, so the picture and the checks see that frame.
    EXPECT_TRUE(settleLayouts(*widget.window())) << name << " never settled";
    // The last pass may itself have delivered a change (background work's answer arriving) whose
    // layout the application would do before it draws: the picture is of the frame after that
    // layout, not of the moment between the change and it. Only layouts run here, so no newer
    // change can arrive; each flush lays out one more level of a nested change.
    for (int level = 0; level < 8; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (check == LayoutCheck::assert) {
        std::string report;
        for (const std::string& fault : userTextFaults(widget)) report += "\n  " + fault;
        EXPECT_TRUE(report.empty()) << "user text not shown literally in " << name << ":" << report;
        if (!report.empty()) return {};
    }
    const QPixmap pixmap = widget.grab();
    if (check == LayoutCheck::assert) {
        std::string report;
        for (const std::string& fault : layoutFaults(widget)) report += "\n  " + fault;
        EXPECT_TRUE(report.empty()) << "layout faults in " << name << ":" << report;
    }
    // Quality 80 is zlib's fastest level: the pictures are for people to look at, and at the
    // default level compressing them costs the interface tests as much time as the rest of a grab.
    if (!pixmap.save(QString::fromStdString(file.string()), "PNG", 80)) return {};
    return file;
}

}  // namespace kova::test
