/*
 * Fills one channel of the geometry buffer's shadow images for each light that was granted a
 * shadow index, either by filtering the light's shadow map or by tracing rays. In a frame, update
 * comes first: it gathers the lights and asks for the maps or the acceleration structure they
 * need. preDraw then walks the same list and draws or dispatches light by light. Plain functions
 * work out on the CPU which pixels a light can reach and how rays are spread over the image, which
 * limits the GPU work. The programs and the render state are shared by all lights, so a pass drops
 * its bindings before the next one runs.
 */
#include "Framework/Lighting/ShadowCaster.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Lighting/GpuLight.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Framework::Lighting
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::WholeRange;

// Serves the channel clear, the moment passes and the shadow draw. ShadowMoments and ShadowMap are
// alternatives: the draw has the one or the other bound, and HAS_SHADOW_MOMENTS tells the shader
// which.
struct ShadowsProgram : ProgramDeclaration<ShadowsProgram>
{
    static constexpr const char* kProgramName = "Shadows";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex DepthImage{this, "DepthImage"};
    ShaderParameterIndex ShadowMoments{this, "ShadowMoments"};
    ShaderParameterIndex ShadowMap{this, "ShadowMap"};
    ShaderParameterIndex InShadowMoments{this, "InShadowMoments"};
    ShaderParameterIndex OutShadowMoments{this, "OutShadowMoments", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex LightDataBuffer{this, "LightDataBuffer"};
    ShaderParameterIndex ShadowMapSize{this, "ShadowMapSize"};
    ShaderParameterIndex ShadowBias{this, "ShadowBias"};
    ShaderParameterIndex LightHullBuffer{this, "LightHullBuffer"};
};

// Spawning, resolving and testing share this one set of bindings, made once before the first of
// them; the trace in between works on the same ray, hit and count buffers.
struct RaytracedShadowsProgram : ProgramDeclaration<RaytracedShadowsProgram>
{
    static constexpr const char* kProgramName = "RaytracedShadows";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex RWShadowBuffer{this, "RWShadowBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ShadowMaskBuffer{this, "ShadowMaskBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ShadowIndexBuffer{this, "ShadowIndexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RayHitBuffer{this, "RayHitBuffer"};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex LightDataBuffer{this, "LightDataBuffer"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex ShadowSoftness{this, "ShadowSoftness"};
    ShaderParameterIndex SpawnTileSize{this, "SpawnTileSize"};
};

ShadowsProgram s_shadowsProgram;
RaytracedShadowsProgram s_raytracedShadowsProgram;
ContextSwitch s_hasShadowMoments("HAS_SHADOW_MOMENTS");
ContextSwitch s_hasDepthImage("HAS_DEPTH_IMAGE");
ContextSwitch s_hasLightHull("HAS_LIGHT_HULL");
ContextSwitch s_shadowLightSpot("SHADOW_LIGHT_SPOT");
ContextSwitch s_shadowLightDirectional("SHADOW_LIGHT_DIRECTIONAL");

// ClearShadows and DrawShadows are used in graphics pipelines by DrawIntoChannel. The five others
// are compute kernels, and their 8 x 8 groups are the size that ComputeRaytracedShadowGrid divides
// by.
FW_DECLARE_KERNEL(ClearShadows, 1, 1, 1)
FW_DECLARE_KERNEL(DrawShadows, 1, 1, 1)
FW_DECLARE_KERNEL(InitializeShadowMoments, 8, 8, 1)
FW_DECLARE_KERNEL(PopulateShadowMoments, 8, 8, 1)
FW_DECLARE_KERNEL(SpawnShadowRays, 8, 8, 1)
FW_DECLARE_KERNEL(ResolveShadowRays, 8, 8, 1)
FW_DECLARE_KERNEL(TestShadows, 8, 8, 1)

constexpr UInt32 kNoSlot = 0xFFFFFFFFu;

// Rounds up so that a partial group still runs: 1080 pixels in groups of 8 give 135, and 1081 give
// 136. A float holds whole numbers exactly up to 16777216, far more than an image side.
UInt32 CeilGroups(UInt32 size, UInt32 localSize) { return UInt32(std::ceil(float(size) / float(localSize))); }

// Without a sampler the texture is bound as an image, for loads and stores by texel.
ShaderResourceAccess Image(TextureBase& texture) { return ShaderResourceAccess{&texture, nullptr, 0, 0, 0}; }
ShaderResourceAccess Sampled(TextureBase& texture, const SamplerState* sampler)
{
    return ShaderResourceAccess{&texture, sampler, 0, 0, 0};
}

// The light's shadow index this frame, or -1.
Int32 GetShadowIndex(const Light& light)
{
    if (light.m_id == ObjectBase::INVALID_ID)
        return -1;
    // Any index outside the slot range counts as none, so callers can split the result into a
    // layer and a channel without further tests.
    const Int32* index = g_frameShadowLights.find(light.m_id);
    return index != nullptr && *index >= 0 && *index < Int32(GeometryBuffer::kShadowSlotCount) ? *index : -1;
}

// The light's shadow-map slot when it is usable this frame: assigned, below 16, with a texture.
UInt32 GetUsableShadowSlot(const Light& light)
{
    const UInt32* entry = g_shadowMapEntries.find(light.m_id);
    if (entry == nullptr)
        return kNoSlot;
    // The entry carries more than the slot number, so it is masked before use. The range test has
    // to come before the lookup in the atlas array.
    const UInt32 slot = *entry & SHADOW_SLOT_MASK;
    if (slot >= GeometryBuffer::kShadowSlotCount || GeometryBuffer::s_shadowAtlas[slot].m_handle == 0)
        return kNoSlot;
    return slot;
}

// The light's record in a one-record range of the frame's constants; an empty range when the
// ring has no room.
BufferRange WriteLightRecord(const Internal::GpuLight& record)
{
    // Each light takes a range of its own, so the records of lights handled earlier in the frame
    // are not overwritten. The copy is skipped when the range has no mapped memory.
    const BufferRange range = RenderInterface::AllocateConstantBuffer<Stride64>(1);
    if (void* destination = range.getMappedData())
        std::memcpy(destination, &record, sizeof(record));
    return range;
}

// How a convex hull's corners project into the view: the pixel-centre bounds (x min, y min, x max,
// y max) of a hull in front of the camera, nothing of one behind it, unknown bounds otherwise.
enum class HullView
{
    IN_FRONT,
    BEHIND,
    // Some corners lie behind the camera and some do not, or a corner is not finite; the bounds
    // then say nothing and callers must not narrow by them.
    ACROSS,
};
// When all corners have a positive w, the projection of a convex hull is the hull of its projected
// corners, so their minimum and maximum enclose it exactly. The work is done in double precision
// to keep rounding well below a pixel.
HullView ProjectHull(const glm::dvec3* corners, UInt32 count, const glm::dmat4& viewProjection, UInt32 width, UInt32 height,
                     glm::dvec4& bounds)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Starts inside out, so the first projected corner sets both ends.
    bounds = glm::dvec4(infinity, infinity, -infinity, -infinity);
    UInt32 behind = 0;
    bool across = false;
    for (UInt32 i = 0; i < count; ++i)
    {
        const glm::dvec4 clip = viewProjection * glm::dvec4(corners[i], 1.0);
        // Written as a negation so that a NaN also lands here. A NaN is not counted as behind,
        // which makes such a hull ACROSS instead of BEHIND.
        if (!(clip.w > 0.0))
        {
            behind += clip.w <= 0.0 ? 1 : 0;
            across = true;
            continue;
        }
        // Measured in pixel centres: in a view 1920 wide, clip x of -1 maps to -0.5, the outer
        // edge of pixel 0, and 0 maps to 959.5.
        const glm::dvec2 pixel = (glm::dvec2(clip) / clip.w + 1.0) * 0.5 * glm::dvec2(width, height) - 0.5;
        across = across || !std::isfinite(pixel.x) || !std::isfinite(pixel.y);
        bounds = glm::dvec4(glm::min(glm::dvec2(bounds), pixel), glm::max(glm::dvec2(bounds.z, bounds.w), pixel));
    }
    // BEHIND is tested first, because a hull wholly behind the camera has set across too.
    return behind == count ? HullView::BEHIND : across ? HullView::ACROSS : HullView::IN_FRONT;
}

// The filter's reach (its range), a little wider against its single-precision test.
double GetReach(const Internal::GpuLight& light) { return double(light.m_radius) * 1.01 * (1.0 + 1e-3); }

// A narrow spot light's cone within its range lies in the pyramid from the light to a square,
// across the cone, at the reach along the axis: the light's position, then the square's corners
// (around it in order). False for other lights and for wide cones.
bool GetSpotPyramid(const Internal::GpuLight& light, glm::dvec3 pyramid[5])
{
    // The filter's cone, a little wider against its single-precision test.
    const double cosine = double(light.m_spotCosOuter) - 0.01 - 1e-3;
    // A radius of 10 gives 10 x 1.01 x 1.001 = 10.1101.
    const double reach = GetReach(light);
    // The base grows with the tangent of the cone's angle: at a cosine of 0.05 its half side is
    // already about 20 times the reach, too wide to narrow anything. The negated comparisons also
    // turn away NaN.
    if (light.m_type != Internal::GpuLight::TYPE_SPOT || !(cosine > 0.05) || !(reach > 0.0) || !std::isfinite(reach))
        return false;
    const glm::dvec3 centre(light.m_position);
    // A direction of zero length makes the base corners NaN. ProjectHull answers ACROSS to those
    // and GetSpotHullTriangles returns 0, so the light falls back to the wider bounds.
    const glm::dvec3 axis = glm::normalize(glm::dvec3(light.m_direction));
    // The cross product below vanishes for parallel vectors, so an axis close to y, such as (0,
    // -1, 0), is paired with x instead.
    const glm::dvec3 helper = std::abs(axis.y) < 0.9 ? glm::dvec3(0.0, 1.0, 0.0) : glm::dvec3(1.0, 0.0, 0.0);
    const glm::dvec3 u = glm::normalize(glm::cross(axis, helper)), v = glm::cross(axis, u);
    // The reach times the tangent of the cone's angle, which is the radius of the cone's base
    // circle; the square encloses that circle. A cosine of 0.5 gives about 1.73 times the reach.
    const double half = reach * std::sqrt(std::max(1.0 - cosine * cosine, 0.0)) / cosine;
    // The signs go around the square, so neighbouring entries share an edge. The triangle table of
    // GetSpotHullTriangles depends on this order.
    const double signs[4][2] = {{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}};
    pyramid[0] = centre;
    for (UInt32 i = 0; i < 4; ++i)
        pyramid[i + 1] = centre + axis * reach + u * (signs[i][0] * half) + v * (signs[i][1] * half);
    return true;
}

// The full-screen draw of `kernel` into the light's channel only, within `rect` when given; with
// `hullTriangles`, that many triangles of the bound hull instead of the full-screen one.
ErrorCode DrawIntoChannel(Kernel* kernel, Int32 shadowIndex, const PixelRect* rect = nullptr, UInt32 hullTriangles = 0)
{
    GraphicsPipelineStateDesc desc(kernel);
    // Four lights share a layer, one in each colour channel: index 6 goes to layer 1, channel 2.
    // The colour mask leaves the other three lights' shadows untouched.
    desc.m_colorTargets[0] = RenderTarget(&GeometryBuffer::s_shadowBuffer, UInt32(shadowIndex) / 4, 0);
    for (UInt32 c = 0; c < 4; ++c)
        desc.m_colorMask[c] = c == UInt32(shadowIndex) % 4 ? 1 : 0;
    desc.m_depthWrite = 0;
    if (hullTriangles != 0)
    {
        // The hull's far side: every view ray that meets a convex hull leaves it through one back
        // face, also where the camera stands inside it or the near plane cuts it; the depth clamp
        // keeps the far side where it lies past the far plane.
        desc.m_cullMode = CULL_MODE_FRONT;
        desc.m_depthClamp = 1;
    }
    // Looked up after the last change to the description, which is what the cache goes by.
    GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of shadow channel %d", shadowIndex);
    RenderInterface::s_graphicsPipelineState = state;
    // The scissor box is no part of the cached states: set around this draw alone.
    if (rect != nullptr)
    {
        // OpenGL counts scissor rows from the bottom, and ComputeLightPixelRect puts clip y of -1
        // at row 0, so the rectangle needs no flip.
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect->m_x, rect->m_y, rect->m_width, rect->m_height);
    }
    // Kept in a variable instead of returned at once, so that the scissor test is turned off again
    // after a failed draw too.
    ErrorCode code = ERROR_CODE_NONE;
    if (hullTriangles == 0)
        code = RenderInterface::DrawFullscreenQuad();
    else
    {
        // The full-screen mesh's three vertices, once a triangle: the vertex stage takes the
        // triangle's corners from the hull.
        const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(1);
        if (auto* command = static_cast<DrawCommand*>(drawCommandBuffer.getMappedData()))
        {
            // The second field is the instance count: a spot light's six triangles are six
            // instances of three vertices, which uses up the 18 corners in the hull buffer.
            const Mesh& mesh = Scene::s_fullscreenMesh;
            *command = {mesh.m_indexCount, hullTriangles, mesh.m_firstIndex, mesh.m_baseVertex, 0};
            code = RenderInterface::Submit(drawCommandBuffer);
        }
        else
            code = FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw command of shadow channel %d", shadowIndex);
    }
    if (rect != nullptr)
        glDisable(GL_SCISSOR_TEST);
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Submit(drawCommandBuffer)");
    return ERROR_CODE_NONE;
}

// Sets its own program because a ray-traced light handled before this one leaves the other program
// current. Without a rectangle the whole channel is overwritten.
ErrorCode ClearChannel(Int32 shadowIndex)
{
    RenderInterface::s_program = &s_shadowsProgram;
    return DrawIntoChannel(GetKernelClearShadows(), shadowIndex);
}

// One group deep per layer, as the moment kernels have a depth of 1. A map of 2048 x 2048 with 6
// layers takes 256 x 256 x 6 groups.
ErrorCode DispatchMoments(Kernel* kernel, const glm::uvec3& size)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = CeilGroups(size.x, kernel->m_localWorkSize[0]);
    const UInt32 numGroupsY = CeilGroups(size.y, kernel->m_localWorkSize[1]);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, size.z))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, shadowMapSize[2])");
    return ERROR_CODE_NONE;
}

