/*
 * Shows the console's lines as wrapped, coloured rows and passes typed text on to the app model.
 * Keys and edits go into input_, and refreshInput() must follow each of them to bring the field
 * and the chips in step. Return takes the text out of input_ and runs it through the app model,
 * whose consoleLinesChanged signal leads to refreshLines(). That matches new lines against the
 * shown ones by id, so unchanged rows stay in place. Measured heights, scrolling and spoken
 * answers rest on the same ids.
 */
#include "features/automation/panels/ConsolePanel.h"
#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/FieldColours.h"

#include "design/QtText.h"
#include "design/RowsOnScreen.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "features/automation/StudioControls.h"
#include "features/automation/panels/PanelParts.h"
#include "shell/AppModel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kova {

namespace {

KOVA::Color colorOf(ConsoleLineKind kind) {
    switch (kind) {
        case ConsoleLineKind::input:
            return KOVA::Palette::accent;
        case ConsoleLineKind::result:
            return KOVA::Palette::textPrimary;
        case ConsoleLineKind::info:
            return KOVA::Palette::textSecondary;
        case ConsoleLineKind::error:
            return KOVA::Palette::danger;
    }
    return KOVA::Palette::textPrimary;
}

// The cast is unchecked, so the index must be a valid one from a ConsoleOutputModel. The reference
// points into the model's vector and must not be kept across setLines().
const ConsoleLine& consoleLineAt(const QModelIndex& index) {
    const auto* model = static_cast<const ConsoleOutputModel*>(index.model());
    return model->lines()[static_cast<std::size_t>(index.row())];
}

// Takes off 12 points on each side: a row of 300 leaves 276 for text. The floor of 1 keeps the
// width positive while the list is narrower than its margins.
int consoleTextWidth(int rowWidth) { return std::max(1, rowWidth - 24); }

// Prefix and text are wrapped as one string, so the prefix takes up room on the first line. Its
// length goes along to tell the two apart.
WrappedText wrappedConsoleLine(const ConsoleLine& line, int width) {
    const QString prefix = ConsoleOutputModel::prefix(line.kind);
    return WrappedText(prefix + toQString(line.text), KOVA::Typeface::mono(), width, static_cast<int>(prefix.size()));
}

// The text of a row as drawn, 12 points in from the row's left edge.
LineStretchSelection::Placed placedConsoleLine(const QListView& view, const QModelIndex& index) {
    return {wrappedConsoleLine(consoleLineAt(index), consoleTextWidth(view.viewport()->width())), QPoint(12, 0)};
}

// A line: the bold prefix and the text in the kind's colour, wrapped to the width of the list;
// a stretch chosen inside it is marked under its characters instead of the whole row.
class ConsoleLineDelegate : public QStyledItemDelegate {
public:
    // Connects to the model the view has at this moment, so setModel() must come before the
    // delegate is made.
    ConsoleLineDelegate(QListView* view, const LineStretchSelection* stretch)
        : QStyledItemDelegate(view), view_(view), stretch_(stretch) {
        // A line answered in place may wrap to another height: measure it again.
        connect(view->model(), &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& first, const QModelIndex& last) {
                    for (int row = first.row(); row <= last.row(); ++row)
                        heights_.forget(consoleLineAt(first.siblingAtRow(row)).id);
                });
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const ConsoleLine& line = consoleLineAt(index);
        const int width = consoleTextWidth(view_->viewport()->width());
        // Heights are kept per line id and width, so rows removed from the top do not shift the
        // heights of the others. The wrapping is passed as a function because it is the costly
        // part.
        const int height = heights_.height(line.id, width, [&] { return wrappedConsoleLine(line, width).height(); });
        // The extra point leaves a gap below each line.
        return QSize(width, height + 1);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ConsoleLine& line = consoleLineAt(index);
        // Uses the same width as sizeHint(); with another one the text could wrap to more lines
        // than the row has room for.
        const WrappedText text = wrappedConsoleLine(line, consoleTextWidth(view_->viewport()->width()));
        const QPointF topLeft(option.rect.left() + 12, option.rect.top());
        // A stretch inside the row wins over the row's selected state, so the two marks are not
        // painted on top of each other.
        if (stretch_->stretch(index)) {
            stretch_->paint(*p, index, text, topLeft);
        } else if (option.state & QStyle::State_Selected) {
            QColor fill = KOVA::Palette::accent.current();
            fill.setAlphaF(0.16f);
            p->fillRect(option.rect, fill);
        }
        p->setPen(colorOf(line.kind).current());
        text.draw(*p, topLeft);
    }

private:
    QListView* view_;
    const LineStretchSelection* stretch_;
    mutable WrappedRowHeights heights_;
};

