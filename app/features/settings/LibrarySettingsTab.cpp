/*
 * Shows where the library keeps its data, how many tracks it has and how many await analysis, and
 * starts or cancels that analysis. The model's signals lead to keyMayHaveChanged(), which redraws
 * each time but queries the store only if the page is visible and the count key has changed. The
 * counts are cached, and sync() draws them together with the analysis progress. Paths appear in a
 * small painted widget that shortens them to fit yet copies them whole.
 */
#include "features/settings/LibrarySettingsTab.h"
#include "design/ControlAccessibility.h"
#include "design/ProgressBar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/settings/SettingsRules.h"
#include "design/UserText.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Used both to measure and to paint. If the two used different fonts, the size hint would no
// longer match the drawn text.
QFont pathFont() {
    return KOVA::systemFont(11, QFont::Normal, true);
}

// A query that throws gives no value instead of 0. The difference matters in sync(), where a known
// 0 disables the analyse button and an unknown count does not.
std::optional<std::int64_t> countedTracks(LibraryStore& store, TrackQuery::Scope scope) {
    TrackQuery query;
    query.scope = std::move(scope);
    try {
        return store.count(query);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- Path text

PathText::PathText(const QString& path, int maximumWidth, QWidget* parent)
    : QWidget(parent), path_(path), maximumWidth_(maximumWidth) {
    // Painted, the path is still shown text a screen reader reads as a label's, whole.
    makeAccessibleText(*this);
    // A click gives it the focus, which the copy shortcut and the selected look depend on. The Tab
    // key passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(path);
    setToolTip(UserText::toolTip(UserText::name(path)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Shortened in the middle by design when narrow; the tooltip and the accessible name keep it whole.
    setProperty("kovaElides", true);
}

// Asks for the text's width and two spare pixels, up to the maximum. With a maximum of 360, a text
// of 100 asks for 102 and one of 500 asks for 360 and is shortened when painted.
QSize PathText::sizeHint() const {
    const QFontMetrics metrics(pathFont());
    return QSize(std::min(maximumWidth_, metrics.horizontalAdvance(UserText::name(path_)) + 2), metrics.height());
}

QSize PathText::minimumSizeHint() const {
    // May shrink to 120 pixels, but a short path does not claim more than it needs: a hint of 360
    // gives 120 and a hint of 80 stays 80.
    return QSize(std::min(120, sizeHint().width()), sizeHint().height());
}

void PathText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(pathFont());
    const QFontMetrics metrics(pathFont());
    // Shortened anew for the present width at each paint, so a resize needs no stored text to be
    // updated. Cutting the middle keeps both the start of the path and the file name.
    const QString shown = metrics.elidedText(UserText::name(path_), Qt::ElideMiddle, width());
    // The text is right-aligned, so the highlight is measured from the right edge. At a width of
    // 360 with 200 pixels of text it starts at 159 and is 201 wide, one pixel more than the text
    // on its left.
    if (hasFocus()) {
        // Selected as a whole: copying takes the whole path, not the shortened one.
        p.fillRect(QRect(width() - metrics.horizontalAdvance(shown) - 1, 0,
                         metrics.horizontalAdvance(shown) + 1, height()),
                   KOVA::Palette::accent.current());
        p.setPen(KOVA::Palette::onTint.current());
    } else {
        p.setPen(KOVA::Palette::textSecondary.current());
    }
    p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void PathText::copy() {
    // Copies path_ as it was handed in, not the painted form. For the rows of this page that is
    // the abbreviated path, with "~" for the home directory.
    QApplication::clipboard()->setText(path_);
}

void PathText::keyPressEvent(QKeyEvent* event) {
    // Matches the platform's own copy shortcut. Other keys go on to the base class, so the page
    // and window can still use them.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PathText::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, &PathText::copy);
    // exec() returns only when the menu has closed, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

// ---- Page

std::string LibrarySettingsTab::abbreviated(const std::filesystem::path& path,
                                            const std::filesystem::path& home) {
    // Normalising works on the text alone and needs no file to exist: "/home/dj/../dj/Music"
    // becomes "/home/dj/Music". Both paths are treated alike so that they can be compared
    // character by character.
    const std::string text = path.lexically_normal().string();
    // A home given as "/home/dj/" keeps its last slash when normalised. The loop below removes it,
    // because the comparison expects the slash in the path and not in the base.
    std::string base = home.lexically_normal().string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // With an empty base the prefix test below would succeed for every absolute path and put "~"
    // before it. Without a usable home the path stays as it is.
    if (base.empty() || base == "/") return text;
    if (text == base) return "~";
    // The slash after the prefix must be there. With home "/home/dj", "/home/dj/Music" becomes
    // "~/Music", while "/home/djset/Music" merely begins with the same letters and stays whole.
    if (text.size() > base.size() && text.compare(0, base.size(), base) == 0 && text[base.size()] == '/')
        return "~" + text.substr(base.size());
    return text;
}

// A place that is not there yet is answered with its parent: "/data/Recordings" gives "/data". The
// error_code overload does not throw, and a failed check counts as not there.
std::filesystem::path LibrarySettingsTab::revealTarget(const std::filesystem::path& location) {
    std::error_code error;
    if (std::filesystem::exists(location, error)) return location;
    return location.parent_path();
}

LibrarySettingsTab::LibrarySettingsTab(AppModel& model, Reveal reveal, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-library"), parent), model_(model), reveal_(std::move(reveal)) {
    // All three locations below are built from the one session root, so they move together if it
    // does.
    const SessionDirectories& directories = model_.session().directories();
    auto* storage = new SettingsCard(QStringLiteral("Storage"), content());
    storage->addWidget(location(QStringLiteral("Library database"), directories.root / "Library.sqlite",
                                QStringLiteral("database"), true));
    storage->addWidget(location(QStringLiteral("Recordings"), directories.root / "Recordings",
                                QStringLiteral("recordings"), true));
    storage->addWidget(location(QStringLiteral("Demo tracks"), directories.root / "Demo Tracks",
                                QStringLiteral("demo"), false));
    addWidget(storage);

    auto* tracks = new SettingsCard(QStringLiteral("Tracks"), content());
    tracks_ = new SettingsReadout(QStringLiteral("Tracks in the library"), QStringLiteral("\u2013"),
                                  KOVA::Palette::textPrimary);
    tracks_->setObjectName(QStringLiteral("settings-library-tracks"));
    pending_ = new SettingsReadout(QStringLiteral("Not analysed yet"), QStringLiteral("\u2013"),
                                   KOVA::Palette::textPrimary);
    pending_->setObjectName(QStringLiteral("settings-library-pending"));
    tracks->addWidget(readoutLine({tracks_, pending_}, QStringLiteral("settings-library-counts"), tracks));
    tracks->addWidget(settingsSeparator());

    // The button and the progress block share this stack, and sync() shows one or the other,
    // depending on whether an analysis is running.
    auto* analysis = new QWidget;
    auto* stack = new QVBoxLayout(analysis);
    stack->setContentsMargins(0, 0, 0, 0);
    analyse_ = new QPushButton(QStringLiteral("Analyse Unanalysed Tracks"), analysis);
    analyse_->setObjectName(QStringLiteral("settings-library-analyse"));
    stack->addWidget(analyse_, 0, Qt::AlignRight);
    progress_ = new QWidget(analysis);
    auto* column = new QVBoxLayout(progress_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(8);
    bar_ = new ProgressBar(progress_);
    bar_->setObjectName(QStringLiteral("settings-library-progress"));
    bar_->setAccessibleName(QStringLiteral("Analysis progress"));
    // Its text reads the tracks done; its number, percent done, as the bar shows it.
    setAccessiblePercent(*bar_);
    bar_->setTextVisible(false);
    bar_->setFixedSize(140, 6);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), progress_);
    cancel->setObjectName(QStringLiteral("settings-library-analyse-cancel"));
    barRow->addWidget(bar_);
    barRow->addWidget(cancel);
    column->addLayout(barRow);
    progressText_ = new TokenText(QString(), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, false);
    progressText_->setObjectName(QStringLiteral("settings-library-progress-text"));
    // This limit is also the width that sync() shortens the line to, so it has to be set before
    // the first sync().
    progressText_->setMaximumWidth(260);
    progressText_->setProperty("kovaElides", true);
    progressText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(progressText_, 0, Qt::AlignRight);
    failures_ = new TokenText(QString(), KOVA::Typeface::caption(), KOVA::Palette::warning, false);
    failures_->setObjectName(QStringLiteral("settings-library-failures"));
    column->addWidget(failures_, 0, Qt::AlignRight);
    stack->addWidget(progress_);
    tracks->addWidget(
        new SettingsRow(QStringLiteral("Analysis"),
                        QStringLiteral("Finds tempo, beat grid, key, loudness and the waveform of each "
                                       "track. One track at a time, in the background."),
                        true, analysis));
    auto* demo = new QPushButton(QStringLiteral("Install Demo Tracks"));
    demo->setObjectName(QStringLiteral("settings-library-demo"));
    tracks->addWidget(
        new SettingsRow(QStringLiteral("Demo tracks"),
                        QStringLiteral("Six short tracks synthesised by KOVA DJ itself, to try the decks "
                                       "without importing music."),
                        false, demo));
    addWidget(tracks);

    auto* files = new SettingsCard(QStringLiteral("Your files"), content());
    files->addWidget(
        new SettingsNote(QStringLiteral("KOVA DJ never modifies or copies your original audio files. It "
                                        "reads them where they are and keeps its own data (analysis, cues, "
                                        "playlists, history) in the library database."),
                         "lock.shield", KOVA::Palette::textSecondary));
    addWidget(files);

    // The model is refreshed right after the session call, because sync() reads the progress from
    // the model and not from the session. Cancel below does the same.
    connect(analyse_, &QPushButton::clicked, this, [this] {
        model_.session().analyzePending();
        model_.refreshSlow();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        model_.session().cancelAnalysis();
        model_.refreshSlow();
    });
    connect(demo, &QPushButton::clicked, this, [this] { model_.installDemoTracks(); });
    // Both signals share one slot. They may come often during an analysis, and the key compared
    // there decides whether the store is queried again.
    connect(&model_, &AppModel::libraryRevisionChanged, this, &LibrarySettingsTab::keyMayHaveChanged);
    connect(&model_, &AppModel::analysisChanged, this, &LibrarySettingsTab::keyMayHaveChanged);
    sync();
}

SettingsRow* LibrarySettingsTab::location(const QString& title, const std::filesystem::path& location,
                                          const QString& id, bool divider) {
    // HOME may be unset, in which case getenv() returns null. An empty home is passed on then and
    // the path is shown in full.
    const char* home = std::getenv("HOME");
    auto* control = new QWidget;
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* path = new PathText(qtext(abbreviated(location, home != nullptr ? home : "")), 360, control);
    path->setObjectName(QStringLiteral("settings-library-path-") + id);
    auto* button = new QPushButton(QStringLiteral("Reveal in File Manager"), control);
    button->setObjectName(QStringLiteral("settings-library-reveal-") + id);
    row->addWidget(path, 1);
    row->addWidget(button);
    // The path is captured by value: the parameter is a reference that no longer holds by the time
    // of a click. The callback may be empty, and the button then does nothing.
    connect(button, &QPushButton::clicked, this, [this, location] {
        if (reveal_) reveal_(location);
    });
    return new SettingsRow(title, QString(), divider, control);
}

// Names the state the counts belong to. At library revision 7 it is "7--1" when idle and "7-3"
// with three tracks done, so the start, each finished track and the end of an analysis all give a
// new key.
std::string LibrarySettingsTab::countKey() const {
    const std::optional<AnalysisProgress>& analysis = model_.analysis();
    return std::to_string(model_.libraryRevision()) + "-" +
           std::to_string(analysis ? analysis->completed : -1);
}

// Runs both queries on the calling thread before it redraws, so each call costs two store queries.
// Callers compare the key first or call it once per showing.
void LibrarySettingsTab::count() {
    LibraryStore& store = model_.session().library();
    trackCount_ = countedTracks(store, TrackQuery::All{});
    pendingCount_ = countedTracks(store, TrackQuery::Unanalysed{});
    sync();
}

// The redraw always happens, as it uses only values already at hand. A hidden page returns before
// it touches lastKey_; nothing is lost, because showEvent() counts regardless of the key.
void LibrarySettingsTab::keyMayHaveChanged() {
    sync();
    if (!isVisible()) return;
    const std::string key = countKey();
    if (key == lastKey_) return;
    lastKey_ = key;
    count();
}

void LibrarySettingsTab::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // Records the key before counting, so a signal that arrives afterwards for the same state does
    // not count again.
    lastKey_ = countKey();
    count();
}

// Draws from the cached counts and the model's progress without querying the store, so it is cheap
// enough to run on each signal.
void LibrarySettingsTab::sync() {
    tracks_->setValue(qtext(SettingsRules::countText(trackCount_)));
    pending_->setValue(qtext(SettingsRules::countText(pendingCount_)));
    const std::optional<AnalysisProgress>& p = model_.analysis();
    analyse_->setVisible(!p);
    progress_->setVisible(p.has_value());
    // Disabled only when the count is known to be 0. While it is unknown, before the first count
    // or after a failed query, the button stays usable.
    analyse_->setEnabled(!(pendingCount_ && *pendingCount_ == 0));
    if (p) {
        // A total of 0 gives the range 0 to 1 with the value 0, an empty bar, instead of a range
        // without extent.
        bar_->setRange(0, static_cast<int>(std::max<std::int64_t>(p->total, 1)));
        // Held to the end of the range: 12 done of 10 puts the bar at 10. The accessible text
        // below still gives the real figures.
        bar_->setValue(static_cast<int>(std::min(p->completed, std::max<std::int64_t>(p->total, 1))));
        setAccessibleValue(*bar_, QStringLiteral("%1 of %2").arg(p->completed).arg(p->total));
        const QString line = qtext(SettingsRules::analysisLine(p->completed, p->total, p->currentTitle));
        // Measured against the maximum width and not the present one, since the label's own width
        // follows from its text and would be out of date here.
        progressText_->setTextIfChanged(QFontMetrics(progressText_->font())
                                            .elidedText(line, Qt::ElideRight, progressText_->maximumWidth()));
        // Given after the shortened text, so a screen reader gets the whole line with the full
        // track title.
        showAccessibleName(*progressText_, line);
        // Hidden while there are no failures, so the warning colour appears only when there is
        // something to report.
        failures_->setVisible(p->failures > 0);
        failures_->setTextIfChanged(QStringLiteral("%1 could not be analysed").arg(p->failures));
    }
}

}  // namespace kova

#include "moc_LibrarySettingsTab.cpp"
