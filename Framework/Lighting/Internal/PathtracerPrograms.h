#pragma once

// The GPU programs and kernels of the path tracer ("ReservoirCache", "OcclusionMask"), shared by
// its passes and by the tests that compile every kernel. Inside the lighting module only.

#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"

namespace Framework::Lighting::Internal
{
struct ReservoirCacheProgram : Rendering::ProgramDeclaration<ReservoirCacheProgram>
{
    static constexpr const char* kProgramName = "ReservoirCache";
    ShaderParameterIndex HashBuffer{this, "HashBuffer", kReadWrite};
    ShaderParameterIndex HashListBuffer{this, "HashListBuffer", kReadWrite};
    ShaderParameterIndex HashCountBuffer{this, "HashCountBuffer", kWrite};
    ShaderParameterIndex HashIndexBuffer{this, "HashIndexBuffer", kRead};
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
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", kWrite};
    ShaderParameterIndex ReservoirBuffer{this, "ReservoirBuffer", kRead};
    ShaderParameterIndex HistoryAoBuffer{this, "HistoryAoBuffer", kRead};
    ShaderParameterIndex PreviousAoBuffer{this, "PreviousAoBuffer", kRead};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex SamplingMode{this, "SamplingMode"};
    ShaderParameterIndex HasOcclusion{this, "HasOcclusion"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
};

extern ReservoirCacheProgram g_reservoirCacheProgram;
extern OcclusionMaskProgram g_occlusionMaskProgram;

// ReservoirCache
Rendering::Kernel* GetKernelInitReservoirCache();
Rendering::Kernel* GetKernelUpdateReservoirCache();
Rendering::Kernel* GetKernelClearReservoirCache();
// OcclusionMask
Rendering::Kernel* GetKernelOcclusionUpscale();
Rendering::Kernel* GetKernelOcclusionReproject();
Rendering::Kernel* GetKernelOcclusionFilter();
Rendering::Kernel* GetKernelOcclusionDebug(); // drawn: vertex and fragment stages
} // namespace Framework::Lighting::Internal
