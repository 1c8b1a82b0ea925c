/*
 * Lists the diagnostics of the active document and takes the user to the source location of the
 * row they activate. Changes in the validations, the active document or the document set all lead
 * to refresh, which updates the model and then shows one of three views: the list, "no problems"
 * or "validating". The delegate measures and paints rows with shared geometry, so a wrapped
 * message fits the height reserved for it. Mouse clicks, keys and accessibility presses all end in
 * jump.
 */
#include "features/automation/panels/ProblemsPanel.h"

#include "design/EmptyState.h"
#include "design/RowsOnScreen.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioState.h"
#include "shell/AppModel.h"

#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>

namespace kova {

namespace {

constexpr int problemPadding = 12;
constexpr int problemSpacing = 8;

// Where the message of a row stands: between the word and the code, wrapped onto as many
// lines as it needs. The word, code and location stand on its first line.
struct ProblemRowGeometry {
    int messageLeft = 0;
    int messageWidth = 0;
    int codeWidth = 0;
};

// Used for both measuring and painting; if the two disagreed on the message width, text would wrap
// onto lines the row has no room for. In a row from 0 with width 600, the message starts at 12 +
// 14 + 8 + 54 + 8 = 96. The right edge is 599 - 12 = 587, so a code 40 wide leaves 587 - 56 - 8 -
// 40 - 8 - 96 = 379.
ProblemRowGeometry problemGeometry(const QRect& row, const Diagnostic& d) {
    ProblemRowGeometry g;
    g.messageLeft = row.left() + problemPadding + 14 + problemSpacing + 54 + problemSpacing;
    g.codeWidth = QFontMetrics(KOVA::Typeface::mono()).horizontalAdvance(QString::fromStdString(d.code));
    const int right = row.right() - problemPadding;
    // Clamped to 1 because a narrow row or a long code could make the remainder zero or negative.
    g.messageWidth = std::max(1, right - 56 - problemSpacing - g.codeWidth - problemSpacing - g.messageLeft);
    return g;
}

// The very tall rectangle leaves the wrapped text room to grow downwards. The font must be the one
// paint uses for the message, or the measured height is wrong.
int messageHeight(const Diagnostic& d, int width) {
    return QFontMetrics(KOVA::systemFont(12))
        .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, QString::fromStdString(d.message))
        .height();
}

// Paints a problem row: symbol, word, message, code and location, over a hairline. The message
// takes the remaining width and wraps, so a long one is read whole at every window size.
class ProblemRowDelegate : public QStyledItemDelegate {
public:
    explicit ProblemRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The cast needs the view to sit directly on a ProblemsModel; a proxy model in between
        // would break it.
        const auto* model = static_cast<const ProblemsModel*>(index.model());
        const Diagnostic& d = model->diagnostics()[static_cast<std::size_t>(index.row())];
        // The width comes from the viewport, so the height fits what is on screen. The floor of
        // 200 keeps a view that has no real size yet from measuring absurdly tall rows.
        const int width = std::max(200, view_->viewport()->width());
        const int line = QFontMetrics(KOVA::systemFont(12)).height();
        const int message = messageHeight(d, problemGeometry(QRect(0, 0, width, 1), d).messageWidth);
        // The 11 extra pixels are 5 above the text and the rest below it, with the hairline on the
        // last one. A message 30 high gives a row of 41, with the hairline at offset 40.
        return QSize(width, std::max(line, message) + 11);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const ProblemsModel*>(index.model());
        const Diagnostic& d = model->diagnostics()[static_cast<std::size_t>(index.row())];
        const ProblemsModel::Look look = ProblemsModel::look(d.severity);
        const QRect r = option.rect;
        // The highlight is filled before the hairline, so the separator stays visible on selected
        // and hovered rows.
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            p->fillRect(r, KOVA::Palette::surfaceRaised.current());
        p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), KOVA::Palette::hairline.current());
        const QFont font = KOVA::systemFont(12);
        const int lineHeight = QFontMetrics(font).height();
        // The first line of the message; the other cells stand on it.
        const QRect band(r.left(), r.top() + 5, r.width(), lineHeight);
        const QColor colour = look.color.current();
        int x = r.left() + problemPadding;
        Symbols::draw(*p, QRectF(x, band.center().y() - 6, 12, 12), look.symbol, colour);
        x += 14 + problemSpacing;
        p->setFont(KOVA::systemFont(11, QFont::DemiBold));
        p->setPen(colour);
        p->drawText(QRect(x, band.top(), 54, band.height()), Qt::AlignLeft | Qt::AlignVCenter, look.word);
        const ProblemRowGeometry g = problemGeometry(r, d);
        const QString location = ProblemsModel::locationText(d.location);
        const QString code = QString::fromStdString(d.code);
        const int right = r.right() - problemPadding;
        p->setFont(KOVA::Typeface::mono());
        p->setPen(KOVA::Palette::textSecondary.current());
        // Location and code are placed from the right edge inwards, with the same 56 and spacing
        // that problemGeometry subtracts, so neither runs into the message.
        p->drawText(QRect(right - 56, band.top(), 56, band.height()), Qt::AlignRight | Qt::AlignVCenter, location);
        p->drawText(QRect(right - 56 - problemSpacing - g.codeWidth, band.top(), g.codeWidth, band.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, code);
        p->setFont(font);
        p->setPen(KOVA::Palette::textPrimary.current());
        p->drawText(QRect(g.messageLeft, band.top(), g.messageWidth, r.height() - 10),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(d.message));
    }

