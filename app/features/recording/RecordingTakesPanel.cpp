/*
 * Shows the takes and exported files as one scrolling list, with takes first, then a label, then
 * the exports. Data comes from the controller's two lists: a change signal leads to rebuild(),
 * which turns the files into keys for LazyRows, and LazyRows calls back by index to make a row or
 * fill it. Selection runs in a circle: a row passes its take to the controller, and
 * selectionChanged brings refreshSelection(), which updates the rows that are made. The callbacks
 * and the key list read the same index layout, so a change to the order of the list has to be made
 * in make, showRow() and rebuild() together.
 */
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
#include "design/FormatTime.h"
#include "design/LazyRows.h"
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
    // The text is measured for elision with the font it is drawn in. Casting the width to int
    // rounds it down, so the shortened text is fitted to no more than the box.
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
    // The height matches sizeHint(), and paintEvent() places its lines by fixed offsets in it: the
    // name from 3 to 21 and the facts from 21 to 37. Change them together.
    setFixedHeight(40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Told here because setSelected(false) on a new row returns early: selected_ is already false.
    setAccessibleSelected(*this, false);
    offerContextMenu(*this);
    // Space and Return press it from the keyboard; the mouse selects on the press already.
    connect(this, &QAbstractButton::clicked, this, &RecordingTakeRow::selectThis);
}

// The row does not mark itself selected. The highlight comes back through setSelected(), which
// showRow() calls with the controller's answer, so the list and the controller cannot disagree.
void RecordingTakeRow::selectThis() { controller_.select(take_, RecordingController::defaultFormat(model_)); }

void RecordingTakeRow::setTake(const RecordingTake& take) {
    // An equal take leaves the row alone, which is what makes showing the whole list again after a
    // rescan cheap. The object name, the tip and the accessible texts all derive from the take, so
    // they are renewed together below.
    if (take_ == take) return;
    take_ = take;
    setObjectName(QStringLiteral("recording-take-") + stemOf(take.url));
    // The empty string clears the tip left by an earlier value of the take that was marked as
    // recovered.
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

// Called from both setters, since the spoken value depends on the take and the state on the
// selection. A recovered take adds its mark to the value here, because the painted badge is not
// text a screen reader can find.
void RecordingTakeRow::refreshAccessibility() {
    setAccessibleName(stemOf(take_.url));
    QString value = QString::fromStdString(formatTime(take_.duration, false)) + QStringLiteral(" long");
    if (take_.recovered) value += QStringLiteral(", recovered take");
    setAccessibleValue(*this, value);
    setAccessibleSelected(*this, selected_);
}

// Paints from take_, selected_ and the focus alone, so whatever changes one of the first two has
// to call update().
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
        // The inset of half a pixel puts the middle of the one pixel pen inside the row, so the
        // outline is not cut at the edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::control, KOVA::Radius::control);
    }
    // Recovered wins over selected: a recovered take keeps the warning colour when selected, and
    // its selection then shows in the background and the heavier name.
    const KOVA::Color iconColor = take_.recovered ? KOVA::Palette::warning
                                  : selected_     ? KOVA::Palette::accent
                                                  : KOVA::Palette::textSecondary;
    Symbols::draw(p, QRectF(10, 12, 16, 16), take_.recovered ? "bandage" : "waveform", iconColor.current());
    // This comes to 36, the left edge RecordingExportRow uses too, so the texts of both kinds of
    // row line up.
    const double x = 10 + 18 + 8;
    const double room = width() - x - 10;
    const QFont nameFont = KOVA::systemFont(12.5, selected_ ? QFont::DemiBold : QFont::Medium);
    const QString name = UserText::name(stemOf(take_.url));
    const QFontMetrics metrics(nameFont);
    double badgeRoom = 0;
    if (take_.recovered) {
        const QFont badgeFont = KOVA::systemFont(9.5, QFont::Bold);
        // The text has 6 on either side inside the badge, and another 6 separates the badge from
        // the name. A text 50 wide gives a badgeRoom of 68, and the badge itself is drawn 62 wide.
        badgeRoom = QFontMetrics(badgeFont).horizontalAdvance(QStringLiteral("recovered")) + 12 + 6;
    }
    // The badge follows a short name directly, and a long name gives way to it. In a row 380 wide
    // room is 334; with a badgeRoom of 68 the name stops at 266, so the badge runs from 308 to
    // 370, 10 short of the right edge.
    const double nameWidth = std::min<double>(metrics.horizontalAdvance(name), room - badgeRoom);
    drawLine(p, QRectF(x, 3, nameWidth + 1, 18), name, nameFont, KOVA::Palette::textPrimary.current());
    if (take_.recovered) {
        const QFont badgeFont = KOVA::systemFont(9.5, QFont::Bold);
        const QRectF badge(x + nameWidth + 6, 5, badgeRoom - 6, 14);
        const QColor warning = KOVA::Palette::warning.current();
        p.setPen(QPen(warning, 1));
        p.setBrush(Qt::NoBrush);
        // Half the height as the radius makes the ends full half circles.
        p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), badge.height() / 2, badge.height() / 2);
        p.setFont(badgeFont);
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("recovered"));
    }
    // The second line has no badge, so it may use the full room.
    drawLine(p, QRectF(x, 21, room, 16), RecordingText::takeFacts(take_), KOVA::Typeface::caption(),
             KOVA::Palette::textTertiary.current());
}

