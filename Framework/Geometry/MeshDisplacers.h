#pragma once
// The two mesh displacers: the noise displacer moves every vertex of its mesh along its normal by
// a scalar field made from its generators (on the GPU, program "DisplaceMesh"); the dissolve
// displacer leaves the geometry alone and fades the mesh per pixel through the mesh's dissolve
// shader, which the geometry system builds from all the dissolve displacers of the mesh.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Rendering/Shader.h"

#include <string>

namespace Framework::Geometry
{
// The displacement of a vertex is the mean of red, green and blue that the generators leave on
// an opaque black colour at the vertex's object-space position, times m_displaceAmount x
// m_blendAmount, along the vertex's normal. The system then rebuilds the mesh's normals.
class NoiseMeshDisplacer : public MeshDisplacerBase
{
public:
    NoiseMeshDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ErrorCode displace(Scene& scene) override;

    // "float main(in vec3 uvw)": the displacement at an object-space position, rebuilt every
    // frame (an unchanged text keeps the snippet, and so the compiled program).
    Rendering::Shader m_shader;
    std::string m_shaderSource;
};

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
    // The parameter block: "Transform1" to "Transform3" (the rows of the coordinate's transform,
    // translation in w) and "Params" (bits of the blend mode, blend amount, bits of the dissolve
    // and wrap modes).
    static constexpr UInt32 kBindingCount = 4;

    DissolveMeshDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    // Writes the parameter block; the geometry is not touched.
    ErrorCode displace(Scene& scene) override;
    // The text of this displacer's dissolve function, calling the generators numbered
    // firstGenerator .. firstGenerator + generatorCount - 1.
    static void WriteFunction(std::string& text, UInt32 firstGenerator, UInt32 generatorCount);

    UInt32 m_blendMode = 0;
    // The dissolve node's id: meshes whose dissolve displacers come from the same nodes, in the
    // same order, share one dissolve shader per frame.
    UInt32 m_nodeId = 0xFFFFFFFFu;
    // Whether the displacer was left out of the mesh's dissolve constant block, which has no room
    // for it.
    Procedurals::Internal::ConstantBlockPlace m_constantBlock;
    DissolveMode m_dissolveMode = DISSOLVE_MODE_LOCAL_POSITION;
    DissolveWrapMode m_dissolveWrapMode = DISSOLVE_WRAP_MODE_CLAMP;
    Rendering::Shader m_shader;
    Procedurals::Internal::Bindings m_bindings;
    Procedurals::Internal::GeneratorSlot m_slot{&m_shader, &m_bindings};
};

namespace Internal
{
// Copies the source's indices into the destination's index block (kernel CopyIndices of
// "DisplaceMesh"); a procedural destination copies no more than the count its generator wrote.
ErrorCode CopyDynamicIndexStreams(const MeshStream& originalMesh, const MeshStream& displacedMesh);
} // namespace Internal
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::NoiseMeshDisplacer);
FW_TYPE_RECORD(Geometry::DissolveMeshDisplacer);
FW_ENUM_TYPE_RECORD(Geometry::DissolveMeshDisplacer::DissolveMode);
FW_ENUM_TYPE_RECORD(Geometry::DissolveMeshDisplacer::DissolveWrapMode);
} // namespace Framework
