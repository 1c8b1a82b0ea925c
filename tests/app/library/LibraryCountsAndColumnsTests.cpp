#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QStyleOptionHeader>
#include <QToolButton>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "app/support/DangerPixels.h"
#include "app/support/GrabPng.h"
#include "design/DesignTokens.h"
#include "design/SymbolText.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "app/support/SettleTasks.h"

namespace kova {
namespace {

// How many pixels inside `rect` are nearer `colour` than the background (the top-left pixel):
// the tinted part of a small antialiased symbol.
int tintedPixels(const QImage& image, const QRect& rect, const QColor& colour) {
    const QColor background = image.pixelColor(0, 0);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int count = 0;
    for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y)
        for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x)
            if (distance(image.pixelColor(x, y), colour) * 2 < distance(image.pixelColor(x, y), background)) ++count;
    return count;
}

struct LibraryLooksTest : ::testing::Test {
    test::LibraryRig rig;
    AppModel& model = *rig.model;

    ~LibraryLooksTest() override { KOVA::setCurrentAppearance(Appearance::dark); }

    // Ten analysed tracks, every other one by Kato, lasting 200 s + 17 s per place.
    void tenTracks(const std::string& longArtist = {}, const std::string& longGenre = {}) {
        for (int i = 0; i < 10; ++i) {
            const std::string artist = !longArtist.empty() && i % 3 == 0 ? longArtist : i % 2 ? "Mira Sol" : "Kato";
            const auto id = rig.addTrack("Track " + std::to_string(i), artist);
            Track full = *rig.store().track(id);
            full.duration = 200 + 17 * i;
            full.genre = !longGenre.empty() && i % 4 == 1 ? longGenre : "Deep House";
            full.playCount = i;
            rig.store().upsertTrack(full);
            TrackAnalysis a;
            a.bpm = 120 + i;
            a.camelot = std::to_string(1 + i) + "A";
            a.analysisVersion = 1;
            rig.store().setAnalysis(id, a);
        }
    }
    static bool settle(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
};

// While a listing fills (its first rows shown, the whole listing still read) the footer and the
// studio's compact library show the listing's true count as soon as the store has it, never
// nothing and never the first rows' number; the length follows with the whole listing.
TEST_F(LibraryLooksTest, theFooterAndCompactCountShowTheListingsCountWhileItFills) {
    tenTracks();
    LibraryController::setFirstPageRowsForTesting(4);
    LibraryView full(model, false);
    LibraryView compact(model, true);
    full.resize(1180, 800);
    compact.resize(1180, 300);
    auto* footerCount = full.findChild<QLabel*>("library-count");
    auto* compactCount = compact.findChild<QLabel*>("library-count");
    ASSERT_TRUE(footerCount != nullptr && compactCount != nullptr);
    struct Case {
        std::string search;
        QString whileFilling;
        QString footerAfter;
    };
    // Ten tracks last 2765 s (46 min), Kato's five 1340 s (22 min).
    for (const Case& c : {Case{"", "10 tracks", "10 tracks · 46 min"}, Case{"kato", "5 tracks", "5 tracks · 22 min"}}) {
        SCOPED_TRACE(c.search);
        test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
        if (c.search.empty()) {
            full.show();
            compact.show();
        } else {
            model.setLibrarySearch(c.search);
        }
        ASSERT_TRUE(settle([&] {
            for (LibraryView* view : {&full, &compact})
                if (!view->controller().filling() || view->controller().lastQuery()->search != c.search) return false;
            return true;
        }));
        EXPECT_TRUE(settle([&] { return footerCount->text() == c.whileFilling && compactCount->text() == c.whileFilling; }))
            << footerCount->text().toStdString() << " / " << compactCount->text().toStdString();
        EXPECT_EQ(full.controller().rows().size(), 4u);
        EXPECT_TRUE(full.controller().filling());
        if (c.search.empty()) {
            KOVA::setCurrentAppearance(Appearance::light);
            test::grabPng(full, "filling-count-light");
            KOVA::setCurrentAppearance(Appearance::dark);
            test::grabPng(full, "filling-count-dark");
        }
        gate.release();
        ASSERT_TRUE(settle([&] { return !full.controller().filling() && !compact.controller().filling(); }));
        EXPECT_EQ(footerCount->text(), c.footerAfter);
        EXPECT_EQ(compactCount->text(), c.whileFilling);
    }
    LibraryController::setFirstPageRowsForTesting(500);
}

// The footer's "not imported" button is in the warning colour as a whole, its label as well as its
// symbol, and the analysis's failed count carries the warning triangle: in light and dark.
TEST_F(LibraryLooksTest, notImportedIsWarningColouredWholeAndFailedCarriesTheTriangle) {
    tenTracks();
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    ASSERT_TRUE(settle([&] { return view.controller().loaded(); }));
    std::ofstream(rig.dir / "broken.wav") << "not audio";
    view.controller().importURLs({rig.dir / "broken.wav"}, model);
    ASSERT_TRUE(settle([&] { return !view.controller().importRunning() && !view.controller().importFailures().empty(); }));
    auto* button = view.findChild<QToolButton*>("library-import-failures");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(settle([&] { return button->isVisible(); }));
    EXPECT_EQ(button->text(), "1 not imported");
    auto* failed = view.findChild<SymbolText*>("library-analysis-failures");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->symbol(), "exclamationmark.triangle");
    failed->setText("2 failed");
    failed->resize(failed->sizeHint());
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        KOVA::setCurrentAppearance(appearance);
        QCoreApplication::processEvents();
        const QColor warning = KOVA::Palette::warning.current();
        // The label is the part right of the symbol.
        const QImage drawn = button->grab().toImage();
        const int labelLeft = button->iconSize().width() + 8;
        EXPECT_GT(test::pixelsOf(drawn, QRect(labelLeft, 0, drawn.width() - labelLeft, drawn.height()), warning), 15);
        // The triangle is the part left of the text.
        const QImage failedDrawn = failed->grab().toImage();
        EXPECT_GT(tintedPixels(failedDrawn, QRect(0, 0, 12, failedDrawn.height()), warning), 6);
        test::grabPng(view, std::string("not-imported-") + (appearance == Appearance::light ? "light" : "dark"));
    }
}

