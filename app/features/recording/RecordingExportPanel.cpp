/*
 * Builds the panel that trims, fades, levels, names and exports the selected recording take, along
 * with the seconds field and the report box it uses. The controller holds the values: a user
 * action calls a controller method, and the controller's change signals run the refresh methods,
 * which copy its state back into the widgets. Those refreshes write into the same widgets the user
 * edits, so echoes are stopped by user-only signals, by comparing before setting, by blocking the
 * slider or by the field's modified flag. The refresh methods use the widgets without null checks,
 * so the constructor creates them all before its first refresh. When the controller has a report,
 * the panel passes it to the report box, which keeps a copy.
 */
#include "features/recording/RecordingExportPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/FlowLayout.h"
#include "design/FormatTime.h"
#include "design/NameField.h"
#include "design/ProgressBar.h"
#include "design/ProminentButton.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/SymbolText.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingParts.h"
#include "features/recording/RecordingText.h"
#include "features/recording/RecordingTrimWaveform.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

QFont captionFont() { return KOVA::systemFont(10.5); }
QFont readoutFont() { return KOVA::systemFont(14, QFont::DemiBold); }

// The length is passed explicitly because a string_view need not end in a null byte.
QString viewOf(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Caption over a field and its unit "s".
QWidget* secondsBlock(const QString& caption, SecondsField* field, const QString& id, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new TokenLabel(caption, captionFont(), KOVA::Palette::textTertiary, block));
    auto* row = new QHBoxLayout();
    row->setSpacing(3);
    // The panel creates its fields without a parent; from here the block owns the field and
    // deletes it.
    field->setParent(block);
    field->setObjectName(id);
    field->setAccessibleName(caption);
    // The unit printed beside the number is read with it.
    field->setAccessibleDescription(QStringLiteral("seconds"));
    row->addWidget(field);
    row->addWidget(new TokenLabel(QStringLiteral("s"), KOVA::systemFont(11), KOVA::Palette::textTertiary, block));
    column->addLayout(row);
    return block;
}

}  // namespace

// ---- Seconds field