// The width and height count invocations, not groups; for the ray passes they are the ray grid,
// for the final test the pixels.
ErrorCode DispatchGrid(Kernel* kernel, UInt32 width, UInt32 height)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = CeilGroups(width, kernel->m_localWorkSize[0]);
    const UInt32 numGroupsY = CeilGroups(height, kernel->m_localWorkSize[1]);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}
} // namespace

// Traced for 1920 x 1080 in mode 3: tiles of 4 x 2 pixels, 480 x 540 = 259200 rays, a mask of 60 x
// 135 texels, 60 x 68 spawn groups and 240 x 135 test groups. An empty image gives no rays, which
// the caller takes as nothing to do.
RaytracedShadowGrid ComputeRaytracedShadowGrid(UInt32 samplingMode, UInt32 width, UInt32 height)
{
    // One ray serves 1, 2, 4, 8 or 16 pixels. A mode past the table falls back to one ray per
    // pixel.
    static const UInt32 kTiles[5][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}};
    const UInt32* tile = samplingMode < 5 ? kTiles[samplingMode] : kTiles[0];
    RaytracedShadowGrid grid{};
    // The tile's longer side follows the image's longer side; a square image is handled as a tall
    // one.
    const bool wide = width > height;
    grid.m_tile[0] = wide ? tile[0] : tile[1];
    grid.m_tile[1] = wide ? tile[1] : tile[0];
    // Rounded up, so the pixels left over at the far edges get a ray as well.
    grid.m_rays[0] = (width + grid.m_tile[0] - 1) / grid.m_tile[0];
    grid.m_rays[1] = (height + grid.m_tile[1] - 1) / grid.m_tile[1];
    grid.m_maxRayCount = grid.m_rays[0] * grid.m_rays[1];
    // A mask texel covers 8 x 4 rays, one for each of the 32 bits of its R32UI format.
    grid.m_mask[0] = (grid.m_rays[0] + 7) / 8;
    grid.m_mask[1] = (grid.m_rays[1] + 3) / 4;
    grid.m_spawnGroups[0] = CeilGroups(grid.m_rays[0], 8);
    grid.m_spawnGroups[1] = CeilGroups(grid.m_rays[1], 8);
    grid.m_testGroups[0] = CeilGroups(width, 8);
    grid.m_testGroups[1] = CeilGroups(height, 8);
    return grid;
}

