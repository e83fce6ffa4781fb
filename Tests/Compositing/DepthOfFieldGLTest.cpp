// Depth of field on llvmpipe, over prepared colour and depth images seen from a perspective
// camera: when the history is used, the auto-focus, and the image of a focused plane, a far plane
// and a foreground bar.

#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Rendering/ViewConstants.h"

#include "EffectTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <functional>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::DepthOfField;
using ZorvaTest::Pixels;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace DepthOfFieldGLTest
{
namespace
{
class DepthOfFieldGL : public ZorvaTest::EffectFixture
{
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        m_savedCamera = s_currentCamera;
    }
    void TearDown() override
    {
        s_currentCamera = m_savedCamera;
        EffectFixture::TearDown();
    }

    // Colour and view distance of every pixel (rows from the bottom) into the geometry buffer, seen
    // by a camera at the origin looking down -z; nothing moves.
    void prepare(UInt32 width, UInt32 height, const std::function<glm::vec4(UInt32, UInt32, float&)>& pixel)
    {
        s_currentCamera = Camera();
        s_currentCamera.m_aspectRatio = float(width) / float(height);
        s_currentCamera.m_fieldOfView = 0.8f;
        s_currentCamera.m_near = 0.1f;
        s_currentCamera.m_far = 100.0f;
        const glm::mat4 projection = Rendering::Internal::MakePerspectiveProjection(0.8f, float(width) / float(height),
                                                                                    0.1f, 100.0f);
        m_input.assign(size_t(width) * height, glm::vec4(0.0f));
        std::vector<float> depth(m_input.size());
        for (UInt32 y = 0; y < height; ++y)
            for (UInt32 x = 0; x < width; ++x)
            {
                float distance = 0.0f;
                m_input[y * width + x] = pixel(x, y, distance);
                const glm::vec4 clip = projection * glm::vec4(0.0f, 0.0f, -distance, 1.0f);
                depth[y * width + x] = 0.5f * clip.z / clip.w + 0.5f;
            }
        m_width = width;
        m_height = height;
        prepareColor(width, height, m_input);
        glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                            GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        const float still[4] = {};
        glClearTexImage(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, GL_RGBA, GL_FLOAT, still);
    }

    // The component's pass over the colour image prepared last, from that image.
    Pixels run(DepthOfField& dof)
    {
        setPixels(GeometryBuffer::Get(GBUFFER_COLOR), m_input);
        EXPECT_EQ(dof.postProcess(*m_scene), 0);
        return read(GeometryBuffer::Get(GBUFFER_COLOR));
    }

    glm::vec4 at(const Pixels& pixels, UInt32 x, UInt32 y) const { return pixels[y * m_width + x]; }

    Camera m_savedCamera;
    Pixels m_input;
    UInt32 m_width = 0, m_height = 0;
};

float MeanLuminance(const Pixels& pixels)
{
    double sum = 0.0;
    for (const glm::vec4& p : pixels)
        sum += 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
    return float(sum / double(pixels.size()));
}

bool AllFinite(const Pixels& pixels)
{
    for (const glm::vec4& p : pixels)
        if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b) || !std::isfinite(p.a))
            return false;
    return true;
}
} // namespace

