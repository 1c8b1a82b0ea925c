/*
 * Shows one track's artwork, waveform, analysis, tags, cues, file facts and plays, or a short
 * message when there is no primary track. Controller and model signals reach the inspector, which
 * redraws from the current track record and starts a load of the slower data when its key has
 * changed; the loaded data comes back through another signal and a second redraw. Redrawing the
 * same track writes into the existing widgets, while another track gets a new content widget. The
 * tag field belongs to the inspector and is lent to the content on display, so it has to be taken
 * back before that content goes. Clicks on the controls go to the controller, and the new values
 * show at the next redraw.
 */
#include "features/library/facts/TrackFactsPane.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "design/Buttons.h"
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/SettlingScrollArea.h"
#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/FlowLayout.h"
#include "design/FormatTime.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/ShapeTokens.h"
#include "design/SymbolNote.h"
#include "design/Symbols.h"
#include "design/TintedSymbol.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/library/LibraryController.h"
#include "features/library/facts/TrackFactsText.h"
#include "features/library/shared/LibraryFormat.h"
#include "features/library/shared/LibraryLabel.h"
#include "features/library/table/RatingStars.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Unpacks a colour packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128 and blue 0. Bits above
// the lowest 24 are ignored and the colour is opaque.
QColor rgbColor(std::uint32_t v) { return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// Writes a label's text only when it differs: an unchanged text neither lays out nor repaints.
void setText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// Takes every child widget out of a container's layout. They are deleted later: the click that
// led here (a chip's cross) may still be running inside one of them.
void clearLater(QWidget* box) {
    while (QLayoutItem* item = box->layout()->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget stays a child of the box until the event loop deletes it, so without
            // hiding it would still be drawn under the widgets put in its place.
            w->hide();
            w->deleteLater();
        }
        // `takeAt` hands the layout item over to the caller. Deleting the item does not delete its
        // widget.
        delete item;
    }
}

// A container with a vertical layout and no margins. Callers add rows through `layout()`, and
// `clearLater` can empty it again.
QWidget* inspectorColumn(QWidget* parent, int spacing) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return box;
}

}  // namespace

// The content's own widgets. A named namespace rather than an anonymous one: the content class,
// named in the header, holds them, which g++ rejects for classes of an anonymous namespace
// (-Wsubobject-linkage), and this way the file can join a batch of the unity build.
namespace track_facts {

// The 76-point artwork square: the image cropped to fill, or a placeholder.
class Artwork : public QWidget {
public:
    explicit Artwork(QWidget* parent) : QWidget(parent) {
        setFixedSize(76, 76);
        setAccessibleName("No artwork in this file");
    }

    void setBytes(const std::optional<std::vector<std::uint8_t>>& bytes) {
        // Every redraw of the inspector comes through here, so equal bytes return before the image
        // is decoded again.
        if (bytes == bytes_) return;
        bytes_ = bytes;
        // No bytes and bytes that cannot be decoded both end as a null image, which the name below
        // and the painting treat as no artwork.
        image_ = QImage();
        if (bytes_) image_.loadFromData(bytes_->data(), static_cast<int>(bytes_->size()));
        setAccessibleName(image_.isNull() ? "No artwork in this file" : "Artwork");
        update();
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
            // Scales until the shorter side fills the square and centres the rest: a 300 by 150
            // image becomes 152 by 76 and is drawn at x = -38, so the clip cuts 38 points from
            // each side.
            const QImage scaled = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPointF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0), scaled);
        }
        // The clip has the same path as the outline and would cut away the outer half of the line
        // at the rounded corners.
        p.setClipping(false);
        p.setPen(QPen(QColor(KOVA::Palette::hairline), 1));
        p.drawPath(shape);
    }

private:
    std::optional<std::vector<std::uint8_t>> bytes_;
    QImage image_;
};

// A tag chip: text and a remove button on a capsule. The text stays on one line; a tag wider
// than the whole inspector shortens with an ellipsis and shows in full as the tooltip.
class TagChip : public QWidget {
public:
    TagChip(const QString& tag, std::function<void()> onRemove, QWidget* parent) : QWidget(parent) {
        setFixedHeight(20);
        setToolTip(UserText::toolTip(UserText::name(tag)));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 0, 4, 0);
        row->setSpacing(3);
        auto* text =
            new TokenLabel(UserText::name(tag), KOVA::systemFont(11, QFont::Medium), KOVA::Palette::textPrimary, this);
        text->setObjectName("library-inspector-tag");
        // A small minimum lets the layout squeeze the text below its full width, so a long tag
        // does not force the chip, and with it the column, wider.
        text->setMinimumWidth(24);
        text->setProperty("kovaElides", true);
        row->addWidget(text);
        auto* remove = new QToolButton(this);
        remove->setAutoRaise(true);
        remove->setFixedSize(12, 12);
        remove->setIconSize(QSize(7, 7));
        remove->setAccessibleName("Remove tag " + tag);
        const auto tint = [remove] {
            remove->setIcon(QIcon(Symbols::pixmap("xmark", 7, KOVA::Palette::textTertiary, 2.0)));
        };
        tint();
        // The button is the receiver, so the connection ends with the button and the lambda never
        // runs on a deleted one.
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, remove, tint);
        connect(remove, &QToolButton::clicked, this, std::move(onRemove));
        row->addWidget(remove);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(KOVA::Palette::surfaceRaised));
        p.setPen(QPen(QColor(KOVA::Palette::hairline), 1));
        // The half-point inset puts the one-point outline wholly inside the widget. At a height of
        // 20 the rectangle is 19 high, and a radius of 9.5 makes both ends half circles.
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

