/*
 * Creates, finds and destroys scene objects of every kind. A new object takes an id from a
 * process-wide pool of its kind and a slot in the scene's own pool; the handle of that slot keys
 * its destroy callback and metadata. Destruction runs the callback while the record, metadata and
 * id are still in place, then releases side tables, id, metadata and slot. Scenes form a linked
 * list headed by g_sceneList, which FindOwningScene walks to match a reference to its scene.
 * NewFrame resets state shared by all scenes.
 */
#include "Framework/Scene/Scene.h"

#include "Framework/Audio/SoundImport.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Scene/ColorLUT.h"
#include "Framework/Scene/ShadowSlots.h"

#include <cstring>
#include <type_traits>

namespace Framework
{
// Constant-initialised, so a scene built by a static initialiser of another source file can
// already link itself in.
constinit std::atomic<Scene*> g_sceneList{nullptr};

namespace
{
// Constant-initialised, so they exist for scenes built by other static initialisers and
// outlive every object with a dynamic initialiser.
constinit ObjectIdPool s_objectIdPools[SCENE_OBJECT_KIND_COUNT];
// Tells the two ways into BuildObjectIdPools, the first GetObjectIdPool call and the builder's
// constructor, whether the other came first.
constinit bool s_objectIdPoolsBuilt = false;

// Fills one pool per kind. Each numbers its ids from 0, so a light and a mesh may both have id 0:
// an id means something only together with its kind.
void BuildObjectIdPools()
{
    s_objectIdPoolsBuilt = true;
    SceneObjectKinds::ForEach([]<typename T>() {
        s_objectIdPools[SceneObjectKind<T>::INDEX].create(SceneObjectKind<T>::COMBINED_CAPACITY);
    });
}

struct ObjectIdPoolsBuilder
{
    ObjectIdPoolsBuilder()
    {
        // A scene built by an earlier static initialiser may already hold ids. Building again
        // would refill the lists and hand those ids out a second time.
        if (!s_objectIdPoolsBuilt)
            BuildObjectIdPools();
    }
} s_objectIdPoolsBuilder;

// Releases what a kind keeps in side tables under an object id; true when that also gave
// the id back.
template <typename T>
bool ReleaseObjectSideData(UInt32 id)
{
    // Chosen at compile time per kind; a kind without a branch has nothing to release here.
    if constexpr (std::is_same_v<T, Emitter>)
        Internal::DestroyParticleBuffers(id);
    else if constexpr (std::is_same_v<T, LUT>)
        Internal::DestroyLutTexture(id);
    else if constexpr (std::is_same_v<T, Material>)
        Scene::DetachMaterialShader(id);
    else if constexpr (std::is_same_v<T, Mesh>)
    {
        // The id is handed out again: the next mesh must not draw with this one's snippets.
        Scene::DetachDissolveShader(id);
        Scene::DetachTerrainShader(id);
    }
    else if constexpr (std::is_same_v<T, Procedural>)
    {
        Scene::ReleaseProceduralShader(id);
        // The call above has given the id back. If the caller released it too, the id would be
        // free twice and two objects could end up sharing it.
        return true;
    }
    else if constexpr (std::is_same_v<T, Sound>)
        Internal::ReleaseSoundData(id);
    // The id is still taken, and the caller has to release it.
    return false;
}
} // namespace

// Builds the free list as an array of links in which entry i names the next free id. Ids must fit
// in Int32 because -1 marks the end. A refused capacity or failed allocation leaves the pool
// empty.
bool ObjectIdPool::create(UInt32 capacity)
{
    destroy();
    if (capacity == 0 || capacity > 0x7FFFFFFF)
        return false;
    m_next = static_cast<Int32*>(std::malloc(sizeof(Int32) * capacity));
    if (!m_next)
        return false;
    // With capacity 4 the links are 1, 2, 3, -1; from head 0 the list runs 0, 1, 2, 3.
    for (UInt32 i = 0; i < capacity; ++i)
        m_next[i] = i + 1 < capacity ? static_cast<Int32>(i + 1) : -1;
    m_capacity = capacity;
    m_head = 0;
    return true;
}

// Leaves an empty list (head -1) and may be called repeatedly, since freeing null does nothing;
// create relies on this for a pool that has no links yet.
void ObjectIdPool::destroy()
{
    std::free(m_next);
    m_next = nullptr;
    m_capacity = 0;
    m_head = -1;
}

// Builds the pools on first use, for callers that run before this file's own static initialiser.
template <typename T>
ObjectIdPool& GetObjectIdPool()
{
    if (!s_objectIdPoolsBuilt)
        BuildObjectIdPools();
    return s_objectIdPools[SceneObjectKind<T>::INDEX];
}

Scene::Scene() : m_typeRecord(&GetTypeRecord<Scene>())
{
    SceneObjectKinds::ForEach([this]<typename T>() { getPool<T>().create(SceneObjectKind<T>::CAPACITY); });
    m_next = g_sceneList.exchange(this);
}

Scene::~Scene()
{
    // Comes first, while the scene is still listed: destroy callbacks may look up its owner, and
    // destroyAt needs the pools and maps intact.
    clear();
    Scene* head = g_sceneList.load();
    if (head == this)
        g_sceneList.store(m_next);
    else
    {
        // Finds the predecessor and bridges the gap: in C, B, A, removing B makes C point to A.
        for (Scene* scene = head; scene; scene = scene->m_next)
            if (scene->m_next == this)
            {
                scene->m_next = m_next;
                break;
            }
    }
    m_next = nullptr;
    m_destroyCallbacks.clear();
    for (auto& metadata : m_objectMetadata)
        metadata.clear();
    // The pools are members, freed in reverse pool order.
}

void Scene::clear()
{
    // Within a kind this destroys dense 0, then the record that moved there from the end,
    // and so on: dense 0, the last, the one before the last, ... dense 1.
    SceneObjectKinds::ForEach([this]<typename T>() {
        SlotMap<T>& pool = getPool<T>();
        // The count is read again each round because a callback may destroy further objects of
        // this kind.
        while (pool.m_count != 0)
        {
            // Frees the shadow slot before the light's destroy callback runs; destroyAt would do
            // so only after it.
            if constexpr (std::is_same_v<T, Light>)
                ReleaseShadowMap(pool.m_objects[0].m_id);
            destroyObject(ObjectRef<T>(pool.m_denseToHandle[0], &pool));
        }
    });
}

template <typename T>
ObjectRef<T> Scene::createObject(const T* source, DestroyCallbackFunction destroyCallback, void* userData)
{
    using Kind = SceneObjectKind<T>;
    ObjectIdPool& ids = GetObjectIdPool<T>();
    // The id comes before the slot, so the full-pool branch below has to undo both the id and
    // whatever was attached under it.
    const UInt32 id = ids.take();
    if (id == ObjectIdPool::NO_ID)
        return {};
    if constexpr (std::is_same_v<T, LUT>)
        Internal::AttachLutSampler(id);

    SlotMap<T>& pool = getPool<T>();
    if (pool.isFull())
    {
        if (!ReleaseObjectSideData<T>(id))
            ids.release(id);
        FW_WARN("Unable to create object of type `%s' (0x%x: %s)", Kind::Record().m_name,
                static_cast<unsigned>(ERROR_CODE_OUT_OF_MEMORY), GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return {};
    }

    // A new emitter starts without the particles of the object that had its id before.
    if constexpr (std::is_same_v<T, Emitter>)
        Internal::DestroyParticleBuffers(id);
    const UInt32 handle = source ? pool.takeSlot(*source) : pool.takeSlot();
    // Also set on a copied record, so that two live objects never share the source's id.
    pool.resolve(handle)->m_id = id;

    if constexpr (std::is_same_v<T, Animation>)
    {
        // Replaces any callback the caller passed: an animation is always released through
        // ReleaseAnimationData.
        destroyCallback = &Scene::ReleaseAnimationData;
        userData = nullptr;
    }
    if constexpr (std::is_same_v<T, Instance>)
    {
        // An instance copied from another takes its mesh's names along, but only from a mesh
        // of this scene.
        if (source && source->m_mesh.m_slotMap == &m_meshes && source->m_mesh.isValid())
        {
            auto& meshMetadata = m_objectMetadata[SceneObjectKind<Mesh>::INDEX];
            const auto found = meshMetadata.find(source->m_mesh.m_handle);
            if (found != meshMetadata.end())
                m_objectMetadata[Kind::INDEX][handle] = found->second;
        }
    }
    // The type hash is part of the key because handles from pools of different kinds can be equal.
    if (destroyCallback)
        m_destroyCallbacks[{handle, Kind::Record().m_hash}] = {destroyCallback, userData};
    return {handle, &pool};
}

template <typename T>
void Scene::destroyObject(const ObjectRef<T>& ref)
{
    SlotMap<T>& pool = getPool<T>();
    if (ref.m_slotMap != &pool || !pool.resolve(ref.m_handle))
        return;
    destroyAt<T>(ref.m_handle);
}

// Expects a handle that resolves. The callback goes first because it receives the record and
// metadata, and it may re-enter this method for the same handle.
template <typename T>
void Scene::destroyAt(UInt32 handle)
{
    using Kind = SceneObjectKind<T>;
    SlotMap<T>& pool = getPool<T>();
    auto& metadata = m_objectMetadata[Kind::INDEX];

    const auto callback = m_destroyCallbacks.find({handle, Kind::Record().m_hash});
    if (callback != m_destroyCallbacks.end())
    {
        // Erased before the call, so a callback that destroys its own object again (or the
        // object's owner) cannot run it twice.
        const DestroyCallback call = callback->second;
        m_destroyCallbacks.erase(callback);
        ObjectMetadata none;
        const auto found = metadata.find(handle);
        call.m_callback(pool.resolve(handle), found != metadata.end() ? &found->second : &none, call.m_userData);
        // The callback may have destroyed this object or moved its record.
        if (!pool.resolve(handle))
            return;
    }

    // Read only now, through a fresh lookup: destroying other objects in the callback can move
    // this record within the pool.
    const UInt32 id = pool.resolve(handle)->m_id;
    if constexpr (std::is_same_v<T, Light>)
    {
        // The id is handed out again at once (last released, first reused): a slot left
        // behind would pass to the next light without being marked new.
        ReleaseShadowMap(id);
    }
    // Side tables are cleared before the id becomes available, so its next owner doesn't inherit
    // their contents.
    if (!ReleaseObjectSideData<T>(id))
        GetObjectIdPool<T>().release(id);
    metadata.erase(handle);
    pool.freeSlot(handle);
}

// Returns a pointer into the scene's own map, so edits through it take effect directly. Null for a
// reference of another scene, a stale handle or an object without metadata.
template <typename T>
ObjectMetadata* Scene::getObjectMetadataMap(const ObjectRef<T>& ref)
{
    SlotMap<T>& pool = getPool<T>();
    if (ref.m_slotMap != &pool || !pool.resolve(ref.m_handle))
        return nullptr;
    auto& metadata = m_objectMetadata[SceneObjectKind<T>::INDEX];
    const auto found = metadata.find(ref.m_handle);
    return found != metadata.end() ? &found->second : nullptr;
}

template <typename T>
const char* Scene::getObjectMetadata(const ObjectRef<T>& ref, MetadataKey key)
{
    const ObjectMetadata* metadata = getObjectMetadataMap(ref);
    return metadata ? metadata->get(key) : nullptr;
}

template <typename T>
void Scene::setObjectMetadata(const ObjectRef<T>& ref, const ObjectMetadata& metadata)
{
    SlotMap<T>& pool = getPool<T>();
    if (ref.m_slotMap != &pool || !pool.resolve(ref.m_handle))
        return;
    ObjectMetadata& target = m_objectMetadata[SceneObjectKind<T>::INDEX][ref.m_handle];
    // The argument may be this very entry, as obtained from getObjectMetadataMap; there is nothing
    // to copy then.
    if (&target != &metadata)
        target = metadata;
}

// A linear search with a case-sensitive comparison. If several objects share the name, which one
// comes first can change after a destruction, because the last record moves into the gap.
template <typename T>
ObjectRef<T> Scene::findObjectByName(MetadataKey key, const char* name)
{
    auto& metadata = m_objectMetadata[SceneObjectKind<T>::INDEX];
    if (!name || metadata.empty())
        return {};
    SlotMap<T>& pool = getPool<T>();
    for (UInt32 i = 0; i < pool.m_count; ++i)
    {
        const UInt32 handle = pool.m_denseToHandle[i];
        const auto found = metadata.find(handle);
        if (found == metadata.end())
            continue;
        const char* value = found->second.get(key);
        if (value && std::strcmp(value, name) == 0)
            return {handle, &pool};
    }
    return {};
}

ObjectRef<Camera> Scene::getActiveCamera()
{
    for (UInt32 i = 0; i < m_cameras.m_count; ++i)
        if ((m_cameras.m_objects[i].m_flags & (OBJECT_FLAG_HIDDEN | OBJECT_FLAG_CLONED)) == 0)
            return {m_cameras.m_denseToHandle[i], &m_cameras};
    return {};
}

// Compares pool addresses first and asks the reference whether it is valid only once a listed
// scene owns that pool, so a reference into a destroyed scene's pool isn't followed. A stale
// handle gives null.
template <typename T>
Scene* Scene::FindOwningScene(const ObjectRef<T>& ref)
{
    for (Scene* scene = g_sceneList.load(); scene; scene = scene->m_next)
        if (&scene->getPool<T>() == ref.m_slotMap)
            return ref.isValid() ? scene : nullptr;
    return nullptr;
}

// The templates are defined in this source file, so other files can link only against the kinds
// instantiated here. A new kind needs its own line below.
#define ZORVA_INSTANTIATE_SCENE_KIND(Kind)                                                             \
    template ObjectIdPool& GetObjectIdPool<Kind>();                                                  \
    template ObjectRef<Kind> Scene::createObject<Kind>(const Kind*, DestroyCallbackFunction, void*); \
    template void Scene::destroyObject<Kind>(const ObjectRef<Kind>&);                                \
    template ObjectMetadata* Scene::getObjectMetadataMap<Kind>(const ObjectRef<Kind>&);              \
    template const char* Scene::getObjectMetadata<Kind>(const ObjectRef<Kind>&, MetadataKey);        \
    template void Scene::setObjectMetadata<Kind>(const ObjectRef<Kind>&, const ObjectMetadata&);     \
    template ObjectRef<Kind> Scene::findObjectByName<Kind>(MetadataKey, const char*);                \
    template Scene* Scene::FindOwningScene<Kind>(const ObjectRef<Kind>&);

ZORVA_INSTANTIATE_SCENE_KIND(Animation)
ZORVA_INSTANTIATE_SCENE_KIND(Camera)
ZORVA_INSTANTIATE_SCENE_KIND(Curve)
ZORVA_INSTANTIATE_SCENE_KIND(Emitter)
ZORVA_INSTANTIATE_SCENE_KIND(Instance)
ZORVA_INSTANTIATE_SCENE_KIND(Light)
ZORVA_INSTANTIATE_SCENE_KIND(LUT)
ZORVA_INSTANTIATE_SCENE_KIND(Material)
ZORVA_INSTANTIATE_SCENE_KIND(Mesh)
ZORVA_INSTANTIATE_SCENE_KIND(Procedural)
ZORVA_INSTANTIATE_SCENE_KIND(Sky)
ZORVA_INSTANTIATE_SCENE_KIND(Sound)
ZORVA_INSTANTIATE_SCENE_KIND(Texture)
ZORVA_INSTANTIATE_SCENE_KIND(Transform)
ZORVA_INSTANTIATE_SCENE_KIND(Video)
#undef ZORVA_INSTANTIATE_SCENE_KIND

ErrorCode Scene::NewFrame()
{
    // Static, and acting on global lists: one call per frame serves all scenes. A second call
    // mid-frame would drop the lights already listed.
    FW_TRY(Geometry::GeometrySystem::FlushSDFCache());
    FlushDynamicMeshes();
    // The frame renderer hands out this frame's shadow, directional and area indices afresh.
    g_frameShadowLights.clear();
    g_frameDirectionalLights.clear();
    g_frameAreaLights.clear();
    return ERROR_CODE_NONE;
}
} // namespace Framework
