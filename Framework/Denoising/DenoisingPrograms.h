#pragma once

// The GPU programs, kernels and compile-time switches of the denoisers, shared by their passes
// (and by the tests that compile every kernel and look at the bindings). Inside the module only.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"

namespace Framework::Denoising::Internal
{
using Rendering::ShaderParameterIndex;
using Rendering::Whole;
constexpr UInt32 kRead = Rendering::SHADER_PARAMETER_ACCESS_READ;
constexpr UInt32 kWrite = Rendering::SHADER_PARAMETER_ACCESS_WRITE;
constexpr UInt32 kReadWrite = Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE;

// Declared with its parameters; no pass runs a kernel of it.
struct ColorNeighborhoodProgram : Rendering::ProgramDeclaration<ColorNeighborhoodProgram>
{
    static constexpr const char* kProgramName = "ColorNeighborhood";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", kWrite};
    ShaderParameterIndex KernelWeightsBuffer{this, "KernelWeightsBuffer", kRead};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions", kRead};
    ShaderParameterIndex ChannelCount{this, "ChannelCount", kRead};
    ShaderParameterIndex KernelRadius{this, "KernelRadius", kRead};
};

struct DisocclusionMaskProgram : Rendering::ProgramDeclaration<DisocclusionMaskProgram>
{
    static constexpr const char* kProgramName = "DisocclusionMask";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer", kRead};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer", kRead};
    ShaderParameterIndex RWDisocclusionMask{this, "RWDisocclusionMask", kWrite};
};

// Declared with its parameters; no pass runs a kernel of it.
struct VarianceEstimateProgram : Rendering::ProgramDeclaration<VarianceEstimateProgram>
{
    static constexpr const char* kProgramName = "VarianceEstimate";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex RWVarianceBuffer{this, "RWVarianceBuffer", kWrite};
    ShaderParameterIndex VarianceLowResBuffer{this, "VarianceLowResBuffer", kRead};
    ShaderParameterIndex RWVarianceLowResBuffer{this, "RWVarianceLowResBuffer", kWrite};
    ShaderParameterIndex ChannelCount{this, "ChannelCount", kRead};
};

struct DenoiseDiffuseProgram : Rendering::ProgramDeclaration<DenoiseDiffuseProgram>
{
    static constexpr const char* kProgramName = "DenoiseDiffuse";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer", kRead};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer", kRead};
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", kReadWrite};
    // Written by the reprojection, read by the blur (DENOISE_SURFACE_IMAGE).
    ShaderParameterIndex SurfaceDepthBuffer{this, "SurfaceDepthBuffer", kReadWrite};
    // The blend's target written by the blur's last line (DENOISE_BLEND).
    ShaderParameterIndex TargetBuffer{this, "TargetBuffer", kWrite};
    // This frame's motion for the specular reprojection (DiffuseReprojectMotion).
    ShaderParameterIndex MotionBuffer{this, "MotionBuffer", kWrite};
    ShaderParameterIndex IsPassthru{this, "IsPassthru", kRead};
    ShaderParameterIndex BlendAmount{this, "BlendAmount", kRead};
    ShaderParameterIndex BlurDirection{this, "BlurDirection", kRead};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions", kRead};
    // Where LightFactors is 1, the factor by which the input's light changed this frame.
    ShaderParameterIndex LightFactorBuffer{this, "LightFactorBuffer", kRead};
    ShaderParameterIndex LightFactors{this, "LightFactors", kRead};
};

struct DenoiseSpecularProgram : Rendering::ProgramDeclaration<DenoiseSpecularProgram>
{
    static constexpr const char* kProgramName = "DenoiseSpecular";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead}; // the details image: F0 and roughness
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex RoughnessBuffer{this, "RoughnessBuffer", kRead};
    ShaderParameterIndex HitDistanceBuffer{this, "HitDistanceBuffer", kRead};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer", kRead};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer", kRead}; // last frame's details
    // Read back by the blur's last line under DENOISE_BLEND, as the diffuse one's is.
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", kReadWrite};
    // Written by the reprojection, read by the blur (DENOISE_SURFACE_IMAGE).
    ShaderParameterIndex SurfaceDepthBuffer{this, "SurfaceDepthBuffer", kReadWrite};
    // The blend's target written by the blur's last line (DENOISE_BLEND).
    ShaderParameterIndex TargetBuffer{this, "TargetBuffer", kWrite};
    // This frame's motion as the diffuse reprojection wrote it (SpecularReprojectMotion): its
    // MotionBuffer and SurfaceDepthBuffer.
    ShaderParameterIndex MotionBuffer{this, "MotionBuffer", kRead};
    ShaderParameterIndex MotionSurfaceBuffer{this, "MotionSurfaceBuffer", kRead};
    ShaderParameterIndex BlendAmount{this, "BlendAmount", kRead};
    ShaderParameterIndex IsPassthru{this, "IsPassthru", kRead};
    ShaderParameterIndex BlurDirection{this, "BlurDirection", kRead};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions", kRead};
    // Where LightFactors is 1, the factor by which the input's light changed this frame.
    ShaderParameterIndex LightFactorBuffer{this, "LightFactorBuffer", kRead};
    ShaderParameterIndex LightFactors{this, "LightFactors", kRead};
};

