/*
 * Shows the primary track of the library's selection as a scrolling page of artwork, rating,
 * waveform, analysis, tags, cues, file facts and plays. A change of selection, rows or library
 * revision goes to keyMaybeChanged, which rebuilds the page at once from what the controller holds
 * and, when the panel is visible and the key is new, asks for the slower data through
 * loadInspector. When the controller reports that data, the page is rebuilt again with it. A
 * rebuild replaces the whole page; the row with the tag field is the one part that is moved out
 * first and put into the next page. Clicks do not alter the page themselves, they call the
 * controller.
 */
#include "features/library/LibraryTrackDetails.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "design/Buttons.h"
#include "design/DesignTokens.h"
#include "design/FlowLayout.h"
#include "design/FormatTime.h"
#include "design/Panel.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryFormat.h"
#include "features/library/LibraryLabel.h"
#include "features/library/LibraryTrackDetailsText.h"
#include "features/library/RatingStars.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Unpacks 0xRRGGBB: 0x3366CC gives red 51, green 102 and blue 204. The top byte is ignored.
QColor rgbColor(std::uint32_t v) { return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// The 76-point artwork square: the image cropped to fill, or a placeholder.
class Artwork : public QWidget {
public:
    // Decodes the image once, so that painting only has to scale it. Absent bytes and bytes Qt
    // cannot decode both leave image_ null, and the placeholder and its accessible name follow
    // from that one test.
    Artwork(const std::optional<std::vector<std::uint8_t>>& bytes, QWidget* parent) : QWidget(parent) {
        setFixedSize(76, 76);
        if (bytes) image_.loadFromData(bytes->data(), static_cast<int>(bytes->size()));
        setAccessibleName(image_.isNull() ? "No artwork in this file" : "Artwork");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
        p.setClipPath(shape);
        if (image_.isNull()) {
            p.fillRect(rect(), QColor(KOVA::Palette::well));
            Symbols::draw(p, QRectF(26, 26, 24, 24), "music.note", KOVA::Palette::textTertiary);
        } else {
            // Expanding fills the square with the shorter side and lets the longer one hang over:
            // a 200 x 100 image becomes 152 x 76 and is drawn at x = -38, so 38 points are cut off
            // on the left and on the right.
            const QImage scaled = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPointF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0), scaled);
        }
        // The clip runs along the middle of the outline's stroke and would cut away its outer half
        // at the rounded corners.
        p.setClipping(false);
        p.setPen(QPen(QColor(KOVA::Palette::hairline), 1));
        p.drawPath(shape);
    }

private:
    QImage image_;
};

// A tag chip: text and a remove button on a capsule.
class TagChip : public QWidget {
public:
    TagChip(const QString& tag, std::function<void()> onRemove, QWidget* parent) : QWidget(parent) {
        setFixedHeight(20);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 0, 4, 0);
        row->setSpacing(3);
        row->addWidget(
            tintedLabel(tag, KOVA::systemFont(11, QFont::Medium), KOVA::Palette::textPrimary, this));
        auto* remove = new QToolButton(this);
        remove->setAutoRaise(true);
        remove->setFixedSize(12, 12);
        remove->setIconSize(QSize(7, 7));
        remove->setIcon(QIcon(Symbols::pixmap("xmark", 7, KOVA::Palette::textTertiary, 2.0)));
        remove->setAccessibleName("Remove tag " + tag);
        // The chip is the connection's context, so the callback is dropped together with the chip.
        connect(remove, &QToolButton::clicked, this, std::move(onRemove));
        row->addWidget(remove);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(KOVA::Palette::surfaceRaised));
        p.setPen(QPen(QColor(KOVA::Palette::hairline), 1));
        // Half a point inwards keeps the 1-point outline inside the widget: a height of 20 leaves
        // a capsule of 19 with a radius of 9.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

// A block with the waveform well's background and rounded corners.
class WaveBlock : public QWidget {
public:
    explicit WaveBlock(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(KOVA::Palette::waveformWell));
        p.drawRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
    }
};

