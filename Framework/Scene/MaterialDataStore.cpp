/*
 * Keeps a GPU buffer of packed 64-byte materials in step with the materials of the listed scenes.
 * A flush packs the materials in parallel, compares each with a CPU mirror and gathers the ids
 * that differ; it then copies those ids and records into mapped ranges and dispatches a compute
 * kernel that scatters them into the buffer. The mirror is updated before the GPU work is known to
 * have succeeded, so the failure paths have to undo that. Create must have succeeded before a
 * flush, which otherwise returns an error.
 */
#include "Framework/Scene/MaterialDataStore.h"

#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Framework
{
namespace Internal
{
MaterialDataStore* MaterialDataStore::s_instance = nullptr;

namespace
{
MaterialDataStore g_materialDataStore;

// Set by the glTF import: its roughness map is a packed metallic-roughness texture.
constexpr UInt32 kMaterialFlagPackedMetallicRoughness = 1u << 1;

// NaN stays NaN: the comparisons are false for it.
float Saturate(float x)
{
    if (x < 0.0f)
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// An empty reference and a texture outside the cache both end up as NO_CACHE_INDEX, the value
// SamplesMaps tests for.
UInt32 CacheIndex(const ObjectRef<Texture>& texture)
{
    const Texture* record = texture.get();
    return record != nullptr ? record->m_cacheIndex : Texture::NO_CACHE_INDEX;
}
} // namespace

ErrorCode MaterialDataStore::Create(UInt32 count)
{
    MaterialDataStore& store = g_materialDataStore;
    // The mirror starts zeroed. A material without maps packs 0xFFFFFFFF into its texture slots,
    // so it differs from the zeroed record and is sent by its first flush.
    store.m_materials = static_cast<PackedMaterial*>(std::calloc(count, sizeof(PackedMaterial)));
    if (store.m_materials == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the materials");
    store.m_changedIds = static_cast<UInt32*>(std::calloc(count, sizeof(UInt32)));
    if (store.m_changedIds == nullptr)
    {
        std::free(store.m_materials);
        store.m_materials = nullptr;
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the material identifiers");
    }
    if (const ErrorCode code = store.m_materialBuffer.create(count))
    {
        std::free(store.m_materials);
        std::free(store.m_changedIds);
        store.m_materials = nullptr;
        store.m_changedIds = nullptr;
        return FW_FAIL(code, "Unable to create the material buffer");
    }
    // The store is published through s_instance only once both arrays and the buffer exist; the
    // failure branches above free what they had and leave s_instance as it was.
    store.m_count = count;
    s_instance = &store;
    return ERROR_CODE_NONE;
}

ErrorCode MaterialDataStore::Destroy()
{
    MaterialDataStore& store = g_materialDataStore;
    std::free(store.m_materials);
    std::free(store.m_changedIds);
    // The pointers are nulled as well as freed because s_instance stays set when destroying the
    // buffer fails. FlushDataUpdates and SamplesMaps test the arrays for null, not just the
    // instance.
    store.m_materials = nullptr;
    store.m_changedIds = nullptr;
    store.m_count = 0;
    if (const ErrorCode code = store.m_materialBuffer.destroy())
        return FW_CALL_FAILED(code, "s_instance->m_materialBuffer.destroy()");
    s_instance = nullptr;
    return ERROR_CODE_NONE;
}

// Every field has to be written, m_reserved included: UpdateMaterial passes an uninitialised
// record and then compares all 64 bytes, so a skipped field would make unchanged materials look
// changed. The order of the texture slots is part of the layout shaders read.
void MaterialDataStore::PackMaterial(PackedMaterial& packed, const Material& material)
{
    packed.m_albedo[0] = material.m_albedo.r;
    packed.m_albedo[1] = material.m_albedo.g;
    packed.m_albedo[2] = material.m_albedo.b;
    packed.m_metallicity = Saturate(material.m_metallicity);
    packed.m_emissivity[0] = material.m_emissivity.r;
    packed.m_emissivity[1] = material.m_emissivity.g;
    packed.m_emissivity[2] = material.m_emissivity.b;
    packed.m_roughness = Saturate(material.m_roughness);
    packed.m_textures[0] = CacheIndex(material.m_albedoMap);
    packed.m_textures[1] = CacheIndex(material.m_emissivityMap);
    packed.m_textures[2] = CacheIndex(material.m_metallicityMap);
    packed.m_textures[3] = CacheIndex(material.m_roughnessMap);
    packed.m_textures[4] = CacheIndex(material.m_normalMap);
    packed.m_textures[5] = CacheIndex(material.m_aoMap);
    packed.m_packedMetallicRoughness = (material.m_flags & kMaterialFlagPackedMetallicRoughness) != 0 ? 1.0f : 0.0f;
    packed.m_reserved = 0;
}

bool MaterialDataStore::SamplesMaps(UInt32 materialId)
{
    const MaterialDataStore* store = s_instance;
    if (store == nullptr || store->m_materials == nullptr)
        return true;
    if (materialId >= store->m_count)
        return false;
    const PackedMaterial& record = store->m_materials[materialId];
    // Packed records have a zero last word; the forgotten ones are all ones.
    if (record.m_reserved != 0)
        return true;
    // A record that no flush has filled is still zero from calloc. It passes the m_reserved test,
    // but its texture index 0 is not NO_CACHE_INDEX, so the answer is the cautious yes.
    for (const UInt32 texture : record.m_textures)
        if (texture != Texture::NO_CACHE_INDEX)
            return true;
    return false;
}

// Runs on several threads at once. Each call writes only the mirror record of its own material and
// the slot it took, which relies on no two materials sharing an id.
void MaterialDataStore::UpdateMaterial(UpdateContext* context, UInt32 i)
{
    const Material& material = context->m_scene->getPool<Material>().m_objects[i];
    MaterialDataStore& store = *context->m_store;
    // The id indexes the mirror, so a material without an id, or with one past the store's count,
    // is skipped and gets no GPU record.
    if (material.m_id == ObjectBase::INVALID_ID || material.m_id >= store.m_count)
        return;
    PackedMaterial packed;
    PackMaterial(packed, material);
    PackedMaterial& mirror = store.m_materials[material.m_id];
    // The comparison is by bits, not by value: a NaN that stays the same is not sent again, while
    // a change from 0.0 to -0.0 is.
    if (std::memcmp(&packed, &mirror, sizeof(packed)) == 0)
        return;
    // fetch_add gives each changed material its own slot, and nothing else is ordered by the
    // counter, so relaxed is enough. The ids land in whatever order the threads arrive. With
    // unique ids the slots stay below m_count, the size of the list.
    const UInt32 slot = context->m_changedCount->fetch_add(1, std::memory_order_relaxed);
    store.m_changedIds[slot] = material.m_id;
    mirror = packed;
}
} // namespace Internal

namespace
{
using namespace Rendering;

// Scatters the changed packed records into the material buffer.
struct MaterialProgram : ProgramDeclaration<MaterialProgram>
{
    static constexpr const char* kProgramName = "Material";
    ShaderParameterIndex MaterialDstBuffer{this, "MaterialDstBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex MaterialSrcBuffer{this, "MaterialSrcBuffer"};
    ShaderParameterIndex MaterialIdBuffer{this, "MaterialIdBuffer"};
    ShaderParameterIndex MaterialCount{this, "MaterialCount"};
};
MaterialProgram s_materialProgram;
FW_DECLARE_KERNEL(UpdateMaterials, 64, 1, 1)
} // namespace

ErrorCode Scene::FlushDataUpdates()
{
    using Framework::Internal::MaterialDataStore;
    MaterialDataStore* store = MaterialDataStore::s_instance;
    if (store == nullptr || store->m_materials == nullptr || store->m_changedIds == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The material data store was not initialized properly");

    // One counter serves all scenes, so the ids of a later scene are appended after those of the
    // earlier ones and a single dispatch covers them all.
    std::atomic<UInt32> changedCount{0};
    for (Scene* scene = g_sceneList.load(std::memory_order_acquire); scene != nullptr; scene = scene->m_next)
    {
        const UInt32 n = scene->getPool<Material>().m_count;
        MaterialDataStore::UpdateContext context = {scene, store, &changedCount};
        if (n > 0)
            ThreadPool::ParallelFor(n, 64, &MaterialDataStore::UpdateMaterial, &context);
    }
    // Reading the final count here, like passing a context that lives on the stack, depends on
    // ParallelFor returning only after its bodies have finished.
    const UInt32 changed = changedCount.load(std::memory_order_relaxed);
    if (changed == 0)
        return ERROR_CODE_NONE;

    // The mirror took the new records while they were packed; a flush that sends nothing makes
    // it forget them, so the next flush tries these records again.
    const auto forgetChanged = [store, changed] {
        // PackMaterial writes 0 to m_reserved, so a record of all ones cannot equal a packed one
        // and the next flush finds a difference. This reads m_changedIds, so it has to happen
        // before another flush refills that list.
        for (UInt32 k = 0; k < changed; ++k)
            std::memset(&store->m_materials[store->m_changedIds[k]], 0xFF, sizeof(PackedMaterial));
    };
    const BufferRange idRange = RenderInterface::AllocateConstantBuffer<Stride4>(changed);
    const BufferRange recordRange = RenderInterface::AllocateConstantBuffer<Stride64>(changed);
    auto* ids = static_cast<UInt32*>(idRange.getMappedData());
    auto* records = static_cast<PackedMaterial*>(recordRange.getMappedData());
    if (ids == nullptr || records == nullptr)
    {
        forgetChanged();
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate %u material records", changed);
    }
    for (UInt32 k = 0; k < changed; ++k)
    {
        // The two arrays run in parallel: records[k] belongs to ids[k]. With changed ids 7 and 2,
        // ids holds {7, 2} and records holds mirror records 7 and 2, for the kernel to write to
        // those places in the material buffer.
        ids[k] = store->m_changedIds[k];
        records[k] = store->m_materials[store->m_changedIds[k]];
    }

    // Taken before the program and pipeline state are replaced, so that restore() brings back what
    // the caller had set.
    const RenderStateSnapshot snapshot;
    RenderInterface::s_program = &s_materialProgram;
    Kernel* kernel = GetKernelUpdateMaterials();
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    MaterialProgram& program = s_materialProgram;
    program.setResource(program.MaterialDstBuffer, ShaderResourceAccess{&store->m_materialBuffer, nullptr, 0, 0, 0});
    program.setResource(program.MaterialSrcBuffer,
                        ShaderResourceAccess{recordRange.m_texture, nullptr, 0, recordRange.m_start, recordRange.m_count});
    program.setResource(program.MaterialIdBuffer,
                        ShaderResourceAccess{idRange.m_texture, nullptr, 0, idRange.m_start, idRange.m_count});
    program.setValue(program.MaterialCount, &changed, sizeof(changed));
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(changed);
    const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1);
    // The dispatch result is kept in a variable so that the state is restored on failure as well
    // as on success.
    snapshot.restore();
    if (code != ERROR_CODE_NONE)
    {
        forgetChanged();
        return FW_CALL_FAILED(code, "RenderInterface::Dispatch(numGroupsX, 1, 1)");
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework
