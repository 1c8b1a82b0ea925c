#include "features/performance/PerformanceView.h"

#include "design/BuildSteps.h"
#include "design/Fader.h"
#include "design/Panel.h"
#include "design/ShapeTokens.h"
#include "features/common/TokenLabel.h"
#include "features/performance/PerformanceDeck.h"
#include "features/performance/PerformanceSide.h"
#include "features/performance/PerformanceText.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kova {

namespace {

const ParamAddress performanceCrossfaderAddress = ParamAddress::mixer("crossfader");

// The crossfader's rounded surface.
class SurfaceRow : public QWidget {
public:
    explicit SurfaceRow(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const QColor surface = KOVA::Palette::surface.current();
        paintCardRegion(p, rect(), KOVA::Radius::card, surface, event->region(), [&] {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(surface);
            p.drawRoundedRect(QRectF(rect()), KOVA::Radius::card, KOVA::Radius::card);
        });
    }
};

}  // namespace

PerformanceView::PerformanceView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("performance");
    auto* row = row_ = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    // Every shown card takes an equal share of the column's height, the crossfader row under
    // them its natural one. Nothing scrolls: a card whose share is short gives up its least
    // needed rows first (PerformanceDeck), so every deck's transport and pads stay in view.
    auto* holder = holder_ = new QWidget(this);
    holder->setObjectName("performance-decks");
    holder->setAutoFillBackground(false);
    cardColumn_ = new QVBoxLayout(holder);
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(8);
    // On a visit the click's pass makes the frame and the crossfader; the cards, the side column
    // after the first two, and the cards the count hides follow in steps of their own
    // (BuildSteps), each painted before the next is made: a card's first paint (its waveforms)
    // is most of what it costs.
    auto* steps = new BuildSteps(this, BuildSteps::visitUnder(parent));
    auto* fadeRow = new SurfaceRow(this);
    auto* fade = new QHBoxLayout(fadeRow);
    fade->setContentsMargins(10, 8, 10, 8);
    fade->setSpacing(8);
    auto letter = [fadeRow](const QString& text) {
        return new TokenLabel(text, KOVA::systemFont(13, QFont::Black), KOVA::Palette::textSecondary, fadeRow);
    };
    crossfader_ = new Fader(fadeRow);
    crossfader_->setObjectName("perform-crossfader");
    crossfader_->setLabel("Crossfader");
    crossfader_->setTint(KOVA::Palette::textPrimary);
    crossfader_->setHorizontal(true);
    crossfader_->setCentreDetent(true);
    crossfader_->setFixedHeight(34);
    crossfader_->onChange = [this](double x) { model_.setPosition(performanceCrossfaderAddress, x); };
    crossfader_->onReset = [this] { model_.setPosition(performanceCrossfaderAddress, 0.5); };
    // Read and set as the share of side B in percent, as the display shows it.
    crossfader_->setUnits({0, 100, [this] { return model_.position(performanceCrossfaderAddress) * 100; },
                           [this](double percent) { model_.setPosition(performanceCrossfaderAddress, percent / 100); }, 1});
    fade->addWidget(letter("A"), 0, Qt::AlignVCenter);
    fade->addWidget(crossfader_, 1);
    fade->addWidget(letter("B"), 0, Qt::AlignVCenter);
    auto* leftColumn = new QVBoxLayout();
    leftColumn->setSpacing(8);
    leftColumn->addWidget(holder, 1);
    leftColumn->addWidget(fadeRow);
    row->addLayout(leftColumn, 1);
    // Holds the side column's width until it is made, so the cards are arranged once for the
    // width they keep.
    sidePlace_ = new QWidget(this);
    sidePlace_->setFixedWidth(PerformanceSide::columnWidth);
    row->addWidget(sidePlace_, 0, Qt::AlignTop);

    connect(&model_, &AppModel::pulseChanged, this, &PerformanceView::refresh);
    connect(&model_, &AppModel::deckCountShownChanged, this, &PerformanceView::refresh);
    refresh();
    steps->add([this] { makeCard(0); });
    steps->add([this] { makeCard(1); });
    steps->add([this] { makeSide(); });
    steps->add([this] { makeCard(2); });
    steps->add([this] { makeCard(3); });
}

void PerformanceView::makeCard(int deck) {
    auto* card = new PerformanceDeck(model_, deck, holder_);
    cards_[static_cast<std::size_t>(deck)] = card;
    // Cards are made in deck order: each goes last in its column.
    cardColumn_->addWidget(card, 1);
    const bool shown = showsDeck(deck, model_.deckCountShown(), model_.decks()[static_cast<std::size_t>(deck)].track.has_value());
    card->setVisible(shown);
    if (shown) card->refresh();
}

void PerformanceView::makeSide() {
    side_ = new PerformanceSide(model_, this);
    delete row_->replaceWidget(sidePlace_, side_);
    delete sidePlace_;
    sidePlace_ = nullptr;
}

bool PerformanceView::showsDeck(int deck, int deckCountShown, bool loaded) { return deck < deckCountShown || loaded; }

void PerformanceView::refresh() {
    for (PerformanceDeck* card : cards_) {
        if (card == nullptr) continue;  // not made yet
        const bool shown =
            showsDeck(card->deck(), model_.deckCountShown(), model_.decks()[static_cast<std::size_t>(card->deck())].track.has_value());
        if (card->isVisibleTo(card->parentWidget()) != shown) card->setVisible(shown);
        if (shown) card->refresh();
    }
    const double position = model_.position(performanceCrossfaderAddress);
    crossfader_->setValue(position);
    crossfader_->setDisplay(PerformanceText::crossfaderText(position));
}

}  // namespace kova

#include "moc_PerformanceView.cpp"
