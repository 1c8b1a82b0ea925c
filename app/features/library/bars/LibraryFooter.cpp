/*
 * Builds one fixed-height row of labels, progress bars and buttons, then rewrites their text and
 * visibility when the controller or the model signals a change. Two paths do this: refreshCount()
 * rewrites the count label, and refresh() brings the other groups, the background and the failures
 * button up to date. Both read the current state again instead of keeping a copy, so it does not
 * matter which signal started them. The deck badge is the exception: it is kept between passes and
 * rebuilt when the deck differs. The constructor ends by calling both paths, since the signals
 * report later changes and not the state at the start.
 */
#include "features/library/bars/LibraryFooter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <cmath>
#include <cstdio>

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/ProgressBar.h"
#include "design/QtText.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryLabel.h"
#include "features/library/shared/LibraryText.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Fixes the typeface so that callers choose just the text and colour. An empty text makes a label
// that a later refresh fills.
QLabel* caption(const QString& text, KOVA::Color color, QWidget* parent) {
    return tintedLabel(text, KOVA::Typeface::caption(), color, parent);
}

QToolButton* smallButton(const QString& text, const char* objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(objectName);
    button->setFont(KOVA::Typeface::caption());
    button->setAutoRaise(false);
    return button;
}

// The bar shows no text of its own, so its accessible name has to say what is progressing; the
// visible words stand in a separate label beside it.
ProgressBar* bar(const QString& accessibleName, QWidget* parent) {
    auto* b = new ProgressBar(parent);
    b->setFixedSize(110, 6);
    b->setTextVisible(false);
    b->setAccessibleName(accessibleName);
    // Read in percent done, as the bar shows it, not in the tracks it counts.
    setAccessiblePercent(*b);
    return b;
}

}  // namespace

std::string LibraryFooter::length(double seconds) {
    // Whole seconds toward zero; anything not representable is a damaged duration.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e15) return "–";
    // The cast drops the fraction, and the bound above keeps the value inside long long:
    // converting a double too large for the type would be undefined.
    const long long s = static_cast<long long>(seconds);
    // The minutes left after the whole hours: 7500 s leaves 300 s, so m is 5 and the text is "2 h
    // 05 min".
    const long long m = (s % 3600) / 60;
    // A total just under 9.0e15 s has 13 digits of hours, so the longest text fits well within the
    // buffer.
    char text[64];
    if (s < 3600) {
        // 45 s has m = 0 and is raised to "1 min", while 0 s stays "0 min". A negative total also
        // takes this branch and reads "0 min", since max() lifts its m to 0.
        std::snprintf(text, sizeof text, "%lld min", std::max(m, s > 0 ? 1LL : 0LL));
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, m);
    }
    return text;
}

std::string LibraryFooter::countText(const LibraryController& controller) {
    return countText(controller, controller.rowsLength());
}

// Joins up to three parts with " · ": the count, the length and the selection. Each early return
// leaves out the selection too. With 12 listed, 2940 s and two selected, the parts are the tracks
// text, "49 min" and "2 selected".
std::string LibraryFooter::countText(const LibraryController& controller, double totalSeconds) {
    // The reads fail while the library is checked: the empty listing they leave is no count.
    if (controller.checking()) return LibraryText::checking;
    // Nothing has been listed yet, or the listing could not be read: no count, never "0 tracks"
    // beside the failure.
    if (!controller.loaded() || controller.readFailure()) return {};
    // A count of the first rows of a listing still being read would be wrong: until the store
    // has counted the whole listing there is none.
    const std::optional<std::int64_t> count = controller.listingCount();
    if (!count) return {};
    std::string out = LibraryText::tracks(*count);
    // The length of a listing still being read is not known yet.
    if (*count != 0 && !controller.filling()) out += " · " + length(totalSeconds);
    // Appended even when the length was left out, so during a fill the selection follows the count
    // directly.
    if (!controller.selection().empty()) out += " · " + std::to_string(controller.selection().size()) + " selected";
    return out;
}

// Each half falls back to a dash by itself, and a tempo of 0 or less counts as unknown: code 8A
// with bpm 0 reads "8A · — BPM". Without a reference the text is empty, and refresh() hides the
// group.
std::string LibraryFooter::referenceText(const std::optional<HarmonicReference>& reference) {
    if (!reference) return {};
    const std::string code = reference->camelot.value_or("—");
    const std::string bpm = reference->bpm > 0 ? LibraryText::fixed(reference->bpm, 1) : std::string("—");
    return code + " · " + bpm + " BPM";
}

