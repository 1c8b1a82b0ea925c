/*
 * Builds two window-modal dialogs over the library controller: one edits the tags of a set of
 * tracks, the other lists the files an import could not read. The tag sheet holds the request it
 * was opened with and hands the field's text to the controller on Save. The failures sheet owns a
 * model that follows the controller's list through a signal, and a delegate that measures and
 * paints each row. The delegate's measuring and painting share their fonts, insets and wrapping,
 * and have to change together.
 */
#include "features/library/sheets/LibrarySheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "design/DesignTokens.h"
#include "design/QtText.h"
#include "design/RowsOnScreen.h"
#include "design/UserText.h"
#include "features/automation/panels/PanelParts.h"
#include "features/library/sheets/LibraryImportFailuresModel.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// A failure's row: the file's name over the reason, each wrapped to the row's width (a long path
// broken after its slashes), inside insets of 4 points at the sides and 2 above, between and below.
class FailureRowDelegate : public QStyledItemDelegate {
public:
    // The view is also the parent, so the delegate goes with it and view_ stays valid for the
    // delegate's life.
    explicit FailureRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    // Measures against the viewport, not the option's rectangle, because the height depends on the
    // width the text wraps to. A name 15 high over a reason 28 high gives 2 + 15 + 2 + 28 + 2 =
    // 49.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = view_->viewport()->width();
        // A view not yet laid out can be narrower than the two insets; at a width of 8 the room
        // would be 0, so it is held at 1.
        const int room = std::max(1, width - 2 * side);
        return QSize(width, gap + textHeight(name(index), nameFont(), room) + gap +
                                textHeight(reason(index), reasonFont(), room) + gap);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected) {
            QColor fill = KOVA::Palette::accent.current();
            fill.setAlphaF(0.14f);
            p->fillRect(r, fill);
        }
        // The ring shows where the keyboard is, not where a click left the focus.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
            p->setPen(QPen(KOVA::Palette::accent.current(), 1));
            // A pen one wide draws its right and bottom edges just outside the rectangle, so the
            // ring is pulled in by 1 to stay within the row.
            p->drawRect(r.adjusted(0, 0, -1, -1));
        }
        // The same sum as in sizeHint, taken from the row's own width: the text fits its row as
        // long as the two widths agree.
        const int room = std::max(1, r.width() - 2 * side);
        int top = r.top() + gap;
        for (const auto& [text, font, colour] :
             {std::tuple{name(index), nameFont(), KOVA::Palette::textPrimary},
              std::tuple{reason(index), reasonFont(), KOVA::Palette::textSecondary}}) {
            const QString shown = UserText::wrappable(text, font, room);
            const int height = textHeight(text, font, room);
            p->setFont(font);
            p->setPen(colour.current());
            p->drawText(QRect(r.left() + side, top, room, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                        shown);
            // Steps down by the height just drawn, so the reason starts one gap under the name
            // however many lines the name took.
            top += height + gap;
        }
        p->restore();
    }

private:
    static constexpr int side = 4;
    static constexpr int gap = 2;
    static QFont nameFont() { return KOVA::systemFont(12, QFont::Medium); }
    static QFont reasonFont() { return KOVA::systemFont(11); }
    static QString name(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }
    static QString reason(const QModelIndex& index) {
        return index.data(LibraryImportFailuresModel::reasonRole).toString();
    }
    // The height the text takes at `room`: a word wider than that (a long path) takes lines of its own.
    static int textHeight(const QString& text, const QFont& font, int room) {
        // The rectangle's height of 1 << 20 is only a ceiling no real text reaches, so the width
        // alone decides the wrapping. The flags and the wrappable text have to be those paint
        // uses, or rows would be cut off or leave gaps.
        return QFontMetrics(font)
            .boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, UserText::wrappable(text, font, room))
            .height();
    }

    QListView* view_;
};

}  // namespace

// Only exactly one track gets the short title; 0 reads "Edit Tags of 0 Tracks".
QString LibraryTagSheet::titleFor(std::size_t trackCount) {
    return trackCount == 1 ? QString("Edit Tags") : QString("Edit Tags of %1 Tracks").arg(trackCount);
}