// Selects on the press, then goes to QWidget and past QAbstractButton. The button therefore does
// not go down under the mouse and emits no clicked, which would select the take a second time on
// release.
void RecordingTakeRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) selectThis();
    QWidget::mousePressEvent(event);
}

// Skips QAbstractButton for the same reason as the press: the two have to be handled by the same
// class.
void RecordingTakeRow::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }

void RecordingTakeRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool moves = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End;
    // The neighbours are known through the parent, so the keys work only while the row is a direct
    // child of the LazyRows. Elsewhere, or with a modifier held, the key goes to the button as
    // usual.
    auto* list = qobject_cast<LazyRows*>(parentWidget());
    if (!moves || event->modifiers() != Qt::NoModifier || list == nullptr) return QAbstractButton::keyPressEvent(event);
    // The takes stand first in the list, in the order shown; the row of the one moved to is made
    // if it was not, and scrolled into view.
    const std::vector<QString>& keys = list->keys();
    // Counts by key prefix. The label's key "exports" and the "export:" keys do not match it, so
    // the count is also the index just past the last take.
    const auto takes = static_cast<int>(std::count_if(keys.begin(), keys.end(), [](const QString& k) {
        return k.startsWith(RecordingTakesPanel::takeKeyPrefix);
    }));
    const int here = list->indexOf(RecordingTakesPanel::takeKey(take_.url));
    // With 5 takes, Down on the last one gives 5 and End gives 4.
    const int at = key == Qt::Key_Home ? 0 : key == Qt::Key_End ? takes - 1 : here + (key == Qt::Key_Up ? -1 : 1);
    // Moving past either end does nothing, so the arrows do not run on into the exported files.
    // The test of here matters for a row whose key is not in the list: with -1, Down would
    // otherwise jump to the top take.
    if (here >= 0 && at >= 0 && at < takes && at != here) {
        if (auto* row = qobject_cast<RecordingTakeRow*>(list->reveal(at))) {
            row->selectThis();
            row->setFocus(Qt::OtherFocusReason);
        }
    }
    // The key is taken even when nothing moved. Otherwise Up on the top take would travel on to
    // the scroll area, which scrolls on the arrow keys.
    event->accept();
}

