/*
 * Records the GPU build of a two-level voxel grid over a triangle stream and sizes the buffers it
 * fills. A build checks the stream, enlarges capacities that an earlier build found too small,
 * creates what is missing, then records a chain of compute passes. Each pass leaves a count in a
 * buffer, and a small argument kernel turns it into the indirect dispatch of a later pass, so the
 * CPU never learns the counts while recording. Two large buffers are used twice under different
 * names, and dispatch commands are shared between passes, so the order of the passes is part of
 * the data layout.
 */
#include "Framework/Raytracing/Brickmap.h"

#include "Framework/Raytracing/RaytracingPrograms.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/GpuPrimitives.h"

#include <algorithm>
#include <cmath>

namespace Framework::Raytracing
{
namespace
{
using namespace Rendering;
using Internal::UseKernel;
using Internal::Whole;
using Rendering::Internal::ScopedRenderState;
using Rendering::Internal::ToResourceAccess;

// Every build kernel runs 64 threads a group.
constexpr UInt32 kBuildGroupSize = 64;

// The build's dispatch commands. WriteVoxelConfig writes the first two, for the passes over the
// grid's bricks (ClearBricks, AllocateVoxels) and over the stream's triangles (WriteReferences).
// Once the voxels are allocated, the second is rewritten for the passes over the voxels; the
// third is rewritten before each pass over a list. A command rewritten once serves every pass
// over the same count, which saves a one-thread dispatch each.
enum : UInt32
{
    kBrickCommand = 0,
    kTriangleCommand = 1,
    // Shares slot 1 with the triangle command, so WriteReferences must be recorded before the slot
    // is rewritten with the voxel count. From then on the slot must keep that count for the
    // triangle-list passes and, in irregular mode, the cell pass.
    kVoxelCommand = 1,
    // Holds three counts in turn: references, brick-list entries and voxel-list entries. Each is
    // good only for the dispatch recorded right after its rewrite.
    kListCommand = 2,
    kCommandCount = 3,
};

// A count of elements of `elementSize` bytes, capped where the buffer would pass the storage
// block limit.
UInt32 CapToStorageBlock(UInt64 count, UInt32 elementSize)
{
    // With a limit of 128 MiB, for example, 16-byte elements are capped at 134217728 / 16 =
    // 8388608. The last bound keeps the narrowing cast from wrapping when the device limit is
    // larger than 32 bits can count.
    return static_cast<UInt32>(std::min<UInt64>({count, GetMaxStorageBlockSize() / elementSize, 0xFFFFFFFFu}));
}

// Said once per buffer made at the cap, not every build.
void WarnIfCapped(const char* what, UInt64 wanted, UInt32 kept, UInt64 primitiveCount)
{
    if (wanted > kept)
        FW_WARN("The brickmap's %s for %llu primitives (%llu) would pass the storage block limit; %u are kept", what,
                static_cast<unsigned long long>(primitiveCount), static_cast<unsigned long long>(wanted), kept);
}

// A buffer that is larger than needed is kept, so a stream that shrinks and grows again causes no
// new allocations. The comparison is made in 64 bits.
bool NeedsCreating(const BufferBase& buffer, UInt64 count) { return !buffer.isCreated() || buffer.getCapacity() < count; }

// The argument's type selects the overload and so the four bytes the shader receives: an integer's
// or a float's bit pattern. A plain int literal is ambiguous between the two and does not compile,
// so pass a UInt32 or a float.
void SetValue(Program& program, UInt32 index, UInt32 value) { program.setValue(index, &value, 4); }
void SetValue(Program& program, UInt32 index, float value) { program.setValue(index, &value, 4); }

// Runs one argument kernel of program "Brickmap" on the dispatch command, in its own render-state
// snapshot so the caller's program and kernel stay current; `bind` binds the kernel's inputs.
template <typename Bind>
ErrorCode RunArgumentKernel(Kernel* kernel, UInt32 groupSize, const BufferRange& dispatchCommandBuffer, Bind bind)
{
    // Declared before the parameter reset and therefore destroyed after it: the program's
    // parameters are reset first, then the caller's render state comes back, on early returns too.
    const ScopedRenderState renderState;
    Internal::BrickmapProgram& program = Internal::g_brickmapProgram;
    const Internal::ScopedParameterReset parameterReset(program);
    RenderInterface::s_program = &program;
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    SetValue(program, program.GroupSize, groupSize);
    bind(program);
    UseKernel(kernel);
    // One group is enough, since the kernel only computes the arguments of a single indirect
    // command.
    FW_TRY(RenderInterface::Dispatch(1, 1, 1));
    return 0;
}
} // namespace

BrickmapSizing ComputeBrickmapSizing(UInt64 primitiveCount, float brickDensity, float voxelCapacityScale,
                                     float voxelDensity)
{
    const float s = std::cbrt(static_cast<float>(primitiveCount) * brickDensity / 200.0f);
    // Scales both capacities with the voxel density but never below the base estimate: a density
    // of 4.8 gives 2, while 2.4 and anything lower give 1.
    const float f = std::max(voxelDensity / 2.4f, 1.0f);
    UInt32 n = 1;
    for (const float k : {10.0f, 10.0f, 2.0f})
    {
        // With the default density, c reaches 256 at about 28 million primitives; beyond that the
        // grid stops getting finer and only the reference capacity keeps growing.
        const float c = k * s;
        // Also catches a NaN or negative product of odd tuning values.
        const UInt32 count = c >= 256.0f ? 256u : c >= 1.0f ? static_cast<UInt32>(c) : 1u;
        n = std::max(n, count);
    }
    // Rounds odd counts up, 85 to 86 for example. The cap of 256 is even, so this cannot push n
    // past it, and the smallest result is 2.
    n += n % 2;

    BrickmapSizing sizing;
    sizing.m_maxBrickCount = n;
    sizing.m_maxBrickTotal = UInt64(n) * n * n;
    // Small streams can have fewer primitives than bricks, so the reference lists are sized from
    // whichever is larger.
    const float larger = static_cast<float>(std::max(sizing.m_maxBrickTotal, primitiveCount));
    sizing.m_maxReferenceCount = static_cast<UInt64>(std::ceil((f * 8.0f) * larger));
    const float voxelBase = static_cast<float>(std::max<UInt64>(sizing.m_maxBrickTotal, 64));
    // The estimate is for the bricks' voxel blocks; the extra term adds one voxel per brick, the
    // reserved one a brick falls back to when its block does not fit.
    sizing.m_maxVoxelCount =
        static_cast<UInt64>(std::ceil(((voxelCapacityScale * 32.0f) * f) * voxelBase)) + sizing.m_maxBrickTotal;
    return sizing;
}

Brickmap::Brickmap() : AccelerationStructure(&GetTypeRecord<Brickmap>()) {}

// The error code of clear is dropped, because a destructor has no way to return it.
Brickmap::~Brickmap() { clear(); }

ErrorCode Brickmap::clear()
{
    FW_TRY(m_brickBuffer.destroy());
    FW_TRY(m_brickCountBuffer.destroy());
    FW_TRY(m_brickListBuffer.destroy());
    FW_TRY(m_brickListCountBuffer.destroy());
    FW_TRY(m_voxelBuffer.destroy());
    FW_TRY(m_voxelCellBuffer.destroy());
    FW_TRY(m_voxelBrickBuffer.destroy());
    FW_TRY(m_voxelCountBuffer.destroy());
    FW_TRY(m_voxelCounterBuffer.destroy());
    FW_TRY(m_voxelListBuffer.destroy());
    FW_TRY(m_voxelListCountBuffer.destroy());
    FW_TRY(m_voxelTriangleCountBuffer.destroy());
    FW_TRY(m_voxelConfigBuffer.destroy());
    FW_TRY(m_referenceCountBuffer.destroy());
    for (StorageBuffer<UInt32>& buffer : m_asyncReadbackBuffers)
        FW_TRY(buffer.destroy());
    // With the grown capacities gone, the next build starts again from the estimate of
    // ComputeBrickmapSizing and may have to learn its real needs anew.
    m_grownReferenceCount = 0;
    m_grownVoxelCount = 0;
    m_builtTriangleStream = nullptr;
    return 0;
}

UInt64 Brickmap::getMemoryUsage() const
{
    // m_voxelTriangleBuffer and m_referenceBuffer are references to two buffers already listed
    // here, so adding them would count that memory twice.
    const BufferBase* const buffers[] = {&m_brickBuffer,        &m_brickCountBuffer,       &m_brickListBuffer,
                                         &m_brickListCountBuffer, &m_voxelBuffer,          &m_voxelCellBuffer,
                                         &m_voxelBrickBuffer,   &m_voxelCountBuffer,       &m_voxelCounterBuffer,
                                         &m_voxelListBuffer,    &m_voxelListCountBuffer,   &m_voxelTriangleCountBuffer,
                                         &m_voxelConfigBuffer,  &m_referenceCountBuffer};
    UInt64 bytes = 0;
    for (const BufferBase* buffer : buffers)
        bytes += buffer->getByteSize();
    return bytes;
}

ErrorCode Brickmap::createBuffers(UInt64 primitiveCount)
{
    // Sized from the stream's capacity, not its triangle count, which only the GPU knows at this
    // point.
    const BrickmapSizing sizing = ComputeBrickmapSizing(primitiveCount, m_brickDensity, m_voxelCapacityScale, m_voxelDensity);
    // n^3 bricks of 4 bytes stay below 64 MiB; the lists and the voxels are sized in 64 bits and
    // capped at what one storage block binds (the voxel list's 16-byte entries, and in irregular
    // mode three cell words per voxel, are the widest).
    const UInt32 maxBrickTotal = static_cast<UInt32>(sizing.m_maxBrickTotal);
    // A need read back from an earlier build overrides the estimate for good, even when the
    // stream's capacity drops later; only clear undoes it.
    const UInt64 wantedReferenceCount = std::max(sizing.m_maxReferenceCount, m_grownReferenceCount);
    const UInt64 wantedVoxelCount = std::max(sizing.m_maxVoxelCount, m_grownVoxelCount);
    // One count serves both list buffers, because the kernels get a single MaxReferenceCount for
    // them. It is capped for the wider 16-byte entries, so the 8-byte brick list fits as well.
    const UInt32 maxReferenceCount = CapToStorageBlock(wantedReferenceCount, sizeof(glm::uvec4));
    // Irregular mode stores 12 bytes of cell data per voxel, which lowers the cap: under a 128 MiB
    // limit to 11184810 voxels, against 33554432 in regular mode.
    const UInt32 maxVoxelCount = CapToStorageBlock(wantedVoxelCount, m_isIrregular ? 3 * sizeof(UInt32) : sizeof(UInt32));

    if (NeedsCreating(m_brickBuffer, maxBrickTotal))
    {
        FW_TRY(m_brickBuffer.create(maxBrickTotal));
        FW_TRY(m_brickCountBuffer.create(maxBrickTotal));
    }
    // The voxel buffer stands for its whole group: the per-voxel counts are created with it at the
    // same size, so checking one capacity covers both.
    if (NeedsCreating(m_voxelBuffer, maxVoxelCount))
    {
        WarnIfCapped("voxels", wantedVoxelCount, maxVoxelCount, primitiveCount);
        FW_TRY(m_voxelBuffer.create(maxVoxelCount));
        FW_TRY(m_voxelCountBuffer.create(maxVoxelCount));
        FW_TRY(m_voxelCounterBuffer.create(2));
    }
    if (m_isIrregular)
    {
        // Checked apart from the voxel buffer because the mode can be switched on between builds,
        // when the voxel buffer is already large enough but these two do not exist.
        if (NeedsCreating(m_voxelBrickBuffer, maxVoxelCount))
        {
            FW_TRY(m_voxelCellBuffer.create(3 * maxVoxelCount));
            FW_TRY(m_voxelBrickBuffer.create(maxVoxelCount));
        }
    }
    else if (m_voxelBrickBuffer.isCreated())
    {
        FW_TRY(m_voxelCellBuffer.destroy());
        FW_TRY(m_voxelBrickBuffer.destroy());
    }
    if (!m_voxelConfigBuffer.isCreated())
        FW_TRY(m_voxelConfigBuffer.create(1));
    // Tested on the voxel list but creates both lists together, as they must hold the same number
    // of entries.
    if (NeedsCreating(m_voxelListBuffer, maxReferenceCount))
    {
        WarnIfCapped("reference lists", wantedReferenceCount, maxReferenceCount, primitiveCount);
        FW_TRY(m_brickListBuffer.create(maxReferenceCount));
        FW_TRY(m_brickListCountBuffer.create(1));
        FW_TRY(m_voxelListBuffer.create(maxReferenceCount));
        FW_TRY(m_voxelListCountBuffer.create(1));
        FW_TRY(m_voxelTriangleCountBuffer.create(2));
        FW_TRY(m_referenceCountBuffer.create(1));
    }

    m_maxBrickCount = sizing.m_maxBrickCount;
    // These limits follow the current stream even where a larger buffer was kept: if 1 million
    // entries are wanted and 4 million are held, the kernels get 1 million. The minimum also keeps
    // the limit within what the buffer holds.
    m_maxReferenceCount = std::min(maxReferenceCount, m_brickListBuffer.getCapacity());
    m_maxVoxelCount = std::min(maxVoxelCount, m_voxelBuffer.getCapacity());
    return 0;
}

void Brickmap::growForReadBackNeeds()
{
    UInt32 needs[2] = {0, 0};
    // Without finished read-back data there is nothing to judge, and the capacities stay as they
    // are.
    if (!GetAsyncReadbackData(m_readbackCounter, m_asyncReadbackBuffers, needs, 2))
        return;
    // Compared with the limits given to the last recorded build. A need equal to its limit fitted,
    // so only a larger one counts as short.
    const bool listsShort = needs[0] > m_maxReferenceCount, voxelsShort = needs[1] > m_maxVoxelCount;
    if (!listsShort && !voxelsShort)
        return;
    // A side that was not short yields 0, which passes the comparison below and leaves its grown
    // capacity unchanged.
    const UInt64 references = listsShort ? GrowCapacityForNeed(needs[0], GetMaxStorageBlockSize() / sizeof(glm::uvec4)) : 0;
    // The limit here is that of 4-byte voxels; createBuffers applies the lower one of irregular
    // mode afterwards.
    const UInt64 voxels = voxelsShort ? GrowCapacityForNeed(needs[1], GetMaxStorageBlockSize() / sizeof(UInt32)) : 0;
    // Needs met already (read back from builds before the last growth) or at the storage-block
    // limit (said once when the buffers were made at the cap) change nothing.
    if (references <= std::max<UInt64>(m_grownReferenceCount, m_maxReferenceCount) &&
        voxels <= std::max<UInt64>(m_grownVoxelCount, m_maxVoxelCount))
        return;
    // Taking the maximum means that a late, smaller need from an older build cannot take back a
    // larger growth.
    m_grownReferenceCount = std::max(m_grownReferenceCount, references);
    m_grownVoxelCount = std::max(m_grownVoxelCount, voxels);
    FW_WARN("The brickmap could not place every triangle: its lists wanted %u entries (%u held) and its bricks %u "
            "voxels (%u held); the next builds make room for %llu and %llu",
            needs[0], m_maxReferenceCount, needs[1], m_maxVoxelCount,
            static_cast<unsigned long long>(std::max<UInt64>(m_grownReferenceCount, m_maxReferenceCount)),
            static_cast<unsigned long long>(std::max<UInt64>(m_grownVoxelCount, m_maxVoxelCount)));
}

ErrorCode Brickmap::build(const TriangleStream& triangleStream)
{
    // Exactly 2^31 primitives are still accepted; the check rejects only what lies above.
    const UInt64 primitiveCount = triangleStream.getCapacity();
    if (primitiveCount > kMaxPrimitiveCount)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Cannot have more than %u primitives in the brickmap; %llu was supplied",
                       static_cast<UInt32>(kMaxPrimitiveCount), static_cast<unsigned long long>(primitiveCount));
    if (!triangleStream.getTriangleCountBuffer().isCreated() || !triangleStream.getAABBBuffer().isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The triangle stream was not created properly");
    // Must come before createBuffers, which reads the grown capacities, and while the limits of
    // the previous build are still in place to compare the needs with.
    growForReadBackNeeds();
    FW_TRY(createBuffers(primitiveCount));

    // Allocated for this build and checked before any pass is recorded, since every pass after the
    // first dispatches from this range.
    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(kCommandCount);
    if (dispatchCommandBuffer.m_count != kCommandCount)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch commands of the brickmap build");
    // Has to stay alive across recordBuild, so that the kernels fetched and dispatched there are
    // the variant for the current mode.
    const ScopedContextSwitch irregular(Internal::g_isIrregularSwitch, m_isIrregular);
    FW_TRY(recordBuild(triangleStream, dispatchCommandBuffer));
    // Set only after all passes were recorded. The pointer is borrowed: the brickmap neither
    // copies nor owns the stream.
    m_builtTriangleStream = &triangleStream;
    return 0;
}

ErrorCode Brickmap::WriteIndirectArgs(const BufferBase& countBuffer, const BufferBase* offsetBuffer, UInt32 maxCount,
                                      UInt32 groupSize, const BufferRange& dispatchCommandBuffer, UInt32 command)
{
    // The count stays on the GPU throughout. For 1000 counted items in groups of 64 the command
    // has to ask for 16 groups, the last one partly idle. The optional offset is bound only when
    // the caller has one.
    return RunArgumentKernel(Internal::GetKernelWriteArgs(), groupSize, dispatchCommandBuffer,
                             [&](Internal::BrickmapProgram& program) {
                                 program.setResource(program.CountBuffer, Whole(countBuffer));
                                 if (offsetBuffer != nullptr)
                                     program.setResource(program.OffsetBuffer, Whole(*offsetBuffer));
                                 // Bounds the dispatch by the buffer's capacity, because a counter
                                 // can record more entries than were wanted to fit.
                                 SetValue(program, program.MaxCount, maxCount);
                                 SetValue(program, program.Command, command);
                             });
}

ErrorCode Brickmap::recordBuild(const TriangleStream& triangleStream, const BufferRange& dispatchCommandBuffer)
{
    const ScopedRenderState renderState;
    const UInt32 dispatchIndex = dispatchCommandBuffer.m_start;

    // Step 1: the grid for the stream's box and triangle count, and the commands over its bricks
    // and over the triangles.
    {
        // Ends with this block, so the configuration program is gone again before the build
        // program is made current.
        const ScopedRenderState configState;
        Internal::BrickmapProgram& program = Internal::g_brickmapProgram;
        const Internal::ScopedParameterReset parameterReset(program);
        RenderInterface::s_program = &program;
        program.setResource(program.AABBBuffer, Whole(triangleStream.getAABBBuffer()));
        program.setResource(program.TriangleCountBuffer, Whole(triangleStream.getTriangleCountBuffer()));
        program.setResource(program.VoxelConfigBuffer, Whole(m_voxelConfigBuffer));
        program.setResource(program.RWVoxelConfigBuffer, Whole(m_voxelConfigBuffer));
        program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
        // Upper bound for the triangle count that the kernel reads from the GPU buffer.
        SetValue(program, program.MaxCount, triangleStream.getCapacity());
        SetValue(program, program.MaxBrickCount, m_maxBrickCount);
        SetValue(program, program.BrickDensity, m_brickDensity);
        SetValue(program, program.GroupSize, kBuildGroupSize);
        UseKernel(Internal::GetKernelWriteVoxelConfig());
        FW_TRY(RenderInterface::Dispatch(1, 1, 1));
    }

    Internal::BrickmapBuildProgram& program = Internal::g_brickmapBuildProgram;
    const Internal::ScopedParameterReset parameterReset(program);
    RenderInterface::s_program = &program;
    program.setResource(program.BrickBuffer, Whole(m_brickBuffer));
    program.setResource(program.BrickCountBuffer, Whole(m_brickCountBuffer));
    program.setResource(program.BrickListBuffer, Whole(m_brickListBuffer));
    program.setResource(program.BrickListCountBuffer, Whole(m_brickListCountBuffer));
    program.setResource(program.VoxelBuffer, Whole(m_voxelBuffer));
    // createBuffers destroys this buffer in regular mode, so there is nothing to bind then.
    if (m_isIrregular)
        program.setResource(program.VoxelBrickBuffer, Whole(m_voxelBrickBuffer));
    program.setResource(program.VoxelCountBuffer, Whole(m_voxelCountBuffer));
    program.setResource(program.VoxelCounterBuffer, Whole(m_voxelCounterBuffer));
    program.setResource(program.VoxelListBuffer, Whole(m_voxelListBuffer));
    program.setResource(program.VoxelListCountBuffer, Whole(m_voxelListCountBuffer));
    // The same memory as BrickListBuffer. The triangle lists replace the brick list, so they may
    // be written only after WriteVoxels has consumed it.
    program.setResource(program.VoxelTriangleBuffer, Whole(m_voxelTriangleBuffer));
    program.setResource(program.VoxelTriangleCountBuffer, Whole(m_voxelTriangleCountBuffer));
    // The same memory as VoxelListBuffer. WriteBricks has to consume the references before
    // WriteVoxels puts the voxel list in their place.
    program.setResource(program.ReferenceBuffer, Whole(m_referenceBuffer));
    program.setResource(program.ReferenceCountBuffer, Whole(m_referenceCountBuffer));
    program.setResource(program.TriangleBuffer, Whole(triangleStream.getTriangleBuffer()));
    program.setResource(program.VoxelConfigBuffer, Whole(m_voxelConfigBuffer));
    program.setResource(program.BrickTexelBuffer, Whole(m_brickBuffer));
    program.setResource(program.BrickCountTexelBuffer, Whole(m_brickCountBuffer));
    program.setResource(program.BrickListTexelBuffer, Whole(m_brickListBuffer));
    program.setResource(program.VoxelTexelBuffer, Whole(m_voxelBuffer));
    program.setResource(program.VoxelCountTexelBuffer, Whole(m_voxelCountBuffer));
    program.setResource(program.VoxelListTexelBuffer, Whole(m_voxelListBuffer));
    program.setResource(program.ReferenceTexelBuffer, Whole(m_referenceBuffer));
    SetValue(program, program.MaxReferenceCount, m_maxReferenceCount);
    SetValue(program, program.MaxVoxelCount, m_maxVoxelCount);
    SetValue(program, program.VoxelDensity, m_voxelDensity);

    // Steps 2 to 10: each pass from the command written for its count by the passes before.
    UseKernel(Internal::GetKernelClearBricks());
    FW_TRY(RenderInterface::DispatchIndirect(dispatchIndex + kBrickCommand));
    // The order is fixed by the shared memory and the counters: references become brick-list
    // entries, these size the voxel blocks and then become voxel-list entries, and those become
    // the triangle lists, sorted last. An entry with a counter rewrites its command first; an
    // entry without one relies on the last rewrite of that slot. The null kernel of irregular mode
    // still needs its entry, because the voxel command it writes drives three later passes.
    const CountedPass passes[] = {
        {nullptr, 0, Internal::GetKernelWriteReferences(), nullptr, kTriangleCommand},
        {&m_referenceCountBuffer, m_maxReferenceCount, Internal::GetKernelWriteBricks(),
         "WriteIndirectArgs(m_referenceCountBuffer)", kListCommand},
        {nullptr, 0, Internal::GetKernelAllocateVoxels(), nullptr, kBrickCommand},
        // In irregular mode AllocateVoxels clears the counts itself.
        {&m_voxelCounterBuffer, m_maxVoxelCount, m_isIrregular ? nullptr : Internal::GetKernelClearVoxels(),
         "WriteIndirectArgs(m_voxelCounterBuffer)", kVoxelCommand},
        {&m_brickListCountBuffer, m_maxReferenceCount, Internal::GetKernelWriteVoxels(),
         "WriteIndirectArgs(m_brickListCountBuffer)", kListCommand},
        {nullptr, 0, Internal::GetKernelAllocateTriangleLists(), nullptr, kVoxelCommand},
        {&m_voxelListCountBuffer, m_maxReferenceCount, Internal::GetKernelWriteTriangleLists(),
         "WriteIndirectArgs(m_voxelListCountBuffer)", kListCommand},
        {nullptr, 0, Internal::GetKernelSortTriangleLists(), nullptr, kVoxelCommand},
    };
    for (const CountedPass& pass : passes)
        FW_TRY(runCountedPass(pass, dispatchCommandBuffer));

    // What the lists and voxels wanted goes to this frame's read-back buffer.
    StorageBuffer<UInt32>& readback = m_asyncReadbackBuffers[m_readbackCounter.getWriteIndex()];
    // A ring slot without a buffer skips the report; the build itself is complete either way.
    if (readback.isCreated())
    {
        // The build program is still current here, since the argument kernels ran inside their own
        // snapshots.
        program.setResource(program.RWAsyncReadbackBuffer, Whole(readback));
        UseKernel(Internal::GetKernelWriteBuildNeeds());
        FW_TRY(RenderInterface::Dispatch(1, 1, 1));
    }
    if (!m_isIrregular)
        return 0;

    // Step 11: the cells that let the trace cross empty space.
    Internal::BrickmapOptimizeProgram& optimize = Internal::g_brickmapOptimizeProgram;
    const Internal::ScopedParameterReset optimizeReset(optimize);
    // Replaces the build program for the last pass; the snapshot taken at the top of this method
    // restores the caller's on return.
    RenderInterface::s_program = &optimize;
    optimize.setResource(optimize.BrickBuffer, Whole(m_brickBuffer));
    optimize.setResource(optimize.VoxelCellBuffer, Whole(m_voxelCellBuffer));
    optimize.setResource(optimize.VoxelBrickBuffer, Whole(m_voxelBrickBuffer));
    optimize.setResource(optimize.VoxelCounterBuffer, Whole(m_voxelCounterBuffer));
    optimize.setResource(optimize.VoxelConfigBuffer, Whole(m_voxelConfigBuffer));
    optimize.setResource(optimize.VoxelCountBuffer, Whole(m_voxelCountBuffer));
    // Has no counter of its own: slot 1 still holds the voxel count written before WriteVoxels.
    FW_TRY(runCountedPass({nullptr, 0, Internal::GetKernelWriteCells(), nullptr, kVoxelCommand}, dispatchCommandBuffer));
    return 0;
}

ErrorCode Brickmap::runCountedPass(const CountedPass& pass, const BufferRange& dispatchCommandBuffer)
{
    if (pass.m_countBuffer != nullptr)
    {
        const ErrorCode code = WriteIndirectArgs(*pass.m_countBuffer, nullptr, pass.m_maxCount, kBuildGroupSize,
                                                 dispatchCommandBuffer, pass.m_command);
        // Reported by hand so that the message names the pass's own count buffer; the shared call
        // above would read the same for every pass.
        if (code != 0)
            return FW_CALL_FAILED(code, pass.m_callText);
    }
    if (pass.m_kernel == nullptr)
        return 0;
    // Selected after the rewrite, just before its dispatch. The program in use is whatever the
    // caller made current, so pass and program must belong together.
    UseKernel(pass.m_kernel);
    // m_command counts from the start of the build's range, while the dispatch takes an index that
    // includes the start.
    FW_TRY(RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start + pass.m_command));
    return 0;
}
} // namespace Framework::Raytracing
