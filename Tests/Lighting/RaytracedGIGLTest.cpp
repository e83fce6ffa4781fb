// Ray-traced GI on llvmpipe: every kernel compiles; the probe pipeline's dispatches, resources
// and bindings through the lighting system's frame phases, over a floor filling the geometry
// buffer, with the surface cache tracing the probes' rays through a scene of boxes.

#include "Framework/Lighting/RaytracedGI.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/ViewConstants.h"

#include "Lighting/SurfaceCacheFixture.h"
#include "Support/LogCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::RaytracedGI;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace RaytracedGIGLTest
{
namespace
{
// Every dispatch, direct or indirect (with the groups its command held), and the program it ran in.
struct RecordedDispatch
{
    std::string m_kernel;
    UInt32 m_groups[3];
    bool m_indirect;
};
std::vector<RecordedDispatch> g_dispatches;
Program* g_giProgram = nullptr;
PFNGLDISPATCHCOMPUTEPROC s_realDispatchCompute = nullptr;
PFNGLDISPATCHCOMPUTEINDIRECTPROC s_realDispatchComputeIndirect = nullptr;

void Record(const UInt32 (&groups)[3], bool indirect)
{
    const Kernel* kernel = RenderInterface::s_computePipelineState->getKernel();
    g_dispatches.push_back({kernel->m_name, {groups[0], groups[1], groups[2]}, indirect});
    if (std::strcmp(kernel->m_name, "ResetCounters") == 0)
        g_giProgram = RenderInterface::s_program;
}

void GLAPIENTRY RecordDispatch(GLuint x, GLuint y, GLuint z)
{
    Record({x, y, z}, false);
    s_realDispatchCompute(x, y, z);
}

void GLAPIENTRY RecordDispatchIndirect(GLintptr offset)
{
    GLint buffer = 0;
    glGetIntegerv(GL_DISPATCH_INDIRECT_BUFFER_BINDING, &buffer);
    UInt32 groups[3] = {};
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glGetNamedBufferSubData(GLuint(buffer), offset, sizeof(groups), groups);
    Record(groups, true);
    s_realDispatchComputeIndirect(offset);
}

std::vector<RecordedDispatch> Dispatches(const char* kernel)
{
    std::vector<RecordedDispatch> found;
    for (const RecordedDispatch& d : g_dispatches)
        if (d.m_kernel == kernel)
            found.push_back(d);
    return found;
}

// Names of the program's resource parameters that still hold a binding.
std::vector<std::string> BoundParameters(const Program& program)
{
    std::vector<std::string> bound;
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
    {
        const ShaderParameter& parameter = program.m_parameters[i];
        ShaderResourceAccess access;
        std::memcpy(&access, parameter.m_value, sizeof(access));
        if (parameter.m_type == SHADER_PARAMETER_TYPE_RESOURCE && access.m_resource != nullptr)
            bound.push_back(parameter.m_name);
    }
    return bound;
}

class RaytracedGIGL : public ZorvaTest::SurfaceCacheFixture
{
protected:
    void SetUp() override
    {
        SurfaceCacheFixture::SetUp();
        ASSERT_EQ(TextureCache::Create(), 0); // the blur masks and the reflections' scratch images
        addBox({0.0f, -0.5f, 0.0f}, {4.0f, 0.5f, 4.0f}, glm::vec3(0.8f), glm::vec3(0.5f, 0.4f, 0.3f));
        addBox({0.0f, 1.0f, -1.0f}, {0.5f, 1.0f, 0.5f}, glm::vec3(0.9f, 0.1f, 0.1f), glm::vec3(2.0f));
        m_gi = m_system.createComponent<RaytracedGI>();
        ASSERT_NE(m_gi, nullptr);
        g_dispatches.clear();
        s_realDispatchCompute = __glewDispatchCompute;
        s_realDispatchComputeIndirect = __glewDispatchComputeIndirect;
        __glewDispatchCompute = RecordDispatch;
        __glewDispatchComputeIndirect = RecordDispatchIndirect;
    }

    void TearDown() override
    {
        __glewDispatchCompute = s_realDispatchCompute;
        __glewDispatchComputeIndirect = s_realDispatchComputeIndirect;
        GeometryBuffer::s_useDiffuseIBL = 1;
        GeometryBuffer::s_useSpecularIBL = 1;
        m_system.release();
        TextureCache::Destroy();
        SurfaceCacheFixture::TearDown();
    }

    // The geometry buffer (and its previous frame): a screen just in front of the camera that
    // fills it, depth 0.5, whose normal faces the boxes (so the probes' rays reach them), or
    // nothing drawn (depth 1).
    static void fillSurface(bool screen)
    {
        const float depth = screen ? 0.5f : 1.0f;
        const glm::vec3 facing = glm::normalize(glm::vec3(0.0f, -3.0f, -6.0f)) * 0.5f + 0.5f;
        const float normal[4] = {facing.x, facing.y, facing.z, 1.0f};
        for (UInt32 id : {GBUFFER_DEPTH, GBUFFER_PREVIOUS_DEPTH})
            glClearTexImage(GeometryBuffer::s_buffers[id].m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        for (UInt32 id : {GBUFFER_NORMAL, GBUFFER_PREVIOUS_NORMAL})
            glClearTexImage(GeometryBuffer::s_buffers[id].m_handle, 0, GL_RGBA, GL_FLOAT, normal);
        const float zero[4] = {};
        for (UInt32 id : {GBUFFER_VELOCITY, GBUFFER_DETAILS})
            glClearTexImage(GeometryBuffer::s_buffers[id].m_handle, 0, GL_RGBA, GL_FLOAT, zero);
    }

    // The geometry buffer (and its previous frame) over a plane seen at a grazing angle: its
    // normal is turned 80 degrees from the eye at the centre, so a tile of 8 x 8 pixels spans a
    // long stretch of it. Pixels that miss it hold nothing (depth 1).
    static void fillGrazingPlane()
    {
        const Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
        const GrazingPlane plane = GetGrazingPlane();
        drawPlane(plane.m_point, plane.m_normal, viewConstants.m_viewProjection, true);
    }

    struct GrazingPlane
    {
        glm::vec3 m_point, m_normal;
    };
    // The plane fillGrazingPlane draws for the current camera.
    static GrazingPlane GetGrazingPlane()
    {
        Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
        viewConstants.update();
        const glm::vec3 eye = viewConstants.m_viewInverse[3];
        const glm::vec3 ahead = -glm::vec3(viewConstants.m_viewInverse[2]), up = glm::vec3(viewConstants.m_viewInverse[1]);
        const float angle = glm::radians(80.0f);
        return {eye + ahead * 3.0f, glm::normalize(-ahead * std::cos(angle) + up * std::sin(angle))};
    }

    // The geometry buffer over the plane through `point` with `normal` as the current camera sees
    // it, and over last frame's images too when `previousToo`; its velocity that of the plane
    // holding still while the camera moved from last frame's view-projection `previous`. Toward
    // its horizon the plane turns edge-on and any tile spans it without end: it stops where it is
    // seen at 83 degrees. Pixels that miss it hold nothing (depth 1).
    static void drawPlane(const glm::vec3& point, const glm::vec3& normal, const glm::mat4& previous, bool previousToo)
    {
        Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
        viewConstants.update();
        const glm::mat4 inverse = viewConstants.m_viewProjectionInverse, forward = viewConstants.m_viewProjection;
        const Texture2D& depthImage = GeometryBuffer::s_buffers[GBUFFER_DEPTH];
        const UInt32 width = depthImage.m_width, height = depthImage.m_height;
        std::vector<float> depths(size_t(width) * height, 1.0f);
        std::vector<glm::vec2> velocities(depths.size(), glm::vec2(0.0f));
        for (UInt32 y = 0; y < height; ++y)
            for (UInt32 x = 0; x < width; ++x)
            {
                const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) / glm::vec2(width, height);
                const glm::vec2 ndc = uv * 2.0f - 1.0f;
                const glm::vec4 near = inverse * glm::vec4(ndc, -1.0f, 1.0f), far = inverse * glm::vec4(ndc, 1.0f, 1.0f);
                const glm::vec3 origin = glm::vec3(near) / near.w, direction = glm::vec3(far) / far.w - origin;
                const float t = glm::dot(point - origin, normal) / glm::dot(direction, normal);
                const float facing = std::abs(glm::dot(glm::normalize(direction), normal));
                if (!(t > 0.0f && t < 1.0f) || facing < 0.12f)
                    continue;
                const glm::vec3 hit = origin + direction * t;
                const glm::vec4 clip = forward * glm::vec4(hit, 1.0f), last = previous * glm::vec4(hit, 1.0f);
                depths[size_t(y) * width + x] = clip.z / clip.w * 0.5f + 0.5f;
                if (last.w > 1e-6f)
                    velocities[size_t(y) * width + x] = uv - (glm::vec2(last) / last.w * 0.5f + 0.5f);
            }
        const glm::vec3 encoded = normal * 0.5f + 0.5f;
        const float normalTexel[4] = {encoded.x, encoded.y, encoded.z, 1.0f};
        for (UInt32 id : {GBUFFER_DEPTH, GBUFFER_PREVIOUS_DEPTH})
            if (id == GBUFFER_DEPTH || previousToo)
                glTextureSubImage2D(GeometryBuffer::s_buffers[id].m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                                    GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        for (UInt32 id : {GBUFFER_NORMAL, GBUFFER_PREVIOUS_NORMAL})
            if (id == GBUFFER_NORMAL || previousToo)
                glClearTexImage(GeometryBuffer::s_buffers[id].m_handle, 0, GL_RGBA, GL_FLOAT, normalTexel);
        glTextureSubImage2D(GeometryBuffer::s_buffers[GBUFFER_VELOCITY].m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                            GL_RG, GL_FLOAT, velocities.data());
        const float zero[4] = {};
        glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_DETAILS].m_handle, 0, GL_RGBA, GL_FLOAT, zero);
    }

    // The lighting system's phases of one frame; the pre-draw's code. `draw`, when given, runs
    // after the frame boundary has made this frame's images and matrices last frame's: a cut
    // moves the camera and draws there.
    ErrorCode runFrame(const std::function<void()>& draw = {})
    {
        nextFrame();
        // A camera that holds still: last frame's matrices are this frame's.
        Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
        viewConstants.update();
        GeometryBuffer::s_viewMatrix = viewConstants.m_view;
        GeometryBuffer::s_projectionMatrix = viewConstants.m_projection;
        EXPECT_EQ(GeometryBuffer::UpdatePreviousBuffers(), 0);
        if (draw)
            draw();
        g_dispatches.clear();
        m_system.m_requirements = 0;
        EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
        EXPECT_EQ(Scene::FlushDataUpdates(), 0);
        const ErrorCode code = m_system.preDraw(*m_scene);
        EXPECT_EQ(m_system.drawDeferred(*m_scene), 0);
        return code;
    }

    static void resize(UInt32 width, UInt32 height)
    {
        ASSERT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(width, height), 0);
        ZorvaTest::GetTestApplication().m_windowWidth = width;
        ZorvaTest::GetTestApplication().m_windowHeight = height;
    }

    RaytracedGI* m_gi = nullptr;
};
} // namespace

