#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/ObjectIdPool.h"
#include "Framework/Scene/ObjectMetadata.h"
#include "Framework/Scene/SceneObjects.h"

#include "Framework/Map.h"

#include <glm/vec4.hpp>

#include <atomic>
#include <type_traits>

namespace Framework
{
namespace Rendering
{
struct RenderInstance;
class Shader;
class Texture3D;
} // namespace Rendering
struct MaterialShaderEntry;
namespace System
{
class SystemBase;
}
namespace Cloning
{
class CloningSystem;
}

// Called with the object's record, its metadata (an empty map when it has none) and the
// user data, before anything of the object is released.
using DestroyCallbackFunction = void (*)(void* object, ObjectMetadata* metadata, void* userData);

struct DestroyCallback
{
    DestroyCallbackFunction m_callback = nullptr;
    void* m_userData = nullptr;
};

struct DestroyCallbackKey
{
    UInt32 m_handle;
    UInt64 m_typeHash;

    bool operator<(const DestroyCallbackKey& other) const
    {
        return m_typeHash != other.m_typeHash ? m_typeHash < other.m_typeHash : m_handle < other.m_handle;
    }
};

// The ids of one kind, shared by all scenes.
template <typename T>
ObjectIdPool& GetObjectIdPool();

class Scene;
// The most recently constructed scene; the list runs through Scene::m_next.
extern std::atomic<Scene*> g_sceneList;

// The store of every object the engine systems draw, light, animate or simulate: fifteen
// kinds in fixed-capacity pools with generational handles, plus destroy callbacks and
// metadata per object. Main thread only.
class Scene
{
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Destroys every object, kind by kind in pool order, with its callbacks.
    void clear();

    // The null reference on failure. `source` (Instance, Material, Mesh) is copied without
    // its id; the callback (Mesh, Texture) runs when the object is destroyed.
    template <typename T>
    ObjectRef<T> createObject(const T* source = nullptr, DestroyCallbackFunction destroyCallback = nullptr,
                              void* userData = nullptr);

    // Does nothing unless `ref` resolves in this scene's pool of its kind.
    template <typename T>
    void destroyObject(const ObjectRef<T>& ref);

    template <typename T>
    ObjectMetadata* getObjectMetadataMap(const ObjectRef<T>& ref);
    template <typename T>
    const char* getObjectMetadata(const ObjectRef<T>& ref, MetadataKey key);
    template <typename T>
    void setObjectMetadata(const ObjectRef<T>& ref, const ObjectMetadata& metadata);

    // The first object in dense order whose string under `key` equals `name`.
    template <typename T>
    ObjectRef<T> findObjectByName(MetadataKey key, const char* name);

    // The first camera in dense order that is neither hidden nor cloned.
    ObjectRef<Camera> getActiveCamera();

    // The first scene on the scene list whose pool holds `ref`, or null.
    template <typename T>
    static Scene* FindOwningScene(const ObjectRef<T>& ref);

    template <typename T>
    SlotMap<T>& getPool();
    template <typename T>
    const SlotMap<T>& getPool() const { return const_cast<Scene*>(this)->getPool<T>(); }

    // Imports an asset file by its extension (case ignored): models, colour tables, sounds,
    // images and videos. 4 for a name without a known extension; otherwise the parser's code.
    ErrorCode parseAssetStream(const char* filename);
    // One parser per format. Each returns 2 for a null name and 8 when the file does not open.
    // The sound, image and video parsers create nothing for a file already imported (same
    // resolved path); the model parsers make a new set of objects every time.
    ErrorCode parseObjStream(const char* filename);
    ErrorCode parseCubeStream(const char* filename);
    ErrorCode parseGltfStream(const char* filename);
    ErrorCode parseAudioStream(const char* filename);
    ErrorCode parseImageStream(const char* filename); // queues the bytes in g_pendingImages
    ErrorCode parseVideoStream(const char* filename); // records the names only

