/*
 * Deforms skinned and morphing meshes with one compute dispatch per mesh, and gives back the
 * buffer blocks of those meshes when they are released. UpdateSkinning binds the shared buffers,
 * uploads the joint matrices of a skin, then runs its instances in list order; each one gets a
 * dynamic range, its own parameters, a dispatch and a copy of its indices. Joint matrices and
 * morph weights must be current before that pass, since it reads them as they stand. The release
 * half works on the same instance lists and keeps blocks that are still shared in a waiting map
 * until their last user goes.
 */
#include "Framework/Scene/Skinning.h"

#include "Framework/Map.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Framework
{
SparseSet<SkinData> g_skinData;
SparseSet<UInt32> g_meshSkins;

namespace
{
using namespace Rendering;

// The vertex and skin buffers are set once per update, the joint matrices once per skin and the
// rest once per instance. A parameter keeps its last value until it is set again, so one that
// varies by instance must be set for each of them, even when it is zero.
struct SkinningProgram : ProgramDeclaration<SkinningProgram>
{
    static constexpr const char* kProgramName = "Skinning";
    ShaderParameterIndex SkinBuffer{this, "SkinBuffer"};
    // The rest vertices and morph deltas are read from the store the result is written to.
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex WeightsBuffer{this, "WeightsBuffer"};
    ShaderParameterIndex JointMatricesBuffer{this, "JointMatricesBuffer"};
    ShaderParameterIndex InverseTransform{this, "InverseTransform"};
    ShaderParameterIndex BaseVertices{this, "BaseVertices"};
    ShaderParameterIndex VertexCount{this, "VertexCount"};
    ShaderParameterIndex TargetCount{this, "TargetCount"};
    ShaderParameterIndex MorphTarget{this, "MorphTarget"};
    ShaderParameterIndex SkinOffset{this, "SkinOffset"};
};
SkinningProgram s_skinningProgram;
// The group width of 64 is also the divisor of the group count in SkinInstanceMesh; the two must
// change together.
FW_DECLARE_KERNEL(Skinning, 64, 1, 1)

bool s_reportedMorphWithoutNode = false;

// Describes a piece of the constant ring by start and count. A count of zero does not mean
// "nothing" to the binding, so the kernel must learn of empty ranges through its other parameters.
ShaderResourceAccess RangeAccess(const BufferRange& range)
{
    return ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

// The byte count follows from the argument's type, so an array passed by name goes up whole:
// baseVertices is two UInt32s, 8 bytes.
template <typename T>
void SetValue(UInt32 index, const T& value)
{
    s_skinningProgram.setValue(index, &value, sizeof(value));
}

// Targets to blend for one instance: the node's weights, no more than its morph block holds.
UInt32 CountTargets(const SkinInstance& instance, const AnimationTarget* target, UInt32 vertexCount,
                    const VertexDataStore& store)
{
    // The zero vertex count is refused here because the block size is divided by it below.
    if (instance.m_morphStart == -1 || target == nullptr || target->m_weights.isEmpty() || vertexCount == 0)
        return 0;
    UInt32 count = target->m_weights.size();
    const UInt32 blockSize = store.m_vertexBlocks.sizeAt(UInt32(instance.m_morphStart));
    // A block of 1024 records for 300 vertices gives at most 3 targets, the remainder being
    // padding. When rounding has made room for one target too many, the recorded target count
    // below brings it down again.
    count = std::min(count, blockSize / vertexCount);
    if (instance.m_morphTargetCount != 0)
        count = std::min(count, instance.m_morphTargetCount);
    return count;
}

// One dispatch into the mesh's dynamic stream, then the copy of its indices.
void SkinInstanceMesh(const SkinInstance& instance, bool hasJoints, VertexDataStore& store)
{
    const Mesh* mesh = instance.m_mesh.get();
    // Without joints, a negative morph start (no block, or one marked unused) leaves nothing to
    // deform. No stream is allocated then and the mesh is drawn from its rest vertices.
    if (mesh == nullptr || (!hasJoints && instance.m_morphStart < 0))
        return;
    // A mesh is written once per frame: by the first skin that lists it, or by its generator.
    const DynamicMesh* dynamic = g_dynamicMeshes.find(mesh->m_id);
    if ((dynamic != nullptr && dynamic->m_used != 0 && dynamic->m_current.m_indexCount != 0) ||
        g_generatedMeshes.find(mesh->m_id) != nullptr)
        return;

    // A mesh with no recorded vertex count takes the size of its vertex block, which may include
    // padding records.
    const UInt32 vertexCount = mesh->m_vertexCount != 0 ? mesh->m_vertexCount : store.m_vertexBlocks.sizeAt(mesh->m_baseVertex);
    const DynamicMeshRange range = Scene::AllocateDynamicMesh(mesh->m_id, mesh->m_indexCount, vertexCount);
    if (!range.isValid())
    {
        FW_WARN("Failed to allocate dynamic mesh of %u triangles for skinning (0x%x: %s)", mesh->m_indexCount / 3,
                ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return;
    }

    const AnimationTarget* target = nullptr;
    const AnimationNode* node = nullptr;
    if (instance.m_morphStart != -1 || instance.m_transformId != -1)
    {
        // Morph weights live with an animation node, so without one the target stays null and the
        // count becomes 0. The mesh is still skinned if it has joints. The flag keeps the warning
        // from repeating every frame.
        if (instance.m_transformId == -1)
        {
            if (!s_reportedMorphWithoutNode)
            {
                s_reportedMorphWithoutNode = true;
                FW_WARN("Found a morph target node with no animation souce (0x%x: %s)", ERROR_CODE_INVALID_OPERATION,
                        GetErrorString(ERROR_CODE_INVALID_OPERATION));
            }
        }
        else
        {
            target = g_animationTargets.find(UInt32(instance.m_transformId));
            node = g_animationNodes.find(UInt32(instance.m_transformId));
        }
    }
    // Must come before the weights allocation: the same count sizes the ring range, bounds the
    // copy and tells the kernel how many targets to read.
    const UInt32 targetCount = CountTargets(instance, target, vertexCount, store);
    const BufferRange weights = RenderInterface::AllocateConstantBuffer<Stride4>(targetCount);
    if (targetCount != 0)
    {
        void* mapped = weights.getMappedData();
        if (mapped == nullptr)
            return; // the ring reported it
        std::memcpy(mapped, target->m_weights.data(), size_t(targetCount) * sizeof(float));
    }
    s_skinningProgram.setResource(s_skinningProgram.WeightsBuffer, RangeAccess(weights));

    // A live node gives the inverse of its current world matrix; the matrix stored in the instance
    // serves when there is no node or it is gone.
    const glm::mat4 inverseTransform =
        node != nullptr ? glm::mat4(glm::inverse(node->m_worldMatrix)) : instance.m_inverseMeshMatrix;
    // Destination first, then the rest vertices. Both are positions in the same vertex buffer,
    // which is why it is bound for reading and writing.
    const UInt32 baseVertices[2] = {range.m_vertexStart, mesh->m_baseVertex};
    SetValue(s_skinningProgram.InverseTransform, inverseTransform);
    SetValue(s_skinningProgram.BaseVertices, baseVertices);
    SetValue(s_skinningProgram.VertexCount, vertexCount);
    SetValue(s_skinningProgram.TargetCount, targetCount);
    SetValue(s_skinningProgram.MorphTarget, instance.m_morphStart);
    // Without joint matrices the ring range is empty, which binds the whole ring: the kernel
    // must not skin at all then.
    SetValue(s_skinningProgram.SkinOffset, hasJoints ? instance.m_skinStart : SkinInstance::NO_BLOCK);

    // Rounds up so that a partly filled last group still runs: 64 vertices need 1 group, 65 need
    // 2.
    const UInt32 numGroupsX = UInt32(std::ceil(double(vertexCount) / 64.0));
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1))
    {
        FW_CALL_FAILED(code, "RenderInterface::Dispatch(numGroupsX, 1, 1)");
        return;
    }
    if (const ErrorCode code = RenderInterface::Copy(*store.m_indexBuffer, range.m_indexStart, *store.m_indexBuffer,
                                                     mesh->m_firstIndex, mesh->m_indexCount))
        FW_CALL_FAILED(code, "RenderInterface::Copy(indexBuffer, streamStart, indexBuffer, firstIndex, count)");
}
} // namespace

void Scene::UpdateSkinning()
{
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr || g_skinData.size() == 0)
        return;
    // The pass replaces the global program and compute pipeline, so the caller's state is taken
    // here and put back at the end. The early return above comes before any of it is changed.
    const RenderStateSnapshot snapshot;
    Kernel* kernel = GetKernelSkinning();
    RenderInterface::s_program = &s_skinningProgram;
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    s_skinningProgram.setResource(s_skinningProgram.VertexBuffer, ShaderResourceAccess{store->m_vertexBuffer, nullptr, 0, 0, 0});
    s_skinningProgram.setResource(s_skinningProgram.SkinBuffer, ShaderResourceAccess{store->m_skinBuffer, nullptr, 0, 0, 0});

    for (SkinData& skin : g_skinData)
    {
        // Joint matrices go up once per skin, whatever the number of its meshes.
        const UInt32 jointCount = skin.m_jointMatrices.size();
        const BufferRange joints = RenderInterface::AllocateConstantBuffer<Stride64>(jointCount);
        void* mapped = joints.getMappedData();
        // A null mapping is a failure only if there are matrices to write. A skin without joints
        // goes on, because its instances may still morph.
        if (jointCount != 0 && mapped == nullptr)
            continue; // the ring reported it
        if (jointCount != 0)
            std::memcpy(mapped, skin.m_jointMatrices.data(), size_t(jointCount) * sizeof(glm::mat4));
        s_skinningProgram.setResource(s_skinningProgram.JointMatricesBuffer, RangeAccess(joints));
        for (const SkinInstance& instance : skin.m_instances)
            SkinInstanceMesh(instance, jointCount != 0, *store);
    }
    snapshot.restore();
}