// Everything lies far behind the focus, so the result is the half-resolution image blurred. The
// image is a checker of 2 x 2 blocks, a checker of single pixels at half resolution that spans
// black to white in every neighbourhood; white written into the history before each pass would
// brighten the result where the history is used (mean about 0.9 instead of 0.5). A history the
// pass (re)created, a NaN history and a pass without UseTAA leave the mean at 0.5: the history is
// never read when new, and never fed back when not finite.
TEST_F(DepthOfFieldGL, TheHistoryIsUsedOnlyWhenAPassWroteItAtThisSize)
{
    enum Event
    {
        STEADY,
        RESIZE,
        NAN_HISTORY,
        NO_TAA,
        NO_SCRATCH,
        SCRATCH_BACK,
    };
    struct Step
    {
        Event event;
        int usesHistory; // -1: the pass is skipped and the image stays as it was
    };
    const Step steps[] = {
        {STEADY, 0}, {STEADY, 1},     {RESIZE, 0},   {STEADY, 1},       {NAN_HISTORY, 0},
        {STEADY, 1}, {NO_TAA, 0},     {STEADY, 1},   {NO_SCRATCH, -1},  {SCRATCH_BACK, 1},
    };
    const auto checker = [](UInt32 x, UInt32 y, float& distance) {
        distance = 40.0f;
        const float v = float(((x >> 1) + (y >> 1)) & 1);
        return glm::vec4(v, v, v, 1.0f);
    };
    UInt32 size = 48;
    prepare(size, size, checker);
    DepthOfField& dof = addEffect<DepthOfField>();
    dof.m_aperture = 400.0f;
    dof.m_maxBlurSize = 100.0f;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        dof.m_useTAA = step.event != NO_TAA;
        switch (step.event)
        {
        case RESIZE:
            size += 16;
            prepare(size, size, checker);
            break;
        case NO_SCRATCH:
            TextureCache::Destroy();
            break;
        case SCRATCH_BACK:
            ASSERT_EQ(TextureCache::Create(), 0);
            break;
        default:
            break;
        }
        const float nan = std::nanf("");
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f}, notANumber[4] = {nan, nan, nan, nan};
        if (dof.m_historyBuffer.m_handle != 0)
            glClearTexImage(dof.m_historyBuffer.m_handle, 0, GL_RGBA, GL_FLOAT,
                            step.event == NAN_HISTORY ? notANumber : white);
        ZorvaTest::LogCapture log;
        const Pixels result = run(dof);
        EXPECT_EQ(dof.m_historyBuffer.m_width, size / 2);
        EXPECT_TRUE(AllFinite(result));
        EXPECT_EQ(log.contains("Depth of field skipped"), step.usesHistory == -1);
        const float mean = MeanLuminance(result);
        if (step.usesHistory == -1)
            EXPECT_EQ(result, m_input);
        else if (step.usesHistory == 1)
            EXPECT_GT(mean, 0.8f);
        else
            EXPECT_NEAR(mean, 0.5f, 0.05f);
    }
}

namespace
{
constexpr UInt32 kWidth = 192, kHeight = 128;
constexpr float kFocus = 5.0f, kFar = 40.0f, kNear = 2.5f;

// Left, a checker on a plane in focus; right, a far plane with four bright dots (each 2 x 2
// pixels) on a dim checker; along the bottom, a striped bar in front of the focus.
glm::vec4 PlanesScene(UInt32 x, UInt32 y, float& distance)
{
    if (y < 16)
    {
        distance = kNear;
        const float v = (x >> 2) & 1 ? 0.85f : 0.3f;
        return glm::vec4(v, v, v, 1.0f);
    }
    if (x < 96)
    {
        distance = kFocus;
        return ((x >> 2) + (y >> 2)) & 1 ? glm::vec4(0.9f, 0.5f, 0.1f, 1.0f) : glm::vec4(0.1f, 0.5f, 0.6f, 1.0f);
    }
    distance = kFar;
    if ((x == 120 || x == 121 || x == 168 || x == 169) && (y == 56 || y == 57 || y == 96 || y == 97))
        return glm::vec4(150.0f, 135.0f, 110.0f, 1.0f);
    const float v = ((x >> 3) + (y >> 3)) & 1 ? 0.12f : 0.04f;
    return glm::vec4(v, v, 1.5f * v, 1.0f);
}

// 19.2 pixels of blur at infinity (16.8 on the far plane, 19.2 in front on the bar), at most 26.
void SetLens(DepthOfField& dof)
{
    dof.m_aperture = 600.0f;
    dof.m_maxBlurSize = 200.0f;
    dof.m_focusDistance = kFocus;
}
} // namespace