    // Shadow-map slots of lights, keyed by Light object id.
    static void RequestShadowMap(UInt32 lightId);
    static void AssignShadowMaps();
    static void ReleaseShadowMap(UInt32 lightId);

    // Scene-wide GPU resources shared by all scenes, made once at start-up: the vertex
    // uploader, the material data store, the shader registries, the default sampler, the procedural-mesh buffer and the built-in meshes.
    static ErrorCode CreateDefaultMeshes();
    // Releases all of it; every step runs, the first failure's code is returned.
    static ErrorCode DestroyDefaultMeshes();

    // Once per frame before drawing: uploads the materials of every scene that changed since
    // the last flush into the material data store's buffer.
    static ErrorCode FlushDataUpdates();

    // Built-in meshes outside every scene (object id -1), drawn directly by the frame code.
    static Mesh s_fullscreenMesh;
    static Mesh s_defaultLineMesh;
    static Mesh s_defaultQuadMesh;
    static Mesh s_defaultCubeMesh;
    // One element per mesh id, written by the procedural mesh generators.
    static Rendering::StorageBuffer<UInt32> s_proceduralMeshBuffer;

    // A new Mesh of this scene with generated geometry; the null reference (reported) when its
    // blocks or the object cannot be had.
    ObjectRef<Mesh> createCubeMesh();
    ObjectRef<Mesh> createPlaneMesh(UInt32 subdivisions);         // (s + 1)^2 vertices on y = 0
    ObjectRef<Mesh> createSphereMesh(UInt32 rings, UInt32 segments); // at least 3 rings, 4 segments

    // GPU-written geometry of meshes, double-buffered per frame. A zero range on failure
    // (nothing reported here: callers know what the geometry was for).
    static DynamicMeshRange AllocateDynamicMesh(UInt32 meshId, UInt32 indexCount, UInt32 vertexCount);
    // Points the mesh's stream at blocks someone else owns; they are never freed from here.
    static DynamicMeshRange BindDynamicMeshBlocks(UInt32 meshId, UInt32 indexCount, UInt32 indexStart,
                                                  UInt32 vertexStart);
    // Between frames: used streams become last frame's, unused ones are freed.
    static void FlushDynamicMeshes();
    // The scene module's reset at the end of every frame's start: the geometry system's cached
    // distance fields, then the dynamic meshes.
    static ErrorCode NewFrame();
    // The mesh's position among this frame's generated meshes, taking the next one when new.
    static UInt32 GetProceduralMeshIndex(UInt32 meshId);
    // Destroy callback of meshes with blocks in the vertex data store. `userData` is null or a
    // BlockPool<UInt32> count of the meshes sharing the blocks; the last one frees them.
    static void ReleaseMeshStorage(void* object, ObjectMetadata* metadata, void* userData);

    // Shader snippets of materials, meshes (dissolve, terrain) and procedurals by object id
    // (see ShaderRegistries.h). The id -1 means no object; lookups find nothing for it.
    // Material lookups follow borrowing: a material may use another material's snippet.
    static bool AttachMaterialShader(UInt32 id); // an own, empty entry
    static bool DetachMaterialShader(UInt32 id);
    // Makes `id` borrow the snippet of `sourceId`; refused when `id` has its own or when
    // `sourceId` already borrows from `id`.
    static bool AssignMaterialShader(UInt32 id, UInt32 sourceId);
    static Rendering::Shader* GetMaterialShader(UInt32 id);
    static bool HasMaterialShader(UInt32 id);
    static glm::vec4* GetMaterialShaderConstants(UInt32 id);
    static UInt32 GetMaterialShaderConstantCount(UInt32 id);
    static bool ResizeMaterialShaderConstants(UInt32 id, UInt32 count);
    static Rendering::BufferBase** GetMaterialShaderBuffers(UInt32 id);
    static UInt32 GetMaterialShaderBufferCount(UInt32 id);
    static bool ResizeMaterialShaderBuffers(UInt32 id, UInt32 count);
    static Rendering::Texture3D** GetMaterialShaderVolumes(UInt32 id);
    static UInt32 GetMaterialShaderVolumeCount(UInt32 id);
    static bool ResizeMaterialShaderVolumes(UInt32 id, UInt32 count);
    // Its buffers and volumes into the two caches; none clears them.
    static void InstallMaterialShaderCaches(UInt32 id);

