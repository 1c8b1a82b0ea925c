#include "features/automation/explorer/ScriptHistorySheet.h"
#include "design/UserText.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/HighlightedSource.h"
#include "design/RowsOnScreen.h"
#include "design/ShapeTokens.h"
#include "features/library/shared/LibraryFormat.h"
#include "features/library/shared/LibraryLabel.h"
#include "library/LibraryError.h"
#include "library/LibraryStore.h"
#include "script/compiler/ScriptCompiler.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// The preview shows lines up to this long, the rest of a longer line replaced by an ellipsis, and
// no more of a script than the compiler takes: a minified line of megabytes would otherwise hold
// the window at every layout. Restoring takes the stored text, never the preview.
constexpr qsizetype previewLine = 2000;

QString previewText(const std::string& source) {
    const std::string_view whole(source.data(), std::min(source.size(), CompileLimits::maxSourceBytes));
    QString out;
    std::size_t start = 0;
    while (start <= whole.size()) {
        const std::size_t end = std::min(whole.find('\n', start), whole.size());
        QString line = QString::fromUtf8(whole.substr(start, end - start));
        if (line.size() > previewLine) line = line.left(previewLine) + QStringLiteral(" \u2026");
        out += line;
        if (end < whole.size()) out += QLatin1Char('\n');
        start = end + 1;
    }
    if (source.size() > whole.size()) out += QStringLiteral("\n\u2026");
    return out;
}

constexpr int titleRole = Qt::UserRole + 1;
constexpr int dateRole = Qt::UserRole + 2;

// The longest the sheet spends putting rows in the list at one pass of the event loop.
constexpr qint64 listStepMs = 8;

QFont versionFont() {
    QFont font = KOVA::systemFont(12);
    font.setWeight(QFont::Medium);
    return font;
}

// A version row: its number in a medium weight over the date of the save in the secondary
// colour, drawn in the appearance's tokens (a stock list stays light in dark). Every row has the
// same two lines, so the fonts and their heights are worked out once.
class VersionRowDelegate : public QStyledItemDelegate {
public:
    explicit VersionRowDelegate(QObject* parent)
        : QStyledItemDelegate(parent),
          title_(versionFont()),
          date_(KOVA::systemFont(10)),
          titleMetrics_(title_),
          dateMetrics_(date_) {}
    static constexpr int padX = 10, padY = 6, gap = 1;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(220, padY + titleMetrics_.height() + gap + dateMetrics_.height() + padY);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF band = QRectF(option.rect).adjusted(4, 1, -4, -1);
        if (option.state & QStyle::State_Selected) {
            QColor fill = KOVA::Palette::accent.current();
            fill.setAlphaF(0.22f);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(band, KOVA::Radius::row, KOVA::Radius::row);
        }
        const int titleHeight = titleMetrics_.height();
        const QRect text = option.rect.adjusted(padX, padY, -padX, -padY);
        p->setFont(title_);
        p->setPen(KOVA::Palette::textPrimary.current());
        p->drawText(QRect(text.left(), text.top(), text.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                    titleMetrics_.elidedText(index.data(titleRole).toString(), Qt::ElideRight, text.width()));
        p->setFont(date_);
        p->setPen(KOVA::Palette::textSecondary.current());
        p->drawText(QRect(text.left(), text.top() + titleHeight + gap, text.width(), dateMetrics_.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    dateMetrics_.elidedText(index.data(dateRole).toString(), Qt::ElideRight, text.width()));
        p->restore();
    }

private:
    QFont title_;
    QFont date_;
    QFontMetrics titleMetrics_;
    QFontMetrics dateMetrics_;
};

}  // namespace

