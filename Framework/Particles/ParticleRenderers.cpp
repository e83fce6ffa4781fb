/*
 * Draws an emitter's particles, either as sprites or as lines that join pairs of particles. Both
 * renderers allocate a draw command with no instances, let a one-thread kernel write its instance
 * count on the GPU, and then draw into the colour image with a blended pipeline state. Sprites
 * need only a render call, but lines need update first: it sorts the particles into a hash grid,
 * ages and packs the existing connections and finds new ones, and render draws what it left in the
 * connection buffers. Programs and pipeline states are installed through static members of
 * RenderInterface, so binding, state changes and dispatches depend on their order.
 */
#include "Framework/Particles/ParticleRenderers.h"

#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

// Binds only the elements of an allocation, from its start and for its count, because frame
// allocations are ranges of a buffer and not buffers of their own.
Rendering::ShaderResourceAccess Range(const Rendering::BufferRange& range)
{
    return Rendering::ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

// The byte count comes from the type of the argument, so the C++ type has to match the shader
// parameter: a double passed for a float would send 8 bytes instead of 4.
template <typename P>
void SetValue(Rendering::Program& program, UInt32 parameter, const P& value)
{
    program.setValue(parameter, &value, sizeof(P));
}

// The blend state of a renderer's draw: premultiplied "over", additive, or none.
void SetBlending(Rendering::GraphicsPipelineStateDesc& desc, ParticleRendererBase::BlendMode mode)
{
    using namespace Rendering;
    // For other modes the blend fields keep the defaults of the description.
    if (mode != ParticleRendererBase::BLEND_MODE_BLEND && mode != ParticleRendererBase::BLEND_MODE_ADD)
        return;
    // Only the destination factor tells the two modes apart. With a premultiplied source of 0.25
    // at alpha 0.25 over 0.8, blending gives 0.25 + 0.8 * 0.75 = 0.85, while adding gives 0.25 +
    // 0.8 = 1.05.
    const BlendFactor destination = mode == ParticleRendererBase::BLEND_MODE_ADD ? BLEND_FACTOR_ONE : BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    desc.m_blendMode = BLENDING_MODE_COMBINED;
    // The source factor is one because the colour already carries its alpha; multiplying by alpha
    // again would darken the edges.
    desc.m_srcColorFactor = desc.m_srcAlphaFactor = BLEND_FACTOR_ONE;
    desc.m_dstColorFactor = desc.m_dstAlphaFactor = destination;
}

// The state of both draws: into the colour image, tested against the depth but not writing it.
Rendering::GraphicsPipelineStateDesc MakeDrawDesc(Rendering::Kernel* kernel, ParticleRendererBase::BlendMode mode)
{
    Rendering::GraphicsPipelineStateDesc desc(kernel);
    desc.m_colorTargets[0] = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), 0);
    desc.m_depthTarget = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH), 0);
    // Scene geometry still hides particles, but particles do not hide one another, so overlapping
    // ones all contribute to the blend whatever their order in the draw.
    desc.m_depthWrite = 0;
    SetBlending(desc, mode);
    return desc;
}

// Makes the description the current graphics state for the next draw. The description must be
// complete by then, since the cached pipeline is looked up from its fields at this point.
ErrorCode InstallDrawState(const Rendering::GraphicsPipelineStateDesc& desc)
{
    RenderInterface::s_graphicsPipelineState = Rendering::GraphicsPipelineState::GetCached(desc);
    // The static member is assigned before the test, so after a failure it holds null and the
    // caller must return without drawing.
    if (RenderInterface::s_graphicsPipelineState == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_INVALID_OPERATION, "Rendering::GraphicsPipelineState::GetCached(desc)");
    return 0;
}

