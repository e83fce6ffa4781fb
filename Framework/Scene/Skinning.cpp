#include "Framework/Scene/Skinning.h"

#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Animation.h"

#include <utility>

namespace Framework
{
SparseSet<SkinData> g_skinData;
SparseSet<UInt32> g_meshSkins;

UInt32 ClampSkinJoints(Rendering::VertexSkin* records, UInt32 count, UInt32 jointCount)
{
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
void ReleaseMeshSkins(const Mesh& mesh, bool freeBlocks)
{
    const UInt32* skinId = g_meshSkins.find(mesh.m_id);
    if (skinId == nullptr)
        return;
    const UInt32 id = *skinId;
    g_meshSkins.remove(mesh.m_id);
    SkinData* skin = g_skinData.find(id);
    if (skin == nullptr)
        return;
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    Vector<SkinInstance>& instances = skin->m_instances;
    for (UInt32 i = 0; i < instances.size();)
    {
        const Mesh* instanceMesh = instances[i].m_mesh.get();
        if (instanceMesh != nullptr && instanceMesh != &mesh)
        {
            ++i;
            continue;
        }
        if (freeBlocks && store != nullptr)
        {
            if (instances[i].m_skinStart != SkinInstance::NO_BLOCK)
                store->freeSkins(instances[i].m_skinStart);
            if (UInt32(instances[i].m_morphStart) != SkinInstance::NO_BLOCK)
                store->freeVertices(UInt32(instances[i].m_morphStart) & 0x7FFFFFFFu);
        }
        // Instances keep their order: skinning runs through them in list order.
        for (UInt32 j = i + 1; j < instances.size(); ++j)
            instances[j - 1] = std::move(instances[j]);
        instances.popBack();
    }
    if (instances.isEmpty())
    {
        g_skinData.remove(id);
        g_skinIds.release(id);
    }
}
} // namespace Framework::Internal
