/*
 * Checks drawing resources that several screens share: the bundled SVG symbols, the one-point
 * divider and the waveform colour table. The divider tests lay real widgets out in a host and read
 * sizes or grabbed pixels back, while the icon and palette tests walk a whole collection. The
 * current appearance is global state, so the test that switches it holds a guard that puts it
 * back.
 */
#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/ShapeTokens.h"
#include "features/library/facts/TrackFactsText.h"
#include "features/settings/AppearanceSettingsTab.h"
#include "features/waveforms/WaveformPixel.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QHBoxLayout>
#include <QImage>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWidget>

namespace kova {
namespace {

// Restores the appearance the other tests expect.
struct AppearanceGuard {
    // Read when the guard is constructed, so declare the guard before the first switch; declared
    // later, it would restore the switched value.
    Appearance before = KOVA::currentAppearance();
    ~AppearanceGuard() { KOVA::setCurrentAppearance(before); }
};

// Grabbing the host renders its children too, so the divider is seen over the host's background.
// The point indexes image pixels, which equal widget coordinates only at a device pixel ratio of
// 1.
QColor pixel(QWidget& widget, QPoint at) {
    return widget.grab().toImage().pixelColor(at);
}

// A symbol that Qt cannot read draws as the placeholder on every page that shows it.
TEST(BundledIcons, everySymbolLoadsThroughQtsRenderer) {
    int count = 0;
    for (QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.svg")}); it.hasNext();) {
        const QString path = it.next();
        const QSvgRenderer renderer(path);
        EXPECT_TRUE(renderer.isValid()) << path.toStdString();
        EXPECT_FALSE(renderer.viewBoxF().isEmpty()) << path.toStdString();
        ++count;
    }
    // With no icons found the loop above would pass without checking anything; this lower bound
    // makes that fail.
    EXPECT_GT(count, 100);
}

TEST(Divider, takesTheFullLengthItIsGivenAndOnePointAcross) {
    QWidget host;
    host.resize(200, 120);
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* across = new Divider(Qt::Horizontal, &host);
    column->addWidget(across);
    auto* row = new QHBoxLayout;
    auto* down = new Divider(Qt::Vertical, &host);
    auto* shortOne = new Divider(Qt::Vertical, &host);
    shortOne->setLength(18);
    row->addWidget(down);
    row->addWidget(shortOne, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row, 1);
    host.show();
    // Applies the layout now, so the sizes below don't depend on a pending layout event.
    column->activate();

    EXPECT_EQ(across->orientation(), Qt::Horizontal);
    EXPECT_EQ(across->sizeHint().height(), 1);
    EXPECT_EQ(across->height(), 1);
    EXPECT_EQ(across->width(), 200);
    EXPECT_EQ(down->width(), 1);
    // The column leaves 120 - 1 = 119 points less the style's spacing, hence a bound and not an
    // exact height.
    EXPECT_GT(down->height(), 100);
    EXPECT_EQ(shortOne->size(), QSize(1, 18));
    EXPECT_EQ(shortOne->sizeHint(), QSize(1, 18));
    EXPECT_TRUE(across->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(Divider, paintsTheHairlineOfTheAppearanceOnScreenAndKeepsItsInsetClear) {
    AppearanceGuard guard;
    QWidget host;
    host.resize(100, 1);
    auto* line = new Divider(Qt::Horizontal, &host);
    line->setLeadingInset(14);
    line->setGeometry(0, 0, 100, 1);
    host.setAutoFillBackground(true);
    QPalette canvas = host.palette();
    canvas.setColor(QPalette::Window, Qt::magenta);
    host.setPalette(canvas);

    // Light comes round again after dark, so a colour kept from an earlier paint would show.
    for (Appearance appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
        KOVA::setCurrentAppearance(appearance);
        EXPECT_EQ(pixel(host, {50, 0}), KOVA::Palette::hairline.resolve(appearance));
        EXPECT_EQ(pixel(host, {14, 0}), KOVA::Palette::hairline.resolve(appearance));
        // An inset of 14 clears x = 0 to 13, making 14 the first painted pixel.
        EXPECT_EQ(pixel(host, {13, 0}), QColor(Qt::magenta)) << "the inset stays clear";
    }
}

// The scrolling waveform, the overviews, the inspector and the palette swatches draw from one
// table, row by palette case; a setting that names no palette draws spectrum.
TEST(WaveformBandTable, everyDrawerReadsTheSameRowOfThePalette) {
    for (std::size_t i = 0; i < WaveformPalettes::allCases.size(); ++i) {
        const WaveformPalette palette = WaveformPalettes::allCases[i];
        // The index serves both lists, so reordering the cases means reordering the rows.
        const auto& row = KOVA::waveformBands[i];
        const std::string raw(WaveformPalettes::rawValue(palette));
        EXPECT_EQ(waveformBands(palette), row) << raw;
        EXPECT_EQ(LibraryInspectorText::bands(raw), row) << raw;
        EXPECT_EQ(AppearanceSettingsTab::info(palette).bands, row) << raw;
    }
    EXPECT_EQ(LibraryInspectorText::bands("nonsense"), KOVA::waveformBands[0]);
}

}  // namespace
}  // namespace kova
