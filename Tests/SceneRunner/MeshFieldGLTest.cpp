// Mesh distance fields played by the scene runner: a box's instance captured into a field by a
// mesh node and remeshed by a procedural mesh node. The box stands at x = -1.1 turned 45 degrees
// about y; the field's component moves it to the origin, where the procedural mesh samples it,
// and the remesh is drawn at x = +1.1. The camera looks down the middle, so the remesh is the
// original's mirror image. From frame 8 to 12 the box rises.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/MeshField.zorva";

// A frame of the project at 320x180 (3 unless given), with `from` replaced by `to` in its text.
ZorvaTest::Image Render(const std::string& from = "", const std::string& to = "", int frame = 3)
{
    return ZorvaTest::RenderProjectText(ZorvaTest::ReplaceOnce(ZorvaTest::ReadText(kProject), from, to), "mesh-field", frame);
}

bool Covered(const ZorvaTest::Image& image, int x, int y)
{
    const auto* c = image.at(x, y);
    return c[0] + c[1] + c[2] > 30;
}

// Pixels of the left half whose coverage differs from their mirror's with no boundary of either
// within `reach` pixels: a silhouette that differs by more than that.
int SilhouetteMismatches(const ZorvaTest::Image& image, int reach)
{
    const int w = image.m_width, h = image.m_height;
    const auto nearBoundary = [&](int x, int y) {
        const bool here = Covered(image, x, y);
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
            {
                const int sx = x + dx, sy = y + dy;
                if (sx >= 0 && sy >= 0 && sx < w && sy < h && Covered(image, sx, sy) != here)
                    return true;
            }
        return false;
    };
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            if (Covered(image, x, y) != Covered(image, w - 1 - x, y) && !nearBoundary(x, y) &&
                !nearBoundary(w - 1 - x, y))
                ++mismatches;
    return mismatches;
}

int CoveredCount(const ZorvaTest::Image& image, int x0, int x1)
{
    int count = 0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = x0; x < x1; ++x)
            count += Covered(image, x, y) ? 1 : 0;
    return count;
}

// Pixels of columns [x0, x1) covered in one image and not in the other.
int CoverageDifference(const ZorvaTest::Image& a, const ZorvaTest::Image& b, int x0, int x1)
{
    int count = 0;
    for (int y = 0; y < a.m_height; ++y)
        for (int x = x0; x < x1; ++x)
            count += Covered(a, x, y) != Covered(b, x, y) ? 1 : 0;
    return count;
}

// Edges and dithering move a few levels here and there; the shapes do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
// A cell of the remesh's 48^3 grid over [-1, 1]^3 is about two pixels here.
constexpr int kCellPixels = 2;
} // namespace

TEST(MeshFieldScenes, ARemeshedBoxHasTheOriginalsSilhouette)
{
    const ZorvaTest::Image image = Render();
    ASSERT_EQ(image.m_width, 320);
    EXPECT_GT(CoveredCount(image, 0, 160), 2000) << "the original box";
    EXPECT_GT(CoveredCount(image, 160, 320), 2000) << "its remesh";
    EXPECT_EQ(SilhouetteMismatches(image, kCellPixels), 0);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "MeshFieldRemesh", kTolerance));
}

// A sphere smooth-unioned at the box's front top edge: the remesh grows a blob there; the
// original box keeps its silhouette.
TEST(MeshFieldScenes, ASmoothUnionedSphereGrowsABlobOnTheRemesh)
{
    const ZorvaTest::Image plain = Render();
    const ZorvaTest::Image blob = Render("\"m_isEnabled\": \"false\"", "\"m_isEnabled\": \"true\"");
    ASSERT_EQ(blob.m_width, 320);
    EXPECT_EQ(CoveredCount(blob, 0, 160), CoveredCount(plain, 0, 160));
    EXPECT_GT(CoveredCount(blob, 160, 320), CoveredCount(plain, 160, 320) + 80) << "the blob stands above the box";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(blob, "SceneRunner", "MeshFieldBlob", kTolerance));
}

// Cached, the field is built in the first frames and kept: when the box then rises, the remesh
// stays where it was built. Uncached, it follows the box.
TEST(MeshFieldScenes, ACachedFieldKeepsTheRemeshWhereItWasBuilt)
{
    const std::string uncached = "\"m_cacheSignedDistance\": {\n     \"m_data\": \"false\"";
    const std::string cached = "\"m_cacheSignedDistance\": {\n     \"m_data\": \"true\"";
    const ZorvaTest::Image before = Render();
    const ZorvaTest::Image kept = Render(uncached, cached, 14);
    const ZorvaTest::Image followed = Render("", "", 14);
    ASSERT_EQ(kept.m_width, 320);
    ASSERT_EQ(followed.m_width, 320);
    EXPECT_GT(CoverageDifference(before, kept, 0, 160), 1000) << "the box has risen";
    EXPECT_EQ(CoverageDifference(before, kept, 160, 320), 0) << "the cached remesh has not";
    EXPECT_GT(CoverageDifference(before, followed, 160, 320), 1000) << "the uncached remesh rises with the box";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(kept, "SceneRunner", "MeshFieldCached", kTolerance));
}
