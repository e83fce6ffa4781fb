#include "Framework/Rendering/RenderSegment.h"

#include "Framework/BlockPool.h"
#include "Framework/Memory.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Framework::Rendering
{
namespace
{
// One array of a list: its storage (from the scratch allocator) and capacity in records.
struct ScratchBlock
{
    void* m_storage;
    UInt32 m_capacity;
    ScratchBlock* m_next;
};

// Every block made (newest first) and the part of it not handed out yet this frame, which is
// always a tail of the full list: new blocks go in front, taking pops the free head.
struct ScratchList
{
    ScratchBlock* m_full = nullptr;
    ScratchBlock* m_free = nullptr;
};

ScratchList g_instanceArrays;
ScratchList g_segmentArrays;

void* HeapAllocate(size_t bytes) { return std::malloc(bytes); }
Internal::ScratchAllocator g_allocator = &HeapAllocate;

ScratchBlock* TakeBlock(ScratchList& list)
{
    if (ScratchBlock* block = list.m_free)
    {
        list.m_free = block->m_next;
        return block;
    }
    auto* block = static_cast<ScratchBlock*>(BlockPool<ScratchBlock>::Allocate());
    if (block == nullptr)
        return nullptr;
    *block = {nullptr, 0, list.m_full};
    list.m_full = block;
    return block;
}

// Replaces the block's storage by one of `capacity` records of `recordSize` bytes; the old
// storage stays when the heap refuses.
bool ReplaceStorage(ScratchBlock& block, UInt64 capacity, size_t recordSize)
{
    if (capacity > 0xFFFFFFFFu)
        return false;
    void* storage = g_allocator(static_cast<size_t>(capacity) * recordSize);
    if (storage == nullptr)
        return false;
    std::free(block.m_storage);
    block.m_storage = storage;
    block.m_capacity = static_cast<UInt32>(capacity);
    return true;
}

RenderInstance* TakeInstances(UInt32 count, UInt64 grownCapacity)
{
    ScratchBlock* block = TakeBlock(g_instanceArrays);
    if (block == nullptr)
        return nullptr;
    if (block->m_capacity < count && !ReplaceStorage(*block, grownCapacity, sizeof(RenderInstance)))
        return nullptr;
    return static_cast<RenderInstance*>(block->m_storage);
}

void ReleaseList(ScratchList& list)
{
    for (ScratchBlock* block = list.m_full; block != nullptr;)
    {
        ScratchBlock* next = block->m_next;
        std::free(block->m_storage);
        BlockPool<ScratchBlock>::Release(block);
        block = next;
    }
    list = ScratchList();
}

const MaterialShaderEntry* Usable(const MaterialShaderEntry* entry)
{
    return entry != nullptr && !entry->m_shader.isEmpty() && entry->m_shader.m_sourceText != nullptr ? entry : nullptr;
}

// The keys of the draw order, gathered once per instance so the sort compares plain words. The
// last two only break ties: the instance's id, then its place in the capture, so records of one run
// are drawn in the same order on every run however the capture's workers filled the array (two
// coplanar faces keep the depth test's winner).
struct DrawKey
{
    UInt64 m_pass; // bit 32: the pass lacks RENDER_PASS_FLAG_GBUFFER; low word: its index
    std::uintptr_t m_dissolve;
    std::uintptr_t m_material;
    std::uintptr_t m_terrain;
    // 1 when the material samples maps: the runs without compile the shading without them.
    UInt32 m_materialMaps;
    UInt32 m_doubleSided;
    UInt32 m_mirrored; // drawn with clockwise front faces, so in runs of their own
    UInt32 m_instanceId; // the scene's id (-1: none, as particle meshes have)
    UInt32 m_instance;   // position before the sort

    bool sameRun(const DrawKey& other) const
    {
        return m_pass == other.m_pass && m_dissolve == other.m_dissolve && m_material == other.m_material &&
               m_materialMaps == other.m_materialMaps && m_terrain == other.m_terrain &&
               m_doubleSided == other.m_doubleSided && m_mirrored == other.m_mirrored;
    }
    bool operator<(const DrawKey& other) const
    {
        if (m_pass != other.m_pass)
            return m_pass < other.m_pass;
        if (m_dissolve != other.m_dissolve)
            return m_dissolve < other.m_dissolve;
        if (m_material != other.m_material)
            return m_material < other.m_material;
        if (m_materialMaps != other.m_materialMaps)
            return m_materialMaps < other.m_materialMaps;
        if (m_terrain != other.m_terrain)
            return m_terrain < other.m_terrain;
        if (m_doubleSided != other.m_doubleSided)
            return m_doubleSided < other.m_doubleSided;
        if (m_mirrored != other.m_mirrored)
            return m_mirrored < other.m_mirrored;
        if (m_instanceId != other.m_instanceId)
            return m_instanceId < other.m_instanceId;
        return m_instance < other.m_instance;
    }
};

DrawKey MakeDrawKey(const RenderInstance& instance, UInt32 position)
{
    // An index past the registry (node data) draws with the default pass, never a null one.
    const RenderPass* pass = RenderPass::GetRenderPass(static_cast<UInt32>(instance.m_renderPass));
    DrawKey key;
    key.m_pass = (UInt64((pass->m_flags & RENDER_PASS_FLAG_GBUFFER) == 0) << 32) | pass->m_index;
    key.m_dissolve = reinterpret_cast<std::uintptr_t>(Internal::GetDissolveShaderEntry(instance.m_meshId));
    key.m_material = reinterpret_cast<std::uintptr_t>(Internal::GetMaterialShaderEntry(instance.m_materialId));
    key.m_materialMaps = Framework::Internal::MaterialDataStore::SamplesMaps(static_cast<UInt32>(instance.m_materialId));
    key.m_terrain = reinterpret_cast<std::uintptr_t>(Internal::GetTerrainShaderEntry(instance.m_meshId));
    key.m_doubleSided = instance.m_flags & RENDER_INSTANCE_FLAG_DOUBLE_SIDED;
    key.m_mirrored = instance.m_flags & RENDER_INSTANCE_FLAG_MIRRORED;
    key.m_instanceId = static_cast<UInt32>(instance.m_instanceId);
    key.m_instance = position;
    return key;
}

// Kept between frames: sorting allocates only when the frame has more instances than before.
HeapArray<DrawKey> g_drawKeys;

// Moves the records into key order: position k receives the record that was at
// keys[k].m_instance. Follows each cycle of the permutation once, with one record aside.
void ApplyOrder(RenderInstance* instances, DrawKey* keys, UInt32 count)
{
    for (UInt32 k = 0; k < count; ++k)
    {
        if (keys[k].m_instance == k)
            continue;
        const RenderInstance saved = instances[k];
        UInt32 j = k;
        for (;;)
        {
            const UInt32 source = keys[j].m_instance;
            keys[j].m_instance = j;
            if (source == k)
            {
                instances[j] = saved;
                break;
            }
            instances[j] = instances[source];
            j = source;
        }
    }
}

void ResetSegments(RenderSegment* segments, UInt32 from, UInt32 to)
{
    for (UInt32 i = from; i < to; ++i)
        segments[i] = {&GetTypeRecord<RenderSegment>(), 0, 0, nullptr};
}
} // namespace

namespace Internal
{
const MaterialShaderEntry* GetDissolveShaderEntry(Int32 meshId)
{
    return Usable(::Framework::Internal::g_dissolveShaders.resolve(static_cast<UInt32>(meshId)));
}

const MaterialShaderEntry* GetMaterialShaderEntry(Int32 materialId)
{
    return Usable(::Framework::Internal::g_materialShaders.resolve(static_cast<UInt32>(materialId)));
}

const MaterialShaderEntry* GetTerrainShaderEntry(Int32 meshId)
{
    return Usable(::Framework::Internal::g_terrainShaders.own(static_cast<UInt32>(meshId)));
}

bool SamplesMaterialMaps(const RenderInstance* instances, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        if (Framework::Internal::MaterialDataStore::SamplesMaps(static_cast<UInt32>(instances[i].m_materialId)))
            return true;
    return false;
}

bool IsDrawnBefore(const RenderInstance& a, const RenderInstance& b) { return MakeDrawKey(a, 0) < MakeDrawKey(b, 0); }

RenderInstance* AllocateRenderInstancesWithSlack(UInt32 count)
{
    count = std::max(count, 1u);
    return TakeInstances(count, UInt64(count) + (UInt64(count) + 1) / 2);
}

void SetScratchAllocator(ScratchAllocator allocator) { g_allocator = allocator != nullptr ? allocator : &HeapAllocate; }
} // namespace Internal

RenderInstance* AllocateRenderInstances(UInt32 count)
{
    count = std::max(count, 1u);
    return TakeInstances(count, count);
}

RenderSegment* BuildRenderSegments(RenderInstance* instances, UInt32 count, UInt32& segmentCount)
{
    segmentCount = 0;
    if (count == 0 || instances == nullptr)
        return nullptr;
    ScratchBlock* block = TakeBlock(g_segmentArrays);
    if (block == nullptr)
        return nullptr;
    const UInt32 passCount = std::max(RenderPass::GetRenderPassCount(), 1u);
    if (block->m_capacity < passCount)
    {
        if (!ReplaceStorage(*block, passCount, sizeof(RenderSegment)))
            return nullptr;
        ResetSegments(static_cast<RenderSegment*>(block->m_storage), 0, passCount);
    }

    // Keys from a table kept between frames; without room for it the records are sorted by the
    // same order directly, only more slowly.
    DrawKey* keys = nullptr;
    if (g_drawKeys.count() >= count || g_drawKeys.resize(std::max(count, g_drawKeys.count() * 2)) == 0)
        keys = g_drawKeys.data();
    if (keys != nullptr)
    {
        for (UInt32 i = 0; i < count; ++i)
            keys[i] = MakeDrawKey(instances[i], i);
        std::sort(keys, keys + count);
        ApplyOrder(instances, keys, count);
    }
    else
        std::sort(instances, instances + count, Internal::IsDrawnBefore);

    auto* segments = static_cast<RenderSegment*>(block->m_storage);
    DrawKey open = keys != nullptr ? keys[0] : MakeDrawKey(instances[0], 0);
    segments[0] = {&GetTypeRecord<RenderSegment>(), 0, 1, RenderPass::GetRenderPass(UInt32(open.m_pass))};
    UInt32 built = 1;
    for (UInt32 i = 1; i < count; ++i)
    {
        const DrawKey key = keys != nullptr ? keys[i] : MakeDrawKey(instances[i], i);
        if (key.sameRun(open))
        {
            ++segments[built - 1].m_count;
            continue;
        }
        if (built == block->m_capacity)
        {
            const UInt64 capacity = UInt64(block->m_capacity) + (block->m_capacity + 1) / 2;
            void* storage = capacity <= 0xFFFFFFFFu ? g_allocator(static_cast<size_t>(capacity) * sizeof(RenderSegment)) : nullptr;
            if (storage == nullptr)
            {
                FW_FAIL(ERROR_CODE_OUT_OF_MEMORY,
                        "Unable to grow the render segments past %u: instances %u to %u are not drawn", built, i,
                        count - 1);
                break;
            }
            std::memcpy(storage, segments, sizeof(RenderSegment) * built);
            std::free(block->m_storage);
            block->m_storage = storage;
            block->m_capacity = static_cast<UInt32>(capacity);
            segments = static_cast<RenderSegment*>(storage);
            ResetSegments(segments, built, block->m_capacity);
        }
        segments[built++] = {&GetTypeRecord<RenderSegment>(), i, 1, RenderPass::GetRenderPass(UInt32(key.m_pass))};
        open = key;
    }
    segmentCount = built;
    return segments;
}

void GeometryBuffer::RewindScratchArrays()
{
    g_instanceArrays.m_free = g_instanceArrays.m_full;
    g_segmentArrays.m_free = g_segmentArrays.m_full;
}

void GeometryBuffer::FreeScratchArrays()
{
    ReleaseList(g_instanceArrays);
    ReleaseList(g_segmentArrays);
    g_drawKeys.resize(0);
}
} // namespace Framework::Rendering

Framework::Rendering::RenderInstance* Framework::Scene::allocateRenderInstances()
{
    return Rendering::Internal::AllocateRenderInstancesWithSlack(m_instances.m_count);
}
