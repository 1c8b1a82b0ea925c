#include "features/recording/RecordingTakesPanel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/FocusChain.h"
#include "design/FormatTime.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingParts.h"
#include "features/recording/RecordingText.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

QString stemOf(const std::filesystem::path& url) { return QString::fromStdString(url.stem().string()); }
QString nameOf(const std::filesystem::path& url) { return QString::fromStdString(url.filename().string()); }

// Elided text in a font and colour within a width.
void drawLine(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, Qt::ElideRight, int(box.width())));
}

constexpr int emptyMessageWidth = 340;

const QString recoveredHelp =
    QStringLiteral("This take was left by a session that ended unexpectedly. It is readable up to its last write.");

}  // namespace

// ---- Take row

RecordingTakeRow::RecordingTakeRow(RecordingController& controller, AppModel& model, QWidget* parent)
    : QAbstractButton(parent), controller_(controller), model_(model) {
    setFixedHeight(40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleSelected(*this, false);
    offerContextMenu(*this);
    // Space and Return press it from the keyboard; the mouse selects on the press already.
    connect(this, &QAbstractButton::clicked, this, &RecordingTakeRow::selectThis);
}

void RecordingTakeRow::selectThis() { controller_.select(take_, RecordingController::defaultFormat(model_)); }

void RecordingTakeRow::setTake(const RecordingTake& take) {
    if (take_ == take) return;
    take_ = take;
    setObjectName(QStringLiteral("recording-take-") + stemOf(take.url));
    setToolTip(take.recovered ? recoveredHelp : QString());
    refreshAccessibility();
    update();
}

void RecordingTakeRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    refreshAccessibility();
    update();
}

void RecordingTakeRow::refreshAccessibility() {
    setAccessibleName(stemOf(take_.url));
    QString value = QString::fromStdString(formatTime(take_.duration, false)) + QStringLiteral(" long");
    if (take_.recovered) value += QStringLiteral(", recovered take");
    setAccessibleValue(*this, value);
    setAccessibleSelected(*this, selected_);
}

void RecordingTakeRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (selected_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
        p.fillPath(shape, KOVA::Palette::surfaceRaised.current());
    }
    if (hasFocus()) {
        p.setPen(QPen(KOVA::Palette::accent.current(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::control, KOVA::Radius::control);
    }
    const KOVA::Color iconColor = take_.recovered ? KOVA::Palette::warning
                                  : selected_     ? KOVA::Palette::accent
                                                  : KOVA::Palette::textSecondary;
    Symbols::draw(p, QRectF(10, 12, 16, 16), take_.recovered ? "bandage" : "waveform", iconColor.current());
    const double x = 10 + 18 + 8;
    const double room = width() - x - 10;
    const QFont nameFont = KOVA::systemFont(12.5, selected_ ? QFont::DemiBold : QFont::Medium);
    const QString name = UserText::name(stemOf(take_.url));
    const QFontMetrics metrics(nameFont);
    double badgeRoom = 0;
    if (take_.recovered) {
        const QFont badgeFont = KOVA::systemFont(9.5, QFont::Bold);
        badgeRoom = QFontMetrics(badgeFont).horizontalAdvance(QStringLiteral("recovered")) + 12 + 6;
    }
    const double nameWidth = std::min<double>(metrics.horizontalAdvance(name), room - badgeRoom);
    drawLine(p, QRectF(x, 3, nameWidth + 1, 18), name, nameFont, KOVA::Palette::textPrimary.current());
    if (take_.recovered) {
        const QFont badgeFont = KOVA::systemFont(9.5, QFont::Bold);
        const QRectF badge(x + nameWidth + 6, 5, badgeRoom - 6, 14);
        const QColor warning = KOVA::Palette::warning.current();
        p.setPen(QPen(warning, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), badge.height() / 2, badge.height() / 2);
        p.setFont(badgeFont);
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("recovered"));
    }
    drawLine(p, QRectF(x, 21, room, 16), RecordingText::takeFacts(take_), KOVA::Typeface::caption(),
             KOVA::Palette::textTertiary.current());
}

void RecordingTakeRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) selectThis();
    QWidget::mousePressEvent(event);
}

void RecordingTakeRow::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }

void RecordingTakeRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool moves = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End;
    if (!moves || event->modifiers() != Qt::NoModifier || parentWidget() == nullptr)
        return QAbstractButton::keyPressEvent(event);
    // The rows top to bottom, as the list shows them.
    QList<RecordingTakeRow*> rows = parentWidget()->findChildren<RecordingTakeRow*>(Qt::FindDirectChildrenOnly);
    rows.removeIf([](RecordingTakeRow* row) { return row->isHidden(); });
    std::sort(rows.begin(), rows.end(), [](RecordingTakeRow* a, RecordingTakeRow* b) { return a->y() < b->y(); });
    const qsizetype at = key == Qt::Key_Home ? 0
                         : key == Qt::Key_End ? rows.size() - 1
                                              : rows.indexOf(this) + (key == Qt::Key_Up ? -1 : 1);
    if (at >= 0 && at < rows.size() && rows[at] != this) {
        rows[at]->selectThis();
        rows[at]->setFocus(Qt::OtherFocusReason);
    }
    event->accept();
}

// However the focus arrives (a click, Tab, the arrow keys), the row it lands on is shown: the
// scroll area brings a child into view only for Tab.
void RecordingTakeRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(this, 0, 0);
            break;
        }
    }
}

void RecordingTakeRow::contextMenuEvent(QContextMenuEvent* event) {
    // In no loop of its own: the row may go (the section changed) while its menu is open.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const RecordingTake take = take_;
    RecordingController& controller = controller_;
    menu->addAction(QStringLiteral("Show in File Manager"), [&controller, take] { controller.reveal(take.url); });
    UserText::markDestructive(menu->addAction(QStringLiteral("Move to Trash\u2026"),
                                              [&controller, take] { controller.setDeleteRequest(take); }));
    menu->popup(event->globalPos());
}

// ---- Export row

RecordingExportRow::RecordingExportRow(RecordingController& controller, AppModel& model, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(4);
    row->addStretch(1);
    auto* reveal = new RecordingSmallButton("magnifyingglass", QString(), KOVA::Palette::textSecondary, this);
    reveal->setToolTip(QStringLiteral("Show in File Manager"));
    connect(reveal, &QAbstractButton::clicked, this, [this, &controller] { controller.reveal(file_.url); });
    row->addWidget(reveal);
    auto* add = new RecordingSmallButton("plus.rectangle.on.folder", QString(), KOVA::Palette::textSecondary, this);
    add->setToolTip(QStringLiteral("Add to the library"));
    connect(add, &QAbstractButton::clicked, this, [this, &model] { model.importURLs({file_.url}); });
    row->addWidget(add);
    reveal_ = reveal;
    add_ = add;
}

void RecordingExportRow::setFile(const ExportedFile& file) {
    if (file_ == file) return;
    file_ = file;
    const QString name = nameOf(file.url);
    setObjectName(QStringLiteral("recording-export-") + name);
    reveal_->setAccessibleName(QStringLiteral("Show ") + name + QStringLiteral(" in File Manager"));
    add_->setAccessibleName(QStringLiteral("Add ") + name + QStringLiteral(" to the library"));
    update();
}

void RecordingExportRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    Symbols::draw(p, QRectF(10, 10, 16, 16), "doc.badge.arrow.up", KOVA::Palette::textSecondary.current());
    const double x = 36;
    const double room = width() - x - 70;
    drawLine(p, QRectF(x, 2, room, 17), UserText::name(nameOf(file_.url)), KOVA::systemFont(12.5),
             KOVA::Palette::textPrimary.current());
    drawLine(p, QRectF(x, 18, room, 16), RecordingText::exportFacts(file_), KOVA::Typeface::caption(),
             KOVA::Palette::textTertiary.current());
}

// ---- Panel

