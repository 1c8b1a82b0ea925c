/*
 * Shows the theme, waveform palette and zoom held in the settings and writes the user's choices
 * back. Control runs in a loop: a picker, row or slider calls a setter on the settings, and their
 * change signals run sync(), which refreshes all three controls. sync() itself must not write, so
 * it blocks the slider's signals while moving it. The palette rows keep a copy of their selected
 * state for drawing and accessibility, but the settings decide it.
 */
#include "features/settings/AppearanceSettingsTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include "design/ControlAccessibility.h"
#include "design/SegmentedPicker.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/settings/SettingsRules.h"
#include "features/waveforms/WaveformPixel.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// The position of each name must equal the value of its segment in the theme picker, since the
// code uses it as an index in both directions: choosing 1 stores "dark", and a stored "dark"
// selects 1.
constexpr std::array<const char*, 3> themes{"system", "dark", "light"};

// The three band colours on the waveform well; the same in both appearances.
class PaletteSwatch : public QWidget {
public:
    PaletteSwatch(std::array<std::uint32_t, 3> bands, QWidget* parent) : QWidget(parent), bands_(bands) {
        // Two margins of 4, three chips of 22 and two gaps of 3 make a width of 80. It must agree
        // with paintEvent, where the chips start at 4, 29 and 54 and the last ends at 76, leaving
        // the right margin of 4.
        setFixedSize(4 + 22 * 3 + 3 * 2 + 4, 28);
        setAccessibleName(QStringLiteral("Low, mid and high band colours"));
        // Clicks pass through to the row, which is the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::waveformWell.current());
        p.drawRoundedRect(QRectF(rect()), KOVA::Radius::row, KOVA::Radius::row);
        QFont font = KOVA::systemFont(9, QFont::Black);
        p.setFont(font);
        static constexpr std::array<char, 3> letters{'L', 'M', 'H'};
        for (int i = 0; i < 3; ++i) {
            const QRectF chip(4 + i * 25, 4, 22, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(KOVA::rgb(bands_[static_cast<std::size_t>(i)]));
            p.drawRoundedRect(chip, KOVA::Radius::track, KOVA::Radius::track);
            p.setPen(QColor(0, 0, 0, 204));
            p.drawText(chip, Qt::AlignCenter, QString(QChar(letters[static_cast<std::size_t>(i)])));
        }
    }

private:
    std::array<std::uint32_t, 3> bands_;
};

// Draws a ring, with a dot inside when on. It has no logic of its own: PaletteRow sets the state
// and asks for the repaint.
class RadioMark : public QWidget {
public:
    explicit RadioMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A plain field, so whoever changes it must also call update().
    bool on = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the ellipse's edge, so the inset keeps the outer half of the
        // stroke inside the widget.
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        const QColor color = on ? KOVA::Palette::accent.current() : KOVA::Palette::textTertiary.current();
        p.setPen(QPen(color, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(r.center(), 3.5, 3.5);
        }
    }
};

}  // namespace

// The entries are function statics built on first use, so the returned reference stays valid and
// callers may hold on to it. The bands come from waveformBands(), the swatch therefore needs no
// colour list of its own here.
const AppearanceSettingsTab::PaletteInfo& AppearanceSettingsTab::info(WaveformPalette palette) {
    static const PaletteInfo spectrum{"Spectrum (red / green / blue)", nullptr,
                                      waveformBands(WaveformPalette::spectrum)};
    static const PaletteInfo ember{"Ember (amber / white / cyan)", nullptr,
                                   waveformBands(WaveformPalette::ember)};
    static const PaletteInfo safe{
        "Colour-blind safe (blue / orange / yellow)",
        "Blue, orange and yellow stay distinct with the common forms of colour-vision "
        "deficiency (protanopia, deuteranopia, tritanopia).",
        waveformBands(WaveformPalette::colorBlindSafe)};
    static const PaletteInfo mono{"Monochrome", "Bands are told apart by brightness only.",
                                  waveformBands(WaveformPalette::mono)};
    switch (palette) {
        case WaveformPalette::spectrum:
            return spectrum;
        case WaveformPalette::ember:
            return ember;
        case WaveformPalette::colorBlindSafe:
            return safe;
        case WaveformPalette::mono:
            return mono;
    }
    // Reached for a value outside the four cases; it gives the same default that sync() uses for
    // an unknown stored palette.
    return spectrum;
}