// LLVM 15 has crashed on big shaders: each of the 24 kernels compiles and links on its own, the
// drawn probe view and the reflections' filter with and without the diffuse light too.
TEST_F(RaytracedGIGL, EveryKernelCompiles)
{
    ZorvaTest::LogCapture log;
    EXPECT_EQ(RaytracedGI::CompileKernels(), 0u);
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
}

// The sizes of a 1080p frame in mode 2 with nothing drawn: the spawn pass 15 x 9 groups, the
// reprojection 240 x 135, the cache counting 507, the mask levels 1 to 7 from 15 x 9 down to
// 1 x 1; nothing spawned or empty, yet every indirect pass runs, with no groups. The buffer
// index flips and no parameter keeps a binding.
TEST_F(RaytracedGIGL, A1080pFrameRunsEveryPassAtTheLayoutsSizes)
{
    resize(1920, 1080);
    fillSurface(false);
    ZorvaTest::LogCapture log;
    ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
    EXPECT_EQ(m_gi->m_bufferIndex, 1u);

    const auto groupsOf = [](const char* kernel) {
        const std::vector<RecordedDispatch> found = Dispatches(kernel);
        return found.size() == 1 ? glm::uvec3(found[0].m_groups[0], found[0].m_groups[1], found[0].m_groups[2])
                                 : glm::uvec3(~0u);
    };
    EXPECT_EQ(groupsOf("SpawnProbes"), glm::uvec3(15, 9, 1));
    EXPECT_EQ(groupsOf("ReprojectProbes"), glm::uvec3(30, 17, 1)) << "a thread per slot";
    EXPECT_EQ(groupsOf("CountProbes"), glm::uvec3(507, 1, 1));
    EXPECT_EQ(groupsOf("ReorderProbes"), glm::uvec3(507, 1, 1));
    const std::vector<RecordedDispatch> mips = Dispatches("FilterProbeMask");
    ASSERT_EQ(mips.size(), 7u);
    EXPECT_EQ(mips.front().m_groups[0], 15u);
    EXPECT_EQ(mips.front().m_groups[1], 9u);
    EXPECT_EQ(mips.back().m_groups[0], 1u);
    EXPECT_EQ(mips.back().m_groups[1], 1u);
    EXPECT_EQ(Dispatches("ClearProbeMask").size(), 16u) << "two new masks of eight levels";
    EXPECT_EQ(Dispatches("InitProbeCache").size(), 1u);

    const char* indirect[] = {"ScatterProbes", "PatchProbes", "SampleProbes", "BlendProbes", "FilterProbes", "ProjectProbes"};
    for (const char* kernel : indirect)
    {
        const std::vector<RecordedDispatch> found = Dispatches(kernel);
        ASSERT_FALSE(found.empty()) << kernel;
        for (const RecordedDispatch& d : found)
        {
            EXPECT_TRUE(d.m_indirect) << kernel;
            EXPECT_EQ(d.m_groups[0], 0u) << kernel;
        }
    }
    EXPECT_EQ(Dispatches("FilterProbes").size(), 2u);
    // No ray; the last of the counting's 507 groups and of the spawning's 135 found itself and
    // left the groups done at 0.
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(m_gi->m_rayCountBuffer), (std::vector<UInt32>{0u, 0u, 0u}));
    for (const char* kernel : {"InterpolateDiffuse", "ReprojectDiffuse", "FilterDiffuseRows", "FilterDiffuseColumns",
                               "InterpolateSpecular", "ResolveSpecular", "ReprojectSpecular"})
        EXPECT_EQ(groupsOf(kernel), glm::uvec3(240, 135, 1)) << kernel;
    // The per-slot pass covers the 240 x 135 slots, not the pixels, once for both interpolations.
    EXPECT_EQ(groupsOf("PrepareSlots"), glm::uvec3(30, 17, 1));

    ASSERT_NE(g_giProgram, nullptr);
    EXPECT_TRUE(BoundParameters(*g_giProgram).empty()) << testing::PrintToString(BoundParameters(*g_giProgram));
    EXPECT_EQ(m_gi->m_rayBuffer.getCapacity(), 1044480u);

    // A change of sampling mode makes new ray buffers and nothing else.
    const UInt32 atlas = m_gi->m_probeBuffers[0].m_handle, mask = m_gi->m_probeMaskBuffers[0].m_handle;
    const UInt32 cache = m_gi->m_probeCacheBuffer.m_handle, sh = m_gi->m_probeSHBuffers[0].m_buffer;
    const UInt32 diffuse = m_gi->m_diffuseBuffers[0].m_handle;
    m_gi->m_samplingMode = RaytracedGI::SAMPLING_MODE_1_SPP;
    ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
    EXPECT_EQ(m_gi->m_rayBuffer.getCapacity(), 4147200u);
    EXPECT_EQ(m_gi->m_rayRadianceBuffer.getCapacity(), 4147200u);
    EXPECT_EQ(m_gi->m_probeBuffers[0].m_handle, atlas);
    EXPECT_EQ(m_gi->m_probeMaskBuffers[0].m_handle, mask);
    EXPECT_EQ(m_gi->m_probeCacheBuffer.m_handle, cache);
    EXPECT_EQ(m_gi->m_probeSHBuffers[0].m_buffer, sh);
    EXPECT_EQ(m_gi->m_diffuseBuffers[0].m_handle, diffuse);
    EXPECT_TRUE(Dispatches("ClearProbeMask").empty());
    EXPECT_TRUE(Dispatches("InitProbeCache").empty());
    EXPECT_EQ(groupsOf("SpawnProbes"), glm::uvec3(30, 17, 1));
    EXPECT_EQ(m_gi->m_bufferIndex, 0u);
}

