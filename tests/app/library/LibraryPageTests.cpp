// The library screen's centre page, chosen by the controller without a widget.
#include <gtest/gtest.h>

#include "LibraryTestSupport.h"

namespace kova {
namespace {

TEST(LibraryPage, loadingThenEmptyLibraryEmptySourceNoMatchAndTable) {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    EXPECT_EQ(c.page(false), LibraryPage::loading);
    rig.reload();
    EXPECT_EQ(c.page(false), LibraryPage::emptyLibrary);
    EXPECT_EQ(c.page(true), LibraryPage::emptyLibrary);
    rig.addTrack("Aurora");
    rig.reload(true);
    EXPECT_EQ(c.page(false), LibraryPage::table);
    rig.model->setLibraryScope(TrackQuery::Favorites{});
    rig.reload();
    EXPECT_EQ(c.page(false), LibraryPage::emptySource);
    EXPECT_EQ(c.page(true), LibraryPage::noMatch);
    EXPECT_EQ(LibraryController::emptyListingText(false).toStdString(), "This source has no tracks.");
    EXPECT_EQ(LibraryController::emptyListingText(true).toStdString(), "No track matches the search.");
}

}  // namespace
}  // namespace kova