RecordingTakesPanel::RecordingTakesPanel(AppModel& model, RecordingController& controller, QWidget* parent)
    : Panel(0, parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("recording-takes-panel"));
    QVBoxLayout* column = contentLayout();
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(34);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 0, 10, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new SectionLabel(QStringLiteral("Takes"), header));
    count_ = new TokenLabel(QStringLiteral("0"), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, header);
    count_->setObjectName(QStringLiteral("recording-take-count"));
    headerRow->addWidget(count_);
    headerRow->addStretch(1);
    auto* refresh = new RecordingSmallButton("arrow.clockwise", QString(), KOVA::Palette::textSecondary, header);
    refresh->setObjectName(QStringLiteral("recording-refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh the list"));
    connect(refresh, &QAbstractButton::clicked, &controller_, &RecordingController::refresh);
    headerRow->addWidget(refresh);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    empty_ = new EmptyState("waveform.circle", QStringLiteral("No recording yet"),
                            QStringLiteral("Press Record to capture the master output. The raw take appears here, ready "
                                           "to trim and export."),
                            {}, {}, this);
    // The left column is narrower than the placeholder's widest message; it wraps inside it.
    if (auto* message = empty_->findChild<QLabel*>(QStringLiteral("empty-state-message")))
        message->setFixedWidth(emptyMessageWidth);
    column->addWidget(empty_, 1);

    scroll_ = new SettlingScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recording-takes"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(6, 6, 6, 6);
    rows_->setSpacing(2);
    exportsLabel_ = new SectionLabel(QStringLiteral("Exported files in the folder"), content);
    rows_->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on; the panel shows through
    column->addWidget(scroll_, 1);

    connect(&controller_, &RecordingController::takesChanged, this, &RecordingTakesPanel::rebuild);
    connect(&controller_, &RecordingController::exportsChanged, this, &RecordingTakesPanel::rebuild);
    connect(&controller_, &RecordingController::selectionChanged, this, &RecordingTakesPanel::refreshSelection);
    rebuild();
}

RecordingTakeRow* RecordingTakesPanel::takeRow(const std::filesystem::path& url) const {
    const auto found = takeRows_.find(url);
    return found == takeRows_.end() ? nullptr : found->second;
}

RecordingExportRow* RecordingTakesPanel::exportRow(const std::filesystem::path& url) const {
    const auto found = exportRows_.find(url);
    return found == exportRows_.end() ? nullptr : found->second;
}

void RecordingTakesPanel::rebuild() {
    QWidget* content = scroll_->widget();
    const std::vector<RecordingTake>& takes = controller_.takes();
    const std::vector<ExportedFile>& exports = controller_.exports();
    count_->setText(QString::number(takes.size()));

    // Rows of files that are gone go; the others are kept and updated in place.
    std::map<std::filesystem::path, RecordingTakeRow*> keptTakes;
    std::map<std::filesystem::path, RecordingExportRow*> keptExports;
    std::vector<QWidget*> order;
    for (const RecordingTake& take : takes) {
        RecordingTakeRow* row = takeRow(take.url);
        if (!row) row = new RecordingTakeRow(controller_, model_, content);
        takeRows_.erase(take.url);
        row->setTake(take);
        keptTakes.emplace(take.url, row);
        order.push_back(row);
    }
    if (!exports.empty()) order.push_back(exportsLabel_);
    for (const ExportedFile& file : exports) {
        RecordingExportRow* row = exportRow(file.url);
        if (!row) row = new RecordingExportRow(controller_, model_, content);
        exportRows_.erase(file.url);
        row->setFile(file);
        keptExports.emplace(file.url, row);
        order.push_back(row);
    }
    for (auto& [url, row] : takeRows_) row->deleteLater();
    for (auto& [url, row] : exportRows_) row->deleteLater();
    takeRows_ = std::move(keptTakes);
    exportRows_ = std::move(keptExports);

    // Put the kept rows in the new order; a row already in its place is not moved.
    for (int i = 0; i < int(order.size()); ++i) {
        QWidget* widget = order[std::size_t(i)];
        const int at = rows_->indexOf(widget);
        if (at == i) continue;
        if (at >= 0) rows_->removeWidget(widget);
        rows_->insertWidget(i, widget);
        widget->show();
    }
    // Everything past the rows but the closing stretch is stale.
    while (rows_->count() > int(order.size()) + 1) {
        QLayoutItem* item = rows_->itemAt(int(order.size()));
        if (item->widget()) {
            item->widget()->hide();
            rows_->removeWidget(item->widget());
        } else {
            break;
        }
    }
    exportsLabel_->setVisible(!exports.empty());
    const bool empty = takes.empty() && exports.empty();
    empty_->setVisible(empty);
    scroll_->setVisible(!empty);
    refreshSelection();
    keepTabOrder(*this);
}

void RecordingTakesPanel::refreshSelection() {
    // The takes are one stop of Tab, at the take selected (the top one while none is); the arrows
    // move from take to take, and a click still focuses any.
    RecordingTakeRow* stop = rows_->count() > 0 ? qobject_cast<RecordingTakeRow*>(rows_->itemAt(0)->widget()) : nullptr;
    for (auto& [url, row] : takeRows_) {
        row->setSelected(controller_.selection() == url);
        if (controller_.selection() == url) stop = row;
    }
    for (auto& [url, row] : takeRows_) row->setFocusPolicy(row == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace kova

#include "moc_RecordingTakesPanel.cpp"