// Lays the facts out in two columns, the label left and the value right, with an optional detail
// in smaller type under its value. The labels become children of parent, while the layouts end up
// in column.
void addFacts(QVBoxLayout* column, const std::vector<LibraryInspectorText::Fact>& facts, QWidget* parent) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    int row = 0;
    for (const auto& fact : facts) {
        auto* name = tintedLabel(q(fact.label), KOVA::systemFont(11), KOVA::Palette::textTertiary, parent);
        grid->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
        auto* values = new QVBoxLayout;
        values->setSpacing(1);
        values->addWidget(
            tintedLabel(q(fact.value), KOVA::Typeface::value(), KOVA::Palette::textPrimary, parent, true));
        if (fact.detail)
            values->addWidget(
                tintedLabel(q(*fact.detail), KOVA::systemFont(10.5), KOVA::Palette::textTertiary, parent));
        grid->addLayout(values, row, 1);
        ++row;
    }
    // The value column takes all spare width, so the labels stay as narrow as their longest text.
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
}

}  // namespace

// ---- Waveform overview

LibraryWaveformOverview::LibraryWaveformOverview(WaveformSummary summary, double duration, std::vector<CuePoint> cues,
                                                 std::array<std::uint32_t, 3> bands, QWidget* parent)
    : QWidget(parent), summary_(std::move(summary)), duration_(duration), cues_(std::move(cues)), bands_(bands) {
    setObjectName("library-waveform-overview");
    setAccessibleName("Waveform overview");
    // The count is read from cues_, because the initialiser list has already moved the contents
    // out of the parameter.
    setAccessibleDescription(QString("%1 long, %2 cues").arg(q(formatTime(duration, false))).arg(cues_.size()));
}

// Asks the summary for an overview that suits the current width, then paints the three bands over
// one another, mirrored about the middle line. The cue markers come last, so that no band covers
// them.
void LibraryWaveformOverview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double W = width(), H = height();
    // A widget without a width yet still asks for one column, not for zero.
    const WaveformSummary o = summary_.overview(std::max(1, static_cast<int>(W)));
    const std::size_t n = o.count();
    if (n < 1) return;
    // c is the step from column to column and b the width drawn. With 600 columns on 300 points
    // the step is 0.5, but each bar is still 1 wide; with 100 columns both are 3.
    const double c = W / static_cast<double>(n), b = std::max(c, 1.0), m = H / 2;
    const std::vector<std::uint8_t>* rows[] = {&o.low, &o.mid, &o.high};
    // The low band is painted first and tallest, the high band last and shortest, so at equal
    // levels the edges of each lower band stay visible behind the next.
    const double scales[] = {0.98, 0.72, 0.46};
    const double opacities[] = {1.0, 0.92, 0.95};
    for (int band = 0; band < 3; ++band) {
        // The loop below indexes the band up to n, so a band of another length is left out.
        if (rows[band]->size() != n) continue;
        QPainterPath path;
        for (std::size_t i = 0; i < n; ++i) {
            // At a height of 64, m is 32: a low value of 255 reaches 31.36 above and below the
            // middle, and a value of 0 gets the floor of 0.5, so silence still shows as a thin
            // line.
            const double h = std::max(m * ((*rows[band])[i] / 255.0) * scales[band], 0.5);
            path.addRect(QRectF(static_cast<double>(i) * c, m - h, b, 2 * h));
        }
        QColor colour = rgbColor(bands_[static_cast<std::size_t>(band)]);
        colour.setAlphaF(opacities[band]);
        p.fillPath(path, colour);
    }
    // Without a length there is no scale to place cues on, and the division below needs a duration
    // above zero.
    if (duration_ <= 0) return;
    const auto& hot = KOVA::hotCueColors();
    for (const auto& cue : cues_) {
        if (cue.seconds < 0 || cue.seconds > duration_) continue;
        // A negative index means the main cue. Other indexes wrap round the list of colours: if it
        // held 8, index 9 would take the second one. The list must not be empty.
        const QColor colour = cue.index < 0 ? QColor(Qt::white) : hot[static_cast<std::size_t>(cue.index) % hot.size()];
        // A cue at 60 s of a 240 s track stands at x = 75 on a width of 300.
        const double x = W * cue.seconds / duration_;
        p.fillRect(QRectF(x, 0, 1.5, H), colour);
        QPainterPath tri;
        tri.moveTo(x, 0);
        tri.lineTo(x + 6, 0);
        tri.lineTo(x, 6);
        tri.closeSubpath();
        p.fillPath(tri, colour);
    }
}

