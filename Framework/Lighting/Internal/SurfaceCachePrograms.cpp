/*
 * Holds the one instance of each of the two shader programs and of the five compile-time switches
 * that the passes of the surface cache and its light sampling share, and lists the kernels by
 * name. A kernel is then run either directly by a pass or through a command in the frame's
 * dispatch buffer.
 */
#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"

#include "Framework/Rendering/GpuPrimitives.h"

namespace Framework::Lighting::Internal
{
SurfaceCacheProgram g_surfaceCacheProgram;
LightSamplingProgram g_lightSamplingProgram;

Rendering::ContextSwitch g_debugCacheSwitch("DEBUG_CACHE");
Rendering::ContextSwitch g_hasSkySwitch("HAS_SKY");
Rendering::ContextSwitch g_hasAreaLightsSwitch("HAS_AREA_LIGHTS");
Rendering::ContextSwitch g_visitReachingLightsSwitch("VISIT_REACHING_LIGHTS");
Rendering::ContextSwitch g_hasTracedLightsSwitch("HAS_TRACED_LIGHTS");

// The kernel is made current first because the indirect dispatch names only a command, not a
// kernel. `index` counts from the start of the range: with m_start 6, index 2 runs command 8. The
// caller keeps it inside the range.
ErrorCode DispatchFromCommand(Rendering::Kernel* kernel, const Rendering::BufferRange& commands, UInt32 index)
{
    Rendering::Internal::UseKernel(kernel);
    return Rendering::RenderInterface::DispatchIndirect(commands.m_start + index);
}

FW_DECLARE_KERNEL(DebugRadiance, 1, 1, 1)
FW_DECLARE_KERNEL(UpdateRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(PrepareRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(CompactRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(ProcessRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(ConnectRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(MeasureRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(TransferRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(FinalizeRadiance, 64, 1, 1)
FW_DECLARE_KERNEL(GatherBounced, 64, 1, 1)
FW_DECLARE_KERNEL(RefillBounced, 64, 1, 1)
FW_DECLARE_KERNEL(WriteUpdateArgs, 1, 1, 1)

FW_DECLARE_KERNEL(SampleLights, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveLights, 64, 1, 1)
FW_DECLARE_KERNEL(GenerateLightsArgs, 1, 1, 1)
} // namespace Framework::Lighting::Internal
