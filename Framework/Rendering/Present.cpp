/*
 * Takes the rendered colour image to the window in up to three fullscreen draws that share one
 * shader program: Resolve, Reproject and Present. The flags decide which draws run, and each draw
 * reads what the last one wrote. The images between the draws, and the states that render into two
 * of them, belong to a single PresentResources instance, which must have been created before the
 * first present and is rebuilt on resize. One of those images, the history, carries over from
 * frame to frame. A present also leaves behind the sub-pixel jitter for the next frame.
 */
#include "Framework/Rendering/Present.h"

#include "Framework/Application.h"
#include "Framework/BlockPool.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Framework::Rendering
{
namespace
{
// Members are initialised after the Program base, so each one can append its record, and
// declaration order gives the indices: ColorBuffer 0 up to VelocityBuffer 5. HistoryBuffer and
// RWHistoryBuffer are given the same texture, once to read in Reproject and once to write in
// Present.
struct PresentProgram : ProgramDeclaration<PresentProgram>
{
    static constexpr const char* kProgramName = "Present";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex ColorImage{this, "ColorImage"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer"};
    ShaderParameterIndex RWHistoryBuffer{this, "RWHistoryBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
};
PresentProgram s_presentProgram;

// Only the graphics states of these three kernels are used here, so the work sizes of 1 have no
// effect on the draws.
FW_DECLARE_KERNEL(Resolve, 1, 1, 1)
FW_DECLARE_KERNEL(Reproject, 1, 1, 1)
FW_DECLARE_KERNEL(Present, 1, 1, 1)

ContextSwitch s_antiAliasing("ANTI_ALIASING");
ContextSwitch s_useSharpening("USE_SHARPENING");
ContextSwitch s_colorDithering("COLOR_DITHERING");
ContextSwitch s_temporalReprojection("TEMPORAL_REPROJECTION");
ContextSwitch s_toneMapping("TONE_MAPPING");

// Mip level 0 and an element count of 0 bind the whole resource. The access record is copied into
// the parameter but holds plain pointers, so texture and sampler state must live until the draw is
// done.
void BindSampler(UInt32 parameter, TextureBase* texture, const SamplerState* samplerState)
{
    s_presentProgram.setResource(parameter, ShaderResourceAccess{texture, samplerState, 0, 0, 0});
}

// Every exit of Present writes the saved camera, program and pipeline states back.
struct SnapshotGuard
{
    RenderStateSnapshot m_snapshot;
    ~SnapshotGuard() { m_snapshot.restore(); }
};

// Builds a state outside the cache, so the caller must release it; null means its framebuffer
// could not be made. With no depth target attached, the automatic depth test stays off.
GraphicsPipelineState* CreateTargetState(Kernel* kernel, Texture2D* target, UInt32 width, UInt32 height)
{
    GraphicsPipelineStateDesc desc(kernel);
    desc.m_colorTargets[0] = RenderTarget(target, 0);
    desc.m_viewport.m_x = 0;
    desc.m_viewport.m_y = 0;
    desc.m_viewport.m_width = width;
    desc.m_viewport.m_height = height;
    return desc.create();
}

// Null is accepted, so a half-filled array can be cleaned up with it. The caller's pointer is
// cleared because the pool may hand the same block out again.
void DeleteTexture(Texture2D*& texture)
{
    if (texture == nullptr)
        return;
    texture->destroy();
    BlockPool<Texture2D>::Delete(texture);
    texture = nullptr;
}
} // namespace

// Mirrors the binary digits of n about the point, lowest digit first. For n = 6 (binary 110) the
// digits 0, 1, 1 weigh 1/2, 1/4, 1/8 and give 0.375. Zero skips the loop and gives 0. Above 2^24
// the conversion to float rounds n.
float RadicalInverseBase2(UInt32 n)
{
    float result = 0.0f;
    float f = 1.0f;
    float value = float(n);
    while (value != 0.0f)
    {
        f *= 0.5f;
        result += std::fmod(value, 2.0f) * f;
        value = std::floor(value * 0.5f);
    }
    return result;
}

// The same mirroring in base 3: n = 5 is 12 in base 3, so its digits 2 and 1 give 2/3 + 1/9, about
// 0.778.
float RadicalInverseBase3(UInt32 n)
{
    float result = 0.0f;
    float f = 1.0f;
    float value = float(n);
    while (value != 0.0f)
    {
        f /= 3.0f;
        result += std::fmod(value, 3.0f) * f;
        value = std::floor(value / 3.0f);
    }
    return result;
}

void Internal::CalculatePresentJitter(UInt32 frameIndex, UInt32 bufferWidth, UInt32 bufferHeight, float jitter[2])
{
    // The sequence starts at 1 because index 0 would give 0 on both axes, the corner of the pixel.
    // Frame 16 starts over with k = 1.
    const UInt32 k = frameIndex % 16 + 1;
    // Maps [0, 1) to [-1, 1) and divides by the size. Clip space is 2 wide, so a pixel is 2 /
    // width and the offset stays within half of one. For k = 2 the inverses 1/4 and 2/3 give -0.5
    // / width and about 0.333 / height. The max keeps a size of 0 from dividing by zero.
    jitter[0] = (2.0f * RadicalInverseBase2(k) - 1.0f) / float(std::max(bufferWidth, 1u));
    jitter[1] = (2.0f * RadicalInverseBase3(k) - 1.0f) / float(std::max(bufferHeight, 1u));
}

ErrorCode RenderInterface::Present(Texture2D& colorBuffer, UInt32 flags)
{
    SnapshotGuard guard;
    Internal::PresentResources& resources = Internal::PresentResources::GetInstance();
    // One pointer stands for all five members, since create assigns them together and only after
    // everything was made.
    if (resources.m_resolvedBuffer == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The rendering interface was not initialized properly");

    const bool aa = (flags & PRESENT_FLAG_ANTI_ALIASING) != 0;
    const bool dither = (flags & PRESENT_FLAG_COLOR_DITHERING) != 0;
    const bool taa = (flags & PRESENT_FLAG_TEMPORAL_REPROJECTION) != 0;
    const bool tone = (flags & PRESENT_FLAG_TONE_MAPPING) != 0;
    const bool sharpen = (flags & PRESENT_FLAG_SHARPENING) != 0;

    s_program = &s_presentProgram;
    Texture2D* input = &colorBuffer;
    bool resolved = false;

    if (aa || dither || tone)
    {
        BindSampler(s_presentProgram.ColorBuffer, &colorBuffer, &SamplerState::s_nearestSamplerState);
        BindSampler(s_presentProgram.ColorImage, &colorBuffer, nullptr); // without sharpening: an image
        // Dithering and sharpening belong to the last draw. With anti-aliasing or reprojection on,
        // the Present kernel follows and applies them there, so setting them here too would apply
        // them twice.
        const ScopedContextSwitch ditherSwitch(s_colorDithering, dither && !aa && !taa);
        const ScopedContextSwitch sharpenSwitch(s_useSharpening, sharpen && !aa && !taa);
        // Tone mapping is switched on for this draw alone; the later draws receive an image that
        // is already mapped.
        const ScopedContextSwitch toneSwitch(s_toneMapping, tone);
        // Renders into m_resolvedBuffer when another draw follows, otherwise straight into the
        // window through the kernel's default state.
        s_graphicsPipelineState =
            aa || taa ? resources.m_resolvePipelineState : GetKernelResolve()->m_graphicsPipelineState;
        FW_TRY(DrawFullscreenQuad());
        resolved = true;
    }

    if (taa)
    {
        // With reprojection as the only flag, Resolve did not run and m_resolvedBuffer holds
        // nothing of this frame, so the caller's image is read directly.
        if (resolved)
            input = resources.m_resolvedBuffer;
        BindSampler(s_presentProgram.ColorBuffer, input, &SamplerState::s_nearestSamplerState);
        BindSampler(s_presentProgram.DepthBuffer, &GeometryBuffer::Get(GBUFFER_DEPTH), nullptr);
        BindSampler(s_presentProgram.VelocityBuffer, &GeometryBuffer::Get(GBUFFER_VELOCITY), nullptr);
        BindSampler(s_presentProgram.HistoryBuffer, resources.m_historyBuffer, nullptr);
        // The result goes to an image of its own, because the history is being read during this
        // draw.
        s_graphicsPipelineState = resources.m_reprojectPipelineState;
        FW_TRY(DrawFullscreenQuad());
        input = resources.m_reprojectedBuffer;
    }
    else if (aa)
        input = resources.m_resolvedBuffer;
    else if (dither || tone)
    {
        // The Resolve pass drew into the window.
        s_jitter[0] = s_jitter[1] = 0.0f;
        return 0;
    }

    // By now the input is the reprojected image, else the resolved one, else the caller's own when
    // no flag or only sharpening was given.
    BindSampler(s_presentProgram.ColorBuffer, input, &SamplerState::s_linearSamplerState);
    s_presentProgram.setResource(s_presentProgram.RWHistoryBuffer,
                                 ShaderResourceAccess{resources.m_historyBuffer, nullptr, 0, 0, 0});
    {
        const ScopedContextSwitch aaSwitch(s_antiAliasing, aa);
        const ScopedContextSwitch sharpenSwitch(s_useSharpening, sharpen);
        const ScopedContextSwitch ditherSwitch(s_colorDithering, dither);
        const ScopedContextSwitch taaSwitch(s_temporalReprojection, taa);
        // The switches must be set before the draw and stay set through it, as the kernel variant
        // is chosen by their current values.
        s_graphicsPipelineState = GetKernelPresent()->m_graphicsPipelineState;
        const ErrorCode code = DrawFullscreenQuad();
        if (code != 0)
            return FW_CALL_FAILED(code, "DrawFullscreenQuad()");
    }
    // Back to its declared, unbound state, so the history is not bound as an image elsewhere.
    ShaderParameter& history = s_presentProgram.m_parameters[s_presentProgram.RWHistoryBuffer];
    // Binding changed only the value and the type, so clearing these two is enough; name and
    // access are still as declared.
    std::memset(history.m_value, 0, sizeof(history.m_value));
    history.m_type = SHADER_PARAMETER_TYPE_UNSET;

    if (taa)
    {
        // Sets the offset for the next frame to render with. Without reprojection there is no
        // history to average the shifts out, so the other branch sets it to zero.
        Internal::CalculatePresentJitter(Application::GetFrameIndex(),
                                         GeometryBuffer::GetBufferWidth(), GeometryBuffer::GetBufferHeight(),
                                         s_jitter);
    }
    else
        s_jitter[0] = s_jitter[1] = 0.0f;
    return 0;
}

namespace Internal
{
PresentResources& PresentResources::GetInstance()
{
    static PresentResources s_instance;
    return s_instance;
}

// Passes the new size to the shared instance; the user data is not used.
ErrorCode PresentResources::Callback(UInt32 bufferWidth, UInt32 bufferHeight, void*)
{
    const ErrorCode code = GetInstance().create(bufferWidth, bufferHeight);
    if (code != 0)
        return FW_CALL_FAILED(code, "presentResources.create(bufferWidth, bufferHeight)");
    return 0;
}

// Builds a full new set before touching the old one, so a failure leaves presenting as it was.
// Both sets exist for a moment: at 1920 x 1080 and 8 bytes a texel, six images take about 100 MB.
ErrorCode PresentResources::create(UInt32 bufferWidth, UInt32 bufferHeight)
{
    // By index: 0 is the reprojected image, 1 the resolved one, 2 the history. Entries not reached
    // after a failure stay null for the cleanup.
    Texture2D* textures[3] = {};
    bool created = true;
    for (Texture2D*& texture : textures)
    {
        texture = BlockPool<Texture2D>::New();
        if (texture == nullptr || texture->create(bufferWidth, bufferHeight, TEXEL_FORMAT_RGBA16F, 1) != 0)
        {
            created = false;
            break;
        }
    }
    GraphicsPipelineState* reprojectState = nullptr;
    GraphicsPipelineState* resolveState = nullptr;
    if (created)
    {
        // Both states are attempted even if the first fails, so the cleanup has to release either
        // one.
        reprojectState = CreateTargetState(GetKernelReproject(), textures[0], bufferWidth, bufferHeight);
        resolveState = CreateTargetState(GetKernelResolve(), textures[1], bufferWidth, bufferHeight);
        created = reprojectState != nullptr && resolveState != nullptr;
    }
    if (!created)
    {
        // The previous images and states stay in use.
        GraphicsPipelineState::Release(reprojectState);
        GraphicsPipelineState::Release(resolveState);
        for (Texture2D*& texture : textures)
            DeleteTexture(texture);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create present resources");
    }

    // A new history holds nothing yet: zero (alpha 0 marks it empty for the Reproject pass)
    // rather than whatever the allocation held, which may be NaNs that would never leave it.
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearTexImage(textures[2]->m_handle, 0, GL_RGBA, GL_FLOAT, zero);

    // Everything that can fail is behind us, so the old set can go. Pointers to these images or
    // states taken before a resize are invalid from here on.
    GraphicsPipelineState::Release(m_reprojectPipelineState);
    GraphicsPipelineState::Release(m_resolvePipelineState);
    DeleteTexture(m_reprojectedBuffer);
    DeleteTexture(m_resolvedBuffer);
    DeleteTexture(m_historyBuffer);
    m_reprojectedBuffer = textures[0];
    m_resolvedBuffer = textures[1];
    m_historyBuffer = textures[2];
    m_reprojectPipelineState = reprojectState;
    m_resolvePipelineState = resolveState;
    return 0;
}

// Clears m_resolvedBuffer among others, so a later Present fails with the not-initialized error
// until create succeeds again.
ErrorCode PresentResources::destroy()
{
    DeleteTexture(m_reprojectedBuffer);
    DeleteTexture(m_resolvedBuffer);
    DeleteTexture(m_historyBuffer);
    GraphicsPipelineState::Release(m_resolvePipelineState);
    GraphicsPipelineState::Release(m_reprojectPipelineState);
    return 0;
}
} // namespace Internal
} // namespace Framework::Rendering
