#pragma once

#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>

// Skinned and morphing meshes are deformed on the GPU once per frame: the animation walk
// writes each skin's joint matrices and each animated node's morph weights, and
// Scene::UpdateSkinning runs the "Skinning" kernel per mesh into the mesh's dynamic stream,
// which the frame's draws use in place of the rest vertices.
//
// Blocks in the vertex data store that a mesh's skin instance names:
// - skin block (skin buffer): one VertexSkin per vertex, joint indices into the skin's joint
//   list and their weights;
// - morph block (vertex buffer): Vertex-sized delta records (position xyz 1, normal xyz 0,
//   uv uv), target after target: the delta of target t for vertex v is record t x V + v, V the
//   mesh's vertex count (Mesh::m_vertexCount). A prefix of the targets is itself a valid block.

namespace Framework
{
namespace Rendering
{
struct VertexSkin;
}

struct SkinInstance
{
    static constexpr UInt32 NO_BLOCK = 0xFFFFFFFF;

    Int32 m_transformId = -1; // the animation node placing the mesh (weights, inverse transform)
    ObjectRef<Mesh> m_mesh;
    UInt32 m_skinStart = NO_BLOCK;
    // First record of the morph block; -1 when none; bit 31 set: the block exists but is unused.
    Int32 m_morphStart = -1;
    glm::mat4 m_inverseMeshMatrix{1.0f}; // when m_transformId names no live node
    // The targets the morph block holds. Block sizes are rounded up to the store's alignment
    // and overstate it; 0 falls back to the block size over the vertex count.
    UInt32 m_morphTargetCount = 0;
};

struct SkinData
{
    // Joint j = world matrix of the joint's node x inverse bind matrix j. Empty for imported
    // skins (templates), as many as the inverse bind matrices for re-targeted copies.
    Vector<glm::mat4> m_jointMatrices;
    Vector<glm::mat4> m_inverseBindMatrices;
    Vector<SkinInstance> m_instances;
};

extern SparseSet<SkinData> g_skinData; // by skin id (g_skinIds)
extern SparseSet<UInt32> g_meshSkins;  // Mesh object id -> the skin id whose instances hold it

namespace Internal
{
// The skinning store's part of a mesh's release: drops the skin instances that draw into
// `mesh` (and those whose mesh is gone), with their skin and morph blocks when `lastUser` (the
// last mesh sharing the blocks). `sharedBlocks` identifies the meshes sharing one primitive's
// blocks (their use counter; null for a mesh alone): the skin and morph blocks of an instance
// dropped earlier wait for the last of them, whether or not that one has an instance. A skin
// left without instances is released.
void ReleaseMeshSkins(const Mesh& mesh, const void* sharedBlocks, bool lastUser);
} // namespace Internal

// Joint indices come from files: a joint at or beyond `jointCount` would index past the
// skin's matrices. Such a joint gets index 0 and weight 0. Returns the number of joints changed.
UInt32 ClampSkinJoints(Rendering::VertexSkin* records, UInt32 count, UInt32 jointCount);
} // namespace Framework
