// Putting work on the GPU: the installed-state cache for graphics states, framebuffer and buffer
// clears, buffer copies, indirect draws, direct and indirect dispatches.

#include "Framework/Application.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/BuiltInResources.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GraphicsStateCache.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace Framework::Rendering
{
namespace
{
// The GL state a graphics pipeline state covers, as last applied. Initial values are the GL
// state the application sets at start-up: the settings' defaults with the depth test off and the
// viewport empty.
struct GraphicsStateCache
{
    // As a new context starts: no depth test and no face culling, so the first state that asks
    // for either turns it on.
    GraphicsStateCache()
    {
        m_state.m_depthTest = 0;
        m_state.m_cullMode = CULL_MODE_NONE;
    }

    // The draw framebuffer now bound, kept apart from the installed state because
    // BindDrawFramebuffer can change it on its own.
    UInt32 m_framebuffer = 0;
    GraphicsPipelineStateSettings m_state; // the allow-override bytes are not used
    // Compared by address only, never dereferenced; null forces the next install to go through the
    // settings again.
    const GraphicsPipelineState* m_installedState = nullptr;
    // The mirrored, wireframe and double-sided flags of the last complete install, packed as
    // InstallGraphicsPipelineState packs them.
    UInt32 m_overrideKey = 0;
    bool m_conservativeRasterWarned = false;
    bool m_clockwise = false; // front faces wind clockwise (GL_CW)
    // Holds -1 before the first query, then 0 or 1, so the extension list is walked for it only
    // once.
    Int32 m_conservativeRasterSupport = -1; // not asked yet
};

// The one cache behind the graphics state changes below, built on first use. It mirrors GL only
// while changes to the covered state go through it; a direct GL call would leave later comparisons
// skipping calls that are needed.
GraphicsStateCache& GetStateCache()
{
    static GraphicsStateCache s_cache;
    return s_cache;
}

// Fallback of conservative rasterisation for drivers without the extension.
ContextSwitch s_conservativeRasterSwitch("CONSERVATIVE_RASTER");

// Compares bits, not values: 0.0 and -0.0 count as different, which costs at most a redundant GL
// call, and a NaN matches an identical NaN, so it is not sent again on each install.
bool SameFloats(const float* a, const float* b, UInt32 count) { return std::memcmp(a, b, count * sizeof(float)) == 0; }

// Any mode other than these two means that GL_BLEND is off.
bool IsBlending(BlendingMode mode) { return mode == BLENDING_MODE_COMBINED || mode == BLENDING_MODE_SEPARATE; }

// glEnable or glDisable when the cached flag differs.
void SetCapability(GLenum capability, UInt32& cached, bool enabled)
{
    // The cached word may hold any non-zero value for on, so both sides are compared as booleans;
    // the store at the end normalises it to 0 or 1.
    if ((cached != 0) == enabled)
        return;
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
    cached = enabled ? 1 : 0;
}

// Parameters of the ClearBuffer kernel. DestinationStart and Count are in 32-bit words, while
// DispatchIndex carries the number of threads covered by earlier dispatches, not the ordinal of
// the dispatch.
struct BufferProgram : ProgramDeclaration<BufferProgram>
{
    static constexpr const char* kProgramName = "Buffer";
    ShaderParameterIndex DestinationBuffer{this, "DestinationBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DestinationStart{this, "DestinationStart"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex Count{this, "Count"};
};
BufferProgram s_bufferProgram;
FW_DECLARE_KERNEL(ClearBuffer, 64, 1, 1)

constexpr UInt32 kMaxGroupsPerDispatch = 65535;

// Must pass before InstallComputeState runs, which dereferences both pointers without a check of
// its own.
ErrorCode CheckDispatchState()
{
    if (RenderInterface::s_program == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "No program object was supplied for dispatching");
    if (RenderInterface::s_computePipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "No compute pipeline state object was supplied for dispatching");
    return 0;
}

// The install functions report their own failures (a failed variant only once), so callers
// pass the code on without a report of their own.
ErrorCode InstallComputeState()
{
    return RenderInterface::s_program->installComputeShaderState(RenderInterface::s_computePipelineState->getKernel());
}

// Issues the barrier only for a buffer recorded as written, so reading an untouched buffer costs
// no synchronisation.
void FlushBarrierIfWritten(const BufferBase& buffer)
{
    if (Internal::IsWrittenResource(buffer.m_handle))
        Program::FlushMemoryBarrier();
}

// Drawing or clearing into a target reads and writes what a kernel may have stored in it, so a
// target written since the last barrier needs one first (the barrier covers framebuffer access).
void FlushBarrierForRenderTargets(UInt32 framebuffer)
{
    // Framebuffer 0 is the window, which has no attached textures that a kernel could have stored
    // into.
    if (framebuffer == 0)
        return;
    const Internal::FramebufferCacheEntry* entry = Internal::FindFramebufferCacheEntry(framebuffer);
    // Without a cache entry the attachments are unknown, so there is nothing to look up and no
    // barrier is issued.
    if (entry == nullptr)
        return;
    for (const Internal::FramebufferAttachmentKey& attachment : entry->m_attachments)
        if (attachment.m_texture != 0 && Internal::IsWrittenResource(attachment.m_texture))
        {
            // One barrier covers all the attachments, so the search stops at the first written
            // one.
            Program::FlushMemoryBarrier();
            return;
        }
}

// Indirect dispatches read this frame's dispatch commands, which a shader may have written.
ErrorCode PrepareIndirectDispatch()
{
    // The check comes first because the install needs both pointers; the barrier has to precede
    // the dispatch so that the GPU reads finished group counts.
    if (const ErrorCode code = CheckDispatchState(); code != 0)
        return code;
    FlushBarrierIfWritten(RenderInterface::s_dispatchCommandBufferPool[RenderInterface::GetSlot()]);
    return InstallComputeState();
}

// Shared path of Draw and DrawLines: `count` consecutive indirect commands from index `start` go
// out as one multi-draw. The pipeline state is installed before the shaders because it may flip
// the conservative-raster switch, on which the program variant depends.
ErrorCode DrawIndirect(UInt32 start, UInt32 count, GLenum mode)
{
    // An empty run succeeds before any state is checked, so callers may submit zero commands with
    // no program current.
    if (count == 0)
        return 0;
    if (RenderInterface::s_program == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "No program object was supplied for drawing");
    Program::FlushMemoryBarrierForDraw();
    if (const ErrorCode code = RenderInterface::InstallGraphicsPipelineState(); code != 0)
        return FW_CALL_FAILED(code, "InstallGraphicsPipelineState()");
    // The install above has already rejected a null pipeline state, so the pointer can be followed
    // from here on.
    FlushBarrierForRenderTargets(RenderInterface::s_graphicsPipelineState->m_framebuffer);
    const ErrorCode code =
        RenderInterface::s_program->installGraphicsShaderState(RenderInterface::s_graphicsPipelineState->getKernel());
    if (code != 0)
        return code;
    if (mode == GL_TRIANGLES)
    {
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_INDIRECT_BUFFER_BINDING, &bound);
        if (bound == 0)
            glBindBuffer(GL_DRAW_INDIRECT_BUFFER, RenderInterface::s_drawCommandBufferPool[RenderInterface::GetSlot()].m_buffer);
    }
    const ProfileSpan span(RenderInterface::s_graphicsPipelineState->getKernel()->m_name);
    // The zero stride means tightly packed commands of five 32-bit words, 20 bytes each, so start
    // 3 begins at byte 60. The start is widened to 64 bits before the multiplication so that a
    // large one cannot wrap.
    glMultiDrawElementsIndirect(mode, GL_UNSIGNED_INT, reinterpret_cast<const void*>(UInt64(start) * sizeof(DrawCommand)),
                                static_cast<GLsizei>(count), 0);
    // A multi-draw counts as one draw, whatever its number of commands.
    ++RenderInterface::s_frameWork.m_draws;
    return 0;
}
} // namespace

// Walks the context's extension list by index, so it needs a current GL context. The match is
// exact and case-sensitive. The cost grows with the length of the list, which is why the
// conservative-raster code keeps the answer.
bool IsExtensionSupported(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension != nullptr && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

void ResetTextureUnitZero() { Internal::BindingCache::GetInstance().resetTextureUnitZero(); }

namespace Internal
{
// Answers from the cache, without a query to the driver.
UInt32 GetBoundDrawFramebuffer() { return GetStateCache().m_framebuffer; }

// Leaves the installed pipeline state recorded although its framebuffer may no longer be bound;
// InstallGraphicsPipelineState compares the framebuffer as well and so binds it again.
void BindDrawFramebuffer(UInt32 framebuffer)
{
    GraphicsStateCache& cache = GetStateCache();
    if (cache.m_framebuffer == framebuffer)
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    cache.m_framebuffer = framebuffer;
}

// Needed when a state goes away: a later one allocated at the same address would otherwise match
// the cached pointer and skip its install. The cached GL settings stay, because GL still holds
// them.
void ForgetInstalledGraphicsPipelineState(const GraphicsPipelineState* state)
{
    GraphicsStateCache& cache = GetStateCache();
    if (cache.m_installedState == state)
        cache.m_installedState = nullptr;
}

// Binds the window's framebuffer without consulting the cache, so the two agree again even if the
// binding was changed elsewhere. The individual settings are kept, so the next install still sends
// only differences.
void ResetInstalledState()
{
    GraphicsStateCache& cache = GetStateCache();
    cache.m_installedState = nullptr;
    cache.m_overrideKey = 0;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    cache.m_framebuffer = 0;
}
} // namespace Internal

// Brings GL to the current pipeline state by sending only the settings that differ from the cache.
// A new setting must update its cached field along with its GL call, or later installs compare
// against a stale value. The global overrides for wireframe, double-sided and mirrored drawing are
// merged in here, where the state permits them.
ErrorCode RenderInterface::InstallGraphicsPipelineState()
{
    const GraphicsPipelineState* state = s_graphicsPipelineState;
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "No graphics pipeline state object was supplied");
    GraphicsStateCache& cache = GetStateCache();
    // One bit per override, so each combination has its own key: mirrored and double-sided without
    // wireframe gives 4 + 1 = 5. The flags can change while the same state stays current, which
    // comparing pointers alone would miss.
    const UInt32 overrideKey = (s_mirrored ? 4u : 0u) | (s_wireframe ? 2u : 0u) | (s_doubleSided ? 1u : 0u);
    // Building a framebuffer for another state binds it, so the installed state's own may no
    // longer be bound.
    if (state == cache.m_installedState && overrideKey == cache.m_overrideKey &&
        state->m_framebuffer == cache.m_framebuffer)
        return 0;

    // A pass whose targets went away or never made a complete framebuffer fails here instead
    // of drawing into the window.
    if (state->m_framebuffer != 0)
    {
        // An entry marked invalid is refused before any GL state is touched; a framebuffer without
        // an entry is let through.
        const Internal::FramebufferCacheEntry* entry = Internal::FindFramebufferCacheEntry(state->m_framebuffer);
        if (entry != nullptr && !entry->m_valid)
            return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "The framebuffer of the graphics pipeline state is no longer valid");
    }
    if (cache.m_framebuffer != state->m_framebuffer)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, state->m_framebuffer);
        cache.m_framebuffer = state->m_framebuffer;
        if (state->m_framebuffer != 0 && glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        {
            cache.m_installedState = nullptr;
            return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "The framebuffer of the graphics pipeline state is incomplete");
        }
    }

    GraphicsPipelineStateSettings& applied = cache.m_state;
    // Factors, equations and blend colour are looked at only when this state blends. GL keeps them
    // while blending is off, and so does the cache.
    if (IsBlending(state->m_blendMode))
    {
        if (!IsBlending(applied.m_blendMode))
            glEnable(GL_BLEND);
        // A mode change sends the factors even when the cached ones match. Going from combined to
        // separate shows why: glBlendFunc has also set the alpha factors to the colour factors,
        // while the cached alpha factors still hold the last separate ones.
        const bool modeChanged = applied.m_blendMode != state->m_blendMode;
        const bool colorFactorsChanged =
            applied.m_srcColorFactor != state->m_srcColorFactor || applied.m_dstColorFactor != state->m_dstColorFactor;
        if (state->m_blendMode == BLENDING_MODE_COMBINED)
        {
            if (modeChanged || colorFactorsChanged)
                glBlendFunc(GetGLBlendFactor(state->m_srcColorFactor), GetGLBlendFactor(state->m_dstColorFactor));
        }
        else if (modeChanged || colorFactorsChanged || applied.m_srcAlphaFactor != state->m_srcAlphaFactor ||
                 applied.m_dstAlphaFactor != state->m_dstAlphaFactor)
        {
            glBlendFuncSeparate(GetGLBlendFactor(state->m_srcColorFactor), GetGLBlendFactor(state->m_dstColorFactor),
                                GetGLBlendFactor(state->m_srcAlphaFactor), GetGLBlendFactor(state->m_dstAlphaFactor));
            applied.m_srcAlphaFactor = state->m_srcAlphaFactor;
            applied.m_dstAlphaFactor = state->m_dstAlphaFactor;
        }
        applied.m_srcColorFactor = state->m_srcColorFactor;
        applied.m_dstColorFactor = state->m_dstColorFactor;
        if (applied.m_colorBlendEquation != state->m_colorBlendEquation ||
            applied.m_alphaBlendEquation != state->m_alphaBlendEquation)
        {
            glBlendEquationSeparate(GetGLBlendEquation(state->m_colorBlendEquation),
                                    GetGLBlendEquation(state->m_alphaBlendEquation));
            applied.m_colorBlendEquation = state->m_colorBlendEquation;
            applied.m_alphaBlendEquation = state->m_alphaBlendEquation;
        }
        if (!SameFloats(applied.m_blendColor, state->m_blendColor, 4))
        {
            glBlendColor(state->m_blendColor[0], state->m_blendColor[1], state->m_blendColor[2], state->m_blendColor[3]);
            std::memcpy(applied.m_blendColor, state->m_blendColor, sizeof(applied.m_blendColor));
        }
    }
    else if (IsBlending(applied.m_blendMode))
    {
        glDisable(GL_BLEND);
    }
    // Updated last, because the comparisons above need the previous mode.
    applied.m_blendMode = state->m_blendMode;

    // The four mask bytes are compared and copied as one block. The mask limits colour clears as
    // well as draws.
    if (std::memcmp(applied.m_colorMask, state->m_colorMask, 4) != 0)
    {
        glColorMask(state->m_colorMask[0], state->m_colorMask[1], state->m_colorMask[2], state->m_colorMask[3]);
        std::memcpy(applied.m_colorMask, state->m_colorMask, 4);
    }

    SetCapability(GL_DEPTH_TEST, applied.m_depthTest, state->m_depthTest != 0);
    // Clamp, write mask and function are applied only for a state that tests depth. For the others
    // both GL and the cache keep the previous values, so the next depth-testing state sends just
    // what differs.
    if (state->m_depthTest != 0)
    {
        SetCapability(GL_DEPTH_CLAMP, applied.m_depthClamp, state->m_depthClamp != 0);
        if ((applied.m_depthWrite != 0) != (state->m_depthWrite != 0))
        {
            glDepthMask(state->m_depthWrite != 0 ? GL_TRUE : GL_FALSE);
            applied.m_depthWrite = state->m_depthWrite != 0 ? 1 : 0;
        }
        if (applied.m_depthFunc != state->m_depthFunc)
        {
            glDepthFunc(GetGLDepthFunc(state->m_depthFunc));
            applied.m_depthFunc = state->m_depthFunc;
        }
    }

    if (applied.m_conservativeRaster != state->m_conservativeRaster)
    {
        if (cache.m_conservativeRasterSupport < 0)
            cache.m_conservativeRasterSupport = IsExtensionSupported("GL_NV_conservative_raster") ? 1 : 0;
        if (cache.m_conservativeRasterSupport != 0)
        {
            if (state->m_conservativeRaster != 0)
                glEnable(0x9346); // GL_CONSERVATIVE_RASTERIZATION_NV
            else
                glDisable(0x9346);
        }
        else
        {
            // Without the extension no GL state changes here; the switch asks for a different
            // program variant instead, so it has to be set before the shader state is installed.
            s_conservativeRasterSwitch.m_enabled = state->m_conservativeRaster != 0;
            if (state->m_conservativeRaster != 0 && !cache.m_conservativeRasterWarned)
            {
                cache.m_conservativeRasterWarned = true;
                FW_WARN("Warning: trying to use unsupported `GL_NV_conservative_raster' extension, enabling switch `%s' as fallback",
                        s_conservativeRasterSwitch.m_name);
            }
        }
        // Recorded on both paths, so the fallback too is revisited only when a state asks for
        // something different.
        applied.m_conservativeRaster = state->m_conservativeRaster;
    }

    // The override only lifts back-face culling, and only where the state allows it; a state that
    // culls anything else keeps its mode. The merged result is what gets cached, not the state's
    // own mode, so dropping the override later is seen as a change.
    const CullMode cullMode =
        s_doubleSided && state->m_allowDoubleSided != 0 && state->m_cullMode == CULL_MODE_BACK ? CULL_MODE_NONE : state->m_cullMode;
    if (applied.m_cullMode != cullMode)
    {
        if (cullMode == CULL_MODE_NONE)
        {
            glDisable(GL_CULL_FACE);
        }
        else
        {
            // Between two culling modes the capability is already on, so only the culled face
            // changes.
            if (applied.m_cullMode == CULL_MODE_NONE)
                glEnable(GL_CULL_FACE);
            glCullFace(GetGLCullMode(cullMode));
        }
        applied.m_cullMode = cullMode;
    }
    // A mirroring transform reverses the winding of triangles on screen, so the front face is
    // swapped to keep culling the same side of the mesh. The double-sided permission of the state
    // governs this override too.
    const bool clockwise = s_mirrored && state->m_allowDoubleSided != 0;
    if (cache.m_clockwise != clockwise)
    {
        glFrontFace(clockwise ? GL_CW : GL_CCW);
        cache.m_clockwise = clockwise;
    }

    if (applied.m_lineWidth != state->m_lineWidth)
    {
        glLineWidth(state->m_lineWidth);
        applied.m_lineWidth = state->m_lineWidth;
    }

    // Wireframe replaces filled polygons only; a state with another polygon mode keeps it.
    const PolygonMode polygonMode = s_wireframe && state->m_allowWireframe != 0 && state->m_polygonMode == POLYGON_MODE_FILL
                                        ? POLYGON_MODE_LINE
                                        : state->m_polygonMode;
    if (applied.m_polygonMode != polygonMode)
    {
        glPolygonMode(GL_FRONT_AND_BACK, GetGLPolygonMode(polygonMode));
        applied.m_polygonMode = polygonMode;
    }

    // Factor and units both zero stand for a disabled offset. Going from (0, 0) to (1, 2) enables
    // and sets it, from (1, 2) to (2, 2) only sets it, and back to (0, 0) only disables it. GL
    // then still holds (2, 2), which has no effect, because a later non-zero pair differs from the
    // cached zeros and is sent.
    if (applied.m_polygonOffsetFactor != state->m_polygonOffsetFactor || applied.m_polygonOffsetUnits != state->m_polygonOffsetUnits)
    {
        if (state->m_polygonOffsetFactor != 0.0f || state->m_polygonOffsetUnits != 0.0f)
        {
            if (applied.m_polygonOffsetFactor == 0.0f && applied.m_polygonOffsetUnits == 0.0f)
                glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(state->m_polygonOffsetFactor, state->m_polygonOffsetUnits);
        }
        else
        {
            glDisable(GL_POLYGON_OFFSET_FILL);
        }
        applied.m_polygonOffsetFactor = state->m_polygonOffsetFactor;
        applied.m_polygonOffsetUnits = state->m_polygonOffsetUnits;
    }

    Int32 x = state->m_viewport.m_x, y = state->m_viewport.m_y;
    UInt32 width = state->m_viewport.m_width, height = state->m_viewport.m_height;
    // An empty viewport stands for the window's size. The window's offset applies only when
    // drawing to framebuffer 0; an off-screen target starts at its origin. Without an application
    // the size becomes 0 by 0.
    if (width == 0 || height == 0)
    {
        const Application* application = Application::GetInstancePointer();
        const bool intoWindow = application != nullptr && state->m_framebuffer == 0;
        x = intoWindow ? application->m_viewport.m_x : 0;
        y = intoWindow ? application->m_viewport.m_y : 0;
        width = application != nullptr ? application->getWindowWidth() : 0;
        height = application != nullptr ? application->getWindowHeight() : 0;
    }
    Viewport& viewport = applied.m_viewport;
    if (viewport.m_x != x || viewport.m_y != y || viewport.m_width != width || viewport.m_height != height)
    {
        glViewport(x, y, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        viewport = {x, y, width, height};
    }

    // Only a complete install records its overrides: after a failure the next one applies them.
    cache.m_installedState = state;
    cache.m_overrideKey = overrideKey;
    return 0;
}