// Over a drawn surface the probes are traced: the rays counted are 64 per spawn tile; after four
// frames the probe mask holds a probe in every slot, and the diffuse light and the reflections come out finite
// and lit by the glowing floor.
TEST_F(RaytracedGIGL, AFloorGetsProbesDiffuseLightAndReflections)
{
    fillSurface(true);
    ZorvaTest::LogCapture log;
    // One spawn tile of 2 x 2 slots traces one of them a frame, the others keep theirs.
    for (int frame = 0; frame < 4; ++frame)
        ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
    const RaytracedGI::ProbeLayout layout = m_gi->getProbeLayout(64, 64, GetMaxStorageBlockSize());
    // The rays, then the groups done of the counting and the spawning, left at 0.
    const auto rays = ZorvaTest::ReadBackBuffer<UInt32>(m_gi->m_rayCountBuffer);
    EXPECT_EQ(rays, (std::vector<UInt32>{64u * layout.m_spawnCount, 0u, 0u}));
    // One group per traced probe in every pass over the rays, all on the sampling's command.
    for (const char* kernel : {"SampleProbes", "BlendProbes", "FilterProbes", "ProjectProbes"})
    {
        ASSERT_FALSE(Dispatches(kernel).empty()) << kernel;
        for (const RecordedDispatch& d : Dispatches(kernel))
            EXPECT_EQ(d.m_groups[0], layout.m_spawnCount) << kernel;
    }

    const Texture2D& mask = m_gi->m_probeMaskBuffers[1 - m_gi->m_bufferIndex];
    std::vector<float> maskTexels(size_t(mask.m_width) * mask.m_height);
    glGetTextureImage(mask.m_handle, 0, GL_RED, GL_FLOAT, GLsizei(maskTexels.size() * 4), maskTexels.data());
    for (float value : maskTexels)
        EXPECT_TRUE(value >= 1.0f && value <= 64.0f) << value;

    const auto readImage = [](const Texture2D& image) {
        std::vector<float> texels(size_t(image.m_width) * image.m_height * 4);
        glGetTextureImage(image.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
        return texels;
    };
    EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
    for (UInt32 id : {GBUFFER_DIFFUSE, GBUFFER_REFLECTIONS})
    {
        const std::vector<float> texels = readImage(GeometryBuffer::s_buffers[id]);
        float sum = 0.0f;
        for (size_t i = 0; i < texels.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(texels[i])) << id;
            if (i % 4 != 3)
                sum += texels[i];
        }
        EXPECT_GT(sum / float(texels.size()), 0.01f) << "image " << id << " is dark";
    }
}

