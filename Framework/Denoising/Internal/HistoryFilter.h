#pragma once

// The host steps of the diffuse and specular denoisers' filter, written once for both programs
// (whose parameters share their names at other positions). Included by the two denoisers'
// sources only, so a failure is reported in the denoiser's own file.

#include "Framework/Denoising/DenoisingPrograms.h"
#include "Framework/Denoising/HistoryDenoiser.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"

#include <glm/vec2.hpp>

namespace Framework::Denoising::Internal
{
struct HistoryKernels
{
    Rendering::Kernel* m_clear;
    Rendering::Kernel* m_reproject;
    Rendering::Kernel* m_reprojectMotion; // the reprojection with the motion image (MotionImage)
    Rendering::Kernel* m_filter;
    Rendering::Kernel* m_blend;
};

// The geometry-buffer images a program compares surfaces by: the normal-like image and its
// previous-frame copy.
struct SurfaceImages
{
    UInt32 m_current;
    UInt32 m_previous;
};

constexpr const char* kDispatchText = "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)";

// [0, 1], NaN to 0: what the blend may take of the blurred image.
inline float ClampBlendAmount(float amount) { return amount > 0.0f ? (amount < 1.0f ? amount : 1.0f) : 0.0f; }

// Both history images exist at width x height, each cleared when made. Either one missing or of
// another size makes both anew, so a pair left half made by a failure is made again next time.
template <typename P>
ErrorCode EnsureHistories(HistoryDenoiser& denoiser, P& program, const HistoryKernels& kernels, UInt32 width, UInt32 height)
{
    Rendering::Texture2D* histories = denoiser.m_colorBuffers;
    bool current = true;
    for (UInt32 i = 0; i < 2; ++i)
        current = current && histories[i].m_handle != 0 && histories[i].m_width == width && histories[i].m_height == height;
    if (current)
        return ERROR_CODE_NONE;
    for (UInt32 i = 0; i < 2; ++i)
    {
        if (const ErrorCode code = histories[i].create(width, height, Rendering::TEXEL_FORMAT_RGBA16F))
            return FW_CALL_FAILED(code, "m_colorBuffers[i].create(bufferDimensions[0], bufferDimensions[1], "
                                        "Rendering::TEXEL_FORMAT_RGBA16F)");
        program.setResource(program.OutputBuffer, View(histories[i]));
        if (const ErrorCode code = DispatchOver(kernels.m_clear, width, height, kDispatchText))
        {
            // An uncleared history would be read as one; it is made again next time.
            histories[i].destroy();
            return code;
        }
    }
    return ERROR_CODE_NONE;
}

// Reprojects the history onto `color`, blurs the result in two separable passes into this
// frame's history and blends into `target`, the second pass writing both (in pass-through a
// pass of its own copies `color`). `program` has its own inputs bound by the caller.
template <typename P>
ErrorCode FilterWithHistory(HistoryDenoiser& denoiser, P& program, const HistoryKernels& kernels,
                            const SurfaceImages& surface, Rendering::Texture2D& color, Rendering::Texture2D& target,
                            MotionImages* motion, Rendering::Texture2D* lightFactor)
{
    using namespace Rendering;
    const UInt32 width = target.m_width, height = target.m_height;
    const UInt32 h = denoiser.m_historyIndex & 1u, previous = 1u - h;

    // Step 1; every way out from here gives the scratch textures back (scope order), then
    // restores the snapshot.
    const Rendering::Internal::ScopedRenderState renderState;
    SetValue(program, program.IsPassthru, UInt32(denoiser.m_isPassthru ? 1 : 0));
    SetValue(program, program.BufferDimensions, glm::uvec2(width, height));
    SetValue(program, program.BlendAmount, ClampBlendAmount(denoiser.m_blendAmount));
    RenderInterface::s_program = &program;

    // Step 2.
    if (const ErrorCode code = EnsureHistories(denoiser, program, kernels, width, height))
        return code;
    Texture2D& written = denoiser.m_colorBuffers[h];

    // Step 3: a texture that cannot be had binds as the empty texture.
    const ScratchTexture<Texture2D> reprojected = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> blurred = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    // Per pixel the inverse view depth's bits and the program's surface word.
    const ScratchTexture<Texture2D> surfaces = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RG32UI);