// This frame's one draw command of `mesh`, its instance count 0 until a kernel writes it.
ErrorCode AllocateDrawCommand(const Mesh& mesh, UInt32 indexCount, Rendering::BufferRange& drawCommandBuffer)
{
    drawCommandBuffer = RenderInterface::AllocateDrawCommands(1);
    // The command is written through mapped memory, and a null pointer here is how a failed
    // allocation shows itself.
    auto* drawCommand = static_cast<Rendering::DrawCommand*>(drawCommandBuffer.getMappedData());
    if (drawCommand == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDrawCommands(1)");
    *drawCommand = Rendering::DrawCommand{indexCount, 0, mesh.m_firstIndex, mesh.m_baseVertex, 0};
    return 0;
}

// Runs the one-thread kernel that writes a draw's instance count.
ErrorCode DispatchCount(Rendering::Kernel* kernel)
{
    // Dispatch takes the kernel from this static member, so the caller must already have the
    // kernel's program pass open and its resources bound.
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    return 0;
}

// A group of buffers is usable only when every one of them has its size: a failed creation
// leaves the group destroyed as a whole, never half made.
struct BufferSize
{
    Rendering::BufferBase* buffer;
    UInt32 count;
    const char* callText;
};

// Capacities are compared for equality, so a smaller particle limit recreates the group just as a
// larger one does.
bool HasSizes(std::initializer_list<BufferSize> group)
{
    for (const BufferSize& entry : group)
        if (!entry.buffer->isCreated() || entry.buffer->getCapacity() != entry.count)
            return false;
    return true;
}

// Creates the buffers in list order and returns the first error. Because a failure destroys the
// whole group, HasSizes is false at the next update and the creation is tried again.
ErrorCode CreateGroup(std::initializer_list<BufferSize> group)
{
    for (const BufferSize& entry : group)
        if (const ErrorCode code = entry.buffer->create(entry.count); code != 0)
        {
            // This loop covers the full list, including entries the outer loop has not reached,
            // which may still hold buffers of an earlier size.
            for (const BufferSize& other : group)
                other.buffer->destroy();
            return FW_CALL_FAILED(code, entry.callText);
        }
    return 0;
}
} // namespace

// Packs the depth of field settings into one vector: mode, focus distance, focus scale and largest
// blur in pixels. All zeros mean off, which cannot be mistaken for an active setting because the
// mode is then at least 1.
glm::vec4 MakeDoFParams(const Compositing::DepthOfField* depthOfField, bool useDepthOfField, UInt32 height)
{
    if (!useDepthOfField || depthOfField == nullptr)
        return glm::vec4(0.0f);
    // The pass's own scale, whose denominator is bounded: a focus at the focal length blurs the
    // most instead of dividing by zero.
    const float scale = Compositing::DepthOfField::CalculateFocusScale(depthOfField->m_aperture, depthOfField->m_focalLength,
                                                                      depthOfField->m_focusDistance, height);
    // The mode is 1 normally and 2 when the debug view is on. The blur limit is given in
    // thousandths of the image height and rounded up: a setting of 10 at height 1080 gives 10 *
    // 0.001 * 1080 = 10.8, so 11 pixels.
    return glm::vec4(float(depthOfField->m_fieldBlendDebug != 0 ? 1 : 0) + 1.0f, depthOfField->m_focusDistance, scale,
                     std::ceil(depthOfField->m_maxBlurSize * 0.001f * float(height)));
}

