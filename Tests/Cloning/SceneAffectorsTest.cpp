// The affectors that read other scene objects (a curve, target instances, a camera) and the code
// affector, on hand-made clone lists.
#include "Framework/Cloning/CodeAffector.h"
#include "Framework/Cloning/RaytracedScatter.h"
#include "Framework/Cloning/SceneAffectors.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Splines/Splines.h"
#include "AffectorFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Cloning;
using ZorvaTest::ExpectMatrixNear;
using ZorvaTest::Translation;

namespace
{
void ExpectVectorNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what, float tolerance = 1e-4f)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

class SceneAffectorsTest : public ZorvaTest::AffectorFixture
{
protected:
    // A straight curve along x from 0 to 4 in four segments, with the given length.
    ObjectRef<Curve> makeStraightCurve(float length)
    {
        const ObjectRef<Curve> curve = m_scene.createObject<Curve>();
        for (int k = 0; k < 4; ++k)
        {
            const float x = static_cast<float>(k);
            curve->m_segments.pushBack({{glm::vec3(x, 0, 0), glm::vec3(x + 1.0f / 3.0f, 0, 0),
                                         glm::vec3(x + 2.0f / 3.0f, 0, 0), glm::vec3(x + 1.0f, 0, 0)}});
            curve->m_segmentParameters.pushBack(glm::vec2(0.0f));
        }
        curve->m_splineLength = length;
        return curve;
    }

    ObjectRef<Instance> addTarget(const glm::vec3& position, float halfSize)
    {
        const ObjectRef<Mesh> mesh = m_scene.createObject<Mesh>();
        mesh->m_boundsMin = glm::vec3(-halfSize);
        mesh->m_boundsMax = glm::vec3(halfSize);
        Instance record;
        record.m_mesh = mesh;
        record.m_transform = m_scene.createObject<Transform>();
        record.m_transform->m_matrix = Translation(position.x, position.y, position.z);
        return m_scene.createObject<Instance>(&record);
    }
};
} // namespace

TEST_F(SceneAffectorsTest, SplineWithoutACurveActsAsATransform)
{
    SplineAffector& spline = make<SplineAffector>();
    spline.m_matrix = Translation(0, 3, 0);
    spline.m_cloneToSpline = true;
    const auto out = run(spline, {Translation(1, 0, 0), Translation(2, 0, 0)});
    ASSERT_EQ(out.size(), 2u);
    ExpectMatrixNear(out[1], Translation(2, 3, 0), "no curve");
}

TEST_F(SceneAffectorsTest, SplineSpreadsClonesAlongTheCurveAndWrapsOrDropsThoseOffIt)
{
    SplineAffector& spline = make<SplineAffector>();
    spline.m_curve = makeStraightCurve(2.0f);
    spline.m_cloneToSpline = true;
    spline.m_cloneCount = 5;
    spline.m_cloneExtents = 0.5f;
    spline.m_affectOrientation = false;
    // Spacing 0.125 over a length of 2 in 4 segments: parameters -0.5, -0.25, 0, 0.25 and 0.5.
    const float parameters[5] = {-0.5f, -0.25f, 0.0f, 0.25f, 0.5f};
    for (bool loop : {true, false})
    {
        spline.m_loopAround = loop;
        const auto out = run(spline, {Translation(0, 0, 10)});
        ASSERT_EQ(out.size(), 5u);
        for (int i = 0; i < 5; ++i)
        {
            const std::string what = (loop ? "looping clone " : "open clone ") + std::to_string(i);
            if (!loop && parameters[i] < 0.0f)
            {
                EXPECT_EQ(out[i], glm::mat4(glm::vec4(0), glm::vec4(0), glm::vec4(0), glm::vec4(0, 0, 0, 1))) << what;
                continue;
            }
            // A negative parameter counts back from the curve's end at x = 4.
            const float x = parameters[i] < 0.0f ? 4.0f + parameters[i] : parameters[i];
            ExpectMatrixNear(out[i], Translation(x, 0, 10), what);
        }
    }
    // One clone sits at the offset.
    spline.m_cloneCount = 1;
    spline.m_offset = 1.0f;
    const auto single = run(spline, {glm::mat4(1.0f)});
    ASSERT_EQ(single.size(), 1u);
    ExpectMatrixNear(single[0], Translation(2, 0, 0), "single clone at offset 1 of length 2");
}

