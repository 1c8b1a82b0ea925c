#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "ScriptExplorerTestSupport.h"
#include "design/HighlightedSource.h"
#include "design/ScriptHighlighter.h"
#include "features/automation/explorer/ScriptHistorySheet.h"
#include "library/SQLiteDatabase.h"

namespace kova::test {
namespace {

struct ScriptHistoryTest : ExplorerFixture {
    std::unique_ptr<ScriptExplorerView> view;
    void TearDown() override {
        view.reset();
        ExplorerFixture::TearDown();
    }
    ScriptRecord withVersions(int count) {
        ScriptRecord record = library().createScript("Intro", "// v1");
        for (int v = 2; v <= count; ++v)
            record = library().saveScript(record.id, "// v" + std::to_string(v), record.updatedAt);
        return record;
    }
    // A thousand versions written straight into the store: saving them one by one takes seconds.
    ScriptRecord withAThousandVersions() {
        ScriptRecord record = library().createScript("Long Set", "// version 1");
        library().write([&](SQLiteDatabase& db) {
            for (int v = 2; v <= 1000; ++v)
                db.run("INSERT INTO script_versions (script_id, version, source, created_at) VALUES (?, ?, ?, ?)",
                       {SQLiteValue::integer(record.id), SQLiteValue::integer(v),
                        SQLiteValue::text("// version " + std::to_string(v)), SQLiteValue::date(LibraryDate::now())});
        });
        return record;
    }
    QPushButton* restoreButton(ScriptHistorySheet& sheet) {
        return sheet.findChild<QPushButton*>("automation-history-restore");
    }
};

TEST_F(ScriptHistoryTest, OneVersionIsCurrentAndCannotBeRestored) {
    const ScriptRecord record = withVersions(1);
    ScriptHistorySheet sheet(*model, record, nullptr);
    settle();
    auto* list = sheet.findChild<QListWidget*>("automation-history-list");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().startsWith("Version 1 (current)\n"));
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_EQ(sheet.findChild<HighlightedSource*>("automation-history-preview")->source(), "// v1");
    EXPECT_FALSE(restoreButton(sheet)->isEnabled());
    EXPECT_EQ(sheet.size(), QSize(780, 500));
}

// A version with a line longer than the editor opens (stored before that limit) is previewed cut
// short, and is not restored: the editor would refuse the text it brought back.
TEST_F(ScriptHistoryTest, AVeryLongLineIsPreviewedCutShortAndNotRestored) {
    ScriptRecord record = library().createScript("Minified", "// v1");
    const std::string line(200 * 1024, 'x');
    record = library().saveScript(record.id, "// v2\n" + line, record.updatedAt);
    record = library().saveScript(record.id, "// v3", record.updatedAt);
    ScriptHistorySheet sheet(*model, record, nullptr);
    settle();
    sheet.select(sheet.versions()[1].id);
    settle();
    const QString preview = sheet.findChild<HighlightedSource*>("automation-history-preview")->source();
    EXPECT_TRUE(preview.startsWith("// v2\n" + QString(2000, 'x') + " \u2026"));
    EXPECT_LT(preview.size(), 2100);
    sheet.restore();
    EXPECT_EQ(library().script(record.id)->source, "// v3");
    EXPECT_NE(model->notice().value_or("").find("version not restored"), std::string::npos);
}

// The texts of the versions are what makes a long history heavy: the list is read without them,
// and a text is read only for the version shown, when it is chosen; a text that arrives after
// another version was chosen is not shown.
TEST_F(ScriptHistoryTest, AThousandVersionsListWithoutReadingTheirTexts) {
    const ScriptRecord record = withAThousandVersions();
    // Every row the library hands out of a statement that reads a version's text.
    std::atomic<int> textRows = 0;
    const auto onRow = [](unsigned, void* counter, void* statement, void*) {
        const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql.find("script_versions") != std::string::npos && sql.find("source") != std::string::npos)
            ++*static_cast<std::atomic<int>*>(counter);
        return 0;
    };
    library().write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_ROW, onRow, &textRows); });
    struct Untrace {
        LibraryStore& library;
        ~Untrace() {
            library.write([](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
        }
    } untrace{library()};

    ScriptHistorySheet sheet(*model, record, nullptr);
    settle();
    auto* list = sheet.findChild<QListWidget*>("automation-history-list");
    auto* preview = sheet.findChild<HighlightedSource*>("automation-history-preview");
    ASSERT_EQ(list->count(), 1000);
    EXPECT_TRUE(list->item(999)->text().startsWith("Version 1\n"));
    EXPECT_EQ(preview->source(), "// version 1000");
    EXPECT_EQ(textRows.load(), 1);  // the newest, previewed

    sheet.select(sheet.versions()[1].id);  // on its way when another is chosen: dropped
    sheet.select(sheet.versions()[500].id);
    settle();
    EXPECT_EQ(preview->source(), "// version 500");
    EXPECT_LE(textRows.load(), 3);
    EXPECT_TRUE(restoreButton(sheet)->isEnabled());
    sheet.select(std::nullopt);
    settle();
    EXPECT_EQ(sheet.findChild<QStackedWidget*>()->currentIndex(), 0);
}

// A long history goes into the list from the newest row down; the newest is chosen and is the
// current row from the first pass, so the arrow keys move on from it while older rows still
// arrive, and every version ends up listed in order.
TEST_F(ScriptHistoryTest, TheArrowKeysMoveOnFromTheNewestWhileALongListFills) {
    const ScriptRecord record = withAThousandVersions();
    ScriptHistorySheet sheet(*model, record, nullptr);
    sheet.show();
    auto* list = sheet.findChild<QListWidget*>("automation-history-list");
    auto* preview = sheet.findChild<HighlightedSource*>("automation-history-preview");
    model->drainTasks();
    ASSERT_TRUE(test::waitUntil([&] { return list->count() != 0; })) << "the list never filled";
    ASSERT_TRUE(list->item(0)->isSelected());
    EXPECT_EQ(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_TRUE(list->selectedItems().front()->text().startsWith("Version 999\n"));
    ASSERT_TRUE(test::waitUntil([&] {
        model->drainTasks();
        return !sheet.loading();
    })) << "the versions never finished loading";
    ASSERT_EQ(list->count(), 1000);
    for (int row = 0; row < 1000; row += 111)
        ASSERT_TRUE(list->item(row)->text().startsWith(QStringLiteral("Version %1").arg(1000 - row)));
    EXPECT_EQ(preview->source(), "// version 999");
    EXPECT_TRUE(restoreButton(sheet)->isEnabled());
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_TRUE(list->selectedItems().front()->text().startsWith("Version 1\n"));
}

TEST_F(ScriptHistoryTest, RestoringAnOlderVersionAppendsItAndTheOpenTabTakesIt) {
    const ScriptRecord record = withVersions(5);
    view = std::make_unique<ScriptExplorerView>(*model, *studio);
    model->open(record);
    ScriptDocument edited = *model->activeDocument();
    edited.source = "// unsaved";
    model->setActiveDocument(edited);
    const std::int64_t revision = model->libraryRevision();

    ScriptHistorySheet* sheet = view->openHistory(record);
    settle();
    ASSERT_EQ(sheet->versions().size(), 5U);
    const ScriptVersion two = sheet->versions()[3];
    ASSERT_EQ(two.version, 2);
    sheet->select(two.id);
    EXPECT_TRUE(restoreButton(*sheet)->isEnabled());
    sheet->select(sheet->versions().front().id);
    EXPECT_FALSE(restoreButton(*sheet)->isEnabled());
    sheet->select(std::nullopt);
    EXPECT_FALSE(restoreButton(*sheet)->isEnabled());
    sheet->select(two.id);
    QTest::mouseClick(restoreButton(*sheet), Qt::LeftButton);

    const std::vector<ScriptVersion> versions = library().scriptVersions(record.id);
    ASSERT_EQ(versions.size(), 6U);
    EXPECT_EQ(versions.front().version, 6);
    EXPECT_EQ(versions.front().source, "// v2");
    EXPECT_EQ(model->notice(), "Restored version 2 of \"Intro\"");
    EXPECT_EQ(model->libraryRevision(), revision + 1);
    EXPECT_EQ(model->activeDocument()->source, "// v2");
    EXPECT_FALSE(model->activeDocument()->hasUnsavedChanges());
    EXPECT_TRUE(model->saveActiveDocument());  // its record time followed the store
}

TEST_F(ScriptHistoryTest, RestoringTheCurrentTextAddsNothingButStillReports) {
    ScriptRecord record = library().createScript("Intro", "// same");
    record = library().saveScript(record.id, "// other", record.updatedAt);
    record = library().saveScript(record.id, "// same", record.updatedAt);
    int called = 0;
    ScriptHistorySheet sheet(*model, record, [&](const ScriptRecord&) { ++called; });
    settle();
    sheet.select(sheet.versions().back().id);  // version 1, same text as version 3
    sheet.restore();
    EXPECT_EQ(library().scriptVersions(record.id).size(), 3U);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(model->notice(), "Restored version 1 of \"Intro\"");

    library().deleteScript(record.id);  // a failed restore keeps the sheet and reports
    sheet.show();
    sheet.select(sheet.versions().back().id);
    sheet.restore();
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(model->notice().value_or("").rfind("Not found", 0), 0U);
}

TEST_F(ScriptHistoryTest, HighlightedSourceColoursCommentsAndKeepsEmoji) {
    HighlightedSource source;
    source.setSource("");
    EXPECT_TRUE(source.toPlainText().isEmpty());
    source.setSource(QStringLiteral("\U0001F3B5 deck.A.play() // go"));
    EXPECT_EQ(source.toPlainText(), QStringLiteral("\U0001F3B5 deck.A.play() // go"));
    EXPECT_TRUE(source.isReadOnly());
    QTextCursor cursor(source.document());
    cursor.setPosition(source.toPlainText().indexOf("//") + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), ScriptHighlighter::colourOf(TokenClass::comment).current());
}

// A version stored with CR LF line breaks, then one with LF, then CR LF again, as the history
// pane switches between them: each time the view shows that text and colours it exactly as a
// view made fresh for it, comments coloured and upright.
TEST_F(ScriptHistoryTest, HighlightedSourceShowsCRLFTextsAsAFreshViewWould) {
    const QString lines[] = {QStringLiteral("// intro"), QStringLiteral("automation \"Drop\" {"),
                             QStringLiteral("  deck.A.volume = -6dB // duck"), QStringLiteral("  wait 4 beats"),
                             QStringLiteral("}")};
    const auto joinedWith = [&](const QString& lineBreak, const QString& extra) {
        QString text;
        for (const QString& line : lines) text += line + lineBreak;
        return text + extra + lineBreak;
    };
    const std::vector<QString> versions = {joinedWith("\r\n", "// one"), joinedWith("\n", "// two"),
                                           joinedWith("\r\n", "// three"), joinedWith("\r", "// four")};
    HighlightedSource shown;
    for (const QString& text : versions) {
        shown.setSource(text);
        HighlightedSource fresh;
        fresh.setSource(text);
        QString expected = text;
        expected.replace("\r\n", "\n").replace('\r', '\n');
        ASSERT_EQ(shown.toPlainText(), expected);
        ASSERT_EQ(fresh.toPlainText(), expected);
        for (int position = 0; position < expected.size(); ++position) {
            QTextCursor a(shown.document());
            a.setPosition(position + 1);
            QTextCursor b(fresh.document());
            b.setPosition(position + 1);
            ASSERT_EQ(a.charFormat().foreground().color(), b.charFormat().foreground().color())
                << "at " << position << " of " << text.toStdString();
            ASSERT_FALSE(a.charFormat().font().italic()) << "at " << position;
        }
        QTextCursor comment(shown.document());
        comment.setPosition(expected.indexOf("// duck") + 1);
        EXPECT_EQ(comment.charFormat().foreground().color(), ScriptHighlighter::colourOf(TokenClass::comment).current());
    }
}

// A long text is lexed off the interface thread (here on a thread of the test's own), a text given
// later drops one still on its way, and the one kept is put in from the top a pass at a time
// until the view shows exactly what a fresh view of it shows.
TEST_F(ScriptHistoryTest, ALongPreviewIsColouredOffTheInterfaceThreadAndPutInAPassAtATime) {
    const QString line = QStringLiteral("deck.A.volume = -6dB // a line of a long script\n");
    QString first;
    while (first.size() < 256 * 1024) first += line;
    const QString second = QStringLiteral("automation \"Drop\" {\n") + first + QStringLiteral("}\n");
    using Coloured = HighlightedSource::Coloured;
    std::vector<std::pair<std::function<Coloured()>, std::function<void(Coloured)>>> queued;
    HighlightedSource shown;
    shown.resize(600, 400);
    shown.show();
    shown.setBackground([&](QObject*, std::function<Coloured()> work, std::function<void(Coloured)> apply) {
        queued.emplace_back(std::move(work), std::move(apply));
        return true;
    });
    shown.setSource(first);
    EXPECT_TRUE(shown.toPlainText().isEmpty());
    EXPECT_TRUE(shown.colouringPending());
    shown.setSource(second);
    ASSERT_EQ(queued.size(), 2U);
    std::vector<Coloured> lexed(2);
    std::thread([&] {
        for (std::size_t i = 0; i < 2; ++i) lexed[i] = queued[i].first();
    }).join();
    queued[0].second(std::move(lexed[0]));  // given before the second: dropped
    EXPECT_TRUE(shown.toPlainText().isEmpty());
    queued[1].second(std::move(lexed[1]));
    EXPECT_EQ(shown.source(), second);
    EXPECT_LT(shown.document()->characterCount() - 1, second.size());
    ASSERT_TRUE(test::waitUntil([&] { return !shown.colouringPending(); })) << "the colouring never ended";
    ASSERT_EQ(shown.toPlainText(), second);

    HighlightedSource fresh;
    fresh.setSource(second);
    ASSERT_TRUE(test::waitUntil([&] { return !fresh.colouringPending(); })) << "the colouring never ended";
    for (int position = 0; position < second.size(); position += 97) {
        QTextCursor a(shown.document());
        a.setPosition(position + 1);
        QTextCursor b(fresh.document());
        b.setPosition(position + 1);
        ASSERT_EQ(a.charFormat().foreground().color(), b.charFormat().foreground().color()) << "at " << position;
    }
    QTextCursor comment(shown.document());
    comment.setPosition(second.lastIndexOf("// a line") + 1);
    EXPECT_EQ(comment.charFormat().foreground().color(), ScriptHighlighter::colourOf(TokenClass::comment).current());
}

TEST_F(ScriptHistoryTest, TheListFollowsTheAppearanceAndRowsStackNumberOverDate) {
    const ScriptRecord record = withVersions(3);
    ScriptHistorySheet sheet(*model, record, nullptr);
    settle();
    sheet.show();
    QApplication::processEvents();
    auto* list = sheet.findChild<QListWidget*>("automation-history-list");
    // Below the last row the list shows the sheet's background, in light and in dark alike.
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(a);
        QApplication::processEvents();
        const QImage whole = sheet.grab().toImage();
        const QPoint inList = list->mapTo(&sheet, QPoint(110, list->height() - 20));
        const QPoint titleBar = QPoint(300, 30);
        EXPECT_EQ(whole.pixelColor(inList), whole.pixelColor(titleBar))
            << (a == Appearance::dark ? "dark" : "light");
    }
    KOVA::setCurrentAppearance(Appearance::dark);
    // Each row is tall enough for the number over the date, and ordered newest first.
    const int twoLines =
        QFontMetrics(KOVA::systemFont(12)).height() + QFontMetrics(KOVA::systemFont(10)).height();
    EXPECT_GE(list->visualItemRect(list->item(0)).height(), twoLines);
    EXPECT_TRUE(list->item(0)->text().startsWith("Version 3 (current)\n"));
    EXPECT_TRUE(list->item(2)->text().startsWith("Version 1\n"));
}

TEST_F(ScriptHistoryTest, Grab) {
    const ScriptRecord record = withVersions(3);
    ScriptHistorySheet sheet(*model, record, nullptr);
    settle();
    sheet.show();
    QApplication::processEvents();
    grabBoth(sheet, "script-history");
}

}  // namespace
}  // namespace kova::test
