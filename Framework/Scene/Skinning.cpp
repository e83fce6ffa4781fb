#include "Framework/Scene/Skinning.h"

#include "Framework/Rendering/VertexDataStore.h"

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
