#pragma once

// The GPU programs and kernels of the path tracer ("Pathtracing", "ReservoirCache",
// "OcclusionMask"), shared by
// its passes and by the tests that compile every kernel. Inside the lighting module only.

#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"

namespace Framework::Lighting::Internal
{
struct PathtracingProgram : Rendering::ProgramDeclaration<PathtracingProgram>
{
    static constexpr const char* kProgramName = "Pathtracing";
    ShaderParameterIndex AoBuffer{this, "AoBuffer", kRead};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    ShaderParameterIndex DetailsBuffer{this, "DetailsBuffer", kRead};
    ShaderParameterIndex SpecularBuffer{this, "SpecularBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex PreviousAoBuffer{this, "PreviousAoBuffer", kRead};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer", kRead};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer", kRead};
    ShaderParameterIndex PreviousDetailsBuffer{this, "PreviousDetailsBuffer", kRead};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", kReadWrite};
    // Texel views of buffers that some kernels write, for the kernels that only read them.
    ShaderParameterIndex RayTexelBuffer{this, "RayTexelBuffer", kRead};
    ShaderParameterIndex CorrelationTexelBuffer{this, "CorrelationTexelBuffer", kRead};
    ShaderParameterIndex HashTexelBuffer{this, "HashTexelBuffer", kRead};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", kReadWrite};
    ShaderParameterIndex RayNormalBuffer{this, "RayNormalBuffer", kRead};
    ShaderParameterIndex RayRadianceBuffer{this, "RayRadianceBuffer", kRead};
    ShaderParameterIndex CorrelationBuffer{this, "CorrelationBuffer", kReadWrite};
    ShaderParameterIndex HashBuffer{this, "HashBuffer", kReadWrite};
    ShaderParameterIndex HashListBuffer{this, "HashListBuffer", kReadWrite};
    ShaderParameterIndex HashCountBuffer{this, "HashCountBuffer", kReadWrite};
    ShaderParameterIndex HashIndexBuffer{this, "HashIndexBuffer", kRead};
    ShaderParameterIndex PreviousHashBuffer{this, "PreviousHashBuffer", kRead};
    ShaderParameterIndex PreviousHashCountBuffer{this, "PreviousHashCountBuffer", kRead};
    ShaderParameterIndex PreviousHashIndexBuffer{this, "PreviousHashIndexBuffer", kRead};
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kWrite};
    // Read as well: the visibility check drops hidden samples from what the last pass wrote.
    ShaderParameterIndex RadianceBuffer{this, "RadianceBuffer", kReadWrite};
    ShaderParameterIndex DirectionBuffer{this, "DirectionBuffer", kWrite};
    ShaderParameterIndex ReservoirBuffer{this, "ReservoirBuffer", kReadWrite};
    ShaderParameterIndex RoughnessBuffer{this, "RoughnessBuffer", kReadWrite};
    ShaderParameterIndex ReprojectionMask{this, "ReprojectionMask", kReadWrite};
    // Written by the sample kernels, read by the later ones of the frame.
    ShaderParameterIndex TargetSurfaceBuffer{this, "TargetSurfaceBuffer", kReadWrite};
    ShaderParameterIndex HitDistanceBuffer{this, "HitDistanceBuffer", kWrite};
    ShaderParameterIndex PreviousRadianceBuffer{this, "PreviousRadianceBuffer", kRead};
    ShaderParameterIndex PreviousDirectionBuffer{this, "PreviousDirectionBuffer", kRead};
    ShaderParameterIndex PreviousReservoirBuffer{this, "PreviousReservoirBuffer", kRead};
    ShaderParameterIndex PreviousRoughnessBuffer{this, "PreviousRoughnessBuffer", kRead};
    // The surface cache's table after this frame's resolve, where its rays' words start and its
    // frame (for the change a reservoir's sample found); per target pixel the factor by which its
    // sample's light changed, for the denoiser.
    ShaderParameterIndex SurfaceCacheBuffer{this, "SurfaceCacheBuffer", kRead};
    ShaderParameterIndex SurfaceCacheRays{this, "SurfaceCacheRays"};
    ShaderParameterIndex SurfaceCacheFrame{this, "SurfaceCacheFrame"};
    ShaderParameterIndex LightFactorBuffer{this, "LightFactorBuffer", kWrite};
    ShaderParameterIndex RayPushoff{this, "RayPushoff"};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex CellCount{this, "CellCount"};
    ShaderParameterIndex PassIndex{this, "PassIndex"};
    ShaderParameterIndex PassCount{this, "PassCount"};
    ShaderParameterIndex NumEntries{this, "NumEntries"};
    ShaderParameterIndex SamplingMode{this, "SamplingMode"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex TargetDimensions{this, "TargetDimensions"};
    ShaderParameterIndex MaxReservoirCount{this, "MaxReservoirCount"};
};

struct ReservoirCacheProgram : Rendering::ProgramDeclaration<ReservoirCacheProgram>
{
    static constexpr const char* kProgramName = "ReservoirCache";
    ShaderParameterIndex HashBuffer{this, "HashBuffer", kReadWrite};
    ShaderParameterIndex HashListBuffer{this, "HashListBuffer", kReadWrite};
    ShaderParameterIndex HashCountBuffer{this, "HashCountBuffer", kReadWrite};
    ShaderParameterIndex HashIndexBuffer{this, "HashIndexBuffer", kReadWrite};
    // Texel views of the list, the counts and the slots, for the kernels that only read them.
    ShaderParameterIndex HashListTexelBuffer{this, "HashListTexelBuffer", kRead};
    ShaderParameterIndex HashCountTexelBuffer{this, "HashCountTexelBuffer", kRead};
    ShaderParameterIndex HashIndexTexelBuffer{this, "HashIndexTexelBuffer", kRead};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kWrite};
    ShaderParameterIndex ReservoirBuffer{this, "ReservoirBuffer", kWrite};
    ShaderParameterIndex CellCount{this, "CellCount"};
    ShaderParameterIndex NumEntries{this, "NumEntries"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex TargetDimensions{this, "TargetDimensions"};
    ShaderParameterIndex MaxReservoirCount{this, "MaxReservoirCount"};
};

struct OcclusionMaskProgram : Rendering::ProgramDeclaration<OcclusionMaskProgram>
{
    static constexpr const char* kProgramName = "OcclusionMask";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer", kRead};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer", kRead};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", kRead};
    ShaderParameterIndex RayRadianceBuffer{this, "RayRadianceBuffer", kRead};
    ShaderParameterIndex TargetSurfaceBuffer{this, "TargetSurfaceBuffer", kRead};
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", kWrite};
    ShaderParameterIndex ReservoirBuffer{this, "ReservoirBuffer", kRead};
    ShaderParameterIndex HistoryAoBuffer{this, "HistoryAoBuffer", kRead};
    ShaderParameterIndex PreviousAoBuffer{this, "PreviousAoBuffer", kRead};
    // This frame's surfaces: written by the upscale, read by the later passes.
    ShaderParameterIndex RWSurfaceBuffer{this, "RWSurfaceBuffer", kWrite};
    ShaderParameterIndex SurfaceBuffer{this, "SurfaceBuffer", kRead};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex SamplingMode{this, "SamplingMode"};
    ShaderParameterIndex HasOcclusion{this, "HasOcclusion"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
};

extern PathtracingProgram g_pathtracingProgram;
extern ReservoirCacheProgram g_reservoirCacheProgram;
extern OcclusionMaskProgram g_occlusionMaskProgram;

// On while the last diffuse spatial pass runs with the visibility check: it writes the rays
// that check its samples.
extern Rendering::ContextSwitch g_checkVisibilitySwitch;
// On while the first spatial pass of a path runs: it reads the temporal kernel's reservoirs.
extern Rendering::ContextSwitch g_firstSpatialPassSwitch;
// On while a resolve runs without spatial passes: it reads the temporal kernel's reservoirs.
extern Rendering::ContextSwitch g_noSpatialPassSwitch;
// The occlusion filter over the whole image, not only at the sample pixels (the mask's debug view).
extern Rendering::ContextSwitch g_filterEveryPixelSwitch;

// Pathtracing
Rendering::Kernel* GetKernelDiffuseSample();
Rendering::Kernel* GetKernelDiffuseTemporal();
Rendering::Kernel* GetKernelDiffuseSpatial();
Rendering::Kernel* GetKernelDiffuseOcclude();
Rendering::Kernel* GetKernelDiffuseResolve();
Rendering::Kernel* GetKernelSpecularSample();
Rendering::Kernel* GetKernelSpecularTemporal();
Rendering::Kernel* GetKernelSpecularSpatial();
Rendering::Kernel* GetKernelSpecularResolve();
// ReservoirCache
Rendering::Kernel* GetKernelInitReservoirCache();
Rendering::Kernel* GetKernelPlaceReservoirEntries();
Rendering::Kernel* GetKernelUpdateReservoirCache();
Rendering::Kernel* GetKernelClearReservoirCache();
// OcclusionMask
Rendering::Kernel* GetKernelOcclusionUpscale();
Rendering::Kernel* GetKernelOcclusionReproject();
Rendering::Kernel* GetKernelOcclusionFilter();
Rendering::Kernel* GetKernelOcclusionDebug(); // drawn: vertex and fragment stages
} // namespace Framework::Lighting::Internal
