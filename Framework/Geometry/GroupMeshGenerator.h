#pragma once
// The group generator: every frame it merges the meshes of many instances into its own mesh's
// dynamic stream on the GPU (program "GenerateGroup"), each instance's vertices transformed by
// its world matrix and its indices rebased. Inputs may themselves be generated this frame, with
// counts only the GPU knows, so the index layout is a prefix sum computed on the GPU. Each pass
// is one dispatch over all the instances' elements, so a group costs the same few dispatches
// whatever its instance count.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace Framework::Geometry
{
namespace Internal
{
// What the group reads of one instance: whether it resolves (with its mesh), the mesh's current
// stream with its procedural mesh index, the length of its vertex block and its world matrix.
struct GroupInput
{
    bool m_resolved = false;
    MeshStream m_stream;
    UInt32 m_vertexCount = 0;
    glm::mat4 m_worldMatrix{1.0f};
};

// The per-instance records of one frame's merge, and the totals.
struct GroupLayout
{
    Vector<UInt32> m_vertexCounts;
    Vector<UInt32> m_vertexOffsets;
    Vector<glm::vec4> m_matrices;                  // four rows per instance
    Vector<MeshStream> m_streams;
    UInt64 m_vertexTotal = 0;
    // The sum of the streams' index counts: what the merged mesh draws when no input is
    // procedural, and room enough when one is (a generator writes no more than it allocated).
    UInt64 m_indexTotal = 0;
    UInt64 m_triangleTotal = 0;
    bool m_someProcedural = false;
};

// Fills the layout of `count` inputs (the vectors are resized to count).
void LayoutGroup(const GroupInput* inputs, UInt32 count, GroupLayout& layout);
} // namespace Internal

class GroupMeshGenerator : public MeshGeneratorBase
{
public:
    GroupMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ~GroupMeshGenerator() override;
    ErrorCode generate(Scene& scene) override;

    // The instances to merge, refilled every frame by the group node.
    Vector<ObjectRef<Instance>> m_instances;
    // The merged mesh's triangle count as last known (five frames late when an input is
    // procedural); the node shows it.
    UInt32 m_triangleCount = 0;
    // Per instance: the indices it contributes and where they start (their exclusive sum).
    Rendering::StorageBuffer<UInt32> m_indexCountBuffer;
    Rendering::StorageBuffer<UInt32> m_indexIndexBuffer;
    // The merged triangle count written by the GPU, read five frames later.
    Rendering::StorageBuffer<UInt32> m_readbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_readbackState;

private:
    ErrorCode dispatch(const Mesh& mesh, const DynamicMeshRange& stream, const Internal::GroupLayout& layout);

    Vector<Internal::GroupInput> m_inputs;
    Internal::GroupLayout m_layout;
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::GroupMeshGenerator);
} // namespace Framework