// Errs on the large side: a pixel inside without light costs a little time, while a lit pixel left
// outside would lose its shadow. Lights without a usable finite reach get the whole view, and an
// empty rectangle means that no pixel can be lit.
PixelRect ComputeLightPixelRect(const Internal::GpuLight& light, const glm::mat4& viewProjection, UInt32 width, UInt32 height)
{
    const PixelRect view{0, 0, Int32(width), Int32(height)};
    if (light.m_type == Internal::GpuLight::TYPE_DIRECTIONAL || width == 0 || height == 0)
        return view;
    const glm::dmat4 matrix(viewProjection);
    const glm::dvec3 centre(light.m_position);
    const double reach = GetReach(light);
    if (!(reach > 0.0) || !std::isfinite(reach))
        return view;
    // The corners of a cube that encloses the light's sphere of reach. The bits of i choose the
    // signs of x, y and z, so 5 is (+, -, +).
    glm::dvec3 corners[8];
    for (UInt32 i = 0; i < 8; ++i)
        corners[i] = centre + reach * glm::dvec3((i & 1) != 0 ? 1.0 : -1.0, (i & 2) != 0 ? 1.0 : -1.0, (i & 4) != 0 ? 1.0 : -1.0);
    glm::dvec4 bounds;
    const double infinity = std::numeric_limits<double>::infinity();
    // Starts without limits. If no hull can be judged, the clamping below turns this into the
    // whole view.
    glm::dvec4 rect(-infinity, -infinity, infinity, infinity);
    // Each hull holds all the light reaches: the rectangle is within each one's projection.
    const auto narrow = [&](HullView hullView) {
        // An inside-out rectangle stays so through any later narrowing, so one hull behind the
        // camera is enough to rule the light out.
        if (hullView == HullView::BEHIND)
            rect = glm::dvec4(infinity, infinity, -infinity, -infinity);
        else if (hullView == HullView::IN_FRONT)
            rect = glm::dvec4(glm::max(glm::dvec2(rect), glm::dvec2(bounds)),
                              glm::min(glm::dvec2(rect.z, rect.w), glm::dvec2(bounds.z, bounds.w)));
    };
    narrow(ProjectHull(corners, 8, matrix, width, height, bounds));
    // A spot light is held by both the cube and the pyramid, and the overlap of their rectangles
    // is often much smaller than either.
    glm::dvec3 pyramid[5];
    if (GetSpotPyramid(light, pyramid))
        narrow(ProjectHull(pyramid, 5, matrix, width, height, bounds));
    // Whole pixels around the centres, one more each side against rounding.
    const double x0 = std::max(std::floor(rect.x) - 1.0, 0.0), y0 = std::max(std::floor(rect.y) - 1.0, 0.0);
    // Both ends are inclusive pixel indices. Bounds from 10.3 to 20.6 become 9 to 22, which the
    // result returns as a width of 14.
    const double x1 = std::min(std::ceil(rect.z) + 1.0, double(width) - 1.0), y1 = std::min(std::ceil(rect.w) + 1.0, double(height) - 1.0);
    // Catches bounds that are off screen or inside out, and NaN through the negation. Infinite
    // values therefore never reach the integer conversion below.
    if (!(x1 >= x0) || !(y1 >= y0))
        return PixelRect{};
    return PixelRect{Int32(x0), Int32(y0), Int32(x1 - x0) + 1, Int32(y1 - y0) + 1};
}