// A completion chip: label and detail on a rounded rectangle, outlined in the accent colour
// when highlighted.
class Chip : public QAbstractButton {
public:
    Chip(const ConsoleInputLine::Suggestion& s, bool highlighted, QWidget* parent)
        : QAbstractButton(parent), detail_(toQString(s.detail)), highlighted_(highlighted) {
        setText(toQString(s.label));
        setToolTip(toQString(s.doc));
        setAccessibleName(toQString(s.label) + " " + detail_);
        setCursor(Qt::PointingHandCursor);
        // Clicking a chip leaves the keyboard focus where it is, so typing in the field can go on.
        setFocusPolicy(Qt::NoFocus);
        setObjectName("automation-console-chip");
        setFixedHeight(20);
    }
    bool highlighted() const { return highlighted_; }
    QSize sizeHint() const override {
        // Label, a gap of 4, detail, and 6 points of padding at each end. paintEvent() places the
        // texts with the same numbers, so change both together.
        const int w = QFontMetrics(KOVA::Typeface::mono()).horizontalAdvance(text()) + 4 +
                      QFontMetrics(KOVA::systemFont(9)).horizontalAdvance(detail_) + 12;
        return QSize(w, 20);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a point inwards puts the one-point outline on pixel centres, which keeps it sharp
        // and inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::row,
                             KOVA::Radius::row);
        if (highlighted_) p.fillPath(shape, KOVA::Palette::surfaceRaised.current());
        p.setPen(QPen((highlighted_ ? KOVA::Palette::accent : KOVA::Palette::hairline).current(), 1));
        p.drawPath(shape);
        p.setFont(KOVA::Typeface::mono());
        p.setPen(KOVA::Palette::textPrimary.current());
        const int labelWidth = QFontMetrics(KOVA::Typeface::mono()).horizontalAdvance(text());
        p.drawText(QRect(6, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        p.setFont(KOVA::systemFont(9));
        p.setPen(KOVA::Palette::textTertiary.current());
        p.drawText(QRect(6 + labelWidth + 4, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, detail_);
    }

private:
    QString detail_;
    bool highlighted_;
};

}  // namespace

// The mark stands for the kind wherever colour is lost, as in copied text. Drawing, copying and
// data() all take it from here, so they agree.
const char* ConsoleOutputModel::prefix(ConsoleLineKind kind) {
    switch (kind) {
        case ConsoleLineKind::input:
            return "> ";
        case ConsoleLineKind::result:
            return "= ";
        case ConsoleLineKind::info:
            return "# ";
        case ConsoleLineKind::error:
            return "! ";
    }
    return "# ";
}

QString ConsoleOutputModel::copiedText(const std::vector<ConsoleLine>& lines) {
    QStringList texts;
    for (const ConsoleLine& line : lines) texts << QString(prefix(line.kind)) + toQString(line.text);
    return texts.join("\n");
}

// Picks the lines with an id above `after` and leaves out the echoed input. The first
// `spokenLines` of them are spoken and the rest only counted: two beyond the limit end the text
// with "and 2 more lines in the console". Returns an empty string when there was no answer.
QString ConsoleOutputModel::spokenAnswer(const std::vector<ConsoleLine>& lines, std::int64_t after) {
    QStringList spoken;
    int more = 0;
    for (const ConsoleLine& line : lines) {
        if (line.id <= after || line.kind == ConsoleLineKind::input) continue;
        if (spoken.size() == spokenLines) {
            ++more;
            continue;
        }
        const QString text = toQString(line.text);
        // The error mark and colour mean nothing to a listener, so the kind is said in words.
        spoken << (line.kind == ConsoleLineKind::error ? QStringLiteral("Error: ") + text : text);
    }
    if (more > 0)
        spoken << (more == 1 ? QStringLiteral("and 1 more line in the console")
                             : QStringLiteral("and %1 more lines in the console").arg(more));
    return spoken.join(QLatin1Char('\n'));
}

// Applies the new list as removals, changes and insertions, in that order, so that a view keeps
// its selection and scroll position. Shown ids 1, 2, 3 against new ids 2, 3, 4 remove one row at
// the top, compare two in place and add one at the bottom.
void ConsoleOutputModel::setLines(const std::vector<ConsoleLine>& lines) {
    // Lines leave only from the top (the model keeps the newest) and join at the bottom; a line
    // answered after it ran (a load that was pending) changes in its row.
    std::size_t dropped = 0;
    if (!lines.empty()) {
        while (dropped < lines_.size() && lines_[dropped].id != lines.front().id) ++dropped;
    } else {
        // With no new lines every shown row is dropped. The search above ends the same way when
        // the first new id is not among the shown ones.
        dropped = lines_.size();
    }
    const std::size_t kept = lines_.size() - dropped;
    // The size check comes first because std::equal reads as many new lines as there are kept ones
    // and would run past the end of a shorter list.
    const bool continues =
        kept <= lines.size() && std::equal(lines_.begin() + static_cast<std::ptrdiff_t>(dropped), lines_.end(),
                                           lines.begin(), [](const ConsoleLine& a, const ConsoleLine& b) { return a.id == b.id; });
    // The kept ids do not match the start of the new list, for example after a removal in the
    // middle, so row by row changes cannot describe it and the view starts afresh.
    if (!continues) {
        beginResetModel();
        lines_ = lines;
        endResetModel();
        return;
    }
    if (dropped > 0) {
        // Row ranges are inclusive, hence the -1; dropping 2 lines removes rows 0 to 1. The call
        // must come before the vector changes, and the end call after it.
        beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dropped));
        endRemoveRows();
    }
    // After the removal, equal rows hold equal ids, so a difference here is a change of content.
    // Only those rows emit dataChanged, which makes the delegate measure again and the panel
    // announce the row.
    for (std::size_t row = 0; row < lines_.size(); ++row) {
        if (lines_[row] == lines[row]) continue;
        lines_[row] = lines[row];
        const QModelIndex changed = index(static_cast<int>(row));
        Q_EMIT dataChanged(changed, changed);
    }
    if (lines.size() > lines_.size()) {
        beginInsertRows({}, static_cast<int>(lines_.size()), static_cast<int>(lines.size()) - 1);
        lines_.insert(lines_.end(), lines.begin() + static_cast<std::ptrdiff_t>(lines_.size()), lines.end());
        endInsertRows();
    }
}

int ConsoleOutputModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant ConsoleOutputModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ConsoleLine& line = lines_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QString(prefix(line.kind)) + toQString(line.text);
        case Qt::UserRole:
            // The id identifies a line even after its row number has changed.
            return static_cast<qlonglong>(line.id);
        default:
            return {};
    }
}

// Builds the output, the completion strip and the input row from top to bottom, then connects them
// and fills them once. The app model is held by reference and must outlive the panel.
ConsolePanel::ConsolePanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), lines_(this) {
    setObjectName("automation-console");
    setAccessibleName("Console");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* outputArea = new PanelFill(KOVA::Palette::surface, this);
    auto* outputColumn = new QVBoxLayout(outputArea);
    outputColumn->setContentsMargins(0, 6, 0, 6);
    hint_ = new PanelText("Live console. Type a statement (deck.A.volume = -6dB), an expression (deck.A.bpm) or a "
                          "command (help). Everything acts on the live engine.",
                          KOVA::systemFont(11), KOVA::Palette::textTertiary, true, outputArea);
    hint_->setContentsMargins(12, 4, 12, 4);
    hint_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    outputColumn->addWidget(hint_);
    output_ = new RowsOnScreen<QListView>(outputArea);
    output_->setObjectName("automation-console-output");
    output_->setAccessibleName("Console output");
    output_->setModel(&lines_);
    readRowsFromModel(*output_);
    // Made before the delegate, which keeps the pointer and asks it for the chosen stretch while
    // painting.
    stretch_ = new LineStretchSelection(
        output_, [view = output_](const QModelIndex& index) { return placedConsoleLine(*view, index); });
    output_->setItemDelegate(new ConsoleLineDelegate(output_, stretch_));
    // Lays the rows out again on a resize; their heights depend on the width of the viewport.
    output_->setResizeMode(QListView::Adjust);
    output_->setWordWrap(true);
    makeRowsCopyable(
        output_, [](const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }, stretch_);
    output_->setFrameShape(QFrame::NoFrame);
    output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    output_->viewport()->setAutoFillBackground(false);
    output_->setAutoFillBackground(false);
    outputColumn->addWidget(output_, 1);
    column->addWidget(outputArea, 1);

    stripDivider_ = new Divider(Qt::Horizontal, this);
    column->addWidget(stripDivider_);
    auto* stripScroll = new SettlingScrollArea(this);
    stripScroll->setObjectName("automation-console-completions");
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setWidgetResizable(true);
    // A chip's height of 20 plus the margins of 3 above and below.
    stripScroll->setFixedHeight(26);
    auto* stripContent = new PanelFill(KOVA::Palette::surface, stripScroll);
    chips_ = new QHBoxLayout(stripContent);
    chips_->setContentsMargins(12, 3, 12, 3);
    chips_->setSpacing(4);
    stripScroll->setWidget(stripContent);
    strip_ = stripScroll;
    column->addWidget(strip_);
    column->addWidget(new Divider(Qt::Horizontal, this));

    auto* inputRow = new PanelFill(KOVA::Palette::surfaceRaised, this);
    inputRow->setFixedHeight(32);
    auto* row = new QHBoxLayout(inputRow);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    QFont bold = KOVA::Typeface::mono();
    bold.setBold(true);
    row->addWidget(new PanelText(">", bold, KOVA::Palette::accent, false, inputRow));
    field_ = new QLineEdit(inputRow);
    field_->setObjectName("automation-console-input");
    field_->setPlaceholderText("Statement, expression or command");
    field_->setAccessibleName("Console input");
    field_->setFont(KOVA::Typeface::mono());
    field_->setFrame(false);
    clearFieldBackground(field_);
    // Lets eventFilter() see Tab and the arrow keys before the line edit acts on them.
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    tabHint_ = new PanelText("Tab completes", KOVA::systemFont(10), KOVA::Palette::textTertiary, false, inputRow);
    row->addWidget(tabHint_);
    copy_ = new StudioIconButton("doc.on.doc", "Copy Output", KOVA::Palette::textPrimary, false, inputRow);
    copy_->setObjectName("automation-console-copy");
    connect(copy_, &QAbstractButton::clicked, this, &ConsolePanel::copyOutput);
    row->addWidget(copy_);
    clear_ = new StudioIconButton("trash", "Clear", KOVA::Palette::textPrimary, false, inputRow);
    clear_->setObjectName("automation-console-clear");
    connect(clear_, &QAbstractButton::clicked, this, &ConsolePanel::clear);
    row->addWidget(clear_);
    column->addWidget(inputRow);

    // textEdited fires for the user's typing but not for setText(), so refreshInput() can write to
    // the field without coming back here.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        input_.setInput(text.toStdString());
        refreshInput();
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // The line is taken and the field emptied before the run, so the input is already clear
        // when the command acts.
        const std::string line = input_.submit();
        refreshInput();
        const std::vector<ConsoleLine>& shown = model_.consoleLines();
        // The last id is copied out before the run, since running may change the lines behind the
        // reference. Ids above it belong to this run's answer; 0 stands for an empty console.
        const std::int64_t before = shown.empty() ? 0 : shown.back().id;
        model_.runConsole(line);
        // The answer shows below the line at once: a screen reader hears it too.
        if (const QString answer = ConsoleOutputModel::spokenAnswer(model_.consoleLines(), before);
            !answer.isEmpty())
            announce(*output_, answer);
    });
    connect(&model_, &AppModel::consoleLinesChanged, this, &ConsolePanel::refreshLines);
    // A line answered after it ran (a load that was pending) is told to a screen reader too:
    // the answer comes when nobody is looking at that row any more.
    connect(&lines_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        // A hidden panel stays silent.
        if (!isVisible()) return;
        for (int row = first.row(); row <= last.row(); ++row)
            announce(*output_, first.siblingAtRow(row).data(Qt::DisplayRole).toString());
    });
    // The first fill comes last because both functions use widgets created above.
    refreshLines();
    refreshInput();
}

void ConsolePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Scrolling waits for the next turn of the event loop, when the rows have had a chance to be
    // laid out. With the view as context, the call is dropped if the view is destroyed first.
    if (!lines_.lines().empty()) QTimer::singleShot(0, output_, [view = output_] { view->scrollToBottom(); });
}

// Takes over the app model's lines and switches between the hint and the list, one of which is
// visible at a time. Copy and Clear are enabled only when there are lines.
void ConsolePanel::refreshLines() {
    lines_.setLines(model_.consoleLines());
    const bool empty = lines_.lines().empty();
    hint_->setVisible(empty);
    output_->setVisible(!empty);
    copy_->setEnabled(!empty);
    clear_->setEnabled(!empty);
    const std::int64_t last = empty ? 0 : lines_.lines().back().id;
    // Scrolls only when the last id has changed. A line answered in place keeps its id, so a user
    // reading further up is not pulled down.
    if (!empty && last != lastLineID_) QTimer::singleShot(0, output_, [view = output_] { view->scrollToBottom(); });
    lastLineID_ = last;
}

void ConsolePanel::refreshInput() {
    // setText() moves the cursor to the end, so it is called only when the texts differ; otherwise
    // typing in the middle of the line would lose its place.
    if (field_->text().toStdString() != input_.input()) field_->setText(toQString(input_.input()));
    const ConsoleInputLine::Completions shown = ConsoleInputLine::completions(input_.input());
    // Takes every item out, including the trailing stretch, which has no widget. A taken item
    // belongs to the caller and is deleted here.
    while (QLayoutItem* item = chips_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // This may run inside the click handler of one of these chips, so the chip must live
            // until that call has returned. Hiding it takes it off the screen at once.
            widget->deleteLater();
        }
        delete item;
    }
    const int highlighted = input_.highlighted(shown.items.size());
    for (std::size_t i = 0; i < shown.items.size(); ++i) {
        auto* chip = new Chip(shown.items[i], static_cast<int>(i) == highlighted, strip_->findChild<QWidget*>());
        // The handler runs after `shown` is gone, so it captures copies of the suggestion and the
        // prefix it replaces.
        const ConsoleInputLine::Suggestion suggestion = shown.items[i];
        const std::string prefix = shown.prefix;
        connect(chip, &QAbstractButton::clicked, this, [this, suggestion, prefix] {
            input_.accept(suggestion, prefix);
            refreshInput();
            field_->setFocus();
        });
        chips_->addWidget(chip);
    }
    // Takes up the spare width, which keeps the chips at the left at their own size.
    chips_->addStretch(1);
    const bool any = !shown.items.empty();
    strip_->setVisible(any);
    stripDivider_->setVisible(any);
    tabHint_->setVisible(any);
}

