/*
 * Exercises test::grabPng and test::layoutFaults on small widget trees built by hand. One test
 * checks where the picture is written and its size. A table of broken layouts then pairs a builder
 * with words its fault report must contain, and a counterpart test puts sound versions of similar
 * widgets in one column and expects an empty report. The last test changes a label's text from
 * queued calls while the grab is running. Helpers give both layout tests their tables,
 * self-shortening painted lines and the fault list as one string.
 */
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

#include "design/DesignTokens.h"
#include "features/common/MenuPickerButton.h"
#include "features/common/TokenLabel.h"
#include "features/docs/MarkdownText.h"
#include "support/GrabPng.h"

namespace kova {
namespace {

// The picture's size in pixels must equal the widget's logical size, 120 by 40; a pixel ratio of 2
// would give 240 by 80. The parent folder carries this suite's name.
TEST(GrabPng, writesTheWidgetAtPixelRatioOneUnderTheSuiteFolder) {
    QLabel label("KOVA DJ");
    label.setObjectName("grab-probe");
    label.resize(120, 40);
    const std::filesystem::path file = test::grabPng(label, "label");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path().filename(), "GrabPng");
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.size(), QSize(120, 40));
}

// A wrapped label that answers for a width it is not given, as a label capped by a maximum
// width does when asked about the full column: it passes its own question.
class ConfidentLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Returns the current height whatever width is asked about, so comparing the label's height
    // with this answer can never show a shortage. A check has to measure the text itself to catch
    // it.
    int heightForWidth(int) const override { return height(); }
};

const QString paragraph = QStringLiteral(
    "The deck keeps playing while the script runs, and every line of this paragraph must stay in view "
    "at every width the window offers.");