// Writes the pyramid as six triangles of three corners each and returns 6, or returns 0 when the
// light has no usable pyramid; the corners are then not to be used.
UInt32 GetSpotHullTriangles(const Internal::GpuLight& light, glm::vec4 corners[18])
{
    glm::dvec3 pyramid[5];
    if (!GetSpotPyramid(light, pyramid))
        return 0;
    glm::dvec3 centroid(0.0);
    for (const glm::dvec3& corner : pyramid)
    {
        if (!std::isfinite(corner.x) || !std::isfinite(corner.y) || !std::isfinite(corner.z))
            return 0;
        // A fifth of each of the five corners adds up to their average, a point inside the hull
        // that tells outside from inside below.
        centroid += corner * 0.2;
    }
    // Four triangles fan out from the light's position, corner 0, and two make up the square base.
    static const UInt32 kTriangles[6][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {1, 2, 3}, {1, 3, 4}};
    for (UInt32 t = 0; t < 6; ++t)
    {
        const glm::dvec3 a = pyramid[kTriangles[t][0]];
        glm::dvec3 b = pyramid[kTriangles[t][1]], c = pyramid[kTriangles[t][2]];
        // A normal that points towards the centroid means the triangle is wound inwards, so two
        // corners are swapped. Seen from outside all six then run counter-clockwise, which the
        // culling of front faces in DrawIntoChannel relies on.
        if (glm::dot(glm::cross(b - a, c - a), a - centroid) < 0.0)
            std::swap(b, c);
        // Converted to single precision only at the end. The fourth component fills each corner up
        // to the 16-byte stride of the hull buffer.
        corners[t * 3] = glm::vec4(glm::vec3(a), 1.0f);
        corners[t * 3 + 1] = glm::vec4(glm::vec3(b), 1.0f);
        corners[t * 3 + 2] = glm::vec4(glm::vec3(c), 1.0f);
    }
    return 6;
}