// Handles the field's special keys. True consumes the key; false lets the line edit, or focus
// navigation, have it.
bool ConsolePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
                // Up goes towards the start of the history and Down towards its end and then the
                // saved draft. Both are consumed even when the history is empty.
                input_.browse(key->key() == Qt::Key_Up ? -1 : 1, model_.consoleHistory());
                refreshInput();
                return true;
            case Qt::Key_Tab:
                // With nothing to complete, Tab is passed on and moves the focus as usual, so the
                // keyboard is not trapped in the field.
                if (!input_.acceptHighlighted()) return false;
                refreshInput();
                return true;
            case Qt::Key_Right:
                // Right without Ctrl still moves the text cursor.
                if (!(key->modifiers() & Qt::ControlModifier)) return false;
                input_.cycle();
                refreshInput();
                return true;
            default:
                return false;
        }
    }
    // Tab reaches a line edit as focus navigation first; the console keeps it while it completes.
    if (watched == field_ && event->type() == QEvent::ShortcutOverride) return false;
    return QWidget::eventFilter(watched, event);
}

void ConsolePanel::copyOutput() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // Copies all lines with their marks, whatever is selected in the list.
    clipboard->setText(ConsoleOutputModel::copiedText(lines_.lines()));
    model_.showNotice("Console output copied");
}

// Only the app model is told; the shown rows follow through refreshLines(), so the panel does not
// empty its own copy.
void ConsolePanel::clear() { model_.clearConsole(); }

}  // namespace kova

#include "moc_ConsolePanel.cpp"