// Labelled rows of facts. Rows with the same labels keep their widgets and only take new
// values; another set of labels (a genre or the crates appearing) lays the rows out anew.
class FactsGrid : public QWidget {
public:
    explicit FactsGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(10);
        grid_->setVerticalSpacing(5);
        grid_->setColumnStretch(1, 1);
    }

    void setFacts(const std::vector<LibraryInspectorText::Fact>& facts) {
        // With both end iterators given, `std::equal` is also false for different lengths, so a
        // fact added or dropped at the end counts as another set of labels.
        const bool sameLabels =
            std::equal(facts.begin(), facts.end(), rows_.begin(), rows_.end(),
                       [](const auto& fact, const Row& row) { return toQString(fact.label) == row.name->text(); });
        if (!sameLabels) {
            for (const Row& row : rows_) {
                // Deleting `values` deletes the value and detail labels inside it. Qt takes
                // deleted widgets out of the grid, so the new rows can start again at row 0.
                delete row.name;
                delete row.values;
            }
            rows_.clear();
            for (const auto& fact : facts) addRow(toQString(fact.label));
        }
        // On either path there is now one row for each fact, in the same order, so one index
        // serves both lists.
        for (std::size_t i = 0; i < facts.size(); ++i) {
            setText(rows_[i].value, toQString(facts[i].value));
            setText(rows_[i].detail, facts[i].detail ? toQString(*facts[i].detail) : QString());
            // A hidden detail takes no height, so a fact without one stays a single line.
            rows_[i].detail->setVisible(facts[i].detail.has_value());
        }
    }

private:
    struct Row {
        QLabel* name;
        QWidget* values;
        QLabel* value;
        QLabel* detail;
    };

    void addRow(const QString& label) {
        // The row's grid position is its index in `rows_`, so it has to be read before the row is
        // pushed.
        const int at = static_cast<int>(rows_.size());
        Row row{};
        row.name = tintedLabel(label, KOVA::systemFont(11), KOVA::Palette::textTertiary, this);
        grid_->addWidget(row.name, at, 0, Qt::AlignTop | Qt::AlignLeft);
        row.values = inspectorColumn(this, 1);
        row.value = tintedLabel({}, KOVA::Typeface::value(), KOVA::Palette::textPrimary, row.values, true);
        row.detail = tintedLabel({}, KOVA::systemFont(10.5), KOVA::Palette::textTertiary, row.values);
        row.values->layout()->addWidget(row.value);
        row.values->layout()->addWidget(row.detail);
        grid_->addWidget(row.values, at, 1);
        rows_.push_back(row);
    }

    QGridLayout* grid_;
    std::vector<Row> rows_;
};

}  // namespace track_facts

// ---- Waveform overview

LibraryWaveformOverview::LibraryWaveformOverview(WaveformSummary summary, double duration, std::vector<CuePoint> cues,
                                                 std::array<std::uint32_t, 3> bands, QWidget* parent)
    : QWidget(parent), summary_(std::move(summary)), duration_(duration), cues_(std::move(cues)), bands_(bands) {
    setObjectName("library-waveform-overview");
    setAccessibleName("Waveform overview");
    setAccessibleValue(*this, QString("%1 long, %2 cues").arg(toQString(formatTime(duration, false))).arg(cues_.size()));
}

void LibraryWaveformOverview::setData(const WaveformSummary& summary, double duration,
                                      const std::vector<CuePoint>& cues, std::array<std::uint32_t, 3> bands) {
    // Compares the three bands as well as the peaks, since the bands are what is painted. The
    // equality of `LibraryInspectorData` looks at the peaks alone and would not do here.
    const bool sameSummary = summary.low == summary_.low && summary.mid == summary_.mid &&
                             summary.high == summary_.high && summary.peak == summary_.peak;
    if (sameSummary && duration == duration_ && cues == cues_ && bands == bands_) return;
    summary_ = summary;
    duration_ = duration;
    cues_ = cues;
    bands_ = bands;
    setAccessibleValue(*this, QString("%1 long, %2 cues").arg(toQString(formatTime(duration, false))).arg(cues_.size()));
    update();
}