// A pixel history holding what no half float holds (an infinity, a NaN: light beyond the format's
// range) is dropped where it is read, not blended: the light goes on as it was rather than
// standing at the radiance's ceiling, or black, for as long as the history lasts.
TEST_F(RaytracedGIGL, APixelHistoryThatIsNotFiniteIsDropped)
{
    fillSurface(true);
    const auto meanDiffuse = [] {
        const Texture2D& image = GeometryBuffer::s_buffers[GBUFFER_DIFFUSE];
        std::vector<float> texels(size_t(image.m_width) * image.m_height * 4);
        glGetTextureImage(image.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
        double sum = 0.0;
        for (size_t i = 0; i < texels.size(); ++i)
        {
            if (!std::isfinite(texels[i]))
                return std::nan("");
            sum += i % 4 != 3 ? texels[i] : 0.0f;
        }
        return sum / double(texels.size() / 4 * 3);
    };
    for (int frame = 0; frame < 8; ++frame)
        ASSERT_EQ(runFrame(), 0);
    const double before = meanDiffuse();
    ASSERT_GT(before, 0.01);
    // Infinities and a NaN, one frame old.
    const UInt16 halves[4] = {0x7C00u, 0x7E00u, 0x7C00u, 0x3C00u};
    for (const Texture2D& image : m_gi->m_diffuseBuffers)
        glClearTexImage(image.m_handle, 0, GL_RGBA, GL_HALF_FLOAT, halves);
    for (int frame = 0; frame < 2; ++frame)
    {
        ASSERT_EQ(runFrame(), 0);
        const double after = meanDiffuse();
        EXPECT_GT(after, 0.5 * before) << frame;
        EXPECT_LT(after, 2.0 * before) << frame;
    }
}

// A probe moves to another pixel of its tile every frame. On a floor seen at a grazing angle
// those pixels lie far apart along the floor, yet on one surface: with the camera holding still,
// once the first four frames have traced each slot of a spawn tile of 2 x 2 (the empty ones
// first), every slot keeps its probe and none is left empty.
TEST_F(RaytracedGIGL, ProbesOnASurfaceSeenAtAGrazingAngleAreCarriedOver)
{
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 4; ++frame)
    {
        fillGrazingPlane();
        ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
        const std::vector<RecordedDispatch> patches = Dispatches("PatchProbes");
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_GT(patches[0].m_groups[0], 0u) << "frame " << frame << " still has slots that were never traced";
    }
    for (int frame = 4; frame < 6; ++frame)
    {
        fillGrazingPlane();
        ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
        const std::vector<RecordedDispatch> patches = Dispatches("PatchProbes");
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0].m_groups[0], 0u) << "frame " << frame;
    }
}