// One is added to the finished tracks: 3 completed of 10 reads "Analysing 4 of 10".
std::string LibraryFooter::analysisText(std::int64_t completed, std::int64_t total) {
    return "Analysing " + std::to_string(completed + 1) + " of " + std::to_string(total);
}

// Qt's parent links own the widgets made here. The model and the controller are held by reference
// and have to outlive the footer.
LibraryFooter::LibraryFooter(AppModel& model, LibraryController& controller, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller) {
    setObjectName("library-footer");
    setFixedHeight(28);
    // A child widget does not paint its window colour by itself; without this the surface colour
    // set in refresh() would not show.
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);

    count_ = caption({}, KOVA::Palette::textSecondary, this);
    count_->setObjectName("library-count");
    row->addWidget(count_);

    // A container of its own lets one setVisible() hide the words, the badge and the text
    // together.
    referenceGroup_ = new QWidget(this);
    referenceGroup_->setObjectName("library-reference");
    auto* refRow = new QHBoxLayout(referenceGroup_);
    refRow->setContentsMargins(0, 0, 0, 0);
    refRow->setSpacing(4);
    refRow->addWidget(caption("Match column compares with", KOVA::Palette::textTertiary, referenceGroup_));
    // Keeps the badge's place between the words and the text: a new badge added straight to refRow
    // would land at its end.
    badgeHolder_ = new QWidget(referenceGroup_);
    auto* holder = new QHBoxLayout(badgeHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    refRow->addWidget(badgeHolder_);
    referenceText_ = caption({}, KOVA::Palette::textTertiary, referenceGroup_);
    refRow->addWidget(referenceText_);
    row->addWidget(referenceGroup_);
    row->addStretch(1);

    importGroup_ = new QWidget(this);
    auto* importRow = new QHBoxLayout(importGroup_);
    importRow->setContentsMargins(0, 0, 0, 0);
    importRow->setSpacing(6);
    importBar_ = bar("Import progress", importGroup_);
    importText_ = caption({}, KOVA::Palette::textSecondary, importGroup_);
    auto* importCancel = smallButton("Cancel", "library-import-cancel", importGroup_);
    connect(importCancel, &QToolButton::clicked, this, [this] { controller_.cancelImport(); });
    importRow->addWidget(importBar_);
    importRow->addWidget(importText_);
    importRow->addWidget(importCancel);
    row->addWidget(importGroup_);

    analysisGroup_ = new QWidget(this);
    auto* analysisRow = new QHBoxLayout(analysisGroup_);
    analysisRow->setContentsMargins(0, 0, 0, 0);
    analysisRow->setSpacing(6);
    analysisBar_ = bar("Analysis progress", analysisGroup_);
    analysisText_ = caption({}, KOVA::Palette::textSecondary, analysisGroup_);
    analysisTitle_ = caption({}, KOVA::Palette::textTertiary, analysisGroup_);
    analysisTitle_->setMaximumWidth(140);
    analysisFailures_ = new SymbolText(analysisGroup_);
    analysisFailures_->setObjectName("library-analysis-failures");
    analysisFailures_->setFont(KOVA::Typeface::caption());
    analysisFailures_->setSymbol("exclamationmark.triangle");
    analysisFailures_->setColor(KOVA::Palette::warning);
    auto* analysisCancel = smallButton("Cancel", "library-analysis-cancel", analysisGroup_);
    analysisCancel->setToolTip(
        "Stops the background analysis after the current track. Tracks are analysed when they are loaded on a deck.");
    connect(analysisCancel, &QToolButton::clicked, this, [this] { model_.session().cancelAnalysis(); });
    // The casts give the braced list a single element type. Its order is the order on screen.
    for (QWidget* w : {static_cast<QWidget*>(analysisBar_), static_cast<QWidget*>(analysisText_),
                       static_cast<QWidget*>(analysisTitle_), static_cast<QWidget*>(analysisFailures_),
                       static_cast<QWidget*>(analysisCancel)})
        analysisRow->addWidget(w);
    row->addWidget(analysisGroup_);

    // Stands in the row itself and not in the import group, so it stays visible after the import
    // ends and that group is hidden.
    failuresButton_ = smallButton({}, "library-import-failures", this);
    failuresButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(failuresButton_, &QToolButton::clicked, this, [this] { controller_.setShowImportFailures(true); });
    row->addWidget(failuresButton_);

    // The count follows only the listing and the selection, not the reference or the progress,
    // which may change many times a second. The listing's length comes added up with its rows.
    for (auto signal : {&LibraryController::rowsChanged, &LibraryController::selectionChanged,
                        &LibraryController::fillingChanged, &LibraryController::libraryCountChanged,
                        &LibraryController::listingCountChanged, &LibraryController::loadedChanged,
                        &LibraryController::readFailureChanged})
        connect(&controller_, signal, this, &LibraryFooter::refreshCount);
    for (auto signal : {&LibraryController::referenceChanged, &LibraryController::importScanningChanged,
                        &LibraryController::importProgressChanged, &LibraryController::importFailuresChanged})
        connect(&controller_, signal, this, &LibraryFooter::refresh);
    connect(&model_, &AppModel::analysisChanged, this, &LibraryFooter::refresh);
    // refresh() reads the palette colours anew, so it also serves a change of appearance.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibraryFooter::refresh);
    refreshCount();
    refresh();
}

