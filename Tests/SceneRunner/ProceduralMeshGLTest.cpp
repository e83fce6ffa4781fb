// Procedural meshes played by the scene runner: distance fields built from SDF nodes, meshed by
// marching cubes and drawn. On the left a sphere with a slab carved off its top; on the right a
// thin box twisted about its height beside a sphere that the twist does not reach.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ProceduralMesh.zorva";

// Frame 2 of the project at 320x180, with `from` replaced by `to` in its text.
ZorvaTest::Image Render(const std::string& from = "", const std::string& to = "")
{
    return ZorvaTest::RenderProjectText(ZorvaTest::ReplaceOnce(ZorvaTest::ReadText(kProject), from, to),
                                        "procedural-mesh", 2);
}

// The pixel of a world point: the camera stands at (0, 1.5, 5) looking down by 16 degrees, with a
// vertical field of 40 degrees.
struct Pixel
{
    int x, y;
};
Pixel Project(double x, double y, double z)
{
    const double pitch = -16.0 * 3.14159265358979 / 180.0, halfField = std::tan(20.0 * 3.14159265358979 / 180.0);
    const double dy = y - 1.5, dz = z - 5.0;
    const double forward = dy * std::sin(pitch) - dz * std::cos(pitch);
    const double up = dy * std::cos(pitch) + dz * std::sin(pitch);
    const double ndcX = x / forward / (halfField * 320.0 / 180.0), ndcY = up / forward / halfField;
    return {int(std::lround((ndcX + 1.0) * 160.0)), int(std::lround((1.0 - ndcY) * 90.0))};
}

int Sum(const ZorvaTest::Image& image, double x, double y, double z)
{
    const Pixel p = Project(x, y, z);
    const auto* c = image.at(p.x, p.y);
    return c[0] + c[1] + c[2];
}

constexpr int kLit = 150;
constexpr int kDark = 20;
// Edges and dithering move a few levels here and there; the shapes do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

// The slab takes the sphere's cap above y = 0.4; the twist turns the thin box by a quarter turn
// from its middle to each end, so it is edge-on (narrow) in the middle and widens to face the
// camera at its ends; the sphere beside it, outside the twist, stays a disc.
TEST(ProceduralMeshScenes, ASphereCutByASlabAndATwistedBoxBesideARoundSphere)
{
    const ZorvaTest::Image image = Render();
    ASSERT_EQ(image.m_width, 320);
    EXPECT_GT(Sum(image, -1.3, -0.2, 0.75), kLit) << "the sphere's body";
    EXPECT_LT(Sum(image, -1.3, 0.65, 0.0), kDark) << "its cap is gone";
    EXPECT_GT(Sum(image, -1.3, 0.4, 0.1), kLit) << "its flat top";
    EXPECT_LT(Sum(image, 0.95, 0.0, 0.0), kDark) << "the twisted box is narrow in the middle";
    EXPECT_GT(Sum(image, 0.95, 0.7, 0.0), kLit) << "and broad near its ends";
    EXPECT_GT(Sum(image, 0.95, -0.7, 0.0), kLit);
    for (const double d : {0.22, -0.22})
    {
        EXPECT_GT(Sum(image, 1.7 + d, 0.0, 0.0), kLit) << "round sphere across " << d;
        EXPECT_GT(Sum(image, 1.7, d, 0.0), kLit) << "round sphere up " << d;
        EXPECT_LT(Sum(image, 1.7 + 1.7 * d, 0.0, 0.0), kDark) << "round sphere beyond " << d;
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "ProceduralCutSphere", kTolerance));
}

TEST(ProceduralMeshScenes, WithTheSlabDisabledTheSphereIsWhole)
{
    const ZorvaTest::Image image = Render("\"m_name\": \"Slab\",", "\"m_name\": \"Slab\", \"m_isEnabled\": \"false\",");
    ASSERT_EQ(image.m_width, 320);
    EXPECT_GT(Sum(image, -1.3, 0.65, 0.3), kLit) << "the cap is back";
    EXPECT_GT(Sum(image, -1.3, -0.2, 0.75), kLit);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "ProceduralWholeSphere", kTolerance));
}