void LibraryWaveformOverview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double W = width(), H = height();
    // Asks for one column per point of width. A widget with no width yet still asks for one, never
    // for zero.
    const WaveformSummary o = summary_.overview(std::max(1, static_cast<int>(W)));
    const std::size_t n = o.count();
    if (n < 1) return;
    // `c` is the step from one column to the next, `b` the width drawn and `m` the middle line.
    // With 300 points for 150 columns both step and width are 2; for 600 columns the step is 0.5
    // but the width stays 1, so neighbouring bars overlap instead of fading.
    const double c = W / static_cast<double>(n), b = std::max(c, 1.0), m = H / 2;
    const std::vector<std::uint8_t>* rows[] = {&o.low, &o.mid, &o.high};
    // Low is painted first and reaches furthest; mid and high are scaled down and painted over it,
    // so at equal levels each band stays visible outside the next.
    const double scales[] = {0.98, 0.72, 0.46};
    const double opacities[] = {1.0, 0.92, 0.95};
    for (int band = 0; band < 3; ++band) {
        // The loop below indexes the band by the peak-independent count `n`, so a band of another
        // length is left out rather than read past its end.
        if (rows[band]->size() != n) continue;
        QPainterPath path;
        for (std::size_t i = 0; i < n; ++i) {
            // Half the bar's height, mirrored about the middle. At a height of 64 a low value of
            // 255 gives 32 * 0.98 = 31.36 and a high value of 128 about 7.4; a value of 0 still
            // gives 0.5, which leaves a one-point line through silence.
            const double h = std::max(m * ((*rows[band])[i] / 255.0) * scales[band], 0.5);
            path.addRect(QRectF(static_cast<double>(i) * c, m - h, b, 2 * h));
        }
        QColor colour = rgbColor(bands_[static_cast<std::size_t>(band)]);
        colour.setAlphaF(opacities[band]);
        p.fillPath(path, colour);
    }
    // Cue positions are fractions of the duration, so without a positive one the waveform is drawn
    // with no markers.
    if (duration_ <= 0) return;
    const auto& hot = KOVA::hotCueColors();
    for (const auto& cue : cues_) {
        if (cue.seconds < 0 || cue.seconds > duration_) continue;
        // A negative index marks the main cue, drawn white. Other indices pick a hot cue colour,
        // and one beyond the last colour starts over from the first.
        const QColor colour = cue.index < 0 ? QColor(Qt::white) : hot[static_cast<std::size_t>(cue.index) % hot.size()];
        // A cue at 60 seconds in a track of 240 seconds lands at a quarter of the width, x = 150
        // of 600. The small triangle points right from the marker's top.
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

// ---- Inspector content

// The sections of one track. Built once when the track is first shown; afterwards a new rating,
// tag, analysis or load of the same track writes only the values that changed, so the controls
// (the focused one, a tag being typed) and the reader's scroll position are left alone.
class LibraryInspectorContent : public QWidget {
public:
    LibraryInspectorContent(const Track& track, AppModel& model, LibraryController& controller, QWidget* tagRow);

    std::int64_t trackID() const { return track_.id; }
    void present(const Track& track, const std::optional<LibraryInspectorData>& data);

private:
    void tintIcons();
    void setTags(const std::vector<std::string>& tags);
    void setCues(const std::vector<CuePoint>& cues);
    void setPlays(int playCount, const std::vector<HistoryEntry>* plays);
    void showPath();
    bool eventFilter(QObject* watched, QEvent* event) override;

    AppModel& model_;
    LibraryController& controller_;
    // The record last presented. The click handlers read it when they run, so they act on current
    // tags and flags and not on those the widgets were built with.
    Track track_;
    track_facts::Artwork* artwork_;
    QLabel* title_;
    TokenLabel* artist_;
    TokenLabel* album_;
    RatingStars* rating_;
    QToolButton* favourite_;
    SymbolNote* missing_;
    LibraryWaveformOverview* overview_;
    QLabel* waveText_;
    QLabel* notAnalysed_;
    SymbolNote* analysisFailed_;
    track_facts::FactsGrid* analysis_;
    QLabel* noTags_;
    QWidget* chips_;
    // Lent by the inspector. While it is a child of this widget it would be deleted along with it,
    // so the inspector takes it back first.
    QWidget* tagRow_;
    // The list the chips were built from. It is none before the first call, which differs even
    // from an empty list, so the first call does not return early; `shownCues_` works the same
    // way.
    std::optional<std::vector<std::string>> shownTags_;
    QLabel* noCues_;
    QWidget* cueRows_;
    std::optional<std::vector<CuePoint>> shownCues_;
    track_facts::FactsGrid* file_;
    QLabel* path_;
    QToolButton* finder_;
    // `track_` already holds the track when the constructor first presents it, so no change of the
    // favourite flag is seen then. This flag makes the first presentation draw the icons anyway.
    bool iconsTinted_ = false;
    QWidget* plays_;
    // The outer optional is none before anything was shown. The inner one is none while the plays
    // are not loaded, which is different from a loaded list with no plays.
    std::optional<std::pair<int, std::optional<std::vector<HistoryEntry>>>> shownPlays_;
};

LibraryInspectorContent::LibraryInspectorContent(const Track& track, AppModel& model, LibraryController& controller,
                                                 QWidget* tagRow)
    : model_(model), controller_(controller), track_(track) {
    setObjectName("library-inspector-content");
    auto* sections = new QVBoxLayout(this);
    sections->setContentsMargins(12, 12, 12, 12);
    sections->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    artwork_ = new track_facts::Artwork(this);
    header->addWidget(artwork_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    title_ = tintedLabel({}, KOVA::Typeface::title(), KOVA::Palette::textPrimary, this, true);
    title_->setObjectName("library-inspector-track-title");
    titles->addWidget(title_);
    // Artist and album keep one line each in the fixed column: a longer name shortens with an
    // ellipsis and shows in full as the tooltip.
    artist_ = new TokenLabel({}, KOVA::systemFont(12), KOVA::Palette::textSecondary, this);
    album_ = new TokenLabel({}, KOVA::systemFont(11), KOVA::Palette::textTertiary, this);
    for (TokenLabel* line : {artist_, album_}) {
        line->setMinimumWidth(24);
        line->setProperty("kovaElides", true);
        titles->addWidget(line);
    }
    auto* quick = new QHBoxLayout;
    quick->setSpacing(8);
    // The handler only passes the new rating on with the id of the track shown at the click; the
    // stars are set from the track record in `present`.
    rating_ = new RatingStars(track.rating, 12,
                              [this](int n) { controller_.setRating({track_.id}, n, model_); }, this);
    quick->addWidget(rating_);
    favourite_ = new QToolButton(this);
    favourite_->setObjectName("library-inspector-favourite");
    favourite_->setAutoRaise(true);
    favourite_->setAccessibleName("Favourite");
    setAccessibleOn(*favourite_, false);
    // The flag at the time of the click, not at the time the button was made.
    connect(favourite_, &QToolButton::clicked, this,
            [this] { controller_.setFavorite({track_.id}, !track_.favorite, model_); });
    quick->addWidget(favourite_);
    quick->addStretch(1);
    titles->addSpacing(2);
    titles->addLayout(quick);
    header->addLayout(titles, 1);
    sections->addLayout(header);

    missing_ =
        new SymbolNote("exclamationmark.triangle.fill", KOVA::Palette::warning, KOVA::systemFont(11), this);
    missing_->setObjectName("library-inspector-missing");
    missing_->setText(
        "The audio file is missing. It may have been moved, renamed or be on a disk that is "
        "not connected.");
    sections->addWidget(missing_);

    sections->addWidget(new SectionLabel("Waveform", this));
    auto* wave = new track_facts::WaveBlock(this);
    wave->setObjectName("library-inspector-waveform");
    wave->setFixedHeight(64);
    auto* waveLayout = new QVBoxLayout(wave);
    waveLayout->setContentsMargins(0, 0, 0, 0);
    // Starts with no data; `present` keeps it hidden until a waveform with at least one column is
    // there, and shows the text label in its place.
    overview_ = new LibraryWaveformOverview({}, 0, {}, {}, wave);
    waveLayout->addWidget(overview_);
    waveText_ = new QLabel(wave);
    waveText_->setFont(KOVA::systemFont(11));
    waveText_->setStyleSheet("color: #A3AAC2;");
    waveText_->setAlignment(Qt::AlignCenter);
    waveLayout->addWidget(waveText_);
    sections->addWidget(wave);

    sections->addWidget(new SectionLabel("Analysis", this));
    notAnalysed_ = tintedLabel("Not analysed yet. The background analysis measures tempo, key and loudness; "
                               "loading the track on a deck analyses it at once.",
                               KOVA::systemFont(11), KOVA::Palette::textSecondary, this, true);
    sections->addWidget(notAnalysed_);
    // Where the analysis met a file it could not read: saying that loading analyses it would be
    // untrue.
    analysisFailed_ = new SymbolNote("exclamationmark.triangle.fill", KOVA::Palette::warning, KOVA::systemFont(11), this);
    analysisFailed_->setObjectName("library-inspector-analysis-failed");
    sections->addWidget(analysisFailed_);
    analysis_ = new track_facts::FactsGrid(this);
    sections->addWidget(analysis_);

    sections->addWidget(new SectionLabel("Tags", this));
    noTags_ = tintedLabel("No tags.", KOVA::systemFont(11), KOVA::Palette::textTertiary, this);
    sections->addWidget(noTags_);
    chips_ = new QWidget(this);
    auto* flow = new FlowLayout(chips_, 5, 5);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setFitsWideChildren(true);
    sections->addWidget(chips_);
    tagRow_ = tagRow;
    tagRow->setParent(this);
    // Qt hides a widget when its parent changes, so the row has to be shown again.
    tagRow->show();
    sections->addWidget(tagRow);

    sections->addWidget(new SectionLabel("Cues", this));
    noCues_ = tintedLabel("No cue stored. Cues set on a deck are saved with the track.", KOVA::systemFont(11),
                          KOVA::Palette::textTertiary, this, true);
    sections->addWidget(noCues_);
    cueRows_ = inspectorColumn(this, 3);
    sections->addWidget(cueRows_);

    sections->addWidget(new SectionLabel("File", this));
    file_ = new track_facts::FactsGrid(this);
    sections->addWidget(file_);
    path_ = tintedLabel({}, KOVA::systemFont(10.5, QFont::Normal, true), KOVA::Palette::textTertiary, this, true);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As many lines as the path takes: the inspector scrolls, and a path cut short names no file.
    // The column sets the path's width, not the path: its lines are made at that width.
    path_->setSizePolicy(QSizePolicy::Ignored, path_->sizePolicy().verticalPolicy());
    // The lines of the path are broken for the label's width, which is not settled yet here and
    // changes with the column. The filter sees each resize and breaks the path again.
    path_->installEventFilter(this);
    sections->addWidget(path_);
    finder_ = new QToolButton(this);
    finder_->setObjectName("library-inspector-finder");
    finder_->setText("Show in File Manager");
    finder_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(finder_, &QToolButton::clicked, this, [this] { controller_.showInFinder({track_.id}); });
    sections->addWidget(finder_, 0, Qt::AlignLeft);

    sections->addWidget(new SectionLabel("Play history", this));
    plays_ = inspectorColumn(this, 3);
    sections->addWidget(plays_);
    sections->addStretch(1);

    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibraryInspectorContent::tintIcons);
    // Fills the sections from the track record alone, so they are complete before any stored data
    // is there. The inspector presents again right after construction with what the controller
    // holds.
    present(track, std::nullopt);
}

// Reads the favourite flag from `track_`, so `present` calls it after storing the new record. It
// also runs when the appearance changes, because the icons are pixmaps with their colour drawn in.
void LibraryInspectorContent::tintIcons() {
    favourite_->setIcon(QIcon(Symbols::pixmap(track_.favorite ? "heart.fill" : "heart", 13,
                                              track_.favorite ? KOVA::Palette::accent : KOVA::Palette::textTertiary,
                                              2.0)));
    finder_->setIcon(QIcon(Symbols::pixmap("folder", 12, KOVA::Palette::textSecondary, 2.0)));
    iconsTinted_ = true;
}

void LibraryInspectorContent::present(const Track& track, const std::optional<LibraryInspectorData>& stored) {
    // Has to be worked out before `track_` is overwritten, or a change of the favourite flag would
    // compare equal and leave the old heart.
    const bool retint = !iconsTinted_ || track.favorite != track_.favorite;
    track_ = track;
    // Data of another track counts as none.
    const LibraryInspectorData* data = stored && stored->trackID == track.id ? &*stored : nullptr;

    artwork_->setBytes(data ? data->artwork : std::nullopt);
    // What the file's tags and path say is shown isolated from its direction controls.
    const std::string title =
        track.title.empty() ? std::filesystem::path(track.path).filename().string() : track.title;
    // A track with no title goes by its file name: a path ending in "sets/intro.flac" shows
    // "intro.flac".
    setText(title_, UserText::name(toQString(title)));
    artist_->setText(track.artist.empty() ? QString("–") : UserText::name(toQString(track.artist)));
    artist_->setToolTip(UserText::toolTip(artist_->text()));
    album_->setText(UserText::name(toQString(track.album)));
    album_->setToolTip(UserText::toolTip(album_->text()));
    // An empty album leaves no blank line, whereas an empty artist keeps its line with a dash.
    album_->setVisible(!track.album.empty());
    rating_->setRating(track.rating);
    setAccessibleOn(*favourite_, track.favorite);
    if (retint) tintIcons();
    missing_->setVisible(track.missing);

    // Either the waveform or the text is visible, not both. A stored waveform with no columns
    // counts as none, since there would be nothing to paint.
    const bool drawn = data && data->waveform && data->waveform->count() >= 1;
    if (drawn)
        overview_->setData(*data->waveform, track.duration, track.cues,
                           LibraryInspectorText::bands(model_.settings().paletteRaw()));
    overview_->setVisible(drawn);
    setText(waveText_, track.analysisVersion < 1 ? QString("Available after analysis.") : QString("Loading…"));
    waveText_->setVisible(!drawn);

    // A failure is looked up just for a track with no analysis, so one of three things shows: the
    // facts from version 1 on, the failure note, or the note that it is not analysed yet.
    const std::optional<AnalysisFailure> failure =
        track.analysisVersion < 1 ? model_.session().analysisFailure(track.id) : std::nullopt;
    if (failure) analysisFailed_->setText(toQString(LibraryInspectorText::analysisFailed(failure->reason)));
    analysisFailed_->setVisible(failure.has_value());
    notAnalysed_->setVisible(track.analysisVersion < 1 && !failure);
    if (track.analysisVersion >= 1) analysis_->setFacts(LibraryInspectorText::analysisFacts(track));
    analysis_->setVisible(track.analysisVersion >= 1);

    setTags(track.tags);
    setCues(track.cues);

    // Crate names come with the stored data. Until then the list is empty, and the grid lays its
    // rows out anew if the names bring another label.
    file_->setFacts(LibraryInspectorText::fileFacts(track, data ? data->crateNames : std::vector<std::string>{}));
    showPath();
    finder_->setEnabled(!track.missing);

    // A null pointer stands for plays not loaded yet, which `setPlays` keeps apart from a loaded
    // empty list.
    setPlays(track.playCount, data ? &data->plays : nullptr);
}

// A path wider than the column (no space to wrap at) is broken into lines of the column, which
// would otherwise run past its edge and widen the whole inspector; it reads whole to a screen reader.
void LibraryInspectorContent::showPath() {
    const QString path = UserText::name(toQString(track_.path));
    // Breaking the path can change the label's height and so bring another resize. At the same
    // width the text comes out equal, `setText` then does nothing, and the round ends.
    const QString shown = UserText::wrappable(path, path_->font(), path_->width());
    setText(path_, shown);
    // An empty name lets a screen reader use the label's own text; a name is needed once line
    // breaks were put into the path.
    path_->setAccessibleName(shown == path ? QString() : path);
}

bool LibraryInspectorContent::eventFilter(QObject* watched, QEvent* event) {
    // Only looks at the event and passes it on, so the label still handles its own resize.
    if (watched == path_ && event->type() == QEvent::Resize) showPath();
    return QWidget::eventFilter(watched, event);
}

void LibraryInspectorContent::setTags(const std::vector<std::string>& tags) {
    // A chip's cross removes the chip it is on (the last one hides the chips): the focus goes to
    // the next chip's cross, else the one before, else the new tag field.
    std::optional<FocusAcrossRebuild> focus;
    if (shownTags_ != tags) {
        // Made before the chips are cleared, while the focused cross can still be found, and kept
        // until the function returns, by which time the new chips are in place.
        focus.emplace(*chips_);
        if (QWidget* field = firstTabStop(*tagRow_)) focus->whenEmpty(*field);
    }
    noTags_->setVisible(tags.empty());
    chips_->setVisible(!tags.empty());
    if (shownTags_ == tags) return;
    shownTags_ = tags;
    clearLater(chips_);
    for (const auto& tag : tags)
        chips_->layout()->addWidget(new track_facts::TagChip(toQString(tag), [this, tag] {
            // `tag` is captured by value because the list it comes from may be gone by the click.
            // The tag is taken from the tags of that moment, so other tags added since are kept.
            controller_.setTags({track_.id}, LibraryInspectorText::removeTag(track_.tags, tag), model_);
        }, chips_));
    // Qt puts new widgets at the end of the focus chain, behind the cue, file and path controls
    // further down, so the tab order is set again after each rebuild.
    keepTabOrder(*this);
}

void LibraryInspectorContent::setCues(const std::vector<CuePoint>& stored) {
    noCues_->setVisible(stored.empty());
    cueRows_->setVisible(!stored.empty());
    if (shownCues_ == stored) return;
    // Keeps the cues in their stored order, since that is what the next call compares with; the
    // sorting below works on a copy.
    shownCues_ = stored;
    clearLater(cueRows_);
    std::vector<CuePoint> cues = stored;
    // Rows go by time. A stable sort keeps cues at the same time in their stored order, so they do
    // not change places from one rebuild to the next.
    std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    for (const auto& cue : cues) {
        auto* row = new QWidget(cueRows_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        // Indices count from 0 and badges from 1, so index 0 reads "1"; a negative index is the
        // main cue and reads "CUE".
        auto* badge = new QLabel(cue.index < 0 ? "CUE" : QString::number(cue.index + 1), row);
        badge->setFixedSize(28, 15);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFont(KOVA::systemFont(9, QFont::Black));
        // The main cue's badge is in a text colour, which each appearance has its own of; a hot
        // cue's colour is the same in both.
        const auto paintBadge = [badge, index = cue.index] {
            const QColor colour =
                index < 0
                    ? KOVA::Palette::textSecondary.current()
                    : KOVA::hotCueColors()[static_cast<std::size_t>(index) % KOVA::hotCueColors().size()];
            badge->setStyleSheet(QString("background: %1; color: rgba(0,0,0,224); border-radius: %2px;")
                                     .arg(colour.name())
                                     .arg(KOVA::Radius::track));
        };
        paintBadge();
        // The badge is the receiver, so the connection ends when a later rebuild deletes its row.
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, badge,
                paintBadge);
        line->addWidget(badge);
        line->addWidget(tintedLabel(toQString(formatTime(cue.seconds, true)), KOVA::Typeface::value(),
                                    KOVA::Palette::textPrimary, row));
        line->addWidget(tintedLabel(cue.index < 0 ? "Main cue" : "Hot cue", KOVA::systemFont(11),
                                    KOVA::Palette::textTertiary, row));
        line->addStretch(1);
        cueRows_->layout()->addWidget(row);
    }
}

void LibraryInspectorContent::setPlays(int playCount, const std::vector<HistoryEntry>* plays) {
    // The play count is part of the comparison because the heading shows it: the same plays with a
    // new count still need new text.
    std::pair<int, std::optional<std::vector<HistoryEntry>>> shown{
        playCount, plays ? std::optional<std::vector<HistoryEntry>>(*plays) : std::nullopt};
    if (shownPlays_ == shown) return;
    shownPlays_ = std::move(shown);
    clearLater(plays_);
    // The rows need loaded plays. Otherwise the count from the track record speaks alone: 0 gives
    // "Never played." and 3 gives "Played 3 times.", also while the plays are still loading.
    if (plays && !plays->empty()) {
        plays_->layout()->addWidget(tintedLabel(
            playCount == 1 ? QString("Played once") : QString("Played %1 times").arg(playCount), KOVA::systemFont(11),
            KOVA::Palette::textSecondary, plays_));
        for (const auto& play : *plays) {
            auto* row = new QWidget(plays_);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            // The badge takes a deck number, so the stored letter is looked up here: "C" gives 2.
            // A play with any other deck text gets no badge and shows its time alone.
            const char* letters[] = {"A", "B", "C", "D"};
            for (int d = 0; d < 4; ++d)
                if (play.deck == letters[d]) line->addWidget(new DeckBadge(d, 14, row));
            line->addWidget(tintedLabel(toQString(LibraryFormat::dayTime(play.playedAt)), KOVA::Typeface::caption(),
                                        KOVA::Palette::textSecondary, row));
            line->addStretch(1);
            plays_->layout()->addWidget(row);
        }
    } else {
        plays_->layout()->addWidget(
            tintedLabel(playCount < 1 ? QString("Never played.") : QString("Played %1 times.").arg(playCount),
                        KOVA::systemFont(11), KOVA::Palette::textTertiary, plays_));
    }
}

// ---- Inspector

LibraryInspector::LibraryInspector(AppModel& model, LibraryController& controller, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller) {
    setObjectName("library-inspector");
    auto* inspectorColumn = new QVBoxLayout(this);
    inspectorColumn->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    inspectorColumn->addWidget(stack_);

    auto* empty = new QWidget(stack_);
    auto* v = new QVBoxLayout(empty);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(8);
    v->addStretch(1);
    auto* icon = new QLabel(empty);
    showTintedSymbol(icon, "info.circle", 28, KOVA::Palette::textTertiary);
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
    // The message page has to be added first and the scroll area second: `refresh` switches
    // between them by index, 0 and 1.
    stack_->addWidget(empty);

    scroll_ = new SettlingScrollArea(stack_);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport and scrolls vertically alone, so long text has
    // to wrap or shorten to the column instead of widening it.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack_->addWidget(scroll_);

    // Made once here and not with each track's content, so the text being typed survives a change
    // of track. It stays hidden until a content widget takes it in.
    tagRow_ = new QWidget(this);
    auto* tagLine = new QHBoxLayout(tagRow_);
    tagLine->setContentsMargins(0, 0, 0, 0);
    tagLine->setSpacing(6);
    newTag_ = new QLineEdit(tagRow_);
    newTag_->setObjectName("library-inspector-tag-field");
    newTag_->setAccessibleName("New tag");
    newTag_->setPlaceholderText("Add a tag");
    // Return reaches `addTag` even while the Add button is disabled, so that method may run with a
    // blank field.
    connect(newTag_, &QLineEdit::returnPressed, this, &LibraryInspector::addTag);
    addTag_ = new QToolButton(tagRow_);
    addTag_->setObjectName("library-inspector-tag-add");
    addTag_->setText("Add");
    connect(addTag_, &QToolButton::clicked, this, &LibraryInspector::addTag);
    connect(newTag_, &QLineEdit::textChanged, this, [this](const QString& t) {
        addTag_->setEnabled(!t.trimmed().isEmpty() && t.toStdString().find_first_not_of(" \t") != std::string::npos);
    });
    // `textChanged` is not sent for the empty text the field starts with, so the first state is
    // set by hand.
    addTag_->setEnabled(false);
    tagLine->addWidget(newTag_, 1);
    tagLine->addWidget(addTag_);
    tagRow_->hide();

    // These two signals and the model's revision may mean that other data is needed, so they go
    // through the key check, which can start a load.
    for (auto signal : {&LibraryController::selectionChanged, &LibraryController::rowsChanged})
        connect(&controller_, signal, this, &LibraryInspector::keyMaybeChanged);
    connect(&model_, &AppModel::libraryRevisionChanged, this, &LibraryInspector::keyMaybeChanged);
    // Arriving data and a new palette only need a redraw. Both go straight to `refresh`, so a
    // finished load cannot start the next one from here.
    connect(&controller_, &LibraryController::inspectorChanged, this, &LibraryInspector::refresh);
    connect(&model_.settings(), &AppSettings::paletteRawChanged, this, &LibraryInspector::refresh);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    // Fills the page for the current selection. The widget is not visible during construction, so
    // this loads nothing yet.
    keyMaybeChanged();
}

void LibraryInspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The key was dropped while the inspector was hidden, so this call sees a change and loads for
    // the track that is primary now.
    keyMaybeChanged();
}