// However the focus arrives (a click, Tab, the arrow keys), the row it lands on is shown: the
// scroll area brings a child into view only for Tab.
void RecordingTakeRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // Stops at the nearest scroll area, so one further out is not moved. A row outside any scroll
    // area just takes the focus.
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
    // A new menu is made for each request, so it has to delete itself on closing; as a child of
    // the row they would otherwise pile up for as long as the row lives.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions hold a copy of the take and the controller itself, not the row. If the row is
    // given another take while the menu is open, the menu still acts on the file it was opened
    // for.
    const RecordingTake take = take_;
    RecordingController& controller = controller_;
    menu->addAction(QStringLiteral("Show in File Manager"), [&controller, take] { controller.reveal(take.url); });
    // Hands the take over as a request; the row itself removes nothing.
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
    // The file is read at the click, not when the button is made, so setFile() has no connections
    // to renew. The same holds for the button that adds to the library.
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
    // The buttons show a symbol and no text, and their tips are the same in every export row. With
    // the file in the name they can be told apart by ear, such as "Show mix.wav in File Manager".
    reveal_->setAccessibleName(QStringLiteral("Show ") + name + QStringLiteral(" in File Manager"));
    add_->setAccessibleName(QStringLiteral("Add ") + name + QStringLiteral(" to the library"));
    update();
}

void RecordingExportRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    Symbols::draw(p, QRectF(10, 10, 16, 16), "doc.badge.arrow.up", KOVA::Palette::textSecondary.current());
    const double x = 36;
    // The text stops 70 short of the right edge to leave space for the two buttons the layout puts
    // there. A row 380 wide leaves 274 for it.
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
    // This and the scroll area take the same stretch in the column; rebuild() shows one and hides
    // the other, so the visible one fills the panel.
    column->addWidget(empty_, 1);

    scroll_ = new SettlingScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recording-takes"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so rows are fitted to the panel and no
    // horizontal scroll bar is needed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(0);
    LazyRows::Rows made;
    // The index decides the kind of row. With 3 takes, 0 to 2 are takes, 3 is the label and 4 is
    // the first exported file. The label's index comes up only when there are exports, since
    // rebuild() adds its key only then.
    made.make = [this](int index, QWidget* parent) -> QWidget* {
        QWidget* row = nullptr;
        const std::size_t at = static_cast<std::size_t>(index);
        if (at < controller_.takes().size()) {
            row = new RecordingTakeRow(controller_, model_, parent);
        } else if (at == controller_.takes().size()) {
            row = new SectionLabel(QStringLiteral("Exported files in the folder"), parent);
            row->setObjectName(QStringLiteral("recording-exports-label"));
        } else {
            row = new RecordingExportRow(controller_, model_, parent);
        }
        // A new row is filled before it is handed over, so it does not appear blank until the next
        // refresh.
        showRow(*row, index);
        return row;
    };
    made.show = [this](QWidget& row, int index) { showRow(row, index); };
    rows_ = new LazyRows(Qt::Vertical, std::move(made), content);
    rows_->setObjectName(QStringLiteral("recording-take-rows"));
    rows_->setSpacing(2);
    rows->addWidget(rows_);
    // Keeps a short list at the top when the viewport is taller than the rows.
    rows->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on; the panel shows through
    column->addWidget(scroll_, 1);

    connect(&controller_, &RecordingController::takesChanged, this, &RecordingTakesPanel::rebuild);
    connect(&controller_, &RecordingController::exportsChanged, this, &RecordingTakesPanel::rebuild);
    connect(&controller_, &RecordingController::selectionChanged, this, &RecordingTakesPanel::refreshSelection);
    // Fills the list from what the controller already holds, as the signals tell only later
    // changes. It has to come last: it uses count_, empty_, scroll_ and rows_.
    rebuild();
}

namespace {

// A file of the list by its name: takes all lie in one folder, exported files in another.
QString keyOf(const char* prefix, const std::filesystem::path& url) {
    // Cuts the name out of the path's own text without building another path.
    // "/music/Recordings/a.caf" has its last slash at 17, so the name starts at 18 and the key is
    // "take:a.caf"; a path without a slash is used whole. The prefix keeps a take and an exported
    // file of the same name apart.
    const std::string& text = url.native();
    const std::size_t slash = text.rfind('/');
    const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    return QLatin1String(prefix) + QString::fromUtf8(text.data() + from, static_cast<qsizetype>(text.size() - from));
}

}  // namespace

