// Depth of field without the GPU: the sizes of a pass, the focus scale, the auto-focus distance
// and the component the particle renderers are handed.

#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Compositing/FilmGrading.h"
#include "Framework/Scene/Scene.h"

#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Framework;
using Compositing::DepthOfField;

TEST(DepthOfField, SizesOfAPass)
{
    struct Case
    {
        UInt32 width, height;
        float maxBlurSize;
        DepthOfField::Dimensions expected; // half size, tiles, M, tile reach
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1919, 1080, 20.0f, {960, 540, 120, 68, 22, 3}}, // M = ceil(21.6)
        {1920, 1081, 20.0f, {960, 541, 120, 68, 22, 3}},
        {960, 540, 10.0f, {480, 270, 60, 34, 6, 1}},
        {1, 1, 20.0f, {1, 1, 1, 1, 1, 1}},
        {64, 48, 100.0f, {32, 24, 4, 3, 5, 1}},
        // A radius beyond the image height blurs no more; not a number blurs nothing.
        {640, 360, 1e12f, {320, 180, 40, 23, 360, 45}},
        {640, 360, nan, {320, 180, 40, 23, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.maxBlurSize);
        const DepthOfField::Dimensions d = DepthOfField::CalculateDimensions(c.width, c.height, c.maxBlurSize);
        EXPECT_EQ(d.m_halfWidth, c.expected.m_halfWidth);
        EXPECT_EQ(d.m_halfHeight, c.expected.m_halfHeight);
        EXPECT_EQ(d.m_tileCountX, c.expected.m_tileCountX);
        EXPECT_EQ(d.m_tileCountY, c.expected.m_tileCountY);
        EXPECT_EQ(d.m_maxBlurSize, c.expected.m_maxBlurSize);
        EXPECT_EQ(d.m_tileReach, c.expected.m_tileReach);
    }
}

// aperture x focal length / (focus - focal length) x 0.001 x H, the denominator never below a
// small positive value: a focus on or inside the focal length gives the strongest finite blur.
TEST(DepthOfField, FocusScaleKeepsItsDenominatorAboveZero)
{
    EXPECT_FLOAT_EQ(DepthOfField::CalculateFocusScale(50.0f, 1.0f, 5.0f, 1080), 13.5f);
    EXPECT_FLOAT_EQ(DepthOfField::CalculateFocusScale(0.0f, 1.0f, 5.0f, 1080), 0.0f);
    const float strongest = 2.0f * 2.0f / DepthOfField::kMinFocusDenominator * 0.001f * 1080.0f;
    for (const float focus : {2.0f, 1.99995f, 1.0f, 0.0f})
    {
        const float scale = DepthOfField::CalculateFocusScale(2.0f, 2.0f, focus, 1080);
        EXPECT_TRUE(std::isfinite(scale)) << focus;
        EXPECT_FLOAT_EQ(scale, strongest) << focus;
    }
}

namespace
{
class DepthOfFieldFocus : public ::testing::Test
{
protected:
    // An instance of a mesh with the local box [low, high], placed by `matrix`.
    ObjectRef<Instance> addInstance(const glm::vec3& low, const glm::vec3& high, const glm::mat4& matrix)
    {
        const ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_boundsMin = low;
        mesh->m_boundsMax = high;
        const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = matrix;
        const ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        return instance;
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
};
} // namespace

// The distance is to the centre of the box around every contributing instance's world box, not
// to its nearest point; group instances, instances without a mesh and references that do not
// resolve add nothing.
TEST_F(DepthOfFieldFocus, TheDistanceIsToTheCentreOfTheUnitedWorldBoxes)
{
    const glm::vec3 eye(0.0f, 1.0f, 0.0f);
    const ObjectRef<Instance> deep =
        addInstance(glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 2.0f, 1.0f),
                    glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -7.0f))); // z from -8 to -6
    // Turned a quarter about y and moved: local x from 0 to 4 becomes z from 0 to -4.
    const ObjectRef<Instance> turned =
        addInstance(glm::vec3(0.0f, 0.0f, -0.5f), glm::vec3(4.0f, 2.0f, 0.5f),
                    glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 0.0f, 0.0f)), 1.5707964f,
                                glm::vec3(0.0f, 1.0f, 0.0f)));
    const ObjectRef<Instance> group = addInstance(glm::vec3(-50.0f), glm::vec3(50.0f), glm::mat4(1.0f));
    group->m_flags |= OBJECT_FLAG_CLONED;
    const ObjectRef<Instance> meshless = m_scene->createObject<Instance>();
    const ObjectRef<Instance> dead = addInstance(glm::vec3(-50.0f), glm::vec3(50.0f), glm::mat4(1.0f));
    m_scene->destroyObject(dead);

    struct Case
    {
        std::vector<ObjectRef<Instance>> instances;
        bool found;
        float distance;
    };
    const Case cases[] = {
        {{deep}, true, 7.0f},
        // Boxes x -1..3.5, z -8..0: centre (1.25, 1, -4).
        {{deep, turned}, true, std::sqrt(1.25f * 1.25f + 16.0f)},
        {{group, meshless, dead, deep}, true, 7.0f},
        {{group, meshless, dead}, false, -1.0f},
        {{}, false, -1.0f},
    };
    for (const Case& c : cases)
    {
        Vector<ObjectRef<Instance>> instances;
        for (const ObjectRef<Instance>& instance : c.instances)
            instances.pushBack(instance);
        float distance = -1.0f;
        EXPECT_EQ(DepthOfField::FindFocusDistance(instances, eye, distance), c.found);
        EXPECT_NEAR(distance, c.distance, 1e-5f);
    }
}

namespace
{
// Any engine system linked to a compositing system, as the particle system is.
struct LinkedSystem : System::SystemBase
{
    LinkedSystem() : SystemBase(&GetTypeRecord<System::SystemBase>()) {}
    ErrorCode update(Scene&, float) override { return ERROR_CODE_NONE; }
};
} // namespace

// Each camera list is sorted and gives its first active depth of field; a later list's wins.
TEST(DepthOfField, TheOneInForceIsTheFirstActiveOfTheLastCameraListThatHasOne)
{
    auto scene = std::make_unique<Scene>();
    Compositing::CompositingSystem compositing;
    LinkedSystem particles;
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), nullptr);
        EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), nullptr);
        EXPECT_EQ(log.messages().size(), 1u) << "the missing link is told once";
    }
    particles.m_linkedCompositingSystem = &compositing;
    EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), nullptr);

    const ObjectRef<Camera> first = scene->createObject<Camera>();
    const ObjectRef<Camera> second = scene->createObject<Camera>();
    const ObjectRef<Camera> third = scene->createObject<Camera>();
    DepthOfField* a = compositing.createComponent<DepthOfField>(first);
    DepthOfField* b = compositing.createComponent<DepthOfField>(first);
    compositing.createComponent<Compositing::FilmGrading>(first)->m_priority = -1.0f;
    a->m_priority = 2.0f;
    b->m_priority = 1.0f;
    EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), b);

    DepthOfField* c = compositing.createComponent<DepthOfField>(second);
    EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), c);
    c->m_blendAmount = 0.0f;
    EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), b) << "an inactive one is passed over";
    compositing.createComponent<Compositing::FilmGrading>(third);
    EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), b);
    b->m_blendChannels = 0;
    EXPECT_EQ(Compositing::GetActiveDepthOfField(&particles), a);
}
