/*
 * Keeps the custom shaders of materials, dissolving meshes, terrain and procedural objects,
 * together with the constants, buffers and volumes that go with them. A registry pairs an array of
 * entries with a map from object id to either an entry index or, with kBorrowBit set, the id whose
 * shader is borrowed. Scene's functions look up an entry and pass it, null or not, through small
 * helpers that turn a missing one into null, 0 or false. Installing an entry's resources copies
 * its pointers into two global caches of fixed size. CreateShaderRegistries must succeed before
 * ids can be attached, since an entry array without room refuses them.
 */
#include "Framework/Scene/ShaderRegistries.h"

#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneConfig.h"

#include <algorithm>

namespace Framework
{
// Empties an entry in place; the slot itself stays in the registry for its next user.
void MaterialShaderEntry::reset()
{
    m_shader.destroy();
    m_constants.resize(0);
    m_userCode.clear();
}

namespace Internal
{
ShaderRegistry g_materialShaders;
ShaderRegistry g_dissolveShaders;
ShaderRegistry g_terrainShaders;
ShaderRegistry g_proceduralShaders;
// Plain pointers to resources owned elsewhere. Each installation rewrites every slot, so nothing
// from the previous one lingers.
Rendering::BufferBase* g_bufferCache[BUFFER_CACHE_SIZE] = {};
Rendering::Texture3D* g_volumeCache[VOLUME_CACHE_SIZE] = {};

namespace
{
constexpr UInt32 kNoId = 0xFFFFFFFFu;
} // namespace

// Follows borrow links until it meets an owner. If 7 borrows from 3 and 3 owns, the map holds 3
// with kBorrowBit under 7 and plain 3 under 3, so both ids give entry 3.
MaterialShaderEntry* ShaderRegistry::resolve(UInt32 id)
{
    // Assignments never close a cycle; the step bound keeps a lookup finite regardless.
    for (UInt32 steps = 0; id != kNoId && steps <= m_ids.m_capacity; ++steps)
    {
        const UInt32* value = m_ids.find(id);
        // A chain may end at an id with no record, for example after its source was detached; the
        // borrower then has no shader.
        if (value == nullptr)
            return nullptr;
        if ((*value & kBorrowBit) == 0)
            return *value < m_entries.count() ? &m_entries[*value] : nullptr;
        id = *value & ~kBorrowBit;
    }
    return nullptr;
}

// Unlike resolve, this ignores borrow links: an id that merely borrows gets null.
MaterialShaderEntry* ShaderRegistry::own(UInt32 id)
{
    const UInt32* value = id != kNoId ? m_ids.find(id) : nullptr;
    return value != nullptr && (*value & kBorrowBit) == 0 && *value < m_entries.count() ? &m_entries[*value] : nullptr;
}

bool ShaderRegistry::attach(UInt32 id)
{
    // An owner's id is also its entry index, so it has to lie inside the array.
    if (id == kNoId || id >= m_entries.count())
        return false;
    UInt32* value = m_ids.find(id);
    if (value != nullptr && (*value & kBorrowBit) == 0)
    {
        // Attaching again starts over: the old shader, constants and user code are dropped.
        m_entries[*value].reset();
        return true;
    }
    // The map can be full. Failing here leaves the entry untouched, as it is reset only after the
    // id is recorded.
    if (value == nullptr && (value = m_ids.emplace(id)) == nullptr)
        return false;
    *value = id; // an owner from now on, also when it borrowed before
    m_entries[id].reset();
    return true;
}

// Links an id to a source, replacing any earlier link. The source needs no shader yet: lookups
// give null until it gets one.
ShaderRegistry::BorrowResult ShaderRegistry::borrow(UInt32 id, UInt32 sourceId)
{
    if (id == kNoId || sourceId == kNoId)
        return BORROW_REFUSED_INVALID_ID;
    UInt32* value = m_ids.find(id);
    // An owner has to be detached first, or its entry would stay filled with no id leading to it.
    if (value != nullptr && (*value & kBorrowBit) == 0)
        return BORROW_REFUSED_OWNER;
    // Borrowing from an id that (through others) borrows from this one would make lookups loop.
    UInt32 link = sourceId;
    for (UInt32 steps = 0; steps <= m_ids.m_capacity; ++steps)
    {
        // If 5 already borrows from 4, letting 4 borrow from 5 walks from 5 to 4 and is refused.
        // Borrowing from oneself is caught on the first step.
        if (link == id)
            return BORROW_REFUSED_CYCLE;
        const UInt32* next = m_ids.find(link);
        // The chain ends at an owner or an unknown id without meeting this one, so the link is
        // harmless.
        if (next == nullptr || (*next & kBorrowBit) == 0)
            break;
        link = *next & ~kBorrowBit;
    }
    // The record is added only after the cycle test, so a refused borrow leaves the map unchanged.
    if (value == nullptr && (value = m_ids.emplace(id)) == nullptr)
        return BORROW_REFUSED_NO_ROOM;
    *value = sourceId | kBorrowBit;
    return BORROWED;
}

// Fails only for the invalid id; an id without a record counts as detached already. Ids that
// borrow from this one keep their links and find a shader again if it is attached later.
bool ShaderRegistry::detach(UInt32 id)
{
    if (id == kNoId)
        return false;
    const UInt32* value = m_ids.find(id);
    if (value == nullptr)
        return true;
    // Only an owner clears its entry; a borrower just loses its link. This has to precede the
    // removal, because value points into the map.
    if ((*value & kBorrowBit) == 0 && *value < m_entries.count())
        m_entries[*value].reset();
    m_ids.remove(id);
    return true;
}

// Sizes every registry for the combined capacity of its kind, so that an object id can serve
// directly as an entry index. The first failure ends the loop and is returned.
ErrorCode CreateShaderRegistries()
{
    struct Step
    {
        ShaderRegistry& registry;
        UInt32 capacity;
        const char* entriesText;
        const char* idsText;
    };
    const Step steps[] = {
        {g_terrainShaders, SceneConfig::MAX_MESH_COUNT_COMBINED, "Unable to create the terrain shaders",
         "Unable to create the terrain shader ids"},
        {g_dissolveShaders, SceneConfig::MAX_MESH_COUNT_COMBINED, "Unable to create the dissolve shaders",
         "Unable to create the dissolve shader ids"},
        {g_materialShaders, SceneConfig::MAX_MATERIAL_COUNT_COMBINED, "Unable to create the material shaders",
         "Unable to create the material shader ids"},
        {g_proceduralShaders, SceneConfig::MAX_PROCEDURAL_COUNT_COMBINED, "Unable to create the procedural objects",
         nullptr},
    };
    for (const Step& step : steps)
    {
        // The entry array reports an error code while the id map below reports a bool, hence the
        // two forms of test.
        if (step.registry.m_entries.resize(step.capacity) != ERROR_CODE_NONE)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "%s", step.entriesText);
        step.registry.m_ids.clear();
        // A null text marks the procedural registry, whose entries are reached by index alone and
        // need no id map.
        if (step.idsText != nullptr && !step.registry.m_ids.reserve(step.capacity))
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "%s", step.idsText);
    }
    return ERROR_CODE_NONE;
}