// ---- Inspector

LibraryInspector::LibraryInspector(AppModel& model, LibraryController& controller, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller) {
    // Builds the two pages of the stack, 0 for the message shown without a primary track and 1 for
    // the scrolling details, then connects the signals. Both pages start without content; the
    // keyMaybeChanged call at the end fills the one that applies.
    setObjectName("library-inspector");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    column->addWidget(stack_);

    auto* empty = new QWidget(stack_);
    auto* v = new QVBoxLayout(empty);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(8);
    v->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(Symbols::pixmap("info.circle", 28, KOVA::Palette::textTertiary, 2.0));
    icon->setFixedSize(28, 28);
    icon->setScaledContents(true);
    v->addWidget(icon, 0, Qt::AlignHCenter);
    emptyTitle_ = tintedLabel({}, KOVA::Typeface::title(), KOVA::Palette::textPrimary, empty);
    emptyTitle_->setObjectName("library-inspector-title");
    v->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyMessage_ = tintedLabel({}, KOVA::systemFont(12), KOVA::Palette::textSecondary, empty, true);
    emptyMessage_->setAlignment(Qt::AlignHCenter);
    v->addWidget(emptyMessage_);
    v->addStretch(1);
    stack_->addWidget(empty);

    scroll_ = new QScrollArea(stack_);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the view and no horizontal bar is offered, so long texts have
    // to wrap.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack_->addWidget(scroll_);

    // Built once and kept outside the page: buildContent takes the row into the new page, and
    // rebuild takes it back to the inspector before the old page goes.
    tagRow_ = new QWidget(this);
    auto* tagLine = new QHBoxLayout(tagRow_);
    tagLine->setContentsMargins(0, 0, 0, 0);
    tagLine->setSpacing(6);
    newTag_ = new QLineEdit(tagRow_);
    newTag_->setObjectName("library-inspector-tag-field");
    newTag_->setAccessibleName("New tag");
    newTag_->setPlaceholderText("Add a tag");
    connect(newTag_, &QLineEdit::returnPressed, this, &LibraryInspector::addTag);
    addTag_ = new QToolButton(tagRow_);
    addTag_->setObjectName("library-inspector-tag-add");
    addTag_->setText("Add");
    connect(addTag_, &QToolButton::clicked, this, &LibraryInspector::addTag);
    connect(newTag_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // This governs the button alone. Return in the field calls addTag whatever the text is, so
        // addTag has to cope with text that holds no tag.
        addTag_->setEnabled(!t.trimmed().isEmpty() && t.toStdString().find_first_not_of(" \t") != std::string::npos);
    });
    // No textChanged comes for a field that starts empty, so the first state is set by hand.
    addTag_->setEnabled(false);
    tagLine->addWidget(newTag_, 1);
    tagLine->addWidget(addTag_);
    tagRow_->hide();

    for (auto signal : {&LibraryController::selectionChanged, &LibraryController::rowsChanged})
        connect(&controller_, signal, this, &LibraryInspector::keyMaybeChanged);
    connect(&model_, &AppModel::libraryRevisionChanged, this, &LibraryInspector::keyMaybeChanged);
    // Newly loaded data and another waveform palette change only how the page looks. They rebuild
    // it directly, without the key check that could start another load.
    connect(&controller_, &LibraryController::inspectorChanged, this, &LibraryInspector::rebuild);
    connect(&model_.settings(), &AppSettings::paletteRawChanged, this, &LibraryInspector::rebuild);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    keyMaybeChanged();
}