LibraryTagSheet::LibraryTagSheet(AppModel& model, LibraryController& controller, LibraryTagRequest request,
                                 QWidget* parent)
    : QDialog(parent), model_(model), controller_(controller), request_(std::move(request)) {
    setObjectName("library-tag-sheet");
    setWindowModality(Qt::WindowModal);
    // Read from request_, since the parameter was moved from in the initialiser list.
    setWindowTitle(titleFor(request_.trackIDs.size()));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(tintedLabel(titleFor(request_.trackIDs.size()), KOVA::Typeface::title(),
                                  KOVA::Palette::textPrimary, this));
    auto* hint = tintedLabel("Separate tags with commas. The list replaces the tags of every selected track.",
                             KOVA::systemFont(12), KOVA::Palette::textSecondary, this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    field_ = new QLineEdit(toQString(request_.text), this);
    field_->setObjectName("library-tags-field");
    field_->setAccessibleName("Tags");
    field_->setPlaceholderText("warm-up, vocal, peak time");
    column->addWidget(field_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("library-tags-cancel");
    // In a dialog a push button is auto-default and would become the default while it has the
    // focus; switched off, Save stays the default button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* saveButton = new QPushButton("Save", this);
    saveButton->setObjectName("library-tags-save");
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &LibraryTagSheet::save);
    row->addWidget(cancel);
    row->addWidget(saveButton);
    column->addLayout(row);
}

// The track IDs are those of the request, fixed when the sheet opened, so a selection changed
// since then does not alter which tracks are written. The text is parsed only here, not while it
// is typed.
void LibraryTagSheet::save() {
    controller_.setTags(request_.trackIDs, LibraryController::parseTags(field_->text().toStdString()), model_);
    accept();
}

LibraryImportFailuresSheet::LibraryImportFailuresSheet(LibraryController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
    setObjectName("library-import-failures-sheet");
    setWindowModality(Qt::WindowModal);
    setWindowTitle("Files that were not imported");
    setFixedSize(560, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(tintedLabel("Files that were not imported", KOVA::Typeface::title(),
                                  KOVA::Palette::textPrimary, this));
    // Owned by the sheet; the view given it below does not take ownership.
    failures_ = new LibraryImportFailuresModel(this);
    auto* list = new RowsOnScreen<QListView>(this);
    list->setObjectName("library-import-failures-list");
    list->setAccessibleName("Files that were not imported");
    list->setMinimumHeight(220);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows wrap to the list's width: nothing reaches past it, and a new width lays them out
    // again.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Though the sheet's size is fixed, the viewport still narrows when the vertical scroll bar
    // appears, and the wrapped heights then have to be measured again.
    list->setResizeMode(QListView::Adjust);
    // Each row's height is measured from its texts; a batch at a time, the window answers between.
    list->setLayoutMode(QListView::Batched);
    list->setBatchSize(100);
    list->setItemDelegate(new FailureRowDelegate(list));
    list->setModel(failures_);
    // A row is copied (its name, then its reason) as its selectable text was.
    makeRowsCopyable(list, [](const QModelIndex& index) {
        // The accessible roles give the texts as read, so the copied name and path carry none of
        // the controls added for display.
        return index.data(Qt::AccessibleTextRole).toString() + QLatin1Char('\n') +
               index.data(Qt::AccessibleDescriptionRole).toString();
    });
    list_ = list;
    readRowsFromModel(*list_);
    // Fills the list once by hand; the signal connected next only reports later changes.
    failures_->follow(controller.importFailures());
    connect(&controller, &LibraryController::importFailuresChanged, this,
            [this] { failures_->follow(controller_.importFailures()); });
    column->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    auto* clear = new QPushButton("Clear List", this);
    clear->setObjectName("library-import-failures-clear");
    // Kept from becoming the default on focus, so that Done remains the default button and the
    // list is not cleared by accident.
    clear->setAutoDefault(false);
    LibraryController* c = &controller;
    connect(clear, &QPushButton::clicked, this, [this, c] {
        // Clears first, then closes; accept only ends the dialog and carries no answer the
        // controller waits for.
        c->clearImportFailures();
        accept();
    });
    auto* done = new QPushButton("Done", this);
    done->setObjectName("library-import-failures-done");
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(clear);
    row->addStretch(1);
    row->addWidget(done);
    column->addLayout(row);
}

}  // namespace kova

#include "moc_LibrarySheets.cpp"
