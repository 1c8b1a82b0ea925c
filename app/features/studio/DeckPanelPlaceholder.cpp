/*
 * Draws one deck's card from the model's live state: a badge with the deck letter, the track title
 * or "Empty", and a blank well beneath. Painting reads the model afresh each time, while the title
 * kept from the last change signal only decides whether a repaint is requested. The constructor,
 * the signal handler and the painting all index by the same deck number.
 */
#include "features/studio/DeckPanelPlaceholder.h"

#include "features/common/CardPainting.h"
#include "design/DesignTokens.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

#include <QPainter>

namespace kova {

DeckPanelPlaceholder::DeckPanelPlaceholder(AppModel& model, int deck, DeckMode mode, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), deck_(deck), mode_(mode), compact_(compact) {
    // The deck number is used as an index without a check, so it must be valid for both the letter
    // table and the model's decks.
    const QString letter = QString::fromUtf8(deckLetters[static_cast<std::size_t>(deck)].data(), 1);
    setObjectName("deck-panel-" + letter);
    setAccessibleName("Deck " + letter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Repaints only when the title it shows changes, not at every position change.
    connect(&model_, &AppModel::deckChanged, this, [this](int changed) {
        if (changed != deck_) return;
        const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
        const QString title = status.track ? QString::fromStdString(status.track->title) : QString();
        if (title == shownTitle_) return;
        shownTitle_ = title;
        update();
    });
}

// With the fixed vertical policy this hint sets the height a layout gives the card; the width may
// grow past 360.
QSize DeckPanelPlaceholder::sizeHint() const { return QSize(360, compact_ ? 250 : 420); }

void DeckPanelPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCard(p, QRectF(rect()), KOVA::Palette::surface.current(), KOVA::Palette::hairline.current(), 14);
    const QRectF badge(12, 12, 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::deck(deck_).current());
    p.drawRoundedRect(badge, 6.5, 6.5);
    p.setPen(KOVA::Palette::onTint.current());
    p.setFont(KOVA::systemFont(14, QFont::Black));
    p.drawText(badge, Qt::AlignCenter, QString::fromUtf8(deckLetters[static_cast<std::size_t>(deck_)].data(), 1));
    const DeckStatus& status = model_.decks()[static_cast<std::size_t>(deck_)];
    p.setFont(KOVA::systemFont(15, QFont::DemiBold));
    p.setPen(status.track ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textTertiary.current());
    // The title starts 10 points after the badge's right edge at 36, and 58 is that 46 plus a
    // right margin of 12.
    p.drawText(QRectF(46, 12, width() - 58, 24), Qt::AlignLeft | Qt::AlignVCenter,
               status.track ? QString::fromStdString(status.track->title) : QStringLiteral("Empty"));
    // Drawing the title needed a pen; left set, it would outline the well.
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::waveformWell.current());
    // Subtracting 60 covers the top offset of 48 and a bottom margin of 12, so a height of 250
    // gives a well 190 tall.
    p.drawRoundedRect(QRectF(12, 48, width() - 24, height() - 60), 8, 8);
}

}  // namespace kova
