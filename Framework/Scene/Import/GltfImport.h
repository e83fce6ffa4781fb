#pragma once

// The glTF importer's internals, shared by its two source files (the model's geometry,
// materials, images and cameras in GltfImport.cpp; skins, animations and the node walk in
// GltfNodeImport.cpp) and by tests and benchmarks of its CPU steps. Main thread only.
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/ObjectMetadata.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

#include <string>

namespace tinygltf
{
class Model;
struct Primitive;
} // namespace tinygltf

namespace Framework::Internal
{
// Limits that keep a hostile file's counts from turning into allocations no model needs.
constexpr UInt32 kMaxGltfPrimitiveElements = 1u << 25; // indices (or vertices) walked per primitive
constexpr UInt32 kMaxGltfMorphRecords = 1u << 25;      // vertices x targets per primitive
constexpr UInt32 kMaxGltfSparseElements = 1u << 25;    // elements of the sparse accessors one primitive reads
constexpr UInt32 kMaxGltfAnimationEntries = 1u << 24;  // key times and values of all channels of one import
constexpr UInt32 kMaxGltfImportElements = 1u << 26;    // sparse and walked elements of all primitives of one import
constexpr UInt32 kMaxGltfJsonDepth = 64;               // nesting of arrays and objects in the JSON
constexpr UInt32 kMaxGltfNodeDepth = 256;              // depth of the node hierarchy walked

// The CPU side of one triangle primitive: de-duplicated vertices in glTF index order of first use.
struct GltfPrimitiveGeometry
{
    Vector<Rendering::Vertex> m_vertices;
    Vector<UInt32> m_indices; // from the primitive's first vertex
    Vector<Rendering::VertexSkin> m_skins; // one per vertex when skinned, else empty
    // Morph deltas, target after target: the delta of target t for vertex v is record
    // t x vertex count + v (the layout the skinning kernel reads).
    Vector<Rendering::Vertex> m_deltas;
    UInt32 m_targetCount = 0;
    glm::vec3 m_boundsMin{0.0f};
    glm::vec3 m_boundsMax{0.0f};
};

enum GltfPrimitiveStatus : UInt32
{
    GLTF_PRIMITIVE_BUILT = 0,
    GLTF_PRIMITIVE_NOT_TRIANGLES,   // mode other than 4
    GLTF_PRIMITIVE_EMPTY,           // no positions, no indices or no vertices
    GLTF_PRIMITIVE_BAD_ACCESSOR,    // the positions or indices named fail the accessor checks
    GLTF_PRIMITIVE_BAD_INDEX,       // an index names no position
    GLTF_PRIMITIVE_TOO_LARGE,       // beyond the limits above, or out of memory
};

// Reads the primitive's attributes, indices and morph targets through the accessor readers,
// de-duplicating vertices by glTF index; flat normals when NORMAL is absent; weights clamped
// at 0 and normalised. `budget`, when given, holds the elements the import may still read and
// loses this primitive's: its sparse elements and the elements walked, once more per target.
GltfPrimitiveStatus BuildGltfPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                       GltfPrimitiveGeometry& geometry, UInt64* budget = nullptr);

// True when no array or object of the JSON text nests deeper than `maxDepth` (strings are
// skipped). The glTF library recurses into nested values without a limit.
bool IsGltfJsonNestingWithin(const char* text, size_t size, UInt32 maxDepth);

// One uploaded primitive, kept while the import runs. Bit 31 of the skin and morph starts is
// the claim flag: set while no Mesh owns the block.
struct ImportedPrimitive
{
    static constexpr UInt32 NO_BLOCK = 0xFFFFFFFFu;
    static constexpr UInt32 CLAIM_BIT = 0x80000000u;

    std::string m_name;
    UInt32 m_indexStart = 0;
    UInt32 m_vertexStart = 0;
    UInt32 m_skinStart = NO_BLOCK;
    UInt32 m_morphStart = NO_BLOCK;
    UInt32 m_indexCount = 0;
    UInt32 m_vertexCount = 0;
    UInt32 m_targetCount = 0;
    glm::vec3 m_boundsMin{0.0f};
    glm::vec3 m_boundsMax{0.0f};
    ObjectRef<Material> m_material;
    UInt32* m_useCount = nullptr; // Mesh objects made from the primitive; BlockPool<UInt32>
};

// Everything one import keeps while it runs.
struct GltfImportContext
{
    Scene& m_scene;
    const tinygltf::Model& m_model;
    const ObjectMetadata& m_fileMetadata;
    std::string m_fileName; // the file part of the resolved path, for messages
    bool m_warned = false;  // once-flag of the current step
    Vector<ObjectRef<Texture>> m_textures;   // by glTF texture index
    Vector<ObjectRef<Material>> m_materials; // by glTF material index
    Vector<Vector<ImportedPrimitive>> m_meshes; // by glTF mesh index
    Vector<ObjectRef<Camera>> m_cameras;      // by glTF camera index
    Vector<ObjectRef<Camera>> m_unclaimedCameras;

    // Skins, animations and the node walk (GltfNodeImport.cpp). Ids are NO_ID where none was had.
    static constexpr UInt32 NO_ID = AnimationIdPool::NO_ID;
    Vector<UInt32> m_skins;           // by glTF skin index, then the morph-only skin: skin id
    Vector<UInt32> m_skinJointCounts; // by glTF skin index: joints with an inverse bind matrix
    UInt32 m_morphOnlySkin = NO_ID;
    Vector<Vector<AnimationJointUse>> m_jointUses; // by glTF node index
    Vector<ObjectRef<Animation>> m_animations;     // by glTF animation index
    UInt32 m_animationCount = 0;                   // Animation objects made
    Vector<UInt32> m_nodeIds;                      // by glTF node index: animation node id
    Vector<UInt8> m_unbound; // by glTF node index: its id was made for a channel and not yet walked

    // A copy of the file's metadata with the object's own name.
    ObjectMetadata namedMetadata(const char* name) const
    {
        ObjectMetadata metadata = m_fileMetadata;
        metadata.set(METADATA_KEY_NAME, name);
        return metadata;
    }
};

// A new object for the import; when the scene's pool is full, reports "Failed to create <kind>
// object `<name>'" unless `report` is false (steps that report once).
template <typename T>
ObjectRef<T> CreateImportedObject(Scene& scene, const char* kind, const char* name, bool report = true,
                                  DestroyCallbackFunction destroyCallback = nullptr, void* userData = nullptr)
{
    const ObjectRef<T> object = scene.createObject<T>(nullptr, destroyCallback, userData);
    if (!object.isValid() && report)
        FW_WARN("Failed to create %s object `%s' (0x%x: %s)", kind, name, ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    return object;
}

// The steps of the node hierarchy, in import order (GltfNodeImport.cpp).
void ImportGltfSkins(GltfImportContext& context);
// Per glTF mesh: the fewest joints among the skins of the nodes that place it (0 when none has
// a skin), so that joint numbers read from the file stay inside every skin that moves them.
Vector<UInt32> GetGltfMeshJointLimits(const GltfImportContext& context);
void ImportGltfAnimations(GltfImportContext& context);
void WalkGltfScene(GltfImportContext& context);
} // namespace Framework::Internal