private:
    QListView* view_;
};

// The rows are buttons: Return, Enter and Space on the current row act as a click does, and
// assistive technology finds each row's press action.
class ProblemsList : public RowsOnScreen<QListView>, public PaintedRows {
public:
    ProblemsList(std::function<void(int)> activate, QWidget* parent)
        : RowsOnScreen<QListView>(parent), activate_(std::move(activate)) {}

    QString accessibleRowName(int row) const override {
        return model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    }
    std::vector<PaintedElement> accessibleElements(int row) const override {
        const QModelIndex index = model()->index(row, 0);
        PaintedElement element;
        element.label = index.data(Qt::AccessibleTextRole).toString();
        element.help = index.data(Qt::AccessibleDescriptionRole).toString();
        element.button = true;
        element.rect = visualRect(index);
        // Assistive technology may hold this action after the list is gone or has become shorter,
        // so both are checked before the row is used.
        element.press = [list = QPointer<const ProblemsList>(this), row] {
            if (list && row < list->model()->rowCount()) list->activate_(row);
        };
        return {element};
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        const bool press = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
        // The keypad's Enter carries the keypad modifier, so that one is masked out. Combinations
        // such as Ctrl+Return, and a press with no current row, go to the base view.
        if (press && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentIndex().isValid()) {
            activate_(currentIndex().row());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    std::function<void(int)> activate_;
};

}  // namespace

ProblemsModel::Look ProblemsModel::look(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::error:
            return {"Error", "xmark.octagon.fill", KOVA::Palette::danger};
        case DiagnosticSeverity::warning:
            return {"Warning", "exclamationmark.triangle.fill", KOVA::Palette::warning};
        case DiagnosticSeverity::note:
            return {"Note", "info.circle.fill", KOVA::Palette::accentSecondary};
    }
    // Reached if the value is none of the named severities; it is then presented as an error.
    return {"Error", "xmark.octagon.fill", KOVA::Palette::danger};
}

QString ProblemsModel::locationText(const SourceLocation& location) {
    return QString::number(location.line) + ":" + QString::number(location.column);
}

// Turns the old list into the new one by position instead of resetting the model, so the view can
// keep its selection and scroll position. Going from a, b, c to a, x reports row 1 as changed and
// then removes row 2. Equal entries send no signal.
void ProblemsModel::setDiagnostics(const std::vector<Diagnostic>& diagnostics) {
    const std::size_t common = std::min(diagnostics_.size(), diagnostics.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (diagnostics_[i] == diagnostics[i]) continue;
        diagnostics_[i] = diagnostics[i];
        const QModelIndex changed = index(static_cast<int>(i));
        Q_EMIT dataChanged(changed, changed);
    }
    if (diagnostics.size() < diagnostics_.size()) {
        // Rows are given as an inclusive range: shrinking from 5 to 3 removes rows 3 to 4. The
        // vector must change between the begin and end calls, since views rely on that bracket to
        // keep their indexes right.
        beginRemoveRows({}, static_cast<int>(common), static_cast<int>(diagnostics_.size()) - 1);
        diagnostics_.resize(common);
        endRemoveRows();
    } else if (diagnostics.size() > diagnostics_.size()) {
        beginInsertRows({}, static_cast<int>(common), static_cast<int>(diagnostics.size()) - 1);
        diagnostics_.insert(diagnostics_.end(), diagnostics.begin() + static_cast<std::ptrdiff_t>(common),
                            diagnostics.end());
        endInsertRows();
    }
}