void LibraryFooter::refreshCount() {
    count_->setText(toQString(countText(controller_, controller_.rowsLength())));
}

void LibraryFooter::refresh() {
    QPalette p = palette();
    p.setColor(QPalette::Window, KOVA::Palette::surface);
    setPalette(p);

    const auto& reference = controller_.reference();
    referenceGroup_->setVisible(reference.has_value());
    if (reference) {
        // refresh() also runs for progress steps, so the badge is replaced only when the deck
        // differs. It survives while the reference is gone and serves again if the same deck
        // returns.
        if (badgeDeck_ != reference->deck) {
            // Deleting null on the first pass does nothing. Deleting a badge also takes it out of
            // the holder's layout.
            delete badge_;
            badge_ = new DeckBadge(reference->deck, 14, badgeHolder_);
            badgeHolder_->layout()->addWidget(badge_);
            badgeDeck_ = reference->deck;
        }
        referenceText_->setText(toQString(referenceText(reference)));
    }

    if (controller_.importScanning()) {
        importGroup_->setVisible(true);
        // A range of 0 to 0 is Qt's busy indicator: during the scan there is no total to measure
        // against.
        importBar_->setRange(0, 0);
        importText_->setText("Looking for audio files…");
    } else if (const auto& progress = controller_.importProgress()) {
        importGroup_->setVisible(true);
        // At least 1, because a total of 0 would turn the bar into the busy indicator; it gives an
        // empty bar from 0 to 1 instead. The text below still shows the reported total.
        const auto total = std::max<std::int64_t>(progress->total, 1);
        importBar_->setRange(0, static_cast<int>(std::min<std::int64_t>(total, 1 << 30)));
        // Qt's progress bar ignores a value outside its range, so the count is pulled to the
        // nearest end: 12 of 10 shows a full bar.
        importBar_->setValue(static_cast<int>(std::clamp<std::int64_t>(progress->completed, 0, total)));
        // Counts finished files without adding one, unlike analysisText(): 3 done of 10 reads
        // "Importing 3 of 10".
        importText_->setText(toQString("Importing " + std::to_string(progress->completed) + " of " +
                               std::to_string(progress->total)));
    } else {
        importGroup_->setVisible(false);
    }

    const auto& analysis = model_.analysis();
    analysisGroup_->setVisible(analysis.has_value());
    if (analysis) {
        // The same floor of 1 as for the import, so that an analysis with a total of 0 does not
        // look busy.
        const auto total = std::max<std::int64_t>(analysis->total, 1);
        analysisBar_->setRange(0, static_cast<int>(std::min<std::int64_t>(total, 1 << 30)));
        analysisBar_->setValue(static_cast<int>(std::clamp<std::int64_t>(analysis->completed, 0, total)));
        analysisText_->setText(toQString(analysisText(analysis->completed, analysis->total)));
        // A plain label would cut a long title off without a mark, so it is shortened here to the
        // same 140 that limits the label's width.
        analysisTitle_->setText(
            analysisTitle_->fontMetrics().elidedText(UserText::name(toQString(analysis->currentTitle)),
                                                     Qt::ElideRight, 140));
        analysisFailures_->setVisible(analysis->failures >= 1);
        analysisFailures_->setText(toQString(std::to_string(analysis->failures) + " failed"));
    }

    const auto failures = controller_.importFailures().size();
    failuresButton_->setVisible(failures > 0);
    failuresButton_->setText(toQString(std::to_string(failures) + " not imported"));
    // Rendered again on each pass, which is how the symbol takes up a new warning colour.
    failuresButton_->setIcon(QIcon(Symbols::pixmap("exclamationmark.triangle.fill", 12, KOVA::Palette::warning, 2.0)));
    // The whole button is in the warning colour, its label as well as its symbol.
    QPalette warning = failuresButton_->palette();
    warning.setColor(QPalette::ButtonText, KOVA::Palette::warning);
    warning.setColor(QPalette::WindowText, KOVA::Palette::warning);
    failuresButton_->setPalette(warning);
}

}  // namespace kova

#include "moc_LibraryFooter.cpp"