void LibraryInspector::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QColor(KOVA::Palette::surface)); }

void LibraryInspector::keyMaybeChanged() {
    const auto track = controller_.primaryTrack();
    // Names what the loaded data depends on. When the same track goes from analysis version 0 to
    // 1, or its play count from 3 to 4, the key differs and the data is read again; without a
    // track, just the revision counts.
    Key key{track ? std::optional<std::int64_t>(track->id) : std::nullopt,
            track ? std::optional<int>(track->analysisVersion) : std::nullopt,
            track ? std::optional<int>(track->playCount) : std::nullopt, model_.libraryRevision()};
    // Worked out before the visibility check, against the key of the last load; no key at all
    // counts as changed.
    const bool changed = !key_ || !(*key_ == key);
    // The track record itself may have changed (a rating, a tag) without the key changing.
    refresh();
    // A hidden inspector loads nothing; showing it again loads for the current key.
    if (!isVisible()) {
        // Forgetting the key makes the next visible call load even if the same track is still
        // primary.
        key_.reset();
        return;
    }
    if (!changed) return;
    // Stored before the load starts, so a signal that arrives during the call finds the key
    // unchanged and does not load a second time.
    key_ = key;
    loadInspector(controller_, track, model_);
}

void LibraryInspector::refresh() {
    const auto track = controller_.primaryTrack();
    if (!track) {
        // No primary track can also mean that several are selected: 3 selected tracks give "3
        // tracks selected" and the hint about the context menu.
        const auto selected = controller_.selection().size();
        emptyTitle_->setText(selected >= 2 ? QString("%1 tracks selected").arg(selected) : QString("No track selected"));
        emptyMessage_->setText(selected >= 2 ? "Use the context menu to rate, tag or file them together."
                                             : "Select a track to see its analysis, waveform, cues and play history.");
        stack_->setCurrentIndex(0);
        dropContent();
        return;
    }
    // The id decides: the same track is updated in place, which keeps the scroll position and the
    // focus, even if every other value of it is new.
    if (content_ && content_->trackID() == track->id) {
        content_->present(*track, controller_.inspector());
    } else {
        // Another track starts at the top with sections of its own; the tag field moves over
        // with its text and focus.
        const bool tagFocused = newTag_->hasFocus();
        dropContent();
        content_ = new LibraryInspectorContent(*track, model_, controller_, tagRow_);
        content_->present(*track, controller_.inspector());
        // A scroll area deletes the widget it holds when it is given another. `dropContent` has
        // already taken the old one out, so it can be deleted later instead.
        scroll_->setWidget(content_);
        keepTabOrder(*this);
        if (tagFocused) newTag_->setFocus();
    }
    stack_->setCurrentIndex(1);
}

void LibraryInspector::dropContent() {
    // The row comes out first, since it would otherwise be deleted with the old content and the
    // pointers to its field and button would dangle. With no content on display this and the steps
    // below change nothing that matters.
    tagRow_->setParent(this);
    tagRow_->hide();
    content_ = nullptr;
    // Deleted later: the click that led here (a star, the heart, a chip's cross) may still be
    // running inside the old content.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
}

void LibraryInspector::addTag() {
    const auto track = controller_.primaryTrack();
    if (!track) return;
    // No result means there is nothing to store, and the field keeps its text.
    const auto tags = LibraryInspectorText::addTags(track->tags, newTag_->text().toStdString());
    if (!tags) return;
    // When the tags were not set, the text stays in the field so that it can be entered again
    // without retyping.
    if (!controller_.setTags({track->id}, *tags, model_)) return;
    // Clearing sends `textChanged`, which disables the Add button again.
    newTag_->clear();
    // The new chip shows beside the field, where the focus stays: a reader hears what was added.
    model_.announce(LibraryInspectorText::addedTagsText(track->tags, *tags));
}

}  // namespace kova

#include "moc_TrackFactsPane.cpp"