// Qt marks the widget as visible before it sends this event, so the isVisible test in
// keyMaybeChanged already passes here.
void LibraryInspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    keyMaybeChanged();
}

void LibraryInspector::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QColor(KOVA::Palette::surface)); }

// The key holds what decides whether the loaded data is out of date. A play count going from 3 to
// 4 makes a new key and so a new load, although the track id is the same. Having no track is a key
// too, with empty optionals, and loadInspector is then called without a track.
void LibraryInspector::keyMaybeChanged() {
    const auto track = controller_.primaryTrack();
    Key key{track ? std::optional<std::int64_t>(track->id) : std::nullopt,
            track ? std::optional<int>(track->analysisVersion) : std::nullopt,
            track ? std::optional<int>(track->playCount) : std::nullopt, model_.libraryRevision()};
    const bool changed = !key_ || !(*key_ == key);
    // The track record itself may have changed (a rating, a tag) without the key changing.
    rebuild();
    // A hidden inspector loads nothing; showing it again loads for the current key.
    if (!isVisible()) {
        key_.reset();
        return;
    }
    if (!changed) return;
    // Stored before the load starts: should the load set off a change signal at once, the nested
    // call finds the key unchanged and does not start a second load.
    key_ = key;
    loadInspector(controller_, track, model_);
}