// When nothing can be carried over (here the velocity points off the screen), every slot is
// empty: each spawn tile of 2 x 2 slots traces one and patches one more from the probe cache,
// which the first four frames filled. A tile's patch never depends on which of its slots' threads
// ran first, and no tile takes two while another gets none.
TEST_F(RaytracedGIGL, AfterACutEachSpawnTilePatchesOneSlot)
{
    fillSurface(true);
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 4; ++frame)
        ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
    const float away[4] = {4.0f, 4.0f, 0.0f, 0.0f};
    glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_VELOCITY].m_handle, 0, GL_RGBA, GL_FLOAT, away);
    ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
    const std::vector<RecordedDispatch> patches = Dispatches("PatchProbes");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].m_groups[0], 1u) << "64 empty slots";

    const Texture2D& mask = m_gi->m_probeMaskBuffers[1 - m_gi->m_bufferIndex];
    ASSERT_EQ(mask.m_width, 8u);
    std::vector<float> texels(64);
    glGetTextureImage(mask.m_handle, 0, GL_RED, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx)
        {
            int probes = 0;
            for (int y = 2 * ty; y < 2 * ty + 2; ++y)
                for (int x = 2 * tx; x < 2 * tx + 2; ++x)
                    probes += texels[size_t(y) * 8 + size_t(x)] > 0.5f;
            EXPECT_EQ(probes, 2) << "spawn tile " << tx << ", " << ty;
        }
    EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
}

