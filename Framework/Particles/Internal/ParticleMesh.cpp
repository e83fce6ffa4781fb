/*
 * Turns a list of mesh instances into GPU tables from which a kernel can pick triangles, by index
 * or in proportion to area. prepareSources collects the drawable instances on worker threads,
 * writes their draw commands and runs one of two scans; bindSources then hands the results to the
 * sampling program. Both scans share writeInstances, and the area scan adds a draw that records
 * triangle areas, a prefix sum, a count readback and an indirect pass. The tables stay in the
 * object between frames and grow on demand, while records, commands and constants are allocated on
 * every call. The order is fixed, since later passes read what earlier ones wrote.
 */
#include "Framework/Particles/Internal/ParticleMesh.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <glm/mat4x4.hpp>

#include <algorithm>

namespace Framework::Particles::Internal
{
namespace
{
using Rendering::RenderInterface;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::UseKernel;
using Rendering::Whole;

// The byte count comes from the C++ type of the argument, so that type has to match what the
// shader declares: a UInt32 sends 4 bytes.
template <typename P>
void SetValue(Rendering::Program& program, UInt32 parameter, const P& value)
{
    program.setValue(parameter, &value, sizeof(P));
}
} // namespace

// A destructor cannot return the error code, so it is dropped here; an owner that wants it calls
// destroy() first.
ParticleMesh::~ParticleMesh() { destroy(); }

// Goes through all the buffers even when one fails and returns the first failure, so an early
// error does not keep the later ones from being released. The ring state is reset along with its
// buffers, because its positions mean nothing for buffers made afterwards.
ErrorCode ParticleMesh::destroy()
{
    ErrorCode first = 0;
    const auto keep = [&first](ErrorCode code) {
        if (first == 0)
            first = code;
    };
    // The test comes before the decrement, so the body sees kBufferCount - 1 down to 0; the
    // unsigned index wraps only after the last test, when it is no longer used.
    for (UInt32 i = Rendering::AsyncReadbackState::kBufferCount; i-- > 0;)
        keep(m_asyncReadbackBuffers[i].destroy());
    keep(m_triangleIndexBuffer.destroy());
    keep(m_triangleCountBuffer.destroy());
    keep(m_triangleAreaBuffer.destroy());
    keep(m_instanceIndexBuffer.destroy());
    m_asyncReadbackState = Rendering::AsyncReadbackState();
    m_maxTriangleCount = 0;
    return first;
}

UInt32 ParticleMesh::EstimateTriangleCount(const Rendering::RenderInstance* instanceBuffer, UInt32 count)
{
    UInt64 triangles = 0;
    // A null instance buffer yields 0 whatever the count says.
    for (UInt32 i = 0; instanceBuffer != nullptr && i < count; ++i)
    {
        const Rendering::RenderInstance& instance = instanceBuffer[i];
        // With an own count of 300, a current mesh count of 360 and a capacity of 600, the
        // instance is taken at 600 indices and adds 200 triangles. A negative mesh id, or one the
        // table does not know, leaves the instance's own count.
        UInt32 indexCount = instance.m_indexCount;
        // Geometry the GPU writes may hold up to its stream's capacity this frame.
        if (instance.m_meshId >= 0)
            if (const DynamicMesh* mesh = g_dynamicMeshes.find(UInt32(instance.m_meshId)))
                indexCount = std::max({indexCount, mesh->m_current.m_indexCount, mesh->m_current.m_indexCapacity});
        triangles += indexCount / 3;
    }
    // Clamped, not truncated: a sum of 2^32 + 5 would otherwise come back as 5 and size the table
    // far too small.
    return UInt32(std::min<UInt64>(triangles, 0xFFFFFFFFu));
}

UInt32 ParticleMesh::ChooseTriangleCount(UInt32 readbackCount, UInt32 estimate)
{
    // A count the GPU wrote is data, not a promise: it sizes nothing beyond a few times what the
    // CPU expects, nor past what one storage block holds (the table keeps one element more).
    const UInt64 bound = std::min<UInt64>(UInt64(estimate) * kMaxEstimateFactor, kMaxTriangleCount - 1);
    // For an estimate of 1000 the bound is 4000: a readback of 2500 gives 2500, one of 9000 gives
    // 4000, and 0 gives 1000. An estimate of 0 makes the bound 0 too, so the readback is then
    // ignored.
    const UInt64 chosen = std::max<UInt64>(std::min<UInt64>(readbackCount, bound), estimate);
    // The estimate itself may exceed the limit and pass through the max above: 40,000,000 is cut
    // to 33,554,431 here. This lets scanTriangles add its one extra element without going past
    // kMaxTriangleCount.
    return UInt32(std::min<UInt64>(chosen, kMaxTriangleCount - 1));
}

// Steps 2 to 4 of both scans: the per-instance counts and their exclusive sum. With no instance
// the count is cleared instead.
ErrorCode ParticleMesh::writeInstances(const Rendering::BufferRange& drawCommandBuffer)
{
    // Relies on the ScopedProgramPass its callers hold: the bindings made here stay in place for
    // the kernels they run next and are reset when that scope ends.
    ParticleMeshProgram& program = g_particleMeshProgram;
    const UInt32 instanceCount = drawCommandBuffer.m_count;
    program.setResource(program.DrawCommandBuffer, ToResourceAccess(drawCommandBuffer));
    program.setResource(program.InstanceIndexBuffer, Whole(m_instanceIndexBuffer));
    program.setResource(program.TriangleCountBuffer, Whole(m_triangleCountBuffer));
    SetValue(program, program.InstanceCount, instanceCount);
    if (instanceCount > 0)
    {
        Rendering::Kernel* kernel = GetKernelWriteInstanceBuffer();
        UseKernel(kernel);
        const UInt32 numGroupsX = kernel->calculateNumGroupsX(instanceCount);
        if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    }
    else if (const ErrorCode code = RenderInterface::Clear(m_triangleCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_triangleCountBuffer)");
    // Summed in place: counts 2, 5, 3 become the first triangles 0, 2, 7. Elements left over from
    // a frame with more instances lie behind the current ones and cannot change the sums in front
    // of them.
    if (m_instanceIndexBuffer.isCreated())
        if (const ErrorCode code = RenderInterface::ScanExclusiveSum(m_instanceIndexBuffer, m_instanceIndexBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(m_instanceIndexBuffer, m_instanceIndexBuffer)");
    return 0;
}

ErrorCode ParticleMesh::scanInstances(const Rendering::BufferRange& drawCommandBuffer)
{
    const Rendering::ScopedProgramPass pass(g_particleMeshProgram);
    const UInt32 instanceCount = drawCommandBuffer.m_count;
    // The buffer only grows. With no instance it may not exist at all, a case that writeInstances
    // and bindSources both test for.
    if (instanceCount > 0 && (!m_instanceIndexBuffer.isCreated() || m_instanceIndexBuffer.getCapacity() < instanceCount))
        if (const ErrorCode code = m_instanceIndexBuffer.create(instanceCount); code != 0)
            return FW_CALL_FAILED(code, "m_instanceIndexBuffer.create(drawCommandBuffer.m_count)");
    if (!m_triangleCountBuffer.isCreated())
        if (const ErrorCode code = m_triangleCountBuffer.create(1); code != 0)
            return FW_CALL_FAILED(code, "m_triangleCountBuffer.create(1)");
    FW_TRY(writeInstances(drawCommandBuffer));
    // Nothing more is bound for this kernel: it runs on the resources and the InstanceCount that
    // writeInstances left set, so it has to come after that call.
    UseKernel(GetKernelWriteTriangleCount());
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    return 0;
}

ErrorCode ParticleMesh::scanTriangles(const Rendering::RenderInstance* instanceBuffer,
                                      const Rendering::BufferRange& drawCommandBuffer,
                                      const Rendering::BufferRange& meshDataBuffer)
{
    const Rendering::ScopedProgramPass pass(g_particleMeshProgram);
    ParticleMeshProgram& program = g_particleMeshProgram;
    const UInt32 instanceCount = drawCommandBuffer.m_count;

    const UInt32 estimate = EstimateTriangleCount(instanceBuffer, instanceCount);
    // Has to come before getWriteIndex() further down, because reading moves the ring. While no
    // count has come back this is 0 and the estimate alone sizes the table.
    const UInt32 readbackCount = Rendering::GetAsyncReadbackData(m_asyncReadbackState, m_asyncReadbackBuffers);
    const UInt32 maxTriangleCount = ChooseTriangleCount(readbackCount, estimate);
    // Taken before any table is resized, so running out of command space leaves the tables as they
    // were. A failed allocation shows as a range without a buffer.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");

    if (instanceCount > 0 && (!m_instanceIndexBuffer.isCreated() || m_instanceIndexBuffer.getCapacity() < instanceCount))
        if (const ErrorCode code = m_instanceIndexBuffer.create(instanceCount); code != 0)
            return FW_CALL_FAILED(code, "m_instanceIndexBuffer.create(drawCommandBuffer.m_count)");
    if (!m_triangleAreaBuffer.isCreated())
        if (const ErrorCode code = m_triangleAreaBuffer.create(1); code != 0)
            return FW_CALL_FAILED(code, "m_triangleAreaBuffer.create(1)");
    if (!m_triangleCountBuffer.isCreated())
        if (const ErrorCode code = m_triangleCountBuffer.create(1); code != 0)
            return FW_CALL_FAILED(code, "m_triangleCountBuffer.create(1)");
    // The extra element receives the total: areas 2, 1, 4 in a table of four elements become 0, 2,
    // 3, 7 after the exclusive sum.
    if (!m_triangleIndexBuffer.isCreated() || m_triangleIndexBuffer.getCapacity() < UInt64(maxTriangleCount) + 1)
        if (const ErrorCode code = m_triangleIndexBuffer.create(maxTriangleCount + 1); code != 0)
            return FW_CALL_FAILED(code, "m_triangleIndexBuffer.create(maxTriangleCount)");
    // The table may be larger than this after a heavier frame; this is the limit of the current
    // scan, the same number the program gets as MaxTriangleCount.
    m_maxTriangleCount = maxTriangleCount;

    FW_TRY(writeInstances(drawCommandBuffer));

    // Every triangle's area at its instance's first triangle plus its own index. The draw writes
    // each element below the triangles that fit, so the exclusive sum needs no clearing: what
    // lies behind them reaches no sum before it, and the sum over all of them lands behind the last.
    program.setResource(program.MeshDataBuffer, ToResourceAccess(meshDataBuffer));
    program.setResource(program.TriangleAreaBuffer, Whole(m_triangleAreaBuffer));
    program.setResource(program.TriangleIndexBuffer, Whole(m_triangleIndexBuffer));
    SetValue(program, program.MaxTriangleCount, maxTriangleCount);
    // When nothing is drawn, the total area is cleared instead, as the buffer would still hold the
    // value of an earlier scan.
    if (instanceCount > 0 && maxTriangleCount > 0)
    {
        // The same kernel object serves twice: its graphics pipeline writes the areas in this
        // draw, and it is used again for the indirect compute pass at the end.
        RenderInterface::s_graphicsPipelineState = GetKernelWriteTriangleBuffer()->m_graphicsPipelineState;
        if (const ErrorCode code = RenderInterface::Submit(drawCommandBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Submit(drawCommandBuffer)");
    }
    else if (const ErrorCode code = RenderInterface::Clear(m_triangleAreaBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_triangleAreaBuffer)");
    // Also in place, so the single areas are gone afterwards; one can still be had as the
    // difference of two neighbours, such as 7 - 3 = 4 for the last triangle in the example above.
    if (const ErrorCode code = RenderInterface::ScanExclusiveSum(m_triangleIndexBuffer, m_triangleIndexBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(m_triangleIndexBuffer, m_triangleIndexBuffer)");

    // The total count into the ring (read five frames later) and the arguments of the pass over
    // the triangles that fit.
    // The ring moved when it was read above, so a second scan of the frame writes the same slot.
    Rendering::StorageBuffer<UInt32>& readbackBuffer = m_asyncReadbackBuffers[m_asyncReadbackState.getWriteIndex()];
    Rendering::BufferRange readbackTarget = {&readbackBuffer, 0, 1};
    // A ring slot without a buffer gets one scratch element, so the kernel still has a valid
    // target; that count then reaches no ring buffer.
    if (!readbackBuffer.isCreated())
        FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(readbackTarget, 1));
    Rendering::Kernel* writeTriangleBufferKernel = GetKernelWriteTriangleBuffer();
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    program.setResource(program.AsyncReadbackBuffer, ToResourceAccess(readbackTarget));
    // This is the group size of the kernel to be launched, not of the one writing the arguments,
    // because an indirect command counts groups and not triangles: 1000 triangles in groups of 64
    // need 16.
    SetValue(program, program.GroupSize, writeTriangleBufferKernel->getLocalWorkSize()[0]);
    UseKernel(GetKernelWriteTriangleArgs());
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    // The command buffer is about to drive the indirect dispatch and must not stay bound as a
    // shader resource while it does.
    program.setResource(program.DispatchCommandBuffer, Rendering::ShaderResourceAccess{});
    program.setResource(program.AsyncReadbackBuffer, Rendering::ShaderResourceAccess{});

    UseKernel(writeTriangleBufferKernel);
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sources

void ParticleMesh::CollectInstance(const ObjectRef<Instance>& reference, Rendering::RenderInstance* instances,
                                   std::atomic<UInt32>& counter)
{
    const Instance* instance = reference.get();
    // An empty reference takes no slot, so the output stays packed and the final count can be
    // below the length of the list.
    if (instance == nullptr)
        return;
    // Built as a local copy first, so a rejected record uses up no slot. The opacity test below is
    // a negated comparison, which also rejects NaN.
    Rendering::RenderInstance record = Scene::MakeRenderInstance(*instance);
    // Hidden instances still serve as sources; only what has nothing to draw is left out.
    if (record.m_renderPass < 0 || !(record.m_opacity > 0.0f))
        return;
    record.m_instanceId = -1;
    // Identity matrices keep the instance's own transform out of the tables: a mesh scaled by 2
    // gets the same triangle areas as an unscaled one.
    record.m_worldMatrix = glm::mat4(1.0f);
    record.m_previousWorldMatrix = glm::mat4(1.0f);
    // The atomic add gives each thread a slot of its own; relaxed order is enough because the
    // counter only hands out indices. The order of the records can differ from that of the list.
    instances[counter.fetch_add(1, std::memory_order_relaxed)] = record;
}

namespace
{
// Carries the arguments through the thread pool's single context pointer. It sits on the stack of
// prepareSources, so it depends on ParallelFor finishing its items before it returns.
struct Collection
{
    const Vector<ObjectRef<Instance>>* m_meshes;
    ParticleMesh* m_mesh;
};

void CollectItem(Collection* collection, UInt32 index)
{
    ParticleMesh::CollectInstance(collection->m_meshes->begin()[index], collection->m_mesh->m_collectedInstances,
                                  collection->m_mesh->m_collectedCount);
}
} // namespace

ErrorCode ParticleMesh::prepareSources(const Vector<ObjectRef<Instance>>& meshes, bool byArea, bool scanEmpty,
                                       Sources& sources)
{
    // Tested up front because bindSources dereferences the store without a check.
    if (Rendering::VertexDataStore::s_instance == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");
    const UInt32 meshCount = meshes.size();
    m_collectedInstances = Rendering::AllocateRenderInstances(meshCount);
    if (m_collectedInstances == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::AllocateRenderInstances(m_meshes.size())");
    // Must be zero before the workers start: a leftover value would shift the slots and let them
    // write past the meshCount records.
    m_collectedCount.store(0, std::memory_order_relaxed);
    Collection collection{&meshes, this};
    ThreadPool::ParallelFor(meshCount, 64, CollectItem, &collection);
    sources.m_count = m_collectedCount.load(std::memory_order_relaxed);
    sources.m_instances = m_collectedInstances;
    // The member is only the workers' route to the array; from here on the pointer lives in
    // sources.
    m_collectedInstances = nullptr;
    // This is a success with both ranges still empty and the tables untouched, so a caller that
    // does not ask for scanEmpty has to check m_count before binding.
    if (sources.m_count == 0 && !scanEmpty)
        return 0;

    // One element at least, so that a pass over no source still binds its ranges.
    const UInt32 slots = std::max(sources.m_count, 1u);
    sources.m_drawCommandBuffer = RenderInterface::AllocateDrawCommands(slots);
    sources.m_meshDataBuffer = RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(slots);
    if (sources.m_drawCommandBuffer.m_count != slots || sources.m_meshDataBuffer.getMappedData() == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw commands and constants of %u instances", slots);
    // Back to the real number, since the scans take their instance count from this range: with no
    // source, one slot is allocated but m_count is 0.
    sources.m_drawCommandBuffer.m_count = sources.m_count;
    // Has to precede either scan: both bind the draw commands, and the area scan also submits them
    // and binds the 64-byte records.
    if (sources.m_count > 0)
        FW_TRY(Rendering::RenderPass::WriteDrawCommands(sources.m_drawCommandBuffer, sources.m_meshDataBuffer,
                                                        sources.m_instances));
    if (byArea)
    {
        if (const ErrorCode code = scanTriangles(sources.m_instances, sources.m_drawCommandBuffer, sources.m_meshDataBuffer);
            code != 0)
            return FW_CALL_FAILED(code, "m_particleMesh.scanTriangles(instanceBuffer, drawCommandBuffer, meshDataBuffer)");
    }
    else if (const ErrorCode code = scanInstances(sources.m_drawCommandBuffer); code != 0)
        return FW_CALL_FAILED(code, "m_particleMesh.scanInstances(drawCommandBuffer)");
    return 0;
}

// Expects a successful prepareSources that did not stop early, and no other scan in between,
// because the tables come from the object and not from sources.
void ParticleMesh::bindSources(Rendering::Program& program, const SamplingParameters& parameters, const Sources& sources) const
{
    const Rendering::VertexDataStore& store = *Rendering::VertexDataStore::s_instance;
    // A changed copy, as sources is const: a count of 0 is raised to 1, the slot prepareSources
    // allocated, so the bound range is not empty.
    Rendering::BufferRange drawCommands = sources.m_drawCommandBuffer;
    drawCommands.m_count = std::max(drawCommands.m_count, 1u);
    program.setResource(parameters.m_meshDataBuffer, ToResourceAccess(sources.m_meshDataBuffer));
    program.setResource(parameters.m_drawCommandBuffer, ToResourceAccess(drawCommands));
    // The instance table is missing until a scan has had an instance; the count buffer, which both
    // scans create, then fills the binding.
    program.setResource(parameters.m_instanceIndexBuffer, Whole(m_instanceIndexBuffer.isCreated() ? m_instanceIndexBuffer
                                                                                                 : m_triangleCountBuffer));
    program.setResource(parameters.m_triangleCountBuffer, Whole(m_triangleCountBuffer));
    // Without the area scan the triangle table keeps what it had, or is not made: the kernel then
    // samples by triangle and never reads it, but every parameter it declares is bound.
    program.setResource(parameters.m_triangleIndexBuffer,
                        Whole(m_triangleIndexBuffer.isCreated() ? static_cast<const Rendering::BufferBase&>(m_triangleIndexBuffer)
                                                                : m_triangleCountBuffer));
    program.setResource(parameters.m_indexBuffer, Whole(*store.m_indexBuffer));
    program.setResource(parameters.m_vertexBuffer, Whole(*store.m_vertexBuffer));
}
} // namespace Framework::Particles::Internal