// Makes the page for one track as a widget without a parent; rebuild hands it to the scroll area,
// which then owns it. The track is only read while the page is built, so the handlers capture
// copies of the id, the tags and the favourite state. The page also takes in tagRow_, which the
// caller must move out again before it drops the page.
QWidget* LibraryInspector::buildContent(const Track& track) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    const auto& data = controller_.inspector();
    // The controller may still hold the data of the track shown before. Until the ids agree,
    // artwork, waveform, crates and plays are shown as not loaded.
    const bool loaded = data && data->trackID == track.id;
    const std::vector<std::int64_t> ids{track.id};

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new Artwork(loaded ? data->artwork : std::nullopt, content), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    // A track without a title goes by its file name: "/music/set/intro.wav" gives "intro.wav".
    const std::string title =
        track.title.empty() ? std::filesystem::path(track.path).filename().string() : track.title;
    auto* titleLabel =
        tintedLabel(q(title), KOVA::Typeface::title(), KOVA::Palette::textPrimary, content, true);
    titleLabel->setObjectName("library-inspector-track-title");
    titles->addWidget(titleLabel);
    titles->addWidget(tintedLabel(track.artist.empty() ? "–" : q(track.artist), KOVA::systemFont(12),
                                  KOVA::Palette::textSecondary, content));
    if (!track.album.empty())
        titles->addWidget(
            tintedLabel(q(track.album), KOVA::systemFont(11), KOVA::Palette::textTertiary, content));
    auto* quick = new QHBoxLayout;
    quick->setSpacing(8);
    quick->addWidget(new RatingStars(track.rating, 12, [this, ids](int n) { controller_.setRating(ids, n, model_); },
                                     content));
    auto* favourite = new QToolButton(content);
    favourite->setObjectName("library-inspector-favourite");
    favourite->setAutoRaise(true);
    favourite->setAccessibleName("Favourite");
    favourite->setAccessibleDescription(track.favorite ? "on" : "off");
    favourite->setIcon(QIcon(Symbols::pixmap(track.favorite ? "heart.fill" : "heart", 13,
                                             track.favorite ? KOVA::Palette::accent : KOVA::Palette::textTertiary, 2.0)));
    // The click asks for the opposite of the state this heart was drawn with, not of whatever the
    // track's state is by then.
    const bool fav = track.favorite;
    connect(favourite, &QToolButton::clicked, this, [this, ids, fav] { controller_.setFavorite(ids, !fav, model_); });
    quick->addWidget(favourite);
    quick->addStretch(1);
    titles->addSpacing(2);
    titles->addLayout(quick);
    header->addLayout(titles, 1);
    column->addLayout(header);

    if (track.missing)
        column->addWidget(tintedLabel(
            "The audio file is missing. It may have been moved, renamed or be on a disk that is not "
            "connected.",
            KOVA::systemFont(11), KOVA::Palette::warning, content, true));

    column->addWidget(new SectionLabel("Waveform", content));
    auto* wave = new WaveBlock(content);
    wave->setObjectName("library-inspector-waveform");
    wave->setFixedHeight(64);
    auto* waveLayout = new QVBoxLayout(wave);
    waveLayout->setContentsMargins(0, 0, 0, 0);
    // A summary without columns is treated like none, so the overview widget is only made when
    // there is something to draw.
    if (loaded && data->waveform && data->waveform->count() >= 1) {
        waveLayout->addWidget(new LibraryWaveformOverview(*data->waveform, track.duration, track.cues,
                                                          LibraryInspectorText::bands(model_.settings().paletteRaw()),
                                                          wave));
    } else {
        auto* text = new QLabel(track.analysisVersion < 1 ? "Available after analysis." : "Loading…", wave);
        text->setFont(KOVA::systemFont(11));
        text->setStyleSheet("color: #A3AAC2;");
        text->setAlignment(Qt::AlignCenter);
        waveLayout->addWidget(text);
    }
    column->addWidget(wave);

    column->addWidget(new SectionLabel("Analysis", content));
    if (track.analysisVersion < 1)
        column->addWidget(
            tintedLabel("Not analysed yet. The background analysis measures tempo, key and loudness; loading "
                        "the track on a deck analyses it at once.",
                        KOVA::systemFont(11), KOVA::Palette::textSecondary, content, true));
    else
        addFacts(column, LibraryInspectorText::analysisFacts(track), content);

    column->addWidget(new SectionLabel("Tags", content));
    if (track.tags.empty()) {
        column->addWidget(
            tintedLabel("No tags.", KOVA::systemFont(11), KOVA::Palette::textTertiary, content));
    } else {
        auto* chips = new QWidget(content);
        auto* flow = new FlowLayout(chips, 5, 5);
        flow->setContentsMargins(0, 0, 0, 0);
        // The controller is given the whole new list, not the tag to remove, so each chip carries
        // a copy of all tags as they were when the page was built.
        const std::vector<std::string> tags = track.tags;
        for (const auto& tag : tags)
            flow->addWidget(new TagChip(q(tag), [this, ids, tags, tag] {
                controller_.setTags(ids, LibraryInspectorText::removeTag(tags, tag), model_);
            }, chips));
        column->addWidget(chips);
    }
    tagRow_->setParent(content);
    // Changing a widget's parent hides it in Qt, so the row has to be shown again after each move.
    tagRow_->show();
    column->addWidget(tagRow_);

    column->addWidget(new SectionLabel("Cues", content));
    if (track.cues.empty()) {
        column->addWidget(tintedLabel("No cue stored. Cues set on a deck are saved with the track.",
                                      KOVA::systemFont(11), KOVA::Palette::textTertiary, content, true));
    } else {
        std::vector<CuePoint> cues = track.cues;
        // Sorts a copy by time and leaves the track's own order alone. Being stable, the sort
        // keeps cues at the same second in their stored order.
        std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
        for (const auto& cue : cues) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            // Indexes count from 0 and badges from 1, so index 0 shows "1".
            auto* badge = new QLabel(cue.index < 0 ? "CUE" : QString::number(cue.index + 1), content);
            badge->setFixedSize(28, 15);
            badge->setAlignment(Qt::AlignCenter);
            badge->setFont(KOVA::systemFont(9, QFont::Black));
            // Hot cues pick their colour just as the waveform overview does, so badge and marker
            // match. The main cue is white there, but takes the secondary text colour here.
            const QColor colour = cue.index < 0 ? QColor(KOVA::Palette::textSecondary)
                                                : KOVA::hotCueColors()[static_cast<std::size_t>(cue.index) %
                                                                       KOVA::hotCueColors().size()];
            badge->setStyleSheet(QString("background: %1; color: rgba(0,0,0,224); border-radius: %2px;")
                                     .arg(colour.name())
                                     .arg(KOVA::Radius::track));
            row->addWidget(badge);
            row->addWidget(tintedLabel(q(formatTime(cue.seconds, true)), KOVA::Typeface::value(),
                                       KOVA::Palette::textPrimary, content));
            row->addWidget(tintedLabel(cue.index < 0 ? "Main cue" : "Hot cue", KOVA::systemFont(11),
                                       KOVA::Palette::textTertiary, content));
            row->addStretch(1);
            column->addLayout(row);
        }
    }

    column->addWidget(new SectionLabel("File", content));
    // The crate names come with the loaded data; until then the facts are made with an empty list.
    addFacts(column, LibraryInspectorText::fileFacts(track, loaded ? data->crateNames : std::vector<std::string>{}),
             content);
    auto* path = tintedLabel(q(track.path), KOVA::systemFont(10.5, QFont::Normal, true),
                             KOVA::Palette::textTertiary, content, true);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Leaves room for four lines of the path: a line spacing of 13 gives a limit of 54 points.
    path->setMaximumHeight(QFontMetrics(path->font()).lineSpacing() * 4 + 2);
    column->addWidget(path);
    auto* finder = new QToolButton(content);
    finder->setObjectName("library-inspector-finder");
    finder->setText("Show in File Manager");
    finder->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    finder->setIcon(QIcon(Symbols::pixmap("folder", 12, KOVA::Palette::textSecondary, 2.0)));
    finder->setEnabled(!track.missing);
    connect(finder, &QToolButton::clicked, this, [this, ids] { controller_.showInFinder(ids); });
    column->addWidget(finder, 0, Qt::AlignLeft);

    column->addWidget(new SectionLabel("Play history", content));
    // The total is read from the track and the rows from the loaded data, so the two need not
    // agree in number. Without rows the total alone is shown, which also covers the time before
    // the data has arrived.
    if (loaded && !data->plays.empty()) {
        column->addWidget(tintedLabel(
            track.playCount == 1 ? QString("Played once") : QString("Played %1 times").arg(track.playCount),
            KOVA::systemFont(11), KOVA::Palette::textSecondary, content));
        for (const auto& play : data->plays) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            const char* letters[] = {"A", "B", "C", "D"};
            // A deck name other than "A" to "D" gets no badge, and its row shows the time alone.
            for (int d = 0; d < 4; ++d)
                if (play.deck == letters[d]) row->addWidget(new DeckBadge(d, 14, content));
            row->addWidget(tintedLabel(q(LibraryFormat::dayTime(play.playedAt)), KOVA::Typeface::caption(),
                                       KOVA::Palette::textSecondary, content));
            row->addStretch(1);
            column->addLayout(row);
        }
    } else {
        column->addWidget(tintedLabel(
            track.playCount < 1 ? QString("Never played.") : QString("Played %1 times.").arg(track.playCount),
            KOVA::systemFont(11), KOVA::Palette::textTertiary, content));
    }
    column->addStretch(1);
    return content;
}

