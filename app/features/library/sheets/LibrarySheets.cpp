#include "features/library/sheets/LibrarySheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "design/DesignTokens.h"
#include "design/QtText.h"
#include "design/RowsOnScreen.h"
#include "design/UserText.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"

namespace kova {

QString LibraryTagSheet::titleFor(std::size_t trackCount) {
    return trackCount == 1 ? QString("Edit Tags") : QString("Edit Tags of %1 Tracks").arg(trackCount);
}

LibraryTagSheet::LibraryTagSheet(AppModel& model, LibraryController& controller, LibraryTagRequest request,
                                 QWidget* parent)
    : QDialog(parent), model_(model), controller_(controller), request_(std::move(request)) {
    setObjectName("library-tag-sheet");
    setWindowModality(Qt::WindowModal);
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
    auto* list = new RowsOnScreen<QListWidget>(this);
    list->setObjectName("library-import-failures-list");
    list->setAccessibleName("Files that were not imported");
    list->setMinimumHeight(220);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // The rows wrap to the list's width: nothing reaches past it.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->viewport()->installEventFilter(this);
    list_ = list;
    readRowsFromModel(*list_);
    fill();
    connect(&controller, &LibraryController::importFailuresChanged, this, &LibraryImportFailuresSheet::fill);
    column->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    auto* clear = new QPushButton("Clear List", this);
    clear->setObjectName("library-import-failures-clear");
    clear->setAutoDefault(false);
    LibraryController* c = &controller;
    connect(clear, &QPushButton::clicked, this, [this, c] {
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

void LibraryImportFailuresSheet::fill() {
    list_->clear();
    for (const auto& failure : controller_.importFailures()) {
        auto* cell = new QWidget(list_);
        auto* lines = new QVBoxLayout(cell);
        lines->setContentsMargins(4, 2, 4, 2);
        lines->setSpacing(2);
        auto* name = tintedLabel(UserText::name(toQString(failure.url.filename().string())),
                                 KOVA::systemFont(12, QFont::Medium), KOVA::Palette::textPrimary, cell, true);
        name->setObjectName("library-import-failure-name");
        lines->addWidget(name);
        // The reason quotes the file's path: shown, as the name above, without its direction controls.
        auto* reason = tintedLabel(UserText::name(toQString(failure.error.what())), KOVA::systemFont(11),
                                   KOVA::Palette::textSecondary, cell, true);
        reason->setObjectName("library-import-failure-reason");
        reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(reason);
        auto* item = new QListWidgetItem(list_);
        // Read by assistive technology from the row: the cell's labels are not its elements.
        item->setData(Qt::AccessibleTextRole, toQString(failure.url.filename().string()));
        item->setData(Qt::AccessibleDescriptionRole, toQString(failure.error.what()));
        list_->setItemWidget(item, cell);
    }
    fitRows();
}

void LibraryImportFailuresSheet::fitRows() {
    // A wrapped label's own size hint is taken at a width it guesses; the row's height is asked
    // for the width the list gives it.
    const int width = list_->viewport()->width();
    const auto& failures = controller_.importFailures();
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const QWidget* cell = list_->itemWidget(item);
        if (cell == nullptr) continue;
        // A name or a reason (quoting the path) wider than the row, with no space to wrap at, takes
        // lines of the row instead of running past it.
        if (static_cast<std::size_t>(i) < failures.size()) {
            const auto& failure = failures[static_cast<std::size_t>(i)];
            const QMargins insets = cell->layout()->contentsMargins();
            const int room = width - insets.left() - insets.right();
            const std::pair<const char*, std::string> texts[] = {
                {"library-import-failure-name", failure.url.filename().string()},
                {"library-import-failure-reason", failure.error.what()}};
            for (const auto& [name, text] : texts)
                if (auto* label = cell->findChild<QLabel*>(name)) {
                    const QString shown = UserText::wrappable(UserText::name(toQString(text)), label->font(), room);
                    if (label->text() != shown) label->setText(shown);
                }
        }
        const QSize wanted(width, cell->heightForWidth(width));
        if (item->sizeHint() != wanted) item->setSizeHint(wanted);
    }
}

bool LibraryImportFailuresSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) fitRows();
    return QDialog::eventFilter(watched, event);
}

}  // namespace kova

#include "moc_LibrarySheets.cpp"
