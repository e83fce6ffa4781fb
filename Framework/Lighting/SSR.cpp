/*
 * Produces screen-space reflections with a chain of compute passes whose amount of work is decided
 * on the GPU. The classification fills a ray list and a tile list, a one-group kernel turns their
 * lengths into two indirect commands, and the ray march, resolve and reprojection run from those
 * before a full-size update pass. The passes hand their results on through two scratch images that
 * alternate as source and target. The lists, the history and the variance outlive the frame, and
 * the list counters have to be zero when a frame begins. update must run earlier in the frame than
 * drawDeferred, which fails without the depth hierarchy.
 */
#include "Framework/Lighting/SSR.h"

#include "Framework/Lighting/Internal/ScreenSpacePasses.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"

namespace Framework::Lighting
{
namespace
{
using namespace Rendering;
using Internal::View;

// Many resources have a reading and an RW name. drawDeferred binds one texture under both for the
// ray mask, ray directions, history and variance, but swaps the images behind the intersection
// pair between passes.
struct SSRProgram : ProgramDeclaration<SSRProgram>
{
    static constexpr const char* kProgramName = "SSR";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex DepthImage{this, "DepthImage"};
    ShaderParameterIndex DetailsBuffer{this, "DetailsBuffer"};
    ShaderParameterIndex SpecularBuffer{this, "SpecularBuffer"};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex PreviousColorBuffer{this, "PreviousColorBuffer"};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer"};
    ShaderParameterIndex PreviousDetailsBuffer{this, "PreviousDetailsBuffer"};
    ShaderParameterIndex ReflectionsBuffer{this, "ReflectionsBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWReflectionsBuffer{this, "RWReflectionsBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex IntersectionBuffer{this, "IntersectionBuffer"};
    ShaderParameterIndex RWIntersectionBuffer{this, "RWIntersectionBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RayMaskBuffer{this, "RayMaskBuffer"};
    ShaderParameterIndex RWRayMaskBuffer{this, "RWRayMaskBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RayDirectionBuffer{this, "RayDirectionBuffer"};
    ShaderParameterIndex RWRayDirectionBuffer{this, "RWRayDirectionBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer"};
    ShaderParameterIndex RWHistoryBuffer{this, "RWHistoryBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VarianceBuffer{this, "VarianceBuffer"};
    ShaderParameterIndex RWVarianceBuffer{this, "RWVarianceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    // Bound to the same m_rayBuffer as RayBuffer, but without asking for write access.
    ShaderParameterIndex RayTexelBuffer{this, "RayTexelBuffer"};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex SSRTileBuffer{this, "SSRTileBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex SSRTileCountBuffer{this, "SSRTileCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex EnvironmentFallback{this, "EnvironmentFallback"};
    ShaderParameterIndex DepthBufferThickness{this, "DepthBufferThickness"};
    ShaderParameterIndex RoughnessThreshold{this, "RoughnessThreshold"};
    ShaderParameterIndex MaxIterationCount{this, "MaxIterationCount"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex MostDetailedMip{this, "MostDetailedMip"};
    ShaderParameterIndex SamplesPerQuad{this, "SamplesPerQuad"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};
SSRProgram s_program;
// The 8 x 8 groups match the tile size that createResources assumes when it sizes the tile list,
// so the two have to change together. IntersectSSR walks a list instead of an image, hence its
// flat group of 64.
FW_DECLARE_KERNEL(ClassifyTiles, 8, 8, 1)
FW_DECLARE_KERNEL(IntersectSSR, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveSSR, 8, 8, 1)
FW_DECLARE_KERNEL(ReprojectSSR, 8, 8, 1)
FW_DECLARE_KERNEL(UpdateSSR, 8, 8, 1)
FW_DECLARE_KERNEL(WriteSSRArgs, 1, 1, 1)

template <typename T>
void SetValue(UInt32 parameter, const T& value)
{
    // The size sent is that of T, so the argument must already have the shader's type; callers
    // convert where the member's type differs.
    s_program.setValue(parameter, &value, sizeof(value));
}

// Runs the kernel with group counts read from a command on the GPU. The index counts commands, not
// bytes, and callText serves only the error report.
ErrorCode DispatchIndirect(Kernel* kernel, UInt32 dispatchIndex, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex))
        return FW_CALL_FAILED(code, callText);
    return ERROR_CODE_NONE;
}

// The last two fields are a first element and a count, as the dispatch commands use them in
// drawDeferred; zeros stand for the whole buffer.
ShaderResourceAccess WholeBuffer(BufferBase& buffer) { return ShaderResourceAccess{&buffer, nullptr, 0, 0, 0}; }
} // namespace

ContextSwitch SSR::s_useVGVRT("USE_VGVRT");

SSR::SSR(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<SSR>(), system) {}

ErrorCode SSR::update(Scene&)
{
    // Combined with a bitwise or, so requests that other components made this frame are kept.
    m_lightingSystem->m_requirements |= LightingSystem::REQUIREMENT_DEPTH_HIERARCHY;
    GeometryBuffer::s_useSpecularIBL = 0;
    return ERROR_CODE_NONE;
}

// The lists only grow, since a longer buffer also serves a smaller image. The history and variance
// are remade at any change of size, because their texels must line up with the pixels.
ErrorCode SSR::createResources(UInt32 width, UInt32 height)
{
    const UInt32 maxRayCount = width * height;
    // The counters start at zero; WriteSSRArgs leaves them so every frame.
    if (m_rayBuffer.getCapacity() < maxRayCount)
    {
        // The ray list is created last because the test above looks at its capacity: if a counter
        // cannot be made, the whole block is tried again on the next call.
        FW_TRY(m_rayCountBuffer.create(2));
        FW_TRY(RenderInterface::Clear(m_rayCountBuffer));
        FW_TRY(m_rayBuffer.create(maxRayCount));
    }
    // Partial tiles at the right and top count as whole ones: 1366 x 768 gives 171 x 96 = 16416
    // tiles, where plain division would lose the last column.
    const UInt32 maxTileCount = ((width + 7) / 8) * ((height + 7) / 8);
    if (m_ssrTileBuffer.getCapacity() < maxTileCount)
    {
        FW_TRY(m_ssrTileCountBuffer.create(2));
        FW_TRY(RenderInterface::Clear(m_ssrTileCountBuffer));
        FW_TRY(m_ssrTileBuffer.create(maxTileCount));
    }
    // The variance image stands for the pair in this test. It is created after the history, so a
    // history that could not be made is tried again next time.
    if (m_varianceBuffer.m_handle == 0 || m_varianceBuffer.m_width != width || m_varianceBuffer.m_height != height)
    {
        const UInt32 bufferWidth = width, bufferHeight = height;
        FW_TRY(m_historyBuffer.create(bufferWidth, bufferHeight, Rendering::TEXEL_FORMAT_RGBA16F));
        FW_TRY(m_varianceBuffer.create(bufferWidth, bufferHeight, Rendering::TEXEL_FORMAT_R8));
        m_historyBuffer.m_samplerState = &SamplerState::s_nearestSamplerState;
        // A new history holds nothing of earlier frames; the temporal passes must not blend in
        // whatever the allocation held.
        Internal::ClearImage(m_historyBuffer, glm::vec4(0.0f));
        Internal::ClearImage(m_varianceBuffer, glm::vec4(1.0f));
    }
    return ERROR_CODE_NONE;
}

ErrorCode SSR::drawDeferred(Scene&)
{
    Texture2D& hierarchy = m_lightingSystem->m_hzb.m_depthBuffer;
    // The hierarchy's size is the size of every image and dispatch below.
    const UInt32 width = hierarchy.m_width, height = hierarchy.m_height;
    if (hierarchy.m_handle == 0 || width == 0 || height == 0)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "Screen-space reflections need the depth hierarchy of this frame");

    // Step 1: the four scratch images. Without one the passes would write nowhere and read black,
    // so the reflections are skipped for the frame instead.
    const ScratchTexture<Texture2D> rayMask = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_R8);
    const ScratchTexture<Texture2D> rayDirections = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    // C and D take turns: the march writes C, the resolve reads C into D, the reprojection reads D
    // into C, and the update reads C.
    const ScratchTexture<Texture2D> intersectionC = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> intersectionD = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    if (!rayMask.isValid() || !rayDirections.isValid() || !intersectionC.isValid() || !intersectionD.isValid())
    {
        FW_WARN("Screen-space reflections skipped: no scratch images of %ux%u", width, height);
        // Nothing has been dispatched yet, so the counters stay as the last frame left them.
        return ERROR_CODE_NONE;
    }

    // Steps 2 to 5.
    FW_TRY(createResources(width, height));

    // Step 6.
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    // Colour formats the kernels read texel by texel are bound as images (no sampler); the
    // hierarchy both ways: every level through the sampler, level 0 as an image.
    s_program.setResource(s_program.ColorBuffer, View(GeometryBuffer::Get(GBUFFER_COLOR)));
    s_program.setResource(s_program.DepthBuffer, View(hierarchy, nearest));
    s_program.setResource(s_program.DepthImage, View(hierarchy));
    s_program.setResource(s_program.DetailsBuffer, View(GeometryBuffer::Get(GBUFFER_DETAILS)));
    s_program.setResource(s_program.SpecularBuffer, View(GeometryBuffer::Get(GBUFFER_SPECULAR), nearest));
    s_program.setResource(s_program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    s_program.setResource(s_program.PreviousColorBuffer, View(GeometryBuffer::Get(GBUFFER_HISTORY), nearest));
    s_program.setResource(s_program.PreviousDepthBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_DEPTH), nearest));
    s_program.setResource(s_program.PreviousDetailsBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_DETAILS)));
    s_program.setResource(s_program.ReflectionsBuffer, View(GeometryBuffer::Get(GBUFFER_REFLECTIONS)));
    // ClassifyTiles marks the pixels that want no reflection in D, the resolve's target.
    s_program.setResource(s_program.RWReflectionsBuffer, View(*intersectionD));
    s_program.setResource(s_program.RayMaskBuffer, View(*rayMask));
    s_program.setResource(s_program.RWRayMaskBuffer, View(*rayMask));
    s_program.setResource(s_program.RayDirectionBuffer, View(*rayDirections));
    s_program.setResource(s_program.RWRayDirectionBuffer, View(*rayDirections));
    // Unlike the occlusion's pair of history images, a single one is bound here for both reading
    // and writing.
    s_program.setResource(s_program.HistoryBuffer, View(m_historyBuffer));
    s_program.setResource(s_program.RWHistoryBuffer, View(m_historyBuffer));
    s_program.setResource(s_program.VarianceBuffer, View(m_varianceBuffer));
    s_program.setResource(s_program.RWVarianceBuffer, View(m_varianceBuffer));
    s_program.setResource(s_program.RayBuffer, WholeBuffer(m_rayBuffer));
    s_program.setResource(s_program.RayTexelBuffer, WholeBuffer(m_rayBuffer));
    s_program.setResource(s_program.RayCountBuffer, WholeBuffer(m_rayCountBuffer));
    s_program.setResource(s_program.SSRTileBuffer, WholeBuffer(m_ssrTileBuffer));
    s_program.setResource(s_program.SSRTileCountBuffer, WholeBuffer(m_ssrTileCountBuffer));
    SetValue(s_program.EnvironmentFallback, m_environmentColor);
    // The default setting of 10 reaches the shader as 0.15.
    SetValue(s_program.DepthBufferThickness, m_depthBufferThickness * 0.015f);
    // The shader receives the square: 0.09 for the default 0.3.
    SetValue(s_program.RoughnessThreshold, m_roughnessThreshold * m_roughnessThreshold);
    SetValue(s_program.MaxIterationCount, m_maxIterationCount);
    SetValue(s_program.BufferDimensions, glm::uvec2(width, height));
    SetValue(s_program.MostDetailedMip, m_mostDetailedMip);
    SetValue(s_program.SamplesPerQuad, Int32(m_samplesPerQuad));
    // Taken from the kernel instead of written as 64, so a new group size in the declaration
    // reaches the shader by itself.
    SetValue(s_program.GroupSize, GetKernelIntersectSSR()->getLocalWorkSize()[0]);