// Halves both sides until the texture fits the budget, at 16 bytes for a texel of four 32-bit
// floats. The layers are never reduced, so the loop also stops at 1 x 1 when their number alone
// exceeds the budget.
glm::uvec3 ComputeMomentTextureSize(UInt32 width, UInt32 height, UInt32 layers)
{
    glm::uvec3 size(std::max(width, 1u), std::max(height, 1u), std::max(layers, 1u));
    // The product is formed in 64 bits: 16384 x 16384 x 16 is already 2 to the power of 32 and
    // would wrap to 0. Odd sides round up, 5 to 3, so no side reaches 0.
    while (UInt64(size.x) * size.y * size.z * 16 > kMaxMomentBytes && (size.x > 1 || size.y > 1))
        size = glm::uvec3((size.x + 1) / 2, (size.y + 1) / 2, size.z);
    return size;
}

ShadowCaster::ShadowCaster(const ObjectRef<Light>& light, LightingSystem* lightingSystem)
    : LightComponentBase(&GetTypeRecord<ShadowCaster>(), light, lightingSystem)
{
}

ShadowCaster::~ShadowCaster()
{
    m_lights.release();
    m_rayCountBuffer.destroy();
    m_rayHitBuffer.destroy();
    m_rayBuffer.destroy();
}

// Spreads the setting over powers of ten: 0 gives 1e-9, 0.5 gives 1e-7 and 1 gives 1e-5.
float ShadowCaster::GetShadowBias(float shadowBias) { return std::pow(10.0f, 4.0f * shadowBias - 9.0f); }