TEST_F(SceneAffectorsTest, SplineOrientsClonesWithTheCurveFrame)
{
    SplineAffector& spline = make<SplineAffector>();
    spline.m_curve = makeStraightCurve(4.0f);
    spline.m_offset = 1.5f;
    const auto out = run(spline, {glm::mat4(1.0f)});
    ASSERT_EQ(out.size(), 1u);
    const Splines::CurveFrame frame = Splines::SplineSystem::evaluate(spline.m_curve.get(), 1.5f);
    ExpectVectorNear(glm::vec3(out[0][3]), glm::vec3(frame.m_position), "position");
    // The clone's z axis runs along the tangent and its y axis along the normal.
    ExpectVectorNear(glm::vec3(out[0][2]), glm::vec3(frame.m_tangent), "z along the tangent");
    ExpectVectorNear(glm::vec3(out[0][1]), glm::vec3(frame.m_normal), "y along the normal");
    EXPECT_NEAR(glm::length(glm::vec3(out[0][0])), 1.0f, 1e-5f);
}

TEST_F(SceneAffectorsTest, LookAtTurnsEachCloneTowardsTheTargetsCentre)
{
    LookAtAffector& lookAt = make<LookAtAffector>();
    lookAt.m_matrix = Translation(0, 0, 0);
    // Without targets: input x T.
    auto out = run(lookAt, {Translation(1, 2, 3)});
    ExpectMatrixNear(out[0], Translation(1, 2, 3), "no targets");

    // Two boxes whose union is centred at (0, 0, -10).
    lookAt.m_targets.pushBack(addTarget(glm::vec3(-2, 0, -10), 1.0f));
    lookAt.m_targets.pushBack(addTarget(glm::vec3(2, 0, -10), 1.0f));
    struct Case
    {
        glm::vec3 clone;
        glm::vec3 back; // the clone's z axis points away from the target
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 1}},
        {{10, 0, -10}, {1, 0, 0}},
        {{0, 5, -10}, {0, 1, 0}},  // straight above: x is the up vector, no NaN
        {{0, 0, -10}, {0, 0, 1}},  // at the centre: identity
    };
    for (const Case& c : cases)
    {
        out = run(lookAt, {Translation(c.clone.x, c.clone.y, c.clone.z)});
        ASSERT_EQ(out.size(), 1u);
        ExpectVectorNear(glm::vec3(out[0][2]), c.back, "z axis");
        ExpectVectorNear(glm::vec3(out[0][3]), c.clone, "position kept");
        EXPECT_NEAR(glm::length(glm::vec3(out[0][0])), 1.0f, 1e-5f);
    }
}

TEST_F(SceneAffectorsTest, LookAtTargetsThatAreClonedStandForTheirClones)
{
    LookAtAffector& lookAt = make<LookAtAffector>();
    const ObjectRef<Instance> source = addTarget(glm::vec3(0, 0, -10), 1.0f);
    const ObjectRef<Instance> clone = addTarget(glm::vec3(10, 0, 0), 1.0f);
    source->m_flags |= OBJECT_FLAG_CLONED;
    CloneGroup<Instance>* group = m_system.m_instanceClones.emplace(source->m_id);
    ASSERT_NE(group, nullptr);
    group->m_source = source;
    group->m_clones.pushBack(clone);
    lookAt.m_targets.pushBack(source);
    const auto out = run(lookAt, {glm::mat4(1.0f)});
    ExpectVectorNear(glm::vec3(out[0][2]), glm::vec3(-1, 0, 0), "turned to the clone at x = 10");
}

TEST_F(SceneAffectorsTest, AnimationSourceCarriesClonesWithTheCamera)
{
    AnimationSourceAffector& affector = make<AnimationSourceAffector>();
    affector.m_matrix = Translation(0, 0, 1);
    EXPECT_TRUE(run(affector, {}).empty());
    auto out = run(affector, {Translation(5, 0, 0)});
    ExpectMatrixNear(out[0], Translation(5, 0, 1), "no camera");

    // A camera at (1, 2, 3) looking down -x: turned a quarter about y.
    const ObjectRef<Camera> camera = m_scene.createObject<Camera>();
    camera->m_eye = glm::vec3(1, 2, 3);
    camera->m_target = glm::vec3(0, 2, 3);
    camera->m_up = glm::vec3(0, 1, 0);
    affector.m_sourceCamera = camera;
    const glm::mat4 world = glm::rotate(Translation(1, 2, 3), 3.14159265f / 2.0f, glm::vec3(0, 1, 0));
    out = run(affector, {Translation(5, 0, 0)});
    ExpectMatrixNear(out[0], Translation(5, 0, 0) * affector.m_matrix * world, "with orientation");
    affector.m_affectOrientation = false;
    out = run(affector, {Translation(5, 0, 0)});
    ExpectMatrixNear(out[0], Translation(6, 2, 4), "position only");
}

