// Particles turned into surfaces, played by the scene runner. The particle distance field: two
// emission points of three still particles each, their metaball field meshed by a procedural
// mesh node: one gold ball at each point. The metaballs node: a jet of particles thrown up and
// pulled down again, meshed every frame into merged blobs; without its emitter link, nothing.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// Its own namespace: this file shares a translation unit with others of its folder.
namespace MetaballsScenesGLTest
{
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/Metaballs.zorva";
const std::string kFieldMesh = "\"m_name\": \"Field mesh\",";
const std::string kFountainMesh = "\"m_name\": \"Fountain mesh\",";

std::string Disabled(const std::string& text, const std::string& name)
{
    return ZorvaTest::ReplaceOnce(text, name, name + " \"m_isEnabled\": \"false\",");
}

// The pixel of a world point: the camera stands at (0, 0.3, 5) looking down -z with a vertical
// field of 40 degrees, at 320x180.
int Sum(const ZorvaTest::Image& image, double x, double y, double z)
{
    const double halfField = std::tan(20.0 * 3.14159265358979 / 180.0), forward = 5.0 - z;
    const double ndcX = x / forward / (halfField * 320.0 / 180.0), ndcY = (y - 0.3) / forward / halfField;
    const auto* c = image.at(int(std::lround((ndcX + 1.0) * 160.0)), int(std::lround((1.0 - ndcY) * 90.0)));
    return c[0] + c[1] + c[2];
}

constexpr int kLit = 150;
constexpr int kDark = 20;
// Edges and the shading of facets move a few levels; the shapes do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};

TEST(MetaballsScenes, AParticleFieldShowsOneBallPerEmissionPoint)
{
    const std::string text = Disabled(ZorvaTest::ReadText(kProject), kFountainMesh);
    const ZorvaTest::Image image = ZorvaTest::RenderProjectText(text, "metaballs-field", 4);
    ASSERT_EQ(image.m_width, 320);
    EXPECT_GT(Sum(image, -0.45, 0.35, 0.2), kLit) << "the upper ball";
    EXPECT_GT(Sum(image, 0.5, -0.3, 0.2), kLit) << "the lower ball";
    EXPECT_LT(Sum(image, 0.0, 0.0, 0.0), kDark) << "apart";
    EXPECT_LT(Sum(image, -0.45, -0.3, 0.0), kDark);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "MetaballsParticleField", kTolerance));
}

TEST(MetaballsScenes, AFountainMeshesAsMergedBlobsAndVanishesWithoutItsEmitter)
{
    const std::string text = Disabled(ZorvaTest::ReadText(kProject), kFieldMesh);
    const ZorvaTest::Image image = ZorvaTest::RenderProjectText(text, "metaballs-fountain", 12);
    ASSERT_EQ(image.m_width, 320);
    EXPECT_GT(Sum(image, 0.0, -1.0, 0.0), kLit) << "the jet's root";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "MetaballsFountain", kTolerance));

    const std::string unlinked = ZorvaTest::ReplaceOnce(text, "\"m_emitter\": [\n                    \"40\"\n                ]",
                                                        "\"m_emitter\": []");
    const ZorvaTest::Image empty = ZorvaTest::RenderProjectText(unlinked, "metaballs-unlinked", 12);
    ASSERT_EQ(empty.m_width, 320);
    for (double y : {-1.0, -0.5, 0.0, 0.5})
        EXPECT_LT(Sum(empty, 0.0, y, 0.0), kDark) << y;
}
} // namespace MetaballsScenesGLTest