// Draws its text shortened to its width, as the screens' own painted rows do.
class PaintedLine : public QWidget {
public:
    explicit PaintedLine(QString text, QWidget* parent = nullptr) : QWidget(parent), text_(std::move(text)) {}

protected:
    // The text is elided against the current width at paint time, so the shortening exists in what
    // is drawn and not in any text property of the widget.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

// Builds a two-column table with `cell` repeated down the first column. The root owns both the
// model and the view, since setModel takes no ownership. The 70 pixel first column cuts a long
// name, and the 24 pixel rows are what callers use to work out heights.
QTableView* tableOf(QWidget& root, const QString& cell, int rows) {
    auto* model = new QStandardItemModel(rows, 2, &root);
    for (int row = 0; row < rows; ++row) {
        model->setItem(row, 0, new QStandardItem(cell));
        model->setItem(row, 1, new QStandardItem(QStringLiteral("128.0")));
    }
    auto* table = new QTableView(&root);
    table->setModel(model);
    // Section sizes come after setModel, because a column width set while the header has no
    // sections is ignored.
    table->verticalHeader()->setDefaultSectionSize(24);
    table->setColumnWidth(0, 70);
    return table;
}

// Joins the faults one per line, so an empty string means none were found and a failed expectation
// prints the whole list.
std::string faultsOf(const QWidget& root) {
    std::string all;
    for (const std::string& fault : test::layoutFaults(root)) all += fault + "\n";
    return all;
}

// Each broken layout, laid out by hand, and the words of the fault it must raise. Without this a
// checker that finds nothing would pass every screen.
TEST(GrabPng, eachCheckFiresOnALayoutBrokenTheWayItLooksFor) {
    // `build` fills a 300 by 200 root that is not yet shown; `fault` is a fragment of the expected
    // message, not its full text.
    struct Case {
        const char* name;
        std::function<void(QWidget&)> build;
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"a clipped child",
         [](QWidget& root) {
             auto* button = new QPushButton("Load", &root);
             // The button spans x from 250 to 350 in a root 300 wide, so its last 50 pixels are
             // cut off.
             button->setGeometry(250, 10, 100, 30);
         },
         "outside its parent"},
        {"two overlapping controls",
         [](QWidget& root) {
             (new QPushButton("Play", &root))->setGeometry(10, 10, 100, 30);
             (new QPushButton("Cue", &root))->setGeometry(60, 20, 100, 30);
         },
         "overlapping"},
        {"a one-line label narrower than its text",
         [](QWidget& root) { (new QLabel("Red Signal (Extended Mix)", &root))->setGeometry(10, 10, 60, 20); },
         "px of width"},
        {"elided text",
         [](QWidget& root) {
             auto* label = new TokenLabel("Red Signal (Extended Mix)", QFont(), KOVA::Palette::textPrimary, &root);
             label->setGeometry(10, 10, 60, 20);
         },
         "text elided"},
        {"a short wrapped label that vouches for its own height",
         [](QWidget& root) {
             auto* label = new ConfidentLabel(paragraph, &root);
             label->setWordWrap(true);
             // Room for two lines, while the paragraph needs more at 200 pixels wide.
             label->setGeometry(10, 10, 200, 2 * label->fontMetrics().height());
         },
         "px of height"},
        {"short rich text",
         [](QWidget& root) {
             auto* label = new QLabel("<b>Warning:</b> " + paragraph, &root);
             label->setWordWrap(true);
             label->setGeometry(10, 10, 200, label->fontMetrics().height());
         },
         "px of height"},
        {"short formatted text",
         [](QWidget& root) {
             auto* text = new FormattedText(&root);
             text->setRuns({MarkdownRun{paragraph, {}}}, QFont(), Qt::black);
             text->setGeometry(10, 10, 200, 2 * QFontMetrics(QFont()).height());
         },
         "px of height"},
        {"a read-only view taller than shown with no scroll bar",
         [](QWidget& root) {
             auto* view = new QTextEdit(&root);
             view->setReadOnly(true);
             // With the bar switched off, the lines below the 40 pixel view give the reader no
             // sign that they exist.
             view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             view->setPlainText(paragraph + "\n" + paragraph + "\n" + paragraph);
             view->setGeometry(10, 10, 200, 40);
         },
         "no scroll bar"},
        {"a scrolled column widened past its view with no scroll bar",
         [](QWidget& root) {
             auto* area = new QScrollArea(&root);
             area->setWidgetResizable(true);
             area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             auto* content = new QWidget;
             // A resizable area still respects its content's minimum width, so the content stays
             // 400 wide behind a 200 pixel view.
             content->setMinimumWidth(400);
             area->setWidget(content);
             area->setGeometry(10, 10, 200, 100);
         },
         "right edge with no scroll bar"},
        {"a stock menu button's arrow",
         [](QWidget& root) {
             auto* button = new QToolButton(&root);
             button->setText("deck.B.bpm");
             button->setPopupMode(QToolButton::InstantPopup);
             button->setMenu(new QMenu(button));
             // Sized to its own hint, so the arrow is the complaint and not a lack of room.
             button->setGeometry(10, 10, button->sizeHint().width(), button->sizeHint().height());
         },
         "menu arrow"},
        {"a painted text shortened to its room",
         [](QWidget& root) { (new PaintedLine("Zo\u00eb & The Night Owls", &root))->setGeometry(10, 10, 60, 20); },
         "text shortened to"},
        {"a table cell shortened to its column",
         [](QWidget& root) { tableOf(root, "Zo\u00eb & The Night Owls", 3)->setGeometry(10, 10, 280, 180); },
         "text shortened to"},
        {"a cell shortened outside the role its view names as kept to one line",
         [](QWidget& root) {
             QTableView* table = tableOf(root, "Zo\u00eb & The Night Owls", 3);
             // The property names the tooltip role, but the shortened cell text is the display
             // role, so the allowance must not cover it.
             table->setProperty("kovaElidedRole", int(Qt::ToolTipRole));
             table->setGeometry(10, 10, 280, 180);
         },
         "text shortened to"},
        {"a compact library with room for two rows",
         [](QWidget& root) {
             QTableView* table = tableOf(root, "Aurora", 10);
             table->setObjectName("library-compact-table");
             table->horizontalHeader()->hide();
             // The height is 58 pixels: two rows of 24 and 10 spare, too little for a third. The
             // hidden header takes none of it.
             table->setGeometry(10, 10, 280, 2 * 24 + 10);
         },
         "fewer than 3"},
    };
    for (const Case& c : cases) {
        QWidget root;
        root.resize(300, 200);
        c.build(root);
        root.show();
        const std::string faults = faultsOf(root);
        // Searches for the fragment, so a layout may raise further faults without failing its
        // case.
        EXPECT_NE(faults.find(c.fault), std::string::npos) << c.name << " raised: " << faults;
    }
}