SecondsField::SecondsField(std::function<void(double)> commit, QWidget* parent)
    : QLineEdit(parent), commit_(std::move(commit)) {
    setFixedWidth(72);
    setPlaceholderText(QStringLiteral("0"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setText(shown(0));
    // Qt sends editingFinished on Return and when the field loses focus, so leaving the field
    // commits just as Return does. A visit without typing also lands in commit(), which is why
    // that method checks the modified flag.
    connect(this, &QLineEdit::editingFinished, this, &SecondsField::commit);
}

// Reads the text in the default locale, the same one shown() writes in, so a displayed value can
// be read back where the decimal sign is a comma. Empty or non-numeric text gives nullopt;
// negative numbers pass, as there is no range check here.
std::optional<double> SecondsField::parse(const QString& text) {
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    // Qt also reads "nan" and "inf"; a time is a finite number or nothing.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Rounds to two decimals for display only: 1.23456 is shown as 1.23 with a decimal point or 1,23
// with a comma. The text can therefore be less exact than value_.
QString SecondsField::shown(double seconds) { return QLocale().toString(seconds, 'f', 2); }

// Records the value in every case, but leaves the text alone while the user is in the middle of
// typing. commit() relies on value_ being current even when the text was kept.
void SecondsField::setValue(double seconds, bool replaceTyping) {
    value_ = seconds;
    // The text survives only if the field has focus, has been edited and replaceTyping is false.
    // setText also clears the modified flag, so a value put in by code never counts as typing.
    if (replaceTyping || !hasFocus() || !isModified()) setText(shown(seconds));
}

// Hands a typed number to the callback, then shows value_ again whatever happened. If the callback
// leads to setValue(), value_ already holds the controller's answer and that is what appears. Text
// that does not parse, such as "abc", falls back to the last known value.
void SecondsField::commit() {
    // Only what the user typed is committed: a field left as it was shown writes nothing back.
    if (isModified())
        if (const std::optional<double> value = parse(text())) commit_(*value);
    // This also resets the modified flag. Without it, the loss of focus that follows a Return
    // would commit the same text a second time.
    setText(shown(value_));
}

// ---- Report

RecordingReportView::RecordingReportView(RecordingController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("recording-report"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new SectionLabel(QStringLiteral("Export report"), this));
    validated_ = new SymbolText(this);
    validated_->setObjectName(QStringLiteral("recording-report-validated"));
    validated_->setFont(KOVA::systemFont(11.5, QFont::Medium));
    header->addWidget(validated_, 1);
    auto* reveal = new RecordingSmallButton("folder", QStringLiteral("Show in File Manager"), KOVA::Palette::textPrimary,
                                            this);
    reveal->setObjectName(QStringLiteral("recording-report-reveal"));
    // Reads report_ at the time of the click, so the button follows the latest setReport() without
    // being connected again.
    connect(reveal, &QAbstractButton::clicked, this, [this] { controller_.reveal(report_.url); });
    header->addWidget(reveal);
    column->addLayout(header);
    path_ = new RecordingPathText(this);
    path_->setObjectName(QStringLiteral("recording-report-path"));
    column->addWidget(path_);

    // The seven facts in one row, 24 apart, wrapping only when the box is too narrow for them.
    auto* factsBox = new QWidget(this);
    factsBox->setObjectName(QStringLiteral("recording-report-facts"));
    auto* facts = new FlowLayout(factsBox, 24, 8);
    facts->setContentsMargins(0, 0, 0, 0);
    // These titles, the ids below and the values in setReport() are matched by position. A new or
    // moved fact has to change in all three lists, and the index tested for clipping there has to
    // follow.
    const QStringList titles{QStringLiteral("Format"),          QStringLiteral("Duration"),
                             QStringLiteral("Sample rate"),     QStringLiteral("Peak"),
                             QStringLiteral("Clipped samples"), QStringLiteral("Applied gain"),
                             QStringLiteral("File size")};
    const QStringList ids{QStringLiteral("format"),  QStringLiteral("duration"), QStringLiteral("sample-rate"),
                          QStringLiteral("peak"),    QStringLiteral("clipped"),  QStringLiteral("gain"),
                          QStringLiteral("size")};
    for (int i = 0; i < titles.size(); ++i) {
        auto* title = new TokenLabel(titles[i], KOVA::systemFont(10.5), KOVA::Palette::textTertiary, this);
        auto* value = new SymbolText(this);
        value->setObjectName(QStringLiteral("recording-report-") + ids[i]);
        value->setFont(KOVA::Typeface::value());
        value->setSpacing(3);
        // One element of the title and the value, as a screen reader reads it.
        facts->addWidget(readoutGroup(title, value, titles[i], 2, Qt::AlignLeft, factsBox));
        // Stored in title order, because setReport() finds each value label by its index.
        items_.emplace_back(title, value);
    }
    column->addWidget(factsBox);
    clipWarning_ = new RecordingNote("exclamationmark.triangle.fill", KOVA::Palette::warning,
                                     KOVA::systemFont(11.5, QFont::Medium), this);
    clipWarning_->setObjectName(QStringLiteral("recording-report-clip-warning"));
    column->addWidget(clipWarning_);
    gainNote_ = new RecordingNote("info.circle", KOVA::Palette::textSecondary, KOVA::systemFont(11.5), this);
    gainNote_->setObjectName(QStringLiteral("recording-report-gain-note"));
    column->addWidget(gainNote_);
}

// Fills the whole box from one report and can be called again for the next: symbols, colours and
// visibility are set in both directions, so nothing from an earlier report stays behind. The
// format is optional and is only passed on to the text for the first fact.
void RecordingReportView::setReport(const ExportReport& report, std::optional<AudioFileFormat> format) {
    // The copy keeps the path for the reveal button after the caller's report has gone or changed.
    report_ = report;
    validated_->setSymbol(report.validated ? "checkmark.seal.fill" : "exclamationmark.triangle.fill");
    validated_->setColor(report.validated ? KOVA::Palette::success : KOVA::Palette::warning);
    validated_->setText(RecordingText::validation(report));
    path_->setPath(QString::fromStdString(report.url.string()));
    const QStringList values{RecordingText::reportFormat(report, format), RecordingText::reportDuration(report),
                             RecordingText::reportSampleRate(report),    RecordingText::reportPeak(report),
                             QString::number(report.clippedSamples),     RecordingText::reportGain(report),
                             RecordingText::bytes(report.fileSize)};
    for (std::size_t i = 0; i < items_.size(); ++i) {
        SymbolText* value = items_[i].second;
        // Index 4 is "Clipped samples" in the title list. With 0 clipped samples the value is
        // plain; from 1 on it gets the warning symbol and colour, the same threshold that shows
        // the warning note below.
        const bool warns = i == 4 && report.clippedSamples > 0;
        value->setSymbol(warns ? "exclamationmark.triangle.fill" : "");
        value->setColor(warns ? KOVA::Palette::warning : KOVA::Palette::textPrimary);
        showReadoutValue(*value, values[int(i)]);
    }
    clipWarning_->setText(RecordingText::clipWarning(report.clippedSamples));
    clipWarning_->setVisible(report.clippedSamples >= 1);
    gainNote_->setText(RecordingText::gainNote(report));
    // The note appears only when the report says normalisation was withheld; its text is set
    // either way.
    gainNote_->setVisible(report.normalizationWithheld);
}

void RecordingReportView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    // The half-unit inset puts the centre of the 1-wide outline inside the widget. At a width of
    // 200 the path runs from 0.5 to 199.5, so the stroke covers 0 to 1 and 199 to 200; without the
    // inset, half of it would be cut off at the edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::control,
                         KOVA::Radius::control);
    // Colours are fetched on each paint rather than stored, so a repaint after an appearance
    // change picks up the new ones.
    QColor fill = KOVA::Palette::surfaceRaised.current();
    fill.setAlphaF(0.6f);
    p.fillPath(shape, fill);
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.drawPath(shape);
}

// ---- Panel

RecordingExportPanel::RecordingExportPanel(AppModel& model, RecordingController& controller, QWidget* parent)
    : Panel(16, parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("recording-export-panel"));
    QVBoxLayout* outer = contentLayout();
    empty_ = new EmptyState("scissors", QStringLiteral("Select a take"),
                            QStringLiteral("Choose a take on the left to see its waveform, trim it, set fades and level, "
                                           "and export it as WAV, AIFF, FLAC, Apple Lossless or AAC."),
                            {}, {}, this);
    // The empty state and the scroll area share this layout with equal stretch. refreshTake()
    // shows exactly one of them, which then fills the panel.
    outer->addWidget(empty_, 1);

    scroll_ = new SettlingScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    takeName_ = new TokenLabel(QString(), KOVA::Typeface::title(), KOVA::Palette::textPrimary, content);
    takeName_->setObjectName(QStringLiteral("recording-take-name"));
    // The name is one line and gives way first, cut short, so the facts beside it keep room to
    // read: a long name once squeezed them to a column that broke "0:01.0" in two.
    takeName_->setProperty("kovaElides", true);
    takeName_->setMinimumWidth(80);
    // The facts wrap at word boundaries where the header is narrow: the size is the last item and
    // must stay readable, so the header grows instead.
    takeFacts_ = new QLabel(content);
    takeFacts_->setObjectName(QStringLiteral("recording-take-facts"));
    takeFacts_->setTextFormat(Qt::PlainText);
    takeFacts_->setFont(KOVA::Typeface::caption());
    takeFacts_->setWordWrap(true);
    takeFacts_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    takeFacts_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The least width is that of a sample with a long time and a sample rate, so wrapping does not
    // go below the size of those first facts.
    takeFacts_->setMinimumWidth(
        QFontMetrics(KOVA::Typeface::caption()).horizontalAdvance(QStringLiteral("00:00.0 \u00b7 48.0 kHz \u00b7")));
    // Its first line sits on the name's baseline.
    takeFacts_->setContentsMargins(
        0, std::max(0, QFontMetrics(KOVA::Typeface::title()).ascent() - QFontMetrics(KOVA::Typeface::caption()).ascent()),
        0, 0);
    // A palette holds a fixed colour, so the tint is applied once now and again at every
    // appearance change. The label is the context object of the connection, which ends when the
    // label is destroyed.
    const auto tintFacts = [this] {
        QPalette palette = takeFacts_->palette();
        palette.setColor(QPalette::WindowText, KOVA::Palette::textTertiary.current());
        takeFacts_->setPalette(palette);
    };
    tintFacts();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, takeFacts_, tintFacts);
    header->addWidget(takeName_, 0, Qt::AlignTop);
    header->addWidget(takeFacts_, 1);
    auto* reveal = new RecordingSmallButton("folder", QStringLiteral("Show in File Manager"), KOVA::Palette::textPrimary,
                                            content);
    reveal->setObjectName(QStringLiteral("recording-take-reveal"));
    connect(reveal, &QAbstractButton::clicked, this, [this] {
        // Asks for the selection at the time of the click; with no take selected nothing happens.
        if (const auto take = controller_.selectedTake()) controller_.reveal(take->url);
    });
    header->addWidget(reveal);
    auto* remove = new RecordingSmallButton("trash", QStringLiteral("Delete Take\u2026"), KOVA::Palette::danger, content);
    remove->setObjectName(QStringLiteral("recording-take-delete"));
    // Nothing is deleted here: the click only stores the selected take in the controller as a
    // request.
    connect(remove, &QAbstractButton::clicked, this, [this] { controller_.setDeleteRequest(controller_.selectedTake()); });
    header->addWidget(remove);
    column->addLayout(header);

    banner_ = new RecordingNote("bandage", KOVA::Palette::warning, KOVA::systemFont(11), content);
    banner_->setObjectName(QStringLiteral("recording-recovered-banner"));
    banner_->setText(QStringLiteral("Recovered take: the session that recorded it ended unexpectedly. Everything written "
                                    "before that moment is here; export it to keep it."));
    column->addWidget(banner_);

    waveform_ = new RecordingTrimWaveform(controller_, content);
    column->addWidget(waveform_);

    // Trim row.
    auto* trim = new QHBoxLayout();
    trim->setSpacing(16);
    // Each trim field passes its own end and nullopt for the other, so an edit of the start never
    // sends the end as rounded for display.
    trimStart_ = new SecondsField([this](double v) { controller_.setTrim(v, std::nullopt); });
    trim->addWidget(secondsBlock(QStringLiteral("Start"), trimStart_, QStringLiteral("recording-trim-start"), content));
    trimEnd_ = new SecondsField([this](double v) { controller_.setTrim(std::nullopt, v); });
    trim->addWidget(secondsBlock(QStringLiteral("End"), trimEnd_, QStringLiteral("recording-trim-end"), content));
    selection_ = new TokenLabel(QString(), readoutFont(), KOVA::Palette::textPrimary, content);
    selection_->setObjectName(QStringLiteral("recording-trim-length"));
    trim->addWidget(readoutGroup(new TokenLabel(QStringLiteral("Selection"), captionFont(), KOVA::Palette::textTertiary),
                                 selection_, QStringLiteral("Selection"), 2, Qt::AlignLeft, content));
    auto* whole = new RecordingSmallButton("", QStringLiteral("Whole Take"), KOVA::Palette::textPrimary, content);
    whole->setObjectName(QStringLiteral("recording-trim-reset"));
    // Sets the range to 0 up to the take's duration. The last call passes true because setValue()
    // would otherwise keep text still being typed in a focused field, and that text would be
    // committed later over the reset.
    connect(whole, &QAbstractButton::clicked, this, [this] {
        if (const auto take = controller_.selectedTake()) {
            controller_.setTrimStart(0);
            controller_.setTrimEnd(take->duration);
            refreshTrim(true);
        }
    });
    trim->addWidget(whole, 0, Qt::AlignVCenter);
    trim->addStretch(1);
    auto* peakCaption = new TokenLabel(QStringLiteral("Peak of the take"), captionFont(), KOVA::Palette::textTertiary);
    peakCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    peak_ = new TokenLabel(QString(), readoutFont(), KOVA::Palette::textPrimary);
    peak_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    peak_->setObjectName(QStringLiteral("recording-take-peak"));
    peakBlock_ = readoutGroup(peakCaption, peak_, QStringLiteral("Peak of the take"), 2, Qt::AlignRight, content);
    trim->addWidget(peakBlock_);
    column->addLayout(trim);
    column->addWidget(new Divider(Qt::Horizontal, content));

    // Settings: fades, level, file.
    // The three groups share a row where the panel is wide enough and wrap where it is not.
    auto* settingsBox = new QWidget(content);
    auto* settings = new FlowLayout(settingsBox, 24, 12);
    // Puts one settings column into its own box so the flow layout wraps it as a unit. setLayout()
    // moves the widgets already in the layout from content to the box, which is why they can be
    // created with content as parent.
    const auto group = [&](QVBoxLayout* layout) {
        auto* box = new QWidget(settingsBox);
        layout->setContentsMargins(0, 0, 0, 0);
        box->setLayout(layout);
        settings->addWidget(box);
    };
    auto* fades = new QVBoxLayout();
    fades->setSpacing(8);
    fades->addWidget(new SectionLabel(QStringLiteral("Fades"), content));
    auto* fadeRow = new QHBoxLayout();
    fadeRow->setSpacing(16);
    fadeIn_ = new SecondsField([this](double v) { controller_.setFadeIn(v); });
    fadeRow->addWidget(secondsBlock(QStringLiteral("Fade in"), fadeIn_, QStringLiteral("recording-fade-in"), content));
    fadeOut_ = new SecondsField([this](double v) { controller_.setFadeOut(v); });
    fadeRow->addWidget(secondsBlock(QStringLiteral("Fade out"), fadeOut_, QStringLiteral("recording-fade-out"), content));
    fades->addLayout(fadeRow);
    fades->addStretch(1);
    group(fades);

    auto* level = new QVBoxLayout();
    level->setSpacing(8);
    level->addWidget(new SectionLabel(QStringLiteral("Level"), content));
    normalize_ = new QCheckBox(QStringLiteral("Normalise the peak to \u22121 dBFS"), content);
    normalize_->setObjectName(QStringLiteral("recording-normalize"));
    normalize_->setFont(KOVA::systemFont(12));
    // toggled fires for setChecked() as well as for clicks, so refreshLevel() compares the state
    // before it sets it.
    connect(normalize_, &QCheckBox::toggled, &controller_, &RecordingController::setNormalize);
    level->addWidget(normalize_);
    auto* gainRow = new QHBoxLayout();
    gainRow->setSpacing(6);
    gainTitle_ = new TokenLabel(QStringLiteral("Gain"), KOVA::systemFont(12), KOVA::Palette::textPrimary, content);
    gainRow->addWidget(gainTitle_);
    gain_ = new QSlider(Qt::Horizontal, content);
    gain_->setObjectName(QStringLiteral("recording-gain"));
    gain_->setAccessibleName(QStringLiteral("Gain"));
    gain_->setFixedWidth(150);
    // A slider counts in whole numbers, so one step is 0.5 dB: -48 to 24 means -24 dB to +12 dB,
    // and the page step of 2 is 1 dB. The 0.5 scale below, the division in the handler and the
    // doubling in refreshLevel() all depend on this unit.
    gain_->setRange(-48, 24);  // half decibels
    gain_->setSingleStep(1);
    gain_->setPageStep(2);
    setAccessibleValueScale(*gain_, 0.5);
    // The divisor is 2.0 to keep the half: -7 gives -3.5 dB, where integer division would give -3.
    connect(gain_, &QSlider::valueChanged, this, [this](int halves) { controller_.setGainDB(halves / 2.0); });
    gainRow->addWidget(gain_);
    gainValue_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, content);
    gainValue_->setFixedWidth(58);
    gainValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gainValue_->setObjectName(QStringLiteral("recording-gain-value"));
    gainRow->addWidget(gainValue_);
    level->addLayout(gainRow);
    level->addStretch(1);
    group(level);

    auto* file = new QVBoxLayout();
    file->setSpacing(8);
    file->addWidget(new SectionLabel(QStringLiteral("File"), content));
    format_ = new QComboBox(content);
    format_->setObjectName(QStringLiteral("recording-format"));
    format_->setAccessibleName(QStringLiteral("Format"));
    format_->setFixedWidth(200);
    // Each row carries its format as item data, so both directions go through the data and the row
    // order is free to differ from the enum values.
    for (const AudioFileFormat f : allAudioFileFormats) format_->addItem(viewOf(displayName(f)), int(f));
    // activated is sent only for a choice by the user, so setCurrentIndex() in refreshFile() does
    // not come back here as a new choice.
    connect(format_, &QComboBox::activated, this, [this](int index) {
        controller_.setFormat(static_cast<AudioFileFormat>(format_->itemData(index).toInt()));
    });
    file->addWidget(format_);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    fileName_ = new QLineEdit(content);
    fileName_->setObjectName(QStringLiteral("recording-file-name"));
    NameField::guard(fileName_);
    fileName_->setAccessibleName(QStringLiteral("File name"));
    fileName_->setPlaceholderText(QStringLiteral("File name"));
    fileName_->setFixedWidth(200);
    // textEdited, unlike textChanged, is not sent for setText(), so a name filled in by
    // refreshFile() is not written back to the controller.
    connect(fileName_, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_.setFileName(text.toStdString()); });
    nameRow->addWidget(fileName_);
    extension_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textTertiary, content);
    extension_->setObjectName(QStringLiteral("recording-extension"));
    nameRow->addWidget(extension_);
    nameRow->addStretch(1);
    file->addLayout(nameRow);
    lossless_ = new TokenLabel(QString(), captionFont(), KOVA::Palette::textTertiary, content);
    lossless_->setObjectName(QStringLiteral("recording-lossless"));
    file->addWidget(lossless_);
    file->addStretch(1);
    group(file);
    column->addWidget(settingsBox);

    // Export row.
    auto* exportRow = new QHBoxLayout();
    exportRow->setSpacing(12);
    export_ = new ProminentButton("square.and.arrow.up", QStringLiteral("Export\u2026"), KOVA::Palette::accent, content);
    export_->setObjectName(QStringLiteral("recording-export"));
    export_->setToolTip(QStringLiteral("Export the take (Ctrl+E)"));
    connect(export_, &QAbstractButton::clicked, &controller_, &RecordingController::chooseDestinationAndExport);
    exportRow->addWidget(export_);
    progress_ = new ProgressBar(content);
    progress_->setObjectName(QStringLiteral("recording-export-progress"));
    progress_->setAccessibleName(QStringLiteral("Export progress"));
    progress_->setFixedWidth(220);
    progress_->setRange(0, 1000);
    // Read in percent done, not in the thousandths the bar counts in.
    setAccessiblePercent(*progress_);
    progress_->setTextVisible(false);
    exportRow->addWidget(progress_);
    percentage_ = new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textSecondary, content);
    percentage_->setObjectName(QStringLiteral("recording-export-percentage"));
    exportRow->addWidget(percentage_);
    error_ = new RecordingNote("xmark.octagon.fill", KOVA::Palette::danger, KOVA::systemFont(11), content);
    error_->setObjectName(QStringLiteral("recording-export-error"));
    exportRow->addWidget(error_, 1);
    exportRow->addStretch(0);
    column->addLayout(exportRow);

    report_ = new RecordingReportView(controller_, content);
    column->addWidget(report_);
    column->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on; the panel shows through
    outer->addWidget(scroll_, 1);

    // A new selection replaces even half-typed numbers, since they were meant for the take
    // selected before.
    connect(&controller_, &RecordingController::selectionChanged, this, [this] {
        refreshTake();
        refreshTrim(true);
    });
    // The selected take's details and its overview can change without a new selection, so both
    // signals refresh the header, the banner and the peak. Typing in the trim fields is not
    // touched by this path.
    connect(&controller_, &RecordingController::takesChanged, this, &RecordingExportPanel::refreshTake);
    connect(&controller_, &RecordingController::overviewChanged, this, &RecordingExportPanel::refreshTake);
    // The loop needs signals of one and the same type, or the list does not compile. The lambda is
    // there because a pointer to refreshTrim would lose its default argument.
    for (auto signal : {&RecordingController::trimStartChanged, &RecordingController::trimEndChanged,
                        &RecordingController::fadeInChanged, &RecordingController::fadeOutChanged})
        connect(&controller_, signal, this, [this] { refreshTrim(); });
    for (auto signal : {&RecordingController::gainDBChanged, &RecordingController::normalizeChanged})
        connect(&controller_, signal, this, &RecordingExportPanel::refreshLevel);
    for (auto signal : {&RecordingController::formatChanged, &RecordingController::fileNameChanged})
        connect(&controller_, signal, this, &RecordingExportPanel::refreshFile);
    for (auto signal : {&RecordingController::exportingChanged, &RecordingController::exportProgressChanged,
                        &RecordingController::exportErrorChanged, &RecordingController::reportChanged,
                        &RecordingController::reportFormatChanged})
        connect(&controller_, signal, this, &RecordingExportPanel::refreshExport);
    // The signals report later changes only, so the first state is read here. This also sets the
    // starting visibility of the empty state, the progress bar, the error and the report.
    refreshTake();
    refreshTrim();
    refreshLevel();
    refreshFile();
    refreshExport();
}

