/*
 * Holds the one set of scratch buffers that mesh field builds share, as file-level objects reached
 * through an index. Create makes them at fixed first sizes, Grow reads their current capacities,
 * lets GrowMeshFieldScratch decide and remakes the ones that changed, and Release destroys them.
 * The tables here are indexed by MeshFieldScratchBuffer, so buffers, first capacities, strides and
 * message texts must keep the same order.
 */
#include "Framework/Procedurals/Internal/MeshField.h"

namespace Framework::Procedurals::Internal
{
namespace
{
using Rendering::Stride16;
using Rendering::Stride4;
using Rendering::Stride48;
using Rendering::StorageBuffer;

StorageBuffer<Stride4> s_voxelBuffer;
StorageBuffer<Stride16> s_subtileBuffer;
StorageBuffer<Stride48> s_triangleBuffer;
StorageBuffer<Stride16> s_triangleDataBuffer;
StorageBuffer<Stride4> s_triangleIndexBuffer;
StorageBuffer<Stride16> s_referenceBuffer;

Rendering::BufferBase* const kBuffers[MESH_FIELD_SCRATCH_COUNT] = {&s_voxelBuffer,       &s_subtileBuffer,
                                                                   &s_triangleBuffer,    &s_triangleDataBuffer,
                                                                   &s_triangleIndexBuffer, &s_referenceBuffer};
// GrowMeshFieldScratch divides the block size by this stride, so an entry smaller than the real
// element would allow too large a buffer.
static_assert(sizeof(Stride48) == kMeshFieldScratchStride[MESH_FIELD_TRIANGLES]);

const char* const kCreateTexts[MESH_FIELD_SCRATCH_COUNT] = {
    "s_voxelBuffer.create(maxVoxelCount)",         "s_subtileBuffer.create(maxSubtileCount)",
    "s_triangleBuffer.create(maxTriangleCount)",   "s_triangleDataBuffer.create(maxTriangleCount)",
    "s_triangleIndexBuffer.create(maxReferenceCount)", "s_referenceBuffer.create(maxReferenceCount)"};
const char* const kGrowTexts[MESH_FIELD_SCRATCH_COUNT] = {
    "s_voxelBuffer.create(maxVoxelCount)",          "s_subtileBuffer.create(subtileCount)",
    "s_triangleBuffer.create(triangleCount)",       "s_triangleDataBuffer.create(triangleCount)",
    "s_triangleIndexBuffer.create(referenceCount)", "s_referenceBuffer.create(referenceCount)"};
const char* const kDestroyTexts[MESH_FIELD_SCRATCH_COUNT] = {
    "s_voxelBuffer.destroy()",        "s_subtileBuffer.destroy()",       "s_triangleBuffer.destroy()",
    "s_triangleDataBuffer.destroy()", "s_triangleIndexBuffer.destroy()", "s_referenceBuffer.destroy()"};
} // namespace

// Asks the buffer that Create makes last, so a Create that stopped at an earlier one still reads
// as not created, and the next call begins again at the first buffer.
bool MeshFieldScratch::IsCreated() { return s_referenceBuffer.isCreated(); }

Rendering::BufferBase& MeshFieldScratch::Get(MeshFieldScratchBuffer buffer) { return *kBuffers[buffer]; }

ErrorCode MeshFieldScratch::Create()
{
    if (IsCreated())
        return ERROR_CODE_NONE;
    for (UInt32 i = 0; i < MESH_FIELD_SCRATCH_COUNT; ++i)
        if (const ErrorCode code = kBuffers[i]->create(kMeshFieldScratchFirstCapacity[i]); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, kCreateTexts[i]);
    return ERROR_CODE_NONE;
}

ErrorCode MeshFieldScratch::Grow(const MeshFieldNeed& need, bool& grown, bool& capped)
{
    grown = false;
    UInt32 capacity[MESH_FIELD_SCRATCH_COUNT];
    for (UInt32 i = 0; i < MESH_FIELD_SCRATCH_COUNT; ++i)
        capacity[i] = kBuffers[i]->getCapacity();
    // The capacities come from the buffers themselves, so no second record of them has to be kept
    // in step.
    const MeshFieldScratchGrowth growth = GrowMeshFieldScratch(capacity, need, Rendering::GetMaxStorageBlockSize());
    capped = growth.m_capped;
    for (UInt32 i = 0; i < MESH_FIELD_SCRATCH_COUNT; ++i)
    {
        // Only buffers whose capacity changed are remade. A failure further on ends the loop, with
        // `grown` already true if an earlier buffer was replaced.
        if (growth.m_capacity[i] == capacity[i])
            continue;
        if (const ErrorCode code = kBuffers[i]->create(growth.m_capacity[i]); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, kGrowTexts[i]);
        grown = true;
    }
    return ERROR_CODE_NONE;
}

ErrorCode MeshFieldScratch::Release()
{
    for (UInt32 i = 0; i < MESH_FIELD_SCRATCH_COUNT; ++i)
        if (const ErrorCode code = kBuffers[i]->destroy(); code != ERROR_CODE_NONE)
        {
            // A failure is reported twice, first as the buffer's own call and then as the outer
            // one, and the later buffers are left as they are.
            FW_CALL_FAILED(code, kDestroyTexts[i]);
            return FW_CALL_FAILED(code, "MeshProceduralComponent::ReleaseScratchResources()");
        }
    return ERROR_CODE_NONE;
}
} // namespace Framework::Procedurals::Internal