// Clears with the clear values GL currently holds. The pipeline state is installed first because
// it binds the target and sets the colour mask that glClear obeys.
ErrorCode RenderInterface::Clear(UInt32 mask)
{
    FW_TRY(InstallGraphicsPipelineState());
    const ProfileSpan span("clear");
    FlushBarrierForRenderTargets(s_graphicsPipelineState->m_framebuffer);
    glClear(mask);
    return 0;
}

// Clears with explicit values and leaves GL's own clear colour and depth alone. Although the calls
// name the framebuffer, the install is still needed: it rejects a missing state or an invalid
// target and sets the colour mask, which applies to these clears too.
ErrorCode RenderInterface::Clear(UInt32 mask, const float (&color)[4], float depth)
{
    FW_TRY(InstallGraphicsPipelineState());
    const ProfileSpan span("clear");
    const UInt32 framebuffer = s_graphicsPipelineState->m_framebuffer;
    FlushBarrierForRenderTargets(framebuffer);
    // A draw buffer without a target (GL_NONE) ignores its clear.
    if ((mask & CLEAR_MASK_COLOR_BUFFER_BIT) != 0)
        for (GLint drawBuffer = 0; drawBuffer < 4; ++drawBuffer)
            glClearNamedFramebufferfv(framebuffer, GL_COLOR, drawBuffer, color);
    // GL accepts only draw buffer 0 for a depth clear.
    if ((mask & CLEAR_MASK_DEPTH_BUFFER_BIT) != 0)
        glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, &depth);
    return 0;
}

