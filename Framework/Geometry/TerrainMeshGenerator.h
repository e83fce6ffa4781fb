#pragma once
// The terrain generator: a 200 x 200 square in its mesh's local X-Z plane, cut into patches of
// 32 x 32 quads whose sizes follow a quadtree refined around the camera, raised by a height
// function built from a texture and generators. Every frame the quadtree is rebuilt on the CPU
// and the patches are written on the GPU (program "GenerateTerrain"); a patch whose neighbour is
// coarser joins that neighbour's edge without cracks.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

#include <string>

namespace Framework::Geometry
{
// One leaf of the quadtree. Flags: how many levels coarser the neighbour is across the -Z side
// (bits 24-31), the -X side (16-23), the +X side (8-15) and the +Z side (0-7); 0 to 4 each, 0 on
// the terrain's border.
struct TerrainPatch
{
    UInt32 m_level;
    UInt32 m_flags;
    float m_minX;
    float m_minZ;
    float m_maxX;
    float m_maxZ;
};
static_assert(sizeof(TerrainPatch) == 24);

// A quadtree node, alive only while the tree is built. Child 0 covers low X and low Z, 1 high X
// and low Z, 2 low X and high Z, 3 high X and high Z; all four are null or all are set.
struct TerrainPatchNode
{
    Int32 m_level;
    UInt32 m_flags;
    bool m_splittable;
    float m_minX;
    float m_minZ;
    float m_maxX;
    float m_maxZ;
    TerrainPatchNode* m_children[4];
};
static_assert(sizeof(TerrainPatchNode) == 64);

class TerrainMeshGenerator : public MeshGeneratorBase
{
public:
    static constexpr float kMinBound = -100.0f;
    static constexpr float kMaxBound = 100.0f;
    static constexpr UInt32 kPatchSize = 32; // quads per patch side
    static constexpr UInt32 kPatchVertexCount = (kPatchSize + 1) * (kPatchSize + 1);
    static constexpr UInt32 kPatchIndexCount = kPatchSize * kPatchSize * 6;
    // A patch does not split while a neighbour is this many levels coarser or more.
    static constexpr UInt32 kMaxLevelDifference = 4;
    // The deepest level whatever the node asks: 4^8 patches already outgrow the vertex store.
    static constexpr UInt32 kMaxLodLimit = 8;
    // The most patches a frame makes (a node budget: a leaf that would pass it stays a leaf; the
    // leaves nearest the camera split first).
    static constexpr UInt32 kMaxPatchCount = 2048;

    TerrainMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ErrorCode generate(Scene& scene) override;

    // The leaves of the quadtree refined around `eye` (in the terrain's frame without its
    // vertical scale), whose level-of-detail boxes span [yMin, yMax] vertically, depth first.
    // Returns whether the patch budget stopped a split.
    static bool BuildPatches(UInt32 maxLodCount, float lodThreshold, const glm::dvec3& eye, float yMin, float yMax,
                             Vector<TerrainPatch>& patches);
    // Builds the mesh's height function "float main(in vec2 uv)" into its terrain-shader entry, or
    // removes the entry when the terrain has neither a texture nor a generator, or when a code
    // generator's text in it does not compile.
    ErrorCode compileHeightFunction(const Mesh& mesh);

    ObjectRef<Texture> m_texture;
    UInt32 m_maxLodCount = 5;
    float m_lodThreshold = 1.0f;
    float m_heightScale = 1.0f;
    bool m_useDetailedNormals = true;
    Vector<TerrainPatch> m_patches;
    std::string m_shaderSource;
    // The texture sample that starts the height function: "Image" (bits of the texture's cache
    // index) and "Scale".
    Rendering::Shader m_shader;
    Procedurals::Internal::Bindings m_bindings;
    Procedurals::Internal::GeneratorSlot m_slot{&m_shader, &m_bindings};
    UInt32 m_triangleCount = 0;

private:
    ErrorCode dispatch(const Mesh& mesh, const DynamicMeshRange& stream);
    // Whether the programs that read the height function compile with it, when code generators
    // take part (`codeNames` names them; told once per text when not).
    bool heightFunctionCompiles(const Rendering::Shader& shader, const std::string& codeNames);

    bool m_reportedBudget = false;
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::TerrainMeshGenerator);
FW_TYPE_RECORD(Geometry::TerrainPatchNode);
} // namespace Framework