TEST_F(SceneAffectorsTest, CodeAffectorRunsItsScriptPerClone)
{
    ZorvaTest::LogCapture capture;
    CodeAffector& code = make<CodeAffector>();
    code.m_matrix = Translation(0, 100, 0);
    std::vector<glm::mat4> in;
    for (int i = 0; i < 10; ++i)
        in.push_back(glm::rotate(Translation(float(i), 0, 0), 0.3f * i, glm::vec3(0, 0, 1)));

    // No script, and a script that assigns nothing: input x T, rotations included.
    for (const char* source : {"", "var unused = ID * CNT;"})
    {
        if (source[0] != '\0')
        {
            ASSERT_EQ(code.m_script.create(source), 0);
        }
        const auto out = run(code, in);
        ASSERT_EQ(out.size(), 10u);
        for (int i = 0; i < 10; ++i)
            ExpectMatrixNear(out[i], in[i] * code.m_matrix, std::string("untouched by `") + source + "' " + std::to_string(i));
    }

    // T moved to the origin: rotation and scale stay.
    ASSERT_EQ(code.m_script.create("T = $V([0, 0, 0]);"), 0);
    auto out = run(code, in);
    for (int i = 0; i < 10; ++i)
    {
        glm::mat4 expected = in[i];
        expected[3] = glm::vec4(0, 0, 0, 1);
        ExpectMatrixNear(out[i], expected * code.m_matrix, "at the origin " + std::to_string(i));
    }

    // The default script: a jitter in [-1, 1] per axis that depends on the index and count only.
    ASSERT_EQ(code.m_script.create("function mulberry32(seed)\n{\n\treturn function()\n\t{\n\t\tvar t = seed += 0x6D2B79F5;\n"
                                   "\t\tt = Math.imul(t ^ t >>> 15, t | 1);\n\t\tt ^= t + Math.imul(t ^ t >>> 7, t | 61);\n"
                                   "\t\treturn ((t ^ t >>> 14) >>> 0) / 4294967296;\n\t}\n}\n\nvar seed = 4;\n"
                                   "var amount = 1.0;\nvar rnd = mulberry32(seed * CNT + ID);\n\n"
                                   "var V = $V([rnd(), rnd(), rnd()]);\nV = V.subtract($V([0.5, 0.5, 0.5]));\n"
                                   "V = V.multiply(2.0 * amount);\n\nT = T.add(V);\n"),
              0);
    code.m_matrix = glm::mat4(1.0f);
    const std::vector<glm::mat4> still(10, glm::mat4(1.0f));
    const auto first = run(code, still);
    const auto again = run(code, still);
    std::set<float> xs;
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(first[i], again[i]) << i;
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_GE(first[i][3][axis], -1.0f);
            EXPECT_LE(first[i][3][axis], 1.0f);
        }
        xs.insert(first[i][3].x);
    }
    EXPECT_EQ(xs.size(), 10u);
    EXPECT_NE(run(code, std::vector<glm::mat4>(11, glm::mat4(1.0f)))[0], first[0]) << "the count is in the seed";
    EXPECT_EQ(capture.failureCount(), 0u);
}