ScriptHistorySheet::ScriptHistorySheet(AppModel& model, ScriptRecord record,
                                       std::function<void(const ScriptRecord&)> onRestore, QWidget* parent)
    : QDialog(parent), model_(model), record_(std::move(record)), onRestore_(std::move(onRestore)) {
    setObjectName(QStringLiteral("automation-history"));
    setWindowTitle(QStringLiteral("Version History"));
    setFixedSize(780, 500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(12, 12, 12, 12);
    titleBar->addWidget(tintedLabel(
        QStringLiteral("Version history \u2014 ") + UserText::name(QString::fromStdString(record_.name)),
        KOVA::Typeface::title(), KOVA::Palette::textPrimary, this));
    titleBar->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("automation-history-done"));
    connect(done, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    titleBar->addWidget(done);
    column->addLayout(titleBar);
    column->addWidget(new Divider(Qt::Horizontal, this));

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    list_ = new RowsOnScreen<QListWidget>(this);
    list_->setObjectName(QStringLiteral("automation-history-list"));
    list_->setAccessibleName(QStringLiteral("Version history"));
    list_->setFixedWidth(220);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setItemDelegate(new VersionRowDelegate(list_));
    readRowsFromModel(*list_);
    // Rows of one height: a thousand of them are placed without asking each for its size.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    // The sheet's canvas shows through, so the list follows the appearance with it.
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    body->addWidget(list_);
    body->addWidget(new Divider(Qt::Vertical, this));

    auto* previewColumn = new QVBoxLayout;
    previewColumn->setSpacing(0);
    preview_ = new QStackedWidget(this);
    auto* placeholder = tintedLabel(QStringLiteral("Select a version to preview it."), KOVA::systemFont(12),
                                    KOVA::Palette::textTertiary, preview_);
    placeholder->setObjectName(QStringLiteral("automation-history-placeholder"));
    placeholder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    placeholder->setContentsMargins(24, 24, 24, 24);
    preview_->addWidget(placeholder);
    source_ = new HighlightedSource(preview_);
    source_->setObjectName(QStringLiteral("automation-history-preview"));
    source_->document()->setDocumentMargin(12);
    preview_->addWidget(source_);
    previewColumn->addWidget(preview_, 1);
    previewColumn->addWidget(new Divider(Qt::Horizontal, this));
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 8);
    auto* note = tintedLabel(QStringLiteral("Restoring appends the old text as a new version; history is never "
                                            "rewritten. An open tab of this script takes the restored text."),
                             KOVA::systemFont(11), KOVA::Palette::textSecondary, this, true);
    bottom->addWidget(note, 1);
    restore_ = new QPushButton(QStringLiteral("Restore This Version"), this);
    restore_->setObjectName(QStringLiteral("automation-history-restore"));
    connect(restore_, &QPushButton::clicked, this, &ScriptHistorySheet::restore);
    bottom->addWidget(restore_);
    previewColumn->addLayout(bottom);
    body->addLayout(previewColumn, 1);
    column->addLayout(body, 1);

    listing_ = new QTimer(this);
    listing_->setSingleShot(true);
    listing_->setInterval(0);
    connect(listing_, &QTimer::timeout, this, &ScriptHistorySheet::listSome);
    connect(list_, &QListWidget::itemSelectionChanged, this, &ScriptHistorySheet::showSelection);
    showSelection();
    load();
}

// The list holds numbers and dates only, and is read and its texts made off the interface
// thread like the texts: a script saved a thousand times lists without holding the window while
// every version's text is read or every date formatted.
void ScriptHistorySheet::load() {
    listPending_ = true;
    LibraryStore& library = model_.session().library();
    const std::int64_t scriptID = record_.id;
    const bool submitted = model_.runInBackground(
        this,
        [&library, scriptID] {
            Listing listing;
            try {
                listing.versions = library.scriptVersionHeaders(scriptID);
            } catch (...) {
                return Listing();  // an unreadable history shows as empty, silently
            }
            listing.rows.reserve(listing.versions.size());
            for (std::size_t i = 0; i < listing.versions.size(); ++i) {
                const ScriptVersion& v = listing.versions[i];
                listing.rows.push_back(
                    {QStringLiteral("Version ") + QString::number(v.version) +
                         (i == 0 ? QStringLiteral(" (current)") : QString()),
                     QString::fromStdString(
                         LibraryFormat::format(LibraryFormat::Style::yearDayTimeSeconds, v.createdAt))});
            }
            return listing;
        },
        [this](Listing listing) { showVersions(std::move(listing)); });
    if (!submitted) showVersions({});
}

void ScriptHistorySheet::showVersions(Listing listing) {
    listPending_ = false;
    listing_->stop();
    versions_ = std::move(listing.versions);
    rows_ = std::move(listing.rows);
    {
        const QSignalBlocker quiet(list_);
        list_->clear();
    }
    listed_ = 0;
    // The newest rows go in at once and the newest is chosen; the older ones follow at the
    // next passes, below it, so a key pressed meanwhile moves from the row it was on.
    listSome();
    select(versions_.empty() ? std::nullopt : std::optional<std::int64_t>(versions_.front().id));
}