// A cut from a camera that sees a plane 3 metres off at a grazing angle to one half a metre from
// it: a pixel of the first view stands for a stretch of the plane that the second sees over some
// 17 pixels, a probe's tile for one over some 17 x 100. The plane alone would hand each old probe
// to the slots of a stretch as long as the slot's width at a grazing angle, and each old pixel's
// light to the new pixels all over its stretch (the streaks of a cut). History is kept only where
// the old pixel's or probe's point stands near the new one's: a probe goes to the 3 x 3 slots around
// its point at most, and four pixels in five start over.
TEST_F(RaytracedGIGL, AfterACutHistoryStaysWithItsPoint)
{
    resize(128, 128);
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 4; ++frame)
    {
        fillGrazingPlane();
        ASSERT_EQ(runFrame(), 0) << testing::PrintToString(log.messages());
    }
    const GrazingPlane plane = GetGrazingPlane();
    const Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
    const glm::mat4 first = viewConstants.m_viewProjection;
    const glm::vec3 toEye = glm::normalize(glm::vec3(viewConstants.m_viewInverse[3]) - plane.m_point);
    ASSERT_EQ(runFrame([&] {
                  setCamera(plane.m_point + glm::normalize(plane.m_normal * 0.5f + toEye * 0.87f) * 0.5f, plane.m_point, 1.0f);
                  drawPlane(plane.m_point, plane.m_normal, first, false);
              }),
              0)
        << testing::PrintToString(log.messages());

    // Pixels that kept a history have a colour change below 1 (none: 1).
    const UInt32 width = 128, height = 128;
    std::vector<float> depths(size_t(width) * height), deltas(depths.size());
    glGetTextureImage(GeometryBuffer::s_buffers[GBUFFER_DEPTH].m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      GLsizei(depths.size() * 4), depths.data());
    glGetTextureImage(m_gi->m_colorDeltaBuffers[1 - m_gi->m_bufferIndex].m_handle, 0, GL_RED, GL_FLOAT,
                      GLsizei(deltas.size() * 4), deltas.data());
    int drawn = 0, kept = 0;
    for (size_t i = 0; i < depths.size(); ++i)
        if (depths[i] < 1.0f)
        {
            ++drawn;
            kept += deltas[i] < 1.0f;
        }
    EXPECT_EQ(drawn, int(width * height)) << "the plane fills the second view";
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, drawn * 3 / 10) << "pixels that kept a history";

    // A slot that kept an old probe holds that probe's coefficients as they were (a traced or
    // patched one, coefficients projected anew): how many slots took each old probe. Old probes
    // that several slots held alike (patched from one cache slot) tell their takers apart no
    // more: only the others count.
    const auto coefficients = [](const Rendering::StorageBuffer<glm::uvec2>& buffer) {
        const std::vector<glm::uvec2> words = ZorvaTest::ReadBackBuffer<glm::uvec2>(buffer);
        std::vector<std::vector<UInt32>> slots(words.size() / 9);
        for (size_t slot = 0; slot < slots.size(); ++slot)
            for (size_t k = 0; k < 9; ++k)
                slots[slot].insert(slots[slot].end(), {words[9 * slot + k].x, words[9 * slot + k].y});
        return slots;
    };
    std::map<std::vector<UInt32>, int> holders, takers;
    for (const std::vector<UInt32>& probe : coefficients(m_gi->m_probeSHBuffers[m_gi->m_bufferIndex]))
        ++holders[probe];
    for (const auto& [probe, count] : holders)
        if (count == 1 && std::any_of(probe.begin(), probe.end(), [](UInt32 word) { return word != 0; }))
            takers[probe] = 0;
    ASSERT_GT(takers.size(), 64u);
    int carried = 0, most = 0;
    for (const std::vector<UInt32>& probe : coefficients(m_gi->m_probeSHBuffers[1 - m_gi->m_bufferIndex]))
        if (const auto found = takers.find(probe); found != takers.end())
        {
            ++carried;
            most = std::max(most, ++found->second);
        }
    EXPECT_GT(carried, 0);
    EXPECT_LE(most, 9) << "slots that took one old probe";
    EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
}

