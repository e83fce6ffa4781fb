// The clone, transform, randomize and decimate affectors on hand-made clone lists.
#include "Framework/Cloning/Affectors.h"
#include "Framework/Scene/Scene.h"
#include "AffectorFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>

#include <cmath>
#include <set>
#include <vector>

using namespace Framework;
using namespace Framework::Cloning;
using ZorvaTest::ExpectMatrixNear;
using ZorvaTest::Translation;

namespace
{
// Single precision is enough here, because the rotated matrices built from it are compared through
// ExpectMatrixNear and not for equality.
constexpr float kPi = 3.14159265f;

// Randomize and decimate draw from the static random table of CloningSystem, so the table must
// exist before a test body runs an affector.
class AffectorsTest : public ZorvaTest::AffectorFixture
{
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, so the base set-up is skipped, and GoogleTest then
        // skips the test body too.
        ASSERT_EQ(CloningSystem::CreateRandomTable(), 0);
        AffectorFixture::SetUp();
    }
};
} // namespace

// The cloning pattern and the grid's size are never set, so the test also pins the defaults of a
// new affector: the grid pattern, with cells spread from -5 to 5 on an axis that has more than
// one.
TEST_F(AffectorsTest, GridCountsAndShapes)
{
    struct Case
    {
        UInt32 counts[3];
        CloneAffector::GridType type;
        std::vector<glm::vec3> positions; // of the clones of an identity input, in cell order
    };
    // Four cells over -5 to 5 lie 10 / 3 apart: -5, -5 + 10 / 3 = -5 / 3, then 5 / 3 and 5.
    const float third = 5.0f / 3.0f;
    const float corner = 5.0f * std::sqrt(1.0f / 3.0f); // the cube corner on the sphere
    // Cells run with x fastest, then y, then z. A zero count acts as one cell if another axis has
    // a count, so {2, 0, 0} gives two clones, but all zeros give none. The sphere type pushes
    // cells out to radius 5: (5, 0, 5) becomes 5 * sqrt(0.5), about 3.54, on x and z. An unknown
    // type keeps the clone count and leaves the clones at the centre.
    const Case cases[] = {
        {{0, 0, 0}, CloneAffector::GRID_TYPE_BOX, {}},
        {{1, 1, 1}, CloneAffector::GRID_TYPE_BOX, {{0, 0, 0}}},
        {{2, 0, 0}, CloneAffector::GRID_TYPE_BOX, {{-5, 0, 0}, {5, 0, 0}}},
        {{0, 4, 0}, CloneAffector::GRID_TYPE_BOX, {{0, -5, 0}, {0, -third, 0}, {0, third, 0}, {0, 5, 0}}},
        {{2, 1, 2}, CloneAffector::GRID_TYPE_SPHERE,
         {{-5 * std::sqrt(0.5f), 0, -5 * std::sqrt(0.5f)}, {5 * std::sqrt(0.5f), 0, -5 * std::sqrt(0.5f)},
          {-5 * std::sqrt(0.5f), 0, 5 * std::sqrt(0.5f)}, {5 * std::sqrt(0.5f), 0, 5 * std::sqrt(0.5f)}}},
        {{2, 2, 2}, CloneAffector::GRID_TYPE_SPHERE,
         {{-corner, -corner, -corner}, {corner, -corner, -corner}, {-corner, corner, -corner}, {corner, corner, -corner},
          {-corner, -corner, corner}, {corner, -corner, corner}, {-corner, corner, corner}, {corner, corner, corner}}},
        {{3, 1, 1}, static_cast<CloneAffector::GridType>(5), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    };
    // One affector serves all the cases, so the loop must write the three counts and the type on
    // every pass, or a case would inherit values from the one before.
    CloneAffector& cloner = make<CloneAffector>();
    for (const Case& c : cases)
    {
        cloner.m_gridCount[0] = c.counts[0];
        cloner.m_gridCount[1] = c.counts[1];
        cloner.m_gridCount[2] = c.counts[2];
        cloner.m_gridType = c.type;
        const auto out = run(cloner, {glm::mat4(1.0f)});
        // The size check has to be fatal, since the loop below indexes both lists by the same k.
        ASSERT_EQ(out.size(), c.positions.size()) << c.counts[0] << c.counts[1] << c.counts[2];
        for (size_t k = 0; k < out.size(); ++k)
            ExpectMatrixNear(out[k], Translation(c.positions[k].x, c.positions[k].y, c.positions[k].z),
                             "grid cell " + std::to_string(k));
    }
}

// The output holds all clones of the first input before those of the second, so with three clones
// per input, k < 3 selects a, k / 3 is the input and k % 3 the clone.
TEST_F(AffectorsTest, PatternsLayOutEachInputAsItsOwnBlock)
{
    CloneAffector& cloner = make<CloneAffector>();
    const glm::mat4 a = Translation(10, 0, 0), b = Translation(0, 20, 0);

    // None: copies of input x T, input by input.
    cloner.m_cloningPattern = CloneAffector::CLONING_PATTERN_NONE;
    cloner.m_cloneCount = 3;
    cloner.m_matrix = Translation(0, 0, 1);
    auto out = run(cloner, {a, b});
    ASSERT_EQ(out.size(), 6u);
    for (UInt32 k = 0; k < 6; ++k)
        ExpectMatrixNear(out[k], (k < 3 ? a : b) * cloner.m_matrix, "none " + std::to_string(k));

    // Iterative: clone i is input x T^(i + 1).
    cloner.m_cloningPattern = CloneAffector::CLONING_PATTERN_ITERATIVE;
    // The step on x makes the power of T readable as a distance: k = 4 is clone 1 of b, so it is
    // moved by 2 and lands at (2, 20, 0).
    cloner.m_matrix = Translation(1, 0, 0);
    out = run(cloner, {a, b});
    ASSERT_EQ(out.size(), 6u);
    for (UInt32 k = 0; k < 6; ++k)
        ExpectMatrixNear(out[k], (k < 3 ? a : b) * Translation(float(k % 3 + 1), 0, 0), "iterative " + std::to_string(k));

    // A count of 0 or an unknown pattern makes no clone.
    cloner.m_cloneCount = 0;
    EXPECT_TRUE(run(cloner, {a}).empty());
    cloner.m_cloneCount = 3;
    cloner.m_cloningPattern = static_cast<CloneAffector::CloningPattern>(7);
    EXPECT_TRUE(run(cloner, {a}).empty());
}

// Clone k of four sits at k * 90 degrees on the circle but is turned by (k + 1) * 90, so its first
// in-plane axis points along the circle. In XY, clone 0 is at (2, 0, 0) with its x axis turned to
// +y.
TEST_F(AffectorsTest, RadialClonesSitOnTheCircleTurnedAlongIt)
{
    CloneAffector& cloner = make<CloneAffector>();
    cloner.m_cloningPattern = CloneAffector::CLONING_PATTERN_RADIAL;
    cloner.m_radius = 2.0f;
    cloner.m_cloneCount = 4;

    struct Case
    {
        CloneAffector::CloningPlane plane;
        glm::vec3 axis;
        glm::vec3 offsets[4];
    };
    // The start axis and the direction follow a right-handed turn about the listed axis. For XZ
    // that means starting at +z and moving towards +x.
    const Case cases[] = {
        {CloneAffector::CLONING_PLANE_XY, {0, 0, 1}, {{2, 0, 0}, {0, 2, 0}, {-2, 0, 0}, {0, -2, 0}}},
        {CloneAffector::CLONING_PLANE_YZ, {1, 0, 0}, {{0, 2, 0}, {0, 0, 2}, {0, -2, 0}, {0, 0, -2}}},
        {CloneAffector::CLONING_PLANE_XZ, {0, 1, 0}, {{0, 0, 2}, {2, 0, 0}, {0, 0, -2}, {-2, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        cloner.m_cloningPlane = c.plane;
        cloner.m_affectOrientation = true;
        auto out = run(cloner, {glm::mat4(1.0f)});
        ASSERT_EQ(out.size(), 4u);
        for (UInt32 k = 0; k < 4; ++k)
        {
            // glm::rotate multiplies on the right, so the clone turns about its own position and
            // the offset stays as listed.
            const glm::mat4 expected = glm::rotate(Translation(c.offsets[k].x, c.offsets[k].y, c.offsets[k].z),
                                                   (k + 1) * kPi / 2.0f, c.axis);
            ExpectMatrixNear(out[k], expected, "plane " + std::to_string(c.plane) + " clone " + std::to_string(k));
        }
        cloner.m_affectOrientation = false;
        out = run(cloner, {glm::mat4(1.0f)});
        // Clone 1 is checked because it would carry a half turn if the orientation were still
        // applied.
        ExpectMatrixNear(out[1], Translation(c.offsets[1].x, c.offsets[1].y, c.offsets[1].z), "position only");
    }

    // One clone sits at the centre, turned by a quarter.
    cloner.m_cloningPlane = CloneAffector::CLONING_PLANE_XY;
    cloner.m_affectOrientation = true;
    cloner.m_cloneCount = 1;
    auto out = run(cloner, {glm::mat4(1.0f)});
    ASSERT_EQ(out.size(), 1u);
    ExpectMatrixNear(out[0], glm::rotate(glm::mat4(1.0f), kPi / 2.0f, glm::vec3(0, 0, 1)), "single");

    // A plane value from nowhere: clones at the centre, unturned, never NaN.
    cloner.m_cloningPlane = static_cast<CloneAffector::CloningPlane>(9);
    cloner.m_cloneCount = 3;
    out = run(cloner, {glm::mat4(1.0f)});
    ASSERT_EQ(out.size(), 3u);
    ExpectMatrixNear(out[2], glm::mat4(1.0f), "unknown plane");
}

TEST_F(AffectorsTest, CountsBeyondTheLimitFailWithoutAllocating)
{
    ZorvaTest::LogCapture capture;
    CloneAffector& cloner = make<CloneAffector>();
    cloner.m_cloningPattern = CloneAffector::CLONING_PATTERN_GRID;
    // The product of the three counts is near 2^96, which overflows even 64 bits, so a limit check
    // on a wrapped product could not be relied on.
    cloner.m_gridCount[0] = cloner.m_gridCount[1] = cloner.m_gridCount[2] = 0xFFFFFFFFu;
    EXPECT_TRUE(run(cloner, {glm::mat4(1.0f)}, ERROR_CODE_INVALID_ARGUMENT).empty());
    cloner.m_cloningPattern = CloneAffector::CLONING_PATTERN_NONE;
    // The limit covers the clones of all inputs together: 70000 alone would fit, but two inputs
    // make 140000, more than 131072.
    cloner.m_cloneCount = 70000;
    EXPECT_TRUE(run(cloner, {glm::mat4(1.0f), glm::mat4(1.0f)}, ERROR_CODE_INVALID_ARGUMENT).empty());
    EXPECT_TRUE(capture.contains("exceed the limit of 131072"));
    // At the limit it still works.
    cloner.m_cloneCount = kMaxClonesPerEntity;
    // The limit is inclusive, and with a single input the clone count is also the total.
    EXPECT_EQ(run(cloner, {glm::mat4(1.0f)}).size(), kMaxClonesPerEntity);
}

TEST_F(AffectorsTest, TransformAffectorRepeatsOrAccumulates)
{
    TransformAffector& affector = make<TransformAffector>();
    affector.m_matrix = Translation(1, 0, 0);
    // The inputs differ in y while T moves along x, so a result built from the wrong input or the
    // wrong power of T shows up on its own axis.
    const std::vector<glm::mat4> in = {Translation(0, 1, 0), Translation(0, 2, 0), Translation(0, 3, 0)};
    auto out = run(affector, in);
    ASSERT_EQ(out.size(), 3u);
    for (UInt32 i = 0; i < 3; ++i)
        ExpectMatrixNear(out[i], in[i] * affector.m_matrix, "repeat");
    // Iterative: clone i is moved by i + 2, so the first clone gets T twice.
    affector.m_mode = TransformAffector::MODE_ITERATIVE;
    out = run(affector, in);
    for (UInt32 i = 0; i < 3; ++i)
        ExpectMatrixNear(out[i], in[i] * Translation(float(i + 2), 0, 0), "iterative " + std::to_string(i));
    // A mode from nowhere acts as repeat.
    affector.m_mode = static_cast<TransformAffector::Mode>(4);
    out = run(affector, in);
    ExpectMatrixNear(out[2], in[2] * affector.m_matrix, "unknown mode");
}

TEST_F(AffectorsTest, RandomizeVariesEachCloneWithinItsVariancesAndQuantizes)
{
    RandomizeAffector& randomize = make<RandomizeAffector>();
    randomize.m_matrix = Translation(0, 0, 3);
    // All 200 inputs are equal, so any difference between the outputs comes from the clone's index
    // and the seed.
    const std::vector<glm::mat4> in(200, Translation(1, 2, 3));

    // No variance has been set yet, so this relies on the defaults being zero.
    auto out = run(randomize, in);
    for (UInt32 i = 0; i < in.size(); ++i)
        ExpectMatrixNear(out[i], in[i] * randomize.m_matrix, "no variance");

    // Scale: one draw for the three axes, in [1, 2].
    randomize.m_sizeVariance = glm::vec3(1.0f);
    out = run(randomize, in);
    std::set<float> scales;
    for (const glm::mat4& m : out)
    {
        // The length of a basis column is the scale on that axis, whatever the rotation.
        const float sx = glm::length(glm::vec3(m[0]));
        EXPECT_GE(sx, 1.0f - 1e-6f);
        EXPECT_LE(sx, 2.0f + 1e-6f);
        EXPECT_NEAR(glm::length(glm::vec3(m[1])), sx, 1e-5f);
        EXPECT_NEAR(glm::length(glm::vec3(m[2])), sx, 1e-5f);
        scales.insert(sx);
    }
    // Table values can repeat, so the test asks for many distinct scales and not for 200.
    EXPECT_GT(scales.size(), 100u);
    // A negative variance only shrinks, down to 1 / 2.
    randomize.m_sizeVariance = glm::vec3(-1.0f);
    for (const glm::mat4& m : run(randomize, in))
    {
        EXPECT_LE(glm::length(glm::vec3(m[0])), 1.0f + 1e-6f);
        EXPECT_GE(glm::length(glm::vec3(m[0])), 0.5f - 1e-6f);
    }

    // Quantized x offsets: -10, -5, 0, 5 or 10 about input x T, and all of them occur.
    randomize.m_sizeVariance = glm::vec3(0.0f);
    randomize.m_positionVariance = glm::vec3(10.0f, 0.0f, 0.0f);
    // A quantize step of 0 leaves its axis unrounded. On x, draws from -10 to 10 snap to multiples
    // of 5, which leaves five possible values.
    randomize.m_positionQuantize = glm::vec3(5.0f, 0.0f, 0.0f);
    std::set<float> offsets;
    for (const glm::mat4& m : run(randomize, in))
    {
        // Taking off the input's x of 1 leaves the random offset, as T adds nothing on x. Small
        // whole numbers are exact in float, which lets the set be compared for equality below.
        offsets.insert(m[3].x - 1.0f);
        EXPECT_FLOAT_EQ(m[3].y, 2.0f);
        EXPECT_FLOAT_EQ(m[3].z, 6.0f);
    }
    EXPECT_EQ(offsets, (std::set<float>{-10.0f, -5.0f, 0.0f, 5.0f, 10.0f}));

    // The same seed and index give the same values every time; another seed others.
    randomize.m_positionQuantize = glm::vec3(0.0f);
    randomize.m_orientationVariance = glm::vec3(90.0f);
    const auto first = run(randomize, in);
    const auto again = run(randomize, in);
    // The runs above used the default seed, so this value must differ from that default for the
    // comparison to mean anything.
    randomize.m_seed = 12;
    const auto reseeded = run(randomize, in);
    UInt32 differing = 0;
    for (UInt32 i = 0; i < in.size(); ++i)
    {
        // Equality is exact here, because the same table entries go through the same arithmetic.
        EXPECT_EQ(first[i], again[i]);
        differing += first[i] != reseeded[i];
    }
    // The margin allows a few clones to draw the same values under both seeds.
    EXPECT_GT(differing, 190u);
}

TEST_F(AffectorsTest, DecimateScalesARandomShareToZero)
{
    DecimateAffector& decimate = make<DecimateAffector>();
    decimate.m_matrix = Translation(0, 7, 0);
    const UInt32 n = 1000;
    const std::vector<glm::mat4> in(n, Translation(1, 0, 0));
    // Returns how many clones should be dropped at this amount. The per-clone comparison inside
    // ties that prediction to the real output.
    auto decimatedCount = [&](float amount) {
        decimate.m_decimateAmount = amount;
        const auto out = run(decimate, in);
        // Dropped clones stay in the list, so index i still means the same clone on both sides.
        EXPECT_EQ(out.size(), n);
        UInt32 zero = 0;
        for (UInt32 i = 0; i < n; ++i)
        {
            // Kept: input x T; dropped: zero size at T's translation, exactly when amount > r(i).
            const bool dropped = amount > CloningSystem::Random(i, decimate.m_seed);
            // The last column is the input's x of 1 plus T's y of 7, with w kept at 1. Only the
            // three basis columns become zero.
            const glm::mat4 expected = dropped ? glm::mat4(glm::vec4(0), glm::vec4(0), glm::vec4(0), glm::vec4(1, 7, 0, 1))
                                               : in[i] * decimate.m_matrix;
            EXPECT_EQ(out[i], expected) << i;
            zero += dropped;
        }
        return zero;
    };
    // The comparison is strict and table values start at 0, so an amount of 0 drops nothing.
    EXPECT_EQ(decimatedCount(0.0f), 0u);
    EXPECT_GE(decimatedCount(1.0f), n - 1); // all but an index whose table value is exactly 1
    // Table values average about 0.5, so about 500 of 1000 are expected, and the wide bounds leave
    // room for how the indices fall.
    const UInt32 half = decimatedCount(0.5f);
    EXPECT_GT(half, 400u);
    EXPECT_LT(half, 600u);
}