// The list is flat, so a valid parent, meaning one of the rows, has no children.
int ProblemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(diagnostics_.size());
}

QVariant ProblemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Diagnostic& d = diagnostics_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(d.message);
        case Qt::AccessibleTextRole:
            return look(d.severity).word + ", line " + QString::number(d.location.line) + ", column " +
                   QString::number(d.location.column) + ": " + QString::fromStdString(d.message);
        case Qt::AccessibleDescriptionRole:
            return QStringLiteral("Shows the location in the editor");
        case Qt::ToolTipRole:
            return QString::fromStdString(d.message);
        default:
            return {};
    }
}

ProblemsPanel::ProblemsPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio), problems_(this) {
    setObjectName("automation-problems");
    setAccessibleName("Problems");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* list = new ProblemsList([this](int row) { jump(row); }, this);
    list_ = list;
    list_->setObjectName("automation-problems-list");
    list_->setAccessibleName("Problems");
    list_->setModel(&problems_);
    list_->setItemDelegate(new ProblemRowDelegate(list_));
    // Rows are as tall as their wrapped messages, measured again when the width changes.
    list_->setUniformItemSizes(false);
    list_->setResizeMode(QListView::Adjust);
    list_->setFrameShape(QFrame::NoFrame);
    // Move events then arrive without a pressed button, which the hover highlight in the delegate
    // depends on.
    list_->setMouseTracking(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) jump(index.row());
    });
    column->addWidget(list_, 1);
    noProblems_ = new EmptyState("checkmark.seal", "No problems",
                                 "The active script compiles without errors or warnings.", {}, {}, this);
    column->addWidget(noProblems_, 1);
    validating_ = new EmptyState("hourglass", "Validating", "The script is being checked.", {}, {}, this);
    column->addWidget(validating_, 1);

    connect(&studio_, &AutomationStudioState::validationsChanged, this, &ProblemsPanel::refresh);
    connect(&model_, &AppModel::activeDocumentIDChanged, this, &ProblemsPanel::refresh);
    connect(&model_, &AppModel::documentsChanged, this, &ProblemsPanel::refresh);
    // Comes after all three views exist, because refresh sets the visibility of each; it also
    // gives the panel its first state without waiting for a signal.
    refresh();
    makePaintedRowsAccessible(*list);
}

// The row must be a current one, as there is no range check here; the click, key and press paths
// each pass a row of the list. With no active document, an empty id is handed on.
void ProblemsPanel::jump(int row) {
    // Copied: the jump may validate anew and replace the list.
    const Diagnostic d = problems_.diagnostics()[static_cast<std::size_t>(row)];
    const std::optional<ScriptDocument> active = model_.activeDocument();
    studio_.jump(d.location.line, d.location.column, active ? std::optional<QUuid>(active->id) : std::nullopt,
                 model_);
}

void ProblemsPanel::refresh() {
    const std::optional<ScriptDocument> active = model_.activeDocument();
    // A document without a validation entry is still being checked, and that view wins even if the
    // model has rows. Having no active document counts as ready.
    const bool ready = !active || studio_.validations().count(active->id) > 0;
    // Must come before the choice below, which reads the updated row count.
    problems_.setDiagnostics(studio_.diagnostics(active));
    shown_ = !ready ? Shown::validating : problems_.rowCount() > 0 ? Shown::list : Shown::noProblems;
    list_->setVisible(shown_ == Shown::list);
    noProblems_->setVisible(shown_ == Shown::noProblems);
    validating_->setVisible(shown_ == Shown::validating);
}

}  // namespace kova

#include "moc_ProblemsPanel.cpp"