// Switches between the empty state and the editor, then fills in what depends on the take itself.
// Without a take it returns early and leaves the old texts in the hidden scroll area; the next
// selection overwrites them.
void RecordingExportPanel::refreshTake() {
    const std::optional<RecordingTake> take = controller_.selectedTake();
    empty_->setVisible(!take);
    scroll_->setVisible(take.has_value());
    if (!take) return;
    // stem() drops the folder and the last extension: "Take 3.wav" is shown from "Take 3".
    takeName_->setText(UserText::name(QString::fromStdString(take->url.stem().string())));
    takeFacts_->setText(RecordingText::selectedTakeFacts(*take));
    banner_->setVisible(take->recovered);
    waveform_->setDuration(take->duration);
    const std::optional<TakeOverview>& overview = controller_.overview();
    // The peak comes from the overview, not from the take, so the block stays hidden while there
    // is no overview instead of showing the peak of an earlier take.
    peakBlock_->setVisible(overview.has_value());
    if (overview) showReadoutValue(*peak_, RecordingText::takePeak(overview->peak));
}

// Copies the trim and fade values into the four fields and recomputes the selection length. With
// replaceTyping false, a field being edited keeps its text but still records the new value. The
// length comes from the controller, so it can change while the typed text stays.
void RecordingExportPanel::refreshTrim(bool replaceTyping) {
    trimStart_->setValue(controller_.trimStart(), replaceTyping);
    trimEnd_->setValue(controller_.trimEnd(), replaceTyping);
    fadeIn_->setValue(controller_.fadeIn(), replaceTyping);
    fadeOut_->setValue(controller_.fadeOut(), replaceTyping);
    // The length is end minus start, held at 0 or above: 2.5 to 6.0 gives 3.5 seconds, and an end
    // before the start gives 0 rather than a negative time.
    showReadoutValue(*selection_, QString::fromStdString(formatTime(
                                      std::max(controller_.trimEnd() - controller_.trimStart(), 0.0), true)));
}

