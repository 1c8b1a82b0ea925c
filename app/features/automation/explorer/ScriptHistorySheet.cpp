#include "features/automation/explorer/ScriptHistorySheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/HighlightedSource.h"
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

QFont versionFont() {
    QFont font = KOVA::systemFont(12);
    font.setWeight(QFont::Medium);
    return font;
}

// A version row: its number in a medium weight over the date of the save in the secondary
// colour, drawn in the appearance's tokens (a stock list stays light in dark).
class VersionRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int padX = 10, padY = 6, gap = 1;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(220, padY + QFontMetrics(versionFont()).height() + gap +
                              QFontMetrics(KOVA::systemFont(10)).height() + padY);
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
        const QFont title = versionFont();
        const QFont date = KOVA::systemFont(10);
        const int titleHeight = QFontMetrics(title).height();
        const QRect text = option.rect.adjusted(padX, padY, -padX, -padY);
        p->setFont(title);
        p->setPen(KOVA::Palette::textPrimary.current());
        p->drawText(
            QRect(text.left(), text.top(), text.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(title).elidedText(index.data(titleRole).toString(), Qt::ElideRight, text.width()));
        p->setFont(date);
        p->setPen(KOVA::Palette::textSecondary.current());
        p->drawText(
            QRect(text.left(), text.top() + titleHeight + gap, text.width(), QFontMetrics(date).height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(date).elidedText(index.data(dateRole).toString(), Qt::ElideRight, text.width()));
        p->restore();
    }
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
    titleBar->addWidget(tintedLabel(QStringLiteral("Version history \u2014 ") + QString::fromStdString(record_.name),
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
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("automation-history-list"));
    list_->setFixedWidth(220);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setItemDelegate(new VersionRowDelegate(list_));
    list_->setMouseTracking(true);
    // The sheet's canvas shows through, so the list follows the appearance with it.
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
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

    connect(list_, &QListWidget::itemSelectionChanged, this, &ScriptHistorySheet::showSelection);
    showSelection();
    load();
}

// The list holds numbers and dates only, and is read off the interface thread like the texts:
// a script saved a thousand times lists at once instead of holding the window while every
// version's text is read.
void ScriptHistorySheet::load() {
    listPending_ = true;
    LibraryStore& library = model_.session().library();
    const std::int64_t scriptID = record_.id;
    const bool submitted = model_.runInBackground(
        this,
        [&library, scriptID] {
            try {
                return library.scriptVersionHeaders(scriptID);
            } catch (...) {
                return std::vector<ScriptVersion>();  // an unreadable history shows as empty, silently
            }
        },
        [this](std::vector<ScriptVersion> versions) { showVersions(std::move(versions)); });
    if (!submitted) showVersions({});
}

void ScriptHistorySheet::showVersions(std::vector<ScriptVersion> versions) {
    listPending_ = false;
    versions_ = std::move(versions);
    {
        const QSignalBlocker quiet(list_);
        list_->clear();
        for (std::size_t i = 0; i < versions_.size(); ++i) {
            const ScriptVersion& v = versions_[i];
            const QString title = QStringLiteral("Version ") + QString::number(v.version) +
                                  (i == 0 ? QStringLiteral(" (current)") : QString());
            const QString date = QString::fromStdString(
                LibraryFormat::format(LibraryFormat::Style::yearDayTimeSeconds, v.createdAt));
            auto* item = new QListWidgetItem(title + QStringLiteral("\n") + date, list_);
            item->setData(Qt::UserRole, QVariant::fromValue<qint64>(v.id));
            item->setData(titleRole, title);
            item->setData(dateRole, date);
        }
    }
    select(versions_.empty() ? std::nullopt : std::optional<std::int64_t>(versions_.front().id));
}

void ScriptHistorySheet::select(std::optional<std::int64_t> versionID) {
    list_->clearSelection();
    for (int row = 0; row < list_->count(); ++row)
        if (versionID && list_->item(row)->data(Qt::UserRole).toLongLong() == *versionID)
            list_->item(row)->setSelected(true);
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
    model_.showNotice("Restored version " + std::to_string(number) + " of \"" + record_.name + "\"");
    accept();
}

}  // namespace kova

#include "moc_ScriptHistorySheet.cpp"