// Puts up a page for the current primary track, or the message page if there is none. The order
// counts: note focus and scroll position, move the tag row out, drop the old page, build the new
// one, then restore focus and scroll position.
void LibraryInspector::rebuild() {
    const auto track = controller_.primaryTrack();
    if (!track) {
        const auto selected = controller_.selection().size();
        emptyTitle_->setText(selected >= 2 ? QString("%1 tracks selected").arg(selected) : QString("No track selected"));
        emptyMessage_->setText(selected >= 2 ? "Use the context menu to rate, tag or file them together."
                                             : "Select a track to see its analysis, waveform, cues and play history.");
        stack_->setCurrentIndex(0);
        // The row may still be a child of the page. It has to leave before dropContent, or it
        // would be deleted along with the page and tagRow_, newTag_ and addTag_ would dangle.
        tagRow_->setParent(this);
        tagRow_->hide();
        dropContent();
        // Forgotten, so that the same track, when selected again later, starts at the top like a
        // new one.
        shownTrackID_.reset();
        return;
    }
    // The tag field survives the rebuild, and with it its text and focus.
    const bool hadFocus = newTag_->hasFocus();
    // A new rating, tag or analysis of the same track keeps the reader where they were: the
    // scroll position and the focused control (found again by its name) carry over.
    const bool sameTrack = shownTrackID_ == track->id;
    const int scrolled = sameTrack ? scroll_->verticalScrollBar()->value() : 0;
    QString focusName;
    QString focusAccessibleName;
    QByteArray focusClass;
    // Only a focus inside the old page is noted. If it is elsewhere in the window, the rebuild
    // must not pull it here, and the tag field is already covered by hadFocus.
    if (QWidget* focused = QApplication::focusWidget();
        sameTrack && focused && scroll_->widget() && scroll_->widget()->isAncestorOf(focused) && focused != newTag_) {
        focusName = focused->objectName();
        focusAccessibleName = focused->accessibleName();
        focusClass = focused->metaObject()->className();
    }
    // The move takes the focus from the field, which is why hadFocus was read before it.
    tagRow_->setParent(this);
    dropContent();
    QWidget* content = buildContent(*track);
    scroll_->setWidget(content);
    shownTrackID_ = track->id;
    stack_->setCurrentIndex(1);
    if (hadFocus) newTag_->setFocus();
    if (!focusClass.isEmpty()) {
        for (QWidget* candidate : content->findChildren<QWidget*>()) {
            // Controls without an object name are told apart by class and accessible name: the
            // cross called "Remove tag warm" is found again as long as that tag is there. If
            // nothing matches, as after removing that very tag, no control of the page is given
            // the focus.
            const bool match = !focusName.isEmpty() ? candidate->objectName() == focusName
                                                    : candidate->metaObject()->className() == focusClass &&
                                                          candidate->accessibleName() == focusAccessibleName;
            if (match) {
                candidate->setFocus();
                break;
            }
        }
    }
    if (scrolled > 0) {
        // The new content's range exists once its layout has run.
        content->layout()->activate();
        // Set now and once more from the event loop: setValue limits the position to the range of
        // the moment, and layout events still waiting in the queue may change that range.
        scroll_->verticalScrollBar()->setValue(scrolled);
        QPointer<QScrollArea> area(scroll_);
        QMetaObject::invokeMethod(
            this,
            [area, scrolled] {
                if (area) area->verticalScrollBar()->setValue(scrolled);
            },
            Qt::QueuedConnection);
    }
}

// takeWidget gives up the scroll area's ownership, so the page has to be deleted here. With no
// page in place nothing happens. The tag row must have been moved out before this is called.
void LibraryInspector::dropContent() {
    // Deleted later: the click that led here (a star, the heart, a chip's cross) may still be
    // running inside the old content.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
}

// Serves Return and the Add button alike. If addTags yields no list, nothing is written and the
// field keeps its text.
void LibraryInspector::addTag() {
    const auto track = controller_.primaryTrack();
    if (!track) return;
    const auto tags = LibraryInspectorText::addTags(track->tags, newTag_->text().toStdString());
    if (!tags) return;
    controller_.setTags({track->id}, *tags, model_);
    // The field is not part of the page that a rebuild deletes, so it can still be cleared after
    // setTags has set one off.
    newTag_->clear();
}

}  // namespace kova