ErrorCode ShadowCaster::update(Scene&)
{
    // The list is rebuilt every frame, with the caster's own light first and then what the cloning
    // system adds. preDraw works from the same list, so it must not run before this.
    m_lights.clear();
    m_lights.pushBack(m_object);
    Scene::GatherLightObjects(static_cast<Cloning::CloningSystem*>(m_lightingSystem->m_linkedCloningSystem), m_lights);
    for (const ObjectRef<Light>& reference : m_lights)
    {
        const Light* light = reference.get();
        if (light == nullptr || (light->m_flags & Light::LIGHT_FLAG_SHADOW_CASTER) == 0)
            continue;
        // This is a request and no promise: preDraw looks up which lights were given a shadow
        // index and passes over the rest.
        if (m_shadowMode == SHADOW_MODE_PCF || m_shadowMode == SHADOW_MODE_MSM)
            Scene::RequestShadowMap(light->m_id);
        else if (m_shadowMode == SHADOW_MODE_RAYTRACED)
            m_lightingSystem->m_requirements |= LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
    }
    return ERROR_CODE_NONE;
}

ErrorCode ShadowCaster::preDraw(Scene&)
{
    // Leaves before the render state is touched when there is nothing to draw.
    if (m_lights.isEmpty())
        return ERROR_CODE_NONE;
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_shadowsProgram;
    for (const ObjectRef<Light>& reference : m_lights)
    {
        const Light* light = reference.get();
        if (light == nullptr || GetShadowIndex(*light) < 0)
            continue;
        if (m_shadowMode == SHADOW_MODE_PCF || m_shadowMode == SHADOW_MODE_MSM)
        {
            if (const ErrorCode code = performShadowMapping(reference))
                return FW_CALL_FAILED(code, "performShadowMapping(*it)");
        }
        else if (m_shadowMode == SHADOW_MODE_RAYTRACED)
        {
            if (const ErrorCode code = performRaytracedShadows(reference))
                return FW_CALL_FAILED(code, "performRaytracedShadows(*it)");
        }
    }
    return ERROR_CODE_NONE;
}