void RecordingExportPanel::refreshLevel() {
    const bool normalize = controller_.normalize();
    if (normalize_->isChecked() != normalize) normalize_->setChecked(normalize);
    // Rounds to the nearest half decibel, the inverse of the slider's handler: -3.5 dB becomes -7,
    // and 1.3 dB becomes 2.6 and then 3.
    const int halves = int(std::lround(controller_.gainDB() * 2));
    if (gain_->value() != halves) {
        // Without the blocker, valueChanged would send the rounded position back and turn a gain
        // of 1.3 dB into 1.5 dB. The readouts below use the controller's own value, so they can be
        // finer than the slider.
        const QSignalBlocker block(gain_);
        gain_->setValue(halves);
    }
    // While normalising is on, the slider is disabled and its title and value are dimmed; the gain
    // itself is left as it is, so it is still there when normalising is turned off.
    gain_->setEnabled(!normalize);
    setAccessibleValue(*gain_, QString::asprintf("%+.1f decibels", controller_.gainDB()));
    const KOVA::Color color = normalize ? KOVA::Palette::textTertiary : KOVA::Palette::textPrimary;
    gainTitle_->setColor(color);
    gainValue_->setColor(color);
    gainValue_->setText(RecordingText::gain(controller_.gainDB()));
}

void RecordingExportPanel::refreshFile() {
    const AudioFileFormat format = controller_.format();
    // findData() returns -1 for a format that is not in the list, and the box then shows no
    // selection.
    const int index = format_->findData(int(format));
    if (format_->currentIndex() != index) format_->setCurrentIndex(index);
    const QString name = QString::fromStdString(controller_.fileName());
    // Typing sends the name to the controller, whose signal leads back here. Setting equal text
    // again would move the cursor to the end, so an edit in the middle of the name would lose its
    // place after one key.
    if (fileName_->text() != name) fileName_->setText(name);
    extension_->setText(QStringLiteral(".") + viewOf(fileExtension(format)));
    lossless_->setText(isLossless(format) ? QStringLiteral("Lossless.") : QStringLiteral("Lossy: smaller, not bit-exact."));
}