    static bool AttachDissolveShader(UInt32 meshId);
    static bool DetachDissolveShader(UInt32 meshId);
    static Rendering::Shader* GetDissolveShader(UInt32 meshId);
    static bool HasDissolveShader(UInt32 meshId);
    static glm::vec4* GetDissolveShaderConstants(UInt32 meshId);
    static UInt32 GetDissolveShaderConstantCount(UInt32 meshId);
    static bool ResizeDissolveShaderConstants(UInt32 meshId, UInt32 count);

    static bool AttachTerrainShader(UInt32 meshId);
    static bool DetachTerrainShader(UInt32 meshId);
    static Rendering::Shader* GetTerrainShader(UInt32 meshId);
    static glm::vec4* GetTerrainShaderConstants(UInt32 meshId);
    static bool ResizeTerrainShaderConstants(UInt32 meshId, UInt32 count);

    // The procedural system compiles into the entry of the procedural's id.
    static MaterialShaderEntry* GetProceduralShaderEntry(UInt32 proceduralId);
    static void ReleaseProceduralShader(UInt32 proceduralId); // also gives the id back
    static void InstallProceduralShaderCaches(const ObjectRef<Procedural>& procedural);

    // The "BufferCache[0]" (4) and "VolumeCache[0]" (16) slots; longer lists are cut, with
    // one warning per process.
    static void SetBufferCache(Rendering::BufferBase* const* buffers, UInt32 count);
    static void SetVolumeCache(Rendering::Texture3D* const* volumes, UInt32 count);
    static void ReleaseAnimationData(void* object, ObjectMetadata* metadata, void* userData);

    // Decodes the queued images on the thread pool and brings the GPU texture arrays up to
    // date, giving every texture its cache index. Main thread, GL context current.
    static ErrorCode CommitToTextureCache();
    // The parallel-for body that decodes queued image i into its texture record.
    static void DecodeTexture(void* context, UInt32 i);

    // The draw record of one instance; reads the scene only, so workers may call it at once.
    static Rendering::RenderInstance MakeRenderInstance(const Instance& instance);
    // A frame scratch array with room for every instance of the scene (at least one); a growing
    // array gets half as much again. Null when the heap refuses (Rendering/RenderSegment.h).
    Rendering::RenderInstance* allocateRenderInstances();
    // The draw record of a mesh alone: its local matrix as world matrix, instance id -1.
    static Rendering::RenderInstance MakeRenderInstance(const Mesh& mesh);
    // Rewrite a list in place: dead entries drop out, cloned objects give way to their clones.
    // Not re-entrant (each keeps one scratch list). A null cloning system leaves the list as it is.
    static void GatherLightObjects(Cloning::CloningSystem* cloningSystem, Vector<ObjectRef<Light>>& lights);
    static void GatherInstanceObjects(Cloning::CloningSystem* cloningSystem, Vector<ObjectRef<Instance>>& instances);
    // Every active light of the scene, in pool order, that the excluded list does not name.
    static void GatherActiveLights(Scene& scene, Cloning::CloningSystem* cloningSystem,
                                   const Vector<ObjectRef<Light>>& excluded, Vector<ObjectRef<Light>>& lights);
    static bool IsLightExcluded(const ObjectRef<Light>& light, Cloning::CloningSystem* cloningSystem,
                                const Vector<ObjectRef<Light>>& excluded);
    // The same for a lighting component: through its lighting system's link to the cloning system.
    static void GatherVisibleLights(Scene& scene, const System::SystemBase* lightingSystem,
                                    const Vector<ObjectRef<Light>>& excluded, Vector<ObjectRef<Light>>& lights);