// Draws one light's channel from its shadow map. In moment mode two compute passes first turn the
// map into blurred moments; if there is no room for those, the same draw filters the map directly.
ErrorCode ShadowCaster::performShadowMapping(const ObjectRef<Light>& reference)
{
    const Light& light = *reference.get();
    const Int32 shadowIndex = GetShadowIndex(light);
    const UInt32 slot = GetUsableShadowSlot(light);
    const Internal::GpuLight record = Internal::PackLight(light);
    const BufferRange lightRecord = WriteLightRecord(record);
    // The light has an index but no usable map this frame, so its channel is cleared instead of
    // being drawn from a missing texture.
    if (slot == kNoSlot)
        return ClearChannel(shadowIndex);
    // Pixels the light cannot reach keep the lit state the frame started the channel with.
    Texture2D& depthBuffer = GeometryBuffer::Get(GBUFFER_DEPTH);
    Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
    // Brings the shared view constants up to date before the matrix is read, as the rectangle must
    // match the view the draw uses.
    view.update();
    const PixelRect rect = ComputeLightPixelRect(record, view.m_viewProjection, depthBuffer.m_width, depthBuffer.m_height);
    if (rect.m_width == 0 || rect.m_height == 0)
        return ERROR_CODE_NONE;

    ShadowsProgram& program = s_shadowsProgram;
    // Declared out here because the draw further down still samples it, while the intermediate
    // image ends with the inner block.
    ScratchTexture<Texture2DArray> moments;
    bool useMoments = false;
    if (m_shadowMode == SHADOW_MODE_MSM)
    {
        Texture2DArray& shadowMap = GeometryBuffer::s_shadowAtlas[slot];
        const glm::uvec3 size = ComputeMomentTextureSize(shadowMap.m_width, shadowMap.m_height, shadowMap.m_sliceCount);
        moments = DispenseScratchTexture<Texture2DArray>(size.x, size.y, size.z, TEXEL_FORMAT_RGBA32F);
        ErrorCode code = ERROR_CODE_NONE;
        {
            const ScratchTexture<Texture2DArray> blurred =
                DispenseScratchTexture<Texture2DArray>(size.x, size.y, size.z, TEXEL_FORMAT_RGBA32F);
            // Moments on the empty texture would read as a shadow over everything: without room
            // for them (the cache has said so) the light is drawn from its map by PCF.
            useMoments = moments.isValid() && blurred.isValid();
            if (useMoments)
            {
                program.setValue(program.ShadowMapSize, &size, sizeof(size));
                // The first pass reads the shadow map into the intermediate image and the second
                // reads that into the final one. The map is sampled linearly because the moments
                // may be smaller than the map.
                program.setResource(program.OutShadowMoments, Image(blurred.get()));
                program.setResource(program.InShadowMoments, Sampled(shadowMap, &SamplerState::s_linearSamplerState));
                RenderInterface::s_program = &program;
                code = DispatchMoments(GetKernelInitializeShadowMoments(), size);
                if (code == ERROR_CODE_NONE)
                {
                    program.setResource(program.ShadowMoments, Sampled(moments.get(), &SamplerState::s_linearSamplerState));
                    program.setResource(program.OutShadowMoments, Image(moments.get()));
                    program.setResource(program.InShadowMoments, Sampled(blurred.get(), &SamplerState::s_nearestSamplerState));
                    code = DispatchMoments(GetKernelPopulateShadowMoments(), size);
                }
                // The moments are read, not written, by the draw below.
                program.resetParameter(program.OutShadowMoments);
                program.resetParameter(program.InShadowMoments);
            }
        }
        // The moments image ends with this call, so it must not stay bound in the shared program.
        if (code != ERROR_CODE_NONE)
        {
            program.resetParameter(program.ShadowMoments);
            return code;
        }
    }

    const float shadowBias = GetShadowBias(m_shadowBias);
    program.setResource(program.LightDataBuffer, ToResourceAccess(lightRecord));
    program.setResource(program.DepthBuffer, Sampled(depthBuffer, &SamplerState::s_nearestSamplerState));
    // The depth hierarchy, when this frame built one, holds the same depths as a colour image:
    // its loads cost a fraction of the depth format's sampler fetches.
    Texture2D& hierarchy = m_lightingSystem->m_hzb.m_depthBuffer;
    const bool useDepthImage = hierarchy.m_handle != 0 && hierarchy.m_width == depthBuffer.m_width &&
                               hierarchy.m_height == depthBuffer.m_height;
    if (useDepthImage)
        program.setResource(program.DepthImage, Image(hierarchy));
    // The light's map as the filter reads it, the atlas entry its record's shadow index names.
    TextureBase* shadowMap = GeometryBuffer::GetBuiltInResource(BUILT_IN_SHADOW_ATLAS, UInt32(shadowIndex));
    // Covers PCF mode as well as moment mode without room for its images.
    if (!useMoments && shadowMap != nullptr)
        program.setResource(program.ShadowMap, Sampled(*shadowMap, &GeometryBuffer::s_shadowSamplerState));
    program.setValue(program.ShadowBias, &shadowBias, sizeof(shadowBias));
    // A narrow spot light's pyramid outlines its pixels more closely than the rectangle does.
    glm::vec4 hull[18];
    // Zero for other light types and wide cones, which are then drawn as a full-screen pass cut
    // down by the rectangle alone.
    UInt32 hullTriangles = GetSpotHullTriangles(record, hull);
    if (hullTriangles != 0)
    {
        // Room for 18 corners of 16 bytes, 288 in all. If it is refused, the count goes back to 0,
        // which turns off both the hull variant of the shader and the hull draw; the two must
        // agree.
        const BufferRange hullBuffer = RenderInterface::AllocateConstantBuffer<Stride16>(18);
        if (void* destination = hullBuffer.getMappedData())
        {
            std::memcpy(destination, hull, sizeof(hull));
            program.setResource(program.LightHullBuffer, ToResourceAccess(hullBuffer));
        }
        else
            hullTriangles = 0;
    }
    RenderInterface::s_program = &program;
    ErrorCode code;
    {
        // The switches have to be in place before DrawIntoChannel looks up its pipeline state, and
        // the block ends them right after the draw. With both light-type switches off, the variant
        // for the remaining types runs.
        const ScopedContextSwitch hasMoments(s_hasShadowMoments, useMoments);
        const ScopedContextSwitch hasDepthImage(s_hasDepthImage, useDepthImage);
        const ScopedContextSwitch hasLightHull(s_hasLightHull, hullTriangles != 0);
        // The filter's variant for the light's type drops the other types' branches.
        const ScopedContextSwitch spot(s_shadowLightSpot, record.m_type == Internal::GpuLight::TYPE_SPOT);
        const ScopedContextSwitch directional(s_shadowLightDirectional, record.m_type == Internal::GpuLight::TYPE_DIRECTIONAL);
        code = DrawIntoChannel(GetKernelDrawShadows(), shadowIndex, &rect, hullTriangles);
    }
    // Reset after a failed draw too, since the code is returned only afterwards. The next light
    // may use neither hull nor moments, and the scratch image ends with this call.
    program.resetParameter(program.LightHullBuffer);
    program.resetParameter(program.ShadowMoments);
    program.resetParameter(program.ShadowMap);
    program.resetParameter(program.DepthImage);
    return code;
}