// Lays child widgets over the button and makes them ignore the mouse, so a press on the mark,
// swatch or text still lands on the row. The row does not select itself when clicked; that happens
// through setSelected().
PaletteRow::PaletteRow(WaveformPalette palette, QWidget* parent)
    : QAbstractButton(parent), palette_(palette) {
    const AppearanceSettingsTab::PaletteInfo& info = AppearanceSettingsTab::info(palette);
    setObjectName(QStringLiteral("settings-appearance-palette-") +
                  qtext(std::string(WaveformPalettes::rawValue(palette))));
    setAccessibleName(QString::fromUtf8(info.name));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);
    mark_ = new RadioMark(this);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(new PaletteSwatch(info.bands, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addStretch(1);
    name_ =
        new TokenText(QString::fromUtf8(info.name), KOVA::systemFont(13), KOVA::Palette::textPrimary, true);
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(name_);
    if (info.description != nullptr) {
        auto* description = new TokenText(QString::fromUtf8(info.description), KOVA::systemFont(11.5),
                                          KOVA::Palette::textSecondary, true);
        description->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(description);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    // The starting state is announced here because setSelected(false) on a new row returns early
    // and would leave it unset.
    setAccessibleSelected(*this, false);
    setAccessibleValue(*this, QStringLiteral("not selected"));
}

void PaletteRow::setSelected(bool selected) {
    // sync() calls this for each row on every settings change, so unchanged rows skip the repaint
    // and the font and accessibility updates.
    if (selected == selected_) return;
    selected_ = selected;
    // The cast holds because the constructor stores a RadioMark in mark_ and nothing else assigns
    // it.
    static_cast<RadioMark*>(mark_)->on = selected;
    mark_->update();
    name_->setFont(KOVA::systemFont(13, selected ? QFont::DemiBold : QFont::Normal));
    setAccessibleSelected(*this, selected);
    setAccessibleValue(*this, selected ? QStringLiteral("selected") : QStringLiteral("not selected"));
}

// QAbstractButton leaves paintEvent pure virtual, so an override is required; it can be empty
// because the child widgets do the drawing.
void PaletteRow::paintEvent(QPaintEvent*) {}

// Builds the controls first, then connects them, and finally calls sync() to fill them. Keeping
// that order means setting up the controls cannot write to the settings.
AppearanceSettingsTab::AppearanceSettingsTab(AppModel& model, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-appearance"), parent), model_(model) {
    theme_ = new SegmentedPicker(QStringLiteral("settings-appearance-theme"), QStringLiteral("Theme"),
                                 {{QStringLiteral("System"), 0, QStringLiteral("system")},
                                  {QStringLiteral("Dark"), 1, QStringLiteral("dark")},
                                  {QStringLiteral("Light"), 2, QStringLiteral("light")}});
    // The option is read once, so the note's presence is settled for the life of the page.
    const bool fixed = model_.options().appearance.has_value();
    auto* appearance = new SettingsCard(QStringLiteral("Appearance"), content());
    appearance->addWidget(
        new SettingsRow(QStringLiteral("Theme"),
                        QStringLiteral("System follows the appearance chosen in the desktop settings."),
                        fixed, boxed(theme_, 260)));
    if (fixed) {
        auto* note =
            new SettingsNote(QStringLiteral("This instance was launched with a fixed appearance, which takes "
                                            "precedence until it is restarted without that option."),
                             "info.circle", KOVA::Palette::textSecondary);
        note->setObjectName(QStringLiteral("settings-appearance-fixed"));
        appearance->addWidget(note);
    }
    addWidget(appearance);

    auto* colours = new SettingsCard(QStringLiteral("Waveform colours"), content());
    for (std::size_t i = 0; i < WaveformPalettes::allCases.size(); ++i) {
        auto* row = new PaletteRow(WaveformPalettes::allCases[i]);
        palettes_.push_back(row);
        colours->addWidget(row);
        // Separators go between rows, with none after the last.
        if (i + 1 < WaveformPalettes::allCases.size()) colours->addWidget(settingsSeparator());
        const WaveformPalette palette = WaveformPalettes::allCases[i];
        // The palette is captured by value because the loop variable is gone by the time of a
        // click. The handler just stores the choice; the marks follow when the settings signal the
        // change.
        connect(row, &QAbstractButton::clicked, this, [this, palette] {
            model_.settings().setPaletteRaw(std::string(WaveformPalettes::rawValue(palette)));
        });
    }
    addWidget(colours);

    auto* zoomCard = new SettingsCard(QStringLiteral("Waveform zoom"), content());
    auto* control = new QWidget;
    auto* group = new QHBoxLayout(control);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(10);
    zoom_ = new QSlider(Qt::Horizontal);
    zoom_->setObjectName(QStringLiteral("settings-appearance-zoom"));
    zoom_->setAccessibleName(QStringLiteral("Default waveform zoom"));
    // A new slider stands at 0, so setting this range moves it to 2 and emits valueChanged. The
    // handler that stores the zoom must therefore be connected later, or opening the page would
    // overwrite the stored value. sync() clamps to the same two limits.
    zoom_->setRange(2, 30);
    zoom_->setFixedWidth(220);
    zoomText_ = new TokenText(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, false);
    zoomText_->setObjectName(QStringLiteral("settings-appearance-zoom-text"));
    // A fixed width keeps the slider in place as the text goes from one digit to two.
    zoomText_->setFixedWidth(36);
    zoomText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    group->addWidget(zoom_);
    group->addWidget(zoomText_);
    zoomCard->addWidget(new SettingsRow(
        QStringLiteral("Default zoom"),
        QStringLiteral("How many seconds of the track the scrolling waveform shows."), false, control));
    addWidget(zoomCard);

    theme_->onChoose = [this](int index) {
        // The bounds check protects the array access from an index that has no theme.
        if (index >= 0 && index < static_cast<int>(themes.size()))
            model_.settings().setAppearance(themes[static_cast<std::size_t>(index)]);
    };
    connect(zoom_, &QSlider::valueChanged, this,
            [this](int seconds) { model_.settings().setWaveformZoom(seconds); });
    // The list deduces one element type, so a signal added here must have the same signature as
    // the others.
    for (auto signal : {&AppSettings::appearanceChanged, &AppSettings::paletteRawChanged,
                        &AppSettings::waveformZoomChanged})
        connect(&model_.settings(), signal, this, &AppearanceSettingsTab::sync);
    sync();
}

// Reads all three settings again whichever one changed, so it can be called at any time and
// repeated without effect.
void AppearanceSettingsTab::sync() {
    const AppSettings& settings = model_.settings();
    // Stays -1 for a stored name that matches no theme, a value none of the segments carries.
    int theme = -1;
    for (std::size_t i = 0; i < themes.size(); ++i)
        if (settings.appearance() == themes[i]) theme = static_cast<int>(i);
    theme_->setSelectedValue(theme);
    // An unreadable stored palette is shown as spectrum, but the stored text is left as it is.
    const WaveformPalette selected =
        WaveformPalettes::fromRawValue(settings.paletteRaw()).value_or(WaveformPalette::spectrum);
    for (PaletteRow* row : palettes_) row->setSelected(row->palette() == selected);
    const int seconds = SettingsRules::zoomSeconds(settings.waveformZoom());
    // The slider shows the nearest it can; only moving it writes, so a stored 1.5 stays.
    if (zoom_->value() != std::clamp(seconds, 2, 30)) {
        // Without the blocker, setValue would emit valueChanged and the handler would store the
        // slider's limited value over the real one. For 40 seconds the slider stops at 30, while
        // the text below still says "40 s".
        const QSignalBlocker blocker(zoom_);
        zoom_->setValue(seconds);
    }
    zoomText_->setTextIfChanged(QStringLiteral("%1 s").arg(seconds));
    setAccessibleValue(*zoom_, QStringLiteral("%1 seconds").arg(seconds));
}

}  // namespace kova

#include "moc_AppearanceSettingsTab.cpp"
