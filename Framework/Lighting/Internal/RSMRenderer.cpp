/*
 * Renders what a light sees into one atlas of albedo, normals and depth, with a square face per
 * light camera: six for a point or area light, one for a spot light. create sizes the atlas from a
 * photon budget and builds one pipeline state per face, clear empties the atlas and places the
 * face cameras, and draw culls the handed instances against each face and submits the survivors
 * segment by segment. draw uses the cameras as the last clear left them, so clear has to run again
 * after the light or the view has moved. All renderers share one program object and its switches,
 * so whatever a draw depends on is set again for every segment.
 */
#include "Framework/Lighting/Internal/RSMRenderer.h"

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/ShadowMaps.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Framework::Lighting::Internal
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;

// One parameter set serves both kernels: the draw uses the snippets, their constants and the mesh
// data, while the debug view reads the three atlas textures.
struct RSMRenderProgram : ProgramDeclaration<RSMRenderProgram>
{
    static constexpr const char* kProgramName = "RSMRender";
    ShaderParameterIndex AlbedoBuffer{this, "AlbedoBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex DissolveConstantBuffer{this, "DissolveConstantBuffer"};
    ShaderParameterIndex DissolveShader{this, "DissolveShader"};
    ShaderParameterIndex MaterialShader{this, "MaterialShader"};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer"};
};
RSMRenderProgram s_program;
// This program's own switches: turning them on must not change another module's variants.
ContextSwitch s_useDissolveShader("USE_DISSOLVE_SHADER");
ContextSwitch s_useMaterialShader("USE_MATERIAL_SHADER");
ContextSwitch s_useMaterialMaps("USE_MATERIAL_MAPS");
FW_DECLARE_KERNEL(DrawRSM, 1, 1, 1)
FW_DECLARE_KERNEL(DebugRSM, 1, 1, 1)

struct FaceDirection
{
    glm::vec3 m_direction;
    glm::vec3 m_up;
};
// The order is +X, -X, +Y, -Y, -Z, +Z, and the index is also the face's place in the atlas, so
// reordering the entries moves the faces there too. The two Y faces take their up vector along Z,
// because an up vector along Y would be parallel to the view direction.
const FaceDirection kFaceDirections[kMaxRSMFaceCount] = {
    {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  {{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  {{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
    {{0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
};
// Half of pi: six square views of 90 degrees each cover all directions around the light without
// gaps.
constexpr float kRightAngle = 1.5707964f;
// The cosine of about 0.8 degrees; a spot light closer than that to straight up or down needs
// another up vector.
constexpr float kVertical = 0.9999f;

// The face culling: the handed instances against one face camera's frustum.
struct FaceCullContext : CaptureContext
{
    // The unculled input, read by index and not owned; the survivors go to the base's m_instances.
    const RenderInstance* m_source = nullptr;
};

// ParallelFor calls this for each index, possibly from several threads at once. It therefore only
// reads the source and writes through AppendInstance, which is why the context's count is atomic.
void CullInstance(FaceCullContext* context, UInt32 k)
{
    const RenderInstance& instance = context->m_source[k];
    // An instance that belongs to no render pass is dropped before the frustum test.
    if (instance.m_renderPass == -1)
        return;
    if (TouchesFrustum(*context, instance))
        AppendInstance(context, instance);
}

// The block is sized in 16-byte elements, one per vec4. The copy is skipped when there is no
// mapped memory or no source, and the range is returned in either case.
BufferRange CopyConstants(const glm::vec4* constants, UInt32 count)
{
    const BufferRange range = RenderInterface::AllocateConstantBuffer<Stride16>(count);
    void* destination = range.getMappedData();
    if (destination != nullptr && constants != nullptr)
        std::memcpy(destination, constants, sizeof(glm::vec4) * count);
    return range;
}

// DrawRSM's variant for the given snippets while in scope, the default one in place of a null one.
class BoundSnippets
{
public:
    BoundSnippets(const Shader* material, const Shader* dissolve, bool materialMaps)
        : m_useMaterialShader(s_useMaterialShader, material != nullptr),
          m_useDissolveShader(s_useDissolveShader, dissolve != nullptr),
          m_useMaterialMaps(s_useMaterialMaps, materialMaps)
    {
        s_program.setShader(s_program.MaterialShader,
                            material != nullptr ? material : &Rendering::MaterialShader::s_defaultShader);
        s_program.setShader(s_program.DissolveShader,
                            dissolve != nullptr ? dissolve : &Rendering::DissolveShader::s_defaultShader);
    }
    BoundSnippets(const BoundSnippets&) = delete;
    BoundSnippets& operator=(const BoundSnippets&) = delete;
    ~BoundSnippets()
    {
        // The snippets are reset first; the switches go back afterwards, when the members are
        // destroyed.
        s_program.resetParameter(s_program.MaterialShader);
        s_program.resetParameter(s_program.DissolveShader);
    }

private:
    ScopedContextSwitch m_useMaterialShader;
    ScopedContextSwitch m_useDissolveShader;
    ScopedContextSwitch m_useMaterialMaps;
};

// One segment into one face: its snippets bound, its commands encoded and submitted.
ErrorCode DrawSegment(const RenderInstance* instances, UInt32 count, GraphicsPipelineState* faceState)
{
    // The first instance speaks for the whole segment: its material, mesh and mirrored flag are
    // applied to all of it. The count must be at least 1, and a segment must not mix these values.
    const RenderInstance& first = instances[0];
    // Both snippets in one draw, each with its own constant block: the dissolve cuts the texels
    // the material then shades.
    const MaterialShaderEntry* material = Rendering::Internal::GetMaterialShaderEntry(first.m_materialId);
    const MaterialShaderEntry* dissolve = Rendering::Internal::GetDissolveShaderEntry(first.m_meshId);
    // Maps are read only by the variant for segments whose materials have some.
    const bool materialMaps = Rendering::Internal::SamplesMaterialMaps(instances, count);
    // Only here do the two meet: a pair with user code that does not compile together draws
    // without the material's layers, so that the maps still see the mesh where the dissolve shows
    // it and only there (the dissolve-only variant was checked with the dissolve).
    if (material != nullptr && dissolve != nullptr && (!material->m_userCode.empty() || !dissolve->m_userCode.empty()))
    {
        // Lives only for the check. Its switches and snippets are undone at the end of this block,
        // so the draw sets its own below.
        const BoundSnippets bound(&material->m_shader, &dissolve->m_shader, materialMaps);
        const PairReport report{first.m_materialId, material->m_userCode.c_str(), "dissolve", first.m_meshId,
                                dissolve->m_userCode.c_str(),
                                "the mesh is drawn into the reflective shadow maps without the material's "
                                "shading layers"};
        // Clearing the local pointer is enough: everything below then treats the segment as having
        // no material snippet, so the switch stays off and the default snippet is bound.
        if (!SnippetCheck::PassesTogether(s_program, GetKernelDrawRSM(), report))
            material = nullptr;
    }
    // These come after the pair check because it may have cleared the material. They last until
    // the function returns and so still hold when Submit picks the variant.
    const ScopedContextSwitch useDissolveShader(s_useDissolveShader, dissolve != nullptr);
    const ScopedContextSwitch useMaterialShader(s_useMaterialShader, material != nullptr);
    const ScopedContextSwitch useMaterialMaps(s_useMaterialMaps, materialMaps);

    // One draw command and one MeshData per instance, both filled by WriteDrawCommands below.
    const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(count);
    const BufferRange meshDataBuffer = RenderInterface::AllocateConstantBuffer<MeshData>(count);
    // Both branches set the snippet, since the program would otherwise keep the one bound by the
    // segment before. The constants are needed only by the variant that has the snippet.
    if (dissolve != nullptr)
    {
        s_program.setResource(s_program.DissolveConstantBuffer,
                              ToResourceAccess(CopyConstants(dissolve->m_constants.data(), dissolve->m_constants.size())));
        s_program.setShader(s_program.DissolveShader, &dissolve->m_shader);
    }
    else
        s_program.setShader(s_program.DissolveShader, &Rendering::DissolveShader::s_defaultShader);
    if (material != nullptr)
    {
        const UInt32 materialId = UInt32(first.m_materialId);
        Scene::InstallMaterialShaderCaches(materialId);
        s_program.setResource(s_program.ConstantBuffer,
                              ToResourceAccess(CopyConstants(Scene::GetMaterialShaderConstants(materialId),
                                                             Scene::GetMaterialShaderConstantCount(materialId))));
        s_program.setShader(s_program.MaterialShader, &material->m_shader);
    }
    else
        s_program.setShader(s_program.MaterialShader, &Rendering::MaterialShader::s_defaultShader);

    if (const ErrorCode code = RenderPass::WriteDrawCommands(drawCommandBuffer, meshDataBuffer, instances))
        return FW_CALL_FAILED(code, "Rendering::RenderPass::WriteDrawCommands(drawCommandBuffer, meshDataBuffer, instances)");
    // Submit takes the pipeline state, the program and the mirrored flag from these globals, so
    // all three are set before it.
    RenderInterface::s_graphicsPipelineState = faceState;
    s_program.setResource(s_program.MeshDataBuffer, ToResourceAccess(meshDataBuffer));
    RenderInterface::s_program = &s_program;
    // A segment shares whether its instances are mirrored.
    RenderInterface::s_mirrored = (first.m_flags & Rendering::RENDER_INSTANCE_FLAG_MIRRORED) != 0;
    const ErrorCode code = RenderInterface::Submit(drawCommandBuffer);
    // Reset before the result is looked at, so a failed submit does not leave later draws
    // mirrored.
    RenderInterface::s_mirrored = false;
    if (code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Submit(drawCommandBuffer)");
    return ERROR_CODE_NONE;
}
} // namespace

// Zero means that the light type has no reflective shadow map, and the functions below pass that
// on as a zero size or an empty viewport.
UInt32 GetRSMFaceCount(Light::Type type)
{
    switch (type)
    {
    case Light::LIGHT_TYPE_POINT:
    case Light::LIGHT_TYPE_AREA: return 6;
    case Light::LIGHT_TYPE_SPOT: return 1;
    default: return 0;
    }
}

// The edge of one square face, chosen so that all faces together hold no more texels than there
// are photons. With 1000 photons and 6 faces, the share is 167, its root rounds up to 13, 6 * 169
// = 1014 is too many, and the result is 12 (864 texels). A spot light gets 31 from the same
// budget.
UInt32 GetRSMFaceSize(Light::Type type, UInt32 photonCount)
{
    const UInt32 faces = GetRSMFaceCount(type);
    if (faces == 0)
        return 0;
    // Rounded up, and summed in 64 bits so that a photon count near the 32-bit limit does not
    // wrap.
    const UInt32 perFace = UInt32((UInt64(photonCount) + faces - 1) / faces);
    UInt64 n = UInt64(std::ceil(std::sqrt(float(perFace))));
    // The start value was rounded up twice, so it may be too large and is only ever lowered. With
    // fewer photons than faces it ends at 0: 5 photons for 6 faces start at 1 and 6 > 5.
    while (n > 0 && faces * n * n > photonCount)
        --n;
    return UInt32(n);
}

UInt32 GetRSMFaceSize(const ObjectRef<Light>& light, UInt32 photonCount)
{
    // A reference whose light is gone gives size 0, as a type without faces does.
    const Light* object = light.get();
    return object != nullptr ? GetRSMFaceSize(object->m_type, photonCount) : 0;
}

Viewport GetRSMFaceViewport(Light::Type type, UInt32 photonCount, UInt32 faceIndex)
{
    const UInt32 faces = GetRSMFaceCount(type), n = GetRSMFaceSize(type, photonCount);
    if (faces == 0 || faceIndex >= faces)
        return Viewport{0, 0, 0, 0};
    if (faces == 1)
        return Viewport{0, 0, n, n};
    // Three columns and two rows, matching the 3n by 2n atlas that create allocates. With n = 12,
    // face 4 starts at x = 12, y = 12.
    return Viewport{Int32(n * (faceIndex % 3)), Int32(n * (faceIndex / 3)), n, n};
}

Viewport GetRSMFaceViewport(const ObjectRef<Light>& light, UInt32 photonCount, UInt32 faceIndex)
{
    const Light* object = light.get();
    return object != nullptr ? GetRSMFaceViewport(object->m_type, photonCount, faceIndex) : Viewport{0, 0, 0, 0};
}

// Only the first camera is written for a spot light; the other entries keep what they held. For
// any other type all six are written, looking along the world axes whatever the light's rotation.
void PlaceRSMFaceCameras(const Light& light, const Camera& view, Camera (&cameras)[kMaxRSMFaceCount])
{
    const glm::mat4 world = light.getWorldMatrix();
    const glm::vec3 eye(world * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // The near plane comes from the view, the far plane from the view or the light's radius,
    // whichever is closer. With near 0.1, far 1000 and radius 20, the far plane is 20; with radius
    // 0.05 it becomes 0.100101, just behind the near plane.
    const float nearPlane = view.m_near;
    // A light radius at or inside the near plane would give an empty (or inverted) depth range.
    const float farPlane = std::max(std::min(view.m_far, light.m_outerRadius), nearPlane * 1.001f + 1e-6f);
    const auto place = [&](Camera& camera, const glm::vec3& direction, const glm::vec3& up, float fieldOfView) {
        camera.m_eye = eye;
        camera.m_target = eye + direction;
        camera.m_up = up;
        camera.m_aspectRatio = 1.0f;
        camera.m_fieldOfView = fieldOfView;
        camera.m_near = nearPlane;
        camera.m_far = farPlane;
    };
    if (light.m_type == Light::LIGHT_TYPE_SPOT)
    {
        const glm::vec3 direction = Rendering::GetLightDirection(world);
        // Near the vertical the up vector switches to Z, with the same signs as the Y entries of
        // kFaceDirections.
        const glm::vec3 up = direction.y < -kVertical  ? glm::vec3(0.0f, 0.0f, -1.0f)
                             : direction.y > kVertical ? glm::vec3(0.0f, 0.0f, 1.0f)
                                                       : glm::vec3(0.0f, 1.0f, 0.0f);
        place(cameras[0], direction, up, light.m_spotOuterAngle);
        return;
    }
    for (UInt32 i = 0; i < kMaxRSMFaceCount; ++i)
        place(cameras[i], kFaceDirections[i].m_direction, kFaceDirections[i].m_up, kRightAngle);
}

// Returns how many compilations failed, where a program handle of 0 counts as one failure. Two
// kernels are compiled with the default snippets, then the draw once per given snippet and once
// for the pair, so the result is at most 5. The variants with material maps are not among them.
UInt32 RSMRenderer::CompileKernels(const Shader* materialShader, const Shader* dissolveShader)
{
    UInt32 failed = 0;
    {
        const BoundSnippets defaults(nullptr, nullptr, false);
        for (Kernel* kernel : {GetKernelDrawRSM(), GetKernelDebugRSM()})
            failed += s_program.getCompiledGraphicsProgram(kernel).m_program == 0;
    }
    const auto compileDraw = [&failed](const Shader* material, const Shader* dissolve) {
        const BoundSnippets bound(material, dissolve, false);
        failed += s_program.getCompiledGraphicsProgram(GetKernelDrawRSM()).m_program == 0;
    };
    if (materialShader != nullptr)
        compileDraw(materialShader, nullptr);
    if (dissolveShader != nullptr)
        compileDraw(nullptr, dissolveShader);
    // Both together, as a dissolving segment with shading layers draws.
    if (materialShader != nullptr && dissolveShader != nullptr)
        compileDraw(materialShader, dissolveShader);
    return failed;
}

bool RSMRenderer::CheckMaterialShader(const Shader& shader, bool materialMaps, std::string& failureLog)
{
    // Without render passes nothing is compiled: the result is true and the log stays as it was,
    // so true does not prove that the snippet compiles.
    if (!RenderPass::s_renderPassesCreated)
        return true;
    const BoundSnippets bound(&shader, nullptr, materialMaps);
    return s_program.checkGraphicsProgram(GetKernelDrawRSM(), failureLog);
}

bool RSMRenderer::CheckDissolveShader(const Shader& shader, std::string& failureLog)
{
    if (!RenderPass::s_renderPassesCreated)
        return true;
    const BoundSnippets bound(nullptr, &shader, false);
    return s_program.checkGraphicsProgram(GetKernelDrawRSM(), failureLog);
}

// The number of live renderers, raised by the constructor and lowered by the destructor.
UInt32 RSMRenderer::s_rendererCount = 0;

RSMRenderer::RSMRenderer() : m_typeRecord(&GetTypeRecord<RSMRenderer>()) { ++s_rendererCount; }

RSMRenderer::~RSMRenderer()
{
    destroy();
    --s_rendererCount;
}

ErrorCode RSMRenderer::create(ObjectRef<Light> light, UInt32 photonCount)
{
    const Light* object = light.get();
    const UInt32 faces = object != nullptr ? GetRSMFaceCount(object->m_type) : 0;
    const UInt32 n = object != nullptr ? GetRSMFaceSize(object->m_type, photonCount) : 0;
    // Tested first because a budget below the face count also gives size 0. Past this point a zero
    // can only come from a light that is gone or has a type without faces.
    if (faces != 0 && photonCount < faces)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Cannot create RSM that does not have at least %u texels", faces);
    if (faces == 0 || n == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Cannot create RSM renderer for an invalid light reference");
    if (faces == m_faceCount && n == m_faceSize)
        return ERROR_CODE_NONE;

    // Must agree with GetRSMFaceViewport, which places six faces in a 3 by 2 grid and a single one
    // at the origin.
    const UInt32 width = faces == 6 ? 3 * n : n, height = faces == 6 ? 2 * n : n;
    FW_TRY(m_albedoBuffer.create(width, height, Rendering::TEXEL_FORMAT_RGBA8));
    FW_TRY(m_normalBuffer.create(width, height, Rendering::TEXEL_FORMAT_RGBA8));
    FW_TRY(m_depthBuffer.create(width, height, Rendering::TEXEL_FORMAT_DEPTH32F));

    GraphicsPipelineStateDesc target;
    target.m_colorTargets[0] = RenderTarget(&m_albedoBuffer);
    target.m_colorTargets[1] = RenderTarget(&m_normalBuffer);
    target.m_depthTarget = RenderTarget(&m_depthBuffer);
    target.m_viewport = Viewport{0, 0, width, height};
    GraphicsPipelineState::Release(m_targetPipelineState);
    m_targetPipelineState = target.create();
    if (m_targetPipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of a %ux%u RSM", width, height);
    // Runs over all slots rather than just the faces in use, so that going from six faces to one
    // also releases the five states no longer needed.
    for (UInt32 i = 0; i < kMaxRSMFaceCount; ++i)
    {
        GraphicsPipelineState::Release(m_facePipelineStates[i]);
        if (i >= faces)
            continue;
        GraphicsPipelineStateDesc face(GetKernelDrawRSM());
        face.m_colorTargets[0] = target.m_colorTargets[0];
        face.m_colorTargets[1] = target.m_colorTargets[1];
        face.m_depthTarget = target.m_depthTarget;
        // Geometry that crosses the near or far plane gets its depth clamped instead of being
        // clipped away.
        face.m_depthClamp = 1;
        face.m_allowDoubleSided = 1; // for the mirrored override alone: s_doubleSided is never set here
        face.m_viewport = GetRSMFaceViewport(object->m_type, photonCount, i);
        m_facePipelineStates[i] = face.create();
        if (m_facePipelineStates[i] == nullptr)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of RSM face %u", i);
    }
    // Recorded only once everything exists, so repeating a failed call with the same arguments
    // builds again instead of leaving through the early return.
    m_faceSize = n;
    m_faceCount = faces;
    m_lightRef = light;
    // Leaves an empty atlas and placed cameras, so a draw may follow directly.
    return clear();
}

ErrorCode RSMRenderer::clear()
{
    if (m_albedoBuffer.m_handle == 0)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The RSM renderer was not created properly");
    const Rendering::Internal::ScopedRenderState renderState;
    // This state's viewport spans the whole atlas, so a single clear covers every face.
    RenderInterface::s_graphicsPipelineState = m_targetPipelineState;
    // The normals' alpha tells drawn texels: 0 and the far depth, whatever clear values the frame
    // left set, and without asking GL for them (a query waits for the driver).
    const float kNothingDrawn[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const ErrorCode code = RenderInterface::Clear(
        RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT, kNothingDrawn, 1.0f);
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | "
                                    "RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT)");
    // The near and far limits are taken from the current camera, which must therefore be the
    // view's own at this call. If the light is gone, the old cameras stay, and draw then returns
    // without using them.
    if (const Light* light = m_lightRef.get())
        PlaceRSMFaceCameras(*light, s_currentCamera, m_faceCameras);
    return ERROR_CODE_NONE;
}

ErrorCode RSMRenderer::draw(const RenderInstance* instanceBuffer, UInt32 instanceCount)
{
    if (m_albedoBuffer.m_handle == 0)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The RSM renderer was not created properly");
    // Nothing to draw counts as success, and the atlas keeps its contents.
    if (m_lightRef.get() == nullptr || instanceBuffer == nullptr || instanceCount == 0)
        return ERROR_CODE_NONE;

    const Rendering::Internal::ScopedRenderState renderState;
    // Sized for the case that every instance survives, and reused by each face. A face's segments
    // must be submitted before the next face's culling overwrites it.
    RenderInstance* culled = AllocateRenderInstances(instanceCount);
    if (culled == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the culling array of %u RSM instances", instanceCount);
    Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
    for (UInt32 face = 0; face < m_faceCount; ++face)
    {
        // The camera has to be in place before the update, because the culling takes its view from
        // the updated constants.
        s_currentCamera = m_faceCameras[face];
        viewConstants.update();
        FaceCullContext context;
        context.m_view = viewConstants.m_view;
        BuildFrustumPlanes(context.m_planes, m_faceCameras[face]);
        context.m_instances = culled;
        context.m_capacity = instanceCount;
        context.m_source = instanceBuffer;
        ThreadPool::ParallelFor(instanceCount, 64, CullInstance, &context);
        // The culling is done by now, so a relaxed load is enough; the limit keeps the count
        // inside the array.
        const UInt32 count = std::min(context.m_count.load(std::memory_order_relaxed), instanceCount);
        UInt32 segmentCount = 0;
        const RenderSegment* segments = BuildRenderSegments(culled, count, segmentCount);
        // Segment starts are offsets into the culled array. The first failure ends the whole draw,
        // and what was submitted before it stays in the atlas.
        for (UInt32 s = 0; s < segmentCount; ++s)
            if (const ErrorCode code = DrawSegment(culled + segments[s].m_start, segments[s].m_count, m_facePipelineStates[face]))
                return code;
    }
    return ERROR_CODE_NONE;
}

ErrorCode RSMRenderer::debugDrawRSM(Texture2D& colorBuffer)
{
    GraphicsPipelineStateDesc desc(GetKernelDebugRSM());
    desc.m_colorTargets[0] = RenderTarget(&colorBuffer);
    // The state belongs to the cache, so it is not released here, unlike the states that create
    // makes.
    GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No pipeline state for the RSM debug view");
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_graphicsPipelineState = state;
    RenderInterface::s_program = &s_program;
    // Both kernels share the program, whose snippet parameters may still point to those of the
    // last segment drawn, so the defaults are put back first.
    s_program.setShader(s_program.DissolveShader, &Rendering::DissolveShader::s_defaultShader);
    s_program.setShader(s_program.MaterialShader, &Rendering::MaterialShader::s_defaultShader);
    s_program.setResource(s_program.AlbedoBuffer, ShaderResourceAccess{&m_albedoBuffer, nullptr, 0, 0, 0});
    s_program.setResource(s_program.NormalBuffer, ShaderResourceAccess{&m_normalBuffer, nullptr, 0, 0, 0});
    s_program.setResource(s_program.DepthBuffer, ShaderResourceAccess{&m_depthBuffer, nullptr, 0, 0, 0});
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad())
        return FW_CALL_FAILED(code, "RenderInterface::DrawFullscreenQuad()");
    return ERROR_CODE_NONE;
}

// Also run by the destructor. The zeroed size makes the next create build everything again, since
// create never accepts a size of 0, and the zero face count leaves draw no face to visit.
ErrorCode RSMRenderer::destroy()
{
    m_albedoBuffer.destroy();
    m_normalBuffer.destroy();
    m_depthBuffer.destroy();
    GraphicsPipelineState::Release(m_targetPipelineState);
    for (GraphicsPipelineState*& state : m_facePipelineStates)
        GraphicsPipelineState::Release(state);
    m_faceSize = 0;
    m_faceCount = 0;
    m_lightRef = ObjectRef<Light>();
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting::Internal
