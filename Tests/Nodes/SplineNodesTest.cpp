// Spline and spline point nodes: the Curve of a spline node, and the points its point nodes keep
// on it through the spline system.
#include "Framework/Runtime/SplineNodes.h"
#include "Framework/Splines/Splines.h"
#include "Support/NodeTestKit.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <iterator>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
// A point node connected to a spline node keeps one SplinePoint component for that spline, found
// by the handle of the spline's Curve. Running a frame makes or updates the curve, places the
// components with the spline's matrix, and lets the spline system join them into the curve's
// segments. The tests therefore set up nodes and links first, run a frame, and then read either a
// point's components or the curve. The tangent test is the exception: it calls the point's
// computation directly and needs no frame.
std::vector<PropertyRow> SplineRows()
{
    // The length takes index 0, so the transform rows start at 1. The point node has no row of its
    // own, and its transform rows start at 0.
    std::vector<PropertyRow> rows = {{0, "m_splineLength", "float", "10"}};
    for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(1))
        rows.push_back(row);
    return rows;
}

const PropertyTable kSplineNode("Runtime::SplineNode", SplineRows());
const PropertyTable kSplinePointNode("Runtime::SplinePointNode", ZorvaTest::TransformPropertyRows(0));

// The tolerance is absolute, since a rotation leaves tiny remainders where zero is expected. At
// 1e-5 it still tells the tangent's floor of 0.0001 from zero.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " " << i;
}

// A new fixture object is made for each test, so each starts with its own runtime and one
// unconnected spline. The nodes belong to m_kit, and the pointers to them are good while it lives.
class SplineNodesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_spline = m_kit.create<SplineNode>();
        ASSERT_NE(m_spline, nullptr);
    }

    // Uses EXPECT instead of ASSERT because gtest's ASSERT macros can't be used in a function that
    // returns a value. It may therefore return null, and callers have to check. Points made
    // without a priority all get 0, which leaves their order to the tie rule.
    SplinePointNode* addPoint(SplineNode& spline, glm::vec3 translate, float priority = 0.0f)
    {
        auto* point = m_kit.create<SplinePointNode>();
        EXPECT_NE(point, nullptr);
        if (point)
        {
            m_kit.connect(*point, spline);
            point->m_translate = translate;
            point->m_priority = priority;
        }
        return point;
    }

    // Searches by the curve's present handle, so it is meant to be called after the frame that
    // made the curve. Null means that the node keeps no point for that spline.
    const Splines::SplinePoint* pointOn(const SplinePointNode& node, const SplineNode& spline) const
    {
        return ZorvaTest::FindComponent(node.m_components, spline.m_curveObject.m_handle);
    }

    NodeTestRuntime m_kit;
    SplineNode* m_spline = nullptr;
};
} // namespace

TEST_F(SplineNodesTest, TheSplineNodeKeepsACurveWithItsLengthNeverNegative)
{
    struct Case
    {
        float length, written;
    };
    const Case cases[] = {{10.0f, 10.0f}, {-3.0f, 0.0f}, {25.5f, 25.5f}};
    double frame = 1.0;
    for (const Case& c : cases)
    {
        m_spline->m_splineLength = c.length;
        ASSERT_EQ(m_kit.runFrame(frame++), 0);
        ASSERT_TRUE(m_spline->m_curveObject.isValid());
        EXPECT_EQ(m_spline->m_curveObject->m_splineLength, c.written) << c.length;
    }
    // Three changes of length must leave one curve alive, not one for each change. Disabling the
    // spline node then releases that one too.
    EXPECT_EQ(m_kit.objectCount<Curve>(), 1u);
    m_spline->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(frame++), 0);
    EXPECT_EQ(m_kit.objectCount<Curve>(), 0u);
}