    // Steps 7 to 10.
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_program;
    const BufferRange dispatchCommands = RenderInterface::AllocateDispatchCommands(2);
    if (dispatchCommands.m_count != 2)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch commands of the screen-space reflections");
    // The first command is sized by the rays. The second is shared by the resolve and the
    // reprojection, which cover the same tiles.
    const UInt32 intersectDispatchIndex = dispatchCommands.m_start;
    const UInt32 denoisingDispatchIndex = dispatchCommands.m_start + 1;
    s_program.setResource(s_program.RWIntersectionBuffer, View(*intersectionC));
    // With four rays per 2 x 2 quad each pixel already has its own ray, so there are none to add.
    // The scope spans all the dispatches below, so the kernels agree on the variant.
    const ScopedContextSwitch useVGVRT(s_useVGVRT, m_useVGVRT && m_samplesPerQuad != SAMPLES_PER_QUAD_4);

    // Steps 11 to 17 (the counters were left at zero by the last frame's WriteSSRArgs).
    if (const ErrorCode code = Internal::DispatchOver(GetKernelClassifyTiles(), width, height))
        return code;
    s_program.setResource(s_program.DispatchCommandBuffer,
                          ShaderResourceAccess{dispatchCommands.m_texture, nullptr, 0, dispatchCommands.m_start,
                                               dispatchCommands.m_count});
    // The list lengths exist only on the GPU, so a kernel writes the commands and the CPU never
    // waits to read the counts. It must come after the classification and before the first
    // indirect dispatch.
    RenderInterface::s_computePipelineState = GetKernelWriteSSRArgs()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    // The commands are about to be read as dispatch arguments, so they are no longer bound for
    // writing.
    s_program.resetParameter(s_program.DispatchCommandBuffer);

