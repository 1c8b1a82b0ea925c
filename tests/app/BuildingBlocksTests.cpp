/*
 * Checks the shared interface pieces from arithmetic up to painted widgets. The flow layout's rule
 * is tested first on bare sizes, then with the same sizes on real widgets, so a failure in the
 * second test alone points to the placing and not to the rule. The remaining tests cover clicks,
 * accessible values, fallbacks for absent fields, and a board of all the pieces drawn in each
 * appearance.
 */
#include "design/Buttons.h"
#include "design/EmptyState.h"
#include "design/FlowLayout.h"
#include "design/Panel.h"

#include "AccessibleSupport.h"
#include "support/GrabPng.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kova {
namespace {

TEST(FlowLayout, arrangesRowsByTheRule) {
    const auto empty = FlowLayout::arrange({}, 120.0, 10, 4);
    EXPECT_EQ(empty.size, QSizeF(0, 0));
    EXPECT_TRUE(empty.origins.empty());

    // The gaps are 10 between children and 4 between rows. Two children take 50 + 10 + 50 = 110 of
    // the 120; a third would reach 170, so it wraps to y = 30 + 4, below the tallest of its row.
    // The total height is 34 + 20 = 54.
    const auto three = FlowLayout::arrange({{50, 20}, {50, 30}, {50, 20}}, 120.0, 10, 4);
    ASSERT_EQ(three.origins.size(), 3u);
    EXPECT_EQ(three.origins[0], QPointF(0, 0));
    EXPECT_EQ(three.origins[1], QPointF(60, 0));
    EXPECT_EQ(three.origins[2], QPointF(0, 34));
    EXPECT_EQ(three.size, QSizeF(110, 54));

    // Without a width nothing wraps: 3 * 50 + 2 * 10 = 170 wide and as high as the tallest child.
    const auto oneRow = FlowLayout::arrange({{50, 20}, {50, 30}, {50, 20}}, std::nullopt, 10, 4);
    EXPECT_EQ(oneRow.origins[2], QPointF(120, 0));
    EXPECT_EQ(oneRow.size, QSizeF(170, 30));

    // A child wider than the width sits alone at the start of a row, never shrunk.
    const auto wide = FlowLayout::arrange({{30, 10}, {200, 10}, {30, 10}}, 100.0, 10, 4);
    EXPECT_EQ(wide.origins[1], QPointF(0, 14));
    EXPECT_EQ(wide.origins[2], QPointF(0, 28));
    EXPECT_EQ(wide.size.width(), 200);
}

TEST(FlowLayout, placesWidgetsAndClampsTheReportedWidth) {
    // The host owns the layout and the widgets added to it, so none of them is deleted here.
    QWidget host;
    auto* flow = new FlowLayout(&host, 10, 4);
    std::vector<QWidget*> children;
    for (int h : {20, 30, 20}) {
        auto* child = new QWidget;
        child->setFixedSize(50, h);
        flow->addWidget(child);
        children.push_back(child);
    }
    // The same sizes as in the test above, so the same 110 by 54. The plain rule reports the full
    // width of a child that is too wide, while the layout's answer stays within the width it was
    // offered.
    EXPECT_EQ(flow->sizeThatFits(120.0), QSizeF(110, 54));
    EXPECT_EQ(flow->sizeThatFits(40.0).width(), 40);  // the widest child is clamped to the proposal
    EXPECT_EQ(flow->heightForWidth(120), 54);
    // The positions are offset by the rectangle's corner: the second child lands at 5 + 60 = 65,
    // the third at 7 + 34 = 41 down.
    flow->setGeometry(QRect(5, 7, 120, 54));
    EXPECT_EQ(children[1]->geometry(), QRect(65, 7, 50, 30));
    EXPECT_EQ(children[2]->geometry(), QRect(5, 41, 50, 20));
}

TEST(BuildingBlocks, chipsPadsBadgesAndEmptyStatesFollowTheirFields) {
    ToggleChip chip("Sync", {}, KOVA::Palette::accent);
    int clicks = 0;
    QObject::connect(&chip, &QAbstractButton::clicked, [&] { ++clicks; });
    chip.resize(chip.sizeHint());
    EXPECT_GE(chip.sizeHint().height(), 24);
    chip.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(chip.isOn());  // the owner flips it
    EXPECT_EQ(chip.property("accessibleValue").toString(), QStringLiteral("off"));
    // A check box that can be checked, checked while on.
    EXPECT_TRUE(test::accessibleState(&chip).checkable);
    EXPECT_FALSE(test::accessibleState(&chip).checked);
    chip.setOn(true);
    EXPECT_EQ(chip.property("accessibleValue").toString(), QStringLiteral("on"));
    EXPECT_TRUE(test::accessibleState(&chip).checked);

    // With neither text nor icon, the pad still keeps the minimum size it was given.
    PadButton empty("", {}, KOVA::Palette::accent, 40, 32);
    EXPECT_GE(empty.sizeHint().width(), 40);
    EXPECT_GE(empty.sizeHint().height(), 32);

    // Decks count from 0, so 3 is D. A number with no deck letter, such as 7, gives an empty one.
    DeckBadge badge(3, 20);
    EXPECT_EQ(badge.letter(), QStringLiteral("D"));
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("Deck D"));
    EXPECT_TRUE(DeckBadge(7, 20).letter().isEmpty());