// What a run leaves in M or T that is not finite or of the wrong type keeps the clone's own, told
// once while some run does so, and again when it comes back after a frame without.
TEST_F(SceneAffectorsTest, ACodeAffectorsResultsThatAreNotFiniteKeepTheClonesOwnToldOnceWhileTheyLast)
{
    ZorvaTest::LogCapture capture;
    const char* kReport = "Code affector: the scripts of 3 of 4 clones left an M or T that is not finite";
    CodeAffector& code = make<CodeAffector>();
    const std::vector<glm::mat4> in(4, Translation(1, 2, 3));
    const char* kBad = "T = $V([ID == 1 ? Infinity : 5, ID == 2 ? 1e39 : 6, 7]); if (ID == 3) { M = 'none'; }";
    ASSERT_EQ(code.m_script.create(kBad), 0);
    for (int frame = 0; frame < 2; ++frame)
    {
        const auto out = run(code, in);
        ASSERT_EQ(out.size(), 4u);
        ExpectMatrixNear(out[0], Translation(5, 6, 7), "finite");
        ExpectMatrixNear(out[1], Translation(1, 6, 7), "x infinite");
        ExpectMatrixNear(out[2], Translation(5, 2, 7), "y past the float range");
        ExpectMatrixNear(out[3], Translation(5, 6, 7), "M of the wrong type");
    }
    EXPECT_EQ(capture.count(kReport), 1u);
    ASSERT_EQ(code.m_script.create("T = $V([5, 6, 7]);"), 0);
    run(code, in);
    ASSERT_EQ(code.m_script.create(kBad), 0);
    run(code, in);
    EXPECT_EQ(capture.count(kReport), 2u);
}

// A run stopped at the budget does not count: what it assigned before is dropped, and its clone
// keeps its last result (on a first frame, its input).
TEST_F(SceneAffectorsTest, ACodeAffectorStoppedAtItsBudgetKeepsItsLastResults)
{
    ZorvaTest::LogCapture capture;
    CodeAffector& code = make<CodeAffector>();
    ASSERT_EQ(code.m_script.create("T = $V([7, 7, 7]); while (true) {}"), 0);
    const std::vector<glm::mat4> in(40, Translation(1, 2, 3));
    const auto out = run(code, in);
    ASSERT_EQ(out.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(out[i], in[i]) << i;
    EXPECT_TRUE(capture.contains("40 of 40 clones keep their last result"));
    EXPECT_FALSE(capture.contains("Failed to evaluate script")) << "one report, not one per stopped run";
}

// A frame's runs share one budget. Every clone but the first loops forever, so the frame needs
// endless work: it ends within its budget all the same, the first clone's run counts, the clones
// it leaves out keep their last frame's result, and one report says so until a frame ends within
// the budget again. Nothing here depends on how fast the machine runs the scripts.
TEST_F(SceneAffectorsTest, ACodeAffectorsRunsShareOneBudgetPerFrame)
{
    using Clock = std::chrono::steady_clock;
    const double budget = Scripting::Internal::kScriptTimeBudgetMilliseconds;
    CodeAffector& code = make<CodeAffector>();
    const auto setScript = [&](bool endless, int y) {
        const std::string loop = endless ? "if (ID > 0) { while (true) {} } " : "";
        ASSERT_EQ(code.m_script.create((loop + "T = $V([ID, " + std::to_string(y) + ", 0]);").c_str()), 0);
    };
    const auto timedRun = [&](const std::vector<glm::mat4>& in) {
        const Clock::time_point start = Clock::now();
        std::vector<glm::mat4> out = run(code, in);
        return std::make_pair(out, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    // Clones that kept their last result (y == keptY); the others ran this frame (y == ranY).
    const auto keptCount = [](const std::vector<glm::mat4>& out, int ranY, int keptY) {
        UInt32 kept = 0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            const float y = out[i][3].y;
            EXPECT_TRUE(y == float(ranY) || y == float(keptY)) << i << ": " << y;
            EXPECT_EQ(out[i][3].x, float(i));
            kept += y == float(keptY);
        }
        return kept;
    };
    const auto reports = [](const ZorvaTest::LogCapture& capture) {
        const std::vector<std::string> messages = capture.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.find("past this frame's budget") != std::string::npos; });
    };

    const std::vector<glm::mat4> in(80, glm::mat4(1.0f));
    ZorvaTest::LogCapture capture;
    setScript(false, 1);
    EXPECT_EQ(keptCount(run(code, in), 1, -1), 0u) << "a quick frame runs every clone";

    setScript(true, 2);
    const auto [slow, milliseconds] = timedRun(in);
    EXPECT_LT(milliseconds, 2.0 * budget) << "the frame stops at its budget";
    EXPECT_EQ(keptCount(slow, 2, 1), 79u) << "the first clone ran, the endless ones keep their last result";
    EXPECT_EQ(slow[0][3].y, 2.0f);
    EXPECT_EQ(reports(capture), 1);

    EXPECT_EQ(keptCount(timedRun(in).first, 2, 1), 79u);
    EXPECT_EQ(reports(capture), 1) << "still past the budget: no new report";
    setScript(false, 3);
    EXPECT_EQ(keptCount(run(code, in), 3, -1), 0u);
    setScript(true, 4);
    EXPECT_EQ(keptCount(run(code, in), 4, 3), 79u);
    EXPECT_EQ(reports(capture), 2) << "past the budget again after a frame within it";
}

