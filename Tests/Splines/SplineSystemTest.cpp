// The spline system: points in priority order become Bezier segments with their rolls, and a
// curve evaluates to a position and a rolled frame.
#include "Framework/Scene/Scene.h"
#include "Framework/Splines/CurveBuffer.h"
#include "Framework/Splines/Splines.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace Framework;
using namespace Framework::Splines;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Compares each component on its own with an absolute tolerance, and a NaN fails too. The checks
// are non-fatal, so one call can report all three axes, each labelled with what.
void ExpectNear(const glm::dvec3& actual, const glm::dvec3& expected, const char* what, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

class SplineSystemTest : public ::testing::Test
{
protected:
    void SetUp() override { m_curve = m_scene.createObject<Curve>(); }

    // Creates the point under the curve's id, the key the tests later look up in m_components,
    // then fills it in. The w of the tangent is the roll in radians. Nothing reaches the curve's
    // segments until the next m_system.update.
    SplinePoint* addPoint(const ObjectRef<Curve>& curve, glm::vec3 position, glm::vec4 tangent, float priority)
    {
        SplinePoint* point = m_system.createComponent<SplinePoint>(curve->m_id, curve);
        EXPECT_NE(point, nullptr);
        // The check above is an EXPECT because a fatal ASSERT needs a function returning void, so
        // a failed creation comes through here and must not be dereferenced.
        if (point)
        {
            point->m_point = position;
            point->m_tangent = tangent;
            point->m_priority = priority;
        }
        return point;
    }

    // The straight segment of the edge cases: (0,0,0) to (3,0,0), tangents (3,0,0), rolls given.
    void buildStraightCurve(float startRoll = 0.0f, float endRoll = 0.0f)
    {
        addPoint(m_curve, glm::vec3(0.0f), glm::vec4(3.0f, 0.0f, 0.0f, startRoll), 0.0f);
        addPoint(m_curve, glm::vec3(3.0f, 0.0f, 0.0f), glm::vec4(3.0f, 0.0f, 0.0f, endRoll), 1.0f);
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
        ASSERT_EQ(m_curve->m_segments.size(), 1u);
    }

    Scene m_scene;
    SplineSystem m_system; // after the scene: its components observe the scene's curves
    // Declared last, so destroyed first: the reference is let go while both the system and the
    // scene still exist.
    ObjectRef<Curve> m_curve;
};
} // namespace

TEST_F(SplineSystemTest, TwoPointsMakeOneSegmentWithThirdTangentControlPoints)
{
    buildStraightCurve(0.25f, 0.5f);
    const CurveSegment& segment = m_curve->m_segments[0];
    // The inner control points lie a third of a tangent from their ends: 0 + 3/3 = 1 and 3 - 3/3 =
    // 2. With the ends at 0 and 3, point i therefore sits at x = i.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(segment.m_points[i], glm::vec3(float(i), 0.0f, 0.0f)) << i;
    ASSERT_EQ(m_curve->m_segmentParameters.size(), 1u);
    // One pair per segment: x is the roll of its start point, y that of its end point.
    EXPECT_EQ(m_curve->m_segmentParameters[0], glm::vec2(0.25f, 0.5f));

    // The buffer form the shaders read: the count, then the x, y and z rows of the segment.
    std::vector<glm::vec4> buffer(GetCurveBufferSize(m_curve.get()));
    // One vec4 for the count plus three rows for the single segment.
    ASSERT_EQ(buffer.size(), 4u);
    WriteCurveBuffer(m_curve.get(), buffer.data());
    // The count is stored as the bits of an integer in a float lane, so it has to be read back by
    // bit_cast; a numeric conversion would not give 1.
    EXPECT_EQ(std::bit_cast<UInt32>(buffer[0].x), 1u);
    // A row holds one coordinate of all four control points, so this is x across the segment and
    // not a single point.
    EXPECT_EQ(buffer[1], glm::vec4(0.0f, 1.0f, 2.0f, 3.0f));
    EXPECT_EQ(buffer[2], glm::vec4(0.0f));
}