    FW_TRY(DispatchIndirect(GetKernelIntersectSSR(), intersectDispatchIndex,
                            "Rendering::RenderInterface::DispatchIndirect(intersectDispatchIndex)"));
    s_program.setResource(s_program.IntersectionBuffer, View(*intersectionC));
    s_program.setResource(s_program.RWIntersectionBuffer, View(*intersectionD));
    FW_TRY(DispatchIndirect(GetKernelResolveSSR(), denoisingDispatchIndex,
                            "Rendering::RenderInterface::DispatchIndirect(denoisingDispatchIndex)"));
    s_program.setResource(s_program.IntersectionBuffer, View(*intersectionD));
    s_program.setResource(s_program.RWIntersectionBuffer, View(*intersectionC));
    FW_TRY(DispatchIndirect(GetKernelReprojectSSR(), denoisingDispatchIndex,
                            "Rendering::RenderInterface::DispatchIndirect(denoisingDispatchIndex)"));
    // The last pass covers the full image instead of the tile list, so pixels outside the listed
    // tiles are visited as well.
    s_program.setResource(s_program.IntersectionBuffer, View(*intersectionC));
    if (const ErrorCode code = Internal::DispatchOver(GetKernelUpdateSSR(), width, height))
        return code;

    // Step 18; step 19 is the scopes' end.
    s_program.reflect();
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting
