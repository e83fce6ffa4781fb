#pragma once

#include "Framework/Map.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

#include <string>
#include <type_traits>

namespace Framework::Geometry
{
class GeometrySystem;

// A component that builds or changes the geometry of one mesh (m_object) every frame in which
// the mesh's geometry entity node runs.
class MeshComponentBase : public System::ObserverComponent<Mesh>
{
public:
    MeshComponentBase(const ObjectRef<Mesh>& mesh, GeometrySystem* system, const TypeRecord* typeRecord);

    GeometrySystem* m_system;
    Scene* m_scene; // the scene whose pool holds the mesh; null when none does
    // The texture generators of the component's node in ascending priority, refilled every frame.
    Vector<Procedurals::Internal::GeneratorSlot> m_generators;
    // The node's name, for reports about the component.
    std::string m_nodeName;
    // The merged texts holding a user's code that did not compile in their program.
    Rendering::SnippetCheck m_snippetCheck;
};

// Writes a mesh's geometry for this frame into its dynamic stream (or, when only the GPU knows
// the counts, records them under the mesh's procedural mesh index).
class MeshGeneratorBase : public MeshComponentBase
{
public:
    using MeshComponentBase::MeshComponentBase;
    virtual ErrorCode generate(Scene& scene) = 0;
};

// Moves the vertices of a mesh's current stream into new storage, or only fades the mesh.
class MeshDisplacerBase : public MeshComponentBase
{
public:
    enum Mode : UInt32
    {
        MODE_POSITION = 0,
        MODE_NORMAL = 1,
        MODE_UV = 2,
    };

    using MeshComponentBase::MeshComponentBase;
    virtual ErrorCode displace(Scene& scene) = 0;

    Mode m_mode = MODE_POSITION;
    float m_blendAmount = 1.0f; // [0, 1]
    float m_displaceAmount = 1.0f;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

// A 3D texture of the distance-field cache and the generators that asked for it since the last
// flush.
struct SDFTextureEntry
{
    UInt32 m_useCount = 0;
    Rendering::Texture3D m_texture;
};

struct SDFTextureSizeLess
{
    bool operator()(const glm::uvec3& a, const glm::uvec3& b) const
    {
        if (a.x != b.x)
            return a.x < b.x;
        return a.y != b.y ? a.y < b.y : a.z < b.z;
    }
};

// Once per frame, for every mesh whose geometry entity node ran: its generators, then its
// displacers, then, after a displacer that moved vertices, its normals, then its dissolve shader.
class GeometrySystem : public System::SystemBase
{
public:
    static constexpr UInt32 kCapacity = 0x8000;

    GeometrySystem();
    ~GeometrySystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    void release() override;

    // A new T(mesh, this) in the mesh's generator or displacer list; null when the mesh does not
    // resolve, the list cannot grow or T's pool is exhausted.
    template <typename T>
    T* createComponent(const ObjectRef<Mesh>& mesh)
    {
        static_assert(std::is_base_of_v<MeshGeneratorBase, T> || std::is_base_of_v<MeshDisplacerBase, T>,
                      "mesh components are generators or displacers");
        SparseSet<ComponentList>& store = std::is_base_of_v<MeshGeneratorBase, T> ? m_meshGenerators : m_meshDisplacers;
        return System::CreateComponent<T>(store, mesh, this);
    }

    // Recomputes the normals of the vertices in the mesh's dynamic stream of this frame from its
    // triangles, on the GPU. A mesh without a stream this frame is left alone.
    ErrorCode regenerateNormals(const Mesh& mesh);

    // Builds the dissolve shader of a mesh from its dissolve displacers; `dissolveShaderCount`
    // snippets take part.
    ErrorCode compileDissolveShader(const ObjectRef<Mesh>& meshRef, UInt32 dissolveShaderCount);

    // Once per frame at the frame's start: textures not asked for since the last flush go.
    static ErrorCode FlushSDFCache();
    // The cache's texture of this size in texels (R16F, one level, linear sampling): the same
    // texture for every request between two flushes. A texture whose creation failed (reported)
    // comes back not created and leaves the cache at the next flush.
    static Rendering::Texture3D& AcquireSDFTexture(const glm::uvec3& size);
    // The GPU copies of the marching-cubes tables, for the generators that extract surfaces.
    static ErrorCode CreateMarchingCubesBuffers();

    // Mesh ids to process in the next update, appended by the geometry entity nodes as they run.
    Vector<UInt32> m_meshIds;
    // Component lists by mesh id.
    SparseSet<ComponentList> m_meshGenerators;
    SparseSet<ComponentList> m_meshDisplacers;

    static Map<glm::uvec3, SDFTextureEntry, SDFTextureSizeLess> s_sdfTextureCache;
    // Within one update: dissolve key to the id of the mesh that compiled that dissolve shader.
    static Map<UInt64, UInt32> s_dissolveShaderOwners;
    static Rendering::StorageBuffer<UInt32> s_numVerticesBuffer;
    static Rendering::StorageBuffer<UInt32> s_triangleTableBuffer;
    // Set by the first refused dissolve-shader share of the run, so it is reported once.
    static bool s_reportedDissolvedMesh;

private:
    // Generators, displacers, normals and dissolve shader of one mesh; a failure is reported and
    // ends that mesh's work for the frame.
    ErrorCode updateMesh(Scene& scene, UInt32 meshId);
    ErrorCode shareDissolveShader(const Mesh& mesh, UInt64 dissolveKey, UInt32 dissolveShaderCount,
                                  const ObjectRef<Mesh>& meshRef);
    // Detaches the dissolve entry of every mesh of m_dissolvedMeshes left without a dissolve
    // displacer.
    void detachOrphanedDissolves();

    // The ids of this update already processed, so a mesh listed twice runs once.
    SparseSet<UInt32> m_processedMeshes;
    // The meshes whose dissolve-shader entry this system made or pointed at another mesh's.
    SparseSet<UInt32> m_dissolvedMeshes;
};

// "USE_FLAT_NORMALS": the marching-cubes generators turn it on for their mesh-writing dispatch
// when their node asks for faceted normals.
extern Rendering::ContextSwitch g_useFlatNormalsSwitch;
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::GeometrySystem);
FW_TYPE_RECORD(Geometry::MeshComponentBase);
FW_TYPE_RECORD(Geometry::MeshGeneratorBase);
FW_TYPE_RECORD(Geometry::MeshDisplacerBase);
FW_ENUM_TYPE_RECORD(Geometry::MeshDisplacerBase::Mode);
} // namespace Framework
