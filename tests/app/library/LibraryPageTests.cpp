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

// A read of the library that fails (here the store, closed, refuses every read) is shown as the
// failure it is, with the store's reason: the listing's page is no "No track matches", the
// sidebar's sources read before stay beside the reason, and the library's count is no 0. The
// same reload, the library unchanged, reads again rather than keeping the failure. (Before, the
// failed read was an empty listing: "No track matches" where tracks match.)
TEST(LibraryPage, aFailedReadShowsTheFailureNeverAnEmptyListing) {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    rig.addTrack("A Deep One");
    rig.addTrack("Deep House");
    rig.store().createCrate("Friday");
    rig.model->setLibrarySearch("a deep");
    rig.reload();
    ASSERT_EQ(c.page(true), LibraryPage::table);
    ASSERT_EQ(c.crates().size(), 1u);
    EXPECT_FALSE(c.readFailure());

    rig.store().close();
    rig.model->setLibrarySearch("deep");
    EXPECT_EQ(rig.reload(), LibraryController::ReloadOutcome::applied);
    EXPECT_EQ(c.page(true), LibraryPage::failed);
    EXPECT_EQ(c.readFailure(), "The library is closed.");
    EXPECT_EQ(LibraryController::readFailureText(*c.readFailure()).toStdString(),
              "The library could not be read: The library is closed.");
    EXPECT_TRUE(c.rows().empty());
    EXPECT_EQ(c.listingCount(), std::nullopt);
    EXPECT_EQ(c.collectionsFailure(), "The library is closed.");
    EXPECT_EQ(c.shownLibraryCount(), std::nullopt);
    ASSERT_EQ(c.crates().size(), 1u);
    EXPECT_EQ(c.crates()[0].name, "Friday");
    EXPECT_EQ(rig.reload(), LibraryController::ReloadOutcome::applied);
    EXPECT_EQ(c.page(false), LibraryPage::failed);
}

}  // namespace
}  // namespace kova