TEST(GrabPng, aLayoutThatShowsEverythingRaisesNothing) {
    QWidget root;
    root.resize(320, 640);
    auto* column = new QVBoxLayout(&root);
    auto* label = new QLabel(paragraph);
    label->setWordWrap(true);
    column->addWidget(label);
    auto* rich = new QLabel("<b>Warning:</b> " + paragraph);
    rich->setWordWrap(true);
    column->addWidget(rich);
    auto* text = new FormattedText;
    text->setRuns({MarkdownRun{paragraph, {}}}, QFont(), Qt::black);
    column->addWidget(text);
    column->addWidget(new TokenLabel("Red Signal", QFont(), KOVA::Palette::textPrimary));
    column->addWidget(new QPushButton("Load"));
    auto* view = new QTextEdit;
    view->setReadOnly(true);
    view->setPlainText(paragraph);
    column->addWidget(view);
    auto* picker = new MenuPickerButton;
    picker->setText("deck.B.bpm");
    picker->setMenu(new QMenu(picker));
    column->addWidget(picker);
    // Texts written with an ellipsis, and one the widget is made to shorten.
    column->addWidget(new QPushButton(QStringLiteral("Import\u2026")));
    auto* shortened = new PaintedLine(paragraph);
    // Marks the shortening as intended; the same kind of widget without this property is a fault
    // in the table above.
    shortened->setProperty("kovaElides", true);
    shortened->setMinimumHeight(20);
    column->addWidget(shortened);
    QTableView* table = tableOf(root, QStringLiteral("Loading\u2026"), 4);
    table->setObjectName("library-compact-table");
    table->setColumnWidth(0, 150);
    // 126 pixels: four rows of 24, plus 30 for the header and frame, which keeps the compact table
    // above its three-row minimum.
    table->setMinimumHeight(4 * 24 + 30);
    column->addWidget(table);
    // Cells of a role the view keeps to one line, shortened at their end.
    QTableView* names = tableOf(root, "Zo\u00eb & The Night Owls", 2);
    // The name is still too long for its 70 pixel column, but here the property names the display
    // role that is being shortened.
    names->setProperty("kovaElidedRole", int(Qt::DisplayRole));
    names->setMinimumHeight(2 * 24 + 30);
    column->addWidget(names);
    root.show();
    QApplication::processEvents();
    EXPECT_EQ(faultsOf(root), "");
}

// Background work's answer can arrive in any pass of the event loop the grab runs, the last one
// too: a wrapped label given a longer text then is laid out before the picture and the checks.
TEST(GrabPng, aChangeArrivingInTheLastPassIsLaidOutBeforeTheChecks) {
    for (int arrival = 1; arrival <= 4; ++arrival) {
        QWidget root;
        root.resize(320, 400);
        auto* column = new QVBoxLayout(&root);
        auto* label = new QLabel("Ordering 8 tracks");
        label->setWordWrap(true);
        column->addWidget(label);
        // The stretch takes the spare height, so the label gets just what its short text needs and
        // the longer one fits only after a new layout.
        column->addStretch(1);
        root.show();
        QApplication::processEvents();
        // Each delivery posts the next, as an answer hops from one queued step to the next.
        int delivered = 0;
        // With `arrival` at 3, the first two deliveries each queue another and the third sets the
        // text. The queued copies refer to these locals, which outlive the grab.
        std::function<void()> step = [&] {
            if (++delivered == arrival) label->setText(paragraph);
            else QMetaObject::invokeMethod(&root, step, Qt::QueuedConnection);
        };
        // Queued after the first layout has settled, so the first delivery waits for the grab's
        // own event passes.
        QMetaObject::invokeMethod(&root, step, Qt::QueuedConnection);
        EXPECT_FALSE(test::grabPng(root, "late-answer").empty()) << "answer at delivery " << arrival;
        // Fails if the grab ran too few passes for this delivery to arrive, which would leave the
        // case untested.
        EXPECT_EQ(label->text(), paragraph) << "no answer at delivery " << arrival;
    }
}

}  // namespace
}  // namespace kova
