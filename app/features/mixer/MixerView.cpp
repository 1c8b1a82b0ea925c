/*
 * Lays out the mixer panel and drives its parts. Each pulse of the model runs refresh() over the
 * channel strips, the master strip and the crossfader row; a change of the four-band setting
 * replaces the strips first. refresh() uses master_ unchecked, so buildStrips() has to run before
 * it.
 */
#include "features/mixer/MixerView.h"

#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/ShapeTokens.h"
#include "features/common/CardPainting.h"
#include "features/mixer/ChannelStrip.h"
#include "features/mixer/CrossfaderRow.h"
#include "features/mixer/MasterStrip.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kova {

MixerView::MixerView(AppModel& model, std::vector<int> decks, QWidget* parent)
    : QWidget(parent), model_(model), decks_(std::move(decks)) {
    setObjectName("mixer");
    setAccessibleName("Mixer");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    row_ = new QHBoxLayout();
    row_->setSpacing(6);
    row_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row_, 1);
    crossfader_ = new CrossfaderRow(model_, this);
    column->addWidget(crossfader_);
    buildStrips();
    connect(&model_, &AppModel::pulseChanged, this, &MixerView::refresh);
    connect(&model_.settings(), &AppSettings::fourBandEQChanged, this, [this] {
        buildStrips();
        refresh();
    });
    refresh();
}

// Deletes and remakes the strips in row_. The old widgets go at once, so pointers taken earlier
// from strips() or masterStrip() end here.
void MixerView::buildStrips() {
    // The EQ's bands changed with a strip's control focused: the same control of the new strip.
    std::optional<FocusAcrossRebuild> focus;
    const bool stripFocused = std::any_of(strips_.begin(), strips_.end(), [](const QWidget* s) { return holdsFocus(*s); });
    // Made before the deletes and destroyed on return, so its lifetime spans the whole rebuild.
    if (stripFocused || (master_ != nullptr && holdsFocus(*master_))) focus.emplace(*this);
    for (ui::ChannelStrip* strip : strips_) delete strip;
    strips_.clear();
    // The master strip is rebuilt too, because addWidget() appends: if it stayed, the new channel
    // strips would land to its right.
    delete master_;
    // Two decks keep the 32-pixel knobs, three or more get 28.
    const bool narrow = decks_.size() > 2;
    const bool fourBand = model_.settings().fourBandEQ();
    for (const int deck : decks_) {
        auto* strip = new ui::ChannelStrip(model_, deck, fourBand, narrow, this);
        strips_.push_back(strip);
        row_->addWidget(strip, 1);
    }
    master_ = new MasterStrip(model_, narrow, this);
    row_->addWidget(master_, 1);
    // The crossfader row is made before the strips, and Qt's default tab order follows creation.
    keepTabOrder(*this);
}

void MixerView::refresh() {
    for (ui::ChannelStrip* strip : strips_) strip->refresh();
    master_->refresh();
    crossfader_->refresh();
}

void MixerView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCard(p, rect(), KOVA::Palette::surface.current(), KOVA::Palette::hairline.current(),
              KOVA::Radius::card, event->region());
}

}  // namespace kova

#include "moc_MixerView.cpp"