namespace
{
ScatterResult Hit(glm::vec3 position, glm::vec3 normal)
{
    const glm::uvec3 bytes(glm::round((normal * 0.5f + 0.5f) * 255.0f));
    return {{position.x, position.y, position.z}, bytes.x | bytes.y << 8 | bytes.z << 16};
}
} // namespace

TEST_F(SceneAffectorsTest, ScatterPlacementBlendsWithTheLastPlacementAndStandsClonesOnTheSurface)
{
    RaytracedScatterAffector& scatter = make<RaytracedScatterAffector>();
    MatrixList in, out;
    in.pushBack(Translation(0, 5, 0));
    in.pushBack(Translation(3, 5, 0));
    in.pushBack(Translation(6, 5, 0));
    ASSERT_TRUE(out.resize(3));
    // A slope whose normal leans towards +x, a miss, and flat ground.
    const glm::vec3 slope = glm::normalize(glm::vec3(1, 1, 0));
    ScatterResult results[3] = {Hit({0, 1, 0}, slope), {{0, 0, 0}, kScatterMiss}, Hit({6, 0, 0}, {0, 1, 0})};
    ASSERT_EQ(scatter.placeClones(results, 3, 0.25f, in, out), ERROR_CODE_NONE);
    ExpectVectorNear(glm::vec3(out[0][3]), {0, 1, 0}, "first hit taken as it is");
    ExpectVectorNear(glm::vec3(out[0][1]), slope, "y along the normal", 0.01f);
    EXPECT_EQ(out[1], glm::mat4(0.0f));
    ExpectVectorNear(glm::vec3(out[2][3]), {6, 0, 0}, "flat");

    // The next hits blend a quarter of the way; the clone that missed takes its hit as it is.
    results[0] = Hit({0, 5, 0}, slope);
    results[1] = Hit({3, 2, 0}, {0, 1, 0});
    results[2] = Hit({6, 4, 0}, {0, 1, 0});
    ASSERT_EQ(scatter.placeClones(results, 3, 0.25f, in, out), ERROR_CODE_NONE);
    ExpectVectorNear(glm::vec3(out[0][3]), {0, 2, 0}, "blended");
    ExpectVectorNear(glm::vec3(out[1][3]), {3, 2, 0}, "after a miss");
    ExpectVectorNear(glm::vec3(out[2][3]), {6, 1, 0}, "blended");
}

// A history that cannot grow to the clone count is reported and nothing is placed: placing would
// write past its end.
TEST_F(SceneAffectorsTest, ScatterPlacementReportsAHistoryThatCannotGrow)
{
#if defined(ZORVA_SANITIZE)
    // The address sanitizer ends the program on an allocation this large instead of failing it;
    // the regular run covers this.
    GTEST_SKIP();
#endif
    RaytracedScatterAffector& scatter = make<RaytracedScatterAffector>();
    MatrixList in, out;
    in.pushBack(Translation(0, 5, 0));
    ASSERT_TRUE(out.resize(1));
    out[0] = Translation(1, 1, 1);
    ScatterResult results[1] = {Hit({0, 1, 0}, {0, 1, 0})};
    ZorvaTest::LogCapture capture;
    // 24-byte entries for every index a 32-bit count holds: about 96 GiB.
    EXPECT_EQ(scatter.placeClones(results, 0xFFFFFFFFu, 0.25f, in, out), ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_TRUE(capture.contains("Unable to size the placement history to 4294967295 clones"));
    EXPECT_EQ(out[0], Translation(1, 1, 1));
    ASSERT_EQ(scatter.placeClones(results, 1, 0.25f, in, out), ERROR_CODE_NONE);
    ExpectVectorNear(glm::vec3(out[0][3]), {0, 1, 0}, "placed once there is room");
}
