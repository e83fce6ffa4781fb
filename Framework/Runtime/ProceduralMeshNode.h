#pragma once

#include "Framework/Geometry/ProceduralMeshGenerator.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/GeometryNodes.h"

#include <glm/vec3.hpp>

namespace Framework::Runtime
{
// A mesh made every frame by marching cubes from the distance field of a linked SDF node,
// sampled on a grid over its bounding box ([-1, 1]^3 without a bounding-box node). The node owns
// the empty mesh and keeps one procedural mesh generator on it, which fills the mesh in the
// geometry system's update of the same frame.
class ProceduralMeshNode : public GeometryEntityNodeBase
{
public:
    // Grid sides reach the generator within [1, 512], the choices of the resolution combo: the
    // product of unbounded sides would overflow the sizes made from it.
    static constexpr UInt32 kMaxGridResolution = 512;

    ProceduralMeshNode();
    ~ProceduralMeshNode();
    void update(APIBase& runtime) override;

    bool m_smoothNormals = true;
    bool m_cacheTriangles = false;
    float m_isoSurfaceThreshold = 0.0f;
    Geometry::GeometrySystem* m_system = nullptr;
    // The generator and the mesh it was made for, also after its creation failed (no generator is
    // asked for again until the mesh or the runtime changes).
    BoundComponent<Geometry::ProceduralMeshGenerator> m_component;
    glm::uvec3 m_gridResolution{128, 128, 128};
    NodeRef<NODE_SYSTEM_SCENE> m_boundingBox{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_PROCEDURALS> m_sdf{CONNECTOR_MODE_SINGLE};

private:
    // The system frees the generator at its next update.
    void releaseGenerator();
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ProceduralMeshNode);
} // namespace Framework