void ScriptHistorySheet::listSome() {
    QElapsedTimer spent;
    spent.start();
    std::size_t count = listed_;
    while (count < rows_.size()) {
        count = std::min(count + 32, rows_.size());
        listUpTo(count);
        if (spent.elapsed() >= listStepMs) break;
    }
    if (listed_ < rows_.size()) listing_->start();
}

void ScriptHistorySheet::listUpTo(std::size_t count) {
    count = std::min(count, rows_.size());
    for (; listed_ < count; ++listed_) {
        const VersionRow& row = rows_[listed_];
        auto* item = new QListWidgetItem(row.title + QStringLiteral("\n") + row.date);
        item->setData(Qt::UserRole, QVariant::fromValue<qint64>(versions_[listed_].id));
        item->setData(titleRole, row.title);
        item->setData(dateRole, row.date);
        list_->addItem(item);
    }
}

void ScriptHistorySheet::select(std::optional<std::int64_t> versionID) {
    std::optional<std::size_t> row;
    for (std::size_t i = 0; versionID && i < versions_.size() && !row; ++i)
        if (versions_[i].id == *versionID) row = i;
    if (!row) {
        list_->clearSelection();
    } else {
        listUpTo(*row + 1);
        // The chosen row becomes the current one too, so the arrow keys move on from it.
        list_->setCurrentRow(static_cast<int>(*row), QItemSelectionModel::ClearAndSelect);
    }
    showSelection();
}

const ScriptVersion* ScriptHistorySheet::selected() const {
    const QList<QListWidgetItem*> items = list_->selectedItems();
    if (items.isEmpty()) return nullptr;
    const std::int64_t id = items.front()->data(Qt::UserRole).toLongLong();
    for (const ScriptVersion& v : versions_)
        if (v.id == id) return &v;
    return nullptr;
}

void ScriptHistorySheet::showSelection() {
    const ScriptVersion* version = selected();
    restore_->setEnabled(version && version->id != versions_.front().id);
    if (!version) {
        ++previewRequest_;  // a text still on its way is no longer wanted
        if (previewPending_) previewed_.reset();
        previewPending_ = false;
        preview_->setCurrentIndex(0);
        return;
    }
    preview_->setCurrentIndex(1);
    if (previewed_ == version->id) return;  // shown, or on its way
    // The text is read, cut for the preview and lexed for its colours off the interface thread.
    // The text shown stays until the new one arrives, so that two versions alike re-lay only the
    // lines that differ.
    const std::uint64_t request = ++previewRequest_;
    previewPending_ = true;
    previewed_ = version->id;
    LibraryStore& library = model_.session().library();
    const std::int64_t scriptID = record_.id;
    const std::int64_t versionID = version->id;
    const bool submitted = model_.runInBackground(
        this,
        [&library, scriptID, versionID] {
            try {
                const std::optional<std::string> source = library.scriptVersionSource(scriptID, versionID);
                return HighlightedSource::colour(source ? previewText(*source) : QString());
            } catch (...) {
                // An unreadable text previews as empty, as an unreadable list does.
                return HighlightedSource::Coloured();
            }
        },
        [this, request, versionID](HighlightedSource::Coloured text) {
            if (request == previewRequest_) showPreview(versionID, std::move(text));
        });
    if (!submitted) showPreview(versionID, HighlightedSource::Coloured());
}

void ScriptHistorySheet::showPreview(std::int64_t versionID, HighlightedSource::Coloured text) {
    previewPending_ = false;
    previewed_ = versionID;
    source_->setSource(std::move(text));
}

void ScriptHistorySheet::restore() {
    const ScriptVersion* version = selected();
    if (!version) return;
    const int number = version->version;
    ScriptRecord restored;
    try {
        restored = model_.session().library().restoreScriptVersion(record_.id, version->id);
    } catch (const LibraryError& error) {
        model_.showNotice(error.description());
        return;
    } catch (const std::exception& error) {
        model_.showNotice(error.what());
        return;
    }
    if (onRestore_) onRestore_(restored);
    model_.showNotice("Restored version " + std::to_string(number) + " of \"" + UserText::name(record_.name) + "\"");
    accept();
}

}  // namespace kova

#include "moc_ScriptHistorySheet.cpp"