    // The button needs both a title and an action; with either one absent, none is made.
    EmptyState titleOnly("music.note.list", "No tracks", "Import music.", "Import", {});
    EXPECT_EQ(titleOnly.findChild<QPushButton*>(), nullptr);
    EmptyState actionOnly("music.note.list", "No tracks", "Import music.", {}, [] {});
    EXPECT_EQ(actionOnly.findChild<QPushButton*>(), nullptr);
    int actions = 0;
    EmptyState both("music.note.list", "No tracks", "Import music.", "Import", [&] { ++actions; });
    ASSERT_NE(both.findChild<QPushButton*>(), nullptr);
    both.findChild<QPushButton*>()->click();
    EXPECT_EQ(actions, 1);
}

// A message quoting a path longer than its column (a data folder deep in a long temporary folder)
// breaks the path where it must instead of running past the column, and reads whole.
TEST(BuildingBlocks, anEmptyStatesMessageBreaksAPathWiderThanItsColumn) {
    // The run of 90 letters has no space to break at, so ordinary word wrapping could not fit it.
    const QString message = "The library /tmp/" + QString(90, QLatin1Char('x')) + "/data/Library.sqlite cannot be opened.";
    EmptyState state("exclamationmark.triangle", "KOVA DJ could not start", message);
    state.resize(900, 500);
    state.show();
    EXPECT_EQ(test::layoutFaults(state), std::vector<std::string>{});
    auto* text = state.findChild<QLabel*>("empty-state-message");
    ASSERT_NE(text, nullptr);
    // The accessible name holds the message without the added line breaks. Taking them out of the
    // shown text must give the same message back, so breaking the path loses no character.
    EXPECT_EQ(text->accessibleName().toStdString(), message.toStdString());
    EXPECT_EQ(text->text().remove(QLatin1Char('\n')).toStdString(), message.toStdString());
}

TEST(BuildingBlocks, lookRightInBothAppearances) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        // Set before the board is built, because the canvas colour is read once, as it stands at
        // that moment.
        KOVA::setCurrentAppearance(appearance);
        QWidget board;
        board.setAutoFillBackground(true);
        QPalette palette = board.palette();
        palette.setColor(QPalette::Window, KOVA::Palette::canvas.current());
        board.setPalette(palette);
        auto* column = new QVBoxLayout(&board);
        auto* panel = new Panel(12);
        panel->addWidget(new SectionLabel("Hot cues"));
        auto* pads = new QWidget;
        auto* flow = new FlowLayout(pads, 6, 6);
        for (int i = 0; i < 8; ++i) {
            auto* pad = new PadButton(QString::number(i + 1), {}, KOVA::Palette::accent, 56, 32);
            // Fills the pads numbered 1, 4 and 7, so both looks appear side by side.
            pad->setFilled(i % 3 == 0);
            flow->addWidget(pad);
        }
        flow->addWidget(new PadButton("", "hand.raised.fill", KOVA::Palette::danger, 56, 32));
        panel->addWidget(pads);
        auto* chips = new QWidget;
        auto* chipFlow = new FlowLayout(chips, 6, 6);
        auto* on = new ToggleChip("Sync", "arrow.triangle.2.circlepath", KOVA::Palette::accent);
        on->setOn(true);
        chipFlow->addWidget(on);
        chipFlow->addWidget(new ToggleChip("Key lock", {}, KOVA::Palette::accent));
        for (int d = 0; d < 4; ++d) chipFlow->addWidget(new DeckBadge(d, 22));
        panel->addWidget(chips);
        column->addWidget(panel);
        column->addWidget(new EmptyState("music.note.list", "No tracks yet",
                                         "Drop audio files on the window or choose Import Music in the File menu.",
                                         "Import Music…", [] {}));
        board.resize(420, 460);
        // Each appearance gets its own picture name, so the second does not replace the first.
        EXPECT_FALSE(test::grabPng(board, appearance == Appearance::light ? "blocks-light" : "blocks-dark").empty());
    }
    // The appearance is shared and outlives this test, so dark is set explicitly for whatever runs
    // next.
    KOVA::setCurrentAppearance(Appearance::dark);
}

}  // namespace
}  // namespace kova
