// The check the screens' tests read names with direction controls through: a place is judged by
// what it paints, and a place that paints nothing has lost the name as surely as one that paints
// something else.
#include <QLabel>

#include <gtest/gtest.h>

#include "design/UserText.h"
#include "support/DirectionNames.h"

namespace kova {
namespace {

TEST(DirectionNames, aPlaceThatPaintsNothingFailsAsOneThatPaintsAnotherText) {
    QWidget blank;
    blank.resize(200, 30);
    QLabel other(QStringLiteral("Untitled"));
    other.resize(200, 30);
    QLabel named(UserText::name(QString::fromStdString(test::directionNames[0])));
    named.setTextFormat(Qt::PlainText);
    named.resize(200, 30);

    std::vector<test::Shown> shown = test::painted("blank", blank);
    for (test::Shown& run : test::painted("other", other)) shown.push_back(run);
    for (test::Shown& run : test::painted("named", named)) shown.push_back(run);
    EXPECT_EQ(test::directionFaults(shown),
              (std::vector<std::string>{"blank: the name is not shown", "other: the name is not shown"}));
}

}  // namespace
}  // namespace kova
