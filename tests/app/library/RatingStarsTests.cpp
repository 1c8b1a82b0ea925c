/*
 * Clicks on stars report a rating to the callback and leave the shown rating alone; only setRating
 * changes it and with it the filled stars.
 */
#include <QTest>

#include <gtest/gtest.h>

#include "features/library/table/RatingStars.h"

namespace kova {
namespace {

TEST(RatingStarsTests, aClickReportsItsStarOrClearsTheCurrentRating) {
    std::vector<int> reported;
    RatingStars stars(3, 12, [&](int rating) { reported.push_back(rating); });
    for (const int n : {3, 5, 1}) QTest::mouseClick(stars.star(n), Qt::LeftButton);
    // The rating is 3, so clicking star 3 clears it and reports 0, while 5 and 1 report
    // themselves.
    EXPECT_EQ(reported, (std::vector<int>{0, 5, 1}));
    EXPECT_EQ(stars.rating(), 3);  // the owner passes a new rating back in
    EXPECT_EQ(stars.accessibilityValue(), "3 of 5");
    EXPECT_EQ(stars.accessibleName(), "Rating");
    EXPECT_EQ(stars.star(1)->accessibleName(), "1 stars");
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(stars.star(n)->property("filled").toBool(), n <= 3);
    stars.setRating(0);
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(stars.star(n)->property("filled").toBool());
    EXPECT_EQ(stars.star(1)->width(), 15);
    EXPECT_EQ(stars.star(1)->height(), 18);
}

}  // namespace
}  // namespace kova
