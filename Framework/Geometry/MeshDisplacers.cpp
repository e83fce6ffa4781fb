// STAND-IN: the dissolve displacer's parameter block and the dissolve shader build, doing nothing; replaced when the mesh displacers land.
#include "Framework/Geometry/MeshDisplacers.h"

namespace Framework::Geometry
{
DissolveMeshDisplacer::DissolveMeshDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshDisplacerBase(mesh, system, &GetTypeRecord<DissolveMeshDisplacer>())
{
}

ErrorCode DissolveMeshDisplacer::displace(Scene&) { return ERROR_CODE_NONE; }

ErrorCode GeometrySystem::compileDissolveShader(const ObjectRef<Mesh>&, UInt32) { return ERROR_CODE_NONE; }
} // namespace Framework::Geometry