QString RecordingTakesPanel::takeKey(const std::filesystem::path& url) { return keyOf(takeKeyPrefix, url); }

QString RecordingTakesPanel::exportKey(const std::filesystem::path& url) { return keyOf(exportKeyPrefix, url); }

RecordingTakeRow* RecordingTakesPanel::takeRow(const std::filesystem::path& url) const {
    return qobject_cast<RecordingTakeRow*>(rows_->row(takeKey(url)));
}

RecordingExportRow* RecordingTakesPanel::exportRow(const std::filesystem::path& url) const {
    return qobject_cast<RecordingExportRow*>(rows_->row(exportKey(url)));
}

// The casts are unchecked. They hold because the row at an index is of the kind make builds for
// it, as long as the keys last set match the controller's lists. The label, at the index equal to
// the number of takes, has nothing to update.
void RecordingTakesPanel::showRow(QWidget& row, int index) {
    const std::size_t at = static_cast<std::size_t>(index);
    const std::vector<RecordingTake>& takes = controller_.takes();
    if (at < takes.size()) {
        auto& take = static_cast<RecordingTakeRow&>(row);
        take.setTake(takes[at]);
        const bool selected = controller_.selection() && controller_.selection()->native() == takes[at].url.native();
        take.setSelected(selected);
        // The takes are one stop of Tab, at the take selected (the top one while none is); the
        // arrows move from take to take, and a click still focuses any.
        const bool stop = controller_.selection() ? selected : at == 0;
        // With the third take selected, only index 2 can be reached by Tab; with no selection it
        // is index 0. refreshSelection() pins a row by the same rule, so the two have to change
        // together.
        take.setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    } else if (at > takes.size()) {
        // The 1 steps over the label: with 3 takes, index 4 reads the first exported file.
        static_cast<RecordingExportRow&>(row).setFile(controller_.exports()[at - takes.size() - 1]);
    }
}

void RecordingTakesPanel::rebuild() {
    const std::vector<RecordingTake>& takes = controller_.takes();
    const std::vector<ExportedFile>& exports = controller_.exports();
    count_->setText(QString::number(takes.size()));
    // Rows kept by file: a rescan that changed nothing touches no row, and a changed one updates,
    // adds or removes only the rows concerned, so the selection and the scroll position stay.
    std::vector<QString> keys;
    keys.reserve(takes.size() + exports.size() + 1);
    for (const RecordingTake& take : takes) keys.push_back(takeKey(take.url));
    if (!exports.empty()) {
        // The label is a row of its own with a fixed key. With no takes and two exports the list
        // is the label at 0 and the files at 1 and 2.
        keys.push_back(QStringLiteral("exports"));
        for (const ExportedFile& file : exports) keys.push_back(exportKey(file.url));
    }
    // Equal keys mean the same files in the same order, but a size or a duration may have changed,
    // so the rows are still shown again. Rows whose file is equal return early from their setters.
    if (keys != rows_->keys()) rows_->setKeys(std::move(keys));
    else rows_->showAgain();
    const bool empty = takes.empty() && exports.empty();
    empty_->setVisible(empty);
    scroll_->setVisible(!empty);
    // Runs after the keys are set, so the key it pins belongs to the new list. The top take may
    // have changed even when the selection has not.
    refreshSelection();
}

void RecordingTakesPanel::refreshSelection() {
    // The take the selection names is kept made wherever the list scrolls: Tab enters the list
    // there.
    const std::vector<RecordingTake>& takes = controller_.takes();
    std::optional<QString> stop;
    if (controller_.selection()) stop = takeKey(*controller_.selection());
    else if (!takes.empty()) stop = takeKey(takes.front().url);
    // With no selection and no takes, stop is empty and no row is pinned.
    rows_->setPinned(stop);
    // Brings the highlight and the Tab stop up to date on the rows already made, both on the one
    // that lost the selection and the one that gained it.
    rows_->showAgain();
}

}  // namespace kova

#include "moc_RecordingTakesPanel.cpp"
