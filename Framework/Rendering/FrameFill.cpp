/*
 * Draws one frame of a scene into the geometry buffer. FillBuffers saves the caller's render
 * state, lets PrepareFrame capture the visible instances, split them into segments and render the
 * shadow maps, and then runs the depth pre-pass, light culling, the main pass, sky to reflections
 * and the second pass, with the caller's callbacks in between. FrameInstances carries the instance
 * and segment arrays from step to step, while the pipeline state, program, image usage counters
 * and switches are shared statics. Scope objects undo temporary changes, so a step can return at
 * its first error.
 */
#include "Framework/Rendering/GeometryBuffer.h"

#include "Framework/Application.h"
#include "Framework/Rendering/AlphaResolve.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ShadowMaps.h"
#include "Framework/Rendering/SkyRenderer.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <GL/glew.h>

#include <cstring>

namespace Framework::Rendering
{
// Null while nobody listens. The data pointer beside it is handed back to the observer as it is
// and not looked at here.
GeometryBuffer::StageObserver GeometryBuffer::s_stageObserver = nullptr;
void* GeometryBuffer::s_stageObserverData = nullptr;
GpuTimer GeometryBuffer::s_stageTimers[FILL_STAGE_COUNT];

namespace
{
using Switches = GeometryBufferSwitches;

// Indexed by FillStage, so the order has to follow that enumeration; a name out of place would
// label another stage's profile span.
constexpr const char* kStageNames[GeometryBuffer::FILL_STAGE_COUNT] = {"depth", "culling", "predraw",
                                                                       "main",  "sky",     "second"};

// One timed stage: its GPU timer, the observer and its span of the frame's profile, ended on
// every way out. A timer that cannot run reports itself once and never stops a frame.
class TimedStage
{
public:
    // The span opens in the initialiser list, before the timer starts, and as a member it closes
    // after the destructor's body. It therefore encloses both the timer and the observer calls.
    explicit TimedStage(GeometryBuffer::FillStage stage) : m_stage(stage), m_span(kStageNames[stage])
    {
        GeometryBuffer::s_stageTimers[stage].begin();
        if (GeometryBuffer::s_stageObserver != nullptr)
            GeometryBuffer::s_stageObserver(stage, true, GeometryBuffer::s_stageObserverData);
    }
    ~TimedStage()
    {
        // The timer stops before the observer hears of the end, so work done in that last call is
        // not counted in the stage's GPU time.
        GeometryBuffer::s_stageTimers[m_stage].end();
        if (GeometryBuffer::s_stageObserver != nullptr)
            GeometryBuffer::s_stageObserver(m_stage, false, GeometryBuffer::s_stageObserverData);
    }
    // A copy would end the same timer and notify the observer a second time.
    TimedStage(const TimedStage&) = delete;
    TimedStage& operator=(const TimedStage&) = delete;

private:
    GeometryBuffer::FillStage m_stage;
    ProfileSpan m_span;
};

// The camera, program and pipeline states of the fill's caller, put back on every way out.
class SavedRenderState
{
public:
    ~SavedRenderState() { m_snapshot.restore(); }
    // The caller's camera again, the rest as it is now.
    void restoreCamera() const { s_currentCamera = m_snapshot.m_camera; }

private:
    // Filled when the object is constructed, so the object must be declared before the first
    // change to the state it is meant to bring back.
    RenderStateSnapshot m_snapshot;
};

ShaderResourceAccess Sampled(const TextureBase& texture)
{
    // Used here for the depth image: nearest sampling returns one stored texel, where filtering
    // would blend depths of different surfaces.
    return ShaderResourceAccess{&texture, &SamplerState::s_nearestSamplerState, 0, 0, 0};
}

// Level 0 bound as an image (no sampler).
ShaderResourceAccess Image(const TextureBase& texture) { return ShaderResourceAccess{&texture, nullptr, 0, 0, 0}; }

// The facing overrides of a segment's draws, from its first instance (a segment shares them),
// set for the scope's lifetime.
class ScopedFacing
{
public:
    ScopedFacing(const RenderInstance* instances, const RenderSegment& segment)
    {
        // An empty segment has no first instance to read, so its flags count as 0 and both
        // overrides are off.
        const UInt32 flags = segment.getCount() != 0 ? instances[segment.getStart()].m_flags : 0;
        RenderInterface::s_doubleSided = (flags & RENDER_INSTANCE_FLAG_DOUBLE_SIDED) != 0;
        RenderInterface::s_mirrored = (flags & RENDER_INSTANCE_FLAG_MIRRORED) != 0;
    }
    ~ScopedFacing()
    {
        // Both overrides go back to false, not to earlier values, so one of these scopes must not
        // be nested inside another.
        RenderInterface::s_doubleSided = false;
        RenderInterface::s_mirrored = false;
    }
    ScopedFacing(const ScopedFacing&) = delete;
    ScopedFacing& operator=(const ScopedFacing&) = delete;
};

// Whether no instance of the segment may discard in the depth pre-pass.
bool IsOpaqueDepthSegment(const RenderInstance* instances, const RenderSegment& segment)
{
    // One instance that may discard settles the answer for the whole segment. With start 10 and
    // count 3, instances 10, 11 and 12 are looked at; an empty segment counts as opaque.
    for (UInt32 i = segment.getStart(); i < segment.getStart() + segment.getCount(); ++i)
        if (IsDepthCutout(instances[i]))
            return false;
    return true;
}

bool IsGBufferSegment(const RenderSegment& segment)
{
    return segment.getRenderPass() != nullptr && (segment.getRenderPass()->m_flags & RENDER_PASS_FLAG_GBUFFER) != 0;
}

// The segments drawn into the geometry buffer come first (the draw order sorts them so).
UInt32 CountGBufferSegments(const RenderSegment* segments, UInt32 segmentCount)
{
    // Counting stops at the first segment of another kind. If the first two of five segments
    // qualify, the result is 2: the depth and main passes draw segments 0 and 1, the second pass 2
    // to 4. A qualifying segment after the gap would end up in the second pass, which is why the
    // sort order matters.
    UInt32 count = 0;
    while (count < segmentCount && IsGBufferSegment(segments[count]))
        ++count;
    return count;
}

// What the fill's steps share within one frame.
struct FrameInstances
{
    // The arrays are borrowed; this struct does not release them. Segments refer to instances by
    // start and count, so the instance array must stay in place and in order until the second pass
    // is done.
    RenderInstance* m_instances = nullptr;
    UInt32 m_instanceCount = 0;
    RenderSegment* m_segments = nullptr;
    UInt32 m_segmentCount = 0;
    // Splits the segments in two: those below this index go through the depth and main passes,
    // those from it on through the second pass.
    UInt32 m_gbufferSegmentCount = 0;
};

ErrorCode Clear(GraphicsPipelineState* state, UInt32 mask, const char* callText)
{
    // The pipeline state names the images to clear, so it has to be installed first. It stays
    // installed afterwards, and each later draw sets its own. The caller passes the text of the
    // call so that a failure report says which clear it was.
    RenderInterface::s_graphicsPipelineState = state;
    if (const ErrorCode code = RenderInterface::Clear(mask); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}

// The clear before the depth pre-pass, of every image the pre-pass or a lighting pass
// fills per pixel: normals and depth, and velocity, diffuse and occlusion while they are in use.
ErrorCode ClearDepthPass(GraphicsPipelineState* depthState)
{
    const Int32* usage = GeometryBuffer::s_bufferUsage;
    // With neither diffuse nor occlusion in use, the pre-pass state already covers what needs
    // clearing, velocity included, because the caller picked the state that matches the velocity
    // usage.
    GraphicsPipelineState* clearState = depthState;
    if (usage[GBUFFER_DIFFUSE] >= 1 || usage[GBUFFER_OCCLUSION] >= 1)
    {
        GraphicsPipelineStateDesc desc(GetDefaultKernel());
        // Targets are packed without gaps. With velocity unused and the other two in use, normals
        // take slot 0, diffuse slot 1 and occlusion slot 2. The slots need not match any shader's
        // outputs, since this state serves only the clear.
        UInt32 target = 0;
        desc.m_colorTargets[target++] = RenderTarget(&GeometryBuffer::s_buffers[GBUFFER_NORMAL], 0);
        for (const GBuffer image : {GBUFFER_VELOCITY, GBUFFER_DIFFUSE, GBUFFER_OCCLUSION})
            if (usage[image] >= 1)
                desc.m_colorTargets[target++] = RenderTarget(&GeometryBuffer::s_buffers[image], 0);
        desc.m_depthTarget = RenderTarget(&GeometryBuffer::s_buffers[GBUFFER_DEPTH], 0);
        clearState = GraphicsPipelineState::GetCached(desc);
        if (clearState == nullptr)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of the depth pre-pass clear");
    }
    return Clear(clearState,
                 RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT,
                 "RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | "
                 "RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT)");
}

// The depth pre-pass of one segment: its commands and records written on the thread pool, then
// drawn with its sidedness and dissolve shader.
ErrorCode DrawDepthSegment(const FrameInstances& frame, const RenderSegment& segment, bool useVelocity)
{
    GeometryBufferProgram& program = g_geometryBufferProgram;
    const UInt32 count = segment.getCount();
    // One command and one mesh record are reserved per instance, so a segment of 30 instances
    // takes 30 of each.
    const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(count);
    const BufferRange meshDataBuffer = RenderInterface::AllocateConstantBuffer<MeshData>(count);
    // Without velocity no previous records are reserved, and the context carries the same flag so
    // that the writer knows there is no room for them.
    const BufferRange previousMeshDataBuffer = RenderInterface::AllocateConstantBuffer<PreviousMeshData>(useVelocity ? count : 0);
    PreviousMeshDataContext previous{frame.m_instances, segment.getStart(),
                                     static_cast<PreviousMeshData*>(previousMeshDataBuffer.getMappedData()), useVelocity};
    // The records must be written before the submit below, which draws from them.
    if (const ErrorCode code = GeometryBuffer::WriteDepthPassCommands(drawCommandBuffer, meshDataBuffer, previous); code != 0)
        return FW_CALL_FAILED(code, "GeometryBuffer::WriteDepthPassCommands(drawCommandBuffer, meshDataBuffer, previous)");

    const Internal::ScopedRenderState renderState;
    const RenderInstance& first = frame.m_instances[segment.getStart()];
    const ScopedFacing facing(frame.m_instances, segment);
    // Looked up once, from the first instance's mesh, and applied to the whole segment: its draws
    // go out in a single submit and so share one program variant.
    const MaterialShaderEntry* dissolve = Internal::GetDissolveShaderEntry(first.m_meshId);
    const ScopedContextSwitch useDissolveShader(RenderPassSwitches::USE_DISSOLVE_SHADER, dissolve != nullptr);
    // The variant holds for all draws of the segment, so a single cutout among 30 instances turns
    // the opaque one off for the other 29 as well.
    const ScopedContextSwitch opaqueDepth(Switches::OPAQUE_DEPTH, IsOpaqueDepthSegment(frame.m_instances, segment));
    if (dissolve != nullptr)
    {
        // Each constant is a four-float vector of 16 bytes, which is also the buffer's stride:
        // three constants copy 48 bytes.
        const UInt32 constantCount = dissolve->m_constants.size();
        const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(constantCount);
        if (void* destination = constants.getMappedData())
            std::memcpy(destination, dissolve->m_constants.data(), sizeof(glm::vec4) * constantCount);
        program.setShader(program.DissolveShader, &dissolve->m_shader);
        program.setResource(program.DissolveConstantBuffer, Internal::ToResourceAccess(constants));
    }
    program.setResource(program.PreviousMeshDataBuffer, Internal::ToResourceAccess(previousMeshDataBuffer));
    program.setResource(program.MeshDataBuffer, Internal::ToResourceAccess(meshDataBuffer));
    // The result is held until the dissolve parameters have been reset. Returning at once on a
    // failure would leave this segment's shader bound to the program.
    const ErrorCode code = RenderInterface::Submit(drawCommandBuffer);
    // The next segment's variant depends on its own shader alone.
    program.resetParameter(program.DissolveShader);
    program.resetParameter(program.DissolveConstantBuffer);
    if (code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Submit(drawCommandBuffer)");
    return 0;
}

ErrorCode DrawDepthPass(const FrameInstances& frame, GraphicsPipelineState* depthState, bool useVelocity)
{
    GeometryBufferProgram& program = g_geometryBufferProgram;
    // State and program are installed once for all segments; what differs between segments is set
    // in DrawDepthSegment.
    RenderInterface::s_graphicsPipelineState = depthState;
    RenderInterface::s_program = &program;
    if (VertexDataStore::s_instance != nullptr && VertexDataStore::s_instance->m_vertexBuffer != nullptr)
        program.setResource(program.VertexBuffer, Whole(*VertexDataStore::s_instance->m_vertexBuffer));
    // The sample buffers are bound whether or not alpha resolve is on; the switch below decides
    // which variant is compiled and drawn.
    program.setResource(program.AlphaSampleBuffer, Whole(Internal::AlphaResolve::s_alphaSampleBuffer));
    program.setResource(program.AlphaSampleCountBuffer, Whole(Internal::AlphaResolve::s_alphaSampleCountBuffer));
    const ScopedContextSwitch useAlphaResolve(Switches::USE_ALPHA_RESOLVE, GeometryBuffer::s_useAlphaResolve != 0);
    ErrorCode code = 0;
    // An error ends the loop through its condition, not through a return, so the two resets after
    // it still run.
    for (UInt32 s = 0; s < frame.m_gbufferSegmentCount && code == 0; ++s)
        code = DrawDepthSegment(frame, frame.m_segments[s], useVelocity);
    program.resetParameter(program.AlphaSampleBuffer);
    program.resetParameter(program.AlphaSampleCountBuffer);
    return code;
}

// Segments [first, end) drawn by their passes, each in a snapshot of its own.
ErrorCode DrawSegments(const FrameInstances& frame, UInt32 first, UInt32 end)
{
    // An empty range draws nothing and succeeds, as happens in the second pass when every segment
    // belongs to the geometry buffer.
    for (UInt32 s = first; s < end; ++s)
    {
        const RenderSegment& renderSegment = frame.m_segments[s];
        // Declared inside the loop so that what one pass changes does not carry over into the next
        // segment.
        const Internal::ScopedRenderState renderState;
        const ScopedFacing facing(frame.m_instances, renderSegment);
        RenderInstance* instanceBuffer = frame.m_instances;
        // The pass receives a pointer to the segment's own first instance, not an index: with
        // start 120 and count 30 it sees elements 0 to 29, which are instances 120 to 149 of the
        // frame.
        const ErrorCode code =
            renderSegment.getRenderPass()->draw(&instanceBuffer[renderSegment.getStart()], renderSegment.getCount());
        if (code != 0)
            return FW_CALL_FAILED(
                code, "renderSegment.getRenderPass()->draw(&instanceBuffer[renderSegment.getStart()], renderSegment.getCount())");
    }
    return 0;
}

// The main segment pass: the colour targets cleared to the squared clear colour, then the
// segments of the geometry buffer shaded with the frame's lighting switches.
ErrorCode DrawMainPass(const FrameInstances& frame)
{
    const Int32* usage = GeometryBuffer::s_bufferUsage;
    const Application* application = Application::GetInstancePointer();
    // Without an application the clear colour is black. Otherwise each channel is squared, so 0.5
    // on screen becomes 0.25; alpha is 1 in both cases.
    const float* color = application != nullptr ? application->m_clearColor : nullptr;
    // Linear radiance of the clear colour, which is given as seen on screen.
    glClearColor(color != nullptr ? color[0] * color[0] : 0.0f, color != nullptr ? color[1] * color[1] : 0.0f,
                 color != nullptr ? color[2] * color[2] : 0.0f, 1.0f);
    const ErrorCode clearCode =
        Clear(usage[GBUFFER_REFLECTIONS] >= 1 ? GeometryBuffer::s_clearColorReflectionsPipelineState
                                              : GeometryBuffer::s_clearColorPipelineState,
              RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT,
              "RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT)");
    // The GL clear colour is global state. It goes back to black before the result is checked, so
    // a failed clear cannot tint the later clears of other images.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (clearCode != 0)
        return clearCode;

    // These two switches need a usage count of exactly 2, while a count of 1 is enough for
    // ClearDepthPass to clear the image. An image can thus be cleared in a frame whose main pass
    // does not use it.
    const ScopedContextSwitch hasDiffuseBuffer(Switches::HAS_DIFFUSE_BUFFER, usage[GBUFFER_DIFFUSE] == 2);
    const ScopedContextSwitch hasOcclusionBuffer(Switches::HAS_OCCLUSION_BUFFER, usage[GBUFFER_OCCLUSION] == 2);
    const ScopedContextSwitch useDiffuseIBL(Switches::USE_DIFFUSE_IBL, GeometryBuffer::s_useDiffuseIBL != 0);
    const ScopedContextSwitch useSpecularIBL(Switches::USE_SPECULAR_IBL, GeometryBuffer::s_useSpecularIBL != 0);
    const ScopedContextSwitch hasShadows(Switches::HAS_SHADOWS, GeometryBuffer::s_shadowCasterCount != 0);
    // The switches above last until this call has returned, so every segment of the pass is drawn
    // under the same lighting variant.
    return DrawSegments(frame, 0, frame.m_gbufferSegmentCount);
}

ErrorCode DrawFullscreen(GraphicsPipelineState* state)
{
    // State and program are set on each call because a sky draw or a callback may have installed
    // others. The caller binds the resources beforehand; they belong to the program object and not
    // to this state.
    RenderInterface::s_graphicsPipelineState = state;
    RenderInterface::s_program = &g_geometryBufferProgram;
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad(); code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::DrawFullscreenQuad()");
    return 0;
}

// Reflected radiance added onto the lit colour, which HISTORY then keeps unless the
// history pass wrote it.
ErrorCode DrawReflections()
{
    const Int32* usage = GeometryBuffer::s_bufferUsage;
    Texture2D* images = GeometryBuffer::s_buffers;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    {
        // The inner block ends the two switches before the copy to HISTORY, which needs no shader.
        const ScopedContextSwitch hasDiffuseBuffer(Switches::HAS_DIFFUSE_BUFFER, usage[GBUFFER_DIFFUSE] == 2);
        const ScopedContextSwitch hasOcclusionBuffer(Switches::HAS_OCCLUSION_BUFFER, usage[GBUFFER_OCCLUSION] == 2);
        program.setResource(program.ReflectionsImage, Image(images[GBUFFER_REFLECTIONS]));
        program.setResource(program.SpecularImage, Image(images[GBUFFER_SPECULAR]));
        program.setResource(program.DetailsImage, Image(images[GBUFFER_DETAILS]));
        // Bound under the same condition that turns the occlusion switch on, so the image is there
        // when the variant expects it.
        if (usage[GBUFFER_OCCLUSION] == 2)
            program.setResource(program.OcclusionImage, Image(images[GBUFFER_OCCLUSION]));
        program.setResource(program.DepthBuffer, Sampled(images[GBUFFER_DEPTH]));
        FW_TRY(DrawFullscreen(GeometryBuffer::s_reflectionsPipelineState));
    }
    // With a count of 2 the history pass has already filled HISTORY, and the copy below would
    // overwrite its result.
    if (usage[GBUFFER_DIFFUSE] == 2)
        return 0;
    const Texture2D& color = images[GBUFFER_COLOR];
    const Texture2D& history = images[GBUFFER_HISTORY];
    // GL does not order shader image writes against a later copy by itself. If the colour image
    // was written that way, a barrier is needed or the copy could read old texels.
    if (Internal::IsWrittenResource(color.m_handle))
        Program::FlushMemoryBarrier();
    // Copies level 0 from corner to corner without conversion or scaling, so the two images need
    // compatible formats and HISTORY must be at least as large as the colour image.
    glCopyImageSubData(color.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0, history.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0,
                       GLsizei(color.m_width), GLsizei(color.m_height), 1);
    return 0;
}

// Sky, history, the deferred-draw callback and reflections.
ErrorCode DrawSkyToReflections(Scene& scene, const GeometryBuffer::DrawCallbacks& drawCallbacks)
{
    const Int32* usage = GeometryBuffer::s_bufferUsage;
    Texture2D* images = GeometryBuffer::s_buffers;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    const SlotMap<Sky>& skies = scene.getPool<Sky>();
    // Only the first sky of the pool is drawn, however many the scene holds.
    if (GeometryBuffer::s_drawSky != 0 && skies.m_count != 0)
    {
        const ProfileSpan span("sky");
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_skyPipelineState;
        // The skybox follows the image-based lighting switch as it stands at this moment, so
        // anything that changes USE_IBL has to do so before the sky is drawn.
        const ScopedContextSwitch drawSkybox(Switches::DRAW_SKYBOX, Switches::USE_IBL.m_enabled);
        if (const ErrorCode code = SkyRenderer::Draw(skies.m_objects[0]); code != 0)
            return FW_CALL_FAILED(code, "SkyRenderer::Draw(*scene.getObjects<Sky>())");
    }

    {
        // With the diffuse image in use the history pass writes HISTORY, and the deferred draw
        // sees the diffuse switch on.
        const bool diffuse = usage[GBUFFER_DIFFUSE] == 2;
        // Keeps the switch on if it was already on: a usage count other than 2 must not turn off
        // what was set outside this scope.
        const ScopedContextSwitch hasDiffuseBuffer(Switches::HAS_DIFFUSE_BUFFER,
                                                   diffuse || Switches::HAS_DIFFUSE_BUFFER.m_enabled);
        if (diffuse)
        {
            const ProfileSpan span("history");
            program.setResource(program.ColorBuffer, Image(images[GBUFFER_COLOR]));
            program.setResource(program.DepthBuffer, Sampled(images[GBUFFER_DEPTH]));
            program.setResource(program.SpecularImage, Image(images[GBUFFER_SPECULAR]));
            FW_TRY(DrawFullscreen(GeometryBuffer::s_historyPipelineState));
        }
        // Still inside the switch's scope and after the history pass, so the callback can rely on
        // HISTORY being written when the diffuse image is in use.
        if (drawCallbacks.m_drawDeferredCallback != nullptr)
        {
            const ProfileSpan span("deferred");
            const Internal::ScopedRenderState renderState;
            if (const ErrorCode code = drawCallbacks.m_drawDeferredCallback(scene, drawCallbacks.m_userData); code != 0)
                return FW_CALL_FAILED(code, "drawCallbacks.m_drawDeferredCallback(scene, drawCallbacks.m_userData)");
        }
    }

    // The callback may have asked for the diffuse image: its counter is read again below.
    if (GeometryBuffer::s_useSpecularIBL == 0)
    {
        // Reflections are added only while specular image-based lighting is off.
        const ProfileSpan span("reflections");
        return DrawReflections();
    }
    // No reflection pass runs on this path, so nothing copies the colour to HISTORY. If the image
    // is in use and the history pass did not write it either, it is cleared so that it does not
    // keep an older frame.
    if (usage[GBUFFER_HISTORY] >= 1 && usage[GBUFFER_DIFFUSE] != 2)
        return Clear(GeometryBuffer::s_clearHistoryPipelineState, RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT,
                     "RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT)");
    return 0;
}

// Capture and segments, lights and shadow maps, and the frame's camera matrices.
ErrorCode PrepareFrame(Scene& scene, const SavedRenderState& savedState, FrameInstances& frame)
{
    // A debug camera replaces the current one for culling only; the matrices below still come from
    // the current camera. The effect of culling can so be looked at from another viewpoint.
    const Camera& cullingCamera =
        GeometryBuffer::s_debugFrustumCamera != nullptr ? *GeometryBuffer::s_debugFrustumCamera : s_currentCamera;
    {
        const ProfileSpan span("capture");
        if (const ErrorCode code = CaptureVisibleInstances(scene, cullingCamera, frame.m_instances, frame.m_instanceCount);
            code != 0)
            return FW_CALL_FAILED(code, "CaptureVisibleInstances(scene, camera, instanceBuffer, instanceCount)");
        // No segments is an error only when there are instances: an empty scene may give null and
        // goes on with zero segments.
        frame.m_segments = BuildRenderSegments(frame.m_instances, frame.m_instanceCount, frame.m_segmentCount);
        if (frame.m_segments == nullptr && frame.m_instanceCount != 0)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to build the render segments of %u instances",
                           frame.m_instanceCount);
        frame.m_gbufferSegmentCount = CountGBufferSegments(frame.m_segments, frame.m_segmentCount);
    }

    // The shadow casters get an array of their own, because the captured instances are still
    // needed by every pass after the shadow maps.
    RenderInstance* shadowInstances = scene.allocateRenderInstances();
    if (shadowInstances == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the shadow casters' instances of %u instances",
                       scene.m_instances.m_count);
    Internal::ViewConstants& viewConstants = Internal::ViewConstants::GetInstance();
    viewConstants.update();
    GeometryBufferProgram& program = g_geometryBufferProgram;
    program.setValue(program.ViewMatrix, &viewConstants.m_view, sizeof(glm::mat4));
    program.setValue(program.ViewProjectionMatrix, &viewConstants.m_viewProjection, sizeof(glm::mat4));

    {
        // Order matters in these two blocks: lights are gathered first, then shadow maps are
        // assigned, and only then are the maps rendered.
        const ProfileSpan span("lights");
        FW_TRY(GeometryBuffer::GatherLights(scene));
        Scene::AssignShadowMaps();
    }
    {
        const ProfileSpan span("shadow maps");
        FW_TRY(GeometryBuffer::RenderShadowMaps(scene, shadowInstances));
    }

    // Rendering shadow maps may leave another camera current. The caller's camera has to be back
    // before the matrices are computed again, or the passes that follow would draw from a light's
    // view.
    savedState.restoreCamera();
    viewConstants.update();
    GeometryBuffer::s_viewMatrix = viewConstants.m_view;
    GeometryBuffer::s_projectionMatrix = viewConstants.m_projection;
    return 0;
}
} // namespace

ErrorCode GeometryBuffer::FillBuffers(Scene& scene, const DrawCallbacks& drawCallbacks)
{
    // The colour image and one pipeline state stand for the whole set: if either is absent, the
    // fill stops before it has changed anything.
    if (s_buffers[GBUFFER_COLOR].m_handle == 0 || s_depthNormalPipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The geometry buffer was not created");
    FW_TRY(FlushAllocFlags());
    // Fills without the scene's default resources (some tests) have no material store to flush.
    if (Framework::Internal::MaterialDataStore::s_instance != nullptr)
        FW_TRY(Scene::FlushDataUpdates());

    // Declared before the other scope objects so that it is destroyed last and has the final word
    // on camera, program and pipeline state, also when a step below fails.
    const SavedRenderState savedState;
    RenderInterface::s_program = &g_geometryBufferProgram;
    // Set directly and not through a scope, so the value outlasts this call until the next fill
    // sets it again.
    Switches::USE_Z_BINS.m_enabled = s_hasZBins != 0;

    FrameInstances frame;
    FW_TRY(PrepareFrame(scene, savedState, frame));

    const bool useVelocity = s_bufferUsage[GBUFFER_VELOCITY] >= 1;
    // The same state serves the clear and the pre-pass, so both agree on whether velocity is a
    // target.
    GraphicsPipelineState* depthState = useVelocity ? s_depthNormalVelocityPipelineState : s_depthNormalPipelineState;
    {
        const ProfileSpan span("depth clear");
        FW_TRY(ClearDepthPass(depthState));
    }
    {
        const TimedStage stage(FILL_STAGE_DEPTH_PASS);
        FW_TRY(DrawDepthPass(frame, depthState, useVelocity));
    }
    {
        const TimedStage stage(FILL_STAGE_LIGHT_CULLING);
        // Records are written only when there is at least one light, but the culling below runs in
        // either case.
        if (s_lightCount != 0)
            FW_TRY(WriteLightRecords());
        // The depth bounds switch covers only the culling and ends with this block.
        const ScopedContextSwitch hasDepthBounds(Switches::HAS_DEPTH_BOUNDS, s_hasDepthBounds != 0);
        FW_TRY(CullLights());
    }
    {
        const ProfileSpan span("probes");
        FW_TRY(ProbeRenderer::GetInstance().prepare(scene));
    }
    {
        const TimedStage stage(FILL_STAGE_PRE_DRAW);
        // Destroyed before the timed stage, so the state the callback changed is put back while
        // the stage is still being measured.
        const Internal::ScopedRenderState renderState;
        if (drawCallbacks.m_preDrawCallback != nullptr)
        {
            if (const ErrorCode code = drawCallbacks.m_preDrawCallback(scene, drawCallbacks.m_userData); code != 0)
                return FW_CALL_FAILED(code, "drawCallbacks.m_preDrawCallback(scene, drawCallbacks.m_userData)");
        }
    }
    {
        const TimedStage stage(FILL_STAGE_MAIN_PASS);
        FW_TRY(DrawMainPass(frame));
    }
    g_geometryBufferProgram.reflect();
    {
        const TimedStage stage(FILL_STAGE_SKY_TO_REFLECTIONS);
        FW_TRY(DrawSkyToReflections(scene, drawCallbacks));
    }
    // Tests the same setting that chose the alpha resolve variant in the depth pre-pass. The queue
    // is flushed before the second pass draws its segments.
    if (s_useAlphaResolve != 0)
    {
        const ProfileSpan span("alpha resolve");
        FW_TRY(AlphaResolve::FlushQueue());
    }
    {
        const TimedStage stage(FILL_STAGE_SECOND_PASS);
        // Takes over where the main pass stopped, at the first segment outside the geometry
        // buffer, and runs to the end of the list.
        FW_TRY(DrawSegments(frame, frame.m_gbufferSegmentCount, frame.m_segmentCount));
    }
    if (drawCallbacks.m_postProcessCallback != nullptr)
    {
        const ProfileSpan span("post-process");
        const Internal::ScopedRenderState renderState;
        if (const ErrorCode code = drawCallbacks.m_postProcessCallback(scene, drawCallbacks.m_userData); code != 0)
            return FW_CALL_FAILED(code, "drawCallbacks.m_postProcessCallback(scene, drawCallbacks.m_userData)");
    }
    // Drawn after the post-process callback, so the callback does not alter the debug views.
    FW_TRY(DrawDebugViews());

    // Modules that want these off say so again before the next fill.
    s_drawSky = 1;
    s_useDiffuseIBL = 1;
    s_useSpecularIBL = 1;
    return 0;
}
} // namespace Framework::Rendering
