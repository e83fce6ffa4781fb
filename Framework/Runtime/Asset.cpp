/*
 * Imports the files that assets name into a scene and keeps track of the objects that came from
 * them. Asset::load releases the earlier import, checks the path, lets the scene parse the file,
 * then finds the new objects by the file name in their metadata and records their indices. Sets
 * shared by all assets map such an index to an object reference; GetComponentData looks references
 * up there, and Asset::release uses the asset's own indices to destroy the objects and drop the
 * entries. The file extension alone decides the asset type, and with it which set is used.
 */
#include "Framework/Runtime/Asset.h"

#include "Framework/Hash.h"
#include "Framework/Internal/AssetPath.h"
#include "Framework/MediaPaths.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace Framework::Runtime
{
// Each set is keyed by the low 16 bits of an object's handle. The same number in two sets means
// two unrelated objects.
SparseSet<ObjectRef<Mesh>> g_assetMeshes(32768);
SparseSet<ObjectRef<Sound>> g_assetSounds(2048);
SparseSet<ObjectRef<LUT>> g_assetLUTs(2048);
SparseSet<ObjectRef<Texture>> g_assetTextures(131072);
SparseSet<ObjectRef<Video>> g_assetVideos(2048);
UInt8 g_textureCacheDirty = 0;

namespace
{
struct AssetExtension
{
    const char* m_extension;
    AssetType m_type;
};

// The entries include the dot, so the extension they are compared with has to carry it too.
const AssetExtension kAssetExtensions[] = {
    {".glb", ASSET_TYPE_3D_MODEL}, {".gltf", ASSET_TYPE_3D_MODEL}, {".obj", ASSET_TYPE_3D_MODEL},
    {".objm", ASSET_TYPE_3D_MODEL}, {".mp3", ASSET_TYPE_AUDIO},     {".wav", ASSET_TYPE_AUDIO},
    {".flac", ASSET_TYPE_AUDIO},    {".cube", ASSET_TYPE_LUT},      {".js", ASSET_TYPE_SCRIPT},
    {".glsl", ASSET_TYPE_SHADER},   {".bmp", ASSET_TYPE_TEXTURE},   {".dds", ASSET_TYPE_TEXTURE},
    {".hdr", ASSET_TYPE_TEXTURE},   {".jpg", ASSET_TYPE_TEXTURE},   {".jpeg", ASSET_TYPE_TEXTURE},
    {".png", ASSET_TYPE_TEXTURE},   {".tga", ASSET_TYPE_TEXTURE},   {".mp4", ASSET_TYPE_VIDEO},
};

template <typename T>
SparseSet<ObjectRef<T>>& GetAssetObjectSet()
{
    // The last branch stands for Video alone: with any other kind the return type would not match
    // and the code would not compile.
    if constexpr (std::is_same_v<T, Mesh>)
        return g_assetMeshes;
    else if constexpr (std::is_same_v<T, Sound>)
        return g_assetSounds;
    else if constexpr (std::is_same_v<T, LUT>)
        return g_assetLUTs;
    else if constexpr (std::is_same_v<T, Texture>)
        return g_assetTextures;
    else
        return g_assetVideos;
}

// Calls f.template operator()<T>() with the scene-object kind that assets of `type` record.
template <typename F>
void ForObjectKind(AssetType type, F&& f)
{
    // Turns the run-time type into a template argument. Scripts, shaders and unknown types have no
    // object kind, so `f` is not called for them.
    switch (type)
    {
    case ASSET_TYPE_3D_MODEL:
        return f.template operator()<Mesh>();
    case ASSET_TYPE_AUDIO:
        return f.template operator()<Sound>();
    case ASSET_TYPE_LUT:
        return f.template operator()<LUT>();
    case ASSET_TYPE_TEXTURE:
        return f.template operator()<Texture>();
    case ASSET_TYPE_VIDEO:
        return f.template operator()<Video>();
    default:
        return;
    }
}

// The object an asset recorded under `index`, destroyed and forgotten. Sets are shared by all
// assets: an entry that another import has taken over since is left to its owner.
template <typename T>
void ReleaseAssetObject(Scene& scene, UInt32 index, const char* filename)
{
    SparseSet<ObjectRef<T>>& set = GetAssetObjectSet<T>();
    const ObjectRef<T>* ref = set.find(index);
    if (!ref)
        return;
    const char* owner = scene.getObjectMetadata(*ref, METADATA_KEY_ASSET_FILENAME);
    // A live object goes only if its metadata names this file. A reference that is no longer valid
    // passes on, so that its stale entry is removed as well.
    if (ref->isValid() && (!owner || std::strcmp(owner, filename) != 0))
        return;
    // `ref` points into the set, so the object is destroyed before the entry is removed.
    scene.destroyObject(*ref);
    set.remove(index);
}

// Every object of kind T in the scene imported from `filename`, in dense order.
template <typename T>
Vector<ObjectRef<T>> CollectImportedObjects(Scene& scene, const char* filename)
{
    Vector<ObjectRef<T>> found;
    SlotMap<T>& pool = scene.getPool<T>();
    for (UInt32 i = 0; i < pool.m_count; ++i)
    {
        const ObjectRef<T> ref(pool.m_denseToHandle[i], &pool);
        const char* name = scene.getObjectMetadata(ref, METADATA_KEY_ASSET_FILENAME);
        if (name && std::strcmp(name, filename) == 0)
            found.pushBack(ref);
    }
    return found;
}

template <typename T>
void DestroyAll(Scene& scene, const Vector<ObjectRef<T>>& objects)
{
    for (const ObjectRef<T>& ref : objects)
        scene.destroyObject(ref);
}
} // namespace

AssetType GetAssetType(const char* filename)
{
    const char* extension = Framework::Internal::GetFileExtension(filename);
    // ASSET_TYPE_COUNT is the answer for a name with no extension as well as for an extension the
    // table lacks.
    if (!extension)
        return ASSET_TYPE_COUNT;
    for (const AssetExtension& entry : kAssetExtensions)
        if (Framework::Internal::CompareNoCase(extension, entry.m_extension))
            return entry.m_type;
    return ASSET_TYPE_COUNT;
}

AssetType GetAssetType(const Asset& asset) { return GetAssetType(asset.m_filename.c_str()); }

template <typename T>
ObjectRef<T> GetComponentData(const Asset& asset, UInt32 index)
{
    constexpr AssetType kType = std::is_same_v<T, Mesh>      ? ASSET_TYPE_3D_MODEL
                                : std::is_same_v<T, Sound>   ? ASSET_TYPE_AUDIO
                                : std::is_same_v<T, LUT>     ? ASSET_TYPE_LUT
                                : std::is_same_v<T, Texture> ? ASSET_TYPE_TEXTURE
                                                             : ASSET_TYPE_VIDEO;
    // The ids mean something only in the set of the asset's own type, so asking a sound asset for
    // a mesh gives an empty reference and not whichever mesh has the same number.
    if (GetAssetType(asset) != kType || !asset.m_objectIds || index >= asset.m_objectIdCount)
        return {};
    const ObjectRef<T>* ref = GetAssetObjectSet<T>().find(asset.m_objectIds[index]);
    return ref ? *ref : ObjectRef<T>();
}

// The template's body is in this source file, so each kind that other files ask for has to be
// instantiated here.
template ObjectRef<Mesh> GetComponentData<Mesh>(const Asset&, UInt32);
template ObjectRef<Sound> GetComponentData<Sound>(const Asset&, UInt32);
template ObjectRef<LUT> GetComponentData<LUT>(const Asset&, UInt32);
template ObjectRef<Texture> GetComponentData<Texture>(const Asset&, UInt32);
template ObjectRef<Video> GetComponentData<Video>(const Asset&, UInt32);

template <typename T>
bool Asset::recordObjects(const Vector<ObjectRef<T>>& objects)
{
    // Sized for every object, while m_objectIdCount counts only those recorded. Callers pass at
    // least one object: malloc may return null for a size of 0, which would be taken for a lack of
    // memory.
    m_objectIds = static_cast<UInt32*>(std::malloc(sizeof(UInt32) * objects.size()));
    if (!m_objectIds)
    {
        FW_WARN("Failed to allocate asset identifiers (0x%x: %s)", unsigned(ERROR_CODE_OUT_OF_MEMORY),
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        // Also clears m_loadedScene, so the next load tries the import again.
        release();
        return false;
    }
    SparseSet<ObjectRef<T>>& set = GetAssetObjectSet<T>();
    for (const ObjectRef<T>& ref : objects)
    {
        // A handle of 0x00030012 is recorded under 0x12; the complete handle stays in the set's
        // entry.
        const UInt32 index = ref.m_handle & 0xFFFFu;
        // A set that cannot grow has reported it; the object then stays unrecorded and goes
        // with the scene.
        ObjectRef<T>* entry = set.emplace(index);
        if (!entry)
            continue;
        *entry = ref;
        m_objectIds[m_objectIdCount++] = index;
    }
    return true;
}

template <typename T>
void Asset::recordImportedObject(Scene& scene, const char* name)
{
    // Records a single object, which is why models, with their several meshes, take another path
    // in load.
    const ObjectRef<T> ref = scene.findObjectByName<T>(METADATA_KEY_ASSET_FILENAME, name);
    if (!ref.isValid())
        return;
    Vector<ObjectRef<T>> objects;
    objects.pushBack(ref);
    if (recordObjects(objects) && std::is_same_v<T, Texture>)
        g_textureCacheDirty = 1;
}

void Asset::load(APIBase& runtime)
{
    const char* name = m_filename.c_str();
    const UInt64 hash = HashName(name);
    const UInt32 previousState = m_loadState;
    // Counts the calls and stops at 2: 0 becomes 1, 1 becomes 2, and 2 stays.
    m_loadState = previousState + 1 < 2 ? previousState + 1 : 2;
    Scene& scene = runtime.m_scene;
    // The same name in the same scene is not imported twice, even if the last attempt found no
    // file or failed to parse, so a missing file is not searched for on every call. A state of 0
    // forces a new import.
    if (m_loadedScene == &scene && hash == m_filenameHash && previousState != 0)
        return;

    // Must run before the fields below are overwritten, since it finds the old objects through
    // them. It leaves the state at 2, hence the assignment that follows.
    release();
    m_loadState = 1;
    m_loadedScene = &scene;
    m_filenameHash = hash;
    m_loadedFilename = m_filename;

    // The name comes from the project file: it may only name files below the folders that
    // assets are looked up in.
    if (!Framework::Internal::IsContainedRelativePath(name))
    {
        FW_FAIL(ERROR_CODE_INVALID_DATA, "Refused asset file `%s': absolute or outside the project's folders", name);
        m_loadFlags |= LOAD_FLAG_FILE_NOT_FOUND;
        return;
    }
    if (!FindMediaFile(name))
    {
        m_loadFlags |= LOAD_FLAG_FILE_NOT_FOUND;
        return;
    }
    const AssetType type = GetAssetType(name);
    // These types put no objects into the scene, so for them it is enough that the file was found.
    if (type == ASSET_TYPE_SCRIPT || type == ASSET_TYPE_SHADER || type == ASSET_TYPE_COUNT)
        return;

    if (const ErrorCode code = scene.parseAssetStream(name))
    {
        FW_WARN("Failed to load asset `%s' (0x%x: %s)", name, unsigned(code), GetErrorString(code));
        return;
    }

    if (type != ASSET_TYPE_3D_MODEL)
        return ForObjectKind(type, [&]<typename T>() { recordImportedObject<T>(scene, name); });
    // Only the meshes are recorded by index. The model's cameras, textures, materials and
    // animations are found again by file name in release.
    const Vector<ObjectRef<Mesh>> meshes = CollectImportedObjects<Mesh>(scene, name);
    if (meshes.isEmpty() || !recordObjects(meshes))
        return;
    if (scene.findObjectByName<Texture>(METADATA_KEY_ASSET_FILENAME, name).isValid())
        g_textureCacheDirty = 1;
}

void Asset::release()
{
    // Null when nothing was loaded or the import was already released, so a second call does
    // nothing.
    if (!m_loadedScene)
        return;
    Scene& scene = *m_loadedScene;
    // What was loaded decides what goes, not the file name the asset holds now.
    const char* filename = m_loadedFilename.c_str();
    const AssetType type = GetAssetType(filename);
    ForObjectKind(type, [&]<typename T>() {
        for (UInt32 i = 0; i < m_objectIdCount; ++i)
            ReleaseAssetObject<T>(scene, m_objectIds[i], filename);
    });
    if (type == ASSET_TYPE_3D_MODEL)
    {
        // Collected before anything is destroyed: destroying moves records inside the pools.
        const Vector<ObjectRef<Camera>> cameras = CollectImportedObjects<Camera>(scene, filename);
        const Vector<ObjectRef<Texture>> textures = CollectImportedObjects<Texture>(scene, filename);
        const Vector<ObjectRef<Material>> materials = CollectImportedObjects<Material>(scene, filename);
        const Vector<ObjectRef<Animation>> animations = CollectImportedObjects<Animation>(scene, filename);
        DestroyAll(scene, animations);
        DestroyAll(scene, materials);
        DestroyAll(scene, textures);
        DestroyAll(scene, cameras);
    }
    std::free(m_objectIds);
    m_objectIds = nullptr;
    m_objectIdCount = 0;
    // The state does not return to 0; it is the null m_loadedScene below that makes the next load
    // import again.
    m_loadState = 2;
    m_filenameHash = 0;
    m_loadFlags = 0;
    m_loadedScene = nullptr;
    // Cleared last, because `filename` points into this string.
    m_loadedFilename.clear();
}
} // namespace Framework::Runtime