UInt32 ClampSkinJoints(Rendering::VertexSkin* records, UInt32 count, UInt32 jointCount)
{
    // Counts joint slots, not records: with 10 joints, indices 3, 12, 0, 9 add 1. The remaining
    // weights are not rescaled, and a joint count of 0 clears all four slots of each record.
    UInt32 changed = 0;
    for (UInt32 i = 0; i < count; ++i)
        for (UInt32 k = 0; k < 4; ++k)
            if (records[i].m_joints[k] >= jointCount)
            {
                records[i].m_joints[k] = 0;
                records[i].m_weights[k] = 0.0f;
                ++changed;
            }
    return changed;
}
} // namespace Framework

namespace Framework::Internal
{
namespace
{
struct SkinBlocks
{
    UInt32 m_skinStart = SkinInstance::NO_BLOCK;
    UInt32 m_morphStart = SkinInstance::NO_BLOCK; // claim bit cleared
};

// By use counter: the blocks of an instance that went while other meshes still drew from its
// primitive. Those meshes need not have instances themselves, so the blocks wait here.
Map<const void*, SkinBlocks> s_waitingSkinBlocks;

SkinBlocks BlocksOf(const SkinInstance& instance)
{
    // NO_BLOCK has bit 31 set too, so it is tested before masking; otherwise it would turn into
    // 0x7FFFFFFF and look like a real block. A marked start such as 0x80000100 becomes 0x100, the
    // value the store knows.
    const UInt32 morph = UInt32(instance.m_morphStart);
    return {instance.m_skinStart, morph != SkinInstance::NO_BLOCK ? morph & 0x7FFFFFFFu : morph};
}

// Frees the blocks that `blocks` names and `freed` does not (freed already).
void FreeSkinBlocks(const SkinBlocks& blocks, const SkinBlocks& freed = {})
{
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    if (store == nullptr)
        return;
    // The skin and morph blocks are compared separately, since only one of them may have been
    // freed before. The default `freed` names no block and so holds nothing back.
    if (blocks.m_skinStart != SkinInstance::NO_BLOCK && blocks.m_skinStart != freed.m_skinStart)
        store->freeSkins(blocks.m_skinStart);
    if (blocks.m_morphStart != SkinInstance::NO_BLOCK && blocks.m_morphStart != freed.m_morphStart)
        store->freeVertices(blocks.m_morphStart);
}
} // namespace

void ReleaseMeshSkins(const Mesh& mesh, const void* sharedBlocks, bool lastUser)
{
    SkinBlocks freed; // this mesh's own, when it had an instance and was the last user
    SkinData* skin = nullptr;
    UInt32 id = 0;
    if (const UInt32* skinId = g_meshSkins.find(mesh.m_id))
    {
        // The id is copied out first because skinId points into the set that the next line
        // changes.
        id = *skinId;
        g_meshSkins.remove(mesh.m_id);
        skin = g_skinData.find(id);
    }
    if (skin != nullptr)
    {
        Vector<SkinInstance>& instances = skin->m_instances;
        for (UInt32 i = 0; i < instances.size();)
        {
            const Mesh* instanceMesh = instances[i].m_mesh.get();
            // Only instances of other live meshes are kept. After a removal the index stays put,
            // because the next instance has moved into its place.
            if (instanceMesh != nullptr && instanceMesh != &mesh)
            {
                ++i;
                continue;
            }
            const SkinBlocks blocks = BlocksOf(instances[i]);
            if (lastUser)
            {
                FreeSkinBlocks(blocks);
                if (instanceMesh == &mesh)
                    freed = blocks;
            }
            else if (instanceMesh == &mesh && sharedBlocks != nullptr)
                s_waitingSkinBlocks.emplace(sharedBlocks, blocks); // the first one waits; others name the same
            // Instances keep their order: skinning runs through them in list order.
            for (UInt32 j = i + 1; j < instances.size(); ++j)
                instances[j - 1] = std::move(instances[j]);
            instances.popBack();
        }
        // This may end the life of the record behind `skin` and `instances`, so neither is used
        // after it.
        if (instances.isEmpty())
            ReleaseSkin(id);
    }
    // Runs even when this mesh had no instance, because blocks may be waiting from a mesh released
    // earlier. `freed` keeps blocks that both this mesh and the waiting entry name from going back
    // to the store twice.
    if (lastUser && sharedBlocks != nullptr)
        if (const auto waiting = s_waitingSkinBlocks.find(sharedBlocks); waiting != s_waitingSkinBlocks.end())
        {
            FreeSkinBlocks(waiting->second, freed);
            s_waitingSkinBlocks.erase(waiting);
        }
}
} // namespace Framework::Internal