// Mode 1 runs the probes and flips the index but leaves the diffuse light alone; mode 0's
// deferred draw dispatches nothing and leaves the reflections unmarked.
TEST_F(RaytracedGIGL, ModesSkipTheOutputsTheyDoNotMake)
{
    fillSurface(true);
    m_gi->m_mode = RaytracedGI::MODE_SPECULAR_ONLY;
    GeometryBuffer::s_bufferUsage[GBUFFER_DIFFUSE] = 0;
    ASSERT_EQ(runFrame(), 0);
    EXPECT_EQ(m_gi->m_bufferIndex, 1u);
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_DIFFUSE], 0);
    EXPECT_EQ(GeometryBuffer::s_useDiffuseIBL, 1);
    EXPECT_TRUE(Dispatches("InterpolateDiffuse").empty());
    EXPECT_EQ(Dispatches("FilterSpecular").size(), 1u);

    m_gi->m_mode = RaytracedGI::MODE_DIFFUSE_ONLY;
    ASSERT_EQ(runFrame(), 0);
    g_dispatches.clear();
    GeometryBuffer::s_bufferUsage[GBUFFER_REFLECTIONS] = 0;
    EXPECT_EQ(m_gi->drawDeferred(*m_scene), 0);
    EXPECT_TRUE(g_dispatches.empty());
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_REFLECTIONS], 0);
}