    // Animation: poses the hierarchy of an Animation id at a time in seconds.
    static void EvaluateAnimation(UInt32 animationId, float time);
    static void UpdateAnimationNode(UInt32 nodeId, const glm::dmat4& parentWorldMatrix);
    // True when a node of the animation places a live camera (that camera).
    static bool AnimationHasTargets(UInt32 animationId);
    static bool AnimationTargetsObject(UInt32 animationId, UInt32 cameraId);
    // True when the node or a descendant places meshes or moves skin joints.
    static bool AnimationNodeHasGeometry(UInt32 nodeId);
    // Drops one owner of the node's subtree.
    static void ReleaseAnimationNode(UInt32 nodeId);
    // Re-targeting: a new Animation in this scene sharing the source's keys but not its nodes,
    // moving `toCamera` where the source moved `fromCamera`. Null on failure.
    ObjectRef<Animation> createAnimationSource(const ObjectRef<Animation>& source, const ObjectRef<Camera>& fromCamera,
                                               const ObjectRef<Camera>& toCamera);
    // The same for meshes: pairs that both resolve map a source mesh to its target; skins of
    // the mapped meshes are copied and owned by the new Animation.
    template <typename T>
    ObjectRef<Animation> createAnimationSource(const ObjectRef<Animation>& source, const ObjectRef<T>* fromObjects,
                                               const ObjectRef<T>* toObjects, UInt32 count);
    // Deforms every skinned or morphing mesh into its dynamic stream, once per frame after the
    // node updates (which evaluate the animations). Main thread, GL context current.
    static void UpdateSkinning();

    const TypeRecord* m_typeRecord;
    SlotMap<Animation> m_animations;
    SlotMap<Camera> m_cameras;
    SlotMap<Curve> m_curves;
    SlotMap<Emitter> m_emitters;
    SlotMap<Instance> m_instances;
    SlotMap<Light> m_lights;
    SlotMap<LUT> m_luts;
    SlotMap<Material> m_materials;
    SlotMap<Mesh> m_meshes;
    SlotMap<Procedural> m_procedurals;
    SlotMap<Sky> m_skies;
    SlotMap<Sound> m_sounds;
    SlotMap<Texture> m_textures;
    SlotMap<Transform> m_transforms;
    SlotMap<Video> m_videos;
    Map<DestroyCallbackKey, DestroyCallback> m_destroyCallbacks;
    // Per kind (pool order), each object's metadata by handle.
    Map<UInt32, ObjectMetadata> m_objectMetadata[SCENE_OBJECT_KIND_COUNT];
    Scene* m_next = nullptr;

private:
    template <typename T>
    void destroyAt(UInt32 handle);
};

FW_TYPE_RECORD(Scene);

template <typename T>
SlotMap<T>& Scene::getPool()
{
    if constexpr (std::is_same_v<T, Animation>)
        return m_animations;
    else if constexpr (std::is_same_v<T, Camera>)
        return m_cameras;
    else if constexpr (std::is_same_v<T, Curve>)
        return m_curves;
    else if constexpr (std::is_same_v<T, Emitter>)
        return m_emitters;
    else if constexpr (std::is_same_v<T, Instance>)
        return m_instances;
    else if constexpr (std::is_same_v<T, Light>)
        return m_lights;
    else if constexpr (std::is_same_v<T, LUT>)
        return m_luts;
    else if constexpr (std::is_same_v<T, Material>)
        return m_materials;
    else if constexpr (std::is_same_v<T, Mesh>)
        return m_meshes;
    else if constexpr (std::is_same_v<T, Procedural>)
        return m_procedurals;
    else if constexpr (std::is_same_v<T, Sky>)
        return m_skies;
    else if constexpr (std::is_same_v<T, Sound>)
        return m_sounds;
    else if constexpr (std::is_same_v<T, Texture>)
        return m_textures;
    else if constexpr (std::is_same_v<T, Transform>)
        return m_transforms;
    else
    {
        static_assert(std::is_same_v<T, Video>, "not a scene object kind");
        return m_videos;
    }
}
} // namespace Framework
