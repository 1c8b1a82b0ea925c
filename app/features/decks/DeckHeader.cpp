/*
 * Builds a deck's header row once and then repaints its contents from the model's mirrored deck
 * status. The constructor creates every part and connects the model's signals, and refresh, which
 * runs at the end of construction and on those signals, sets texts, colours and visibility without
 * rebuilding the layout. The title block switches between track, loading and empty, while key,
 * tempo and time are two-line blocks that also carry a spoken value. Those values pass through
 * showValue, which drops repeats. What to show is decided in DeckRules; this code only applies it.
 */
#include "features/decks/DeckHeader.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/FormatTime.h"
#include "design/ProgressBar.h"
#include "design/QtText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/decks/DeckLetter.h"
#include "features/decks/DeckRules.h"
#include "features/decks/DeckText.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

namespace kova {
namespace {

// "Master" with a crown in the deck colour inside a capsule outline.
class MasterBadge : public QWidget {
public:
    MasterBadge(int deck, QWidget* parent) : QWidget(parent), deck_(deck) {
        makeAccessibleText(*this);
        setToolTip("This deck drives the master clock.");
        setAccessibleName("Master");
        // Called from the constructor, sizeHint resolves to this class's own version, which does
        // not depend on deck_.
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(KOVA::systemFont(9, QFont::Bold));
        // Left margin 6, crown 9, gap 3, text, right margin 6. The painter uses the same figures:
        // text starts at 18 (6 + 9 + 3) and is 24 narrower than the badge, so change both
        // together. Rounding up keeps the last letter from being cut: a text 33.2 wide gives 57.2,
        // hence 58.
        return QSize(static_cast<int>(std::ceil(6 + 9 + 3 + metrics.horizontalAdvance("Master") + 6)), 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Looked up on each paint instead of being stored, so a repaint uses the deck colour
        // current at that time.
        const QColor tint = KOVA::deck(deck_).current();
        p.setPen(QPen(tint, 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards on each side puts the centre of the 1-wide outline on pixel
        // centres, so it is drawn sharp and not clipped at the edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        Symbols::draw(p, QRectF(6, 4.5, 9, 9), "crown.fill", tint);
        p.setFont(KOVA::systemFont(9, QFont::Bold));
        p.drawText(QRectF(18, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, "Master");
    }

private:
    int deck_;
};

// A readout of two lines, read as one element whose label and value its owner gives.
QWidget* headerColumn(QWidget* parent, DeckText* top, DeckText* bottom, int spacing) {
    auto* block = new QWidget(parent);
    makeAccessibleReadout(*block);
    top->setInsideReadout();
    bottom->setInsideReadout();
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The two lines are created without a parent; joining this block's layout and the setParent
    // calls below make the block their owner, so they are deleted and hidden with it.
    layout->addWidget(top);
    layout->addWidget(bottom);
    top->setParent(block);
    bottom->setParent(block);
    return block;
}

}  // namespace

DeckHeader::DeckHeader(AppModel& model, int deck, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck) {
    const KOVA::Color deckColor = KOVA::deck(deck);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    row->addWidget(new DeckBadge(deck, compact ? 20 : 24, this), 0, Qt::AlignVCenter);

    // Title block: one of track, loading or empty, always two lines high.
    auto* titleBlock = new QWidget(this);
    auto* titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(1);
    // Title and subtitle also start without a parent and are adopted by titleBlock when added to
    // its layout.
    title_ = new DeckText(KOVA::systemFont(compact ? 12 : 14, QFont::DemiBold), KOVA::Palette::textPrimary);
    subtitle_ = new DeckText(KOVA::systemFont(11), KOVA::Palette::textSecondary);
    progress_ = new ProgressBar(titleBlock);
    // Thousandths give the bar finer steps than whole percent; refresh scales the 0 to 1 progress
    // by the same 1000.
    progress_->setRange(0, 1000);
    // Read in percent done, not in the thousandths the bar counts in.
    setAccessiblePercent(*progress_);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    progress_->setFixedHeight(6);
    progress_->setAccessibleName("Loading deck " + deckLetterText(deck));
    titleColumn->addWidget(title_);
    titleColumn->addWidget(subtitle_);
    titleColumn->addWidget(progress_);
    // With the Ignored policy a long title or artist asks for no width, so it cannot push the
    // readouts out of the row or force the panel wider.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The only item with a stretch factor: it takes the width the badge and readouts leave over.
    row->addWidget(titleBlock, 1, Qt::AlignVCenter);
    row->addSpacing(6);

    master_ = new MasterBadge(deck, this);
    row->addWidget(master_, 0, Qt::AlignVCenter);

    keyCode_ = new DeckText(KOVA::systemFont(compact ? 13 : 15, QFont::DemiBold), KOVA::Palette::textPrimary, Qt::AlignCenter);
    keyName_ = new DeckText(KOVA::systemFont(9, QFont::DemiBold), KOVA::Palette::textTertiary, Qt::AlignCenter);
    key_ = headerColumn(this, keyCode_, keyName_, 0);
    key_->setAccessibleName("Key");
    row->addWidget(key_, 0, Qt::AlignVCenter);

    tempo_ = new DeckText(KOVA::systemFont(compact ? 17 : 22, QFont::DemiBold), deckColor, Qt::AlignRight | Qt::AlignVCenter);
    pitch_ = new DeckText(KOVA::systemFont(9, QFont::DemiBold), KOVA::Palette::textTertiary, Qt::AlignRight | Qt::AlignVCenter);
    tempoBlock_ = headerColumn(this, tempo_, pitch_, 0);
    // A floor for the width, so that a short text such as the dash for no tempo does not shrink
    // the block and shift its neighbours.
    tempoBlock_->setMinimumWidth(compact ? 52 : 64);
    tempoBlock_->setAccessibleName("Tempo");
    row->addWidget(tempoBlock_, 0, Qt::AlignVCenter);

    elapsed_ = new DeckText(KOVA::systemFont(compact ? 13 : 15, QFont::DemiBold), KOVA::Palette::textPrimary, Qt::AlignRight | Qt::AlignVCenter);
    remaining_ = new DeckText(KOVA::systemFont(10, QFont::Medium), KOVA::Palette::textTertiary, Qt::AlignRight | Qt::AlignVCenter);
    timeBlock_ = headerColumn(this, elapsed_, remaining_, 0);
    timeBlock_->setMinimumWidth(compact ? 58 : 66);
    timeBlock_->setAccessibleName("Time");
    // It counts while the deck plays: read when asked, not told ten times a second.
    makeAccessibleRunningReadout(*timeBlock_);
    row->addWidget(timeBlock_, 0, Qt::AlignVCenter);

    // The signal names the deck that changed, so other decks' updates are skipped. The load
    // progress signal below is not filtered and refreshes this header whichever deck is loading.
    // With this as context, both connections end when the header is destroyed.
    connect(&model, &AppModel::deckChanged, this, [this](int changed) {
        if (changed == deck_) refresh();
    });
    connect(&model, &AppModel::loadProgressChanged, this, &DeckHeader::refresh);
    // Must stay last: refresh uses every part created above without null checks.
    refresh();
}

namespace {

// Publishes a spoken value only when its text differs from the last one, which the caller keeps in
// shown. Refreshes that leave the text unchanged therefore reach no accessibility call.
void showValue(QWidget& readout, QString& shown, const QString& value) {
    if (value == shown) return;
    shown = value;
    showAccessibleValue(readout, value);
}

}  // namespace

void DeckHeader::refresh() {
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    const auto progress = model_.loadProgress().find(deck_);
    // The loading state is returned only when a progress entry exists, which is what makes reading
    // progress->second in that branch valid.
    const DeckRules::TitleState state = DeckRules::titleState(status, progress != model_.loadProgress().end());
    if (state == DeckRules::TitleState::track) {
        title_->setText(UserText::name(toQString(status.track->title)));
        title_->setColor(KOVA::Palette::textPrimary);
        // A single space instead of an empty text keeps the subtitle line in place for a track
        // without an artist.
        subtitle_->setText(status.track->artist.empty() ? QStringLiteral(" ")
                                                        : UserText::name(toQString(status.track->artist)));
        subtitle_->setVisible(true);
        progress_->setVisible(false);
    } else if (state == DeckRules::TitleState::loading) {
        title_->setText(QStringLiteral("Loading…"));
        title_->setColor(KOVA::Palette::textPrimary);
        subtitle_->setVisible(false);
        // Clamped before scaling so the value stays within the bar's range: 0.4567 becomes 457,
        // and 1.2 becomes 1000.
        progress_->setValue(static_cast<int>(std::lround(std::clamp(progress->second, 0.0, 1.0) * 1000)));
        progress_->setVisible(true);
    } else {
        title_->setText(QStringLiteral("Empty"));
        title_->setColor(KOVA::Palette::textTertiary);
        subtitle_->setText(QStringLiteral("Load a track from the library"));
        subtitle_->setColor(KOVA::Palette::textTertiary);
        subtitle_->setVisible(true);
        progress_->setVisible(false);
    }
    // The track branch leaves the colour to this line, which replaces the dimmer one set while the
    // deck was empty.
    if (status.track) subtitle_->setColor(KOVA::Palette::textSecondary);

    master_->setVisible(status.isMaster);

    const bool hasKey = status.track && status.track->key;
    // The whole block is hidden without a key, so its old texts can stay in place unseen.
    key_->setVisible(hasKey);
    if (hasKey) {
        const KeyEstimate& analysed = *status.track->key;
        const KeyEstimate shown = DeckRules::shownKey(analysed, status.keyShift);
        keyCode_->setText(toQString(shown.camelot()));
        keyName_->setText(toQString(shown.shortName()));
        // Cut, not rounded, to whole percent: 0.879 reads as 87. A value that is not finite reads
        // as 0, because converting it to an integer would be undefined.
        const double confidence = analysed.confidence * 100;
        showToolTip(*key_, "Estimated key (confidence " +
                               QString::number(std::isfinite(confidence) ? static_cast<long long>(std::trunc(confidence)) : 0) +
                               " %). Estimates can be wrong; trust your ears.");
        showValue(*key_, keyValue_, toQString(analysed.name()));
    }

    const std::string tempo = DeckRules::tempoText(status.bpm);
    tempo_->setText(toQString(tempo));
    pitch_->setText(toQString(DeckRules::pitchText(status.rate, status.trackBPM)));
    // Built from the text already displayed, so the spoken tempo has the same rounding: 127.96
    // gives "128.0" and "128.0 BPM".
    showValue(*tempoBlock_, tempoValue_, toQString(tempo + " BPM"));

    elapsed_->setText(toQString(formatTime(status.position, true)));
    // The minus sign is plain text marking a countdown; the seconds themselves are never negative.
    remaining_->setText(toQString("-" + formatTime(DeckRules::remainingRealSeconds(status), true)));
    remaining_->setColor(DeckRules::remainingIsWarning(status) ? KOVA::Palette::warning : KOVA::Palette::textTertiary);
    const QString time = toQString(formatTime(status.position, false) + " elapsed, " +
                            formatTime(DeckRules::remainingTrackSeconds(status), false) + " remaining");
    showValue(*timeBlock_, timeValue_, time);
}

}  // namespace kova

#include "moc_DeckHeader.cpp"