TEST_F(SplineSystemTest, EvaluatesPositionAndFrameWithTheParameterWrappedAroundTheSegments)
{
    buildStraightCurve();
    struct Case
    {
        float t;
        double x;
    };
    // One segment: t = -0.25 is u = 0.75, t = 1 the start again; a t far out or not finite
    // ends (the rest frame at the origin for the latter).
    const Case cases[] = {{0.5f, 1.5}, {0.0f, 0.0}, {-0.25f, 2.25}, {1.0f, 0.0}, {2.5f, 1.5}, {-1e30f, 0.0}};
    // The control points are evenly spaced, so x = 3u, where u is t less its floor: 2.5 gives u =
    // 0.5 and x = 1.5. A float as large as -1e30 has no fraction, so it lands on the start.
    for (const Case& c : cases)
    {
        const CurveFrame frame = SplineSystem::evaluate(m_curve.get(), c.t);
        SCOPED_TRACE(c.t);
        ExpectNear(frame.m_position, glm::dvec3(c.x, 0.0, 0.0), "position");
        ExpectNear(frame.m_tangent, glm::dvec3(1.0, 0.0, 0.0), "tangent");
        ExpectNear(frame.m_binormal, glm::dvec3(0.0, 0.0, 1.0), "binormal");
        // The normal is binormal cross tangent: +Z cross +X gives +Y.
        ExpectNear(frame.m_normal, glm::dvec3(0.0, 1.0, 0.0), "normal");
    }
    for (const float t : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()})
    {
        const CurveFrame frame = SplineSystem::evaluate(m_curve.get(), t);
        // Compared exactly: a NaN leaking into the position would be unequal to zero and fail.
        EXPECT_EQ(frame.m_position, glm::dvec3(0.0)) << t;
        EXPECT_EQ(frame.m_binormal, glm::dvec3(0.0, 0.0, 1.0)) << t;
    }
    // A null curve is accepted and gives the same rest frame, with its tangent along +X.
    const CurveFrame empty = SplineSystem::evaluate(nullptr, 0.5f);
    EXPECT_EQ(empty.m_tangent, glm::dvec3(1.0, 0.0, 0.0));
    EXPECT_EQ(empty.m_normal, glm::dvec3(0.0, 1.0, 0.0));
}

TEST_F(SplineSystemTest, RollTurnsTheFrameAboutTheTangent)
{
    buildStraightCurve(0.0f, float(kPi / 2.0));
    // Halfway the roll is pi/4, right-handed about +X.
    const CurveFrame frame = SplineSystem::evaluate(m_curve.get(), 0.5f);
    // Both the sine and the cosine of pi/4. Turning +Z about +X by an angle a gives (0, -sin a,
    // cos a), and +Y gives (0, cos a, sin a), hence the signs below.
    const double h = std::sqrt(0.5);
    ExpectNear(frame.m_tangent, glm::dvec3(1.0, 0.0, 0.0), "tangent");
    ExpectNear(frame.m_binormal, glm::dvec3(0.0, -h, h), "binormal");
    ExpectNear(frame.m_normal, glm::dvec3(0.0, h, h), "normal");
}

TEST_F(SplineSystemTest, DegenerateSegmentsStillGiveAnOrthonormalFrame)
{
    // Two ways a frame can lose its direction: a tangent along +Y has no cross product with +Y to
    // normalise, and a curve whose points coincide with zero tangents has no derivative at all.
    const ObjectRef<Curve> vertical = m_scene.createObject<Curve>();
    const ObjectRef<Curve> still = m_scene.createObject<Curve>();
    addPoint(vertical, glm::vec3(0.0f), glm::vec4(0.0f, 3.0f, 0.0f, 0.0f), 0.0f);
    addPoint(vertical, glm::vec3(0.0f, 3.0f, 0.0f), glm::vec4(0.0f, 3.0f, 0.0f, 0.0f), 1.0f);
    addPoint(still, glm::vec3(1.0f), glm::vec4(0.0f), 0.0f);
    addPoint(still, glm::vec3(1.0f), glm::vec4(0.0f), 1.0f);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);

    for (const Curve* curve : {vertical.get(), still.get()})
    {
        const CurveFrame frame = SplineSystem::evaluate(curve, 0.5f);
        for (const glm::dvec3& axis : {frame.m_tangent, frame.m_binormal, frame.m_normal})
            EXPECT_NEAR(glm::length(axis), 1.0, 1e-9);
        EXPECT_NEAR(glm::dot(frame.m_tangent, frame.m_binormal), 0.0, 1e-9);
        EXPECT_NEAR(glm::dot(frame.m_tangent, frame.m_normal), 0.0, 1e-9);
        // This fixes the handedness, and also covers the one pair not dotted above, since a cross
        // product is perpendicular to both its factors.
        ExpectNear(glm::cross(frame.m_binormal, frame.m_tangent), frame.m_normal, "right-handed");
    }
    ExpectNear(SplineSystem::evaluate(vertical.get(), 0.5f).m_tangent, glm::dvec3(0.0, 1.0, 0.0), "up the curve");
    ExpectNear(SplineSystem::evaluate(still.get(), 0.5f).m_tangent, glm::dvec3(1.0, 0.0, 0.0), "rest tangent");
}

TEST_F(SplineSystemTest, PointsAreChainedByPriorityEqualOnesInTheOrderTheyCame)
{
    // Priorities 2, 0, 1, then two more of priority 3: x gives the expected place in the chain.
    addPoint(m_curve, glm::vec3(2.0f, 0.0f, 0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 2.0f);
    addPoint(m_curve, glm::vec3(0.0f, 0.0f, 0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 0.0f);
    addPoint(m_curve, glm::vec3(1.0f, 0.0f, 0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 1.0f);
    addPoint(m_curve, glm::vec3(3.0f, 0.0f, 0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 3.0f);
    addPoint(m_curve, glm::vec3(4.0f, 0.0f, 0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 3.0f);
    for (int frame = 0; frame < 2; ++frame) // sorting again keeps the order
    {
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
        // Five points chain into four segments, each sharing its end with the start of the next.
        ASSERT_EQ(m_curve->m_segments.size(), 4u);
        for (UInt32 k = 0; k < 4; ++k)
        {
            // Segment k runs from x = k to k + 1. The last one, 3 to 4, joins the two points of
            // equal priority, so swapping them would turn it round and also change the end of
            // segment 2.
            EXPECT_EQ(m_curve->m_segments[k].m_points[0].x, float(k)) << k;
            EXPECT_EQ(m_curve->m_segments[k].m_points[3].x, float(k + 1)) << k;
        }
    }
}

TEST_F(SplineSystemTest, ACurveLosingItsPointsIsEmptiedAndItsLengthKept)
{
    const ObjectRef<Curve> other = m_scene.createObject<Curve>();
    // A value no calculation would give, as the points are only about 1.73 apart, so finding it
    // again at the end shows that update neither computes nor clears the length.
    m_curve->m_splineLength = 25.0f;
    SplinePoint* first = addPoint(m_curve, glm::vec3(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 0.0f);
    SplinePoint* second = addPoint(m_curve, glm::vec3(1.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 1.0f);
    addPoint(other, glm::vec3(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 0.0f);
    addPoint(other, glm::vec3(1.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 1.0f);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    ASSERT_EQ(m_curve->m_segments.size(), 1u);

    // Released by its node: one point left, so no segment.
    second->m_object = ObjectRef<Curve>();
    // Clearing m_object only marks the point as released; this update takes it out of the chain
    // and rebuilds the segments.
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(m_curve->m_segments.size(), 0u);
    EXPECT_EQ(m_curve->m_segmentParameters.size(), 0u);
    EXPECT_EQ(SplineSystem::evaluate(m_curve.get(), 0.5f).m_position, glm::dvec3(0.0));

    first->m_object = ObjectRef<Curve>();
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(m_system.m_components.find(m_curve->m_id), nullptr) << "the empty list is dropped";
    // The curve must stay empty even though the system no longer has a list for it.
    EXPECT_EQ(m_curve->m_segments.size(), 0u);
    EXPECT_EQ(m_curve->m_splineLength, 25.0f);
    EXPECT_EQ(other->m_segments.size(), 1u) << "other curves keep theirs";

    // A destroyed curve takes its points with it; release empties what is left.
    m_scene.destroyObject(other);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    // The first curve's list went earlier, so dropping the destroyed curve's list leaves none.
    EXPECT_EQ(m_system.m_components.size(), 0u);

    const ObjectRef<Curve> kept = m_scene.createObject<Curve>();
    addPoint(kept, glm::vec3(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 0.0f);
    addPoint(kept, glm::vec3(1.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 1.0f);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    // Makes sure there is a segment to lose, otherwise the check after release would prove
    // nothing.
    ASSERT_EQ(kept->m_segments.size(), 1u);
    m_system.release();
    EXPECT_EQ(kept->m_segments.size(), 0u);
    EXPECT_EQ(m_system.m_components.size(), 0u);
}

TEST_F(SplineSystemTest, CreationNeedsRoomInTheCurvesList)
{
    // The pool refuses a block: no component and no entry appended.
    using Pool = BlockPool<SplinePoint>;
    // The pool's state is static and shared by every test in the process, so it is saved here and
    // put back straight after the one refused call.
    void* const head = Pool::s_head;
    const UInt32 chunkCount = Pool::s_chunkCount;
    Pool::s_head = nullptr;
    // Both settings are needed: no free block to hand out, and a chunk count past the limit so
    // that no new chunk can be added.
    Pool::s_chunkCount = Pool::kMaxChunkIndex + 1;
    // Non-fatal on purpose: a fatal check would return before the pool is restored.
    EXPECT_EQ(m_system.createComponent<SplinePoint>(m_curve->m_id, m_curve), nullptr);
    Pool::s_head = head;
    Pool::s_chunkCount = chunkCount;
    const ComponentList* list = m_system.m_components.find(m_curve->m_id);
    // Either outcome is fine, no list at all or one left empty; what matters is that no null entry
    // is in it.
    EXPECT_TRUE(list == nullptr || list->isEmpty());

    // The same call now succeeds, so the refusal left the curve's list usable.
    SplinePoint* point = m_system.createComponent<SplinePoint>(m_curve->m_id, m_curve);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->m_scene, &m_scene);
    EXPECT_EQ(point->m_system, &m_system);
    // A new point starts with a unit tangent along +X and no roll.
    EXPECT_EQ(point->m_tangent, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
}
