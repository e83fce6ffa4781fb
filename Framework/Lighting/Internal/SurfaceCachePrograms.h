#pragma once

// The GPU programs, kernels and compile-time switches of the surface cache and its light
// sampling, shared by their passes (and by the tests that compile every kernel). Inside the
// lighting module only.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"

namespace Framework::Lighting::Internal
{
using Rendering::ShaderParameterIndex;
constexpr UInt32 kRead = Rendering::SHADER_PARAMETER_ACCESS_READ;
constexpr UInt32 kWrite = Rendering::SHADER_PARAMETER_ACCESS_WRITE;
constexpr UInt32 kReadWrite = Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE;

struct SurfaceCacheProgram : Rendering::ProgramDeclaration<SurfaceCacheProgram>
{
    static constexpr const char* kProgramName = "SurfaceCache";
    ShaderParameterIndex HashBuffer{this, "HashBuffer", kReadWrite};
    ShaderParameterIndex HashCountBuffer{this, "HashCountBuffer", kReadWrite};
    ShaderParameterIndex HashIndexBuffer{this, "HashIndexBuffer", kReadWrite};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", kReadWrite};
    ShaderParameterIndex RayTexelBuffer{this, "RayTexelBuffer", kRead}; // RayBuffer's texel view
    ShaderParameterIndex HashTexelBuffer{this, "HashTexelBuffer", kRead}; // HashBuffer's texel view
    ShaderParameterIndex RayHitBuffer{this, "RayHitBuffer", kRead};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", kReadWrite};
    ShaderParameterIndex RayEntryBuffer{this, "RayEntryBuffer", kReadWrite};
    ShaderParameterIndex RayIndexBuffer{this, "RayIndexBuffer", kReadWrite};
    ShaderParameterIndex RayOffsetBuffer{this, "RayOffsetBuffer", kRead};
    ShaderParameterIndex RayNormalBuffer{this, "RayNormalBuffer", kReadWrite};
    ShaderParameterIndex RayMaterialBuffer{this, "RayMaterialBuffer", kReadWrite};
    ShaderParameterIndex RayRadianceBuffer{this, "RayRadianceBuffer", kReadWrite};
    ShaderParameterIndex ShadowRayBuffer{this, "ShadowRayBuffer", kWrite};
    ShaderParameterIndex ShadowRayCountBuffer{this, "ShadowRayCountBuffer", kReadWrite};
    ShaderParameterIndex ShadowRayIndexBuffer{this, "ShadowRayIndexBuffer", kReadWrite};
    ShaderParameterIndex ShadowRayRadianceBuffer{this, "ShadowRayRadianceBuffer", kRead};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex LiveEntryBuffer{this, "LiveEntryBuffer", kReadWrite};
    ShaderParameterIndex CountBuffer{this, "CountBuffer", kRead};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", kRead};
    ShaderParameterIndex ShapeBuffer{this, "ShapeBuffer", kRead};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", kRead};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    ShaderParameterIndex RayPushoff{this, "RayPushoff"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex CellCount{this, "CellCount"};
    ShaderParameterIndex FrameIndex{this, "FrameIndex"};
    ShaderParameterIndex NumEntries{this, "NumEntries"};
    ShaderParameterIndex MaxRayCount{this, "MaxRayCount"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex LiveList{this, "LiveList"};
};

struct LightSamplingProgram : Rendering::ProgramDeclaration<LightSamplingProgram>
{
    static constexpr const char* kProgramName = "LightSampling";
    ShaderParameterIndex RayBuffer{this, "RayBuffer", kRead};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", kRead};
    ShaderParameterIndex RayNormalBuffer{this, "RayNormalBuffer", kRead};
    ShaderParameterIndex RayMaterialBuffer{this, "RayMaterialBuffer", kRead};
    ShaderParameterIndex RasterLightBuffer{this, "RasterLightBuffer", kRead};
    ShaderParameterIndex RaytracedLightBuffer{this, "RaytracedLightBuffer", kRead};
    ShaderParameterIndex ShadowRayBuffer{this, "ShadowRayBuffer", kRead};
    ShaderParameterIndex ShadowRayTexelBuffer{this, "ShadowRayTexelBuffer", kRead}; // ShadowRayBuffer's texel view
    ShaderParameterIndex RayNormalTexelBuffer{this, "RayNormalTexelBuffer", kRead}; // RayNormalBuffer's texel view
    ShaderParameterIndex ShadowRayCountBuffer{this, "ShadowRayCountBuffer", kRead};
    // Written: the kernels zero and add to it, and the surface cache's kernels that read it next
    // need the barrier that a written binding brings.
    ShaderParameterIndex ShadowRayRadianceBuffer{this, "ShadowRayRadianceBuffer", kReadWrite};
    ShaderParameterIndex CompactedShadowRayBuffer{this, "CompactedShadowRayBuffer", kWrite};
    ShaderParameterIndex CompactedShadowRayHitBuffer{this, "CompactedShadowRayHitBuffer", kRead};
    ShaderParameterIndex CompactedShadowRayCountBuffer{this, "CompactedShadowRayCountBuffer", kReadWrite};
    ShaderParameterIndex CompactedShadowRayIndexBuffer{this, "CompactedShadowRayIndexBuffer", kReadWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex CountBuffer{this, "CountBuffer", kRead};
    ShaderParameterIndex RaytracedLightCount{this, "RaytracedLightCount"};
    ShaderParameterIndex RasterLightCount{this, "RasterLightCount"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};

extern SurfaceCacheProgram g_surfaceCacheProgram;
extern LightSamplingProgram g_lightSamplingProgram;

// On while a resolve runs for a cache in debug mode: the resolve also writes the debug words.
extern Rendering::ContextSwitch g_debugCacheSwitch;
// On while a resolve runs in a scene with a sky: rays that leave the scene see it.
extern Rendering::ContextSwitch g_hasSkySwitch;
// On while the raster lights are added up when one of them is an area light: the others have no
// quad to integrate.
extern Rendering::ContextSwitch g_hasAreaLightsSwitch;
// On while the raster lights are added up from a list of kVisitReachingLightsFrom or more: each
// group of points visits only the lights that reach one of them (for fewer, marking those costs
// more than the shadow lookups it saves).
extern Rendering::ContextSwitch g_visitReachingLightsSwitch;
constexpr UInt32 kVisitReachingLightsFrom = 4;
// On while the lights are sampled from a list with a raytraced light: SampleLights lists the rays
// to trace toward them.
extern Rendering::ContextSwitch g_hasTracedLightsSwitch;

// Makes `kernel` current and runs it from command `index` of `commands`, a range of the frame's
// dispatch commands.
ErrorCode DispatchFromCommand(Rendering::Kernel* kernel, const Rendering::BufferRange& commands, UInt32 index);

// SurfaceCache
Rendering::Kernel* GetKernelDebugRadiance(); // drawn: vertex and fragment stages
Rendering::Kernel* GetKernelUpdateRadiance();
Rendering::Kernel* GetKernelPrepareRadiance();
Rendering::Kernel* GetKernelResolveRadiance();
Rendering::Kernel* GetKernelCompactRadiance();
Rendering::Kernel* GetKernelProcessRadiance();
Rendering::Kernel* GetKernelConnectRadiance();
Rendering::Kernel* GetKernelMeasureRadiance();
Rendering::Kernel* GetKernelTransferRadiance();
Rendering::Kernel* GetKernelFinalizeRadiance();
Rendering::Kernel* GetKernelGatherBounced();
Rendering::Kernel* GetKernelRefillBounced();
Rendering::Kernel* GetKernelWriteUpdateArgs();
// LightSampling
Rendering::Kernel* GetKernelSampleLights();
Rendering::Kernel* GetKernelResolveLights();
Rendering::Kernel* GetKernelGenerateLightsArgs();
} // namespace Framework::Lighting::Internal