// Serves five signals at once and so reads the whole export state each time, whichever part
// changed. While a report exists, setReport() runs for every one of them, progress steps included,
// so it must stay cheap and repeatable.
void RecordingExportPanel::refreshExport() {
    const bool exporting = controller_.exporting();
    export_->setEnabled(!exporting);
    progress_->setVisible(exporting);
    percentage_->setVisible(exporting);
    // The fraction is held to 0 to 1 and scaled to the bar's thousandths: 0.4567 becomes 457, and
    // 1.2 becomes 1000.
    progress_->setValue(int(std::lround(std::clamp(controller_.exportProgress(), 0.0, 1.0) * 1000)));
    percentage_->setText(RecordingText::percentage(controller_.exportProgress()));
    error_->setVisible(controller_.exportError().has_value());
    // With no error the text is cleared as well as hidden, so an old message cannot reappear with
    // the next one.
    error_->setText(QString::fromStdString(controller_.exportError().value_or(std::string())));
    report_->setVisible(controller_.report().has_value());
    // The report is tested before it is dereferenced; when there is none, the hidden box keeps its
    // last contents.
    if (controller_.report()) report_->setReport(*controller_.report(), controller_.reportFormat());
}

}  // namespace kova

#include "moc_RecordingExportPanel.cpp"
