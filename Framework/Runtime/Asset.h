#pragma once

#include "Framework/Runtime/Resources.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"

#include <string>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
enum AssetType : UInt32
{
    ASSET_TYPE_3D_MODEL = 0,
    ASSET_TYPE_AUDIO = 1,
    ASSET_TYPE_LUT = 2,
    ASSET_TYPE_SCRIPT = 3,
    ASSET_TYPE_SHADER = 4,
    ASSET_TYPE_TEXTURE = 5,
    ASSET_TYPE_VIDEO = 6,
    ASSET_TYPE_COUNT = 7, // no known extension
};

class APIBase;

struct Asset : ResourceBase
{
    enum : UInt32
    {
        LOAD_FLAG_FILE_NOT_FOUND = 1u << 0, // at the last load; also for a refused name
    };

    Asset();
    ~Asset();

    // Cut to 59 bytes at a character, told once; null gives the default name ("Asset.001").
    void setName(const char* text);
    // Imports the file into the runtime's scene unless that was done for this file name
    // already; called every update. A missing or failing file is tried again only once the
    // name changes or the asset is released.
    void load(APIBase& runtime);
    // Destroys the scene objects the asset's load made and clears the loader state.
    void release();

    UInt32 m_id = 0xFFFFFFFFu;
    char m_name[60];
    std::string m_filename;
    UInt32 m_loadState = 2;
    UInt32 m_loadFlags = 0;
    UInt64 m_filenameHash = 0;
    Scene* m_loadedScene = nullptr;
    UInt32* m_objectIds = nullptr;
    UInt32 m_objectIdCount = 0;
    // The file name of the last load: what release() takes apart, whatever m_filename says now.
    std::string m_loadedFilename;

private:
    template <typename T>
    bool recordObjects(const Vector<ObjectRef<T>>& objects);
    template <typename T>
    void recordImportedObject(Scene& scene, const char* name);
};

// The kind of a file by its extension (everything from the last '.' of the whole name), case
// ignored; ASSET_TYPE_COUNT without a known one.
AssetType GetAssetType(const char* filename);
AssetType GetAssetType(const Asset& asset);

// The scene objects that assets loaded, keyed by object index (the low 16 bits of the handle).
extern SparseSet<ObjectRef<Mesh>> g_assetMeshes;
extern SparseSet<ObjectRef<Sound>> g_assetSounds;
extern SparseSet<ObjectRef<LUT>> g_assetLUTs;
extern SparseSet<ObjectRef<Texture>> g_assetTextures;
extern SparseSet<ObjectRef<Video>> g_assetVideos;

// The object that the asset's load recorded at `index` of its object list (the caller keeps
// index below m_objectIdCount); null when the asset's kind holds no T or the entry is gone.
template <typename T>
ObjectRef<T> GetComponentData(const Asset& asset, UInt32 index);

// Set when textures wait for the texture-cache commit; the frame update commits and clears it.
extern UInt8 g_textureCacheDirty;
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::Asset);
FW_ENUM_TYPE_RECORD(Runtime::AssetType);
} // namespace Framework