// The search field's clear button shows the cross of its symbol, cut out of the disc, in light
// and dark, not a bare disc.
TEST_F(LibraryLooksTest, theSearchClearButtonShowsItsCross) {
    tenTracks();
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    ASSERT_TRUE(settle([&] { return view.controller().loaded(); }));
    model.setLibrarySearch("track");
    auto* clear = view.findChild<QToolButton*>("library-search-clear");
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(settle([&] { return clear->isVisible(); }));
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        KOVA::setCurrentAppearance(appearance);
        QCoreApplication::processEvents();
        // The symbol as drawn on a screen of twice the density: 22 px.
        const QImage symbol = clear->icon().pixmap(QSize(22, 22)).toImage();
        ASSERT_EQ(symbol.width(), 22);
        EXPECT_LT(qAlpha(symbol.pixel(11, 11)), 128) << "the cross's middle is cut out of the disc";
        EXPECT_LT(qAlpha(symbol.pixel(13, 13)), 128) << "and so is an arm";
        EXPECT_GT(qAlpha(symbol.pixel(11, 4)), 200) << "the disc between two arms";
        EXPECT_GT(qAlpha(symbol.pixel(4, 11)), 200);
        test::grabPng(*view.findChild<QWidget*>("library-search-box"),
                      std::string("search-clear-") + (appearance == Appearance::light ? "light" : "dark"));
    }
}

// Headers are made whole first, from the spare width and then from what the flexing columns have
// above their minimums, never past them; texts next, from the spare width only; the rest is shared
// by the flexing columns' bases. Room taken back comes first from beyond a column's texts.
TEST(LibraryColumnFit, headersThenTextsThenTheRestByIdeal) {
    using Fit = LibraryTableModel::ColumnFit;
    // A fixed 40 whose header needs 60; flexing 100 (minimum 80); flexing 50 (minimum 40) whose
    // texts need 90.
    const std::vector<Fit> columns{{40, 40, false, 60, 0}, {100, 80, true, 0, 0}, {50, 40, true, 0, 90}};
    struct Case {
        int available;
        std::vector<int> widths;
    };
    for (const Case& c : std::vector<Case>{{250, {60, 100, 90}},   // the header, then the texts
                                           {270, {60, 114, 96}},   // the last 20 shared 2 to 1
                                           {210, {60, 100, 50}},   // room for the header only
                                           {190, {60, 86, 44}},    // the header from the flexing columns
                                           {160, {40, 80, 40}}}) { // never under their minimums
        EXPECT_EQ(LibraryTableModel::fitColumns(columns, c.available), c.widths) << c.available;
    }
    // Room a header takes back comes first from a flexing column with more than its texts need
    // (short titles), so the long texts beside it keep theirs.
    EXPECT_EQ(LibraryTableModel::fitColumns({{40, 40, false, 60, 0}, {100, 80, true, 0, 50}, {50, 40, true, 0, 90}}, 190),
              (std::vector<int>{60, 80, 50}));
}