void DestroyShaderRegistries()
{
    // The reverse of the creation order.
    for (ShaderRegistry* registry : {&g_proceduralShaders, &g_materialShaders, &g_dissolveShaders, &g_terrainShaders})
    {
        registry->m_ids.destroy();
        registry->m_entries.resize(0);
    }
    // The caches are emptied too, so no slot keeps a pointer to a resource after shutdown.
    std::fill(std::begin(g_bufferCache), std::end(g_bufferCache), nullptr);
    std::fill(std::begin(g_volumeCache), std::end(g_volumeCache), nullptr);
}
} // namespace Internal

namespace
{
using Internal::g_dissolveShaders;
using Internal::g_materialShaders;
using Internal::g_proceduralShaders;
using Internal::g_terrainShaders;
using Internal::ShaderRegistry;

// These helpers accept null, so the Scene functions can chain them onto a failed lookup without a
// test of their own.
template <typename T>
T* DataOf(Vector<T>* list)
{
    return list != nullptr ? list->data() : nullptr;
}

template <typename T>
UInt32 CountOf(const Vector<T>* list)
{
    return list != nullptr ? list->size() : 0;
}

// False means either that there is no list or that it could not grow.
template <typename T>
bool ResizeList(Vector<T>* list, UInt32 count)
{
    return list != nullptr && list->resize(count);
}

Vector<glm::vec4>* Constants(MaterialShaderEntry* entry) { return entry != nullptr ? &entry->m_constants : nullptr; }
Vector<Rendering::BufferBase*>* Buffers(MaterialShaderEntry* entry) { return entry != nullptr ? &entry->m_buffers : nullptr; }
Vector<Rendering::Texture3D*>* Volumes(MaterialShaderEntry* entry) { return entry != nullptr ? &entry->m_volumes : nullptr; }
Rendering::Shader* ShaderOf(MaterialShaderEntry* entry) { return entry != nullptr ? &entry->m_shader : nullptr; }

// A null entry gives a count of 0, which empties both caches instead of leaving the previous
// user's resources in place.
void InstallCaches(MaterialShaderEntry* entry)
{
    Scene::SetBufferCache(DataOf(Buffers(entry)), CountOf(Buffers(entry)));
    Scene::SetVolumeCache(DataOf(Volumes(entry)), CountOf(Volumes(entry)));
}

// True when `count` is more than the slots hold: the first ones are kept.
template <typename T, UInt32 N>
bool FillCache(T* (&slots)[N], T* const* resources, UInt32 count)
{
    const UInt32 n = std::min(count, N);
    // Walks all slots, not just the filled ones: with a count of 3 the first three are set and the
    // rest become null. With a count of 0 resources is never read, so it may be null.
    for (UInt32 i = 0; i < N; ++i)
        slots[i] = i < n ? resources[i] : nullptr;
    return count > N;
}
} // namespace