struct GIDenoiseProgram : Rendering::ProgramDeclaration<GIDenoiseProgram>
{
    static constexpr const char* kProgramName = "GIDenoise";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex RWColorBuffer{this, "RWColorBuffer", kReadWrite};
    ShaderParameterIndex RWOutputBuffer{this, "RWOutputBuffer", kWrite};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer", kRead};
    ShaderParameterIndex HistoryImage{this, "HistoryImage", kRead};
    ShaderParameterIndex RWHistoryBuffer{this, "RWHistoryBuffer", kWrite};
    ShaderParameterIndex BlurMaskBuffer{this, "BlurMaskBuffer", kRead};
    ShaderParameterIndex RWBlurMaskBuffer{this, "RWBlurMaskBuffer", kWrite};
    ShaderParameterIndex BlurTileBuffer{this, "BlurTileBuffer", kReadWrite};
    ShaderParameterIndex CopyTileBuffer{this, "CopyTileBuffer", kReadWrite};
    ShaderParameterIndex BlurSampleCountBuffer{this, "BlurSampleCountBuffer", kReadWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kReadWrite};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer", kRead};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer", kRead};
    ShaderParameterIndex DisocclusionMask{this, "DisocclusionMask", kRead};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions", kRead};
    ShaderParameterIndex BlurDirection{this, "BlurDirection", kRead};
};

extern ColorNeighborhoodProgram g_colorNeighborhoodProgram;
extern DisocclusionMaskProgram g_disocclusionMaskProgram;
extern VarianceEstimateProgram g_varianceEstimateProgram;
extern DenoiseDiffuseProgram g_denoiseDiffuseProgram;
extern DenoiseSpecularProgram g_denoiseSpecularProgram;
extern GIDenoiseProgram g_giDenoiseProgram;

// The disocclusion test's variants; this module's own switches, off by default. The mask is
// written with depths compared and normals not.
extern Rendering::ContextSwitch g_useDepthSwitch;   // USE_DEPTH
extern Rendering::ContextSwitch g_useNormalsSwitch; // USE_NORMALS
// On for the history denoisers' blur: it reads the inverse view depths and surfaces that their
// reprojection wrote, one image load a tap, instead of converting depth texels.
extern Rendering::ContextSwitch g_surfaceImageSwitch; // DENOISE_SURFACE_IMAGE
// On for the blur's last line outside pass-through: it blends into the target too, in place of
// the blend's own pass.
extern Rendering::ContextSwitch g_blendSwitch; // DENOISE_BLEND
// On around the GI denoiser's disocclusion mask: the mask's byte keeps the disocclusion in its
// high bit (read back from 0.5 up, as without it) and, below, what the GI reprojection would
// otherwise gather the depths again for.
extern Rendering::ContextSwitch g_surfaceBitsSwitch; // DISOCCLUSION_SURFACE_BITS
// On for the GI denoiser's kernels where every tile fits one row of groups (at most 65535): the
// classification then counts straight into the commands and needs no last group to complete them.
extern Rendering::ContextSwitch g_tilesFitOneRowSwitch; // GI_TILES_FIT_ONE_ROW

// DisocclusionMask
Rendering::Kernel* GetKernelWriteDisocclusionMask();
// DenoiseDiffuse
Rendering::Kernel* GetKernelDiffuseClear();
Rendering::Kernel* GetKernelDiffuseReproject();
// The reprojection that stores the frame's motion for SpecularReprojectMotion.
Rendering::Kernel* GetKernelDiffuseReprojectMotion();
Rendering::Kernel* GetKernelDiffuseFilter();
Rendering::Kernel* GetKernelDiffuseBlend();
// DenoiseSpecular
Rendering::Kernel* GetKernelSpecularClear();
Rendering::Kernel* GetKernelSpecularReproject();
// The reprojection that takes the frame's motion as DiffuseReprojectMotion stored it.
Rendering::Kernel* GetKernelSpecularReprojectMotion();
Rendering::Kernel* GetKernelSpecularFilter();
Rendering::Kernel* GetKernelSpecularBlend();
// GIDenoise
Rendering::Kernel* GetKernelInitGIDenoiser();
Rendering::Kernel* GetKernelReprojectGI();
Rendering::Kernel* GetKernelBlurGITile();
Rendering::Kernel* GetKernelCopyGITile();

// {texture, sampler}: a texture parameter's record (no sampler: the texture's own).
inline Rendering::ShaderResourceAccess View(Rendering::TextureBase& texture, const Rendering::SamplerState* sampler = nullptr)
{
    return Rendering::ShaderResourceAccess{&texture, sampler, 0, 0, 0};
}

template <typename T>
void SetValue(Rendering::Program& program, UInt32 parameter, const T& value)
{
    program.setValue(parameter, &value, sizeof(value));
}

// Makes `kernel` current and dispatches enough of its groups to cover width x height; a failure
// is reported with `callText` and its code returned.
ErrorCode DispatchOver(Rendering::Kernel* kernel, UInt32 width, UInt32 height, const char* callText);
} // namespace Framework::Denoising::Internal
