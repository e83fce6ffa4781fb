/*
 * Tests the expected-image comparison through its verdict, its message and the files it leaves.
 * Quadrants builds in memory the same picture as the stored PNG, and the tests alter single pixels
 * of it to land just inside or just outside a tolerance. The files written by one comparison are
 * read back before the next one, since every call with the same name starts by deleting them. Each
 * test removes its own output at the end.
 */
#include "Support/ImageCompare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using ZorvaTest::Image;
using ZorvaTest::MatchesExpectedImage;
namespace fs = std::filesystem;

namespace
{
// Tests/Support/Expected/Quadrants.png: red, green (top), blue, white (bottom), 8x8 pixels each.
Image Quadrants()
{
    Image image(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool right = x >= 8;
            const bool bottom = y >= 8;
            Framework::UInt8* p = image.at(x, y);
            // Red is on in the top left and bottom right: (3, 5) gives 255, 0, 0 and (12, 12)
            // gives 255, 255, 255. The tests below rely on both pixels.
            p[0] = !bottom ? (right ? 0 : 255) : (right ? 255 : 0);
            p[1] = !bottom ? (right ? 255 : 0) : (right ? 255 : 0);
            p[2] = bottom ? 255 : 0;
            p[3] = 255;
        }
    return image;
}

const fs::path kImages = fs::path(ZORVA_BINARY_DIR) / "TestImages";
} // namespace

// One test for every comparison with Quadrants.png: they share its actual and difference files.
TEST(ImageCompare, MatchesWithinTheToleranceAndLeavesBothImagesBeyondIt)
{
    const fs::path actualPath = kImages / "Actual/Support/Quadrants.png";
    const fs::path differencePath = kImages / "Difference/Support/Quadrants.png";

    EXPECT_TRUE(MatchesExpectedImage(Quadrants(), "Support", "Quadrants", {0, 0.0})) << "identical";
    Image withinTolerance = Quadrants();
    // The change sits exactly on the channel limit of 4, which still passes.
    withinTolerance.at(3, 5)[1] = 4; // one pixel of 256 is 0.39%
    EXPECT_TRUE(MatchesExpectedImage(withinTolerance, "Support", "Quadrants", {4, 0.5}));
    EXPECT_FALSE(fs::exists(actualPath)) << "nothing is left to promote";

    struct Case
    {
        const char* what;
        int pixels; // changed, from (3, 5) rightwards
        int green;  // their green, 0 in the expected image
        bool beyondN;
    };
    // Each case breaks one half of the tolerance {4, 0.5} alone. A green of 5 exceeds 4 on just
    // 0.39% of the pixels; two pixels with a green of 1 stay within 4 but make 0.78%.
    const Case kCases[] = {
        {"one pixel by more than N", 1, 5, true},
        {"more than P% of the pixels, each within N", 2, 1, false},
    };
    for (const Case& c : kCases)
    {
        Image image = Quadrants();
        for (int i = 0; i < c.pixels; ++i)
            image.at(3 + i, 5)[1] = Framework::UInt8(c.green);
        const ::testing::AssertionResult result = MatchesExpectedImage(image, "Support", "Quadrants", {4, 0.5});
        ASSERT_FALSE(result) << c.what;
        EXPECT_NE(std::string(result.message()).find(actualPath.string()), std::string::npos) << result.message();
        EXPECT_NE(std::string(result.message()).find(differencePath.string()), std::string::npos) << result.message();

        EXPECT_EQ(ZorvaTest::LoadPNG(actualPath.string()).m_pixels, image.m_pixels) << c.what;
        const Image difference = ZorvaTest::LoadPNG(differencePath.string());
        ASSERT_EQ(difference.m_width, 16) << c.what;
        const Framework::UInt8* marked = difference.at(3, 5);
        EXPECT_EQ(marked[0], 255) << c.what;
        EXPECT_EQ(marked[1], c.beyondN ? 0 : 255) << c.what << ": red beyond N, yellow within";
        // This pixel is white in both images, so its dimmed grey is 63.
        EXPECT_LT(difference.at(12, 12)[0], 128) << c.what << ": equal pixels are dimmed";
    }

    // A tolerance of 255 on 100% accepts any content, so only the size can make this fail.
    const ::testing::AssertionResult resized = MatchesExpectedImage(Image(16, 8), "Support", "Quadrants", {255, 100.0});
    EXPECT_FALSE(resized);
    EXPECT_NE(std::string(resized.message()).find("16x8"), std::string::npos) << resized.message();

    // None of these may be promoted over the expected image.
    fs::remove(actualPath);
    // The size mismatch returned before a difference image was written, so there is nothing here
    // to delete; fs::remove then only returns false.
    fs::remove(differencePath);
}

TEST(ImageCompare, WithoutAnExpectedImageTheActualOneIsLeftForPromotion)
{
    // The widest tolerance shows that a missing expected image fails regardless of it.
    const ::testing::AssertionResult result = MatchesExpectedImage(Quadrants(), "Support", "NoSuchImage", {255, 100.0});
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("Tests/Support/Expected/NoSuchImage.png"), std::string::npos)
        << result.message();
    EXPECT_NE(std::string(result.message()).find("scripts/promote-images.sh Support/NoSuchImage"), std::string::npos)
        << result.message();
    const fs::path actualPath = kImages / "Actual/Support/NoSuchImage.png";
    EXPECT_EQ(ZorvaTest::LoadPNG(actualPath.string()).m_pixels, Quadrants().m_pixels);
    fs::remove(actualPath);
}