// Material shaders

bool Scene::AttachMaterialShader(UInt32 id) { return g_materialShaders.attach(id); }
bool Scene::DetachMaterialShader(UInt32 id) { return g_materialShaders.detach(id); }

// Each of the two refusals a user can cause by a wrong assignment warns once per run. An invalid
// id or a full map shows only in the false result.
bool Scene::AssignMaterialShader(UInt32 id, UInt32 sourceId)
{
    static bool s_warnedOwner = false;
    static bool s_warnedCycle = false;
    const ShaderRegistry::BorrowResult result = g_materialShaders.borrow(id, sourceId);
    if (result == ShaderRegistry::BORROW_REFUSED_OWNER && !s_warnedOwner)
    {
        FW_WARN("Cannot assign a shader onto a material that is already procedural (0x%x: %s)",
                ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
        s_warnedOwner = true;
    }
    else if (result == ShaderRegistry::BORROW_REFUSED_CYCLE && !s_warnedCycle)
    {
        FW_WARN("Cannot assign a shader that borrows from this material (0x%x: %s)", ERROR_CODE_INVALID_OPERATION,
                GetErrorString(ERROR_CODE_INVALID_OPERATION));
        s_warnedCycle = true;
    }
    return result == ShaderRegistry::BORROWED;
}

// The material functions from here on resolve borrow links, so a borrowing material gets its
// source's shader and lists.
Rendering::Shader* Scene::GetMaterialShader(UInt32 id) { return ShaderOf(g_materialShaders.resolve(id)); }
bool Scene::HasMaterialShader(UInt32 id) { return g_materialShaders.resolve(id) != nullptr; }
glm::vec4* Scene::GetMaterialShaderConstants(UInt32 id) { return DataOf(Constants(g_materialShaders.resolve(id))); }
UInt32 Scene::GetMaterialShaderConstantCount(UInt32 id) { return CountOf(Constants(g_materialShaders.resolve(id))); }
bool Scene::ResizeMaterialShaderConstants(UInt32 id, UInt32 count)
{
    // Through a borrowing id this resizes the source's own list, so the change reaches everyone
    // who shares it.
    return ResizeList(Constants(g_materialShaders.resolve(id)), count);
}
Rendering::BufferBase** Scene::GetMaterialShaderBuffers(UInt32 id) { return DataOf(Buffers(g_materialShaders.resolve(id))); }
UInt32 Scene::GetMaterialShaderBufferCount(UInt32 id) { return CountOf(Buffers(g_materialShaders.resolve(id))); }
bool Scene::ResizeMaterialShaderBuffers(UInt32 id, UInt32 count)
{
    return ResizeList(Buffers(g_materialShaders.resolve(id)), count);
}
Rendering::Texture3D** Scene::GetMaterialShaderVolumes(UInt32 id) { return DataOf(Volumes(g_materialShaders.resolve(id))); }
UInt32 Scene::GetMaterialShaderVolumeCount(UInt32 id) { return CountOf(Volumes(g_materialShaders.resolve(id))); }
bool Scene::ResizeMaterialShaderVolumes(UInt32 id, UInt32 count)
{
    return ResizeList(Volumes(g_materialShaders.resolve(id)), count);
}
// A material without a shader clears both caches.
void Scene::InstallMaterialShaderCaches(UInt32 id) { InstallCaches(g_materialShaders.resolve(id)); }

// Dissolve shaders

bool Scene::AttachDissolveShader(UInt32 id) { return g_dissolveShaders.attach(id); }
bool Scene::DetachDissolveShader(UInt32 id) { return g_dissolveShaders.detach(id); }
// Dissolve lookups follow borrow links as the material ones do.
Rendering::Shader* Scene::GetDissolveShader(UInt32 id) { return ShaderOf(g_dissolveShaders.resolve(id)); }
bool Scene::HasDissolveShader(UInt32 id) { return g_dissolveShaders.resolve(id) != nullptr; }
glm::vec4* Scene::GetDissolveShaderConstants(UInt32 id) { return DataOf(Constants(g_dissolveShaders.resolve(id))); }
UInt32 Scene::GetDissolveShaderConstantCount(UInt32 id) { return CountOf(Constants(g_dissolveShaders.resolve(id))); }
bool Scene::ResizeDissolveShaderConstants(UInt32 id, UInt32 count)
{
    return ResizeList(Constants(g_dissolveShaders.resolve(id)), count);
}

// Terrain shaders

bool Scene::AttachTerrainShader(UInt32 id) { return g_terrainShaders.attach(id); }
bool Scene::DetachTerrainShader(UInt32 id) { return g_terrainShaders.detach(id); }
// Terrain lookups accept owners only and never follow a link.
Rendering::Shader* Scene::GetTerrainShader(UInt32 id) { return ShaderOf(g_terrainShaders.own(id)); }
glm::vec4* Scene::GetTerrainShaderConstants(UInt32 id) { return DataOf(Constants(g_terrainShaders.own(id))); }
bool Scene::ResizeTerrainShaderConstants(UInt32 id, UInt32 count)
{
    return ResizeList(Constants(g_terrainShaders.own(id)), count);
}

// Procedural shaders

MaterialShaderEntry* Scene::GetProceduralShaderEntry(UInt32 id)
{
    // The id indexes the entries directly, with no attach step before it. The invalid id fails the
    // bound test and gives null.
    return id < g_proceduralShaders.m_entries.count() ? &g_proceduralShaders.m_entries[id] : nullptr;
}

void Scene::ReleaseProceduralShader(UInt32 id)
{
    // The entry is emptied before the id returns to the pool, so the next object given this id
    // does not inherit the old shader.
    if (MaterialShaderEntry* entry = GetProceduralShaderEntry(id))
        entry->reset();
    GetObjectIdPool<Procedural>().release(id);
}

void Scene::InstallProceduralShaderCaches(const ObjectRef<Procedural>& procedural)
{
    // A dead reference ends up as a null entry, and so empties both caches.
    const Procedural* record = procedural.get();
    InstallCaches(record != nullptr ? GetProceduralShaderEntry(record->m_id) : nullptr);
}

// Caches

void Scene::SetBufferCache(Rendering::BufferBase* const* buffers, UInt32 count)
{
    static bool s_warned = false;
    // FillCache must stay the first operand: it does the copying, and behind the flag it would
    // stop running after the first warning.
    if (FillCache(Internal::g_bufferCache, buffers, count) && !s_warned)
    {
        FW_WARN("Cannot have more than %u buffers within the buffer cache, output will be corrupted (0x%x: %s)",
                Internal::BUFFER_CACHE_SIZE, ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
        s_warned = true;
    }
}

void Scene::SetVolumeCache(Rendering::Texture3D* const* volumes, UInt32 count)
{
    static bool s_warned = false;
    // As above, the fill comes before the test of the flag. This flag is separate, so each cache
    // gets its own warning.
    if (FillCache(Internal::g_volumeCache, volumes, count) && !s_warned)
    {
        FW_WARN("Cannot have more than %u buffers within the volume cache, output will be corrupted (0x%x: %s)",
                Internal::VOLUME_CACHE_SIZE, ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
        s_warned = true;
    }
}
} // namespace Framework
