#include <gtest/gtest.h>

#include "media/MediaImporter.h"
#include "MediaTestFiles.h"

namespace kova {
namespace {

using test::Bytes;

TEST(Thumbnail, shrinksTheLongestSideToTheLimitAsJpeg) {
    struct Case {
        int width, height, maxSize;
        int outWidth, outHeight;
    };
    const Case cases[] = {{1200, 800, 300, 300, 200}, {800, 1200, 300, 200, 300},
                          {100, 50, 300, 100, 50},    {3000, 2, 300, 300, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " within " +
                     std::to_string(c.maxSize));
        const auto thumb = MediaImporter::thumbnail(test::makeJPEG(c.width, c.height), c.maxSize);
        ASSERT_TRUE(thumb);
        const auto info = test::jpegInfo(*thumb);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, c.outWidth);
        EXPECT_EQ(info->height, c.outHeight);
    }
}

TEST(Thumbnail, exifOrientationTurnsThePictureUpright) {
    // Left half red, right half blue. Orientation 6 means "rotate 90° clockwise to show", so
    // the red half ends on top of a portrait picture.
    const Bytes landscape = test::makeJPEG(1200, 800);
    const auto thumb = MediaImporter::thumbnail(test::withOrientation(landscape, 6), 300);
    ASSERT_TRUE(thumb);
    const auto info = test::jpegInfo(*thumb);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 200);
    EXPECT_EQ(info->height, 300);
    const auto top = test::pixelAt(*thumb, 100, 20);
    const auto bottom = test::pixelAt(*thumb, 100, 280);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);

    // Orientation 3 (upside down) keeps the size and swaps left and right.
    const auto turned = MediaImporter::thumbnail(test::withOrientation(landscape, 3), 300);
    ASSERT_TRUE(turned);
    EXPECT_EQ(test::jpegInfo(*turned)->width, 300);
    EXPECT_GT(test::pixelAt(*turned, 280, 100)[0], 200);
}

TEST(Thumbnail, undecodableOrForgedPicturesGiveNoArtwork) {
    EXPECT_FALSE(MediaImporter::thumbnail({}, 300));
    EXPECT_FALSE(MediaImporter::thumbnail(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, 300));
    EXPECT_FALSE(MediaImporter::thumbnail(Bytes(500, 0x42), 300));

    // A real JPEG whose frame header claims 60000 × 60000 pixels: refused from the header
    // alone, before the decoder would ask for about 10 GB.
    Bytes forged = test::makeJPEG(16, 16);
    bool patched = false;
    for (std::size_t i = 0; i + 8 < forged.size(); ++i) {
        if (forged[i] == 0xFF && (forged[i + 1] == 0xC0 || forged[i + 1] == 0xC2)) {
            forged[i + 5] = 0xEA;  // height 0xEA60 = 60000
            forged[i + 6] = 0x60;
            forged[i + 7] = 0xEA;  // width
            forged[i + 8] = 0x60;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    EXPECT_EQ(test::jpegInfo(forged)->width, 60000);
    EXPECT_FALSE(MediaImporter::thumbnail(forged, 300));
}

}  // namespace
}  // namespace kova
