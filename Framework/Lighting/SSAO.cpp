/*
 * Computes ambient occlusion on the GPU in three compute passes that run in order: raw occlusion,
 * a blur, and a blend with earlier frames that fills the geometry buffer's occlusion image.
 * Scratch images carry the first two results and last for one call, while the two history images
 * live in the component and swap roles after a completed frame. The passes bind through one shared
 * program object, where a parameter keeps its resource until it is replaced or reset, so bindings,
 * dispatches and resets have to stay in sequence.
 */
#include "Framework/Lighting/SSAO.h"

#include "Framework/Lighting/Internal/ScreenSpacePasses.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"

#include <glm/vec4.hpp>

namespace Framework::Lighting
{
namespace
{
using namespace Rendering;
using Internal::View;

// Each index is built with the name the shader knows it by, so the strings must match the shader
// source. RWAoBuffer is the target of all three passes in turn: the raw, the blurred and the final
// occlusion.
struct SSAOProgram : ProgramDeclaration<SSAOProgram>
{
    static constexpr const char* kProgramName = "SSAO";
    ShaderParameterIndex AoBuffer{this, "AoBuffer"};
    ShaderParameterIndex RWAoBuffer{this, "RWAoBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RawAoBuffer{this, "RawAoBuffer"};
    ShaderParameterIndex SurfaceBuffer{this, "SurfaceBuffer"};
    ShaderParameterIndex RWSurfaceBuffer{this, "RWSurfaceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer"};
    ShaderParameterIndex RWHistoryBuffer{this, "RWHistoryBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex DepthImage{this, "DepthImage"}; // HAS_DEPTH_IMAGE: the depth hierarchy's level 0
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex AoRadiusClamp{this, "AoRadiusClamp"};
    ShaderParameterIndex AoRadius{this, "AoRadius"};
};
SSAOProgram s_program;
ContextSwitch s_hasDepthImage("HAS_DEPTH_IMAGE");
FW_DECLARE_KERNEL(SSAO, 16, 16, 1)
FW_DECLARE_KERNEL(BlurSSAO, 8, 8, 1)
FW_DECLARE_KERNEL(ReprojectSSAO, 8, 8, 1)

// A history texel below 0 marks no history.
constexpr float kNoHistory = -1.0f;
} // namespace

SSAO::SSAO(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<SSAO>(), system) {}

// Returns ERROR_CODE_NONE also when the frame is skipped for want of buffers or scratch images;
// errors come from creating a history image or from a dispatch.
ErrorCode SSAO::preDraw(Scene&)
{
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_program;
    const Texture2D& color = GeometryBuffer::s_buffers[GBUFFER_COLOR];
    const UInt32 bufferWidth = color.m_width, bufferHeight = color.m_height;
    if (bufferWidth == 0 || bufferHeight == 0)
        return ERROR_CODE_NONE; // no buffers: nothing is rendered

    const ScratchTexture<Texture2D> rawAo = DispenseScratchTexture<Texture2D>(bufferWidth, bufferHeight, TEXEL_FORMAT_R16F);
    // Separate from the raw image, so the blur never reads texels it has already overwritten.
    const ScratchTexture<Texture2D> blurredAo = DispenseScratchTexture<Texture2D>(bufferWidth, bufferHeight, TEXEL_FORMAT_R16F);
    const ScratchTexture<Texture2D> surfaces =
        DispenseScratchTexture<Texture2D>(bufferWidth, bufferHeight, TEXEL_FORMAT_RGBA16F);
    if (!rawAo.isValid() || !blurredAo.isValid() || !surfaces.isValid())
    {
        // Passes on the empty texture would leave the occlusion image as it was; the frame is
        // shaded unoccluded instead.
        FW_WARN("Ambient occlusion skipped: no scratch images of %ux%u", bufferWidth, bufferHeight);
        Internal::ClearImage(GeometryBuffer::Get(GBUFFER_OCCLUSION), glm::vec4(1.0f));
        return ERROR_CODE_NONE;
    }

    // Both images are checked on every call, since a resize outdates the pair. If the second
    // cannot be made, the first already has its new size and is left alone on the next call.
    for (Texture2D& history : m_historyBuffers)
        if (history.m_handle == 0 || history.m_width != bufferWidth || history.m_height != bufferHeight)
        {
            if (const ErrorCode code = history.create(bufferWidth, bufferHeight, TEXEL_FORMAT_R16F))
                return FW_CALL_FAILED(code, "history.create(bufferWidth, bufferHeight, TEXEL_FORMAT_R16F)");
            // Nothing of earlier frames, and nothing of whatever the allocation held, is blended in.
            Internal::ClearImage(history, glm::vec4(kNoHistory));
        }
    Texture2D& history = m_historyBuffers[m_historyIndex];
    // The exclusive or turns 0 into 1 and 1 into 0, so the index stays within the two images.
    Texture2D& nextHistory = m_historyBuffers[m_historyIndex ^ 1u];

    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    // The reciprocals are finite because zero sizes returned above. A 1920 x 1080 buffer gives
    // about (1920, 1080, 0.00052, 0.00093).
    const glm::vec4 bufferDimensions(float(bufferWidth), float(bufferHeight), 1.0f / float(bufferWidth),
                                     1.0f / float(bufferHeight));

    // Occlusion, and the view-space normals and depths the blur weighs by.
    s_program.setResource(s_program.RWAoBuffer, View(*rawAo));
    s_program.setResource(s_program.RWSurfaceBuffer, View(*surfaces));
    s_program.setResource(s_program.NormalBuffer, View(GeometryBuffer::Get(GBUFFER_NORMAL)));
    Texture2D& depthBuffer = GeometryBuffer::Get(GBUFFER_DEPTH);
    s_program.setResource(s_program.DepthBuffer, View(depthBuffer, nearest));
    // The depth hierarchy, when this frame built one, holds the same depths as a colour image.
    Texture2D& hierarchy = m_lightingSystem->m_hzb.m_depthBuffer;
    // Image loads address texels directly, so a hierarchy of another size would give depths of the
    // wrong pixels. Without a match the kernel variant that samples DepthBuffer runs.
    const bool useDepthImage = hierarchy.m_handle != 0 && hierarchy.m_width == depthBuffer.m_width &&
                               hierarchy.m_height == depthBuffer.m_height;
    if (useDepthImage)
        s_program.setResource(s_program.DepthImage, View(hierarchy));
    s_program.setValue(s_program.BufferDimensions, &bufferDimensions, sizeof(bufferDimensions));
    s_program.setValue(s_program.AoRadiusClamp, &m_aoRadiusClamp, sizeof(m_aoRadiusClamp));
    s_program.setValue(s_program.AoRadius, &m_aoRadius, sizeof(m_aoRadius));
    {
        const ScopedContextSwitch hasDepthImage(s_hasDepthImage, useDepthImage);
        if (const ErrorCode code = Internal::DispatchOver(GetKernelSSAO(), bufferWidth, bufferHeight))
            return code;
    }
    // The images just written are the blur's inputs, so their write bindings go first.
    s_program.resetParameter(s_program.RWAoBuffer);
    s_program.resetParameter(s_program.RWSurfaceBuffer);
    s_program.resetParameter(s_program.DepthImage);

    // Blur.
    s_program.setResource(s_program.RWAoBuffer, View(*blurredAo));
    s_program.setResource(s_program.RawAoBuffer, View(*rawAo));
    s_program.setResource(s_program.SurfaceBuffer, View(*surfaces));
    if (const ErrorCode code = Internal::DispatchOver(GetKernelBlurSSAO(), bufferWidth, bufferHeight))
        return code;
    s_program.resetParameter(s_program.RWAoBuffer);

    // Reprojection against the history, into the geometry buffer's occlusion and the next history.
    s_program.setResource(s_program.RWAoBuffer, View(GeometryBuffer::Get(GBUFFER_OCCLUSION)));
    s_program.setResource(s_program.RWHistoryBuffer, View(nextHistory));
    s_program.setResource(s_program.AoBuffer, View(*blurredAo));
    // Reprojection reads the history at positions moved by the velocity; writing into the same
    // image could replace texels that other pixels still have to read.
    s_program.setResource(s_program.HistoryBuffer, View(history));
    s_program.setResource(s_program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    if (const ErrorCode code = Internal::DispatchOver(GetKernelReprojectSSAO(), bufferWidth, bufferHeight))
        return code;
    s_program.resetParameter(s_program.RWAoBuffer);
    s_program.resetParameter(s_program.RWHistoryBuffer);
    // Flipped only once all three dispatches have succeeded. With index 0 this frame read image 0
    // and wrote image 1, so the next one reads image 1.
    m_historyIndex ^= 1u;
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting
