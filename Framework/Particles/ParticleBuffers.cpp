/*
 * Holds the GPU storage of particle systems and keeps it in order from frame to frame. Creating a
 * system makes its buffers and clears them with a reset pass; after that compactBuffers runs a
 * chain of GPU passes that rebuild the particle lists for the emitter slots in use, and
 * writeDispatchArgs turns the resulting counts into indirect dispatches for other kernels. The CPU
 * sees the particle count only through a delayed readback. Systems sit in one table indexed by
 * emitter id, and the scratch buffers for bounds are shared between them all.
 */
#include "Framework/Particles/ParticleBuffers.h"

#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Scene/SceneConfig.h"
#include "Framework/Scene/SceneObjects.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace Framework::Particles
{
namespace
{
// The two markers share the link array with real slot indices, so both must stay above every index
// the dispenser can hold.
constexpr UInt32 kEndOfList = 0xFFFFFFFFu;
// Stored in the link of a slot that is handed out, which makes the free list also the record of
// what is allocated.
constexpr UInt32 kInUse = 0xFFFFFFFEu;
constexpr UInt32 kMaxEmitterIndexCount = EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT;
constexpr UInt32 kAllEmitters = 0xFFFFFFFFu;
// The compaction's scratch: the counts per slot in use and dead of each group of 64, scanned in
// place, and the cell behind them; beside it the cells to scan, the dead count to append to and
// the list position where this frame's births begin.
constexpr UInt32 kCompactionGroupSize = 64;
constexpr UInt32 kCompactionCountWords = 3;

using Rendering::RenderInterface;

// Passes the start and count along, because scratch and dispatch ranges are pieces of larger
// buffers; Rendering::Whole is used for buffers bound entirely.
Rendering::ShaderResourceAccess Range(const Rendering::BufferRange& range)
{
    return Rendering::ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

// The pipeline state is a single static shared by all passes, so it is set again right before each
// dispatch rather than trusted to have survived the scans and reductions in between.
ErrorCode Dispatch(Rendering::Kernel* kernel, UInt32 numGroupsX, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}

// For work whose size only the GPU knows: the index picks the command, whose group counts an
// earlier pass has written.
ErrorCode DispatchIndirect(Rendering::Kernel* kernel, UInt32 dispatchIndex, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}

// Turns a call on a system without storage into an error code before any of its buffers is bound.
ErrorCode RequireStorage(const ParticleBuffers& buffers)
{
    if (!buffers.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The particle buffers were not created");
    return 0;
}

// The emitter ids index a table of this many buffers: the emitter id pool hands out no more.
constexpr UInt32 kParticleBuffersTableSize = 2048;
// Ties the table to the scene's id pool: raising one without the other stops the build instead of
// leaving ids without an entry.
static_assert(kParticleBuffersTableSize == SceneConfig::MAX_EMITTER_COUNT_COMBINED);

// Made on first use: its thousands of buffer objects would otherwise be built at the start of
// every program that links the engine, particles or not.
ParticleBuffers* ParticleBuffersTable()
{
    // A function-local static is initialised once, even with several threads calling, and the
    // array then lives until the program exits. Pointers into it therefore stay valid as systems
    // are created and destroyed.
    static const std::unique_ptr<ParticleBuffers[]> table(new ParticleBuffers[kParticleBuffersTableSize]);
    return table.get();
}
} // namespace

// Chains all slots into a free list, 0 to 1 to 2 and so on, so the next allocations return 0, 1, 2
// in that order. Slots handed out before are forgotten, so their holders must not go on using
// them.
void EmitterIndexDispenser::reset()
{
    for (UInt32 i = 0; i + 1 < MAX_EMITTER_INDEX_COUNT; ++i)
        m_next[i] = i + 1;
    m_next[MAX_EMITTER_INDEX_COUNT - 1] = kEndOfList;
    m_head = 0;
}

Int32 EmitterIndexDispenser::allocate()
{
    // An empty list gives -1, which the caller has to check before using the result as a slot or a
    // shift.
    if (m_head == kEndOfList)
        return -1;
    const UInt32 index = m_head;
    m_head = m_next[index];
    m_next[index] = kInUse;
    return Int32(index);
}

// Puts the slot at the front of the list, so the one released last is handed out first: after
// allocating 0 and 1, releasing 0 makes the next allocation return 0 again.
void EmitterIndexDispenser::release(UInt32 index)
{
    // The range test comes first because it protects the array read; it also drops a failed
    // allocation's -1, which arrives as 0xFFFFFFFF. A second release of the same slot finds a list
    // link instead of kInUse and does nothing, which keeps the list free of cycles.
    if (index < MAX_EMITTER_INDEX_COUNT && m_next[index] == kInUse)
    {
        m_next[index] = m_head;
        m_head = index;
    }
}

UInt32 EmitterIndexDispenser::getAllocatedMask() const
{
    UInt32 mask = 0;
    // Slots 0 and 2 in use give 5. One bit per slot means the dispenser can never have more than
    // 32 of them.
    for (UInt32 i = 0; i < MAX_EMITTER_INDEX_COUNT; ++i)
        if (m_next[i] == kInUse)
            mask |= 1u << i;
    return mask;
}

ParticleEmitter::ParticleEmitter() : m_typeRecord(&GetTypeRecord<ParticleEmitter>()) {}

// Splits a large pass into several, since one dispatch may have at most 65535 groups along an
// axis. With groups of 64 a chunk is 4,194,240 items, so 5,000,000 items take 65535 groups from 0
// and then 12,590 groups from 4,194,240. The caller must have set the pipeline state; a count of 0
// dispatches nothing and succeeds.
ErrorCode ParticleDispatcher::dispatch(UInt32 count, UInt32 localWorkSizeX)
{
    if (localWorkSizeX == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "A dispatch needs groups of at least one item");
    // 64-bit arithmetic, here and in the loop counter: in 32 bits a start near the top of the
    // range would wrap when the chunk is added and the loop would not end.
    const UInt64 chunk = UInt64(localWorkSizeX) * 65535u;
    for (UInt64 start = 0; start < count; start += chunk)
    {
        // Tells the kernel where this chunk begins, since its own thread ids start from 0 in each
        // dispatch. The start is below count, so it fits 32 bits.
        const UInt32 dispatchIndex = UInt32(start);
        m_program.setValue(m_dispatchIndexParameter, &dispatchIndex, 4);
        const UInt64 items = std::min<UInt64>(count - start, chunk);
        // Rounds up so a partial group is not lost: 100 items in groups of 64 take 2 groups, which
        // is 28 invocations more than there are items.
        const UInt32 numGroupsX = UInt32((items + localWorkSizeX - 1) / localWorkSizeX);
        if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    }
    return 0;
}

// Scratch for computeAABB, shared by every system. The contents mean something only within one
// such call, and the buffers are freed by DestroyBoundsBuffers, not by a system's own destroy.
Rendering::StorageBuffer<UInt32> ParticleBuffers::s_boundsCountBuffer;
Rendering::StorageBuffer<float> ParticleBuffers::s_minBoundsXBuffer;
Rendering::StorageBuffer<float> ParticleBuffers::s_minBoundsYBuffer;
Rendering::StorageBuffer<float> ParticleBuffers::s_minBoundsZBuffer;
Rendering::StorageBuffer<float> ParticleBuffers::s_maxBoundsXBuffer;
Rendering::StorageBuffer<float> ParticleBuffers::s_maxBoundsYBuffer;
Rendering::StorageBuffer<float> ParticleBuffers::s_maxBoundsZBuffer;

ParticleBuffers::ParticleBuffers() : m_typeRecord(&GetTypeRecord<ParticleBuffers>()) {}

// The error code is dropped because a destructor has no way to return it.
ParticleBuffers::~ParticleBuffers() { destroy(); }

// Puts the CPU side back to that of a system without storage. It also gives up all emitter slots,
// which resetBuffers does not: clearing the particles keeps the slots, destroying the system frees
// them.
void ParticleBuffers::resetFields()
{
    m_currentBufferIndex = 0;
    m_aabbValid = false;
    m_resetSystem = false;
    m_sortParticles = true;
    m_temporalBlend = 0.9f;
    m_particleCount = 0;
    m_aabbEmitterMask = 0;
    m_emitterResetFlags = 0;
    m_colorShadedMask = 0;
    m_asyncReadbackState = Rendering::AsyncReadbackState();
    m_emitterIndexDispenser.reset();
    m_filteredEmitterMask = kAllEmitters;
}

UInt64 ParticleBuffers::GetCompactionWordCount(UInt32 particleCount, UInt32 emitterMask)
{
    // Rounds up to whole groups, in 64 bits so that adding 63 cannot wrap.
    const UInt64 groups = (UInt64(particleCount) + kCompactionGroupSize - 1) / kCompactionGroupSize;
    // A row per emitter in the mask plus one for the dead, and one final cell. 1000 particles and
    // 3 emitters make 16 groups, so 16 * 4 + 1 = 65 words.
    return groups * (std::popcount(emitterMask) + 1) + 1;
}

// A request above the limit is cut to the capacity with a warning and still succeeds, so later
// code must ask for the real maximum instead of remembering what it requested.
ErrorCode ParticleBuffers::create(UInt32 maxParticleCount)
{
    const UInt32 n = GetCapacity(maxParticleCount);
    if (n < maxParticleCount)
        FW_WARN("A particle system holds at most %u particles, not %u (0x%x: %s)", kMaxParticleCount, maxParticleCount,
                ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    using Rendering::BufferCreation;
    // Per-particle buffers take n elements and per-slot ones the dispenser's size. The readback
    // ring is not in this list although destroy frees it; compactBuffers copes with a ring slot
    // that does not exist yet. A buffer added here must be added to destroy as well.
    const BufferCreation creations[] = {
        {&m_positionBuffer, n, "m_positionBuffer.create(maxParticleCount)"},
        {&m_meshPositionBuffer, n, "m_meshPositionBuffer.create(maxParticleCount)"},
        {&m_initialPositionBuffer, n, "m_initialPositionBuffer.create(maxParticleCount)"},
        {&m_accelerationBuffer, n, "m_accelerationBuffer.create(maxParticleCount)"},
        {&m_velocityBuffer, n, "m_velocityBuffer.create(maxParticleCount)"},
        {&m_motionBuffer, n, "m_motionBuffer.create(maxParticleCount)"},
        {&m_ageBuffer, n, "m_ageBuffer.create(maxParticleCount)"},
        {&m_lifeBuffer, n, "m_lifeBuffer.create(maxParticleCount)"},
        {&m_emitterBuffer, n, "m_emitterBuffer.create(maxParticleCount)"},
        {&m_aabbBuffer, 1, "m_aabbBuffer.create(1)"},
        {&m_colorBuffer, n, "m_colorBuffer.create(maxParticleCount)"},
        {&m_initialColorBuffer, n, "m_initialColorBuffer.create(maxParticleCount)"},
        {&m_lightingBuffers[0], n, "m_lightingBuffers[i].create(maxParticleCount)"},
        {&m_lightingBuffers[1], n, "m_lightingBuffers[i].create(maxParticleCount)"},
        {&m_perEmitterCountBuffer, kMaxEmitterIndexCount,
         "m_perEmitterCountBuffer.create(EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT)"},
        {&m_perEmitterIndexBuffer, kMaxEmitterIndexCount,
         "m_perEmitterIndexBuffer.create(EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT)"},
        {&m_perEmitterFlagsBuffers[0], kMaxEmitterIndexCount,
         "m_perEmitterFlagsBuffers[i].create(EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT)"},
        {&m_perEmitterFlagsBuffers[1], kMaxEmitterIndexCount,
         "m_perEmitterFlagsBuffers[i].create(EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT)"},
        {&m_aliveListBuffer, n, "m_aliveListBuffer.create(maxParticleCount)"},
        {&m_aliveListCountBuffer, 1, "m_aliveListCountBuffer.create(1)"},
        {&m_nextAliveListBuffer, n, "m_nextAliveListBuffer.create(maxParticleCount)"},
        {&m_nextAliveListCountBuffer, 1, "m_nextAliveListCountBuffer.create(1)"},
        {&m_sortedAliveListBuffer, n, "m_sortedAliveListBuffer.create(maxParticleCount)"},
        {&m_deadListBuffer, n, "m_deadListBuffer.create(maxParticleCount)"},
        {&m_deadListCountBuffer, kDeadListCountWords, "m_deadListCountBuffer.create(kDeadListCountWords)"},
    };
    FW_TRY(Rendering::CreateBufferGroup(creations, UInt32(std::size(creations))));
    // New buffers hold nothing usable until the reset pass has written the lists and counts, so
    // creation is complete only when this succeeds too.
    return resetBuffers();
}

ErrorCode ParticleBuffers::destroy()
{
    // The static bounds buffers are left out on purpose: other systems may still need them.
    Rendering::BufferBase* const buffers[] = {
        &m_positionBuffer, &m_meshPositionBuffer, &m_initialPositionBuffer, &m_accelerationBuffer,
        &m_velocityBuffer, &m_motionBuffer, &m_ageBuffer, &m_lifeBuffer, &m_emitterBuffer, &m_aabbBuffer,
        &m_colorBuffer, &m_initialColorBuffer, &m_lightingBuffers[0], &m_lightingBuffers[1],
        &m_perEmitterCountBuffer, &m_perEmitterIndexBuffer, &m_perEmitterFlagsBuffers[0],
        &m_perEmitterFlagsBuffers[1], &m_aliveListBuffer, &m_aliveListCountBuffer, &m_nextAliveListBuffer,
        &m_nextAliveListCountBuffer, &m_sortedAliveListBuffer, &m_deadListBuffer, &m_deadListCountBuffer,
        &m_asyncReadbackBuffers[0], &m_asyncReadbackBuffers[1], &m_asyncReadbackBuffers[2],
        &m_asyncReadbackBuffers[3], &m_asyncReadbackBuffers[4]};
    for (Rendering::BufferBase* buffer : buffers)
        if (const ErrorCode code = buffer->destroy(); code != 0)
            return FW_CALL_FAILED(code, "buffer->destroy()");
    // Runs last, so an error returned from the loop leaves the CPU fields as they were.
    resetFields();
    return 0;
}

// Has the GPU compute the group count for a later indirect dispatch, as the CPU does not know the
// current alive counts. localWorkSizeX is the group size of the kernel that will be dispatched,
// not of the one run here; passing the wrong one covers too few or too many particles.
ErrorCode ParticleBuffers::writeDispatchArgs(Rendering::BufferRange& dispatchCommandBuffer, UInt32 localWorkSizeX,
                                             UInt32 emitterMask)
{
    if (const ErrorCode code = RequireStorage(*this); code != 0)
        return code;
    ParticleBuffersProgram& program = g_particleBuffersProgram;
    const Rendering::ScopedProgramPass pass(program);
    BindParticleBuffers(program, *this);
    program.setResource(program.DispatchCommandBuffer, Range(dispatchCommandBuffer));
    program.setValue(program.EmitterMask, &emitterMask, 4);
    program.setValue(program.GroupSize, &localWorkSizeX, 4);
    return Dispatch(GetKernelWriteParticleBuffers(), 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
}

// The passes depend on each other: the clamp writes the arguments and the cell count, the
// compaction runs from those arguments, the two scans turn counts into offsets, and the update and
// segment passes follow them. Changing the order would make a pass read values from the previous
// frame.
ErrorCode ParticleBuffers::compactBuffers(float elapsedTime)
{
    if (const ErrorCode code = RequireStorage(*this); code != 0)
        return code;
    const UInt32 allocated = m_emitterIndexDispenser.getAllocatedMask();
    const UInt32 n = getMaxParticleCount();
    // A slot nobody holds counts as reset whether it was flagged or not. With slots 0 and 2
    // allocated and a reset asked for slot 0, the low four bits are 1010 | 0001 = 1011: only slot
    // 2 carries over.
    const UInt32 resetFlags = ~allocated | m_emitterResetFlags;
    // Flipped before the buffers are bound, so the passes below treat the other buffer of each
    // pair as current.
    m_currentBufferIndex = 1 - m_currentBufferIndex;

    const Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    // The count comes from a pass recorded some frames ago, so m_particleCount trails the GPU and
    // should not be used to size this frame's work.
    m_particleCount = Rendering::GetAsyncReadbackData(m_asyncReadbackState, m_asyncReadbackBuffers);
    // A ring slot that could not be made gets this frame's count in a scratch word instead, and
    // reads as 0 five frames on.
    Rendering::BufferRange readbackTarget{&m_asyncReadbackBuffers[m_asyncReadbackState.getWriteIndex()], 0, 0};
    if (!readbackTarget.getBuffer()->isCreated())
        FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(readbackTarget, 1));
    // Sized by the slots in use. The same mask is bound as EmitterMask below, and the two must
    // agree or the rows would not fit the scratch.
    const UInt64 compactionWords = GetCompactionWordCount(n, allocated);
    Rendering::BufferRange compaction, compactionCounts;
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(compaction, UInt32(compactionWords)));
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(compactionCounts, kCompactionCountWords));

    ParticleBuffersProgram& program = g_particleBuffersProgram;
    const Rendering::ScopedProgramPass pass(program);
    const UInt32 maxEmitterIndexCount = kMaxEmitterIndexCount;
    // The compaction kernel's group size, given to the clamp because the clamp writes the
    // arguments for that kernel's indirect dispatch.
    const UInt32 groupSize = GetKernelCompactParticleBuffers()->getLocalWorkSize()[0];
    // The new current flags: the clamp clears them for this frame's passes.
    BindParticleBuffers(program, *this);
    program.setResource(program.DispatchCommandBuffer, Range(dispatchCommandBuffer));
    program.setResource(program.CompactionBuffer, Range(compaction));
    program.setResource(program.CompactionCountBuffer, Range(compactionCounts));
    program.setValue(program.MaxEmitterIndexCount, &maxEmitterIndexCount, 4);
    program.setValue(program.GroupSize, &groupSize, 4);
    program.setValue(program.EmitterMask, &allocated, 4);
    FW_TRY(Dispatch(GetKernelClampParticleBuffers(), 1, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"));
    // The command buffer is unbound before the next dispatch reads its arguments from it: it
    // cannot be a writable binding and the argument source of one dispatch at the same time.
    program.resetParameter(program.DispatchCommandBuffer);

    program.setValue(program.EmitterResetFlags, &resetFlags, 4);
    program.setValue(program.ElapsedTime, &elapsedTime, 4);
    FW_TRY(DispatchIndirect(GetKernelCompactParticleBuffers(), dispatchCommandBuffer.m_start,
                            "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)"));

    // Turns the count per slot into the position where each slot's particles begin: counts 3, 0, 5
    // give 0, 3, 3.
    if (const ErrorCode code = RenderInterface::ScanExclusiveSum(m_perEmitterIndexBuffer, m_perEmitterCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(m_perEmitterIndexBuffer, m_perEmitterCountBuffer)");
    // Over this frame's rows only: the clamp wrote how many cells they take.
    if (const ErrorCode code =
            RenderInterface::ScanExclusiveSum(RenderInterface::DATA_TYPE_UINT, compaction, compaction, &compactionCounts);
        code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(DATA_TYPE_UINT, compaction, compaction, &compactionCounts)");

    // Bound again for the update pass, because the segment pass takes its arguments from the same
    // command. It is unbound once more before that dispatch.
    program.setResource(program.DispatchCommandBuffer, Range(dispatchCommandBuffer));
    program.setResource(program.AsyncReadbackBuffer, Range(readbackTarget));
    FW_TRY(Dispatch(GetKernelUpdateParticleBuffers(), 1, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"));
    program.resetParameter(program.DispatchCommandBuffer);
    FW_TRY(DispatchIndirect(GetKernelSegmentParticleBuffers(), dispatchCommandBuffer.m_start,
                            "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)"));

    // Cleared only after every pass was recorded, so when a step above fails the requested resets
    // are still pending for the next call.
    m_emitterResetFlags = 0;
    m_colorShadedMask = 0; // the compaction cleared the flags
    m_filteredEmitterMask = kAllEmitters;
    // Bounds computed earlier describe the lists as they were before this compaction.
    m_aabbValid = false;
    return 0;
}

// Finds the box in stages: one pass counts the partial bounds, a second writes them with each axis
// in its own buffer, the reductions shrink each buffer to one value, and a last pass combines the
// six into m_aabbBuffer. It does not set m_aabbValid or m_aabbEmitterMask itself.
ErrorCode ParticleBuffers::computeAABB(UInt32 emitterMask)
{
    if (const ErrorCode code = RequireStorage(*this); code != 0)
        return code;
    const Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    const UInt32 dispatchIndex = dispatchCommandBuffer.m_start;

    const UInt32 maxBoundsCount = GetBoundsCount(getMaxParticleCount());
    // Testing the buffer created last covers them all: if creation failed halfway, this one is
    // still too small and the next call makes the whole set again. The set only grows, to suit the
    // largest system seen.
    if (s_maxBoundsZBuffer.getCapacity() < maxBoundsCount)
    {
        if (!s_boundsCountBuffer.isCreated())
            FW_TRY(s_boundsCountBuffer.create(1));
        FW_TRY(s_minBoundsXBuffer.create(maxBoundsCount));
        FW_TRY(s_minBoundsYBuffer.create(maxBoundsCount));
        FW_TRY(s_minBoundsZBuffer.create(maxBoundsCount));
        FW_TRY(s_maxBoundsXBuffer.create(maxBoundsCount));
        FW_TRY(s_maxBoundsYBuffer.create(maxBoundsCount));
        FW_TRY(s_maxBoundsZBuffer.create(maxBoundsCount));
    }

    ParticleAABBProgram& program = g_particleAABBProgram;
    const Rendering::ScopedProgramPass pass(program);
    // Belongs to the reduce kernel, whose indirect arguments the counting pass is about to write.
    const UInt32 groupSize = GetKernelReduceParticleBounds()->getLocalWorkSize()[0];
    BindParticleBuffers(program, *this);
    program.setResource(program.BoundsCountBuffer, Rendering::Whole(s_boundsCountBuffer));
    program.setResource(program.DispatchCommandBuffer, Range(dispatchCommandBuffer));
    program.setValue(program.EmitterMask, &emitterMask, 4);
    program.setValue(program.GroupSize, &groupSize, 4);
    FW_TRY(Dispatch(GetKernelCountParticleBounds(), 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)"));

    // Unbound for the same reason as in compactBuffers: the next dispatch reads its arguments from
    // this buffer.
    program.resetParameter(program.DispatchCommandBuffer);
    program.setResource(program.MinBoundsXBuffer, Rendering::Whole(s_minBoundsXBuffer));
    program.setResource(program.MinBoundsYBuffer, Rendering::Whole(s_minBoundsYBuffer));
    program.setResource(program.MinBoundsZBuffer, Rendering::Whole(s_minBoundsZBuffer));
    program.setResource(program.MaxBoundsXBuffer, Rendering::Whole(s_maxBoundsXBuffer));
    program.setResource(program.MaxBoundsYBuffer, Rendering::Whole(s_maxBoundsYBuffer));
    program.setResource(program.MaxBoundsZBuffer, Rendering::Whole(s_maxBoundsZBuffer));
    FW_TRY(DispatchIndirect(GetKernelReduceParticleBounds(), dispatchIndex, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)"));

    // Each reduction works in place. The element count comes from the GPU, so values left behind
    // by a larger system beyond that count do not enter the result.
    FW_TRY(RenderInterface::ReduceMin(s_minBoundsXBuffer, s_minBoundsXBuffer, &s_boundsCountBuffer));
    FW_TRY(RenderInterface::ReduceMin(s_minBoundsYBuffer, s_minBoundsYBuffer, &s_boundsCountBuffer));
    FW_TRY(RenderInterface::ReduceMin(s_minBoundsZBuffer, s_minBoundsZBuffer, &s_boundsCountBuffer));
    FW_TRY(RenderInterface::ReduceMax(s_maxBoundsXBuffer, s_maxBoundsXBuffer, &s_boundsCountBuffer));
    FW_TRY(RenderInterface::ReduceMax(s_maxBoundsYBuffer, s_maxBoundsYBuffer, &s_boundsCountBuffer));
    FW_TRY(RenderInterface::ReduceMax(s_maxBoundsZBuffer, s_maxBoundsZBuffer, &s_boundsCountBuffer));

    // The six bounds buffers are still set on the program from the reduce pass; only the
    // destination is new.
    program.setResource(program.AABBBuffer, Rendering::Whole(m_aabbBuffer));
    return Dispatch(GetKernelResolveParticleBounds(), 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
}

// Clears the particles on the GPU and then the matching CPU fields. The emitter slots and the
// current buffer index are kept, so emitters attached to the system stay valid.
ErrorCode ParticleBuffers::resetBuffers()
{
    if (const ErrorCode code = RequireStorage(*this); code != 0)
        return code;
    const UInt32 maxParticleCount = getMaxParticleCount();
    const UInt32 maxEmitterIndexCount = kMaxEmitterIndexCount;
    ParticleBuffersProgram& program = g_particleBuffersProgram;
    const Rendering::ScopedProgramPass pass(program);
    Rendering::Kernel* resetParticleBuffersKernel = GetKernelResetParticleBuffers();
    // Set by hand because ParticleDispatcher only sets the start index and dispatches.
    RenderInterface::s_computePipelineState = resetParticleBuffersKernel->m_computePipelineState;
    // Both flags buffers, whichever is current: the reset clears them both.
    BindParticleBuffers(program, *this);
    program.setValue(program.MaxEmitterIndexCount, &maxEmitterIndexCount, 4);
    ParticleDispatcher particleDispatcher(program, program.DispatchIndex);
    // One kernel clears both the per-particle and the per-slot buffers, so it has to cover the
    // longer of the two; with the particle count alone, a very small system would keep old data in
    // its last slots.
    if (const ErrorCode code = particleDispatcher.dispatch(std::max(maxParticleCount, maxEmitterIndexCount),
                                                           resetParticleBuffersKernel->getLocalWorkSize()[0]);
        code != 0)
        return FW_CALL_FAILED(code, "particleDispatcher.dispatch(MaxOfPair(maxParticleCount, maxEmitterIndexCount), "
                                    "resetParticleBuffersKernel.getLocalWorkSize().x)");
    // Reached only when the dispatch succeeded, so a failed reset leaves m_resetSystem as it was.
    m_resetSystem = false;
    // Counts gathered before the reset no longer describe the system, so the readback starts over
    // along with m_particleCount at 0.
    m_asyncReadbackState.restart();
    m_emitterResetFlags = 0;
    m_colorShadedMask = 0;
    m_filteredEmitterMask = kAllEmitters;
    m_particleCount = 0;
    return 0;
}

// Affects every system at once, so it must not run between the passes of a computeAABB.
void ParticleBuffers::DestroyBoundsBuffers()
{
    s_boundsCountBuffer.destroy();
    s_minBoundsXBuffer.destroy();
    s_minBoundsYBuffer.destroy();
    s_minBoundsZBuffer.destroy();
    s_maxBoundsXBuffer.destroy();
    s_maxBoundsYBuffer.destroy();
    s_maxBoundsZBuffer.destroy();
}
} // namespace Framework::Particles

namespace Framework
{
// Null for an id outside the table, so callers have to check. A non-null result says only that the
// entry exists; its storage may not have been created, which isCreated tells.
Particles::ParticleBuffers* Emitter::getParticleBuffers() const
{
    return m_id < Particles::kParticleBuffersTableSize ? &Particles::ParticleBuffersTable()[m_id] : nullptr;
}

namespace Internal
{
// Frees the GPU storage but keeps the table entry, so pointers from getParticleBuffers stay valid
// and the id can be used again. Ids outside the table are ignored, and the error code is dropped
// as there is nobody to return it to.
void DestroyParticleBuffers(UInt32 emitterId)
{
    if (emitterId < Particles::kParticleBuffersTableSize)
        Particles::ParticleBuffersTable()[emitterId].destroy();
}
} // namespace Internal
} // namespace Framework