TEST_F(SplineNodesTest, APointTakesItsTangentFromItsRotationAndZScaleWithAFloorOnBoth)
{
    struct Case
    {
        glm::vec3 rotate, scale;
        glm::vec4 expected; // tangent, roll
    };
    const float halfPi = 3.1415927f / 2.0f;
    // The tangent starts along X, is turned by the rotation and takes its length from the z scale;
    // the roll is the x rotation in radians. A turn of 90 degrees about X leaves the direction
    // alone, so with z scale 3 the result is (3, 0, 0) and a roll of half pi. With 45 degrees
    // about Z and length 2, x and y are both 2 times 0.7071, or 1.4142.
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0}},
        // About Y turns the tangent to -Z; its x, about zero, is kept at +0.0001.
        {{0, 90, 0}, {1, 1, 1}, {0.0001f, 0, -1, 0}},
        {{0, 0, 90}, {1, 1, 1}, {0.0001f, 1, 0, 0}},
        {{0, 0, -90}, {1, 1, 1}, {-0.0001f, -1, 0, 0}},
        {{90, 0, 0}, {1, 1, 3}, {3, 0, 0, halfPi}},
        // A zero or tiny length becomes 0.0001 with its sign.
        {{0, 0, 0}, {1, 1, 0}, {0.0001f, 0, 0, 0}},
        {{0, 0, 0}, {1, 1, -1e-6f}, {-0.0001f, 0, 0, 0}},
        {{0, 0, 45}, {1, 1, 2}, {1.4142135f, 1.4142135f, 0, 0}},
    };
    auto* point = addPoint(*m_spline, glm::vec3(0.0f));
    ASSERT_NE(point, nullptr);
    for (const Case& c : cases)
    {
        point->m_rotate = c.rotate;
        point->m_scale = c.scale;
        // The identity matrix leaves the point's own tangent, with nothing added by a spline's
        // transform.
        const glm::vec4 tangent = point->computeSplinePoint(glm::mat4(1.0f));
        // The tolerance is a hundredth of the 0.0001 floor, so a missing floor or a wrong sign on
        // it fails.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(tangent[i], c.expected[i], 1e-6f) << c.rotate.x << "," << c.rotate.y << "," << c.rotate.z
                                                           << " scale z " << c.scale.z << " [" << i << "]";
    }
}

// One point is connected to two splines with different transforms. The results must differ, so a
// component shared between the splines, or one placed by the wrong matrix, is caught.
TEST_F(SplineNodesTest, PointsArePlacedByTheMatrixOfEachSplineTheyAreConnectedTo)
{
    auto* second = m_kit.create<SplineNode>();
    ASSERT_NE(second, nullptr);
    auto* point = addPoint(*m_spline, glm::vec3(1.0f, 0.0f, 0.0f));
    ASSERT_NE(point, nullptr);
    m_kit.connect(*point, *second);
    m_spline->m_translate = glm::vec3(0.0f, 5.0f, 0.0f);
    second->m_scale = glm::vec3(2.0f);
    second->m_rotate = glm::vec3(0.0f, 0.0f, 90.0f);
    point->m_rotate = glm::vec3(30.0f, 0.0f, 0.0f);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    ASSERT_EQ(point->m_components.size(), 2u);
    const Splines::SplinePoint* onFirst = pointOn(*point, *m_spline);
    const Splines::SplinePoint* onSecond = pointOn(*point, *second);
    ASSERT_TRUE(onFirst && onSecond);
    ExpectNear(onFirst->m_point, glm::vec3(1.0f, 5.0f, 0.0f), "translated spline");
    ExpectNear(glm::vec3(onFirst->m_tangent), glm::vec3(1.0f, 0.0f, 0.0f), "translated spline's tangent");
    // Scaled by 2 and turned 90 degrees about Z: position and tangent turn and double.
    ExpectNear(onSecond->m_point, glm::vec3(0.0f, 2.0f, 0.0f), "scaled and turned spline");
    // The point's tangent (1, 0, 0) doubles to (2, 0, 0) and turns to (0, 2, 0). The x of 0.0001
    // shows that the floor is applied after the spline's matrix, as the point's own tangent had an
    // x of 1.
    ExpectNear(glm::vec3(onSecond->m_tangent), glm::vec3(0.0001f, 2.0f, 0.0f), "scaled and turned tangent");
    EXPECT_NEAR(onSecond->m_tangent.w, 30.0f * 3.1415927f / 180.0f, 1e-7f) << "the roll is the point's own";
}

