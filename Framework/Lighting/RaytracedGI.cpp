/*
 * Computes one-bounce-and-beyond indirect light from probes placed on the screen, for diffuse
 * light and for reflections. Each frame, update hands the visible lights to the lighting system's
 * surface cache and switches off the image-based lighting this component replaces. preDraw then
 * sizes the probe grid, traces its rays through the cache and resolves the diffuse image,
 * drawDeferred builds the reflections from the same probes, and postProcess can draw a debug view.
 * Probes, masks, coefficients and diffuse history are kept in pairs picked by m_bufferIndex. That
 * index flips at the end of runProbePasses, so code running before the flip finds this frame's
 * images at m_bufferIndex, and code after it at 1 - m_bufferIndex.
 */
#include "Framework/Lighting/RaytracedGI.h"

#include "Framework/Lighting/Internal/ScreenSpacePasses.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace Framework::Lighting
{
namespace
{
using namespace Rendering;
using Internal::View;
using Rendering::Internal::ToResourceAccess;

struct RaytracedGIProgram : ProgramDeclaration<RaytracedGIProgram>
{
    // One image is often bound under two of these parameters, one for reading and one for writing:
    // ProbeBuffer and RWProbeBuffer both start a frame on the current probe atlas. A parameter
    // declared without an access argument is used here for inputs, and the declared access has to
    // match what the kernels do with it.
    static constexpr const char* kProgramName = "RaytracedGI";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex BlurMaskBuffer{this, "BlurMaskBuffer"};
    ShaderParameterIndex ProbeBuffer{this, "ProbeBuffer"};
    ShaderParameterIndex ProbeMaskBuffer{this, "ProbeMaskBuffer"};
    ShaderParameterIndex ProbeSlotMaskBuffer{this, "ProbeSlotMaskBuffer"};
    ShaderParameterIndex ProbeSurfaceBuffer{this, "ProbeSurfaceBuffer"};
    ShaderParameterIndex ProbeCacheBuffer{this, "ProbeCacheBuffer"};
    ShaderParameterIndex ProbeCacheIndexBuffer{this, "ProbeCacheIndexBuffer"};
    // Not just last frame's colour: the diffuse filters also read their source through it, so in
    // resolveDiffuse it points at the history, then at the reprojected image, then at the output
    // of the row pass.
    ShaderParameterIndex PreviousColorBuffer{this, "PreviousColorBuffer"};
    ShaderParameterIndex PreviousDepthBuffer{this, "PreviousDepthBuffer"};
    ShaderParameterIndex PreviousNormalBuffer{this, "PreviousNormalBuffer"};
    ShaderParameterIndex PreviousProbeBuffer{this, "PreviousProbeBuffer"};
    ShaderParameterIndex PreviousProbeMaskBuffer{this, "PreviousProbeMaskBuffer"};
    ShaderParameterIndex PreviousProbeSlotMaskBuffer{this, "PreviousProbeSlotMaskBuffer"};
    ShaderParameterIndex PreviousColorDeltaBuffer{this, "PreviousColorDeltaBuffer"};
    ShaderParameterIndex PixelSurfaceBuffer{this, "PixelSurfaceBuffer"};
    ShaderParameterIndex ProbeSHImageBuffer{this, "ProbeSHImageBuffer"};
    ShaderParameterIndex SlotSurfaceBuffer{this, "SlotSurfaceBuffer"};
    ShaderParameterIndex SlotNormalBuffer{this, "SlotNormalBuffer"};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    // Bound to the probe rays' counters during the probe passes, and to the one-word
    // m_blurSampleCountBuffer during the diffuse resolve, so the two counts never share memory.
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RayRadianceBuffer{this, "RayRadianceBuffer"};
    ShaderParameterIndex ProbeSHBuffer{this, "ProbeSHBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProbeSpawnBuffer{this, "ProbeSpawnBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProbeCacheLRUBuffer{this, "ProbeCacheLRUBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProbeCacheLRUFlagBuffer{this, "ProbeCacheLRUFlagBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProbeCacheLRUIndexBuffer{this, "ProbeCacheLRUIndexBuffer"};
    ShaderParameterIndex ProbeCacheListBuffer{this, "ProbeCacheListBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProbeCacheListCountBuffer{this, "ProbeCacheListCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProbeCacheListIndexBuffer{this, "ProbeCacheListIndexBuffer"};
    ShaderParameterIndex ProbeCacheListElementBuffer{this, "ProbeCacheListElementBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PreviousProbeSHBuffer{this, "PreviousProbeSHBuffer"};
    ShaderParameterIndex EmptyProbeBuffer{this, "EmptyProbeBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex OverrideProbeBuffer{this, "OverrideProbeBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWColorBuffer{this, "RWColorBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWBlurMaskBuffer{this, "RWBlurMaskBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWColorDeltaBuffer{this, "RWColorDeltaBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWPreviousProbeBuffer{this, "RWPreviousProbeBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWProbeSurfaceBuffer{this, "RWProbeSurfaceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWProbeCacheIndexBuffer{this, "RWProbeCacheIndexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWProbeCacheBuffer{this, "RWProbeCacheBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWProbeMaskBuffer{this, "RWProbeMaskBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    // Normally a probe atlas, but the last diffuse pass binds GBUFFER_DIFFUSE here, so the kernel
    // behind FilterDiffuseColumns writes the geometry buffer through this name.
    ShaderParameterIndex RWProbeBuffer{this, "RWProbeBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWPixelSurfaceBuffer{this, "RWPixelSurfaceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWProbeSHImageBuffer{this, "RWProbeSHImageBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWSlotSurfaceBuffer{this, "RWSlotSurfaceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWSlotNormalBuffer{this, "RWSlotNormalBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex BlurDirection{this, "BlurDirection"};
    ShaderParameterIndex RayPushoff{this, "RayPushoff"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    // The level being built while FilterProbeMask runs, then the number of levels for the kernels
    // that come after the chain.
    ShaderParameterIndex MipLevel{this, "MipLevel"};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    // Three start offsets into ProbeCacheLRUBuffer: this frame's run of slots, last frame's run,
    // and a third run behind both.
    ShaderParameterIndex ProbeCacheLRU{this, "ProbeCacheLRU"};
    ShaderParameterIndex ProbeSpawnSize{this, "ProbeSpawnSize"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex StabilizeLighting{this, "StabilizeLighting"};
    ShaderParameterIndex TraceWeight{this, "TraceWeight"};
    // The surface cache's table after this frame's resolve, and where its rays' words start.
    ShaderParameterIndex SurfaceCacheBuffer{this, "SurfaceCacheBuffer"};
    ShaderParameterIndex SurfaceCacheRays{this, "SurfaceCacheRays"};
    ShaderParameterIndex SurfaceCacheFrame{this, "SurfaceCacheFrame"};
    ShaderParameterIndex PreviousProbeEntryBuffer{this, "PreviousProbeEntryBuffer"};
    ShaderParameterIndex ProbeFactorBuffer{this, "ProbeFactorBuffer"};
    ShaderParameterIndex RWProbeEntryBuffer{this, "RWProbeEntryBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWProbeFactorBuffer{this, "RWProbeFactorBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RWProbeCacheEntryBuffer{this, "RWProbeCacheEntryBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
};
// A binding made on this object lasts over later dispatches until it is replaced or reset.
// resolveDiffuse relies on this: it binds only what differs from runProbePasses and takes depth,
// normals, probes and constants as that method left them.
RaytracedGIProgram s_program;
// The three numbers are the threads of one group. Many dispatches below divide by a written-out 8
// or 64 instead of asking the kernel, so a size changed here has to be changed there and in the
// shader too, or part of the slots or pixels goes unprocessed.
FW_DECLARE_KERNEL(ResetCounters, 1, 1, 1)
FW_DECLARE_KERNEL(InitProbeCache, 64, 1, 1)
FW_DECLARE_KERNEL(ClearProbeMask, 8, 8, 1)
FW_DECLARE_KERNEL(FilterProbeMask, 8, 8, 1)
FW_DECLARE_KERNEL(ReprojectProbes, 8, 8, 1)
FW_DECLARE_KERNEL(CountProbes, 64, 1, 1)
FW_DECLARE_KERNEL(ScatterProbes, 64, 1, 1)
FW_DECLARE_KERNEL(SpawnProbes, 8, 8, 1)
FW_DECLARE_KERNEL(PatchProbes, 64, 1, 1)
FW_DECLARE_KERNEL(SampleProbes, 8, 1, 1)
FW_DECLARE_KERNEL(RelightProbes, 8, 8, 1)
FW_DECLARE_KERNEL(BlendProbes, 8, 1, 1)
FW_DECLARE_KERNEL(ReorderProbes, 64, 1, 1)
FW_DECLARE_KERNEL(FilterProbes, 8, 1, 1)
FW_DECLARE_KERNEL(ProjectProbes, 8, 1, 1)
FW_DECLARE_KERNEL(PrepareSlots, 8, 8, 1)
FW_DECLARE_KERNEL(InterpolateDiffuse, 8, 8, 1)
FW_DECLARE_KERNEL(ReprojectDiffuse, 8, 8, 1)
FW_DECLARE_KERNEL(FilterDiffuseRows, 8, 8, 1)
FW_DECLARE_KERNEL(FilterDiffuseColumns, 8, 8, 1)
FW_DECLARE_KERNEL(DebugProbes, 1, 1, 1)

struct RaytracedReflectionsProgram : ProgramDeclaration<RaytracedReflectionsProgram>
{
    // A program with bindings of its own: nothing bound on s_program reaches these kernels, which
    // is why drawDeferred binds the geometry buffer and the probe images again.
    static constexpr const char* kProgramName = "RaytracedReflections";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex DetailsBuffer{this, "DetailsBuffer"};
    // Last frame's reflections, which are also the image FilterSpecular writes, hence the reset
    // before that pass.
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer"};
    ShaderParameterIndex LightingBuffer{this, "LightingBuffer"};
    ShaderParameterIndex SpecularBuffer{this, "SpecularBuffer"};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex DirectionBuffer{this, "DirectionBuffer"};
    ShaderParameterIndex ProbeBuffer{this, "ProbeBuffer"};
    ShaderParameterIndex SurfaceBuffer{this, "SurfaceBuffer"};
    ShaderParameterIndex SlotSurfaceBuffer{this, "SlotSurfaceBuffer"};
    ShaderParameterIndex SlotNormalBuffer{this, "SlotNormalBuffer"};
    ShaderParameterIndex RWReflectionsBuffer{this, "RWReflectionsBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWDirectionBuffer{this, "RWDirectionBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWColorBuffer{this, "RWColorBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWSurfaceBuffer{this, "RWSurfaceBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
};
RaytracedReflectionsProgram s_reflectionsProgram;
FW_DECLARE_KERNEL(InterpolateSpecular, 8, 8, 1)
FW_DECLARE_KERNEL(ResolveSpecular, 8, 8, 1)
FW_DECLARE_KERNEL(ReprojectSpecular, 8, 8, 1)
FW_DECLARE_KERNEL(FilterSpecular, 8, 8, 1)

// On for FilterSpecular when the diffuse image holds this frame's result.
ContextSwitch s_hasDiffuse("HAS_DIFFUSE");
// On for BlendProbes when the scene has a sky for the probe rays that miss.
ContextSwitch s_hasSky("HAS_SKY");

// These texts only name the failed call in the error report; they have no effect on the dispatch
// itself.
const char* const kDispatch2D = "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)";
const char* const kDispatch1D = "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)";
const char* const kDispatchIndirect = "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)";

template <typename Program, typename T>
void SetValue(Program& program, UInt32 parameter, const T& value)
{
    // The size sent is that of the argument's C++ type, so the caller has to pass the type the
    // shader declares: a glm::uvec3 sends 12 bytes, a UInt32 sends 4, and a double passed for a
    // float would send 8.
    program.setValue(parameter, &value, sizeof(value));
}

// Rounds up, so a partly filled last group still runs: 135 slots in groups of 8 give (135 + 7) / 8
// = 17 groups. The sum is taken in 64 bits, since value + divisor - 1 could wrap in 32. A value of
// 0 gives 0, and the divisor must not be 0.
UInt32 CeilDiv(UInt32 value, UInt32 divisor) { return UInt32((UInt64(value) + divisor - 1) / divisor); }

// Selects the kernel's pipeline state but not the program: RenderInterface::s_program must already
// be the program the kernel belongs to. callText is used in the error report alone.
ErrorCode DispatchGroups(Kernel* kernel, UInt32 x, UInt32 y, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(x, y, 1))
        return FW_CALL_FAILED(code, callText);
    return ERROR_CODE_NONE;
}

// Takes the group counts from a command in GPU memory, for passes whose amount of work is known
// only there. As with DispatchGroups, the caller has selected the program. The kernel that writes
// the command must have been dispatched earlier.
ErrorCode DispatchIndirect(Kernel* kernel, UInt32 dispatchIndex)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex))
        return FW_CALL_FAILED(code, kDispatchIndirect);
    return ERROR_CODE_NONE;
}

// The first object of a pair (or a single one) is missing or of another size.
bool NeedsImage(const Texture2D& texture, UInt32 width, UInt32 height)
{
    return texture.m_handle == 0 || texture.m_width != width || texture.m_height != height;
}
} // namespace

RaytracedGI::RaytracedGI(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<RaytracedGI>(), system) {}

// Releases what createResources makes, so an image or buffer added there needs its line here as
// well.
RaytracedGI::~RaytracedGI()
{
    m_blurSampleCountBuffer.destroy();
    m_rayRadianceBuffer.destroy();
    m_rayBuffer.destroy();
    m_rayCountBuffer.destroy();
    m_probeCacheListIndexBuffer.destroy();
    m_probeCacheListCountBuffer.destroy();
    m_probeCacheLRUIndexBuffer.destroy();
    m_probeCacheLRUFlagBuffer.destroy();
    m_probeCacheLRUBuffer.destroy();
    m_probeCacheEntryBuffer.destroy();
    m_probeCacheIndexBuffer.destroy();
    m_probeCacheBuffer.destroy();
    m_probeFactorBuffer.destroy();
    // The test reads i before lowering it, so the body sees 1 and then 0, and the unsigned counter
    // is not used after it wraps.
    for (UInt32 i = 2; i-- > 0;)
    {
        m_probeEntryBuffers[i].destroy();
        m_probeMaskBuffers[i].destroy();
        m_probeSHBuffers[i].destroy();
        m_probeBuffers[i].destroy();
    }
    m_slotNormalBuffer.destroy();
    m_slotSurfaceBuffer.destroy();
    m_probeSurfaceBuffer.destroy();
    m_specularBuffer.destroy();
    for (UInt32 i = 2; i-- > 0;)
    {
        m_colorDeltaBuffers[i].destroy();
        m_diffuseBuffers[i].destroy();
    }
}

// Compiles 28 programs and returns how many ended without a program handle. A kernel with a
// context switch is compiled once per setting and counted each time, so one broken FilterSpecular
// can add 2. A new switch or kernel has to be added here too, or its errors first show up when a
// frame needs it.
UInt32 RaytracedGI::CompileKernels()
{
    UInt32 failed = 0;
    for (Kernel* kernel :
         {GetKernelResetCounters(), GetKernelInitProbeCache(), GetKernelClearProbeMask(), GetKernelFilterProbeMask(),
          GetKernelReprojectProbes(), GetKernelCountProbes(), GetKernelScatterProbes(), GetKernelSpawnProbes(),
          GetKernelPatchProbes(), GetKernelSampleProbes(), GetKernelRelightProbes(), GetKernelBlendProbes(),
          GetKernelReorderProbes(), GetKernelFilterProbes(), GetKernelProjectProbes(), GetKernelPrepareSlots(),
          GetKernelInterpolateDiffuse(), GetKernelReprojectDiffuse(), GetKernelFilterDiffuseRows(),
          GetKernelFilterDiffuseColumns()})
        failed += s_program.getCompiledComputeProgram(kernel).m_program == 0;
    // The probe view is drawn as a full-screen quad, so it is compiled as a graphics program and
    // cannot join the compute list above.
    failed += s_program.getCompiledGraphicsProgram(GetKernelDebugProbes()).m_program == 0;
    for (Kernel* kernel :
         {GetKernelInterpolateSpecular(), GetKernelResolveSpecular(), GetKernelReprojectSpecular(), GetKernelFilterSpecular()})
        failed += s_reflectionsProgram.getCompiledComputeProgram(kernel).m_program == 0;
    // The list above compiled these kernels with both switches off; from here on the variants with
    // the switch on are built. Both switches go back to their former setting when the function
    // returns.
    const ScopedContextSwitch hasDiffuse(s_hasDiffuse, true);
    failed += s_reflectionsProgram.getCompiledComputeProgram(GetKernelFilterSpecular()).m_program == 0;
    const ScopedContextSwitch hasSky(s_hasSky, true);
    failed += s_program.getCompiledComputeProgram(GetKernelRelightProbes()).m_program == 0;
    failed += s_program.getCompiledComputeProgram(GetKernelBlendProbes()).m_program == 0;
    return failed;
}

// Has to run before preDraw in a frame: the probe passes read the push-off stored here, and the
// cache resolves radiance with the lights gathered here.
ErrorCode RaytracedGI::update(Scene& scene)
{
    // The flags are added with |=, so what other lighting components asked for is kept.
    m_lightingSystem->m_requirements |=
        LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE | LightingSystem::REQUIREMENT_SURFACE_CACHE;
    Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
    // The lights go straight into the surface cache's own list, from which its light sampling
    // works; the ignored lights are left out of the indirect light in this way.
    Scene::GatherVisibleLights(scene, m_lightingSystem, m_ignoredLights, surfaceCache.m_lightSampling.m_lights);
    // The setting is an exponent, which gives a slider even control over small distances: 0 gives
    // 0.0001, 1 gives 0.001, 2 gives 0.01 and 4 gives 1.
    surfaceCache.m_rayPushoff = std::pow(10.0f, m_rayPushoff - 4.0f);
    surfaceCache.m_debugEnabled = m_debugHashCells;
    FW_TRY(surfaceCache.update(scene));

    // The frame pipeline sets both flags again after every frame, so a component that stops
    // running hands the image-based lighting back.
    const Mode mode = getMode();
    // Each half is switched off only in the modes that compute it, so with MODE_DIFFUSE_ONLY the
    // reflections still come from the image-based lighting.
    if (mode == MODE_DIFFUSE_ONLY || mode == MODE_DIFFUSE_AND_SPECULAR)
        Rendering::GeometryBuffer::s_useDiffuseIBL = 0;
    if (mode == MODE_SPECULAR_ONLY || mode == MODE_DIFFUSE_AND_SPECULAR)
        Rendering::GeometryBuffer::s_useSpecularIBL = 0;
    return ERROR_CODE_NONE;
}

RaytracedGI::Mode RaytracedGI::getMode() const
{
    // A mode that names none would compute nothing, unsaid.
    return Mode(Runtime::CheckEnumerationValue(m_mode, Runtime::Enumerations::RaytracedGIMode));
}

glm::uvec2 RaytracedGI::getProbeSpacing() const
{
    // Goes through the full layout instead of the sampling mode alone, because the layout may have
    // fallen back to a coarser mode and the spacing reported has to be the one in use.
    const Rendering::Texture2D& color = Rendering::GeometryBuffer::s_buffers[Rendering::GBUFFER_COLOR];
    return getProbeLayout(color.m_width, color.m_height, Rendering::GetMaxStorageBlockSize()).m_probeSpacing;
}

RaytracedGI::ProbeLayout RaytracedGI::getProbeLayout(UInt32 width, UInt32 height, UInt64 maxBlockBytes) const
{
    // A project file may hold any value; spacing 0 would divide by zero below.
    const auto samplingMode =
        SamplingMode(Runtime::CheckEnumerationValue(m_samplingMode, Runtime::Enumerations::RaytracedGISamplingMode));
    // The result may be coarser than the mode asked for; the setting itself is not changed, so a
    // smaller buffer gets the wanted mode again.
    const ProbeLayout layout = GetProbeLayout(width, height, samplingMode, maxBlockBytes);
    if (layout.m_samplingMode != samplingMode && !m_warnedCoarserMode)
    {
        // Set once and not cleared here, so the warning appears a single time per component
        // instead of every frame, even if the buffer is resized later.
        m_warnedCoarserMode = true;
        FW_WARN("Ray-traced GI: the rays of sampling mode %d at %ux%u pass one storage block; mode %d is used",
                Int32(samplingMode), width, height, Int32(layout.m_samplingMode));
    }
    return layout;
}

// Pixels per spawned probe. Each mode doubles the area one probe covers: 64, 128, 256, 512, then
// 1024 pixels. Where the area cannot be square, the longer side of the buffer takes the wider
// spacing: at 1920x1080 the half-sample mode gives 16x8, while a square buffer counts as portrait
// and gets 8x16. An unknown mode returns 0x0, which callers must test before dividing.
glm::uvec2 RaytracedGI::GetProbeSpacing(UInt32 width, UInt32 height, Int32 samplingMode)
{
    const bool landscape = width > height;
    switch (samplingMode)
    {
    case SAMPLING_MODE_1_SPP: return {8, 8};
    case SAMPLING_MODE_1_2_SPP: return landscape ? glm::uvec2(16, 8) : glm::uvec2(8, 16);
    case SAMPLING_MODE_1_4_SPP: return {16, 16};
    case SAMPLING_MODE_1_8_SPP: return landscape ? glm::uvec2(32, 16) : glm::uvec2(16, 32);
    case SAMPLING_MODE_1_16_SPP: return {32, 32};
    default: return {0, 0};
    }
}

// Works out the grid sizes for one buffer size and, starting at the wanted mode, the finest mode
// whose rays fit one storage block. Slots and spawned probes are two different grids: there is a
// slot per 8x8 pixels in every mode, while the spawn grid follows the mode. The spacing is never
// below 8, so a frame spawns no more probes than there are slots.
RaytracedGI::ProbeLayout RaytracedGI::GetProbeLayout(UInt32 width, UInt32 height, SamplingMode samplingMode,
                                                     UInt64 maxBlockBytes)
{
    ProbeLayout layout;
    // Rounded up so that a partly covered border still has slots: 1920x1080 gives 240 x 135, which
    // makes 32400 slots.
    const glm::uvec2 probeCount((UInt64(width) + 7) >> 3, (UInt64(height) + 7) >> 3);
    layout.m_probeCount = probeCount;
    layout.m_probeSlotCount = probeCount.x * probeCount.y;
    layout.m_probeBufferSize = probeCount * kProbeSize;
    // One level for each halving of the longer side down to 1: 240, 120, 60, 30, 15, 7, 3, 1 makes
    // 8 levels.
    for (UInt32 size = std::max(probeCount.x, probeCount.y); size != 0; size >>= 1)
        ++layout.m_probeMaskMipCount;

    // A mode outside the enumeration has spacing 0 and would divide by zero in the loop, so the
    // quarter-sample mode stands in for it. getProbeLayout has checked its value already; this
    // covers direct callers of the static method.
    Int32 mode = GetProbeSpacing(width, height, samplingMode).x != 0 ? samplingMode : SAMPLING_MODE_1_4_SPP;
    // Counting upwards relies on the enumerators being consecutive, from the finest mode to
    // SAMPLING_MODE_1_16_SPP. Each step roughly halves the rays: 3840x2160 spawns 480 x 270 =
    // 129600 probes in the first mode and 240 x 270 = 64800 in the second.
    for (;; ++mode)
    {
        const glm::uvec2 spacing = GetProbeSpacing(width, height, mode);
        const glm::uvec2 spawnGrid((UInt64(width) + spacing.x - 1) / spacing.x, (UInt64(height) + spacing.y - 1) / spacing.y);
        const UInt64 spawnCount = UInt64(spawnGrid.x) * spawnGrid.y;
        // Twice the rays of a frame, because createResources makes the ray buffer with 2 *
        // m_maxRayCount entries. The product is taken in 64 bits so that a huge buffer cannot wrap
        // round to a size that seems to fit.
        const UInt64 rayBytes = 2 * kRaysPerProbe * spawnCount * sizeof(Raytracing::Ray);
        layout.m_samplingMode = SamplingMode(mode);
        layout.m_probeSpacing = spacing;
        layout.m_spawnGrid = spawnGrid;
        layout.m_spawnCount = UInt32(spawnCount);
        // Held at the largest 32-bit value instead of wrapping; a count that large matters only
        // for layouts the next line judges.
        layout.m_maxRayCount = UInt32(std::min<UInt64>(kRaysPerProbe * spawnCount, 0xFFFFFFFFu));
        // An empty buffer spawns nothing and counts as not fitting, so it too runs through to the
        // coarsest mode.
        layout.m_fits = spawnCount != 0 && rayBytes <= maxBlockBytes;
        // The coarsest mode ends the search whether it fits or not. The caller must look at m_fits
        // before it allocates anything.
        if (layout.m_fits || mode == SAMPLING_MODE_1_16_SPP)
            return layout;
    }
}

// How far to believe this frame's traced light, by the age of the surface cache: a young cache
// still lacks many bounces. The weight is 1 from kSettledCacheFrames on and 0.5^6, about 0.016, at
// half that age. The floor of 0.0001 holds up to about a fifth of it, so the weight never reaches
// zero.
float RaytracedGI::GetTraceWeight(UInt32 cacheFrames)
{
    // A closed room gives back most of the light that reaches it, so what the cache lacks
    // shrinks by a fifth or so a frame; (frames / 32)^6 grows by 6 / frames, a fifth near 32.
    constexpr float kMinTraceWeight = 1e-4f;
    const float settled = float(std::min(cacheFrames, kSettledCacheFrames)) / float(kSettledCacheFrames);
    return std::max(std::pow(settled, 6.0f), kMinTraceWeight);
}

// The one place that turns the pixel size of a cell into a world size. runProbePasses and
// drawDeferred both call it, so the probes and the reflections that read them work with the same
// cells.
float RaytracedGI::GetCellSize(UInt32 width, UInt32 height, float fovY)
{
    return Internal::SurfaceCache::GetCellSize(width, height, kCellSizePixels, fovY);
}
} // namespace Framework::Lighting

namespace Framework::Lighting
{
using namespace Rendering;
using Internal::View;

namespace
{
// An R32UI image, laid out as the radiance atlas, of what each texel's last trace found in the
// surface cache: nothing yet, every word all ones (CACHE_FOUND_NOTHING).
ErrorCode CreateFoundNothing(Texture2D& image, glm::uvec2 size)
{
    FW_TRY(image.create(size.x, size.y, Rendering::TEXEL_FORMAT_R32UI));
    // The clear is given a four-component pixel, so four words are supplied, although the R32UI
    // image keeps only the first.
    const GLuint nothing[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    glClearTexImage(image.m_handle, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nothing);
    return 0;
}
} // namespace

// Remakes only what is missing or of another size, so in a steady frame it does nothing but
// compare. It dispatches kernels of s_program, which therefore has to be selected in
// RenderInterface before the call.
ErrorCode RaytracedGI::createResources(const ProbeLayout& layout, UInt32 width, UInt32 height)
{
    const UInt32 bufferWidth = width, bufferHeight = height;
    const glm::uvec2 probeCount = layout.m_probeCount, probeBufferSize = layout.m_probeBufferSize;
    const UInt32 probeMaskMipCount = layout.m_probeMaskMipCount;
    // Every history is cleared when made: the temporal passes would otherwise blend in whatever
    // the allocation held, NaN included, and feed it back frame after frame.
    if (NeedsImage(m_diffuseBuffers[0], width, height))
        for (Texture2D& image : m_diffuseBuffers)
        {
            FW_TRY(image.create(bufferWidth, bufferHeight, Rendering::TEXEL_FORMAT_RGBA16F));
            image.m_samplerState = &SamplerState::s_nearestSamplerState;
            Internal::ClearImage(image, glm::vec4(0.0f));
        }
    if (NeedsImage(m_specularBuffer, width, height))
    {
        FW_TRY(m_specularBuffer.create(bufferWidth, bufferHeight, Rendering::TEXEL_FORMAT_RGBA16F));
        m_specularBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
        Internal::ClearImage(m_specularBuffer, glm::vec4(0.0f));
    }
    if (NeedsImage(m_colorDeltaBuffers[0], width, height))
        for (Texture2D& image : m_colorDeltaBuffers)
        {
            FW_TRY(image.create(bufferWidth, bufferHeight, Rendering::TEXEL_FORMAT_R16F));
            image.m_samplerState = &SamplerState::s_nearestSamplerState;
            Internal::ClearImage(image, glm::vec4(1.0f));
        }
    // The first atlas stands for the whole group: everything made in this block depends on the
    // probe count alone, so one comparison covers it. An image whose size depends on something
    // else needs its own test.
    if (NeedsImage(m_probeBuffers[0], probeBufferSize.x, probeBufferSize.y))
    {
        for (Texture2D& image : m_probeBuffers)
        {
            FW_TRY(image.create(probeBufferSize.x, probeBufferSize.y, Rendering::TEXEL_FORMAT_RGBA16F));
            Internal::ClearImage(image, glm::vec4(0.0f));
        }
        for (Texture2D& image : m_probeEntryBuffers)
            FW_TRY(CreateFoundNothing(image, probeBufferSize));
        FW_TRY(m_probeFactorBuffer.create(probeCount.x, probeCount.y, Rendering::TEXEL_FORMAT_RGBA16F));
        FW_TRY(m_probeSurfaceBuffer.create(probeCount.x, probeCount.y, Rendering::TEXEL_FORMAT_RGBA32F));
        Internal::ClearImage(m_probeSurfaceBuffer, glm::vec4(0.0f));
        // The two slot images are made without a clear, because PrepareSlots is dispatched over
        // the full slot grid before they are bound for reading.
        FW_TRY(m_slotSurfaceBuffer.create(probeCount.x, probeCount.y, Rendering::TEXEL_FORMAT_RGBA32F));
        FW_TRY(m_slotNormalBuffer.create(probeCount.x, probeCount.y, Rendering::TEXEL_FORMAT_RGBA32F));
        for (Texture2D& mask : m_probeMaskBuffers)
        {
            FW_TRY(mask.create(probeCount.x, probeCount.y, Rendering::TEXEL_FORMAT_R32F, probeMaskMipCount));
            for (UInt32 level = 0; level < probeMaskMipCount; ++level)
            {
                // An image binding reaches a single level, so every level takes a dispatch of its
                // own. Sizes are halved and held at 1: for 240 x 135 slots, level 5 is 7 x 4 and
                // level 7 is 1 x 1, each done by one group.
                s_program.setResource(s_program.RWProbeMaskBuffer, View(mask, nullptr, level));
                FW_TRY(DispatchGroups(GetKernelClearProbeMask(), CeilDiv(std::max(probeCount.x >> level, 1u), 8),
                                             CeilDiv(std::max(probeCount.y >> level, 1u), 8), kDispatch2D));
            }
        }
    }
    const UInt32 coefficientCount = kSHCoefficients * layout.m_probeSlotCount;
    if (m_probeSHBuffers[0].getCapacity() != coefficientCount)
        for (StorageBuffer<glm::uvec2>& buffer : m_probeSHBuffers)
        {
            // Nine entries of two 32-bit words per slot, 72 bytes: 32400 slots take 291600
            // entries.
            FW_TRY(buffer.create(9 * probeCount.x * probeCount.y));
            FW_TRY(RenderInterface::Clear(buffer));
        }
    // The cache's records, its order lists and its per-slot lists refer to each other by slot
    // index, so they are made and emptied together. A new atlas with old lists would point at
    // records that are gone.
    if (NeedsImage(m_probeCacheBuffer, probeBufferSize.x, probeBufferSize.y))
    {
        FW_TRY(m_probeCacheBuffer.create(probeBufferSize.x, probeBufferSize.y, Rendering::TEXEL_FORMAT_RGBA16F));
        FW_TRY(m_probeCacheIndexBuffer.create(probeCount.x, probeCount.y, Rendering::TEXEL_FORMAT_RGBA32F));
        FW_TRY(CreateFoundNothing(m_probeCacheEntryBuffer, probeBufferSize));
        // Two leading words, then three runs of one word per slot. The ProbeCacheLRU offsets set
        // in runProbePasses describe this layout, so the two have to change together.
        FW_TRY(m_probeCacheLRUBuffer.create(2 + 3 * probeCount.x * probeCount.y));
        // One entry more than there are slots: after an exclusive sum the last entry holds the
        // total of all flags before it. With four slots, flags 1, 0, 1, 1 give 0, 1, 1, 2 and then
        // 3.
        FW_TRY(m_probeCacheLRUFlagBuffer.create(1 + probeCount.x * probeCount.y));
        FW_TRY(m_probeCacheLRUIndexBuffer.create(1 + probeCount.x * probeCount.y));
        FW_TRY(m_probeCacheListCountBuffer.create(probeCount.x * probeCount.y));
        FW_TRY(m_probeCacheListIndexBuffer.create(probeCount.x * probeCount.y));
        // A record of zeros is a free cache slot.
        Internal::ClearImage(m_probeCacheBuffer, glm::vec4(0.0f));
        Internal::ClearImage(m_probeCacheIndexBuffer, glm::vec4(0.0f));
        s_program.setResource(s_program.ProbeCacheLRUBuffer, Whole(m_probeCacheLRUBuffer));
        // One thread per slot: 32400 slots in groups of 64 need 507 groups, the last one partly
        // idle.
        const UInt32 numGroupsX = CeilDiv(layout.m_probeSlotCount, GetKernelInitProbeCache()->getLocalWorkSize()[0]);
        FW_TRY(DispatchGroups(GetKernelInitProbeCache(), numGroupsX, 1, kDispatch1D));
    }
    const UInt32 maxRayCount = layout.m_maxRayCount;
    // Follows the sampling mode as well as the buffer size, so changing the mode at run time
    // remakes the ray buffers alone. preDraw has already turned away layouts whose doubled ray
    // count would not fit one storage block.
    if (m_rayBuffer.getCapacity() != 2 * maxRayCount)
    {
        // The ray count, then the groups done of the two passes that write commands.
        FW_TRY(m_rayCountBuffer.create(3));
        FW_TRY(m_rayBuffer.create(2 * maxRayCount));
        FW_TRY(m_rayRadianceBuffer.create(2 * maxRayCount));
    }
    // Does not depend on any size, so it is made once and kept.
    if (!m_blurSampleCountBuffer.isCreated())
        FW_TRY(m_blurSampleCountBuffer.create(1));
    return ERROR_CODE_NONE;
}

// Checks the sizes before any work is done. With an empty geometry buffer it succeeds without
// running a pass, and a layout that does not fit is reported as out of memory. In both cases
// m_bufferIndex stays as it is, so the histories keep their roles for the next frame.
ErrorCode RaytracedGI::preDraw(Scene& scene)
{
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    if (width == 0 || height == 0)
        return ERROR_CODE_NONE;
    const ProbeLayout layout = getProbeLayout(width, height, GetMaxStorageBlockSize());
    if (!layout.m_fits)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY,
                       "Ray-traced GI: the probe rays of a %ux%u buffer do not fit one storage block", width, height);
    return runProbePasses(scene, layout, width, height);
}

// The frame's probe work. Last frame's probes are reprojected into the slots, cache entries are
// sorted into per-slot lists, new probes are spawned and empty slots patched, and the spawned
// probes' rays are sampled and answered by the surface cache. Carried probes are then relit,
// traced ones blended, filtered and projected to coefficients, and the diffuse image is
// interpolated from the result. An error in any step returns before the index flips.
ErrorCode RaytracedGI::runProbePasses(Scene& scene, const ProbeLayout& layout, UInt32 width, UInt32 height)
{
    // Step 1.
    const float cellSize = GetCellSize(width, height, s_currentCamera.m_fieldOfView);
    const UInt32 n = layout.m_probeSlotCount;
    // Holds until the end of this method, where the index is flipped; current is written in this
    // frame and previous is what the last completed frame left.
    const UInt32 current = m_bufferIndex, previous = 1 - m_bufferIndex;
    // Declared ahead of the scratch textures, so it is destroyed after them, and it restores the
    // render state on the error returns as well.
    const Rendering::Internal::ScopedRenderState renderState;

    // Step 2.
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    s_program.setResource(s_program.DepthBuffer, View(GeometryBuffer::Get(GBUFFER_DEPTH), nearest));
    s_program.setResource(s_program.NormalBuffer, View(GeometryBuffer::Get(GBUFFER_NORMAL)));
    s_program.setResource(s_program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    Texture2D& previousDepth = GeometryBuffer::Get(GBUFFER_PREVIOUS_DEPTH);
    s_program.setResource(s_program.ProbeBuffer, View(m_probeBuffers[current]));
    // The same mask is bound under two parameters: here with the nearest sampler for texture
    // reads, and on the next line without a sampler, to be read as an image.
    s_program.setResource(s_program.ProbeMaskBuffer, View(m_probeMaskBuffers[current], nearest));
    s_program.setResource(s_program.ProbeSlotMaskBuffer, View(m_probeMaskBuffers[current]));
    Texture2D& previousNormal = GeometryBuffer::Get(GBUFFER_PREVIOUS_NORMAL);
    s_program.setResource(s_program.PreviousDepthBuffer, View(previousDepth, nearest));
    s_program.setResource(s_program.PreviousNormalBuffer, View(previousNormal));
    s_program.setResource(s_program.PreviousProbeBuffer, View(m_probeBuffers[previous]));
    s_program.setResource(s_program.PreviousProbeMaskBuffer, View(m_probeMaskBuffers[previous], nearest));
    s_program.setResource(s_program.PreviousProbeSlotMaskBuffer, View(m_probeMaskBuffers[previous]));
    s_program.setResource(s_program.RWProbeBuffer, View(m_probeBuffers[current]));
    s_program.setResource(s_program.RWPreviousProbeBuffer, View(m_probeBuffers[previous]));
    s_program.setResource(s_program.PreviousProbeEntryBuffer, View(m_probeEntryBuffers[previous]));
    s_program.setResource(s_program.RWProbeEntryBuffer, View(m_probeEntryBuffers[current]));
    s_program.setResource(s_program.RWProbeFactorBuffer, View(m_probeFactorBuffer));
    s_program.setResource(s_program.RWProbeCacheEntryBuffer, View(m_probeCacheEntryBuffer));
    s_program.setResource(s_program.RayCountBuffer, Whole(m_rayCountBuffer));
    SetValue(s_program, s_program.RayPushoff, m_lightingSystem->m_surfaceCache.m_rayPushoff);
    SetValue(s_program, s_program.CellSize, cellSize);
    SetValue(s_program, s_program.BlendAmount, m_blendAmount);
    // The first two offsets trade places every frame as the index flips. For 32400 slots they are
    // 2 and 32402, then 32402 and 2, while the third stays at 64802. Last frame's order is thus
    // read from one run while the new one goes into the other, with no copying.
    SetValue(s_program, s_program.ProbeCacheLRU, glm::uvec3(2 + current * n, 2 + previous * n, 2 + 2 * n));
    SetValue(s_program, s_program.ProbeSpawnSize, layout.m_probeSpacing);
    SetValue(s_program, s_program.BufferDimensions, glm::uvec2(width, height));
    SetValue(s_program, s_program.StabilizeLighting, std::clamp(m_stabilizeLighting, 0.0f, 1.0f));
    // Until this frame's resolve makes it, a cache without a table holds no light at all.
    const Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
    SetValue(s_program, s_program.TraceWeight,
             GetTraceWeight(surfaceCache.m_hashBuffer.isCreated() ? surfaceCache.m_frameIndex : 0));
    RenderInterface::s_program = &s_program;

    // Step 3.
    FW_TRY(createResources(layout, width, height));

    // Step 4. The commands over the cache-list elements, the empty slots and the rays, in the
    // order RaytracedGI.comp numbers them.
    const BufferRange commands = RenderInterface::AllocateDispatchCommands(3);
    // The three commands are addressed as consecutive indices, so a partial allocation is of no
    // use and counts as failure.
    if (commands.m_count != 3)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch commands of the ray-traced GI");
    const UInt32 elementsCommand = commands.m_start, emptySlotsCommand = commands.m_start + 1,
                 raysCommand = commands.m_start + 2;
    // These lists serve this frame alone, whereas what has to last from frame to frame sits in the
    // members made by createResources. Their sizes are upper bounds taken from the layout, since
    // the real counts are known only on the GPU.
    const BufferRange probeSpawnBuffer = GpuScratch::Allocate<UInt32>(3 * layout.m_spawnCount);
    const BufferRange emptyProbeBuffer = GpuScratch::Allocate<UInt32>(1 + n);
    const BufferRange overrideProbeBuffer = GpuScratch::Allocate<UInt32>(1 + layout.m_spawnCount);
    const BufferRange probeCacheListBuffer = GpuScratch::Allocate<UInt32>(n);
    const BufferRange probeCacheListElementBuffer = GpuScratch::Allocate<UInt32>(1 + 3 * n);
    // A range with a count of 0 is how a failed allocation shows. All five are tested together
    // before any is bound.
    if (probeCacheListElementBuffer.m_count == 0 || probeCacheListBuffer.m_count == 0 || overrideProbeBuffer.m_count == 0 ||
        emptyProbeBuffer.m_count == 0 || probeSpawnBuffer.m_count == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the probe lists of the ray-traced GI");
    const ScratchTexture<Texture2D> blurMaskA = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_R8);
    const ScratchTexture<Texture2D> blurMaskB = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_R8);
    // This frame's coefficients again as 7 half-float texels a slot, for the interpolation's reads.
    const ScratchTexture<Texture2D> coefficients =
        DispenseScratchTexture<Texture2D>(7 * layout.m_probeCount.x, layout.m_probeCount.y, TEXEL_FORMAT_RGBA16F);

    // Step 5.
    s_program.setResource(s_program.EmptyProbeBuffer, ToResourceAccess(emptyProbeBuffer));
    s_program.setResource(s_program.OverrideProbeBuffer, ToResourceAccess(overrideProbeBuffer));
    s_program.setResource(s_program.ProbeCacheLRUBuffer, Whole(m_probeCacheLRUBuffer));
    s_program.setResource(s_program.ProbeCacheListElementBuffer, ToResourceAccess(probeCacheListElementBuffer));
    // One group works on the lists bound just above, ahead of the kernels that fill them. Left
    // out, the passes below would carry on from whatever counts the scratch memory happened to
    // hold.
    FW_TRY(DispatchGroups(GetKernelResetCounters(), 1, 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)"));

    // The kernels that write this frame's coefficients, a thread per slot.
    const auto writeCoefficients = [&](Rendering::Kernel* kernel) -> ErrorCode {
        // Coefficients go into two places at once, the buffer that serves as next frame's history
        // and the image the interpolation reads. Both write bindings are dropped after the
        // dispatch, so neither stays writable while later kernels run.
        s_program.setResource(s_program.ProbeSHBuffer, Whole(m_probeSHBuffers[current]));
        s_program.setResource(s_program.RWProbeSHImageBuffer, View(*coefficients));
        FW_TRY(DispatchGroups(kernel, CeilDiv(layout.m_probeCount.x, 8), CeilDiv(layout.m_probeCount.y, 8), kDispatch2D));
        s_program.resetParameter(s_program.ProbeSHBuffer);
        s_program.resetParameter(s_program.RWProbeSHImageBuffer);
        return 0;
    };

    // Step 6.
    s_program.setResource(s_program.PreviousProbeSHBuffer, Whole(m_probeSHBuffers[previous]));
    // Only level 0 is bound, one texel per slot; the coarser levels are built in step 14, once the
    // probes have been spawned.
    s_program.setResource(s_program.RWProbeMaskBuffer, View(m_probeMaskBuffers[current], nullptr, 0));
    s_program.setResource(s_program.RWProbeSurfaceBuffer, View(m_probeSurfaceBuffer));
    // The reprojection also empties the slots' counts of cache entries.
    s_program.setResource(s_program.ProbeCacheListCountBuffer, Whole(m_probeCacheListCountBuffer));
    FW_TRY(writeCoefficients(GetKernelReprojectProbes()));
    // The same image is bound for reading on the next line, so its write binding goes first.
    s_program.resetParameter(s_program.RWProbeSurfaceBuffer);
    s_program.setResource(s_program.ProbeSurfaceBuffer, View(m_probeSurfaceBuffer));

    // Step 7. The last group of the counting writes the commands over the list elements and the
    // empty slots, the last of the spawning the one over the rays: no argument passes. The list
    // and patch kernels have 64 threads a group; the ray kernels run a group per 64 rays (of 64
    // threads, or of eight that take eight texels each).
    s_program.setResource(s_program.ProbeCacheListBuffer, ToResourceAccess(probeCacheListBuffer));
    s_program.setResource(s_program.ProbeCacheIndexBuffer, View(m_probeCacheIndexBuffer));
    s_program.setResource(s_program.ProbeCacheLRUFlagBuffer, Whole(m_probeCacheLRUFlagBuffer));
    s_program.setResource(s_program.ProbeCacheListIndexBuffer, Whole(m_probeCacheListIndexBuffer));
    // Lets the counting kernel turn a number of list elements into a number of groups for
    // ScatterProbes: 130 elements at 64 threads a group need 3 groups.
    SetValue(s_program, s_program.GroupSize, GetKernelScatterProbes()->getLocalWorkSize()[0]);
    s_program.setResource(s_program.DispatchCommandBuffer, ToResourceAccess(commands));
    FW_TRY(DispatchGroups(GetKernelCountProbes(), CeilDiv(n, 64), 1, kDispatch1D));
    // The running sum turns each slot's count into the place where its entries start in the list:
    // counts 2, 0, 3 give starts 0, 2, 2. ScatterProbes then fills the list from these starts, so
    // the counts have to be complete before this.
    FW_TRY(RenderInterface::ScanExclusiveSum(m_probeCacheListIndexBuffer, m_probeCacheListCountBuffer));
    RenderInterface::s_program = &s_program;
    FW_TRY(DispatchIndirect(GetKernelScatterProbes(), elementsCommand));

    // Step 8.
    s_program.setResource(s_program.ProbeSpawnBuffer, ToResourceAccess(probeSpawnBuffer));
    // One thread per cell of the spawn grid. At 1920x1080 with 16x16 spacing that is 120 x 68
    // cells, or 15 x 9 groups.
    FW_TRY(DispatchGroups(GetKernelSpawnProbes(), CeilDiv(layout.m_spawnGrid.x, 8), CeilDiv(layout.m_spawnGrid.y, 8),
                                 kDispatch2D));
    // The commands stayed writable up to here because the spawn writes the one for the rays. No
    // later kernel writes a command, and the dispatches below only read them.
    s_program.resetParameter(s_program.DispatchCommandBuffer);
    FW_TRY(DispatchIndirect(GetKernelPatchProbes(), emptySlotsCommand));

    // Steps 9 and 10.
    s_program.setResource(s_program.RayBuffer, Whole(m_rayBuffer));
    s_program.setResource(s_program.ProbeCacheBuffer, View(m_probeCacheBuffer));
    // Makes the rays that the cache answers next; its group count comes from the command the spawn
    // wrote.
    FW_TRY(DispatchIndirect(GetKernelSampleProbes(), raysCommand));
    {
        // The rays and their count go in, and the radiance comes back in m_rayRadianceBuffer,
        // which BlendProbes reads below.
        const Internal::SurfaceCache::Descriptor descriptor{m_rayBuffer, m_rayCountBuffer,
                                                            Internal::SurfaceCache::s_emptyBuffer, m_rayRadianceBuffer};
        FW_TRY(m_lightingSystem->m_surfaceCache.resolveRadiance(scene, descriptor));
    }
    // The resolve runs the surface cache's own passes, so the program is selected again before the
    // next probe kernel.
    RenderInterface::s_program = &s_program;

    // Step 11. The carried probes follow this frame's change of light first (the resolve may have
    // made the cache's table anew); then the traced ones take their rays.
    {
        const Internal::SurfaceCache& cache = m_lightingSystem->m_surfaceCache;
        // Bound only after the resolve, because the table may have been replaced during it and an
        // earlier binding would refer to the old one.
        s_program.setResource(s_program.SurfaceCacheBuffer, Whole(cache.m_hashBuffer));
        SetValue(s_program, s_program.SurfaceCacheRays, cache.m_rayWordOffset);
        SetValue(s_program, s_program.SurfaceCacheFrame, cache.m_frameIndex);
        s_program.setResource(s_program.RWProbeCacheBuffer, View(m_probeCacheBuffer));
        s_program.setResource(s_program.RWProbeCacheIndexBuffer, View(m_probeCacheIndexBuffer));
        {
            // The switch picks the compiled variant at the moment of the dispatch, so its scope
            // has to enclose the call. BlendProbes below uses the same condition, which keeps
            // relit and blended probes in agreement about the sky.
            const ScopedContextSwitch hasSky(s_hasSky, scene.getPool<Sky>().m_count != 0);
            FW_TRY(writeCoefficients(GetKernelRelightProbes()));
        }
        // RelightProbes is done writing the factors; from here on they are only read, through the
        // other parameter.
        s_program.resetParameter(s_program.RWProbeFactorBuffer);
        s_program.setResource(s_program.ProbeFactorBuffer, View(m_probeFactorBuffer));
    }
    s_program.setResource(s_program.RayRadianceBuffer, Whole(m_rayRadianceBuffer));
    // The ray count is final since the spawn: the blend, the probe filter and the projection
    // run from the rays' command too.
    {
        const ScopedContextSwitch hasSky(s_hasSky, scene.getPool<Sky>().m_count != 0);
        // One group per 64 rays, so only probes traced in this frame are blended; the carried ones
        // keep what the relighting gave them.
        FW_TRY(DispatchIndirect(GetKernelBlendProbes(), raysCommand));
    }

    // Step 12: both atlases hold the blended probes, so the filter reads and writes whole tiles.
    {
        const Texture2D& source = m_probeBuffers[current];
        // The copy is a plain OpenGL call and not a dispatch, so the barrier for shader writes
        // still pending on the source has to be issued by hand. Without it the copy could read
        // texels from before the blend.
        if (Rendering::Internal::IsWrittenResource(source.m_handle))
            Program::FlushMemoryBarrier();
        // FilterProbes runs from the rays' command and therefore writes the tiles of traced probes
        // only. Without the copy, the tiles it skips in the other atlas would still show last
        // frame's probes, and the second filter pass would read them as neighbours.
        glCopyImageSubData(source.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0, m_probeBuffers[previous].m_handle, GL_TEXTURE_2D,
                           0, 0, 0, 0, GLsizei(source.m_width), GLsizei(source.m_height), 1);
    }

    // Step 13.
    s_program.setResource(s_program.ProbeCacheLRUIndexBuffer, Whole(m_probeCacheLRUIndexBuffer));
    FW_TRY(RenderInterface::ScanExclusiveSum(m_probeCacheLRUIndexBuffer, m_probeCacheLRUFlagBuffer));
    FW_TRY(DispatchGroups(GetKernelReorderProbes(), CeilDiv(n, 64), 1, kDispatch1D));

    // Step 14.
    for (UInt32 level = 1; level < layout.m_probeMaskMipCount; ++level)
    {
        SetValue(s_program, s_program.MipLevel, level);
        s_program.setResource(s_program.RWProbeMaskBuffer, View(m_probeMaskBuffers[current], nullptr, level));
        FW_TRY(DispatchGroups(GetKernelFilterProbeMask(), CeilDiv(std::max(layout.m_probeCount.x >> level, 1u), 8),
                                     CeilDiv(std::max(layout.m_probeCount.y >> level, 1u), 8), kDispatch2D));
    }
    // For the later kernels the constant now means the number of levels, 8 for 240 x 135 slots,
    // and no longer a level to build.
    SetValue(s_program, s_program.MipLevel, layout.m_probeMaskMipCount);

    // Step 15.
    SetValue(s_program, s_program.BlurDirection, glm::ivec2(1, 0));
    // Two passes, one per axis, with the atlases trading places. The horizontal pass reads the
    // current atlas and writes the previous one, whose old content is no longer needed; the
    // vertical pass writes back. The filtered probes thus end in the current atlas, where the
    // projection, the reflections and the next frame expect them.
    s_program.setResource(s_program.RWProbeBuffer, View(m_probeBuffers[previous]));
    s_program.setResource(s_program.PreviousProbeBuffer, View(m_probeBuffers[current]));
    FW_TRY(DispatchIndirect(GetKernelFilterProbes(), raysCommand));
    SetValue(s_program, s_program.BlurDirection, glm::ivec2(0, 1));
    s_program.setResource(s_program.RWProbeBuffer, View(m_probeBuffers[current]));
    s_program.setResource(s_program.PreviousProbeBuffer, View(m_probeBuffers[previous]));
    FW_TRY(DispatchIndirect(GetKernelFilterProbes(), raysCommand));

    // Step 16.
    s_program.setResource(s_program.ProbeSHBuffer, Whole(m_probeSHBuffers[current]));
    s_program.setResource(s_program.RWProbeSHImageBuffer, View(*coefficients));
    // Only traced probes are projected anew. The other slots keep the coefficients written by
    // RelightProbes, so buffer and image are complete after this pass.
    FW_TRY(DispatchIndirect(GetKernelProjectProbes(), raysCommand));
    // The coefficient image changes from written to read here. Its 7 texels of four halves take 56
    // bytes a slot, against 72 in the buffer.
    s_program.resetParameter(s_program.RWProbeSHImageBuffer);
    s_program.setResource(s_program.ProbeSHImageBuffer, View(*coefficients));

    // What the pixels around each slot share, once per slot for both interpolations (the
    // reflections' in drawDeferred too): the mask and the probe surfaces are final here.
    s_program.setResource(s_program.RWSlotSurfaceBuffer, View(m_slotSurfaceBuffer));
    s_program.setResource(s_program.RWSlotNormalBuffer, View(m_slotNormalBuffer));
    FW_TRY(Internal::DispatchOver(GetKernelPrepareSlots(), layout.m_probeCount.x, layout.m_probeCount.y));
    s_program.resetParameter(s_program.RWSlotSurfaceBuffer);
    s_program.resetParameter(s_program.RWSlotNormalBuffer);
    s_program.setResource(s_program.SlotSurfaceBuffer, View(m_slotSurfaceBuffer));
    s_program.setResource(s_program.SlotNormalBuffer, View(m_slotNormalBuffer));

    // Step 17.
    if (const Mode mode = getMode(); mode == MODE_DIFFUSE_ONLY || mode == MODE_DIFFUSE_AND_SPECULAR)
        FW_TRY(resolveDiffuse(width, height, *blurMaskA, *blurMaskB));

    // Step 18; step 19 is the scopes' end (blur mask B, then A, then the render state).
    m_bufferIndex = previous;
    s_program.reflect();
    return ERROR_CODE_NONE;
}

// Turns the probes into the diffuse image: interpolate per pixel, blend with the reprojected
// history, then filter along rows and columns. The two diffuse images take turns as source and
// target. It must be called from runProbePasses before the index flips and with s_program still
// selected, since it leans on the bindings made there.
ErrorCode RaytracedGI::resolveDiffuse(UInt32 width, UInt32 height, Texture2D& blurMaskA, Texture2D& blurMaskB)
{
    const UInt32 current = m_bufferIndex, previous = 1 - m_bufferIndex;
    // Each pixel's surface as InterpolateDiffuse finds it, for the passes after it.
    const ScratchTexture<Texture2D> surfaces = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA32F);
    s_program.setResource(s_program.RWPixelSurfaceBuffer, View(*surfaces));
    s_program.setResource(s_program.RWColorBuffer, View(m_diffuseBuffers[current]));
    s_program.setResource(s_program.PreviousColorBuffer, View(m_diffuseBuffers[previous]));
    FW_TRY(Internal::DispatchOver(GetKernelInterpolateDiffuse(), width, height));
    // The surfaces are finished and the passes below read them, so the write binding is dropped
    // before the same image is bound for reading.
    s_program.resetParameter(s_program.RWPixelSurfaceBuffer);
    s_program.setResource(s_program.PixelSurfaceBuffer, View(*surfaces));

    s_program.setResource(s_program.RWBlurMaskBuffer, View(blurMaskA));
    // A counter of its own takes the place of the ray counters under this parameter; the next
    // frame's step 2 binds the ray counters again.
    s_program.setResource(s_program.RayCountBuffer, Whole(m_blurSampleCountBuffer));
    s_program.setResource(s_program.RWColorDeltaBuffer, View(m_colorDeltaBuffers[current]));
    s_program.setResource(s_program.PreviousColorDeltaBuffer, View(m_colorDeltaBuffers[previous]));
    FW_TRY(Internal::DispatchOver(GetKernelReprojectDiffuse(), width, height));

    // The rows grow the mask (A into B) for both passes; the columns write GBUFFER_DIFFUSE.
    s_program.setResource(s_program.BlurMaskBuffer, View(blurMaskA));
    s_program.setResource(s_program.RWBlurMaskBuffer, View(blurMaskB));
    s_program.setResource(s_program.PreviousColorBuffer, View(m_diffuseBuffers[current]));
    // The old history has served its purpose once ReprojectDiffuse is done, so it becomes the
    // target of the row pass and no extra image is needed.
    s_program.setResource(s_program.RWColorBuffer, View(m_diffuseBuffers[previous]));
    FW_TRY(Internal::DispatchOver(GetKernelFilterDiffuseRows(), width, height));
    s_program.setResource(s_program.BlurMaskBuffer, View(blurMaskB));
    // The probe atlas is final by now, so its write parameter is borrowed for the geometry
    // buffer's diffuse image. The next frame binds the atlas again.
    s_program.setResource(s_program.RWProbeBuffer, View(GeometryBuffer::Get(GBUFFER_DIFFUSE)));
    s_program.setResource(s_program.PreviousColorBuffer, View(m_diffuseBuffers[previous]));
    // The filtered result ends in the current image, which is next frame's history and the
    // lighting input of drawDeferred. The filter's smoothing therefore builds up over time.
    s_program.setResource(s_program.RWColorBuffer, View(m_diffuseBuffers[current]));
    FW_TRY(Internal::DispatchOver(GetKernelFilterDiffuseColumns(), width, height));
    return ERROR_CODE_NONE;
}

// Builds the reflections from the probes preDraw finished, so it has to run after it in the frame.
// Light is interpolated per pixel into colorA, resolved into colorB, blended with last frame's
// reflections back into colorA, and filtered into the geometry buffer and the history. In the
// other modes it returns before binding anything, leaving the reflections image alone.
ErrorCode RaytracedGI::drawDeferred(Scene&)
{
    // Step 1.
    const Mode mode = getMode();
    if (mode != MODE_SPECULAR_ONLY && mode != MODE_DIFFUSE_AND_SPECULAR)
        return ERROR_CODE_NONE;
    // Step 2.
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const float cellSize = GetCellSize(width, height, s_currentCamera.m_fieldOfView);
    const ScratchTexture<Texture2D> directions = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> colorA = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> colorB = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    // Each pixel's depth and decoded normal, so that the neighbourhoods of the later passes read
    // one image instead of going through the depth sampler.
    const ScratchTexture<Texture2D> surfaces = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA32F);

    // Step 3. The colour-format inputs are read as images (no sampler).
    const Rendering::Internal::ScopedRenderState renderState;
    RaytracedReflectionsProgram& program = s_reflectionsProgram;
    // runProbePasses has flipped the index already, so this frame's probes and diffuse image are
    // found on the other side of it.
    const UInt32 current = 1 - m_bufferIndex;
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    program.setResource(program.DepthBuffer, View(GeometryBuffer::Get(GBUFFER_DEPTH), nearest));
    program.setResource(program.NormalBuffer, View(GeometryBuffer::Get(GBUFFER_NORMAL)));
    program.setResource(program.DetailsBuffer, View(GeometryBuffer::Get(GBUFFER_DETAILS)));
    program.setResource(program.SpecularBuffer, View(GeometryBuffer::Get(GBUFFER_SPECULAR), nearest));
    program.setResource(program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    Texture2D& reflections = GeometryBuffer::Get(GBUFFER_REFLECTIONS);
    // One image is enough for this history, unlike the diffuse pair: ReprojectSpecular reads it
    // first, and only the pass after that writes it.
    program.setResource(program.HistoryBuffer, View(m_specularBuffer));
    program.setResource(program.LightingBuffer, View(m_diffuseBuffers[current]));
    program.setResource(program.DirectionBuffer, View(*directions));
    program.setResource(program.ProbeBuffer, View(m_probeBuffers[current]));
    // Per probe slot, what the pixels around it share, as PrepareSlots left it before the diffuse
    // interpolation.
    program.setResource(program.SlotSurfaceBuffer, View(m_slotSurfaceBuffer));
    program.setResource(program.SlotNormalBuffer, View(m_slotNormalBuffer));
    program.setResource(program.RWReflectionsBuffer, View(reflections));
    program.setResource(program.RWDirectionBuffer, View(*directions));
    program.setResource(program.RWColorBuffer, View(*colorA));
    program.setResource(program.RWSurfaceBuffer, View(*surfaces));
    SetValue(program, program.CellSize, cellSize);
    SetValue(program, program.BlendAmount, m_blendAmount);
    SetValue(program, program.BufferDimensions, glm::uvec2(width, height));
    RenderInterface::s_program = &program;

    // Steps 4 to 7.
    FW_TRY(Internal::DispatchOver(GetKernelInterpolateSpecular(), width, height));
    // Later passes read the surfaces written by InterpolateSpecular, so the write binding ends
    // here.
    program.resetParameter(program.RWSurfaceBuffer);
    program.setResource(program.SurfaceBuffer, View(*surfaces));
    program.setResource(program.ColorBuffer, View(*colorA));
    program.setResource(program.RWColorBuffer, View(*colorB));
    FW_TRY(Internal::DispatchOver(GetKernelResolveSpecular(), width, height));
    // From here the two scratch images trade places, each pass reading what the one before it
    // wrote, since a kernel cannot read neighbours from an image it is overwriting.
    program.setResource(program.ColorBuffer, View(*colorB));
    program.setResource(program.RWColorBuffer, View(*colorA));
    FW_TRY(Internal::DispatchOver(GetKernelReprojectSpecular(), width, height));
    program.setResource(program.ColorBuffer, View(*colorA));
    // The last pass writes straight into the history, so the next frame blends with the filtered
    // reflections.
    program.setResource(program.RWColorBuffer, View(m_specularBuffer));
    // The filter writes the history: it must not stay bound for sampling at the same time.
    program.resetParameter(program.HistoryBuffer);
    {
        // In the specular-only mode resolveDiffuse has not run, so the diffuse image bound as
        // LightingBuffer is not from this frame and the filter must do without it.
        const ScopedContextSwitch hasDiffuse(s_hasDiffuse, mode == MODE_DIFFUSE_AND_SPECULAR);
        FW_TRY(Internal::DispatchOver(GetKernelFilterSpecular(), width, height));
    }

    // Step 8; step 9 is the scopes' end (T3, T2, T1, then the render state).
    program.reflect();
    return ERROR_CODE_NONE;
}

// Draws at most one debug view, and the surface cache's view wins if both are on. With neither on
// it leaves without touching any state.
ErrorCode RaytracedGI::postProcess(Scene& scene)
{
    Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
    if (surfaceCache.m_debugEnabled)
        return surfaceCache.debugRadiance(scene);
    if (!m_debugScreenProbes)
        return ERROR_CODE_NONE;
    const Rendering::Internal::ScopedRenderState renderState;
    const UInt32 current = 1 - m_bufferIndex;
    RenderInterface::s_program = &s_program;
    // Bound anew with the nearest sampler, because the probe passes bound these images for compute
    // and, in the atlas's case, without a sampler.
    s_program.setResource(s_program.ProbeBuffer, View(m_probeBuffers[current], &SamplerState::s_nearestSamplerState));
    s_program.setResource(s_program.ProbeMaskBuffer, View(m_probeMaskBuffers[current], &SamplerState::s_nearestSamplerState));
    GraphicsPipelineStateDesc desc(GetKernelDebugProbes());
    // The view is drawn over the finished colour image, level 0, so it replaces or covers the
    // frame instead of adding to the lighting.
    desc.m_colorTargets[0] = RenderTarget(&GeometryBuffer::Get(GBUFFER_COLOR), 0);
    GraphicsPipelineState* pipelineState = GraphicsPipelineState::GetCached(desc);
    // Tested before it is stored, so a failed lookup is reported and the draw does not start
    // without a pipeline state.
    if (pipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No pipeline state for the probe view");
    RenderInterface::s_graphicsPipelineState = pipelineState;
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad())
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawFullscreenQuad()");
    s_program.reflect();
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting
