#pragma once
// STAND-IN: the dissolve displacer's parameter block and the dissolve shader build, doing nothing; replaced when the mesh displacers land.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Rendering/Shader.h"

namespace Framework::Geometry
{
// Fades its mesh per pixel through the mesh's dissolve shader, which the geometry system builds
// from all the dissolve displacers of the mesh; the geometry stays as it is.
class DissolveMeshDisplacer : public MeshDisplacerBase
{
public:
    enum DissolveMode : UInt32
    {
        DISSOLVE_MODE_LOCAL_POSITION = 0,
        DISSOLVE_MODE_VIEW_POSITION = 1,
        DISSOLVE_MODE_WORLD_POSITION = 2,
        DISSOLVE_MODE_NORMAL = 3,
        DISSOLVE_MODE_UV = 4,
        DISSOLVE_MODE_SCREEN = 5,
    };
    enum DissolveWrapMode : UInt32
    {
        DISSOLVE_WRAP_MODE_CLAMP = 0,
        DISSOLVE_WRAP_MODE_REPEAT = 1,
        DISSOLVE_WRAP_MODE_MIRROR = 2,
    };

    DissolveMeshDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ErrorCode displace(Scene& scene) override;

    UInt32 m_blendMode = 0;
    // The dissolve node's id: meshes whose dissolve displacers come from the same nodes, in the
    // same order, share one dissolve shader per frame.
    UInt32 m_nodeId = 0xFFFFFFFFu;
    DissolveMode m_dissolveMode = DISSOLVE_MODE_LOCAL_POSITION;
    DissolveWrapMode m_dissolveWrapMode = DISSOLVE_WRAP_MODE_CLAMP;
    Rendering::Shader m_shader;
    Procedurals::Internal::Bindings m_bindings;
    Procedurals::Internal::GeneratorSlot m_slot{&m_shader, &m_bindings};
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::DissolveMeshDisplacer);
FW_ENUM_TYPE_RECORD(Geometry::DissolveMeshDisplacer::DissolveMode);
FW_ENUM_TYPE_RECORD(Geometry::DissolveMeshDisplacer::DissolveWrapMode);
} // namespace Framework
