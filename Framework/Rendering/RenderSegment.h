#pragma once

// Render segments and the per-frame scratch arrays. The frame's render instances are sorted so
// that instances that can share one indirect multi-draw are adjacent, then cut into segments:
// maximal runs with one render pass, the same dissolve, material and terrain shader entries,
// materials that all sample maps or all sample none, the same sidedness and whether their world
// matrices mirror them. Each segment is drawn by its pass in one call.
//
// Scratch arrays of render instances and segments are handed out for the rest of the frame and
// reused, with their storage, from the next frame start on (GeometryBuffer::RewindScratchArrays);
// storage only grows, so the steady state allocates nothing. Main thread only; callers fill the
// arrays in parallel at positions they take with an atomic counter.

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

#include <cstddef>

namespace Framework
{
struct MaterialShaderEntry;
}

namespace Framework::Rendering
{
struct RenderInstance;
class RenderPass;

class RenderSegment
{
public:
    UInt32 getStart() const { return m_start; }
    UInt32 getCount() const { return m_count; }
    RenderPass* getRenderPass() const { return m_renderPass; }

    const TypeRecord* m_typeRecord;
    UInt32 m_start;  // first instance in the sorted array
    UInt32 m_count;  // at least 1
    RenderPass* m_renderPass;
};
static_assert(sizeof(RenderSegment) == 24);

// A scratch array with room for max(count, 1) records, or null when the heap refuses.
RenderInstance* AllocateRenderInstances(UInt32 count);

// Sorts `count` records in place into draw order and returns the segments of the sorted array
// (their number in `segmentCount`); null with 0 segments for no instances or when no storage can
// be had. When the segment storage cannot grow, the segments built so far are returned and the
// instances left over are reported (code 7).
RenderSegment* BuildRenderSegments(RenderInstance* instances, UInt32 count, UInt32& segmentCount);

namespace Internal
{
// The shader entries that decide a run's program variant; null for the id -1, an id without an
// entry, or an entry whose snippet was never created.
const MaterialShaderEntry* GetDissolveShaderEntry(Int32 meshId);
const MaterialShaderEntry* GetMaterialShaderEntry(Int32 materialId);
const MaterialShaderEntry* GetTerrainShaderEntry(Int32 meshId);

// Whether a material of the `count` instances samples maps: the variant a run's shading needs.
// Runs are cut so that all or none of their materials do.
bool SamplesMaterialMaps(const RenderInstance* instances, UInt32 count);

// The draw order's less-than: GBUFFER passes first, then pass index, dissolve and material entry
// (by address, none first), materials without maps first, terrain entry (by address, none
// first), single-sided before double-sided, unmirrored before mirrored; ties by instance id, so
// the order does not follow the order the records came in.
bool IsDrawnBefore(const RenderInstance& a, const RenderInstance& b);

// A scratch array of `count` records with a growing block given count + (count + 1) / 2 of them
// (the scene's array of all its instances).
RenderInstance* AllocateRenderInstancesWithSlack(UInt32 count);

// The heap behind the scratch arrays; tests replace it to refuse.
using ScratchAllocator = void* (*)(size_t bytes);
void SetScratchAllocator(ScratchAllocator allocator); // null restores the heap

// What the two lists hold: blocks made so far and their capacities, newest first.
UInt32 GetScratchBlockCount(bool segments);
} // namespace Internal
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::RenderSegment);
} // namespace Framework
