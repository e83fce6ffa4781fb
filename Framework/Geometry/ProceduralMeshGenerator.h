#pragma once

#include "Framework/Geometry/Geometry.h"
#include "Framework/Rendering/Rendering.h"

#include <glm/vec3.hpp>

namespace Framework::Geometry
{
// Meshes the distance field of a procedural object by marching cubes on the GPU: the field is
// sampled at the centres of a grid of cells over the mesh's bounding box into a 3D texture, the
// cells the surface crosses are compacted, and one indirect pass writes their triangles into the
// mesh's blocks: one vertex for each cut edge of the grid, which the triangles of every cell
// round it index, or, faceted, three vertices of its own for each triangle. Only the GPU knows
// the triangle count: it goes into the mesh's procedural-mesh word as an index count and comes
// back five frames later to size the capacity. With caching the triangles are kept and
// republished until the box, the grid, the threshold or the normal mode change or the capacity
// grows; a change of the field alone keeps them.
class ProceduralMeshGenerator : public MeshGeneratorBase
{
public:
    static constexpr UInt32 kDefaultMaxTriangleCount = 0x20000;
    // The largest 3D texture side that GL guarantees: a grid side beyond it is cut to it.
    static constexpr UInt32 kMaxGridResolution = 2048;
    static constexpr UInt32 kNoBlock = 0xFFFFFFFFu;

    ProceduralMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ~ProceduralMeshGenerator() override;

    ErrorCode generate(Scene& scene) override;

    // The capacity after the GPU asked for `need` triangles: at least half again as much as
    // before, at least the need, and never more than `maxTriangles` (what the vertex data store
    // can give the mesh's three vertices and indices a triangle).
    static UInt32 GrowCapacity(UInt32 capacity, UInt32 need, UInt32 maxTriangles);
    // The grid the field is sampled on: each side cut to kMaxGridResolution.
    static glm::uvec3 ClampGridResolution(const glm::uvec3& resolution);
    // Whether the triangles share their edges' vertices: with smooth normals, when the table of
    // one word per sample fits a storage block of `maxBlockBytes`.
    static bool SharesVertices(bool smoothNormals, const glm::uvec3& resolution, UInt64 maxBlockBytes);

    bool m_smoothNormals = true; // false: faceted normals (USE_FLAT_NORMALS while emitting)
    bool m_cacheTriangles = false;
    ObjectRef<Procedural> m_sdf;
    glm::uvec3 m_gridResolution{128, 128, 128}; // field samples along x, y and z
    float m_isoSurfaceThreshold = 0.0f;
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_asyncReadbackState;
    // The index count of the last generation (three a triangle), counted in full (beyond the
    // capacity too).
    Rendering::StorageBuffer<UInt32> m_vertexCountBuffer;
    // The most bytes the table of shared vertices may take (0: one storage block); a grid whose
    // table would not fit gives each triangle vertices of its own.
    UInt64 m_edgeTableLimit = 0;
    UInt32 m_maxTriangleCount = kDefaultMaxTriangleCount;
    UInt32 m_triangleCount = 0; // as read back: what the surface needed, not cut to the capacity

    // The blocks kept for the cached triangles (kNoBlock when none) and their size in elements.
    UInt32 m_cachedFirstIndex = kNoBlock;
    UInt32 m_cachedBaseVertex = kNoBlock;
    UInt32 m_cachedElementCount = 0;

    // What the cached triangles were made from; the field itself is not part of it.
    struct GenerationKey
    {
        glm::vec3 m_boundsMin{0.0f};
        glm::vec3 m_boundsMax{0.0f};
        bool m_smoothNormals = true;
        glm::uvec3 m_gridResolution{0, 0, 0};
        float m_isoSurfaceThreshold = 0.0f;

        bool operator==(const GenerationKey&) const = default;
    };
    GenerationKey m_generationKey;
    bool m_hasGenerationKey = false;

private:
    void freeCachedBlocks();
    // The mesh's blocks for this generation (cached or the frame's dynamic stream); false, after
    // the warning, when the store has no room.
    bool allocateBlocks(const Mesh& mesh, UInt32& firstIndex, UInt32& baseVertex);
    ErrorCode republishCachedTriangles(const Mesh& mesh);
    bool fieldCompiles(const Rendering::Shader& shader);
    ErrorCode sampleField(const Procedural& sdf, const glm::uvec3& resolution, const glm::vec3& boundsMin,
                          const glm::vec3& boundsMax, Rendering::Texture3D& field);
    ErrorCode extractSurface(Rendering::Texture3D& field, const glm::uvec3& resolution, UInt64 cellCount,
                             const glm::vec3& boundsMin, const glm::vec3& boundsMax, UInt32 proceduralMeshIndex,
                             UInt32 firstIndex, UInt32 baseVertex);

    bool m_reportedGrowthCap = false;
    bool m_reportedGridSize = false;
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::ProceduralMeshGenerator);
} // namespace Framework