// The full library at the three window sizes with long artists and genres: the table is held to
// the picture check (only its titles, artists and genres may be cut short); no header is cut at
// 1440 and 1920, the sort arrow included; and while an artist or a genre is cut, the Match column,
// all "–" without a playing deck, keeps only its narrowest width.
TEST_F(LibraryLooksTest, theColumnsGiveTheirRoomToTextAndNoHeaderIsCut) {
    tenTracks("Zo\u00eb & The Night Owls featuring Marcus Delacroix-Whitfield",
              "Progressive Melodic Deep House and Organic Downtempo");
    LibraryView view(model, false);
    view.resize(1180, 800);
    view.show();
    ASSERT_TRUE(settle([&] { return view.controller().loaded() && view.controller().rows().size() == 10; }));
    auto* table = view.findChild<LibraryTrackTable*>("library-table");
    ASSERT_NE(table, nullptr);
    // Sorted by Time, whose header is the narrowest beside its arrow.
    view.controller().setSortOrder({LibrarySortEntry{LibraryColumn::duration, true}});
    ASSERT_TRUE(settle([&] {
        const auto& query = view.controller().lastQuery();
        return query && query->sort == TrackQuery::SortKey::duration && !view.controller().filling();
    }));
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics cellFont(KOVA::systemFont(12));
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        const std::string at = std::to_string(size.width());
        SCOPED_TRACE(at);
        view.resize(size);
        ASSERT_TRUE(test::settleLayouts(view));
        int matchWidth = 0;
        bool textCut = false;
        for (int i = 0; i < header->count(); ++i) {
            const LibraryTableColumn column = LibraryTableModel::columnsFor(false)[static_cast<std::size_t>(i)];
            const QString title = LibraryTableModel::title(column);
            if (column == LibraryTableColumn::match) matchWidth = header->sectionSize(i);
            if (column == LibraryTableColumn::artist || column == LibraryTableColumn::genre)
                for (int row = 0; row < table->model()->rowCount(); ++row)
                    textCut = textCut || cellFont.horizontalAdvance(table->model()->index(row, i).data().toString()) + 12 >
                                             header->sectionSize(i);
            if (size.width() == 1180) continue;
            // The room the style leaves the title beside the margins and the sort arrow.
            QStyleOptionHeader option;
            option.initFrom(header);
            option.state |= QStyle::State_Horizontal;
            option.orientation = Qt::Horizontal;
            option.rect = QRect(0, 0, header->sectionSize(i), header->height());
            if (LibraryTableModel::sortColumn(column)) option.sortIndicator = QStyleOptionHeader::SortDown;
            const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
            EXPECT_GE(room, header->fontMetrics().horizontalAdvance(title)) << title.toStdString() << " is cut";
        }
        if (textCut) {
            EXPECT_EQ(matchWidth, 96) << "the empty Match column keeps room a cut text needs";
        }
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(appearance);
            QCoreApplication::processEvents();
            test::grabPng(view, "long-texts-" + at + (appearance == Appearance::light ? "-light" : "-dark"));
        }
    }
    // With a playing deck the Match column has something to show and takes its share again.
    view.controller().setReference(HarmonicReference{0, "3A", 124});
    QCoreApplication::processEvents();
    for (int i = 0; i < header->count(); ++i)
        if (LibraryTableModel::columnsFor(false)[static_cast<std::size_t>(i)] == LibraryTableColumn::match) {
            EXPECT_GT(header->sectionSize(i), 106);
        }
}

}  // namespace
}  // namespace kova
