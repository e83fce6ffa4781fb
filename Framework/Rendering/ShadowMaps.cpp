#include "Framework/Rendering/ShadowMaps.h"

#include "Framework/Lighting/GpuLight.h"
#include "Framework/OS.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Scene/ShadowSlots.h"
#include "Framework/ThreadPool.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

namespace Framework::Rendering
{
Texture2DArray* GeometryBuffer::s_shadowMaps[kShadowSlotCount] = {};
double (*g_shadowMapClock)() = &GetTime;

namespace
{
using namespace GeometryBufferKernels;
using Internal::ToResourceAccess;

constexpr float kRightAngle = 1.5707964f;
constexpr float kVertical = 0.9999f;
constexpr float kMinDistance = 0.000001f;

struct CubeFace
{
    glm::vec3 m_axis;
    glm::vec3 m_up;
};

// Slice order of a cube map in the atlas; the shadow caster samples it in this order.
const CubeFace kCubeFaces[kMaxShadowFaceCount] = {
    {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  {{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  {{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
    {{0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
};

Camera MakeCamera(Camera::Type type, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up,
                  float fieldOfView, float nearPlane, float farPlane)
{
    Camera camera;
    camera.m_type = type;
    camera.m_flags = 0; // no jitter: the maps are the same in every frame the light stays put
    camera.m_eye = eye;
    camera.m_target = target;
    camera.m_up = up;
    camera.m_aspectRatio = 1.0f;
    camera.m_fieldOfView = fieldOfView;
    camera.m_near = nearPlane;
    camera.m_far = farPlane;
    return camera;
}

// The view camera's own frustum, without the frame's jitter.
glm::dmat4 ViewProjectionInverse(const Camera& camera)
{
    const glm::mat4 projection =
        camera.m_type == Camera::CAMERA_TYPE_ORTHOGRAPHIC
            ? Internal::MakeOrthographicProjection(camera.m_aspectRatio, glm::distance(camera.m_eye, camera.m_target),
                                                   camera.m_near, camera.m_far)
            : Internal::MakePerspectiveProjection(camera.m_fieldOfView, camera.m_aspectRatio, camera.m_near,
                                                  camera.m_far);
    const glm::mat4 view = glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
    return glm::inverse(glm::dmat4(projection) * glm::dmat4(view));
}

// A directional caster's index into the split buffer: the one it holds this frame, else the next
// while fewer than 16 are given; -1 when none is left.
Int32 TakeDirectionalIndex(UInt32 lightId)
{
    if (const UInt32* index = g_frameDirectionalLights.find(lightId))
        return *index < GeometryBuffer::kShadowSlotCount ? Int32(*index) : -1;
    const UInt32 given = g_frameDirectionalLights.size();
    if (given >= GeometryBuffer::kShadowSlotCount)
        return -1;
    UInt32* index = g_frameDirectionalLights.emplace(lightId);
    if (index == nullptr)
        return -1;
    *index = given;
    return Int32(given);
}

// The map size a light asks for, within what a texture can be here (light data from a project
// file passes through the nodes unchecked).
UInt32 GetShadowMapSize(const Light& light)
{
    static const UInt32 s_maxTextureSize = [] {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        return size > 0 ? UInt32(size) : 2048u;
    }();
    return Runtime::CheckCount(light.m_shadowMapSize, 1, s_maxTextureSize, "Light::m_shadowMapSize");
}

// What the driver could make of a map of each face count (1, 4 or 6 slices) once it could not make
// one: every request from the size that failed up takes the largest that could be made, without
// asking the driver again.
struct ShadowMapFit
{
    UInt32 m_failedSize = 0; // 0: none failed
    UInt32 m_largestSize = 0;
};
ShadowMapFit g_shadowMapFits[kMaxShadowFaceCount + 1];

UInt32 FitShadowMapSize(UInt32 size, UInt32 faceCount)
{
    const ShadowMapFit& fit = g_shadowMapFits[faceCount];
    return fit.m_failedSize != 0 && size >= fit.m_failedSize ? fit.m_largestSize : size;
}

// Whether the driver would make a depth array of `size` x `size` in `faceCount` slices, asked of
// its proxy target, which allocates nothing (making one of a gigabyte takes seconds here).
bool ProxyAccepts(UInt32 size, UInt32 faceCount)
{
    glTexImage3D(GL_PROXY_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT32F, GLsizei(size), GLsizei(size), GLsizei(faceCount), 0,
                 GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &width);
    return width != 0;
}

// What a slot's map must be this frame: the size and slice count its caster draws; a slot no
// caster holds this frame needs nothing (count 0), and its map, if any, is idle.
struct ShadowMapNeed
{
    UInt32 m_size = 0;
    UInt32 m_faceCount = 0;
    UInt32 m_lightId = ObjectBase::INVALID_ID;
};
using ShadowMapNeeds = ShadowMapNeed[GeometryBuffer::kShadowSlotCount];

bool Fits(const Texture2DArray& shadowMap, const ShadowMapNeed& need)
{
    return shadowMap.m_handle != 0 && shadowMap.m_width == need.m_size && shadowMap.m_height == need.m_size &&
           shadowMap.m_sliceCount == need.m_faceCount;
}

// When a slot's map was last drawn into, on the shadow-map clock, and by which light; the record
// moves with the map when maps change slots.
struct ShadowMapUse
{
    bool m_known = false;
    double m_lastDrawn = 0.0;
    UInt32 m_lightId = ObjectBase::INVALID_ID;
};
ShadowMapUse g_shadowMapUses[GeometryBuffer::kShadowSlotCount];

void GiveBack(Texture2DArray& shadowMap, ShadowMapUse& use)
{
    // The faces' states of the texture would hold its framebuffers (and the texture) until the
    // next resize.
    GraphicsPipelineState::ReleaseCachedStates(shadowMap);
    shadowMap.destroy();
    use = {};
}

// Gives back the maps of the slots no caster holds this frame; false when there were none.
bool GiveBackIdleShadowMaps(const ShadowMapNeeds& needs)
{
    bool any = false;
    for (UInt32 slot = 0; slot < GeometryBuffer::kShadowSlotCount; ++slot)
        if (needs[slot].m_faceCount == 0 && GeometryBuffer::s_shadowAtlas[slot].m_handle != 0)
        {
            GiveBack(GeometryBuffer::s_shadowAtlas[slot], g_shadowMapUses[slot]);
            any = true;
        }
    return any;
}

// The slot's map made anew at `size` x `size` in `faceCount` slices; the old one goes once the new
// one is made. Where the driver has no memory for it (GL_OUT_OF_MEMORY), the old map and the idle
// maps of other slots are given back first; failing that it is made at the largest size below
// that the driver can make, told once. The proxy finds that size by halving the range between one
// it accepts and one refused; the map is then made for real, and a refusal the proxy did not
// foresee (memory others hold) asks again below three quarters of the side.
ErrorCode CreateShadowMap(UInt32 slot, UInt32 size, UInt32 faceCount, const ShadowMapNeeds& needs)
{
    Texture2DArray& shadowMap = GeometryBuffer::s_shadowAtlas[slot];
    // The faces' states of the old texture would hold its framebuffers (and the texture) until the
    // next resize.
    GraphicsPipelineState::ReleaseCachedStates(shadowMap);
    ErrorCode code = shadowMap.createIfRoom(size, size, faceCount, TEXEL_FORMAT_DEPTH32F);
    if (code == ERROR_CODE_OUT_OF_MEMORY)
    {
        bool freed = GiveBackIdleShadowMaps(needs);
        if (shadowMap.m_handle != 0)
        {
            GiveBack(shadowMap, g_shadowMapUses[slot]);
            freed = true;
        }
        if (freed)
            code = shadowMap.createIfRoom(size, size, faceCount, TEXEL_FORMAT_DEPTH32F);
    }
    UInt32 refused = size, made = 0;
    while (code == ERROR_CODE_OUT_OF_MEMORY && refused > 1)
    {
        UInt32 accepted = 0;
        while (refused - accepted > 1)
        {
            const UInt32 middle = accepted + (refused - accepted) / 2;
            (ProxyAccepts(middle, faceCount) ? accepted : refused) = middle;
        }
        if (accepted == 0)
            break;
        code = shadowMap.createIfRoom(accepted, accepted, faceCount, TEXEL_FORMAT_DEPTH32F);
        made = code == 0 ? accepted : 0;
        refused = accepted - accepted / 4;
    }
    if (code != ERROR_CODE_OUT_OF_MEMORY && made == 0)
        return code;
    if (made == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No shadow map in %u slices fits in memory", faceCount);
    g_shadowMapFits[faceCount] = {made + 1, made};
    FW_WARN("A shadow map of %u x %u texels in %u slices does not fit in memory; using %u x %u", size, size,
            faceCount, made, made);
    return 0;
}

// The GL objects of two slots' maps trade places, with their records of use. Their pipeline states
// go: a cached state would keep drawing into the texture it was made for.
void SwapShadowMaps(UInt32 a, UInt32 b)
{
    Texture2DArray& x = GeometryBuffer::s_shadowAtlas[a];
    Texture2DArray& y = GeometryBuffer::s_shadowAtlas[b];
    GraphicsPipelineState::ReleaseCachedStates(x);
    GraphicsPipelineState::ReleaseCachedStates(y);
    x.swapObject(y);
    std::swap(g_shadowMapUses[a], g_shadowMapUses[b]);
}

// A light that comes back after its slot went to another light, or lights that come back in
// another order, find their slots' maps made for others: each slot whose map does not fit its
// caster takes a map that does from a slot that has no use for it (idle, or itself in want of
// another), so only maps of a size no slot holds are made. A map left in a slot by another light
// waits out its span in a slot no caster holds, where its light finds it if it comes back.
void MatchShadowMaps(const ShadowMapNeeds& needs)
{
    Texture2DArray* const atlas = GeometryBuffer::s_shadowAtlas;
    constexpr UInt32 kSlotCount = GeometryBuffer::kShadowSlotCount;
    for (UInt32 slot = 0; slot < kSlotCount; ++slot)
    {
        if (needs[slot].m_faceCount == 0 || Fits(atlas[slot], needs[slot]))
            continue;
        UInt32 other = 0;
        while (other < kSlotCount && (other == slot || !Fits(atlas[other], needs[slot]) || Fits(atlas[other], needs[other])))
            ++other;
        if (other == kSlotCount && atlas[slot].m_handle != 0 && g_shadowMapUses[slot].m_lightId != needs[slot].m_lightId)
        {
            other = 0;
            while (other < kSlotCount && (needs[other].m_faceCount != 0 || atlas[other].m_handle != 0))
                ++other;
        }
        if (other < kSlotCount)
            SwapShadowMaps(slot, other);
    }
}

// A map no caster drew into is given back once the shadow-map clock has gone kShadowMapKeepSeconds
// past its last use: a light that blinks or leaves for a moment finds its map as it left it, one
// gone for good (a 16384 spot out of range) does not keep its gigabyte to the end. A clock that
// went back restarts the span.
void GiveBackUnusedShadowMaps(const ShadowMapNeeds& drawn, double now)
{
    for (UInt32 slot = 0; slot < GeometryBuffer::kShadowSlotCount; ++slot)
    {
        Texture2DArray& shadowMap = GeometryBuffer::s_shadowAtlas[slot];
        ShadowMapUse& use = g_shadowMapUses[slot];
        if (shadowMap.m_handle == 0)
            use = {};
        else if (drawn[slot].m_faceCount != 0)
            use = {true, now, drawn[slot].m_lightId};
        else if (!use.m_known || now < use.m_lastDrawn)
            use = {true, now, use.m_lightId};
        else if (now - use.m_lastDrawn >= kShadowMapKeepSeconds)
            GiveBack(shadowMap, use);
    }
}

// The screen shadow channels this frame's casters use start unshadowed: a caster whose shadow
// component does not run this frame must not show another light's shadow or an old one.
void ResetShadowChannels(UInt32 casterCount)
{
    const Texture2DArray& buffer = GeometryBuffer::s_shadowBuffer;
    const UInt32 layers = std::min((casterCount + 3) / 4, buffer.m_sliceCount);
    if (buffer.m_handle == 0 || layers == 0)
        return;
    static const float kUnshadowed[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (Internal::IsWrittenResource(buffer.m_handle))
        Program::FlushMemoryBarrier();
    glClearTexSubImage(buffer.m_handle, 0, 0, 0, 0, GLsizei(buffer.m_width), GLsizei(buffer.m_height), GLsizei(layers),
                       GL_RGBA, GL_FLOAT, kUnshadowed);
}

// One run of casters that share a dissolve shader and whether they may discard, drawn with one
// multi-draw in the state of its kind.
ErrorCode DrawRun(const RenderInstance* instances, UInt32 runStart, UInt32 runEnd, const BufferRange& drawCommandBuffer,
                  GraphicsPipelineState* cutoutState, GraphicsPipelineState* opaqueState)
{
    GeometryBufferProgram& program = g_geometryBufferProgram;
    RenderInterface::s_graphicsPipelineState = IsDepthCutout(instances[runStart]) ? cutoutState : opaqueState;
    const MaterialShaderEntry* dissolve = Internal::GetDissolveShaderEntry(instances[runStart].m_meshId);
    const ScopedContextSwitch useDissolveShader(RenderPassSwitches::USE_DISSOLVE_SHADER, dissolve != nullptr);
    if (dissolve != nullptr)
    {
        const UInt32 constantCount = dissolve->m_constants.size();
        const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(constantCount);
        if (void* destination = constants.getMappedData())
            std::memcpy(destination, dissolve->m_constants.data(), sizeof(glm::vec4) * constantCount);
        program.setShader(program.DissolveShader, &dissolve->m_shader);
        program.setResource(program.DissolveConstantBuffer, ToResourceAccess(constants));
    }
    const ErrorCode code = RenderInterface::Draw(drawCommandBuffer.m_start + runStart, runEnd - runStart);
    // The next run's variant depends on its own shader alone.
    program.resetParameter(program.DissolveShader);
    program.resetParameter(program.DissolveConstantBuffer);
    if (code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Draw(drawCommandBuffer.m_start + segmentStart, k - segmentStart)");
    return 0;
}

// A face's view-projection on its way to element `index` of the matrix buffer (GLSL:
// ShadowMatrixSource in GeometryBuffer.comp).
struct ShadowMatrixSource
{
    glm::mat4 m_matrix;
    float m_index[4]; // whole numbers below 96, exact as floats
};
static_assert(sizeof(ShadowMatrixSource) == 80);

// The frame's face matrices into their elements of the matrix buffer with one dispatch.
ErrorCode WriteShadowMatrices(const ShadowMatrixSource* sources, UInt32 count)
{
    if (count == 0)
        return 0;
    const BufferRange range = RenderInterface::AllocateConstantBuffer<ShadowMatrixSource>(count);
    void* destination = range.getMappedData();
    if (destination == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the matrices of %u shadow faces", count);
    std::memcpy(destination, sources, sizeof(ShadowMatrixSource) * count);
    const Internal::ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    program.setResource(program.ShadowMatrixSourceBuffer, ToResourceAccess(range));
    program.setValue(program.ShadowMatrixSourceStart, &range.m_start, 4);
    program.setValue(program.ShadowMatrixCount, &count, 4);
    program.setResource(program.RWShadowMatrixBuffer, ToResourceAccess(Internal::WholeRange(GeometryBuffer::s_shadowMatrixBuffer)));
    RenderInterface::s_program = &program;
    Kernel* kernel = GetKernelWriteShadowMatrix();
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const ErrorCode code = RenderInterface::Dispatch(kernel->calculateNumGroupsX(count), 1, 1);
    program.resetParameter(program.RWShadowMatrixBuffer);
    program.resetParameter(program.ShadowMatrixSourceBuffer);
    if (code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Dispatch(kernel->calculateNumGroupsX(count), 1, 1)");
    return 0;
}

// Face `face` of a caster: its slice cleared and the scene's casters in its view drawn into it;
// its view-projection is kept in `matrix` for element `matrixIndex` of the matrix buffer.
ErrorCode RenderShadowFace(const Scene& scene, RenderInstance* instances, Texture2DArray& shadowMap, UInt32 face,
                           const Camera& camera, const Light& light, UInt32 matrixIndex, ShadowMatrixSource& matrix)
{
    const Internal::ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;

    GraphicsPipelineStateDesc desc(GetKernelDrawDepth());
    desc.m_depthTarget = RenderTarget(&shadowMap, face, 0);
    // Casters between the light and the near plane still shadow.
    desc.m_depthClamp = 1;
    desc.m_cullMode = CULL_MODE_NONE;
    desc.m_polygonOffsetFactor = 4.0f * light.m_shadowMapDepthOffset;
    desc.m_polygonOffsetUnits = 0.0f;
    desc.m_viewport = Viewport{0, 0, shadowMap.m_width, shadowMap.m_height};
    GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
    desc.m_kernel = GetKernelDrawOpaqueDepth();
    GraphicsPipelineState* opaqueState = GraphicsPipelineState::GetCached(desc);
    if (state == nullptr || opaqueState == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of shadow-map face %u", face);

    s_currentCamera = camera;
    Internal::ViewConstants& viewConstants = Internal::ViewConstants::GetInstance();
    viewConstants.update();
    matrix = {viewConstants.m_viewProjection, {float(matrixIndex), 0.0f, 0.0f, 0.0f}};
    ShadowCaptureContext context;
    context.m_scene = &scene;
    context.m_view = viewConstants.m_view;
    BuildFrustumPlanes(context.m_planes, camera);
    context.m_cullByFrustum = camera.m_type == Camera::CAMERA_TYPE_PERSPECTIVE;
    context.m_instances = instances;
    context.m_capacity = scene.m_instances.m_count;
    if (context.m_capacity != 0)
        ThreadPool::ParallelFor(context.m_capacity, 64, CaptureShadowCaster, &context);
    const UInt32 shadowCasters = std::min(context.m_count.load(std::memory_order_relaxed), context.m_capacity);
    std::sort(instances, instances + shadowCasters, CompareDissolveShaders);

    const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(shadowCasters);
    const BufferRange constants = RenderInterface::AllocateConstantBuffer<MeshData>(shadowCasters);
    program.setResource(program.MeshDataBuffer, ToResourceAccess(constants));
    RenderInterface::s_program = &program;
    RenderInterface::s_graphicsPipelineState = state;

    ErrorCode code = 0;
    if ((code = RenderInterface::InstallGraphicsPipelineState()) != 0)
        FW_CALL_FAILED(code, "InstallGraphicsPipelineState()");
    else if ((code = RenderInterface::Clear(RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT)) != 0)
        FW_CALL_FAILED(code, "RenderInterface::Clear(RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT)");
    else if (shadowCasters != 0 &&
             (code = RenderPass::WriteDrawCommands(drawCommandBuffer, constants, instances)) != 0)
        FW_CALL_FAILED(code, "RenderPass::WriteDrawCommands(drawCommands, constants, instances)");
    for (UInt32 runStart = 0, k = 1; code == 0 && runStart < shadowCasters; ++k)
    {
        if (k < shadowCasters && !CompareDissolveShaders(instances[runStart], instances[k]))
            continue;
        code = DrawRun(instances, runStart, k, drawCommandBuffer, state, opaqueState);
        runStart = k;
    }
    return code;
}
} // namespace

glm::vec3 GetLightDirection(const glm::mat4& world)
{
    const glm::vec3 direction = Lighting::Internal::CofactorTransform(world, glm::vec3(0.0f, 0.0f, -1.0f));
    const float length = glm::length(direction);
    const glm::vec3 unit = direction * (1.0f / length);
    const bool usable = length > 0.0f && std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z);
    return usable ? unit : glm::vec3(0.0f, 0.0f, -1.0f);
}

glm::vec4 ComputeCascadeSplits(float split, float nearPlane, float farPlane)
{
    const double lambda = std::cbrt(double(split));
    const double n = nearPlane, f = farPlane;
    const double safeNear = std::max(n, double(kMinDistance));
    const double range = std::max(f - n, double(kMinDistance));
    glm::vec4 splits;
    for (UInt32 k = 0; k < kCascadeCount; ++k)
    {
        const double b = double(k + 1) / 5.0;
        const double logarithmic = n * std::pow(f / safeNear, b * b * b);
        const double uniform = n + b * range;
        splits[int(k)] = float((lambda * logarithmic + (1.0 - lambda) * uniform - n) / range);
    }
    return splits;
}

Camera MakeCascadeCamera(const glm::mat4& viewProjectionInverse, float from, float to, const glm::vec3& direction)
{
    const glm::dmat4 inverse(viewProjectionInverse);
    glm::dvec3 corners[8];
    glm::dvec3 centre(0.0);
    for (UInt32 edge = 0; edge < 4; ++edge)
    {
        const double x = (edge & 1) != 0 ? 1.0 : -1.0, y = (edge & 2) != 0 ? 1.0 : -1.0;
        const glm::dvec4 nearCorner = inverse * glm::dvec4(x, y, -1.0, 1.0);
        const glm::dvec4 farCorner = inverse * glm::dvec4(x, y, 1.0, 1.0);
        const glm::dvec3 a = glm::dvec3(nearCorner) / nearCorner.w, b = glm::dvec3(farCorner) / farCorner.w;
        corners[edge * 2] = a + (b - a) * double(from);
        corners[edge * 2 + 1] = a + (b - a) * double(to);
        centre += corners[edge * 2] + corners[edge * 2 + 1];
    }
    centre /= 8.0;
    double radius = 0.0;
    for (const glm::dvec3& corner : corners)
        radius = std::max(radius, glm::distance(centre, corner));
    // Sixteenths, and never none: the snap below divides by it.
    radius = std::max(std::ceil(radius * 16.0) * 0.0625, 0.0625);
    for (int i = 0; i < 3; ++i)
        centre[i] = std::round(centre[i] * 2.0 / radius) * 0.5 * radius;

    const glm::vec3 target(centre);
    const float r = float(radius);
    const glm::vec3 up = std::fabs(direction.y) > kVertical ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return MakeCamera(Camera::CAMERA_TYPE_ORTHOGRAPHIC, target - r * direction, target, up, Camera().m_fieldOfView, 0.0f,
                      2.0f * r);
}

float GetCascadeSplitDepth(float fraction, float nearPlane, float farPlane)
{
    const double n = nearPlane, f = farPlane, s = fraction;
    const double depth = (1.0 - s) * n + s * f;
    const double range = std::max(f - n, double(kMinDistance));
    return float((f - n * f / std::max(depth, double(kMinDistance))) / range);
}

ShadowFaces BuildShadowFaces(const Light& light, const Camera& viewCamera)
{
    ShadowFaces faces;
    const float n = viewCamera.m_near, f = viewCamera.m_far;
    const glm::mat4 world = light.getWorldMatrix();
    const glm::vec3 position(world[3]);
    const glm::vec3 direction = GetLightDirection(world);
    const float farPlane = std::min(f, light.m_outerRadius);
    switch (light.m_type)
    {
    case Light::LIGHT_TYPE_POINT:
    case Light::LIGHT_TYPE_AREA:
        faces.m_count = kMaxShadowFaceCount;
        for (UInt32 i = 0; i < kMaxShadowFaceCount; ++i)
            faces.m_cameras[i] = MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE, position, position + kCubeFaces[i].m_axis,
                                            kCubeFaces[i].m_up, kRightAngle, n, farPlane);
        break;
    case Light::LIGHT_TYPE_SPOT:
    {
        const glm::vec3 up = direction.y < -kVertical  ? glm::vec3(0.0f, 0.0f, -1.0f)
                             : direction.y > kVertical ? glm::vec3(0.0f, 0.0f, 1.0f)
                                                       : glm::vec3(0.0f, 1.0f, 0.0f);
        faces.m_count = 1;
        faces.m_cameras[0] = MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE, position, position + direction, up,
                                        light.m_spotOuterAngle, n, farPlane);
        break;
    }
    case Light::LIGHT_TYPE_DIRECTIONAL:
    {
        const glm::vec4 splits = ComputeCascadeSplits(light.m_shadowMapSplit, n, f);
        const glm::mat4 inverse(ViewProjectionInverse(viewCamera));
        faces.m_count = kCascadeCount;
        for (UInt32 k = 0; k < kCascadeCount; ++k)
        {
            const float from = k == 0 ? 0.0f : splits[int(k) - 1];
            faces.m_cameras[k] = MakeCascadeCamera(inverse, from, splits[int(k)], direction);
            faces.m_splitDepths[int(k)] = GetCascadeSplitDepth(splits[int(k)], n, f);
        }
        break;
    }
    default:
        break;
    }
    return faces;
}

void CaptureShadowCaster(ShadowCaptureContext* context, UInt32 i)
{
    const Instance& object = context->m_scene->m_instances.m_objects[i];
    RenderInstance instance = Scene::MakeRenderInstance(object);
    if (instance.m_renderPass == -1 || (object.m_flags & Instance::INSTANCE_FLAG_SHADOW_CASTER) == 0)
        return;
    ValidateRenderPass(instance);
    if ((RenderPass::GetRenderPass(UInt32(instance.m_renderPass))->m_flags & RENDER_PASS_FLAG_PHOTON_CASTING) == 0)
        return;
    // Cascades take every caster: one beside or behind the slice still throws shadow into it.
    // A field meshed on the GPU is culled by its grid's box: unculled, it was drawn into every
    // light's map.
    if (!context->m_cullByFrustum || TouchesFrustum(*context, instance, object.m_mesh.get()))
        AppendInstance(context, instance);
}

bool IsDepthCutout(const RenderInstance& instance)
{
    if (Internal::GetDissolveShaderEntry(instance.m_meshId) != nullptr)
        return true;
    return (instance.m_flags & RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE) != 0 && !(instance.m_opacity >= 1.0f);
}

bool CompareDissolveShaders(const RenderInstance& a, const RenderInstance& b)
{
    const MaterialShaderEntry* entryA = Internal::GetDissolveShaderEntry(a.m_meshId);
    const MaterialShaderEntry* entryB = Internal::GetDissolveShaderEntry(b.m_meshId);
    if (entryA != entryB)
        return entryB != nullptr && (entryA == nullptr || std::less<const MaterialShaderEntry*>()(entryA, entryB));
    return entryA == nullptr && !IsDepthCutout(a) && IsDepthCutout(b);
}

ErrorCode GeometryBuffer::RenderShadowMaps(Scene& scene, RenderInstance* shadowInstances)
{
    for (Texture2DArray*& shadowMap : s_shadowMaps)
        shadowMap = &s_shadowMapDummy;
    ResetShadowChannels(std::max(s_shadowCasterCount, g_frameShadowLights.size()));
    const double now = g_shadowMapClock();
    // The slots' casters; each is drawn (or the fill fails) before the idle maps are looked at.
    ShadowMapNeeds needs = {};
    if (s_shadowCasterCount == 0)
    {
        GiveBackUnusedShadowMaps(needs, now);
        return 0;
    }
    if (shadowInstances == nullptr && scene.m_instances.m_count != 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The shadow casters of %u instances have no array to go to",
                       scene.m_instances.m_count);

    // Directional indices without a caster this frame read zeros, not what the ring held.
    const BufferRange shadowSplitBuffer = RenderInterface::AllocateConstantBuffer<Stride16>(kShadowSlotCount);
    glm::vec4* splits = static_cast<glm::vec4*>(shadowSplitBuffer.getMappedData());
    if (splits == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the cascade splits");
    std::fill(splits, splits + kShadowSlotCount, glm::vec4(0.0f));

    // The casters that hold a slot, with their faces; known before any map is made, so that maps
    // can change slots and the idle ones be told apart.
    struct Caster
    {
        const Light* m_light;
        UInt32 m_slot;
        Int32 m_shadowIndex;
        ShadowFaces m_faces;
    };
    Caster casters[kShadowSlotCount];
    UInt32 casterCount = 0;
    const Camera viewCamera = s_currentCamera;
    for (UInt32 k = 0; k < s_shadowCasterCount; ++k)
    {
        const Light& light = *s_shadowCasters[k];
        const UInt32* slotEntry = light.m_id != ObjectBase::INVALID_ID ? g_shadowMapEntries.find(light.m_id) : nullptr;
        const Int32* shadowIndex = slotEntry != nullptr ? g_frameShadowLights.find(light.m_id) : nullptr;
        if (slotEntry == nullptr || (*slotEntry & SHADOW_SLOT_MASK) >= kShadowSlotCount || shadowIndex == nullptr ||
            *shadowIndex < 0 || *shadowIndex >= Int32(kShadowSlotCount))
            continue;
        Caster& caster = casters[casterCount];
        caster = {&light, *slotEntry & SHADOW_SLOT_MASK, *shadowIndex, BuildShadowFaces(light, viewCamera)};
        if (caster.m_faces.m_count == 0)
        {
            Scene::ReleaseShadowMap(light.m_id);
            continue;
        }
        const UInt32 faceCount = caster.m_faces.m_count;
        needs[caster.m_slot] = {FitShadowMapSize(GetShadowMapSize(light), faceCount), faceCount, light.m_id};
        ++casterCount;
    }
    MatchShadowMaps(needs);

    bool splitsWritten = false;
    // Every face gets its matrix, one without casters too.
    ShadowMatrixSource matrices[kShadowSlotCount * kShadowFaceCount];
    UInt32 matrixCount = 0;
    for (UInt32 k = 0; k < casterCount; ++k)
    {
        const Caster& caster = casters[k];
        const Light& light = *caster.m_light;
        const ShadowFaces& faces = caster.m_faces;
        Texture2DArray& shadowMap = s_shadowAtlas[caster.m_slot];
        const ShadowMapNeed& need = needs[caster.m_slot];
        if (!Fits(shadowMap, need))
            FW_TRY(CreateShadowMap(caster.m_slot, need.m_size, need.m_faceCount, needs));
        s_shadowMaps[caster.m_shadowIndex] = &shadowMap;

        char spanName[48];
        std::snprintf(spanName, sizeof(spanName), "light %u", light.m_id);
        const ProfileSpan span(spanName);
        for (UInt32 face = 0; face < faces.m_count; ++face)
        {
            const UInt32 matrixIndex = UInt32(caster.m_shadowIndex) * kShadowFaceCount + face;
            if (matrixCount == std::size(matrices))
                return FW_FAIL(ERROR_CODE_INVALID_DATA, "More than %u shadow faces in one frame", matrixCount);
            if (const ErrorCode code = RenderShadowFace(scene, shadowInstances, shadowMap, face, faces.m_cameras[face],
                                                        light, matrixIndex, matrices[matrixCount]);
                code != 0)
                return code;
            ++matrixCount;
        }
        if (light.m_type != Light::LIGHT_TYPE_DIRECTIONAL)
            continue;
        // At most 16 casters, so an index is always left; an element before the range is never
        // written all the same.
        const Int32 directionalIndex = TakeDirectionalIndex(light.m_id);
        if (directionalIndex < 0)
            continue;
        splits[directionalIndex] = faces.m_splitDepths;
        splitsWritten = true;
    }
    GiveBackUnusedShadowMaps(needs, now);
    FW_TRY(WriteShadowMatrices(matrices, matrixCount));
    if (splitsWritten)
        FW_TRY(RenderInterface::Copy(s_shadowSplitBuffer, shadowSplitBuffer));
    return 0;
}
} // namespace Framework::Rendering
