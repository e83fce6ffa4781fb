/*
 * Computes the radiance that a batch of shadow rays receives from the scene's lights. sampleLights
 * splits m_lights into a raster and a traced list and has a small kernel prepare an indirect
 * dispatch; SampleLights then sums the raster lights and lists the rays that still need tracing.
 * Those rays go through the acceleration structure, and ResolveLights adds the light of the
 * unblocked ones. Each pass depends on counts or commands that earlier ones wrote on the GPU, so
 * the order is fixed. The compacted ray buffers persist between calls, while light records and
 * dispatch commands are allocated anew each time.
 */
#include "Framework/Lighting/Internal/LightSampling.h"

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GpuPrimitives.h"

#include <algorithm>

namespace Framework::Lighting::Internal
{
namespace
{
using Rendering::BufferRange;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::UseKernel;
using Rendering::Whole;

// Sets one 32-bit constant of the shared program; the 4 is its size in bytes.
void SetValue(UInt32 index, UInt32 value) { g_lightSamplingProgram.setValue(index, &value, 4); }

// The commands of a batch, in the order LightSampling.comp numbers them.
constexpr UInt32 kCommandShadowRays = 0, kCommandCompactedRays = 1, kCommandCount = 2;
} // namespace

LightSampling::LightSampling(LightingSystem* lightingSystem)
    : m_typeRecord(&GetTypeRecord<LightSampling>()), m_lightingSystem(lightingSystem)
{
}

// A destructor cannot return the error code, so it is dropped here; call clear directly to see it.
LightSampling::~LightSampling() { clear(); }

// Decides which list a light joins: a directional light that casts shadows is traced, and
// everything else, including a directional light without the flag, is a raster light.
bool LightSampling::IsRaytraced(const Light& light)
{
    return light.m_type == Light::LIGHT_TYPE_DIRECTIONAL && (light.m_flags & Light::LIGHT_FLAG_SHADOW_CASTER) != 0;
}

ErrorCode LightSampling::sampleLights(Scene&, const Descriptor& descriptor)
{
    // Checked before any work, although the lighting system is needed only for the trace near the
    // end.
    if (m_lightingSystem == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The light sampling has no lighting system to trace with");

    // Both lists from the constant ring, in the order of m_lights; at least one record each, since
    // an empty range would bind the whole ring.
    const UInt32 lightCount = m_lights.size();
    // Each list has room for all the lights, because the split is known only after the loop below.
    // Stride64 matches the 64 bytes of a GpuLight.
    const BufferRange rasterLightBuffer = Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(
        std::max(lightCount, 1u));
    const BufferRange raytracedLightBuffer = Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(
        std::max(lightCount, 1u));
    auto* rasterLights = static_cast<GpuLight*>(rasterLightBuffer.getMappedData());
    auto* raytracedLights = static_cast<GpuLight*>(raytracedLightBuffer.getMappedData());
    if (rasterLights == nullptr || raytracedLights == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the records of %u lights", lightCount);
    // Null references are skipped, so the two counts may add up to less than m_lights holds: five
    // entries with one null and one shadow-casting directional light give 1 traced and 3 raster
    // lights.
    m_rasterLightCount = 0;
    m_raytracedLightCount = 0;
    bool hasAreaLights = false;
    for (const ObjectRef<Light>& reference : m_lights)
    {
        const Light* light = reference.get();
        if (light == nullptr)
            continue;
        if (IsRaytraced(*light))
            raytracedLights[m_raytracedLightCount++] = PackLight(*light);
        else
        {
            rasterLights[m_rasterLightCount++] = PackLight(*light);
            // Looking at raster lights alone is enough, since IsRaytraced never accepts an area
            // light.
            hasAreaLights = hasAreaLights || light->m_type == Light::LIGHT_TYPE_AREA;
        }
    }

    // The real number of shadow rays is in a GPU buffer, so the sizes follow the capacity instead.
    // The first buffer is checked for all three, as they are made together.
    const UInt32 maxRayCount = descriptor.m_shadowRayBuffer.getCapacity();
    if (!m_compactedShadowRayBuffer.isCreated() || m_compactedShadowRayBuffer.getCapacity() != maxRayCount)
    {
        FW_TRY(m_compactedShadowRayBuffer.create(maxRayCount));
        FW_TRY(m_compactedShadowRayHitBuffer.create(maxRayCount));
        FW_TRY(m_compactedShadowRayIndexBuffer.create(maxRayCount));
    }
    // The compacted count and SampleLights' groups done.
    if (!m_compactedShadowRayCountBuffer.isCreated())
        FW_TRY(m_compactedShadowRayCountBuffer.create(2));

    const Rendering::Internal::ScopedRenderState renderState;
    LightSamplingProgram& program = g_lightSamplingProgram;
    // Covers every way out from here on, including the early returns of FW_TRY, so the bindings
    // set below need no resets of their own on failure.
    const Rendering::ScopedParameterReset parameterReset(program);
    Rendering::RenderInterface::s_program = &program;

    const BufferRange commands = Rendering::RenderInterface::AllocateDispatchCommands(kCommandCount);
    // Both commands are needed, one per indirect dispatch; a shorter range counts as a failed
    // allocation.
    if (commands.m_count != kCommandCount)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch commands of the light sampling");
    program.setResource(program.RayBuffer, Whole(descriptor.m_rayBuffer));
    program.setResource(program.RayCountBuffer, Whole(descriptor.m_rayCountBuffer));
    // The ray normals are bound under two parameters, as are the shadow rays further down; a
    // change of buffer has to reach both.
    program.setResource(program.RayNormalBuffer, Whole(descriptor.m_rayNormalBuffer));
    program.setResource(program.RayNormalTexelBuffer, Whole(descriptor.m_rayNormalBuffer));
    program.setResource(program.RayMaterialBuffer, Whole(descriptor.m_rayMaterialBuffer));
    program.setResource(program.RasterLightBuffer, ToResourceAccess(rasterLightBuffer));
    program.setResource(program.RaytracedLightBuffer, ToResourceAccess(raytracedLightBuffer));
    program.setResource(program.ShadowRayBuffer, Whole(descriptor.m_shadowRayBuffer));
    program.setResource(program.ShadowRayTexelBuffer, Whole(descriptor.m_shadowRayBuffer));
    program.setResource(program.ShadowRayCountBuffer, Whole(descriptor.m_shadowRayCountBuffer));
    program.setResource(program.ShadowRayRadianceBuffer, Whole(descriptor.m_shadowRayRadianceBuffer));
    program.setResource(program.CompactedShadowRayBuffer, Whole(m_compactedShadowRayBuffer));
    program.setResource(program.CompactedShadowRayHitBuffer, Whole(m_compactedShadowRayHitBuffer));
    program.setResource(program.CompactedShadowRayCountBuffer, Whole(m_compactedShadowRayCountBuffer));
    program.setResource(program.CompactedShadowRayIndexBuffer, Whole(m_compactedShadowRayIndexBuffer));
    SetValue(program.RaytracedLightCount, m_raytracedLightCount);
    SetValue(program.RasterLightCount, m_rasterLightCount);

    // Sets every shadow ray's radiance to the raster lights' sum and lists the traced rays, then
    // adds the lit ones. The argument kernel also resets the compacted count, and SampleLights
    // writes the command over the rays it lists.
    program.setResource(program.CountBuffer, Whole(descriptor.m_shadowRayCountBuffer));
    // Taken from the kernel rather than written as a number, so the prepared group count follows
    // when SampleLights' group size changes.
    SetValue(program.GroupSize, GetKernelSampleLights()->getLocalWorkSize()[0]);
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(commands));
    UseKernel(GetKernelGenerateLightsArgs());
    FW_TRY(Rendering::RenderInterface::Dispatch(1, 1, 1));
    {
        // The three switches choose the variant of SampleLights from the lists just built. The
        // block ends their scope right after its dispatch, so they do not affect the passes that
        // follow.
        const Rendering::ScopedContextSwitch hasAreaLightsSwitch(g_hasAreaLightsSwitch, hasAreaLights);
        const Rendering::ScopedContextSwitch visitReachingLights(g_visitReachingLightsSwitch,
                                                                 m_rasterLightCount >= kVisitReachingLightsFrom);
        const Rendering::ScopedContextSwitch hasTracedLights(g_hasTracedLightsSwitch, m_raytracedLightCount != 0);
        FW_TRY(DispatchFromCommand(GetKernelSampleLights(), commands, kCommandShadowRays));
    }
    // SampleLights was the last to write the commands; from here on they are only read as dispatch
    // arguments.
    program.resetParameter(program.DispatchCommandBuffer);
    // Without a traced light SampleLights lists no ray (nor writes the command over them): the
    // trace and its resolve would run on a count of 0, a dispatch each and the trace's argument
    // pass, for nothing.
    if (m_raytracedLightCount == 0)
        return 0;
    Raytracing::AccelerationStructure& accelerationStructure = m_lightingSystem->m_accelerationStructure;
    // Any hit is enough to block a light, so the trace need not find the nearest. The ray count
    // comes from the compacted count buffer, which the CPU never reads back here.
    FW_TRY(accelerationStructure.intersectAny(m_compactedShadowRayBuffer, m_compactedShadowRayHitBuffer,
                                              &m_compactedShadowRayCountBuffer, nullptr));
    // The trace may leave another program current, so this one is selected again before
    // ResolveLights runs.
    Rendering::RenderInterface::s_program = &program;
    // Uses the second command, which SampleLights filled in for the rays it listed.
    FW_TRY(DispatchFromCommand(GetKernelResolveLights(), commands, kCommandCompactedRays));
    return 0;
}

// Stops at the first buffer that fails to be destroyed and returns its code. The next sampleLights
// makes whatever is missing again.
ErrorCode LightSampling::clear()
{
    FW_TRY(m_compactedShadowRayBuffer.destroy());
    FW_TRY(m_compactedShadowRayHitBuffer.destroy());
    FW_TRY(m_compactedShadowRayCountBuffer.destroy());
    FW_TRY(m_compactedShadowRayIndexBuffer.destroy());
    return 0;
}

// Counts the four buffers kept between calls. The light records and dispatch commands are
// allocated per call and are left out.
UInt64 LightSampling::getMemoryFootprint() const
{
    return m_compactedShadowRayBuffer.getByteSize() + m_compactedShadowRayHitBuffer.getByteSize() +
           m_compactedShadowRayCountBuffer.getByteSize() + m_compactedShadowRayIndexBuffer.getByteSize();
}
} // namespace Framework::Lighting::Internal