// A pre-draw that fails part way (no scratch memory for the lists) reports it and keeps the
// buffer index, so the next frame reads the same probes as its previous ones.
TEST_F(RaytracedGIGL, AFailedPreDrawKeepsTheBufferIndex)
{
    fillSurface(true);
    ASSERT_EQ(runFrame(), 0);
    ASSERT_EQ(m_gi->m_bufferIndex, 1u);
    const UInt32 scratchWords = GpuScratch::s_scratchBuffer.getCapacity();
    ASSERT_EQ(GpuScratch::Destroy(), 0);
    ASSERT_EQ(GpuScratch::Create(0), 0);
    {
        ZorvaTest::LogCapture log;
        EXPECT_NE(runFrame(), 0);
        EXPECT_GT(log.failureCount(), 0u);
    }
    EXPECT_EQ(m_gi->m_bufferIndex, 1u);
    ASSERT_EQ(GpuScratch::Destroy(), 0);
    ASSERT_EQ(GpuScratch::Create(scratchWords * 4), 0);
    ASSERT_EQ(runFrame(), 0);
    EXPECT_EQ(m_gi->m_bufferIndex, 0u);
}

// Debug mode 2 draws the surface cache's entries and no probe view; debug mode 1 the probe view.
TEST_F(RaytracedGIGL, DebugViewsDrawOneViewEach)
{
    fillSurface(true);
    ASSERT_EQ(runFrame(), 0);
    const auto colorSum = [] {
        const Texture2D& color = GeometryBuffer::s_buffers[GBUFFER_COLOR];
        std::vector<float> texels(size_t(color.m_width) * color.m_height * 4);
        glGetTextureImage(color.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
        double sum = 0.0;
        for (float t : texels)
            sum += t;
        return sum;
    };
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, GL_RGBA, GL_FLOAT, black);
    EXPECT_EQ(m_gi->postProcess(*m_scene), 0);
    glFinish();
    EXPECT_EQ(colorSum(), 0.0) << "no debug view";

    m_gi->m_debugScreenProbes = true;
    EXPECT_EQ(m_gi->postProcess(*m_scene), 0);
    glFinish();
    EXPECT_GT(colorSum(), 0.0) << "the probe view";
}
} // namespace RaytracedGIGLTest