// Hexagonal bokeh (blend 1, six blades, a corner along +x). The plane in focus stays sharp; the far
// plane is blurred, each bright dot spread over a hexagon (reaching 13 pixels out along +x, where a
// corner points, but not 16 pixels up, past the inner radius of 14.5); the foreground bar is
// blurred, stripes and all, and its rim spreads over the sharp plane above it. Expected image
// looked at: crisp checker on the left, four hexagons on a soft dark plane on the right, a soft
// grey bar along the bottom whose glow covers the bottom of the checker.
TEST_F(DepthOfFieldGL, AFocusedPlaneStaysSharpAndAFarPlaneIsBlurred)
{
    prepare(kWidth, kHeight, PlanesScene);
    DepthOfField& dof = addEffect<DepthOfField>();
    SetLens(dof);
    dof.m_bokehBlend = 1.0f;
    dof.m_bokehShape = 6.0f;
    const Pixels result = run(dof);

    float focusedChange = 0.0f;
    for (UInt32 y = 40; y < kHeight - 4; ++y)
        for (UInt32 x = 4; x < 88; ++x)
            focusedChange = std::max(focusedChange, ZorvaTest::LargestDifference({at(result, x, y)}, {at(m_input, x, y)}));
    EXPECT_LT(focusedChange, 0.01f) << "the plane in focus is untouched";

    // The dot whose 2 x 2 pixels start at (120, 56).
    EXPECT_LT(at(result, 120, 56).r, 10.0f);
    EXPECT_GT(at(result, 121 + 13, 57).r, 0.3f) << "towards a corner of the hexagon";
    EXPECT_LT(at(result, 121, 57 + 16).r, 0.2f) << "past the middle of an edge";
    EXPECT_LT(at(result, 121 + 24, 57).r, 0.2f) << "outside the hexagon";
    // The bar's glow lies over the focused checker above it, and its stripes are gone.
    EXPECT_GT(ZorvaTest::LargestDifference({at(result, 40, 20)}, {at(m_input, 40, 20)}), 0.05f);
    for (const UInt32 y : {2u, 8u, 14u})
        EXPECT_LT(std::abs(at(result, 40, y).r - at(result, 44, y).r), 0.05f) << y;

    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "DepthOfFieldPlanes", {6, 1.0}));
}

namespace
{
// A midground plane at 6.3 (about 4 pixels of blur) on the left, the far plane on the right with
// a bright dot 4 pixels past the edge between them.
glm::vec4 MidgroundScene(UInt32 x, UInt32 y, float& distance)
{
    if (x < 96)
    {
        distance = 6.3f;
        return glm::vec4(0.2f, 0.2f, 0.2f, 1.0f);
    }
    distance = kFar;
    if ((x == 100 || x == 101) && (y == 64 || y == 65))
        return glm::vec4(150.0f, 135.0f, 110.0f, 1.0f);
    return glm::vec4(0.05f, 0.05f, 0.05f, 1.0f);
}
} // namespace

// A far highlight spreads its bokeh over the far plane around it, but over the nearer midground
// only as far as the midground's own circle: the nearer surface hides the rest of it.
TEST_F(DepthOfFieldGL, AFarHighlightDoesNotSpreadOverANearerBlurredSurface)
{
    prepare(kWidth, kHeight, MidgroundScene);
    DepthOfField& dof = addEffect<DepthOfField>();
    SetLens(dof);
    const Pixels result = run(dof);
    EXPECT_GT(at(result, 110, 64).r, 0.3f) << "the bokeh on the far plane";
    for (const UInt32 x : {80u, 86u, 90u})
        EXPECT_NEAR(at(result, x, 64).r, 0.2f, 0.02f) << x;
}