// Traces one light's shadows in four steps: spawn rays for tiles of pixels, intersect them with
// the scene, resolve the hits into the mask, and test every pixel. The buffers are reused from
// light to light, so each light finishes before the next begins.
ErrorCode ShadowCaster::performRaytracedShadows(const ObjectRef<Light>& reference)
{
    const Light& light = *reference.get();
    const Int32 shadowIndex = GetShadowIndex(light);
    // The channel reads lit wherever the passes below write nothing (sky, an empty grid).
    FW_TRY(ClearChannel(shadowIndex));

    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const RaytracedShadowGrid grid = ComputeRaytracedShadowGrid(m_samplingMode, width, height);
    const UInt32 maxRayCount = grid.m_maxRayCount;
    if (maxRayCount == 0)
        return ERROR_CODE_NONE;
    // Remade at any change of the ray count, smaller as well as larger, so the capacity always
    // equals the grid's maximum.
    if (!m_rayBuffer.isCreated() || m_rayBuffer.getCapacity() != maxRayCount)
    {
        FW_TRY(m_rayBuffer.create(maxRayCount));
        FW_TRY(m_rayHitBuffer.create(maxRayCount));
    }
    // A single counter whose size does not depend on the image, so it is made once and kept.
    if (!m_rayCountBuffer.isCreated())
        FW_TRY(m_rayCountBuffer.create(1));
    const BufferRange lightRecord = WriteLightRecord(Internal::PackLight(light));

    const ScratchTexture<Texture2D> mask = DispenseScratchTexture<Texture2D>(grid.m_mask[0], grid.m_mask[1], TEXEL_FORMAT_R32UI);
    // One texel per ray, unlike the mask, where 32 rays share a texel.
    const ScratchTexture<Texture2D> index = DispenseScratchTexture<Texture2D>(grid.m_rays[0], grid.m_rays[1], TEXEL_FORMAT_R32UI);

    // Without the mask and index images the rays could not be resolved: the channel stays
    // cleared (the cache has said why).
    if (!mask.isValid() || !index.isValid())
        return ERROR_CODE_NONE;

    RaytracedShadowsProgram& program = s_raytracedShadowsProgram;
    const glm::uvec2 dimensions(width, height), tile(grid.m_tile[0], grid.m_tile[1]);
    // A setting of 25 reaches the shader as 0.25.
    const float softness = 0.01f * m_shadowSoftness;
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    program.setResource(program.DepthBuffer, Sampled(GeometryBuffer::Get(GBUFFER_DEPTH), nearest));
    program.setResource(program.NormalBuffer, Sampled(GeometryBuffer::Get(GBUFFER_NORMAL), nearest));
    // An image store has no colour mask as the draws have, hence the read-write access: the other
    // channels of a texel belong to other lights.
    program.setResource(program.RWShadowBuffer, Image(GeometryBuffer::s_shadowBuffer));
    program.setResource(program.ShadowMaskBuffer, Image(mask.get()));
    program.setResource(program.ShadowIndexBuffer, Image(index.get()));
    program.setResource(program.RayBuffer, ToResourceAccess(WholeRange(m_rayBuffer)));
    program.setResource(program.RayHitBuffer, ToResourceAccess(WholeRange(m_rayHitBuffer)));
    program.setResource(program.RayCountBuffer, ToResourceAccess(WholeRange(m_rayCountBuffer)));
    program.setResource(program.LightDataBuffer, ToResourceAccess(lightRecord));
    program.setValue(program.BufferDimensions, &dimensions, sizeof(dimensions));
    program.setValue(program.ShadowSoftness, &softness, sizeof(softness));
    program.setValue(program.SpawnTileSize, &tile, sizeof(tile));
    RenderInterface::s_program = &program;

    // The count still holds the last light's rays and must be zero before new ones are spawned.
    ErrorCode code = RenderInterface::Clear(m_rayCountBuffer);
    if (code != ERROR_CODE_NONE)
        FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_rayCountBuffer)");
    if (code == ERROR_CODE_NONE)
        code = DispatchGrid(GetKernelSpawnShadowRays(), grid.m_rays[0], grid.m_rays[1]);
    // From here on each step runs only if the ones before it succeeded, without returning early,
    // so that the bindings are dropped at the end in any case.
    if (code == ERROR_CODE_NONE)
    {
        Raytracing::AccelerationStructure& accelerationStructure = m_lightingSystem->m_accelerationStructure;
        // Any hit will do, because a shadow depends on whether something is in the way and not on
        // what is nearest. The ray count stays on the GPU and is handed over as a buffer.
        code = accelerationStructure.intersectAny(m_rayBuffer, m_rayHitBuffer, &m_rayCountBuffer, nullptr);
        if (code != ERROR_CODE_NONE)
            FW_CALL_FAILED(code, "accelerationStructure.intersectAny(m_rayBuffer, m_rayHitBuffer, &m_rayCountBuffer)");
        // The trace ran programs of its own.
        RenderInterface::s_program = &program;
    }
    if (code == ERROR_CODE_NONE)
        code = DispatchGrid(GetKernelResolveShadowRays(), grid.m_rays[0], grid.m_rays[1]);
    // Runs over the pixels of the image, not over the ray grid as the two dispatches before it do.
    if (code == ERROR_CODE_NONE)
        code = DispatchGrid(GetKernelTestShadows(), width, height);
    // No later pass inherits the buffers and images bound for writing here.
    program.reflect();
    return code;
}
} // namespace Framework::Lighting