// Runs the ClearBuffer kernel over `count` elements from `start`, in as many dispatches as the
// group limit demands. It borrows the current program and compute state, so a path that leaves
// after the snapshot has to pass through the restore at the end.
ErrorCode RenderInterface::Clear(BufferBase& buffer, UInt32 start, UInt32 count)
{
    if (count == 0)
        return 0;
    if (!buffer.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The clear buffer was not created properly");
    // Added in 64 bits: in 32 bits, start 0xFFFFFFFF with count 2 would wrap to 1 and pass.
    if (UInt64(start) + count > buffer.getCapacity())
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The clear segment is out of range");

    const RenderStateSnapshot snapshot;
    Kernel* kernel = GetKernelClearBuffer();
    s_computePipelineState = kernel->m_computePipelineState;
    s_program = &s_bufferProgram;

    // The kernel counts in 32-bit words, so elements are converted through bytes: start 10 with
    // 16-byte elements is word 10 * 16 / 4 = 40.
    const UInt32 firstWord = static_cast<UInt32>(UInt64(start) * buffer.m_elementSize / 4);
    const UInt32 words = static_cast<UInt32>(UInt64(count) * buffer.m_elementSize / 4);
    s_bufferProgram.setResource(s_bufferProgram.DestinationBuffer, ShaderResourceAccess{&buffer, nullptr, 0, 0, 0});
    s_bufferProgram.setValue(s_bufferProgram.DestinationStart, &firstWord, 4);
    s_bufferProgram.setValue(s_bufferProgram.Count, &words, 4);

    const UInt32 localSize = kernel->m_localWorkSize[0];
    const UInt32 threads = std::max(1u, words / 4);
    // OpenGL guarantees 65535 groups per dimension, so larger clears are cut up. With 64 threads
    // to a group, one dispatch covers 4,194,240 threads. Clearing 40,000,000 words takes
    // 10,000,000 threads, hence three dispatches at offsets 0, 4,194,240 and 8,388,480, the last
    // with 1,611,520 threads in 25,180 groups.
    const UInt32 threadsPerDispatch = localSize * kMaxGroupsPerDispatch;
    ErrorCode code = 0;
    for (UInt32 offset = 0; offset < threads; offset += threadsPerDispatch)
    {
        s_bufferProgram.setValue(s_bufferProgram.DispatchIndex, &offset, 4);
        const UInt32 numGroupsX = kernel->calculateNumGroupsX(std::min(threads - offset, threadsPerDispatch));
        code = Dispatch(numGroupsX, 1, 1);
        if (code != 0)
        {
            // A failure skips the remaining dispatches, so the buffer may be left partly cleared,
            // but the render state is still restored below.
            FW_CALL_FAILED(code, "Dispatch(numGroupsX, 1, 1)");
            break;
        }
    }
    snapshot.restore();
    return code;
}

ErrorCode RenderInterface::Clear(const BufferRange& range)
{
    BufferBase* buffer = range.getBuffer();
    // A range without a buffer is an error even when its count is 0, unlike an empty segment of a
    // real buffer.
    if (buffer == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The supplied range is not a buffer object");
    return Clear(*buffer, range.m_start, range.m_count);
}

// Copies `count` elements of the source on the GPU. The length follows the source's element size
// and each offset its own buffer's, so the two sizes may differ: 8 elements of 16 bytes fill 32
// elements of a 4-byte destination.
ErrorCode RenderInterface::Copy(BufferBase& destination, UInt32 destinationStart, BufferBase& source, UInt32 sourceStart,
                                UInt32 count)
{
    if (count == 0)
        return 0;
    if (!destination.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The copy destination buffer was not created properly");
    if (!source.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The copy source buffer was not created properly");
    const UInt64 bytes = UInt64(count) * source.m_elementSize;
    const UInt64 destinationOffset = UInt64(destinationStart) * destination.m_elementSize;
    const UInt64 sourceOffset = UInt64(sourceStart) * source.m_elementSize;
    // Both bounds are checked in bytes, because the element sizes can differ, and in 64 bits,
    // because the products can exceed 32.
    if (destinationOffset + bytes > UInt64(destination.getCapacity()) * destination.m_elementSize)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The copy destination segment is out of range");
    if (sourceOffset + bytes > UInt64(source.getCapacity()) * source.m_elementSize)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The copy source segment is out of range");
    // The copy has to see what kernels stored in the source, so the barrier goes before it.
    FlushBarrierIfWritten(source);
    Internal::BindingCache::GetInstance().bindCopyBuffers(source.m_buffer, destination.m_buffer);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(sourceOffset),
                        static_cast<GLintptr>(destinationOffset), static_cast<GLsizeiptr>(bytes));
    return 0;
}

ErrorCode RenderInterface::Copy(BufferBase& destination, BufferBase& source)
{
    return Copy(destination, 0, source, 0, std::min(destination.getCapacity(), source.getCapacity()));
}

ErrorCode RenderInterface::Copy(BufferBase& destination, const BufferRange& range)
{
    BufferBase* source = range.getBuffer();
    if (source == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The supplied range is not a buffer object");
    // The data lands at the start of the destination, wherever the range begins in its own buffer.
    return Copy(destination, 0, *source, range.m_start, range.m_count);
}

ErrorCode RenderInterface::Draw(UInt32 start, UInt32 count) { return DrawIndirect(start, count, GL_TRIANGLES); }

ErrorCode RenderInterface::DrawLines(UInt32 start, UInt32 count) { return DrawIndirect(start, count, GL_LINES); }

ErrorCode RenderInterface::Dispatch(UInt32 numGroupsX, UInt32 numGroupsY, UInt32 numGroupsZ)
{
    // Zero groups in any direction is a successful no-op, tested before the state so that a caller
    // with nothing to do needs no program.
    if (numGroupsX == 0 || numGroupsY == 0 || numGroupsZ == 0)
        return 0;
    if (const ErrorCode code = CheckDispatchState(); code != 0)
        return code;
    const ErrorCode code = InstallComputeState();
    if (code != 0)
        return code;
    const ProfileSpan span(s_computePipelineState->getKernel()->m_name);
    glDispatchCompute(numGroupsX, numGroupsY, numGroupsZ);
    ++s_frameWork.m_dispatches;
    return 0;
}

// The group counts come from the command in GPU memory, so the CPU does not see them, and a
// command with zero groups still adds one to the frame's dispatch count.
ErrorCode RenderInterface::DispatchIndirect(UInt32 dispatchIndex)
{
    if (const ErrorCode code = PrepareIndirectDispatch(); code != 0)
        return code;
    const ProfileSpan span(s_computePipelineState->getKernel()->m_name);
    glDispatchComputeIndirect(static_cast<GLintptr>(UInt64(dispatchIndex) * sizeof(DispatchCommand)));
    ++s_frameWork.m_dispatches;
    return 0;
}

// Draw and dispatch commands share this entry, and the buffer's target decides between them.
// Dispatch commands run the current kernel and are issued one by one, as core OpenGL has no
// indirect multi-dispatch.
ErrorCode RenderInterface::Submit(const BufferRange& commandBuffer)
{
    const BufferBase* buffer = commandBuffer.getBuffer();
    if (buffer != nullptr && buffer->m_target == BUFFER_TARGET_DRAW_INDIRECT)
        return Draw(commandBuffer.m_start, commandBuffer.m_count);
    if (commandBuffer.m_count == 0)
        return 0;
    if (const ErrorCode code = PrepareIndirectDispatch(); code != 0)
        return code;
    const Kernel* kernel = s_computePipelineState->getKernel();
    Internal::BindingCache& bindingCache = Internal::BindingCache::GetInstance();
    for (UInt32 i = 0; i < commandBuffer.m_count; ++i)
    {
        Internal::CurrentComputeProgram* current = &Internal::CurrentComputeProgram::GetInstance();
        // The dispatch id is a uniform of one compiled program, so the record must describe the
        // current kernel and program before its table is used; otherwise another program's
        // parameters would be written.
        if (current->m_kernelId != static_cast<Int32>(kernel->m_id) || current->m_programHash != s_program->m_hash)
        {
            current->m_compiledProgram = s_program->getCompiledComputeProgram(kernel);
            current->m_kernelId = static_cast<Int32>(kernel->m_id);
            current->m_programHash = s_program->m_hash;
        }
        CompiledParameter* table = current->m_compiledProgram.m_parameters;
        // Location -1 means that the program has no such uniform, and then nothing is sent.
        if (table != nullptr && table[BUILT_IN_DISPATCH_ID].m_location != -1)
        {
            CompiledParameter& entry = table[BUILT_IN_DISPATCH_ID];
            // The id counts from 0 within the range, not from the buffer's start: a range starting
            // at 5 with 3 commands runs commands 5, 6 and 7 with ids 0, 1 and 2. A value equal to
            // the last one stored is not sent again.
            if (std::memcmp(entry.m_lastValue, &i, 4) != 0)
            {
                std::memcpy(entry.m_lastValue, &i, 4);
                // glUniform1ui writes to the program in use, so the right one is made current
                // first.
                bindingCache.useProgram(current->m_compiledProgram.m_program);
                glUniform1ui(entry.m_location, i);
            }
        }
        const ProfileSpan span(kernel->m_name);
        glDispatchComputeIndirect(static_cast<GLintptr>(UInt64(commandBuffer.m_start + i) * sizeof(DispatchCommand)));
        ++s_frameWork.m_dispatches;
    }
    return 0;
}

// Supplies only the geometry; the program and graphics pipeline state must already be current, or
// the submission fails.
ErrorCode RenderInterface::DrawFullscreenQuad()
{
    const BufferRange drawCommandBuffer = AllocateDrawCommands(1);
    auto* command = static_cast<DrawCommand*>(drawCommandBuffer.getMappedData());
    if (command == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw command of the full-screen quad");
    // One instance with base instance 0, drawn from the shared mesh's part of the index and vertex
    // data. The command has to be complete before the submission that makes the GPU read it.
    const Mesh& mesh = Scene::s_fullscreenMesh;
    *command = {mesh.m_indexCount, 1, mesh.m_firstIndex, mesh.m_baseVertex, 0};
    FW_TRY(Submit(drawCommandBuffer));
    return 0;
}

// Runs ahead of each indirect draw, so that the GPU fetches finished commands, vertices and
// indices.
void Program::FlushMemoryBarrierForDraw()
{
    // Kernels write draw commands, and procedural geometry into the vertex data store.
    const VertexDataStore* store = VertexDataStore::s_instance;
    const BufferBase* const buffers[3] = {&RenderInterface::s_drawCommandBufferPool[RenderInterface::GetSlot()],
                                          store != nullptr ? store->m_vertexBuffer : nullptr,
                                          store != nullptr ? store->m_indexBuffer : nullptr};
    for (const BufferBase* buffer : buffers)
    {
        // A missing store or a buffer with handle 0 is passed over, so a draw does not depend on
        // all three existing.
        if (buffer != nullptr && buffer->m_handle != 0 && Internal::IsWrittenResource(buffer->m_handle))
        {
            // A single barrier serves all three buffers, so the rest need no check.
            FlushMemoryBarrier();
            return;
        }
    }
}
} // namespace Framework::Rendering