// Focus instances override the focus distance for the pass with the distance from the eye to
// their box's centre (5 here, though the box starts at 4), and the node's value comes back after.
TEST_F(DepthOfFieldGL, AutoFocusUsesTheFocusInstancesForOnePass)
{
    prepare(kWidth, kHeight, PlanesScene);
    DepthOfField& dof = addEffect<DepthOfField>();
    dof.m_useTAA = 0; // each pass from this frame alone
    SetLens(dof);
    const Pixels focused = run(dof);

    dof.m_focusDistance = kFar;
    const Pixels farFocus = run(dof);
    EXPECT_GT(ZorvaTest::LargestDifference(farFocus, focused), 0.3f) << "another focus, another image";

    const ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
    mesh->m_boundsMin = glm::vec3(-1.0f, -1.0f, -6.0f);
    mesh->m_boundsMax = glm::vec3(1.0f, 1.0f, -4.0f);
    const ObjectRef<Instance> instance = m_scene->createObject<Instance>();
    instance->m_mesh = mesh;
    dof.m_focusInstances.pushBack(instance);
    EXPECT_LT(ZorvaTest::LargestDifference(run(dof), focused), 1e-3f);
    EXPECT_EQ(dof.m_focusDistance, kFar);
}
// The half-resolution image, which the pass keeps as its history, holds in alpha the circle of the
// nearest of each 2 x 2 pixels wherever in the four it lies: each block has one nearer pixel, at
// each of the four places in turn and at a distance of its own (either side of the focus), and
// gets the circle of a block whose four pixels all lie at that distance.
TEST_F(DepthOfFieldGL, TheHalfImageTakesTheCircleOfTheNearestOfEachFourPixels)
{
    constexpr UInt32 kSize = 32;
    const auto blockDistance = [](UInt32 x, UInt32 y) { return 1.5f + 0.5f * float(((x >> 1) * 7 + (y >> 1) * 3) % 16); };
    const auto circles = [&](bool wholeBlock) {
        prepare(kSize, kSize, [&](UInt32 x, UInt32 y, float& distance) {
            const bool nearer = (x & 1) + 2 * (y & 1) == ((x >> 1) + 2 * (y >> 1)) % 4;
            distance = wholeBlock || nearer ? blockDistance(x, y) : 60.0f;
            return glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
        });
        DepthOfField& dof = addEffect<DepthOfField>();
        SetLens(dof);
        dof.m_useTAA = 0;
        run(dof);
        return read(dof.m_historyBuffer);
    };
    const Pixels single = circles(false), whole = circles(true);
    ASSERT_EQ(single.size(), size_t(kSize / 2) * (kSize / 2));
    ASSERT_EQ(whole.size(), single.size());
    float smallest = 0.0f, largest = 0.0f;
    for (size_t i = 0; i < whole.size(); ++i)
    {
        EXPECT_NEAR(single[i].a, whole[i].a, 1e-3f * (1.0f + std::abs(whole[i].a))) << "half pixel " << i;
        smallest = std::min(smallest, whole[i].a);
        largest = std::max(largest, whole[i].a);
    }
    EXPECT_LT(smallest, -1.0f) << "blocks in front of the focus";
    EXPECT_GT(largest, 1.0f) << "blocks behind it";
}

// A tile's reach is the largest circle of any of its pixels, wherever in the tile (8 x 8 half
// pixels) that pixel lies: one bright block in front of the focus, over a plane in focus, spreads
// its blur over the plane 4 pixels away. A tile whose largest circle were missed would gather
// nothing and leave the plane as it was.
TEST_F(DepthOfFieldGL, APixelAnywhereInATileSetsTheTilesReach)
{
    constexpr UInt32 kSize = 64;
    const glm::uvec2 places[] = {{0, 0}, {7, 0}, {0, 7}, {7, 7}, {5, 2}, {2, 5}, {3, 4}};
    for (const glm::uvec2& place : places)
    {
        SCOPED_TRACE(testing::Message() << place.x << ", " << place.y);
        // In tile (1, 1): half pixels 8 to 15, full pixels 16 to 31.
        const glm::uvec2 block = 2u * (glm::uvec2(8) + place);
        prepare(kSize, kSize, [&](UInt32 x, UInt32 y, float& distance) {
            const bool bright = x >> 1 == block.x >> 1 && y >> 1 == block.y >> 1;
            distance = bright ? kNear : kFocus;
            return bright ? glm::vec4(100.0f, 100.0f, 100.0f, 1.0f) : glm::vec4(0.1f, 0.1f, 0.1f, 1.0f);
        });
        DepthOfField& dof = addEffect<DepthOfField>();
        SetLens(dof);
        dof.m_useTAA = 0;
        const Pixels result = run(dof);
        EXPECT_GT(at(result, block.x + 5, block.y).r, 0.2f) << "right of the block";
        EXPECT_GT(at(result, block.x - 4, block.y).r, 0.2f) << "left of the block";
    }
}
} // namespace DepthOfFieldGLTest