PointParticleRenderer::PointParticleRenderer(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleRendererBase(entity, owner, &GetTypeRecord<PointParticleRenderer>())
{
}

// Packs the sprite settings into four words. The floats are copied bit for bit rather than
// converted, so the shader has to reinterpret the first two words as floats.
glm::uvec4 PointParticleRenderer::makeParams() const
{
    const float size = std::fmax(m_particleSize, 0.0f); // a NaN size draws nothing, as 0
    UInt32 sizeWord;
    std::memcpy(&sizeWord, &size, 4);
    // The clamped size has no use for its sign bit, so that bit carries the alignment flag. A size
    // of 0.5 is 0x3F000000, and with alignment it becomes 0xBF000000; a reader must mask the bit
    // off before using the size.
    if (m_alignToMotion)
        sizeWord |= 0x80000000u;
    UInt32 varianceWord;
    std::memcpy(&varianceWord, &m_particleSizeVariance, 4);
    // A sheet dimension of 0 is raised to 1, so an unset sheet counts as a single frame.
    return glm::uvec4(sizeWord, varianceWord, std::max(m_spriteSheetDims.x, 1u), std::max(m_spriteSheetDims.y, 1u));
}

// The components change places on the way to the shader: a setting of (3, 1) is sent as (1, 3).
// Negative and NaN values become 0.
glm::vec2 PointParticleRenderer::makePointScaling() const
{
    return glm::vec2(std::fmax(0.0f, m_pointScaling.y), std::fmax(0.0f, m_pointScaling.x));
}

// Writes the instance count on the GPU, fills in the render program's parameters, then submits the
// draw. The parameters must all be set before the submit at the end.
ErrorCode PointParticleRenderer::render(Scene& scene)
{
    // Held until the method returns: it supplies the buffers and the emitter mask, and is used
    // again below to check the size generators.
    const ParticleRenderState particleRenderState(*this);
    ParticleBuffers* particleBuffers = particleRenderState.m_particleBuffers;
    // An emitter that has no buffers yet is not an error; there is just nothing to draw.
    if (particleBuffers == nullptr || !particleBuffers->isCreated())
        return 0;
    Rendering::BufferRange drawCommandBuffer;
    // Six indices are the two triangles of one quad, and each instance is one point.
    FW_TRY(AllocateDrawCommand(Scene::s_defaultQuadMesh, 6, drawCommandBuffer));
    {
        // The instance count, on the GPU.
        ParticlePointProgram& program = g_particlePointProgram;
        // The enclosing block ends this pass before the render program is set up, so the counting
        // program's state does not reach the draw.
        const Rendering::ScopedProgramPass pass(program);
        program.setResource(program.DrawCommandBuffer, Range(drawCommandBuffer));
        program.setResource(program.AliveListCountBuffer, Rendering::Whole(particleBuffers->m_aliveListCountBuffer));
        program.setResource(program.PerEmitterCountBuffer, Rendering::Whole(particleBuffers->m_perEmitterCountBuffer));
        SetValue(program, program.EmitterMask, particleRenderState.m_emitterMask);
        FW_TRY(DispatchCount(GetKernelCountPoints()));
    }
    FW_TRY(bindSizeShader());
    ParticleRenderProgram& program = g_particleRenderProgram;
    Rendering::Kernel* renderPointKernel = GetKernelRenderPoint();
    // Size generators the draw does not compile with are left out: the points keep their size.
    particleRenderState.generatedSnippetCompiles(renderPointKernel, false, program.SizeShader, m_shader, m_generators,
                                                 DEFAULT_SNIPPET_RENDER_SIZE, "draws without its size generators");

    const UInt32 height = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR).m_height;
    // A null result is a normal case, when the option is off or the renderer has no system, and
    // MakeDoFParams turns it into the all-zero "off" vector.
    const Compositing::DepthOfField* depthOfField =
        m_useDepthOfField && m_system != nullptr ? Compositing::GetActiveDepthOfField(m_system->m_linkedCompositingSystem) : nullptr;
    const UInt32 wrapModes[3] = {m_wrapModeX, m_wrapModeY, m_wrapModeZ};
    const Texture* texture = m_texture.get();
    // All bits set marks the absence of a texture, as 0 could be a real index in the cache.
    const UInt32 textureIndex = texture != nullptr ? texture->m_cacheIndex : 0xFFFFFFFFu;
    SetValue(program, program.DoFParams, MakeDoFParams(depthOfField, m_useDepthOfField, height));
    SetValue(program, program.InputMode, m_inputMode);
    SetValue(program, program.InputScale, m_inputScale);
    // The setting is scaled to a tenth for the shader: 5 arrives as 0.5.
    SetValue(program, program.BlobSmoothness, m_blobSmoothness * 0.1f);
    program.setValue(program.WrapModes, wrapModes, sizeof(wrapModes));
    SetValue(program, program.PointScaling, makePointScaling());
    SetValue(program, program.Params, makeParams());
    SetValue(program, program.ParticleTexture, textureIndex);

    Rendering::GraphicsPipelineStateDesc desc = MakeDrawDesc(renderPointKernel, m_blendMode);
    // A sprite is drawn whichever way its quad faces.
    desc.m_cullMode = Rendering::CULL_MODE_NONE;
    FW_TRY(InstallDrawState(desc));
    // The command's instance count is the one the kernel wrote above, so with no living particles
    // the submit draws no instances.
    if (const ErrorCode code = RenderInterface::Submit(drawCommandBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Submit(drawCommandBuffer)");
    return 0;
}

LineParticleRenderer::LineParticleRenderer(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleRendererBase(entity, owner, &GetTypeRecord<LineParticleRenderer>())
{
}

LineParticleRenderer::~LineParticleRenderer() { destroyBuffers(); }

ErrorCode LineParticleRenderer::destroyBuffers()
{
    // Covers both groups that update creates. Once they are gone render returns early, and the
    // next update builds them again.
    Rendering::BufferBase* buffers[] = {&m_particleGridIndexBuffer,      &m_particleGridCountBuffer,   &m_particleGridHashBuffer,
                                        &m_lineConnectionCounterBuffer, &m_lineConnectionCountBuffer, &m_lineConnectionIndexBuffer,
                                        &m_lineConnectionBuffer};
    for (Rendering::BufferBase* buffer : buffers)
        FW_TRY(buffer->destroy());
    return 0;
}

// Works out the buffer sizes from the particle limit and the wanted lines per particle. The
// arithmetic is in 64 bits because the product of two 32-bit settings could overflow before it is
// compared with the limit.
LineParticleRenderer::Sizes LineParticleRenderer::GetSizes(UInt32 maxParticleCount, UInt32 linesPerParticle)
{
    const UInt64 n = std::min(maxParticleCount, kMaxParticleCount);
    UInt64 lines = linesPerParticle;
    // Lowers the lines per particle until all slots fit. If the limit were 1,000,000, then 300,000
    // particles with 5 lines would need 1,500,000, so 1,000,000 / 300,000 = 3 lines are kept, or
    // 900,000 slots. The division cannot meet n = 0, as the product is then 0 and the test fails.
    if (n * lines > kMaxLineConnectionCount)
        lines = kMaxLineConnectionCount / n;
    // One cell for three particles, rounded up, and eight entries for each cell: 1000 particles
    // give 1002 / 3 = 334 cells and 2672 entries.
    const UInt32 cellCount = UInt32((n + 2) / 3);
    return {UInt32(lines), UInt32(n * lines), cellCount, cellCount * 8u};
}

// Too many particles bring a warning and false rather than an error code, so update skips the
// lines and the caller carries on.
bool LineParticleRenderer::CheckCapacity(UInt32 maxParticleCount)
{
    if (maxParticleCount <= kMaxParticleCount)
        return true;
    FW_WARN("Cannot render as lines more than %u particles (0x%x: %s)", kMaxParticleCount, ERROR_CODE_INVALID_OPERATION,
            GetErrorString(ERROR_CODE_INVALID_OPERATION));
    return false;
}

// Forgets all connections by zeroing the count of each particle and the total. The connection
// records are left as they are, and the grid needs nothing because update rebuilds it. Before the
// first update there are no buffers and nothing to forget.
ErrorCode LineParticleRenderer::reset()
{
    if (!m_lineConnectionCountBuffer.isCreated() || !m_lineConnectionCounterBuffer.isCreated())
        return 0;
    if (const ErrorCode code = RenderInterface::Clear(m_lineConnectionCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_lineConnectionCountBuffer)");
    if (const ErrorCode code = RenderInterface::Clear(m_lineConnectionCounterBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_lineConnectionCounterBuffer)");
    return 0;
}

// Advances the connections by one step. The order is fixed: size the buffers, sort the particles
// into the grid, compact the old connections, then search for new ones, which needs both the
// finished grid and the packed slots.
ErrorCode LineParticleRenderer::update(Scene& scene, float elapsedTime)
{
    ParticleBuffers* particleBuffers = getParticleBuffers();
    if (particleBuffers == nullptr || !particleBuffers->isCreated())
        return 0;
    const UInt32 maxParticleCount = particleBuffers->getMaxParticleCount();
    if (!CheckCapacity(maxParticleCount))
        return 0;
    const Sizes sizes = GetSizes(maxParticleCount, m_linesPerParticle);
    // Remembering the refused setting keeps the warning from repeating at each update; it comes
    // back only when a different setting is refused.
    if (sizes.linesPerParticle != m_linesPerParticle && m_warnedLinesPerParticle != m_linesPerParticle)
    {
        m_warnedLinesPerParticle = m_linesPerParticle;
        FW_WARN("%u lines per particle for %u particles take more than %llu connections: %u are kept (0x%x: %s)",
                m_linesPerParticle, maxParticleCount, (unsigned long long)kMaxLineConnectionCount, sizes.linesPerParticle,
                ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    }

    // No lines per particle still keeps one record, as no buffer is empty; the passes use none.
    const UInt32 connectionCount = std::max(sizes.maxLineConnectionCount, 1u);
    // These four buffers describe one another, so they are created together. The named list also
    // keeps its entries alive for both calls below.
    const std::initializer_list<BufferSize> connections = {
        {&m_lineConnectionBuffer, connectionCount, "m_lineConnectionBuffer.create(maxLineConnectionCount)"},
        {&m_lineConnectionIndexBuffer, connectionCount, "m_lineConnectionIndexBuffer.create(maxLineConnectionCount)"},
        {&m_lineConnectionCountBuffer, maxParticleCount, "m_lineConnectionCountBuffer.create(maxParticleCount)"},
        {&m_lineConnectionCounterBuffer, 1, "m_lineConnectionCounterBuffer.create(1)"}};
    // New buffers have no defined contents, so the counts are cleared before a kernel reads them.
    // This also means that changing the lines per particle drops the lines now shown.
    if (!HasSizes(connections))
    {
        FW_TRY(CreateGroup(connections));
        FW_TRY(reset());
    }
    // A separate group, so a change of lines per particle leaves the grid alone. It needs no reset
    // after creation, because the hashes and counts are cleared below at each update and the scan
    // writes the indices.
    const std::initializer_list<BufferSize> grid = {
        {&m_particleGridHashBuffer, sizes.entryCount, "m_particleGridHashBuffer.create(entryCount)"},
        {&m_particleGridCountBuffer, sizes.entryCount, "m_particleGridCountBuffer.create(entryCount)"},
        {&m_particleGridIndexBuffer, sizes.entryCount, "m_particleGridIndexBuffer.create(entryCount)"}};
    if (!HasSizes(grid))
        FW_TRY(CreateGroup(grid));

    const UInt32 emitterMask = resolveEmitterMask();
    // One command slot serves the whole method: it is filled first for the grid passes and later
    // again for the connect pass.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    Rendering::BufferRange gridRanks, gridElements;
    // The ranks and elements are needed only while this update sorts, so they come from scratch
    // memory, with 4 and 8 bytes for each particle.
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(gridRanks, maxParticleCount));
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride8>(gridElements, maxParticleCount));
    // The grid starts empty each time. Counts left from the last update would add to the new ones
    // and push the start of each later entry too far.
    if (const ErrorCode code = RenderInterface::Clear(m_particleGridHashBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleGridHashBuffer)");
    if (const ErrorCode code = RenderInterface::Clear(m_particleGridCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleGridCountBuffer)");

    // The pass resets the parameters and puts the render state back on every way out.
    ParticleLineProgram& program = g_particleLineProgram;
    const Rendering::ScopedProgramPass pass(program);
    Rendering::Kernel* count = GetKernelCountParticleLines();
    // The group count follows from the local size of the count kernel. The scatter pass reuses
    // these arguments, so both kernels must keep the same local size or scatter would cover the
    // wrong number of particles.
    if (const ErrorCode code = particleBuffers->writeDispatchArgs(dispatchCommandBuffer, count->getLocalWorkSize()[0], emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, countParticleLinesKernel.getLocalWorkSize().x, emitterMask)");
    BindParticleBuffers(program, *particleBuffers);
    program.setResource(program.ParticleGridBuffer, Range(gridRanks));
    program.setResource(program.ParticleGridElementBuffer, Range(gridElements));
    program.setResource(program.ParticleGridHashBuffer, Rendering::Whole(m_particleGridHashBuffer));
    program.setResource(program.ParticleGridCountBuffer, Rendering::Whole(m_particleGridCountBuffer));
    program.setResource(program.ParticleGridIndexBuffer, Rendering::Whole(m_particleGridIndexBuffer));
    // The floor keeps the cell size above zero, and fmax also replaces a NaN with it.
    SetValue(program, program.CellSize, std::fmax(m_cellSize, 1e-6f));
    SetValue(program, program.CellCount, sizes.cellCount);
    SetValue(program, program.EmitterMask, emitterMask);

    // The counting sort of the particles by hash entry.
    RenderInterface::s_computePipelineState = count->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    // Turns the counts into the first position of each entry: counts of 2, 0, 3 become starts of
    // 0, 2, 2. Scatter needs these starts, so it cannot run earlier.
    if (const ErrorCode code = RenderInterface::ScanExclusiveSum(m_particleGridIndexBuffer, m_particleGridCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(m_particleGridIndexBuffer, m_particleGridCountBuffer)");
    RenderInterface::s_program = &program; // the scan installed its own
    RenderInterface::s_computePipelineState = GetKernelScatterParticleLines()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");

    // The connections: aged and packed within each particle's slots, then new ones found.
    program.setResource(program.LineConnectionBuffer, Rendering::Whole(m_lineConnectionBuffer));
    program.setResource(program.LineConnectionIndexBuffer, Rendering::Whole(m_lineConnectionIndexBuffer));
    program.setResource(program.LineConnectionCountBuffer, Rendering::Whole(m_lineConnectionCountBuffer));
    program.setResource(program.LineConnectionCounterBuffer, Rendering::Whole(m_lineConnectionCounterBuffer));
    SetValue(program, program.ElapsedTime, elapsedTime);
    // The reduced number is sent, not the member: the buffers were sized with it, and a larger one
    // would lead the kernels past the end of the slots.
    SetValue(program, program.LinesPerParticle, sizes.linesPerParticle);
    SetValue(program, program.LineConnectionAlpha, m_lineConnectionAlpha);
    SetValue(program, program.LineConnectionAlphaVariance, m_lineConnectionAlphaVariance);
    SetValue(program, program.LineConnectionLife, m_lineConnectionLife);
    SetValue(program, program.LineConnectionLifeVariance, m_lineConnectionLifeVariance);
    Rendering::Kernel* connect = GetKernelConnectParticleLines();
    // Overwrites the arguments used by count and scatter, so it must stay after the scatter
    // dispatch; any earlier and scatter would run with the group count of the connect kernel.
    if (const ErrorCode code = particleBuffers->writeDispatchArgs(dispatchCommandBuffer, connect->getLocalWorkSize()[0], emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, connectParticleLinesKernel.getLocalWorkSize().x, emitterMask)");
    // Installed again after the arguments were written, as after the scan, so that the dispatches
    // below use this program.
    RenderInterface::s_program = &program;

    Rendering::Kernel* compact = GetKernelCompactParticleLines();
    RenderInterface::s_computePipelineState = compact->m_computePipelineState;
    // Compaction goes over connection slots rather than living particles, so its size is known
    // here and needs no indirect arguments. The slots can exceed what one dispatch may cover, so
    // they are split, and DispatchIndex tells the kernel which part it is working on.
    FW_TRY(ForEachChunk(sizes.maxLineConnectionCount, compact->getLocalWorkSize()[0], [&](UInt32 dispatchIndex, UInt32 numGroupsX) {
        SetValue(program, program.DispatchIndex, dispatchIndex);
        if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
        return ErrorCode(0);
    }));
    // The total that render reads must hold nothing from the last update. The clear has to come
    // before the connect pass, since after it render would find no lines to draw.
    if (const ErrorCode code = RenderInterface::Clear(m_lineConnectionCounterBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_lineConnectionCounterBuffer)");
    RenderInterface::s_computePipelineState = connect->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    return 0;
}

// Draws the connections of the last update and changes none of them, so a frame without an update
// shows the same lines again.
ErrorCode LineParticleRenderer::render(Scene& scene)
{
    // Nothing to draw before update made the connections (or while it refuses the capacity).
    if (!m_lineConnectionBuffer.isCreated() || !m_lineConnectionIndexBuffer.isCreated() || !m_lineConnectionCounterBuffer.isCreated())
        return 0;
    ParticleBuffers* particleBuffers = getParticleBuffers();
    if (particleBuffers == nullptr || !particleBuffers->isCreated())
        return 0;
    Rendering::BufferRange drawCommandBuffer;
    // Two indices make one line, and each instance is one connection.
    FW_TRY(AllocateDrawCommand(Scene::s_defaultLineMesh, 2, drawCommandBuffer));
    {
        ParticleLineProgram& program = g_particleLineProgram;
        // This pass ends with the block, before the one for the render program opens below.
        const Rendering::ScopedProgramPass pass(program);
        program.setResource(program.DrawCommandBuffer, Range(drawCommandBuffer));
        program.setResource(program.LineConnectionCounterBuffer, Rendering::Whole(m_lineConnectionCounterBuffer));
        FW_TRY(DispatchCount(GetKernelGenerateParticleLines()));
    }
    ParticleRenderProgram& program = g_particleRenderProgram;
    const Rendering::ScopedProgramPass pass(program);
    FW_TRY(bindSizeShader());
    const UInt32 height = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR).m_height;
    const Compositing::DepthOfField* depthOfField =
        m_useDepthOfField && m_system != nullptr ? Compositing::GetActiveDepthOfField(m_system->m_linkedCompositingSystem) : nullptr;
    // The same packing as for points, so lines and sprites blur alike under the same settings.
    SetValue(program, program.DoFParams, MakeDoFParams(depthOfField, m_useDepthOfField, height));
    BindParticleBuffers(program, *particleBuffers);
    program.setResource(program.LineConnectionBuffer, Rendering::Whole(m_lineConnectionBuffer));
    program.setResource(program.LineConnectionIndexBuffer, Rendering::Whole(m_lineConnectionIndexBuffer));

    // Drawn without the camera's sub-pixel jitter, like the points.
    Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
    // No cull mode is set here, unlike for the sprites, because lines have no facing.
    const Rendering::GraphicsPipelineStateDesc desc = MakeDrawDesc(GetKernelRenderLine(), m_blendMode);
    FW_TRY(InstallDrawState(desc));
    // The range holds one command, whose instance count was written by the kernel above.
    if (const ErrorCode code = RenderInterface::DrawLines(drawCommandBuffer.m_start, drawCommandBuffer.m_count); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawLines(drawCommandBuffer.m_start, drawCommandBuffer.m_count)");
    return 0;
}
} // namespace Framework::Particles