    // Step 4.
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    program.setResource(program.ColorBuffer, View(color, nearest));
    program.setResource(program.DepthBuffer, View(GeometryBuffer::Get(GBUFFER_DEPTH), nearest));
    program.setResource(program.NormalBuffer, View(GeometryBuffer::Get(surface.m_current), nearest));
    program.setResource(program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    program.setResource(program.PreviousDepthBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_DEPTH), nearest));
    program.setResource(program.PreviousNormalBuffer, View(GeometryBuffer::Get(surface.m_previous), nearest));
    // Filtered where the whole footprint of the reprojection holds.
    program.setResource(program.HistoryBuffer, View(denoiser.m_colorBuffers[previous], &SamplerState::s_linearSamplerState));
    program.setResource(program.OutputBuffer, View(*reprojected));
    program.setResource(program.LightFactorBuffer, lightFactor ? View(*lightFactor) : ShaderResourceAccess{});
    SetValue(program, program.LightFactors, UInt32(lightFactor ? 1 : 0));
    // The frame's motion (both images the target's size) written or read by the program's
    // reprojection that takes it; images of another size are not this call's: left alone. The
    // writer's surfaces are the motion's own, which its blur reads as well.
    const auto sized = [&](const Texture2D& image) { return image.m_width == width && image.m_height == height; };
    const bool hasMotion = motion != nullptr && sized(motion->m_motion) && sized(motion->m_surfaces);
    constexpr bool readsMotion = requires { program.MotionSurfaceBuffer; };
    Texture2D& surfaceImage = hasMotion && !readsMotion ? motion->m_surfaces : *surfaces;
    program.setResource(program.SurfaceDepthBuffer, View(surfaceImage));
    if (hasMotion)
    {
        program.setResource(program.MotionBuffer, View(motion->m_motion));
        if constexpr (readsMotion)
            program.setResource(program.MotionSurfaceBuffer, View(motion->m_surfaces));
    }
    if (const ErrorCode code = DispatchOver(hasMotion ? kernels.m_reprojectMotion : kernels.m_reproject, width, height, kDispatchText))
        return code;

    // Steps 5 and 6: the blur across, then down into this frame's history. It reads the inverse
    // depths and surfaces the reprojection wrote, one image load a tap: depth texels cost a
    // sampler read and a conversion each, and the surface a load of its own.
    {
        const ScopedContextSwitch surfaceImage(g_surfaceImageSwitch, true);
        program.setResource(program.ColorBuffer, View(*reprojected, nearest));
        program.setResource(program.OutputBuffer, View(*blurred));
        SetValue(program, program.BlurDirection, glm::ivec2(1, 0));
        if (const ErrorCode code = DispatchOver(kernels.m_filter, width, height, kDispatchText))
            return code;
        program.setResource(program.ColorBuffer, View(*blurred, nearest));
        program.setResource(program.OutputBuffer, View(written));
        SetValue(program, program.BlurDirection, glm::ivec2(0, 1));
        // Step 7 outside pass-through: the line down blends into the target from the
        // reprojected history as it goes.
        const ScopedContextSwitch blend(g_blendSwitch, !denoiser.m_isPassthru);
        program.setResource(program.HistoryBuffer, View(*reprojected, nearest));
        program.setResource(program.TargetBuffer, View(target));
        if (const ErrorCode code = DispatchOver(kernels.m_filter, width, height, kDispatchText))
            return code;
    }

    // Step 7 in pass-through: the target takes the raw input; the history was built all the same.
    if (denoiser.m_isPassthru)
    {
        program.setResource(program.ColorBuffer, View(color, nearest));
        program.setResource(program.OutputBuffer, View(target));
        if (const ErrorCode code = DispatchOver(kernels.m_blend, width, height, kDispatchText))
            return code;
    }

    // Step 8; step 9 is the scopes' end.
    denoiser.m_historyIndex = previous;
    return ERROR_CODE_NONE;
}
} // namespace Framework::Denoising::Internal