// The points are created in the order last, first, middle, so a chain that followed creation order
// instead of priority would fail.
TEST_F(SplineNodesTest, TheSplineSystemChainsThePointsOfTheFrameInPriorityOrder)
{
    auto* last = addPoint(*m_spline, glm::vec3(3.0f, 0.0f, 0.0f), 2.0f);
    auto* first = addPoint(*m_spline, glm::vec3(0.0f), 0.0f);
    auto* middle = addPoint(*m_spline, glm::vec3(1.0f, 1.0f, 0.0f), 1.0f);
    ASSERT_TRUE(last && first && middle);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // This pointer is read again after the next two frames, which works because the spline node
    // stays enabled through them. It is not used once that node is disabled.
    const Curve* curve = m_spline->m_curveObject.get();
    ASSERT_NE(curve, nullptr);
    // Three points make two segments. Entry 0 of a segment is where it starts and entry 3 where it
    // ends, so the middle point ends the first segment.
    ASSERT_EQ(curve->m_segments.size(), 2u);
    EXPECT_EQ(curve->m_segments[0].m_points[0], glm::vec3(0.0f));
    EXPECT_EQ(curve->m_segments[0].m_points[3], glm::vec3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(curve->m_segments[1].m_points[3], glm::vec3(3.0f, 0.0f, 0.0f));

    // A changed priority reorders at the next update; a disabled point leaves the curve.
    middle->m_priority = 5.0f;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    // Priority 5 puts the middle point behind the one with priority 2, so it now ends the chain.
    EXPECT_EQ(curve->m_segments[1].m_points[3], glm::vec3(1.0f, 1.0f, 0.0f));
    middle->m_isEnabled = false;
    last->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    // A single point is left, and a segment needs two.
    EXPECT_EQ(curve->m_segments.size(), 0u);
    EXPECT_TRUE(middle->m_components.empty());

    // Without its curve (the spline node disabled) a point keeps nothing for that spline.
    m_spline->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    // This point is still enabled and connected; its component goes because the curve it belonged
    // to has gone.
    EXPECT_TRUE(first->m_components.empty());
    EXPECT_EQ(m_kit.m_runtime.m_splineSystem.m_components.size(), 0u);
}

TEST_F(SplineNodesTest, OnlySplineNodesTakePoints)
{
    auto* point = addPoint(*m_spline, glm::vec3(0.0f));
    auto* other = m_kit.create<SplinePointNode>();
    ASSERT_TRUE(point && other);
    m_kit.connect(*point, *other); // a spline component, not a spline
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    EXPECT_EQ(point->m_components.size(), 1u);
    EXPECT_NE(pointOn(*point, *m_spline), nullptr);
}

// Points of equal priority follow their order in the project, so a point that opens late, or is
// switched off and on again, takes back its place in the chain instead of joining at its end.
TEST_F(SplineNodesTest, PointsOfEqualPriorityKeepTheirProjectOrderWhenTheyComeBack)
{
    struct Case
    {
        const char* name;
        Int32 middleOpens;        // first frame of the middle point's range
        Int32 firstOff, firstOn;  // the first point is switched off over [firstOff, firstOn)
        Int32 middleOff, middleOn; // the same for the middle point
    };
    // Equal off and on frames give an empty range, so 0 and 0 mean never off, while 15 and 26 mean
    // frames 15 to 25. In the last case the third point is alone from 15, the middle one joins at
    // 20 and the first returns at 26. Appending them as they arrive would give 2 1 0.
    const Case cases[] = {
        {"from the start", 0, 0, 0, 0, 0},
        {"middle opens at 20", 20, 0, 0, 0, 0},
        {"middle off from 15 to 25", 0, 0, 0, 15, 26},
        {"middle opens at 20, first off from 15 to 25", 20, 15, 26, 0, 0},
    };
    // The x of each place is the point's position in creation order, which lets the check below
    // read the chain as digits.
    const glm::vec3 places[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}};
    struct Run
    {
        SplineNode* spline;
        SplinePointNode* points[3];
    };
    std::vector<Run> runs;
    for (size_t c = 0; c < std::size(cases); ++c)
    {
        // All four splines live in one runtime and go through the same frames, so the points of
        // one must not disturb the order of another.
        Run run{c == 0 ? m_spline : m_kit.create<SplineNode>(), {}};
        ASSERT_NE(run.spline, nullptr);
        for (int p = 0; p < 3; ++p)
        {
            run.points[p] = addPoint(*run.spline, places[p]);
            ASSERT_NE(run.points[p], nullptr);
        }
        m_kit.recordOf(*run.points[1]).m_firstRange.m_start = cases[c].middleOpens;
        runs.push_back(run);
    }

    for (int frame = 1; frame <= 60; ++frame)
    {
        for (size_t c = 0; c < std::size(cases); ++c)
        {
            const Case& k = cases[c];
            runs[c].points[0]->m_isEnabled = !(k.firstOff <= frame && frame < k.firstOn);
            runs[c].points[1]->m_isEnabled = !(k.middleOff <= frame && frame < k.middleOn);
        }
        ASSERT_EQ(m_kit.runFrame(frame), 0);
        // The last change comes at frame 26. Frame 40 checks the settled order and frame 60 that
        // it stays so.
        if (frame != 40 && frame != 60)
            continue;
        for (size_t c = 0; c < std::size(cases); ++c)
        {
            SCOPED_TRACE(std::string(cases[c].name) + " at frame " + std::to_string(frame));
            const Curve* curve = runs[c].spline->m_curveObject.get();
            ASSERT_NE(curve, nullptr);
            // The chain's points by their x: 0, 1, 2 is the project's order.
            std::string chain;
            // Each segment gives its start and the last one adds its end, so two segments read "0
            // 1 2". A missing point changes the text as well as a wrong order does.
            for (const CurveSegment& segment : curve->m_segments)
                chain += std::to_string(int(segment.m_points[0].x)) + " ";
            if (!curve->m_segments.isEmpty())
                chain += std::to_string(int(curve->m_segments[curve->m_segments.size() - 1].m_points[3].x));
            EXPECT_EQ(chain, "0 1 2");
        }
    }
}
